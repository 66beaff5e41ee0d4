#pragma once

#include "playlist/macrodefinition.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

namespace kelmar {
class PlaylistModel;

// The step kinds in the order the editor's kind combos offer them.
const QList<MacroStepType> &macroStepKinds();
// Cue, take and item-settings steps name a playlist item.
bool macroStepHasTarget(MacroStepType kind);
// The kind's name for the operator; empty for a value outside the kinds.
QString macroStepKindName(MacroStepType kind, bool japanese);
// The name of a runner state for the status line and the State column; empty outside 0..5.
QString macroRunStateName(int state, bool japanese);
// The runner's texts pair the two languages as "日本語 / English"; the half in the interface's
// language, part by part ("state — detail", one line after another). A part that pairs nothing, or
// whose " / " is no such pair (a file name), stays as it is.
QString macroTextInLanguage(const QString &bilingual, bool japanese);
// The default locale's short date-time, a space and the zone abbreviation; empty when invalid.
QString formatMacroDateTime(const QDateTime &dateTime);
// Display texts of a playlist and of a step's target item, shared by the table and the editor.
QString macroPlaylistLabel(const PlaylistModel *model, int playlistNumber, bool japanese);
QString macroTargetLabel(const PlaylistModel *model, quint64 itemId, bool japanese);

// The step table of the macro editor: one row per step of the shown macro. The editor edits the
// steps in place and copies the runner's progress into the run fields; the model itself changes
// only a step's enabled flag and the order of the steps (check box, drag and drop inside its view)
// and then calls `changed`. removeRows is left to the base, which refuses: after a Move drop the
// view removes the dragged rows through it, and the move has already happened here.
class StepTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr char kMimeType[] = "application/x-kelmar-macro-step";
    enum Column : int {
        NumberColumn = 0,
        EnabledColumn = 1,
        ActionColumn = 2,
        TargetColumn = 3,
        DetailsColumn = 4,
        StateColumn = 5,
    };
    static constexpr int kColumnCount = StateColumn + 1;

    StepTableModel(PlaylistModel *playlistModel, QObject *parent);
    ~StepTableModel() override;

    void setSteps(const QList<MacroStep> &newSteps);
    void refreshAll();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    QList<MacroStep> steps;
    bool japanese = false;
    bool runnerActive = false;
    QString runnerMacroId;
    QString shownMacroId;
    int runnerStepIndex = -1;
    int runnerState = 0;
    QString runnerStateText;
    std::function<void()> changed;
    std::function<void(int)> moved;
    QPointer<PlaylistModel> playlistModel;
    QString dragSourceId;

private:
    QString details(const MacroStep &step) const;
    QVariant stateCell(int row) const;
};

} // namespace kelmar
