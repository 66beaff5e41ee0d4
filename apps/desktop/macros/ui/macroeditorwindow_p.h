#pragma once

// The private part of the macro editor window, shared by the files that build its areas.

#include "macros/ui/macroeditorwindow.h"
#include "macros/macrorunner.h"
#include "macros/ui/macrosteptablemodel.h"
#include "playlist/macrodefinition.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class QBoxLayout;
class QComboBox;
class QDateTimeEdit;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTableView;

namespace kelmar {
class PlaylistModel;
class UiLanguageManager;
}

namespace kelmar {

// Macro and step ids: a new random UUID without braces.
inline QString newMacroUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Seconds or decibels to whole milliseconds or tenths, rounded half away from zero.
inline qint64 scaledRound(double value, double scale)
{
    const double product = value * scale;
    return qint64(product >= 0 ? product + 0.5 : product - 0.5);
}

struct MacroEditorWindow::Private
{
    MacroEditorWindow *window = nullptr;
    QPointer<kelmar::PlaylistModel> model;
    QPointer<kelmar::MacroRunner> runner;
    QPointer<kelmar::UiLanguageManager> languageManager;

    bool japanese = false;
    bool applyingOwnChange = false;
    bool loading = false;
    QList<kelmar::MacroDefinition> macros;
    QString currentMacroId;
    QString preflightReport;

    QWidget *root = nullptr;
    QWidget *macroRow = nullptr;
    QSplitter *splitter = nullptr;
    QComboBox *macroCombo = nullptr;
    QLineEdit *nameEdit = nullptr;
    QComboBox *sourcePlaylistCombo = nullptr;
    QLineEdit *sourceSearch = nullptr;
    QListWidget *sourceItems = nullptr;
    QComboBox *addStepTypeCombo = nullptr;
    QDateTimeEdit *timeCueDateTime = nullptr;
    QComboBox *timedOperationCombo = nullptr;
    QTableView *stepTable = nullptr;
    kelmar::StepTableModel *stepModel = nullptr;
    QScrollArea *stepDetails = nullptr;
    QLabel *message = nullptr;
    QPushButton *runButton = nullptr;
    QPushButton *pauseButton = nullptr;
    QPushButton *resumeButton = nullptr;
    QPushButton *stopButton = nullptr;
    QLabel *executionStatus = nullptr;
    QLabel *clockStatus = nullptr;
    QLabel *nextSchedule = nullptr;
    QPlainTextEdit *executionLog = nullptr;

    // The text of an id in the window's language.
    QString text(const char *id) const;
    bool runnerActive() const;

    // The window (macroeditorwindow.cpp).
    void build();
    QPushButton *addButton(QBoxLayout *layout, const char *textId, const char *objectName,
                           std::function<void()> handler);
    int currentMacroIndex() const;
    void selectMacro(const QString &macroId);
    bool commitMacros();
    void stepEdited();
    kelmar::MacroStep *currentStep();
    quint64 selectedSourceItemId() const;
    void showMessage(const QString &text);
    QDateTime currentDateTime() const;
    QString playlistLabel(int playlistNumber) const;
    QString targetLabel(quint64 itemId) const;
    void showPreflight(bool start);
    void reloadMacros();
    void reloadSourcePlaylists();
    void reloadSourceItems();
    void createMacro(bool duplicate);
    void renameMacro();
    void deleteMacro();
    void selectStepRow(int row);

    // The step list (macrostepediting.cpp).
    void insertSteps(const QList<kelmar::MacroStep> &newSteps);
    void addStep();
    void requestAddFiles();
    void addTimedOperation();
    void duplicateStep();
    void deleteStep();
    void moveStep(int delta);

    // The step details (macrostepdetails.cpp) and the patch rows (macrosettingspatchrows.cpp).
    void showStepDetails();
    void deferStepDetails();
    // Writes into the step at the current row, then refreshes and commits; nothing without one.
    void editStep(const std::function<void(kelmar::MacroStep &)> &write);
    void changeKind(kelmar::MacroStepType kind);
    void changeOperation(const QString &operation);
    void addTargetRow(QFormLayout *form, const kelmar::MacroStep &step);
    void addSettings(QFormLayout *form, const kelmar::MacroStep &step);
    void applySettingsNow();

    // The run area (macrorunstatus.cpp).
    void updateRunStatus();
};

} // namespace kelmar
