/*
 * Carries out the View menu: it moves the ON AIR window between displays, keeps it above other
 * windows, switches the controller window to full screen, and drives the operator timer and
 * monitor process with periodic ticks. Windows, menus and actions are shared through d. Window
 * events, screen changes and opening menus lead to syncWindowActions, which copies the real window
 * state into the check marks with signals blocked. It also upholds the main rule, that the ON AIR
 * window may stay on top only while it and the controller window are on different displays.
 */
#include "videooutput/ui/viewmenucontroller_p.h"

#include "operations/controlleroperations.h"
#include "runtime/uilanguage.h"

#include "display/windowstacking.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMetaEnum>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>

namespace kelmar {

namespace {

// Gives the window the display's whole rectangle rather than Qt's full-screen mode.
void placeWindowOnScreen(QWidget* window, QScreen* screen)
{
    // Forces the native window into being; before that windowHandle() can be null and the screen
    // could not be set.
    window->winId();
    if (QWindow* handle = window->windowHandle()) {
        handle->setScreen(screen);
        // Screen geometry is in desktop coordinates, so it carries the position too: a display to
        // the right of a 1920 wide one begins at x = 1920.
        handle->setGeometry(screen->geometry());
    }
    window->setGeometry(screen->geometry());
}

} // namespace

// internalWinId() does not create a native window, unlike winId(), so asking has no side effect. A
// missing or not yet created window counts as not on top.
bool isWindowTopMost(QWidget* widget)
{
    if (!widget || !widget->internalWinId())
        return false;
    return platform::isWindowAbove(widget->internalWinId());
}

// False means that the request failed or that there was no native window to apply it to; callers
// treat both alike.
bool setWindowTopMost(QWidget* widget, bool topMost)
{
    if (!widget || !widget->internalWinId())
        return false;
    return platform::requestWindowAbove(widget->internalWinId(), topMost);
}

// Prefers the native window's screen and falls back to the widget's own before a handle exists. A
// null widget gives null, so callers must not take two null results for the same display.
QScreen* screenOfWidget(QWidget* widget)
{
    if (!widget)
        return nullptr;
    if (QWindow* handle = widget->windowHandle(); handle && handle->screen())
        return handle->screen();
    return widget->screen();
}

ViewMenuController::ViewMenuController(QMenuBar* menuBar, QWidget* onAirWindow, QWidget* controllerWindow,
                                       QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>())
{
    d->onAirWindow = onAirWindow;
    d->controllerWindow = controllerWindow;
    d->displayTargetGroup = new QActionGroup(this);
    d->displayTargetGroup->setExclusive(true);
    // Without a menu bar the window methods still work, but there are no actions, ticks, event
    // filter or monitor process. The other methods therefore check their menus and actions for
    // null.
    if (!menuBar)
        return;

    d->viewMenu = menuBar->addMenu(QString());
    d->viewMenu->setObjectName(QStringLiteral("viewMenu"));
    d->programWindowMenu = d->viewMenu->addMenu(QString());
    d->programWindowMenu->setObjectName(QStringLiteral("programWindowMenu"));
    d->programAlwaysOnTopAction = d->programWindowMenu->addAction(QString());
    d->programAlwaysOnTopAction->setObjectName(QStringLiteral("programAlwaysOnTopAction"));
    d->programAlwaysOnTopAction->setCheckable(true);
    d->programMinimizeAction = d->programWindowMenu->addAction(QString());
    d->programMinimizeAction->setObjectName(QStringLiteral("programMinimizeAction"));
    d->programWindowMenu->addSeparator();
    d->displayTargetMenu = d->programWindowMenu->addMenu(QString());
    d->displayTargetMenu->setObjectName(QStringLiteral("displayTargetMenu"));
    d->controllerWindowMenu = d->viewMenu->addMenu(QString());
    d->controllerWindowMenu->setObjectName(QStringLiteral("controllerWindowMenu"));
    d->controllerFullScreenAction = d->controllerWindowMenu->addAction(QString());
    d->controllerFullScreenAction->setObjectName(QStringLiteral("controllerFullScreenAction"));
    d->controllerFullScreenAction->setCheckable(true);

    // Must be running before anything calls now(), which reads it as long as no other clock is
    // set.
    d->elapsedClock.start();
    reloadOperatorMonitorSettings();
    auto* timerTick = new QTimer(this);
    timerTick->setInterval(50);
    connect(timerTick, &QTimer::timeout, this, &ViewMenuController::updateOperatorTimer);
    timerTick->start();

    d->operatorMonitorAction = d->viewMenu->addAction(QString());
    d->operatorMonitorAction->setObjectName(QStringLiteral("operatorMonitorAction"));
    d->operatorMonitorAction->setCheckable(true);
    d->operatorMonitorProcess = new QProcess(this);
    // Nobody reads the monitor's output, and QProcess would otherwise keep it all in memory.
    d->operatorMonitorProcess->setStandardOutputFile(QProcess::nullDevice(), QIODevice::Truncate);
    d->operatorMonitorProcess->setStandardErrorFile(QProcess::nullDevice(), QIODevice::Truncate);
    auto* republish = new QTimer(this);
    republish->setInterval(100);
    // Runs ten times a second, but publishes only while the monitor process is up.
    connect(republish, &QTimer::timeout, this, [this] {
        if (d->operatorMonitorProcess && d->operatorMonitorProcess->state() == QProcess::Running)
            publishOperatorPresentation();
    });
    republish->start();
    connect(d->operatorMonitorProcess, &QProcess::started, this, [this] {
        if (!d->shutDown && d->operatorMonitorAction)
            d->operatorMonitorAction->setEnabled(true);
    });
    connect(d->operatorMonitorProcess, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        // Read before the reset, which may change the action. An exit counts as a failure only if
        // the monitor was still switched on: a process killed after the user unticked it reports
        // CrashExit, yet false is passed.
        const bool wasOn = d->operatorMonitorAction && d->operatorMonitorAction->isChecked();
        resetOperatorMonitorAction(wasOn && (status == QProcess::CrashExit || exitCode != 0));
    });
    connect(d->operatorMonitorProcess, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A process ended on purpose may be reported as crashed, which deserves no warning.
        if (error == QProcess::Crashed && d->operatorMonitorStopping)
            return;
        qWarning().noquote() << "Operator monitor process error"
                             << QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(error);
        // A process that never started emits no finished signal, so the action has to be reset
        // here. After a crash, finished follows and does it.
        if (error == QProcess::FailedToStart)
            resetOperatorMonitorAction(true);
    });

    // The checkable actions use toggled, which also fires when code changes the tick;
    // syncWindowActions therefore blocks their signals.
    connect(d->operatorMonitorAction, &QAction::toggled, this, &ViewMenuController::setOperatorMonitorEnabled);
    connect(d->programAlwaysOnTopAction, &QAction::toggled, this, &ViewMenuController::setOnAirWindowAlwaysOnTop);
    connect(d->programMinimizeAction, &QAction::triggered, this, &ViewMenuController::minimizeOnAirWindow);
    connect(d->controllerFullScreenAction, &QAction::toggled, this, &ViewMenuController::setControllerFullScreen);
    connect(d->programWindowMenu, &QMenu::aboutToShow, this, &ViewMenuController::syncWindowActions);
    connect(d->controllerWindowMenu, &QMenu::aboutToShow, this, &ViewMenuController::syncWindowActions);
    connect(d->displayTargetMenu, &QMenu::aboutToShow, this, &ViewMenuController::rebuildDisplayTargetMenu);
    for (auto signal : {&QGuiApplication::screenAdded, &QGuiApplication::screenRemoved}) {
        connect(qApp, signal, this, [this] {
            rebuildDisplayTargetMenu();
            syncWindowActions();
        });
    }

    for (QWidget* window : {onAirWindow, controllerWindow}) {
        if (!window)
            continue;
        window->installEventFilter(this);
        // Creates the native window now, since screenChanged belongs to its handle and could not
        // be connected without one.
        window->winId();
        if (QWindow* handle = window->windowHandle())
            connect(handle, &QWindow::screenChanged, this, &ViewMenuController::syncWindowActions);
    }

    // Menus and actions were created with empty texts, which are filled in here.
    retranslateUi();
    rebuildDisplayTargetMenu();
    syncWindowActions();
}

// The order matters. The dialog goes first and shutdown runs while d and the process are still
// intact; only then is the process cut off from this object.
ViewMenuController::~ViewMenuController()
{
    delete d->timerSettingsDialog.data();
    shutdown();
    if (QProcess* process = d->operatorMonitorProcess) {
        // A process that outlives this object must not call handlers that use d. One still running
        // also loses its parent, because the destructor of a QProcess kills the process and waits
        // for it.
        disconnect(process, nullptr, this, nullptr);
        if (process->state() != QProcess::NotRunning) {
            // It lets itself go once the program has ended, so nobody waits for it here.
            process->setParent(nullptr);
            connect(process, &QProcess::finished, process, &QObject::deleteLater);
        }
    }
    d->operatorMonitorFeed.reset();
}

qint64 ViewMenuController::now() const
{
    return d->clock ? d->clock() : d->elapsedClock.elapsed();
}

// Replaces the built-in clock; an empty function brings it back. Readings of two clocks cannot be
// compared, so switch before timing starts.
void ViewMenuController::setClock(std::function<qint64()> clock)
{
    d->clock = std::move(clock);
}

bool ViewMenuController::eventFilter(QObject* watched, QEvent* event)
{
    // Catches state changes made outside the menu, for instance through the window's title bar.
    // The event is only observed and goes on to its receiver.
    if ((watched == d->onAirWindow || watched == d->controllerWindow) && event->type() == QEvent::WindowStateChange)
        syncWindowActions();
    return QObject::eventFilter(watched, event);
}

void ViewMenuController::bindOperations(ControllerOperations* operations)
{
    if (!operations)
        return;
    // The guard asks for the same conditions that moveOnAirWindowToNextDisplay checks again
    // itself: an ON AIR window and at least two displays.
    operations->setGuard(ControllerOperations::NextOutputDisplay, this,
                         [this] { return d->onAirWindow && QGuiApplication::screens().size() >= 2; });
    operations->bindMember(ControllerOperations::NextOutputDisplay, this,
                           &ViewMenuController::moveOnAirWindowToNextDisplay);
    // All four timer operations, the settings included, depend on a controller window and on the
    // timer being enabled in its presentation.
    const auto timerAllowed = [this] {
        return d->controllerWindow && operatorTimerPresentation().value(QStringLiteral("enabled")).toBool();
    };
    const std::pair<ControllerOperations::Action, void (ViewMenuController::*)()> timerActions[] = {
        {ControllerOperations::OperatorTimerStart, &ViewMenuController::startOperatorTimer},
        {ControllerOperations::OperatorTimerPause, &ViewMenuController::pauseOperatorTimer},
        {ControllerOperations::OperatorTimerReset, &ViewMenuController::resetOperatorTimer},
        {ControllerOperations::OperatorTimerSettings, &ViewMenuController::showOperatorTimerSettings},
    };
    for (const auto& [action, handler] : timerActions) {
        operations->setGuard(action, this, timerAllowed);
        operations->bindMember(action, this, handler);
    }
}

// Entries that do not exist are skipped. Each changed text makes its action emit changed, and the
// video output controls in the settings copy their labels from that.
void ViewMenuController::retranslateUi()
{
    const std::pair<QMenu*, const char*> menus[] = {
        {d->viewMenu, "menu.view"},
        {d->programWindowMenu, "menu.view.fullscreen"},
        {d->displayTargetMenu, "menu.view.fullscreen.display_target_window"},
        {d->controllerWindowMenu, "menu.view.controller"},
    };
    for (const auto& [menu, key] : menus)
        if (menu)
            menu->setTitle(trId(key));
    const std::pair<QAction*, const char*> actions[] = {
        {d->programAlwaysOnTopAction, "menu.view.fullscreen.always_on_top"},
        {d->programMinimizeAction, "menu.view.fullscreen.minimize"},
        {d->controllerFullScreenAction, "menu.view.controller.fullscreen"},
        {d->operatorMonitorAction, "menu.view.operator_monitor"},
    };
    for (const auto& [action, key] : actions)
        if (action)
            action->setText(trId(key));
    if (d->timerSettingsDialog)
        d->timerSettingsDialog->retranslateUi();
}

// On a shared display, an ON AIR window kept on top would cover the controller. With the ON AIR
// window on the second display and the controller on the first this gives true; with both on the
// first, false.
bool ViewMenuController::alwaysOnTopAllowed() const
{
    if (QGuiApplication::screens().size() < 2 || !d->onAirWindow || !d->controllerWindow)
        return false;
    QScreen* onAir = screenOfWidget(d->onAirWindow);
    QScreen* controller = screenOfWidget(d->controllerWindow);
    return onAir && controller && onAir != controller;
}

void ViewMenuController::setOnAirWindowAlwaysOnTop(bool onTop)
{
    // A request that is not allowed turns into one to clear the state: with a single display,
    // onTop = true still passes false.
    if (!setWindowTopMost(d->onAirWindow, onTop && alwaysOnTopAllowed()))
        qWarning().noquote() << "Could not change the ON AIR window always-on-top state.";
    syncWindowActions();
}

void ViewMenuController::syncWindowActions()
{
    const bool allowed = alwaysOnTopAllowed();
    // Enforces the rule before showing the result, for example after a display was unplugged and
    // both windows landed on one. The controller is raised only if the state was really cleared.
    if (!allowed && isWindowTopMost(d->onAirWindow) && setWindowTopMost(d->onAirWindow, false))
        raiseControllerWindow();
    if (d->programAlwaysOnTopAction) {
        // Unblocked, setChecked would emit toggled, and setOnAirWindowAlwaysOnTop would call this
        // method again.
        const QSignalBlocker blocker(d->programAlwaysOnTopAction);
        d->programAlwaysOnTopAction->setChecked(isWindowTopMost(d->onAirWindow));
        d->programAlwaysOnTopAction->setEnabled(allowed);
    }
    if (d->controllerFullScreenAction) {
        const QSignalBlocker blocker(d->controllerFullScreenAction);
        d->controllerFullScreenAction->setChecked(d->controllerWindow && d->controllerWindow->isFullScreen());
    }
}

void ViewMenuController::raiseControllerWindow()
{
    if (d->controllerWindow && d->controllerWindow->isVisible())
        d->controllerWindow->raise();
    // An open modal dialog has to come up after the controller window, or it would be hidden
    // behind it while still blocking input.
    QWidget* top = QApplication::activeModalWidget();
    if (!top)
        top = d->controllerWindow;
    if (top) {
        top->raise();
        top->activateWindow();
    }
}

void ViewMenuController::minimizeOnAirWindow()
{
    if (d->onAirWindow)
        d->onAirWindow->showMinimized();
}

// Does not touch the action's tick: the state change reaches eventFilter, which brings the menu up
// to date.
void ViewMenuController::setControllerFullScreen(bool fullScreen)
{
    if (!d->controllerWindow)
        return;
    if (fullScreen)
        d->controllerWindow->showFullScreen();
    else
        d->controllerWindow->showNormal();
}

void ViewMenuController::moveOnAirWindowToDisplay(QScreen* screen)
{
    QWidget* window = d->onAirWindow;
    if (!window || !screen)
        return;
    // Worked out before the move. The null check above keeps a missing controller window, whose
    // screen is null, from matching.
    const bool ontoController = screen == screenOfWidget(d->controllerWindow);
    // The on-top state must go before the window arrives, or it would cover the controller. If it
    // cannot be cleared, the window stays where it is.
    if (ontoController && isWindowTopMost(window) && !setWindowTopMost(window, false)) {
        qWarning().noquote() << "Could not safely move the ON AIR window onto the Controller display.";
        return;
    }
    if (window->isMinimized())
        window->showNormal();
    // Placed once so that it appears on the right display, and again after show(), because showing
    // a window can alter its geometry.
    placeWindowOnScreen(window, screen);
    window->show();
    placeWindowOnScreen(window, screen);
    window->raise();
    syncWindowActions();
    // The raise above has just put the ON AIR window in front, so on a shared display the
    // controller is brought back over it.
    if (ontoController)
        raiseControllerWindow();
}

void ViewMenuController::moveOnAirWindowToNextDisplay()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (!d->onAirWindow || screens.size() < 2)
        return;
    const int index = int(screens.indexOf(screenOfWidget(d->onAirWindow)));
    // Wraps around: with three displays, index 2 leads to (2 + 1) % 3 = 0. An unknown current
    // screen gives -1 and so leads to the first display.
    moveOnAirWindowToDisplay(screens.at((index + 1) % int(screens.size())));
}

void ViewMenuController::rebuildDisplayTargetMenu()
{
    QMenu* menu = d->displayTargetMenu;
    if (!menu)
        return;
    // Also deletes the actions of the previous build, which thereby leave displayTargetGroup.
    menu->clear();
    const QList<QScreen*> screens = QGuiApplication::screens();
    menu->setEnabled(!screens.isEmpty());
    QScreen* current = screenOfWidget(d->onAirWindow);
    for (QScreen* screen : screens) {
        QAction* action = menu->addAction(screen->name());
        action->setObjectName(QStringLiteral("displayTargetAction"));
        action->setCheckable(true);
        action->setChecked(screen == current);
        d->displayTargetGroup->addAction(action);
        // The screen may be unplugged between building the menu and the click; the guarded pointer
        // is then null and the click does nothing.
        const QPointer<QScreen> target(screen);
        connect(action, &QAction::triggered, this, [this, target] {
            if (target)
                moveOnAirWindowToDisplay(target);
        });
    }
}

} // namespace kelmar
