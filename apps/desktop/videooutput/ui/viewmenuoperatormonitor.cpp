/*
 * Runs the operator timer and the operator monitor, a separate program fed by this process. Timer
 * commands change the timer state and go through updateOperatorTimer; timer, settings and cue text
 * changes end in publishOperatorPresentation, which builds one JSON document from the whole state
 * and writes it to the feed. The feed exists from the first start of the monitor on, and after
 * shutdown the monitor cannot be enabled again.
 */
#include "videooutput/ui/viewmenucontroller_p.h"

#include "runtime/installlayout.h"
#include "videooutput/operatormonitorpresentation.h"

#include "runtime/productprofile.h"
#include "runtime/uilanguage.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QLineEdit>
#include <QSettings>

namespace kelmar {

// ---- the operator timer ----

QJsonObject ViewMenuController::operatorTimerPresentation() const
{
    return operatorTimerJson(d->timerState, now());
}

// The presentation depends on the clock as well as on the state, so this must be called again as
// time passes. Equal results stop here, which keeps repeated calls quiet.
void ViewMenuController::updateOperatorTimer()
{
    const QJsonObject presentation = operatorTimerPresentation();
    if (presentation == d->lastTimerPresentation)
        return;
    // Stored before the signal goes out: a slot that calls back in here with the same result ends
    // at the comparison.
    d->lastTimerPresentation = presentation;
    emit operatorTimerChanged(presentation);
    publishOperatorPresentation();
}

void ViewMenuController::startOperatorTimer()
{
    d->timerState.start(now());
    updateOperatorTimer();
}

void ViewMenuController::pauseOperatorTimer()
{
    d->timerState.pause(now());
    updateOperatorTimer();
}

void ViewMenuController::resetOperatorTimer()
{
    d->timerState.reset(now());
    updateOperatorTimer();
}

void ViewMenuController::reloadOperatorMonitorSettings()
{
    const OperatorMonitorSettings previous = d->monitorSettings;
    {
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        d->monitorSettings = readOperatorMonitorSettings(settings);
    }
    d->timerState.applySettings(d->monitorSettings, now());
    const OperatorMonitorSettings& current = d->monitorSettings;
    // A visible dialog is reloaded only when a timer value differs, so other monitor settings
    // leave its fields alone. A hidden one is loaded when it is next shown.
    if (d->timerSettingsDialog && d->timerSettingsDialog->isVisible()
        && (current.timerDurationSeconds != previous.timerDurationSeconds
            || current.timerWarning1Minutes != previous.timerWarning1Minutes
            || current.timerWarning2Minutes != previous.timerWarning2Minutes
            || current.timerWarning1Color != previous.timerWarning1Color
            || current.timerWarning2Color != previous.timerWarning2Color))
        d->timerSettingsDialog->loadFromSettings();
    updateOperatorTimer();
    // updateOperatorTimer publishes only when the timer changed; this covers the other settings.
    publishOperatorPresentation();
}

void ViewMenuController::showOperatorTimerSettings()
{
    if (!d->controllerWindow)
        return;
    // The QPointer is null at first and again if the dialog is destroyed; then a new one is made.
    if (!d->timerSettingsDialog) {
        auto* dialog = new OperatorTimerSettingsDialog(d->controllerWindow);
        dialog->onSettingsSaved = [this] { reloadOperatorMonitorSettings(); };
        dialog->onCueSubmitted = [this](const QString& text) { setOperatorCueText(text); };
        dialog->onCueCleared = [this] { setOperatorCueText(QString()); };
        d->timerSettingsDialog = dialog;
    }
    OperatorTimerSettingsDialog* dialog = d->timerSettingsDialog;
    // Filled only while hidden, so asking for the dialog again keeps what is being typed in it.
    if (!dialog->isVisible()) {
        dialog->loadFromSettings();
        dialog->cueInputWidget()->setText(d->cueText);
    }
    if (dialog->isMinimized())
        dialog->showNormal();
    else
        dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

// ---- the operator monitor ----

void ViewMenuController::setOperatorMonitorFieldsProvider(std::function<QStringList()> provider)
{
    d->operatorMonitorFieldsProvider = std::move(provider);
}

void ViewMenuController::setOperatorMonitorProgram(const QString& path)
{
    d->operatorMonitorProgram = path;
}

QString ViewMenuController::operatorMonitorProgram() const
{
    if (!d->operatorMonitorProgram.isEmpty())
        return d->operatorMonitorProgram;
    return kelmar::helperProgram(QStringLiteral("kelmar-operator-monitor"));
}

// A process still starting counts as busy; having no process object counts as idle.
bool ViewMenuController::isOperatorMonitorIdle() const
{
    return !d->operatorMonitorProcess || d->operatorMonitorProcess->state() == QProcess::NotRunning;
}

void ViewMenuController::setOperatorMonitorEnabled(bool enabled)
{
    if (d->shutDown || !d->operatorMonitorProcess)
        return;
    if (enabled)
        startOperatorMonitor();
    else
        stopOperatorMonitor();
}

void ViewMenuController::startOperatorMonitor()
{
    if (d->operatorMonitorProcess->state() != QProcess::NotRunning)
        return;
    // Frame copying, the feed and its first presentation come before the program's start, so it
    // has something to read from the outset.
    OperatorMonitorFeed::setFrameCopyEnabled(true);
    if (!d->operatorMonitorFeed)
        d->operatorMonitorFeed = OperatorMonitorFeed::create();
    publishOperatorPresentation();
    if (d->operatorMonitorAction)
        d->operatorMonitorAction->setEnabled(false);
    // Cleared for the new run, or a crash in it would pass for the stop of an earlier one.
    d->operatorMonitorStopping = false;
    d->operatorMonitorProcess->start(
        operatorMonitorProgram(),
        {operatorMonitorSharedName(), QString::number(QCoreApplication::applicationPid()),
         trId("menu.view.operator_monitor")},
        QIODevice::ReadWrite);
}

void ViewMenuController::stopOperatorMonitor()
{
    OperatorMonitorFeed::setFrameCopyEnabled(false);
    if (d->operatorMonitorProcess->state() == QProcess::NotRunning) {
        resetOperatorMonitorAction(false); // nothing will finish to settle the action
        return;
    }
    if (d->operatorMonitorAction)
        d->operatorMonitorAction->setEnabled(false);
    // Set before the kill, so that whoever handles the end of the process already sees it as
    // wanted.
    d->operatorMonitorStopping = true;
    d->operatorMonitorProcess->kill();
}

void ViewMenuController::resetOperatorMonitorAction(bool reportUnavailable)
{
    // No one reads the frames once the program has gone.
    OperatorMonitorFeed::setFrameCopyEnabled(false);
    if (QAction* action = d->operatorMonitorAction) {
        // Unchecking must not emit toggled, which would look like the operator's own choice.
        const QSignalBlocker blocker(action);
        action->setChecked(false);
        action->setEnabled(!d->shutDown);
    }
    if (reportUnavailable)
        emit operatorMonitorUnavailable();
}

void ViewMenuController::publishOperatorPresentation()
{
    // Nothing is lost before the feed exists: startOperatorMonitor publishes the full state once
    // it has made it.
    if (!d->operatorMonitorFeed)
        return;
    const QStringList values = d->operatorMonitorFieldsProvider ? d->operatorMonitorFieldsProvider() : QStringList();
    const QJsonObject presentation = buildOperatorMonitorPresentation(
        d->monitorSettings, values, operatorTimerPresentation(), d->cueText, trId("menu.view.operator_monitor"));
    OperatorMonitorFeed::publishInfo(*d->operatorMonitorFeed, QJsonDocument(presentation).toJson(QJsonDocument::Compact));
}

void ViewMenuController::setOperatorCueText(const QString& text)
{
    // Qualified because the member function of the same name hides the free one.
    d->cueText = kelmar::operatorCueText(text);
    publishOperatorPresentation();
}

QString ViewMenuController::operatorCueText() const
{
    return d->cueText;
}

void ViewMenuController::shutdown()
{
    if (d->shutDown)
        return;
    d->shutDown = true;
    OperatorMonitorFeed::setFrameCopyEnabled(false);
    if (QAction* action = d->operatorMonitorAction) {
        const QSignalBlocker blocker(action);
        action->setChecked(false);
        action->setEnabled(false);
    }
    // The kill is only requested here; isOperatorMonitorIdle tells when the process has gone.
    if (d->operatorMonitorProcess && d->operatorMonitorProcess->state() != QProcess::NotRunning) {
        d->operatorMonitorStopping = true;
        d->operatorMonitorProcess->kill();
    }
}

} // namespace kelmar
