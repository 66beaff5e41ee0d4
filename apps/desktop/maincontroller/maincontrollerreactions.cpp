/*
 * Connects signals from the model, settings, plug-ins, switcher and panels to what must follow
 * from them: session snapshots, operator notices and log lines. A model change can take two
 * routes, one through playlistFiles to the session file and one through Diagnostics to the log.
 * Diagnostics also polls the settings file on a timer and logs only differences after the first
 * full snapshot. The connect methods use the model, the switcher, the panels and the import queue
 * without null checks, so those must exist before the calls. The remaining methods serve MIDI
 * control and the player background colour.
 */
#include "maincontroller/maincontroller_p.h"

#include "audio/vstservice.h"
#include "edit/ui/editpanel.h"
#include "media/mediaimportqueue.h"
#include "operations/controllershortcuts.h"
#include "operations/operatornotices.h"
#include "playlist/playlistdocument.h"
#include "playlist/playlistmodel.h"
#include "playlistpanel/playlistpanel.h"
#include "playoutcontrol/programplayoutcontroller.h"
#include "programpanel/programpanel.h"
#include "runtime/logger.h"
#include "runtime/productprofile.h"
#include "runtime/savehealth.h"
#include "runtime/settingskeys.h"
#include "runtime/uilanguage.h"
#include "runtime/userinfo.h"
#include "settingsdialog/controllersettingsdialog.h"
#include "settingsdialog/settingssnapshot.h"
#include "switchers/switchercontroller.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMenuBar>
#include <QSettings>

#include <cmath>

namespace kelmar {

QString mainControllerLogQuote(const QString& text);

// Sorts model changes into two groups. Those that raise the playlist revision make a restore still
// being read fail its check in finishPlaylistRestore; the others only schedule a snapshot. A new
// model signal has to be put in the right group, or a restore could overwrite a change or the
// session file could miss it.
void MainController::Impl::connectModelReactions()
{
    const auto bump = [this] {
        ++playlistFiles.playlistRevision;
        playlistFiles.scheduleSessionSnapshot();
    };
    connect(model, &PlaylistModel::itemAdded, this, bump);
    connect(model, &PlaylistModel::itemRemoved, this, bump);
    connect(model, &PlaylistModel::itemMoved, this, bump);
    connect(model, &PlaylistModel::itemMovedToPlaylist, this, bump);
    connect(model, &PlaylistModel::itemChanged, this, bump);
    connect(model, &PlaylistModel::playlistAdded, this, bump);
    connect(model, &PlaylistModel::playlistRemoved, this, bump);
    connect(model, &PlaylistModel::playlistNameChanged, this, bump);
    connect(model, &PlaylistModel::playlistModeChanged, this, bump);
    connect(model, &PlaylistModel::activePlaylistChanged, this, bump);
    connect(model, &PlaylistModel::modelReset, this, bump);
    connect(model, &PlaylistModel::macrosChanged, this, bump);
    // Changes a restore need not wait for, but the snapshot must hold.
    const auto changed = [this] { playlistFiles.scheduleSessionSnapshot(); };
    connect(model, &PlaylistModel::itemSettingsChanged, this, changed);
    connect(model, &PlaylistModel::itemCopiedToPlaylist, this, changed);
    connect(model, &PlaylistModel::itemReplaced, this, changed);
    connect(model, &PlaylistModel::playlistOrderChanged, this, changed);
    // Single shot matters: scheduleSessionSnapshot starts the timer only when it is inactive, and
    // a repeating timer would stay active and write in every period, changed or not.
    playlistFiles.sessionSnapshotTimer.setSingleShot(true);
    playlistFiles.sessionSnapshotTimer.setInterval(playlistFiles.sessionSnapshotDelayMs);
    connect(&playlistFiles.sessionSnapshotTimer, &QTimer::timeout, this, [this] { playlistFiles.writeSessionSnapshot(); });

    // All failed files of a batch are shown in one warning, one detail per line.
    connect(mediaImports, &MediaImportQueue::importsFailed, this, [this](const QStringList& details) {
        userInfo->showWarning(QStringLiteral("PLAYLIST"), "playlist.add_media.some_failed",
                              details.join(QLatin1Char('\n')));
    });
    // Parts below the panels that have no user info centre at hand raise their notices here.
    connect(&kelmar::OperatorNotices::instance(), &kelmar::OperatorNotices::warningPosted, this,
            [this](const QString& source, const TranslatableText& text, const QString& detail) {
                userInfo->showWarning(source, text, detail);
            });
    connect(&kelmar::OperatorNotices::instance(), &kelmar::OperatorNotices::warningUntilClosedPosted, this,
            [this](const QString& source, const TranslatableText& text, const QString& detail) {
                userInfo->showWarningUntilClosed(source, text, detail);
            });
    connectSettingsSaveNotices();
}

// Reports both what went wrong before these connections existed and what goes wrong later.
// userInfo must be ready, since notices may be shown during the call itself.
void MainController::Impl::connectSettingsSaveNotices()
{
    const QString source = QStringLiteral("SETTINGS");
    // A settings file refused at start is replaced by an empty one of the run's own: nothing the
    // operator changes now outlives the run.
    const QString refused = qApp->property(kelmar::kSettingsFileRefusedProperty).toString();
    if (!refused.isEmpty())
        userInfo->showError(source, "settings.file_not_used", refused);
    kelmar::SaveHealth& health = kelmar::SaveHealth::instance();
    const auto failed = [this, source](const QString& file) {
        userInfo->showError(source, TranslatableText("settings.save_failed").arg(file));
    };
    // Queued, so the notice is raised from this object's event loop and not in the middle of the
    // save that failed, whichever thread that save ran on.
    connect(&health, &kelmar::SaveHealth::settingsSaveFailed, this, failed, Qt::QueuedConnection);
    connect(&health, &kelmar::SaveHealth::settingsSaveRestored, this, [this, source](const QString& file) {
        userInfo->showSuccess(source, TranslatableText("settings.save_restored").arg(file));
    }, Qt::QueuedConnection);
    // A failure from before the connection was made sent its signal to nobody here, so the current
    // state is asked for once.
    if (health.settingsFailing())
        failed(health.failingSettingsFile());
}

// Sets up the log of what happens to items, on-air layers, the switcher and the settings. The menu
// bar must already hold its actions, because the debug toggle is looked up once, here; if it is
// not found, debug snapshots are not connected.
void MainController::Impl::Diagnostics::connectDiagnostics()
{
    QObject::connect(d.model, &PlaylistModel::itemAdded, &d, [this](qulonglong itemId) {
        logItemSettings(itemId);
        // The item is looked up again by id and may no longer exist; then only this line is left
        // out.
        if (const auto record = d.model->item(itemId)) {
            qInfo().noquote() << "ITEM added" << itemId << mainControllerLogQuote(record->filePath)
                              << QStringLiteral("playlist=%1").arg(record->playlistNumber);
        }
    });
    QObject::connect(d.model, &PlaylistModel::itemReplaced, &d, [this](qulonglong itemId) {
        logItemSettings(itemId);
        qInfo().noquote() << "ITEM replaced" << itemId;
    });
    QObject::connect(d.model, &PlaylistModel::itemSettingsChanged, &d,
            [this](qulonglong itemId) { scheduleItemSettingsLog(itemId); });
    QObject::connect(d.model, &PlaylistModel::itemRemoved, &d, [this](qulonglong itemId, int previousRow) {
        // take returns null for an item that never had a settings timer. Deleting the timer also
        // cancels a line still waiting for the removed item.
        if (QTimer* timer = itemSettingsLogTimers.take(itemId))
            delete timer;
        qInfo().noquote() << "ITEM removed" << itemId << QStringLiteral("row=%1").arg(previousRow);
    });
    QObject::connect(d.model, &PlaylistModel::modelReset, &d, [this] { logAllItemSettings(); });

    QObject::connect(d.model, &PlaylistModel::onAirStateChanged, &d,
            [this](qulonglong previous, qulonglong current) { logStateChange("ON_AIR", previous, current); });
    QObject::connect(d.model, &PlaylistModel::cueStateChanged, &d,
            [this](qulonglong previous, qulonglong current) { logStateChange("CUE", previous, current); });
    QObject::connect(d.model, &PlaylistModel::editStateChanged, &d,
            [this](qulonglong previous, qulonglong current) { logStateChange("EDIT", previous, current); });
    QObject::connect(d.model, &PlaylistModel::dskStateChanged, &d,
            [this](qulonglong previous, qulonglong current) { logStateChange("DSK", previous, current); });
    QObject::connect(d.model, &PlaylistModel::bgmStateChanged, &d,
            [this](qulonglong previous, qulonglong current) { logStateChange("BGM", previous, current); });

    // The switcher connection as the settings page shows it: its state at start-up, then each change.
    const auto logSwitcherState = [](bool ready, const QString& detail) {
        qInfo().noquote() << "SWITCHER" << (ready ? "ready" : "not ready") << mainControllerLogQuote(detail);
    };
    // The signal reports changes only, so the state at start-up is logged by a direct call to the
    // same function.
    logSwitcherState(d.switcher->isConnectionReady(), d.switcher->connectionDetail());
    QObject::connect(d.switcher, &kelmar::SwitcherController::connectionStateChanged, &d, logSwitcherState);

    if (d.menus.menuBar) {
        if (auto* debugMode = d.menus.menuBar->findChild<QAction*>(QStringLiteral("debugModeAction")))
            QObject::connect(debugMode, &QAction::toggled, &d, [this](bool enabled) { logDebugSnapshot(enabled); });
    }

    // One timer serves two checks. The interval is tied to the limit of 20 polls in
    // logSettingsChanges: changing it also changes how often an unchanged file is read again.
    settingsLogTimer = new QTimer(&d);
    settingsLogTimer->setInterval(500);
    QObject::connect(settingsLogTimer, &QTimer::timeout, &d, [this] {
        logSettingsChanges(lastLoggedSettings);
        checkLogFailure();
    });
    settingsLogTimer->start();
    // Uses a state of its own, separate from the polling one. While that state is still empty, the
    // settings are logged in full at the end of the run and not as a difference.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &d, [this] { logSettingsChanges(lastQuitSettings); });

    QObject::connect(d.programPanel, &ProgramPanel::playerBackgroundRequested, &d,
            [this](const QColor& color) { d.applyRequestedPlayerBackground(color); });
}

// One line of context for log entries, with 0 standing for no item. With item 12 selected and on
// air in playlist 1 it reads "playlist=1 selected=12 onAir=12 edit=0 dsk=0 bgm=0".
QString MainController::Impl::operationContext() const
{
    // Without a playlist panel the selection is reported as 0, the same as no selection.
    const quint64 selected = playlistPanel ? playlistPanel->selectedItemId() : 0;
    return QStringLiteral("playlist=%1 selected=%2 onAir=%3 edit=%4 dsk=%5 bgm=%6")
        .arg(model->activePlaylistNumber())
        .arg(selected)
        .arg(model->onAirItemId())
        .arg(model->editItemId())
        .arg(model->dskItemId())
        .arg(model->bgmItemId());
}

// Logs one item with its settings on a single line. An id the model no longer knows is skipped,
// which lets delayed calls from scheduleItemSettingsLog arrive late without harm.
void MainController::Impl::Diagnostics::logItemSettings(quint64 itemId)
{
    const std::optional<PlaylistItemRecord> record = d.model->item(itemId);
    if (!record)
        return;
    const PlaylistItemSettings& s = record->settings;
    // A fade is written as its switch and its length, for example "true 500"; the length is logged
    // even when the fade is off.
    const auto fade = [](const PlaylistFadeSettings& f) {
        return QStringLiteral("%1 %2").arg(f.enabled ? QLatin1String("true") : QLatin1String("false")).arg(f.durationMs);
    };
    qInfo().noquote() << "ITEM" << itemId << mainControllerLogQuote(record->filePath)
                      << mainControllerLogQuote(record->displayName)
                      << QStringLiteral("playlist=%1").arg(record->playlistNumber)
                      << QStringLiteral("inMs=%1").arg(s.inPointMs)
                      << QStringLiteral("outMs=%1").arg(s.outPointMs.value_or(-1))
                      << QStringLiteral("startMode=%1").arg(playlistEnumValue(s.startMode))
                      << QStringLiteral("endMode=%1").arg(playlistEnumValue(s.endMode))
                      << QStringLiteral("repeat=%1").arg(s.repeatCount)
                      << QStringLiteral("repeatEnd=%1").arg(playlistEnumValue(s.repeatEndMode))
                      << QStringLiteral("goto=%1").arg(s.gotoTargetItemId)
                      << QStringLiteral("volumeTenthsDb=%1").arg(s.nominalVolumeTenthsDb)
                      << QStringLiteral("fadeIn=") + fade(s.fadeIn) << QStringLiteral("fadeOut=") + fade(s.fadeOut)
                      << QStringLiteral("crossfade=") + fade(s.endCrossfade);
}

void MainController::Impl::Diagnostics::logAllItemSettings()
{
    const PlaylistDocument document = d.model->document();
    for (const PlaylistItemRecord& record : document.items)
        logItemSettings(record.id);
}

// Waits until an item's settings have been quiet for 250 ms, so dragging a control gives one line
// and not hundreds. Changes at 0, 100 and 200 ms are logged once, at 450 ms, with the final
// values.
void MainController::Impl::Diagnostics::scheduleItemSettingsLog(quint64 itemId)
{
    // A reference into the container: the first use of an id creates a null entry, and the timer
    // assigned below is stored there for reuse until the item is removed.
    QTimer*& timer = itemSettingsLogTimers[itemId];
    if (!timer) {
        timer = new QTimer(&d);
        timer->setSingleShot(true);
        timer->setInterval(250);
        QObject::connect(timer, &QTimer::timeout, &d, [this, itemId] { logItemSettings(itemId); });
    }
    // Starting a running timer restarts its wait. This differs from the session snapshot timer,
    // which later changes do not push back.
    timer->start();
}

// The cue state is added for every layer, so a change on air can be read together with what the
// cue was doing at that moment.
void MainController::Impl::Diagnostics::logStateChange(const char* layer, quint64 previousItemId, quint64 currentItemId)
{
    qInfo().noquote() << "STATE" << layer << QStringLiteral("previous=%1").arg(previousItemId)
                      << QStringLiteral("current=%1").arg(currentItemId)
                      << QStringLiteral("cueState=%1").arg(playlistEnumValue(d.model->cueState()));
}

// Records the full state when debug mode is switched on; switching it off logs nothing. Without a
// playout controller the output fields are empty strings.
void MainController::Impl::Diagnostics::logDebugSnapshot(bool enabled)
{
    if (!enabled)
        return;
    qInfo().noquote() << "DEBUG snapshot"
                      << QStringLiteral("onAir=%1 cue=%2 edit=%3 dsk=%4 bgm=%5")
                             .arg(d.model->onAirItemId())
                             .arg(d.model->cueItemId())
                             .arg(d.model->editItemId())
                             .arg(d.model->dskItemId())
                             .arg(d.model->bgmItemId());
    logAllItemSettings();
    qInfo().noquote() << "OUTPUT device="
                      << mainControllerLogQuote(d.playout ? d.playout->programAudioDeviceId() : QString()) << "status="
                      << mainControllerLogQuote(d.playout ? d.playout->programAudioOutputStatusKey() : QString());
}

// Logs the settings when they differ from the state passed in, then updates that state. Each
// caller keeps its own state, so the polling and the log at quit do not affect each other.
void MainController::Impl::Diagnostics::logSettingsChanges(SettingsLogState& last)
{
    // Polled twice a second on the main thread: the file is read again only once it has changed
    // on disk, and every ten seconds all the same (a rewrite within the clock's millisecond).
    const QString path = settingsFilePath();
    const QFileInfo file(path);
    // A missing file gets size -1, so its creation or removal shows as a change, even next to an
    // empty file of size 0.
    const qint64 size = file.exists() ? file.size() : -1;
    const QDateTime modified = file.lastModified();
    // The status time can reveal a rewrite that kept both the size and the modification time.
    const QDateTime statusChanged = file.metadataChangeTime();
    // The counter goes up only when everything before it matches, because && stops at the first
    // mismatch. With a poll every 500 ms, 19 unchanged polls return here and the 20th reads the
    // file: 20 times 0.5 s is the ten seconds. An empty snapshot skips this shortcut, so the first
    // call always reads.
    if (!last.snapshot.isEmpty() && size == last.fileSize && modified == last.modified && statusChanged == last.statusChanged
        && ++last.unreadPolls < 20)
        return;
    // The file marks are stored before the contents are compared. A file rewritten with the same
    // settings is therefore read once and not again at each poll.
    last.unreadPolls = 0;
    last.fileSize = size;
    last.modified = modified;
    last.statusChanged = statusChanged;
    QSettings settings(path, QSettings::IniFormat);
    const QJsonObject snapshot = captureSettingsSnapshot(settings);
    if (snapshot == last.snapshot)
        return;
    // The whole snapshot once; after that the keys that changed (a removed one as null), so one
    // edit is one short line, not the whole settings file again.
    if (last.snapshot.isEmpty()) {
        qInfo().noquote() << "SETTINGS" << QString::fromUtf8(QJsonDocument(snapshot).toJson(QJsonDocument::Compact));
    } else {
        // Two passes are needed: the first finds new and changed keys, the second those that are
        // gone. Going from {a:1, b:2} to {a:1, c:3} logs {"b":null,"c":3}.
        QJsonObject changed;
        for (auto it = snapshot.begin(); it != snapshot.end(); ++it)
            if (last.snapshot.value(it.key()) != it.value())
                changed.insert(it.key(), it.value());
        for (auto it = last.snapshot.begin(); it != last.snapshot.end(); ++it)
            if (!snapshot.contains(it.key()))
                changed.insert(it.key(), QJsonValue::Null);
        qInfo().noquote() << "SETTINGS changed" << QString::fromUtf8(QJsonDocument(changed).toJson(QJsonDocument::Compact));
    }
    last.snapshot = snapshot;
}

// Called at every settings poll, so a lasting error must not warn twice a second: only a text
// different from the last one reported is shown. That text is kept while there is no error, so the
// same failure coming back stays quiet.
void MainController::Impl::Diagnostics::checkLogFailure()
{
    const QString error = lastLogError();
    if (error.isEmpty() || error == lastReportedLogError)
        return;
    lastReportedLogError = error;
    d.userInfo->showWarningText(QStringLiteral("SYSTEM"), kelmar::fillPlaceholders(kelmar::trId("logs.failed"), {error}));
}

void MainController::Impl::connectVstNotices()
{
    // A plug-in that failed is out of the audio already; the operator learns why.
    const auto notice = [this](const char* key) {
        // The returned handler keeps a copy of the key pointer, which stays valid because the keys
        // passed below are string literals.
        return [this, key](const QString& channel, const QString& reason) {
            userInfo->showWarningText(QStringLiteral("VST3"),
                                      kelmar::fillPlaceholders(kelmar::trId(key), {channel}) + QLatin1Char('\n') + reason);
        };
    };
    kelmar::VstService* vst = kelmar::VstService::instance();
    connect(vst, &kelmar::VstService::failure, this, notice("vst.failure_notice"));
    connect(vst, &kelmar::VstService::applicationFailed, this, notice("vst.apply_failure_notice"));
}

// Stores the colour first, then applies it and refreshes an open settings dialog. The order
// matters because the dialog reloads from the stored settings and would otherwise show the old
// colour.
void MainController::Impl::applyRequestedPlayerBackground(const QColor& color)
{
    // Only the one key is written: a snapshot round trip would drop what snapshots never carry
    // (the switchers' stored passwords).
    if (!kelmar::storeSettingsValue(kelmar::SettingsKey::PlayerBackgroundColor, color.name(QColor::HexRgb))) {
        reportSettingsResult(false, nullptr);
        return;
    }
    applyPlayerBackgroundColor();
    if (settingsDialog)
        settingsDialog->reloadFromSettings();
}

// MIDI input can still arrive while the program is closing or before the shortcuts exist; it is
// dropped then.
void MainController::Impl::triggerMidiAction(const QString& actionName)
{
    if (shutdown.shuttingDown || !shortcuts)
        return;
    shortcuts->triggerAction(actionName, "MIDI");
}

// Gives the present level for a MIDI volume action in tenths of a decibel. Names other than the
// edit, item and BGM ones get the master volume.
int MainController::Impl::midiVolumeTenthsDb(const QString& actionName) const
{
    // The edit panel already works in tenths of a decibel, so its value needs no conversion;
    // without a panel the answer is 0, which is unity gain.
    if (actionName == QLatin1String("SetEditVolume"))
        return editPanel ? editPanel->nominalVolumeTenthsDb() : 0;
    if (!programPanel)
        return -960;
    double gain = programPanel->masterVolume();
    if (actionName == QLatin1String("SetItemVolume"))
        gain = programPanel->itemVolume();
    else if (actionName == QLatin1String("SetBgmVolume"))
        gain = programPanel->bgmVolume();
    // Written as a negated comparison so that NaN is caught along with zero and negative gains,
    // none of which have a usable logarithm.
    if (!(gain > 0.0))
        return -960;
    // 20 times log10 gives decibels, and 200 times gives tenths: a gain of 1.0 becomes 0, 0.5
    // becomes -60 (-6.0 dB) and 2.0 becomes 60.
    return int(std::lround(200.0 * std::log10(gain)));
}

} // namespace kelmar
