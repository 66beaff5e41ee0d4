#pragma once

#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class QMenuBar;
class QScreen;
class QWidget;

namespace kelmar {

class ControllerOperations;

// The View menu: places the ON AIR window and the controller window, runs the operator monitor
// program with its feed, and owns the operator timer with its settings dialog. Everything runs on
// the GUI thread.
class ViewMenuController : public QObject {
    Q_OBJECT
public:
    // Without a menu bar the controller stays inert: no menu, no timers, no monitor program.
    ViewMenuController(QMenuBar* menuBar, QWidget* onAirWindow, QWidget* controllerWindow, QObject* parent = nullptr);
    ~ViewMenuController() override;

    void bindOperations(ControllerOperations* operations);
    void retranslateUi();
    // Stops the operator monitor for good.
    void shutdown();
    bool isOperatorMonitorIdle() const;

    // The five information field values for the operator monitor, in their order.
    void setOperatorMonitorFieldsProvider(std::function<QStringList()> provider);

    void reloadOperatorMonitorSettings();
    QJsonObject operatorTimerPresentation() const;
    void showOperatorTimerSettings();
    void startOperatorTimer();
    void pauseOperatorTimer();
    void resetOperatorTimer();
    void updateOperatorTimer();

    void setOperatorMonitorEnabled(bool enabled);
    void publishOperatorPresentation();
    void setOperatorCueText(const QString& text);
    QString operatorCueText() const;

    // The settings dialog's video output controls, kept in step with this menu.
    QWidget* createVideoOutputControls(QWidget* parent);

    void setOnAirWindowAlwaysOnTop(bool onTop);
    void minimizeOnAirWindow();
    void setControllerFullScreen(bool fullScreen);
    void moveOnAirWindowToDisplay(QScreen* screen);
    void moveOnAirWindowToNextDisplay();
    void rebuildDisplayTargetMenu();
    void syncWindowActions();
    bool alwaysOnTopAllowed() const;

    // Seams: the timer's millisecond clock, and the operator monitor program's file.
    void setClock(std::function<qint64()> clock);
    void setOperatorMonitorProgram(const QString& path);
    QString operatorMonitorProgram() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void operatorTimerChanged(const QJsonObject& presentation);
    void operatorMonitorUnavailable();

private:
    friend struct VideoOutputControls;
    struct Impl;
    std::unique_ptr<Impl> d;
    void startOperatorMonitor();
    void stopOperatorMonitor();
    void resetOperatorMonitorAction(bool reportUnavailable);
    void raiseControllerWindow();
    qint64 now() const;
};

// The native window's keep-above state, read from and asked of the window manager.
bool isWindowTopMost(QWidget* widget);
bool setWindowTopMost(QWidget* widget, bool topMost);
// The display a widget is on: its window handle's screen, else QWidget::screen; null for none.
QScreen* screenOfWidget(QWidget* widget);

} // namespace kelmar
