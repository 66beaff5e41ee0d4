/*
 * Opens the settings dialog, routes its signals to the running parts and moves the settings file
 * in and out as export and import. While the dialog is open its signals take effect at once; after
 * its loop ends, openSettingsDialog applies the values it still holds through the same apply
 * methods that an import uses. An import rewrites the settings file first, and
 * applyImportedSettings then makes the running parts follow it, so the file has to be complete
 * before that call. The settingsDialog member is set only around the dialog's loop and tells the
 * other methods whether to parent file dialogs on it and show results in it.
 */
#include "maincontroller/maincontroller_p.h"

#include "addon-manager/lib/addonrestart.h"

#include "runtime/ui/filedialogs.h"
#include "videooutput/ui/viewmenucontroller.h"

#include "inputs/uvcaudiomappingstore.h"
#include "inputs/uvcdevicemonitor.h"
#include "maincontroller/audiooutputcoordinator.h"
#include "operations/controllershortcuts.h"
#include "operations/midicontrolinput.h"
#include "playlistpanel/playlistpanel.h"
#include "playoutcontrol/programplayoutcontroller.h"
#include "programpanel/programpanel.h"
#include "runtime/productprofile.h"
#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "runtime/userinfo.h"
#include "services/networktimeclock.h"
#include "settingsdialog/controllersettingsdialog.h"
#include "settingsdialog/playoutoptions.h"
#include "settingsdialog/settingssnapshot.h"
#include "switchers/switchercontroller.h"
#include "switchers/switchersettings.h"
#include "videooutput/virtualcamerafeed.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

namespace kelmar {

namespace {
const QString kSettingsSource = QStringLiteral("SETTINGS");
}

// Blocks until the dialog closes, but events keep running inside its loop, so members checked
// before the loop are checked again after it. The order matters: wire the signals, publish the
// dialog in settingsDialog, run the loop, clear the member, apply the final values, delete the
// dialog.
void MainController::Impl::openSettingsDialog(bool showAudioOutputPage)
{
    // A second request while the dialog is open is ignored, and without a controller window there
    // is nothing to own the dialog.
    if (!controllerWindow || settingsDialog)
        return;
    QElapsedTimer elapsed;
    elapsed.start();
    // Paired with setSettingsOpen(false) after the loop; an early return added between the two
    // would leave the MIDI input in its settings state.
    if (midi)
        midi->setSettingsOpen(true);
    const qint64 midiMs = elapsed.elapsed();

    // On the heap under a guarded pointer: a shutdown may delete the controller window (and the
    // dialog with it) while the dialog's loop runs.
    auto* dialog = new ControllerSettingsDialog(uvcDevices, audioInputs, uvcAudioMappings, switcher, languageManager,
                                                controllerWindow);
    // Turns null when the dialog is destroyed along with its parent window, which is how the code
    // after the loop knows whether the dialog can still be read.
    const QPointer<ControllerSettingsDialog> guard(dialog);
    dialog->setMidiControlInput(midi);
    // Subtracts the MIDI share: with 5 ms at the first reading and 45 ms now, the dialog took 40
    // ms.
    const qint64 dialogMs = elapsed.elapsed() - midiMs;

    // Clock settings are reapplied on each change, but the remaining/total mode is reloaded only
    // when its default changed, so other time edits leave the panel's current mode alone.
    connect(dialog, &ControllerSettingsDialog::timeSettingsChanged, this, [this](bool remainingDefaultChanged) {
        if (playlistPanel)
            playlistPanel->applyClockSettings();
        if (remainingDefaultChanged && programPanel)
            programPanel->loadRemainingTotalMode();
    });
    // The dialog's own button and status follow the same clock as the Clock Sync menu entry; the
    // result goes to the dialog only.
    if (kelmar::NetworkTimeClock* clock = playlistPanel ? playlistPanel->clock() : nullptr) {
        // A synchronization may already be running when the dialog opens, so the state is set once
        // here instead of waiting for the next signal.
        dialog->setTimeSyncStatus(clock->isSynchronizing(), QString());
        connect(dialog, &ControllerSettingsDialog::timeSynchronizationRequested, clock,
                &kelmar::NetworkTimeClock::synchronize);
        // The dialog is also the receiver, so Qt drops this connection when the dialog is
        // destroyed and the captured pointer is not used after that. The clock outlives the
        // dialog's loop, which makes this necessary.
        connect(clock, &kelmar::NetworkTimeClock::synchronizationStarted, dialog,
                [dialog] { dialog->setTimeSyncStatus(true, QString()); });
        // A failed attempt has two outcomes: if the clock is still synchronized from before, the
        // text says its time is kept, otherwise it says local time is used.
        connect(clock, &kelmar::NetworkTimeClock::synchronizationFinished, dialog, [dialog, clock](bool succeeded) {
            dialog->setTimeSyncStatus(false, kelmar::trId(succeeded               ? "clock.sync.succeeded"
                                                          : clock->isSynchronized() ? "clock.sync.failed_keep_time"
                                                                                    : "clock.sync.failed_local_time"));
        });
    }
    connect(dialog, &ControllerSettingsDialog::testPatternsChanged, this, [this] { menus.populateTestPatternMenu(); });
    // Captured by reference in a handler below, which works because the dialog that emits the
    // signal is deleted before this function returns. The request is only noted here and acted on
    // once the dialog is gone.
    bool timerSettingsRequested = false;
    if (viewMenu) {
        dialog->setVideoOutputControls(viewMenu->createVideoOutputControls(dialog->videoOutputPage()));
        connect(dialog, &ControllerSettingsDialog::operatorMonitorSettingsChanged, viewMenu,
                &kelmar::ViewMenuController::reloadOperatorMonitorSettings);
        connect(dialog, &ControllerSettingsDialog::operatorTimerSettingsRequested, this,
                [&timerSettingsRequested] { timerSettingsRequested = true; });
    }
    if (showAudioOutputPage)
        dialog->showAudioOutputPage();
    connect(dialog, &ControllerSettingsDialog::shortcutsChanged, this, [this] {
        if (shortcuts)
            shortcuts->reloadBindings();
    });
    connect(dialog, &ControllerSettingsDialog::midiSettingsChanged, this, [this] {
        if (midi)
            midi->applySettings();
    });
    // On success the dialog is accepted and the controller window closed; on failure the settings
    // dialog stays open behind the error box.
    connect(dialog, &ControllerSettingsDialog::addonRestartRequested, this, [this, dialog] {
        if (shutdown.shuttingDown)
            return;
        // The first argument is the program itself, so it is dropped and only the real options are
        // handed on: "app -x file" becomes "-x file".
        QStringList arguments = QCoreApplication::arguments();
        if (!arguments.isEmpty())
            arguments.removeFirst();
        QString error;
        if (!startAddonRestartManager(kelmar::executableFolder(), arguments, QDir::currentPath(), &error)) {
            QMessageBox box(QMessageBox::Warning, kelmar::trId("settings.addons.restart_title"),
                            kelmar::fillPlaceholders(kelmar::trId("settings.addons.restart_failed"), {error}),
                            QMessageBox::Ok, dialog);
            box.setObjectName(QStringLiteral("addonRestartErrorDialog"));
            box.setPalette(kelmar::controllerSkinPalette(kelmar::ControllerSkinPalette::Classic));
            box.setStyleSheet(kelmar::settingsStyleSheet(box.objectName()));
            box.exec();
            return;
        }
        // Ends the dialog's loop. The window close is posted with a zero timer instead of being
        // called here, so this handler returns first; the shutdown would in any case wait while a
        // modal dialog is active.
        dialog->accept();
        // The manager applies the jobs once this controller has ended, then starts it again.
        QTimer::singleShot(0, this, [this] {
            if (controllerWindow)
                controllerWindow->close();
        });
    });
    connect(dialog, &ControllerSettingsDialog::exportSettingsRequested, this, [this] { exportSettings(); });
    connect(dialog, &ControllerSettingsDialog::importSettingsRequested, this, [this] { importSettings(); });
    // The return value is dropped here, because applyImportedSettings reports its own failures.
    connect(dialog, &ControllerSettingsDialog::settingsReplaced, this, [this] { applyImportedSettings(); });
    connect(dialog, &ControllerSettingsDialog::audioThumbnailPreferenceChanged, this, [this](bool prefer) {
        if (playlistPanel)
            playlistPanel->setPreferAudioAlbumArt(prefer);
    });
    connect(dialog, &ControllerSettingsDialog::showBgmPlayerControlsChanged, this, [this](bool visible) {
        if (playout)
            playout->setBgmControlsVisible(visible);
    });
    connect(dialog, &ControllerSettingsDialog::switcherControlSettingsChanged, switcher,
            &kelmar::SwitcherController::applySettings);
    connect(dialog, &ControllerSettingsDialog::programOutputDeviceChanged, audioOutputs,
            &kelmar::AudioOutputCoordinator::applyProgramOutputDevice);
    connect(dialog, &ControllerSettingsDialog::editPflOutputDeviceChanged, audioOutputs,
            &kelmar::AudioOutputCoordinator::applyEditPflOutputDevice);
    // Polls the program output's device and status ten times a second while the dialog is open.
    // The timer lives on this stack frame and ticks inside the dialog's nested loop; it ends with
    // the function.
    QTimer outputStatus;
    outputStatus.setInterval(100);
    const auto refreshOutputStatus = [this, dialog] {
        if (playout)
            dialog->setProgramOutputStatus(playout->programAudioDeviceId(), playout->programAudioOutputStatusKey());
    };
    // Fills the status before the first tick, which would otherwise come only after 100 ms.
    refreshOutputStatus();
    connect(&outputStatus, &QTimer::timeout, dialog, refreshOutputStatus);
    outputStatus.start();

    // Published just before the loop, so handlers that run inside it, such as import and export,
    // find the open dialog.
    settingsDialog = dialog;
    qInfo().noquote() << "SETTINGS_OPEN_TIMING midiMs=" << midiMs << "dialogMs=" << dialogMs
                      << "totalMs=" << elapsed.elapsed();
    // The result code is not looked at: the values below are applied whichever way the dialog was
    // closed.
    dialog->exec();
    settingsDialog = nullptr;
    if (midi)
        midi->setSettingsOpen(false);

    // Covers values that have no live signal above, such as same item retake, and repeats those
    // that have one. Skipped when the dialog was destroyed during its loop.
    if (guard) {
        applyPlaylistBehaviourSettings(guard->editActivationMode(), guard->autoSelectNextItemAfterOnAir(),
                                       guard->preferAudioAlbumArt());
        applyOnAirSettings(guard->allowSameItemRetake(), guard->showPlaybackRateControls(), guard->disableFtbButton(),
                           guard->onAirToggleMode());
        if (playout)
            playout->setBgmControlsVisible(guard->showBgmPlayerControls());
        if (switcher)
            switcher->applySettings(guard->switcherControlSettings());
    }
    // Does nothing when the guard is already null, so a dialog deleted by its parent is not
    // deleted twice.
    delete guard.data();
    // Opened only now, so that the two settings dialogs are not stacked, and not at all once
    // shutdown has begun.
    if (timerSettingsRequested && viewMenu && !shutdown.shuttingDown)
        viewMenu->showOperatorTimerSettings();
}

// Shared by the dialog and the import path. Auto-select belongs to playout and the other two
// values to the playlist panel, and either receiver may be absent.
void MainController::Impl::applyPlaylistBehaviourSettings(int editActivationMode, bool autoSelectNextItemAfterOnAir,
                                                          bool preferAudioAlbumArt)
{
    if (playout)
        playout->setAutoSelectNextItemAfterOnAir(autoSelectNextItemAfterOnAir);
    if (playlistPanel) {
        playlistPanel->setEditActivationMode(editActivationMode);
        playlistPanel->setPreferAudioAlbumArt(preferAudioAlbumArt);
    }
}

// Two flags are inverted on the way: toggle mode hides the separate OFF AIR button, and
// disableFtbButton = true means the FTB controls are not visible.
void MainController::Impl::applyOnAirSettings(bool allowSameItemRetake, bool showPlaybackRateControls,
                                              bool disableFtbButton, bool onAirToggleMode)
{
    if (playout)
        playout->setAllowSameItemRetake(allowSameItemRetake);
    if (playlistPanel)
        playlistPanel->setOnAirToggleMode(onAirToggleMode);
    if (programPanel) {
        programPanel->setOffAirButtonVisible(!onAirToggleMode);
        programPanel->setPlaybackRateControlsVisible(showPlaybackRateControls);
        programPanel->setFtbControlsVisible(!disableFtbButton);
    }
}

void MainController::Impl::applyPlayerBackgroundColor()
{
    // Read once, so the playout and the panel around it get the same colour.
    const QColor color = readPlayerBackgroundColor();
    if (playout)
        playout->setBackgroundColor(color);
    if (programPanel)
        programPanel->setPlayerBackgroundColor(color);
}

// The open settings dialog comes first, so that a file dialog appears on top of it and not on the
// window underneath.
QWidget* MainController::Impl::settingsFileDialogParent() const
{
    if (settingsDialog)
        return settingsDialog;
    return controllerWindow;
}

void MainController::Impl::exportSettings()
{
    QFileDialog dialog(settingsFileDialogParent(), kelmar::trId("menu.file.export_settings"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(kelmar::trId("settings.manage.filter"));
    // Added when the operator types a name without an extension, so "studio" is saved as
    // "studio.json".
    dialog.setDefaultSuffix(QStringLiteral("json"));
    kelmar::mendFileDialog(dialog);
    // The suggested name carries the time to the second: at 14:05:09 it ends in "-140509.json", so
    // successive exports do not propose the same file.
    dialog.selectFile(QStringLiteral("kelmar-settings-%1.json")
                          .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    // Writes pending changes and picks up those made to the file elsewhere, so the export holds
    // the current state.
    settings.sync();
    reportSettingsResult(exportSettingsFile(settings, dialog.selectedFiles().constFirst()), "settings.export.succeeded");
}

void MainController::Impl::importSettings()
{
    const QString path = kelmar::askForFileToOpen(settingsFileDialogParent(), kelmar::trId("menu.file.import_settings"),
                                                      QString(), kelmar::trId("settings.manage.filter"));
    // An empty path means the operator cancelled, which is not reported as a failure.
    if (path.isEmpty())
        return;
    {
        // The enclosing block matters: destroying this object writes its pending changes before
        // applyImportedSettings has other readers open the same file.
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        QString refused;
        if (!importSettingsFile(settings, path, &refused)) {
            // Two kinds of failure: an empty text gets the general message, while a filled one
            // names what was refused and is shown with the path of the file.
            if (refused.isEmpty()) {
                reportSettingsResult(false, nullptr);
                return;
            }
            // The operator learns which key and value of the file were refused, not only that it failed.
            const TranslatableText text = TranslatableText("settings.import.refused").arg(refused);
            if (settingsDialog)
                settingsDialog->setManagementStatusText(text.toString());
            if (userInfo)
                userInfo->showError(kSettingsSource, text, QDir::toNativeSeparators(path));
            return;
        }
    }
    // The running parts follow the file first, then the open dialog reloads its fields. Without
    // the reload, the dialog would hold the old values and put them back when it closes.
    const bool applied = applyImportedSettings();
    if (settingsDialog)
        settingsDialog->reloadFromSettings();
    // A failure was already reported inside applyImportedSettings, so only success is announced
    // here.
    if (applied)
        reportSettingsResult(true, "settings.import.succeeded");
}

// Makes the running parts follow the settings file, in a fixed order; the parts not composed yet
// read the file when they are built.
bool MainController::Impl::applyImportedSettings()
{
    loadVirtualCameraEnabled();
    menus.populateTestPatternMenu();
    if (playlistPanel)
        playlistPanel->applyClockSettings();
    if (programPanel)
        programPanel->loadRemainingTotalMode();
    if (shortcuts)
        shortcuts->reloadBindings();
    if (midi)
        midi->applySettings();
    applyPlayerBackgroundColor();
    if (viewMenu)
        viewMenu->reloadOperatorMonitorSettings();

    QString error;
    // The skin needs a QApplication, while instance() is typed as the core class; with another
    // application type the cast gives null and the skin counts as not applied.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    const bool skinApplied =
        application && kelmar::applyControllerSkin(*application, kelmar::storedControllerSkinKey(), &error);
    // A skin or language that fails is logged and remembered, but the remaining steps still run,
    // so one bad value does not hold back the others.
    if (!skinApplied)
        qWarning().noquote() << "SETTINGS skin not applied:" << error;
    // Without a language manager there is nothing to switch, which counts as applied.
    const bool languageApplied = !languageManager || languageManager->applyStoredLanguage(&error);
    if (!languageApplied)
        qWarning().noquote() << "SETTINGS language not applied:" << error;

    // The stored flag becomes the panel's integer mode: 1 when EDIT opens on selection, otherwise
    // 0.
    applyPlaylistBehaviourSettings(readEditOpensOnSelection() ? 1 : 0, readAutoSelectNextItemAfterOnAir(),
                                   readPreferAudioAlbumArt());
    applyOnAirSettings(readAllowSameItemRetake(), readShowPlaybackRateControls(), readDisableFtbButton(),
                       readOnAirToggleMode());
    if (playout)
        playout->setBgmControlsVisible(readShowBgmPlayerControls());
    if (switcher)
        switcher->applySettings(kelmar::readSwitcherControlSettings());
    if (audioOutputs)
        audioOutputs->applySavedOutputDevices();
    // The signal is emitted for each listed device, even if its mapping is the same as before, so
    // listeners take over the imported mapping without comparing.
    if (uvcDevices && uvcAudioMappings) {
        for (const UvcDevice& device : uvcDevices->devices())
            emit uvcAudioMappings->mappingChanged(device.devicePath, uvcAudioMappings->audioDeviceId(device.devicePath));
    }

    if (skinApplied && languageApplied)
        return true;
    reportSettingsResult(false, nullptr);
    return false;
}

// Shows the outcome in the open dialog, if there is one, and through userInfo. successTextId is
// read only on success, which is why failing callers may pass a null pointer.
void MainController::Impl::reportSettingsResult(bool success, const char* successTextId)
{
    const char* textId = success ? successTextId : "settings.manage.failed";
    if (settingsDialog)
        settingsDialog->setManagementStatusText(kelmar::trId(textId));
    if (!userInfo)
        return;
    if (success)
        userInfo->showSuccess(kSettingsSource, textId);
    else
        userInfo->showError(kSettingsSource, textId);
}

} // namespace kelmar
