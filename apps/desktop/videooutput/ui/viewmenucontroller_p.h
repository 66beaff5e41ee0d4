/*
 * Keeps the state behind ViewMenuController in one struct: the timer, the monitor's settings, feed
 * and process, and the menu's actions. Widgets, menus and actions that Qt may delete first sit in
 * QPointers, which then turn null, so they are tested before use.
 */
#pragma once

#include "videooutput/ui/viewmenucontroller.h"

#include "videooutput/operatormonitorfeed.h"
#include "videooutput/operatormonitorsettings.h"
#include "videooutput/operatortimer.h"
#include "videooutput/ui/operatortimersettingsdialog.h"

#include <QActionGroup>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
#include <QProcess>

namespace kelmar {

struct ViewMenuController::Impl {
    std::function<QStringList()> operatorMonitorFieldsProvider;
    QElapsedTimer elapsedClock;
    OperatorTimerState timerState;
    QJsonObject lastTimerPresentation;
    OperatorMonitorSettings monitorSettings;
    QString cueText;
    QPointer<OperatorTimerSettingsDialog> timerSettingsDialog;
    // Null until the monitor is first started; publishing does nothing before that.
    std::unique_ptr<OperatorMonitorFeed> operatorMonitorFeed;
    QPointer<QWidget> onAirWindow;
    QPointer<QWidget> controllerWindow;
    QPointer<QMenu> viewMenu;
    QPointer<QMenu> programWindowMenu;
    QPointer<QMenu> displayTargetMenu;
    QPointer<QMenu> controllerWindowMenu;
    QPointer<QAction> programAlwaysOnTopAction;
    QPointer<QAction> programMinimizeAction;
    QPointer<QAction> controllerFullScreenAction;
    QPointer<QAction> operatorMonitorAction;
    QProcess* operatorMonitorProcess = nullptr;
    // Set once by shutdown and not cleared, so the monitor cannot be enabled again.
    bool shutDown = false;
    // The monitor is being stopped by us: its kill is not a crash.
    bool operatorMonitorStopping = false;
    QActionGroup* displayTargetGroup = nullptr;

    std::function<qint64()> clock;
    QString operatorMonitorProgram;
};

} // namespace kelmar
