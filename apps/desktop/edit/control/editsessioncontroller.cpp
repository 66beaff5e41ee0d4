/*
 * Loads one playlist item at a time for editing, a media file through the player or a live input
 * through preview pictures and an audio tap, and keeps the panel in step with the playlist. The
 * shared state sits in Impl: loadedItemId names the item, with 0 for none, and handlers of live
 * sources drop whatever does not match livePath. Each load starts the timer that runs tick. A
 * player that cannot let go at once leaves a pending release, during which further loads are
 * refused. Shutdown sets its flag first, and from then on requests are ignored.
 */
#include "edit/control/editsessioncontroller_p.h"

#include "edit/control/editdisplay.h"

#include "audio/audiooutputdevices.h"
#include "inputs/uvcaudiomappingstore.h"
#include "inputs/uvcsourcesessionmanager.h"
#include "media/placeholdertiles.h"
#include "playlist/edititemsource.h"
#include "playlist/liveaudiouri.h"
#include "playlist/playlistmodel.h"
#include "playlist/sourcekinds.h"
#include "playout/widgethost/widgetoutputhost.h"
#include "runtime/uilanguage.h"

#include <QElapsedTimer>
#include <QFileInfo>

namespace kelmar {

namespace {

// Pads but does not cut: 5 gives "05", while 123 stays "123".
QString twoDigits(qint64 value)
{
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

// Counts from the first call, which starts the clock, so only differences between two results mean
// anything. Setting the system time does not move it.
qint64 monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

} // namespace

QString editTimeText(qint64 ms)
{
    // Negative times show as zero. The rest is cut down, not rounded: 3723456 ms gives
    // "01:02:03.45". Hours are not wrapped, so 100 hours show as three digits.
    ms = std::max<qint64>(ms, 0);
    const qint64 hundredths = (ms / 10) % 100;
    const qint64 seconds = (ms / 1000) % 60;
    const qint64 minutes = (ms / 60000) % 60;
    const qint64 hours = ms / 3600000;
    return QStringLiteral("%1:%2:%3.%4").arg(twoDigits(hours), twoDigits(minutes), twoDigits(seconds), twoDigits(hundredths));
}

QString startModeText(PlaylistStartMode mode)
{
    return mode == PlaylistStartMode::Play ? QStringLiteral("Play") : QStringLiteral("Pause");
}

// Without a default case the compiler can warn when a mode is added and has no text here. A value
// outside the list gives an empty string.
QString endModeText(PlaylistEndMode mode)
{
    switch (mode) {
    case PlaylistEndMode::Stop: return QStringLiteral("Stop");
    case PlaylistEndMode::Pause: return QStringLiteral("Pause");
    case PlaylistEndMode::Repeat: return QStringLiteral("Repeat");
    case PlaylistEndMode::Next: return QStringLiteral("Next");
    case PlaylistEndMode::Goto: return QStringLiteral("GOTO");
    }
    return {};
}

QString repeatEndModeText(PlaylistRepeatEndMode mode)
{
    switch (mode) {
    case PlaylistRepeatEndMode::Stop: return QStringLiteral("Stop");
    case PlaylistRepeatEndMode::Pause: return QStringLiteral("Pause");
    case PlaylistRepeatEndMode::Next: return QStringLiteral("Next");
    case PlaylistRepeatEndMode::Goto: return QStringLiteral("GOTO");
    }
    return {};
}

// Callers must check for null on each use. A source that is not a QObject cannot be watched: its
// plain pointer is returned as it is, so its owner has to keep it alive as long as the session may
// ask for it.
EditItemSource* EditSessionController::Impl::itemSource() const
{
    // A source that is a QObject counts as gone once it is destroyed.
    return playlistPanelGuarded && !playlistPanelObject ? nullptr : playlistPanel;
}

std::optional<PlaylistItemRecord> EditSessionController::Impl::loadedRecord() const
{
    if (!playlistModel || loadedItemId == 0)
        return std::nullopt;
    return playlistModel->item(loadedItemId);
}

// A clock given in the options takes the place of the real one, so time can be driven from
// outside.
qint64 EditSessionController::Impl::nowMs() const
{
    return clockMs ? clockMs() : monotonicMs();
}

void EditSessionController::Impl::report(const QString& text, bool error)
{
    if (EditDisplay* p = panel())
        p->setEditStatus(text, error);
}

void EditSessionController::Impl::updatePflIndicator()
{
    // An empty device id counts as available, so the flag goes false only for a chosen device that
    // cannot be used, not for a choice that was not made.
    if (EditDisplay* p = panel())
        p->setPflActive(pflOutput->isActive(), pflOutput->isAvailable() || pflOutput->outputDeviceId().isEmpty(),
                        pflOutput->statusText());
}

void EditSessionController::Impl::resetLevelIndicators()
{
    signalUntilMs = 0;
    clipUntilMs = 0;
    if (EditDisplay* p = panel())
        p->resetMeter();
}

// Needed whenever the item changes, or a seek still waiting for the old item would be applied to
// the new one.
void EditSessionController::Impl::clearSeekState()
{
    pendingSeek.reset();
    pendingSeekAccurate = false;
    heldPosition.reset();
    holdTicksLeft = 0;
}

void EditSessionController::Impl::endLiveInput()
{
    // Cleared first, so that pictures, errors and suspensions still arriving for the old input no
    // longer match and are dropped.
    livePath.clear();
    liveStartPending = false;
    liveFrameSeen = false;
    liveTap->stop();
    if (uvcSessions)
        uvcSessions->setEditPreviewSource(QString());
}

void EditSessionController::Impl::clearScanState()
{
    scanDirection = 0;
    scanResume = false;
    rewindOrigin = 0;
    rewindPosition.reset();
    scanClockStartMs.reset();
}

EditSessionController::EditSessionController(EditDisplay* editPanel, EditItemSource* playlistPanel,
                                             PlaylistModel* playlistModel, UvcSourceSessionManager* uvcSessions,
                                             UvcAudioMappingStore* uvcAudioMappings, QObject* parent,
                                             const EditSessionOptions& options)
    : EditPflControl(parent), d(new Impl)
{
    d->q = this;
    d->editPanel = editPanel;
    d->playlistPanel = playlistPanel;
    d->playlistPanelObject = dynamic_cast<QObject*>(playlistPanel);
    // Remembers that the source was a QObject at the start. A null playlistPanelObject can then be
    // told apart: destroyed since, or not a QObject in the first place.
    d->playlistPanelGuarded = d->playlistPanelObject != nullptr;
    d->playlistModel = playlistModel;
    d->uvcSessions = uvcSessions;
    d->uvcAudioMappings = uvcAudioMappings;
    d->clockMs = options.clockMs;
    d->scanLogFolder = options.scanLogFolder;

    // The player comes before the tap and the PFL output, because both are built on its feed.
    d->player = std::make_unique<EditPlayer>(WidgetOutputHost::of(editPanel ? editPanel->videoSurface() : nullptr),
                                             options.videoSinkFactory);
    d->liveTap = std::make_unique<LiveEditAudio::Tap>(d->player->pflFeed());
    d->pflOutput = new EditPflOutput(d->player->pflFeed(), this, options.pflProgramPath);

    connect(d->pflOutput, &EditPflOutput::stateChanged, this, [this] { d->updatePflIndicator(); });
    if (editPanel) {
        EditDisplayRequests requests;
        // A click on the panel's PFL control is only passed on as a signal; the output changes
        // when setPflEnabled is called.
        requests.pfl = [this](bool enabled) { emit pflRequested(enabled); };
        editPanel->connectRequests(this, requests);
    }
    connect(d->pflOutput, &EditPflOutput::outputError, this, [this](const QString& message) {
        d->reportError(message);
        emit pflOutputError(message);
    });
    // Set after the signals are connected, so an error or state change it causes is already heard.
    // The panel is then given its first state directly, whether or not a change was signalled.
    d->pflOutput->setOutputDevice(editPflOutputDeviceId());
    if (EditDisplay* p = d->panel())
        p->setPflActive(false, d->pflOutput->isAvailable() || d->pflOutput->outputDeviceId().isEmpty(),
                        d->pflOutput->statusText());

    if (playlistModel) {
        const auto refreshIfLoaded = [this](qulonglong itemId) {
            if (itemId == d->loadedItemId)
                d->refreshEditPanel();
        };
        connect(playlistModel, &PlaylistModel::itemSettingsChanged, this,
                [refreshIfLoaded](qulonglong itemId, const PlaylistItemSettings&) { refreshIfLoaded(itemId); });
        connect(playlistModel, &PlaylistModel::itemSettingsLockChanged, this,
                [refreshIfLoaded](qulonglong itemId, bool) { refreshIfLoaded(itemId); });
        const auto refresh = [this] { d->refreshEditPanel(); };
        // A TAKE changes nothing the panel shows but the loaded item's points lock; the refresh
        // reads the whole playlist, a cost every TAKE of a long show would pay.
        connect(playlistModel, &PlaylistModel::onAirStateChanged, this, [this](qulonglong previous, qulonglong current) {
            // Both sides count, as the lock can go on or off. With item 7 loaded, a TAKE from 3 to
            // 7 or from 7 to 9 refreshes, one from 3 to 4 does not.
            if (previous == d->loadedItemId || current == d->loadedItemId)
                d->refreshEditPanel();
        });
        // Changes to the list itself refresh whichever item they concern, since the panel also
        // offers other items as GOTO targets.
        connect(playlistModel, &PlaylistModel::itemRemoved, this, refresh);
        connect(playlistModel, &PlaylistModel::itemAdded, this, refresh);
        connect(playlistModel, &PlaylistModel::itemMoved, this, refresh);
        connect(playlistModel, &PlaylistModel::itemMovedToPlaylist, this, refresh);
        connect(playlistModel, &PlaylistModel::modelReset, this, refresh);
        connect(playlistModel, &PlaylistModel::itemMediaAvailabilityChanged, this,
                [this](qulonglong itemId, bool offline) { d->onItemMediaAvailabilityChanged(itemId, offline); });
    }
    if (uvcSessions) {
        connect(uvcSessions, &UvcSourceSessionManager::thumbnailReady, this, [this](const QString& path, const QImage& image) {
            if (path != d->livePath)
                return;
            // A thumbnail only bridges the time until the first preview frame; after that it would
            // replace a newer picture with an older one.
            if (EditDisplay* p = d->panel(); p && !d->liveFrameSeen && !image.isNull())
                p->showLivePreviewImage(image);
        });
        connect(uvcSessions, &UvcSourceSessionManager::editPreviewReady, this, [this](const QString& path, const QImage& image) {
            if (path != d->livePath)
                return;
            if (EditDisplay* p = d->panel(); p && !image.isNull()) {
                d->liveFrameSeen = true;
                p->showLivePreviewImage(image);
            }
        });
        connect(uvcSessions, &UvcSourceSessionManager::sourceError, this, [this](const QString& path, const QString&) {
            if (path != d->livePath)
                return;
            if (EditDisplay* p = d->panel())
                p->showLivePreviewImage(QImage()); // the tap keeps running
        });
        connect(uvcSessions, &UvcSourceSessionManager::sourceSuspended, this, [this](const QString& path) {
            if (path != d->livePath)
                return;
            // The tap is stopped and marked to be started again. Resetting liveFrameSeen lets
            // thumbnails fill the picture once more until preview frames return.
            d->liveTap->stop();
            d->liveStartPending = true;
            d->liveFrameSeen = false;
            d->resetLevelIndicators();
            if (EditDisplay* p = d->panel())
                p->showLivePreviewImage(QImage());
        });
    }
    if (uvcAudioMappings)
        connect(uvcAudioMappings, &UvcAudioMappingStore::mappingChanged, this, [this](const QString& path, const QString&) {
            if (path != d->livePath)
                return;
            // Stopping the tap and marking a new start lets the changed mapping take effect; the
            // timer is started in case it was not running.
            d->liveTap->stop();
            d->liveStartPending = true;
            d->tickTimer.start();
        });

    connect(&d->tickTimer, &QTimer::timeout, this, &EditSessionController::tick);
    d->tickTimer.setTimerType(Qt::PreciseTimer);
    // About 30 ticks a second. The precise type matters at this rate, as Qt's default coarse timer
    // may be off by 5 percent.
    d->tickTimer.setInterval(33);

    // A missing player is reported but does not end the session: loadItem refuses files, while
    // loadLiveItem does not depend on the player being available.
    if (d->player->isAvailable())
        d->report(QStringLiteral("EDIT | Select an item, then click EDIT to load"), false);
    else
        d->reportError(QStringLiteral("Could not create the EDIT player (ON AIR will continue)"));
}

EditSessionController::~EditSessionController()
{
    shutdownAndRelease();
    // Deferred callbacks are dropped without being run, since they may refer to this object, as
    // resetEditor's does. The tap goes before the player whose feed it was built on.
    d->releaseCallbacks.clear();
    d->liveTap.reset();
    d->player.reset(); // keeps its pipeline alive when its release was not confirmed
}

quint64 EditSessionController::loadedItemId() const
{
    return d->loadedItemId;
}

EditPlayer& EditSessionController::player()
{
    return *d->player;
}

EditPflOutput* EditSessionController::pflOutput() const
{
    return d->pflOutput;
}

void EditSessionController::Impl::onItemMediaAvailabilityChanged(quint64 itemId, bool offline)
{
    if (EditDisplay* p = panel())
        p->setItemMediaOffline(itemId, offline);
    // The panel marks any item, but the rest concerns only a loaded live audio input. Going
    // offline stops its tap, and coming back marks it for a new start.
    if (itemId != loadedItemId || !isLiveAudioUri(livePath))
        return;
    liveTap->stop();
    liveStartPending = !offline;
    resetLevelIndicators();
    if (EditDisplay* p = panel()) {
        if (offline)
            p->showStatusKey(TranslatableText("input.audio.offline"), true);
        else
            p->showStatusKey(TranslatableText("input.audio.ready"), false);
    }
}

void EditSessionController::loadSelectedItem()
{
    EditItemSource* source = d->itemSource();
    if (!source)
        return;
    const std::optional<PlaylistItemRecord> record = source->selectedItem();
    // The source can refuse the action for this item, in which case whatever is loaded stays
    // loaded.
    if (!record || !source->allowItemAction(record->id, PlaylistItemAction::Edit))
        return;
    switch (sourceKind(*record).deck) {
    case SourceDeck::MediaFile:
        d->loadItem(record->id, record->filePath);
        break;
    case SourceDeck::LiveInput:
        d->loadLiveItem(*record);
        break;
    case SourceDeck::PowerPoint:
    case SourceDeck::Pdf:
    case SourceDeck::None:
        break; // documents cannot be opened in EDIT
    }
}

void EditSessionController::Impl::loadItem(quint64 itemId, const QString& filePath)
{
    EditDisplay* p = panel();
    if (shuttingDown || pendingReleaseItemId != 0 || !p)
        return;
    if (!player->isAvailable()) {
        reportError(QStringLiteral("The EDIT player is unavailable (ON AIR will continue)"));
        return;
    }
    if (filePath.isEmpty() || (playlistModel && playlistModel->isItemOffline(itemId))) {
        reportError(QStringLiteral("The file to load into EDIT could not be found."));
        return;
    }
    // Session state is untouched up to here, so after a failed load loadedItemId and a live input
    // stay as they were. Only the transport is set again, to what the player reports.
    if (!player->load(filePath)) {
        p->setTransportEnabled(player->isReady());
        reportError(QStringLiteral("Failed to load the file into EDIT."));
        return;
    }
    livePath.clear();
    liveStartPending = false;
    liveFrameSeen = false;
    liveTap->stop();
    if (uvcSessions)
        uvcSessions->setEditPreviewSource(QString());
    p->showVideoSurface();
    loadedItemId = itemId;
    const QFileInfo info(filePath);
    loadedName = info.fileName();
    if (playlistModel)
        playlistModel->setEditItem(itemId);
    clearSeekState();
    clearScanState();
    staleEosTicks = 0;
    mediaOfflineReported = false;
    p->resetMediaDisplay();
    p->setCurrentFile(loadedName, info.absoluteFilePath());
    p->setPendingErrorDetail(info.absoluteFilePath());
    // The load has been accepted but is not complete, so the transport stays off for now.
    loading = true;
    p->setTransportEnabled(false);
    report(QStringLiteral("EDIT loading | %1").arg(loadedName), false);
    refreshEditPanel();
    tickTimer.start();
}

void EditSessionController::Impl::loadLiveItem(const PlaylistItemRecord& record)
{
    EditDisplay* p = panel();
    if (shuttingDown || pendingReleaseItemId != 0 || !p || !uvcSessions)
        return;
    // The file side is emptied first: tap and player are released and any seek or scan is
    // forgotten, because a live input has no position to return to.
    liveTap->stop();
    player->unload();
    loading = false;
    clearSeekState();
    clearScanState();
    staleEosTicks = 0;
    loadedItemId = record.id;
    livePath = record.filePath;
    liveStartPending = true;
    liveFrameSeen = false;
    const bool liveAudio = isLiveAudioUri(record.filePath);
    // An audio input has no picture, so no preview is requested for it and a drawn placeholder is
    // shown below. A camera shows its latest thumbnail until the first frame comes.
    uvcSessions->setEditPreviewSource(liveAudio ? QString() : record.filePath);
    loadedName = record.displayName;
    if (playlistModel)
        playlistModel->setEditItem(record.id);
    p->resetMediaDisplay();
    p->setCurrentFile(loadedName, record.filePath);
    p->setPendingErrorDetail(record.filePath);
    p->setTransportEnabled(false);
    // A live input has no length; -1 is also what the panel gets after an unload.
    p->setDuration(-1);
    p->setPosition(0);
    p->showLivePreviewImage(liveAudio ? renderLiveAudioPlaceholder(QSize(960, 540))
                                      : uvcSessions->latestThumbnail(record.filePath));
    resetLevelIndicators();
    report(QStringLiteral("EDIT | %1").arg(loadedName), false);
    refreshEditPanel();
    tickTimer.start();
}

// True means the item is not held here, which includes 0 and items that were not loaded. False
// means the player still has it: either the release is under way, with isBusy true and no error
// shown, or it failed.
bool EditSessionController::unloadItem(quint64 itemId)
{
    if (itemId == 0 || itemId != d->loadedItemId)
        return true;
    d->endLiveInput();
    EditDisplay* p = d->panel();
    if (p)
        p->showVideoSurface();
    // The item's state is cleared only after the player has let go, so loadedItemId keeps naming
    // an item whose file may still be in use.
    if (d->player->unload()) {
        d->loading = false;
        d->tickTimer.stop();
        d->clearSeekState();
        d->clearScanState();
        d->staleEosTicks = 0;
        d->loadedItemId = 0;
        d->loadedName.clear();
        d->mediaOfflineReported = false;
        if (d->playlistModel)
            d->playlistModel->clearEditItem();
        if (p) {
            p->clearCurrentFile();
            p->setTransportEnabled(false);
            p->setDuration(-1);
            p->setPosition(0);
            p->setItemSettings(std::nullopt, false, false, {}, {}, false);
            d->resetLevelIndicators();
            d->report(QStringLiteral("EDIT unloaded."), false);
        }
        return true;
    }
    if (p && !d->player->isBusy())
        d->reportError(QStringLiteral("Could not unload the item from EDIT."));
    return false;
}

// True means the callback is queued for the end of the release; false means it was not taken and
// the caller carries on itself. The callback is not run from within this call.
bool EditSessionController::deferUntilItemReleased(quint64 itemId, std::function<void()> callback)
{
    if (d->shuttingDown || itemId == 0 || itemId != d->loadedItemId)
        return false;
    if (d->pendingReleaseItemId != 0) {
        // Queued too: every deferred operation runs, in order, once the release is complete.
        if (callback)
            d->releaseCallbacks.append(std::move(callback));
        return true;
    }
    if (unloadItem(itemId))
        return false;
    // With the player idle the unload has failed, and waiting would not change that, so nothing is
    // queued.
    if (!d->player->isBusy())
        return false;
    if (EditDisplay* p = d->panel())
        p->setTransportEnabled(false);
    d->refreshEditPanel();
    d->pendingReleaseItemId = itemId;
    if (callback)
        d->releaseCallbacks.append(std::move(callback));
    d->tickTimer.start();
    return true;
}

bool EditSessionController::resetEditor()
{
    if (d->shuttingDown)
        return false;
    // When the release takes time, this returns true with the work still ahead, and the queued
    // call runs the whole method again.
    if (deferUntilItemReleased(d->loadedItemId, [this] { resetEditor(); }))
        return true;
    // The false above does not tell a free item from a failed unload. After success loadedItemId
    // is 0 and this returns true at once; otherwise it tries once more.
    if (!unloadItem(d->loadedItemId))
        return false;
    setPflEnabled(false);
    // setPflEnabled switches just the output, so the signal tells the listeners that PFL is now
    // off.
    emit pflRequested(false);
    return true;
}

void EditSessionController::shutdown()
{
    if (d->shuttingDown)
        return;
    // Set before anything is stopped, so a load, PFL request or deferral arriving meanwhile is
    // refused. A second call returns early.
    d->shuttingDown = true;
    d->endLiveInput();
    d->pflOutput->shutdown();
    d->tickTimer.stop();
    d->clearSeekState();
    d->clearScanState();
    d->staleEosTicks = 0;
    if (d->playlistModel)
        d->playlistModel->clearEditItem();
    d->player->shutdown();
}

void EditSessionController::shutdownAndRelease()
{
    shutdown();
    d->player->confirmRelease();
}

bool EditSessionController::isReleased() const
{
    // All parts have to be done: the player, the tap and, where there is one, the PFL output. It
    // only asks and does not wait.
    return d->player->isStopFinished() && d->liveTap->isStopped() && (!d->pflOutput || d->pflOutput->isStopped());
}

void EditSessionController::attachPreviewWindow()
{
    d->player->refreshVideoWindow();
}

void EditSessionController::setPflEnabled(bool enabled)
{
    // Ignored once shutdown has begun, or a late request could switch the stopped output on again.
    if (!d->shuttingDown)
        d->pflOutput->setEnabled(enabled);
}

void EditSessionController::setPflOutputDevice(const QString& id)
{
    if (!d->shuttingDown)
        d->pflOutput->setOutputDevice(id);
}

} // namespace kelmar
