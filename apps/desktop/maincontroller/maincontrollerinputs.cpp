/*
 * Keeps the live inputs in step with the playlist: which sources can be offered, which are present
 * and which capture sessions the document needs. Device signals and a timer lead to
 * refreshInputSources, which updates the panel and the set of present paths. Playlist signals lead
 * to syncLiveInputItems, which tells the session manager what is referenced and marks items in the
 * model as available or not. Adding an input checks it against the current list, starts its source
 * and then appends an item. Thumbnails and errors from the sessions travel back to the playlist
 * panel and the operator.
 */
#include "maincontroller/maincontroller_p.h"

#include "inputs/audioinputdevicemonitor.h"
#include "inputs/externalvideoaddons.h"
#include "inputs/ui/inputcontrolpanel.h"
#include "inputs/liveinputstatus.h"
#include "inputs/uvcdevicemonitor.h"
#include "inputs/uvcsourcesessionmanager.h"
#include "media/placeholdertiles.h"
#include "playlist/liveaudiouri.h"
#include "playlist/playlistmodel.h"
#include "playlist/sourcekinds.h"
#include "playlistpanel/playlistpanel.h"
#include "runtime/uilanguage.h"
#include "runtime/userinfo.h"

namespace kelmar {

namespace {

// The source word and text ids of the notices of one kind of input; live audio counts as UVC.
struct InputKindTexts {
    // The pointers refer to string literals, so they stay valid however long a copy of the struct
    // is kept.
    const char* source;
    const char* entryGone;
    const char* startFailed;
    const char* addFailed;
    const char* captureError;
};

InputKindTexts inputKindTexts(const QString& path)
{
    if (isDeckLinkUri(path))
        return {"DeckLink", "decklink.selected_unavailable", "decklink.start_failed", "decklink.add_failed",
                "decklink.input_error"};
    if (isNetworkVideoUri(path))
        return {"NDI", "network_video.selected_unavailable", "network_video.start_failed", "network_video.add_failed",
                "network_video.input_error"};
    return {"UVC", "uvc.selected_unavailable", "uvc.start_failed", "uvc.add_to_playlist_failed", "uvc.input_error"};
}

// The mode is not compared, so a channel matches whatever video format the URI asks for.
bool sameDeckLinkChannel(const DeckLinkSourceAddress& a, const DeckLinkSourceAddress& b)
{
    return a.device == b.device && a.channel == b.channel && a.connection == b.connection;
}

// documentSet narrows the result to paths the session manager handles, which leaves out live audio
// and inputs whose add-on is not installed. Two items with the same path give one entry.
QSet<QString> activeLiveInputPaths(const PlaylistModel* model, const QSet<QString>& documentSet)
{
    QSet<QString> active;
    const int count = model->activePlaylistItemCount();
    for (int row = 0; row < count; ++row) {
        const std::optional<PlaylistItemRecord> item = model->item(model->activePlaylistItemIdAt(row));
        if (item && sourceKind(*item).playsLive() && !item->filePath.isEmpty() &&
            documentSet.contains(item->filePath))
            active.insert(item->filePath);
    }
    return active;
}

} // namespace

// The device monitors, the session manager and the model must exist by now, as they are used
// unchecked; only the input panel may be missing. Signals are connected before the first pass at
// the end, so that no change is lost between the two.
void MainController::Impl::LiveInputs::connectInputControls()
{
    QObject::connect(d.audioInputs, &AudioInputDeviceMonitor::devicesChanged, &d, [this] {
        if (d.shutdown.shuttingDown)
            return;
        if (d.inputPanel)
            d.inputPanel->setAudioInputDevices(d.audioInputs->devices());
        // Audio devices are not part of the present set, so a sync is enough here.
        syncLiveInputItems();
    });
    QObject::connect(d.uvcDevices, &UvcDeviceMonitor::devicesChanged, &d, [this] {
        if (d.inputPanel)
            d.inputPanel->setUvcDevices(d.uvcDevices->devices());
        // Must be set before the call, which otherwise returns before it passes the present
        // devices on.
        uvcDevicesKnown = true;
        refreshInputSources(true);
    });
    if (d.inputPanel) {
        QObject::connect(d.inputPanel, &InputControlPanel::stillCaptureRequested, &d,
                [this](bool program, qlonglong durationMs) { d.still.captureStill(program, durationMs); });
        QObject::connect(d.inputPanel, &InputControlPanel::uvcAddRequested, &d,
                [this](const QString& displayName, const QString& devicePath) {
                    addSelectedInput(displayName, devicePath);
                });
    }
    QObject::connect(d.uvcSessions, &UvcSourceSessionManager::thumbnailReady, &d,
            [this](const QString& devicePath, const QImage& image) {
                storeLiveInputThumbnail(devicePath, image, QString());
            });
    QObject::connect(d.uvcSessions, &UvcSourceSessionManager::sourceError, &d,
            [this](const QString& devicePath, const QString& detail) { reportInputSourceError(devicePath, detail); });
    QObject::connect(d.uvcSessions, &UvcSourceSessionManager::sourceAvailabilityChanged, d.model,
            &PlaylistModel::setDeviceSourceAvailable);
    const auto sync = [this] { syncLiveInputItems(); };
    QObject::connect(d.model, &PlaylistModel::itemAdded, &d, sync);
    QObject::connect(d.model, &PlaylistModel::itemRemoved, &d, sync);
    // Most changes (names, repeat counts at each TAKE) touch no live input: no pass over the document.
    QObject::connect(d.model, &PlaylistModel::itemChanged, &d, [this](qulonglong itemId) {
        const std::optional<PlaylistItemRecord> item = d.model->item(itemId);
        // The second test catches an item that was live at the last sync and no longer is. Without
        // it, the source it used to need would stay referenced.
        if ((item && sourceKind(*item).playsLive()) || liveInputItemIds.contains(itemId))
            syncLiveInputItems();
    });
    QObject::connect(d.model, &PlaylistModel::activePlaylistChanged, &d, sync);
    QObject::connect(d.model, &PlaylistModel::modelReset, &d, sync);

    if (d.inputPanel) {
        d.inputPanel->setUvcDevices(d.uvcDevices->devices());
        d.inputPanel->setAudioInputDevices(d.audioInputs->devices());
    }
    // Only the add-ons' inputs are discovered without a change signal.
    if (isNetworkVideoAddonInstalled() || isDeckLinkAddonInstalled()) {
        // The timer belongs to d and is deleted with it. It fires twice a second, but a tick that
        // finds the present set unchanged ends before the sync.
        inputPollTimer = new QTimer(&d);
        QObject::connect(inputPollTimer, &QTimer::timeout, &d, [this] {
            if (!d.shutdown.shuttingDown)
                refreshInputSources(false);
        });
        inputPollTimer->start(500);
    }
    // Fills the panel at once. Until the UVC monitor has reported, this call returns before its
    // own sync, so the sync follows separately.
    refreshInputSources(false);
    syncLiveInputItems();
}

// Puts all kinds of input into one list, with a URI in devicePath where there is no device path.
// Both the refresh and the check in addSelectedInput use it, so what the panel offers and what can
// be added follow the same rules.
QList<UvcDevice> MainController::Impl::LiveInputs::availableInputs() const
{
    QList<UvcDevice> inputs = d.uvcDevices->devices();
    for (const AudioInputDevice& device : d.audioInputs->devices())
        inputs.append({device.displayName, liveAudioUriFromDeviceId(device.id)});
    if (isNetworkVideoAddonInstalled() && kelmar::readNetworkVideoInputEnabled()) {
        for (const InputSourceEntry& source : kelmar::networkVideoRuntimeStatus().discoveredSources)
            inputs.append({source.label, source.uri});
    }
    const kelmar::DeckLinkInputSettings deckLink = kelmar::readDeckLinkInputSettings();
    if (isDeckLinkAddonInstalled() && deckLink.inputEnabled) {
        for (const kelmar::DeckLinkInputChannel& channel : kelmar::deckLinkRuntimeStatus().inputChannels) {
            DeckLinkSourceAddress address;
            if (!channel.available || !parseDeckLinkUri(channel.address, &address))
                continue;
            // The offered URI carries the mode from the settings. It becomes the item's path, so
            // an item keeps the mode it was added with when the setting changes later.
            address.mode = deckLink.inputMode;
            inputs.append({channel.displayName, formatDeckLinkUri(address)});
        }
    }
    return inputs;
}

// The panel is updated on each call, the sessions only when the present set differs.
// devicesChanged forces the second part as well, for a device report that brings the same paths
// again.
void MainController::Impl::LiveInputs::refreshInputSources(bool devicesChanged)
{
    const kelmar::DeckLinkInputSettings deckLink = kelmar::readDeckLinkInputSettings();
    const QList<UvcDevice> inputs = availableInputs();
    if (d.inputPanel) {
        if (isNetworkVideoAddonInstalled())
            d.inputPanel->setNetworkVideoSources(kelmar::networkVideoRuntimeStatus().discoveredSources,
                                               kelmar::readNetworkVideoInputEnabled());
        QList<InputSourceEntry> deckLinkEntries;
        for (const UvcDevice& input : inputs) {
            // Taken from the combined list, so these URIs carry the configured mode and match what
            // addSelectedInput looks up.
            if (isDeckLinkUri(input.devicePath))
                deckLinkEntries.append({input.displayName, input.devicePath});
        }
        d.inputPanel->setDeckLinkSources(deckLinkEntries, isDeckLinkAddonInstalled() && deckLink.inputEnabled);
    }

    QSet<QString> present;
    for (const UvcDevice& input : inputs) {
        // Live audio is left out because syncLiveInputItems judges it from the audio monitor's
        // list.
        if (!isLiveAudioUri(input.devicePath))
            present.insert(input.devicePath);
    }
    // An item added with a fixed video format counts as present while its connector is detected.
    if (deckLink.inputEnabled) {
        const kelmar::DeckLinkRuntimeStatus status = kelmar::deckLinkRuntimeStatus();
        const PlaylistDocument document = d.model->document();
        for (const PlaylistItemRecord& item : document.items) {
            DeckLinkSourceAddress address;
            if (!parseDeckLinkUri(item.filePath, &address))
                continue;
            // Channels are compared by their address with mode 0. An item with mode 5 is reduced
            // to mode 0 for the comparison but inserted under its own path, as the sessions know
            // it by that. The connection stays part of the match.
            address.mode = 0;
            const QString automatic = formatDeckLinkUri(address);
            for (const kelmar::DeckLinkInputChannel& channel : status.inputChannels) {
                if (channel.available && channel.address == automatic) {
                    present.insert(item.filePath);
                    break;
                }
            }
        }
    }
    // Before the first report an empty UVC list may only mean that nothing has been looked up yet.
    // Passing it on would declare connected devices gone.
    if (!uvcDevicesKnown)
        return;
    if (!devicesChanged && present == presentInputPaths)
        return;
    presentInputPaths = present;
    // The sessions must know what is present before the sync asks them which sources are
    // unavailable.
    d.uvcSessions->setPresentDevices(present);
    syncLiveInputItems();
}

// Works from the whole document each time, so it can follow any kind of change. Live paths fall
// into two groups: those whose availability is decided here and those left to the session manager.
void MainController::Impl::LiveInputs::syncLiveInputItems()
{
    if (d.shutdown.shuttingDown || !d.model || !d.uvcSessions)
        return;
    const bool networkVideoInstalled = isNetworkVideoAddonInstalled();
    const bool deckLinkInstalled = isDeckLinkAddonInstalled();
    // Without a running audio monitor, every live audio item is marked unavailable.
    const bool audioRunning = d.audioInputs && d.audioInputs->isAvailable();
    QSet<QString> audioIds;
    if (audioRunning) {
        for (const AudioInputDevice& device : d.audioInputs->devices())
            audioIds.insert(device.id);
    }

    const PlaylistDocument document = d.model->document();
    QSet<QString> documentSet;
    // Each path once: the model marks every item of a path together.
    QHash<QString, bool> outsideAvailability;
    liveInputItemIds.clear();
    for (const PlaylistItemRecord& item : document.items) {
        if (!sourceKind(item).playsLive())
            continue;
        // Comes before the duplicate check: two items on one path need both ids recorded, but the
        // path only once.
        liveInputItemIds.insert(item.id);
        const QString& path = item.filePath;
        if (documentSet.contains(path) || outsideAvailability.contains(path))
            continue;
        // Live audio has no capture session, so it is judged by its device id. A network video
        // path without its add-on is put down as unavailable; with the add-on installed it goes to
        // the session manager instead.
        if (isLiveAudioUri(path))
            outsideAvailability.insert(path, audioRunning && audioIds.contains(liveAudioDeviceIdFromUri(path)));
        else if ((isNetworkVideoUri(path) && !networkVideoInstalled) || (isDeckLinkUri(path) && !deckLinkInstalled))
            outsideAvailability.insert(path, false);
        else
            documentSet.insert(path);
    }
    for (auto it = outsideAvailability.constBegin(); it != outsideAvailability.constEnd(); ++it)
        d.model->setDeviceSourceAvailable(it.key(), it.value());
    // The sessions get the new references first and are questioned afterwards, so the answers
    // belong to the new set.
    d.uvcSessions->setReferencedSources(documentSet);
    for (const QString& path : std::as_const(documentSet))
        d.model->setDeviceSourceAvailable(path, !d.uvcSessions->isSourceUnavailable(path));
    // Narrower than the references: a source used only in another playlist is referenced but not
    // named here.
    d.uvcSessions->setPlaylistSources(activeLiveInputPaths(d.model, documentSet));
}

void MainController::Impl::LiveInputs::addSelectedInput(const QString& displayName, const QString& devicePath)
{
    const bool liveAudio = isLiveAudioUri(devicePath);
    if (!d.model || !d.inputPanel || !d.uvcSessions || displayName.isEmpty() || devicePath.isEmpty())
        return;
    const InputKindTexts texts = inputKindTexts(devicePath);
    const QString source = QString::fromLatin1(texts.source);

    // The panel's entry may be out of date, so name and path must both match a current input. A
    // DeckLink entry listed before the mode setting changed now has a different URI and is
    // refused; the refresh then brings the panel up to date.
    bool listed = false;
    for (const UvcDevice& input : availableInputs()) {
        if (input.devicePath == devicePath && input.displayName == displayName) {
            listed = true;
            break;
        }
    }
    if (!listed) {
        d.userInfo->showWarning(source, texts.entryGone);
        refreshInputSources(false);
        return;
    }

    // A conflict is returned as the other source's path. It ends the request before anything is
    // started, and the message names both inputs by label.
    const QString conflict = d.uvcSessions->conflictingHardwareSource(devicePath);
    if (!conflict.isEmpty()) {
        const QList<kelmar::DeckLinkInputChannel> channels = kelmar::deckLinkRuntimeStatus().inputChannels;
        d.userInfo->showError(QStringLiteral("DeckLink"), "decklink.input_conflict",
                            kelmar::trId("decklink.input_conflict_detail")
                                .arg(deckLinkInputLabel(channels, devicePath), deckLinkInputLabel(channels, conflict)));
        return;
    }

    // The busy mark covers just the start and is lifted before the result is looked at, so a
    // failed start does not leave it on.
    d.inputPanel->setStillCaptureBusy(true);
    QString error;
    // Live audio needs no session and counts as started without a call to ensureSource.
    const bool started = liveAudio || d.uvcSessions->ensureSource(devicePath, &error);
    if (d.inputPanel)
        d.inputPanel->setStillCaptureBusy(false);
    if (!started) {
        d.userInfo->showError(source, texts.startFailed, error);
        return;
    }

    PlaylistItemDraft draft;
    draft.filePath = devicePath;
    draft.displayName = displayName;
    draft.sourceType = PlaylistSourceType::Uvc;
    draft.mediaType = liveAudio ? PlaylistMediaType::Audio : PlaylistMediaType::Video;
    draft.settings.inPointMs = 0;
    // A live source has no length, so there is no out point to set.
    draft.settings.outPointMs.reset();
    draft.settings.startMode = PlaylistStartMode::Play;
    draft.settings.endMode = PlaylistEndMode::Pause;
    draft.settings.repeatEndMode = PlaylistRepeatEndMode::Pause;
    draft.playlistNumber = d.model->activePlaylistNumber();
    // With a single draft, one id means success and an empty list means the model refused it.
    const QList<quint64> ids = d.model->addItemsSkippingInvalid({draft});
    if (ids.size() == 1) {
        const QImage thumbnail =
            liveAudio ? renderLiveAudioPlaceholder(QSize(240, 136)) : d.uvcSessions->latestThumbnail(devicePath);
        // A source that has just started may have no picture yet; a later thumbnailReady can still
        // supply one.
        if (!thumbnail.isNull() && d.playlistPanel)
            d.playlistPanel->storeThumbnail(ids.constFirst(), thumbnail, QString());
        syncLiveInputItems();
        return;
    }
    // The source was started although no item came of it. This sync hands the sessions a reference
    // set that holds it only if another item uses it.
    syncLiveInputItems();
    d.userInfo->showError(source, texts.addFailed);
}

// One source can feed several items, so every matching row of the active playlist gets the
// picture. Items in other playlists are passed over.
void MainController::Impl::LiveInputs::storeLiveInputThumbnail(const QString& devicePath, const QImage& image,
                                                   const QString& sourceKey)
{
    if (d.shutdown.shuttingDown || !d.model || !d.playlistPanel || image.isNull())
        return;
    const int count = d.model->activePlaylistItemCount();
    for (int row = 0; row < count; ++row) {
        const quint64 id = d.model->activePlaylistItemIdAt(row);
        const std::optional<PlaylistItemRecord> item = d.model->item(id);
        if (item && sourceKind(*item).playsLive() && item->filePath == devicePath)
            d.playlistPanel->storeThumbnail(id, image, sourceKey);
    }
}

// The latest picture is stored again with the error text as its key, where ordinary thumbnails
// pass an empty one. If there is no picture nothing is stored, but the error is still shown.
void MainController::Impl::LiveInputs::reportInputSourceError(const QString& devicePath, const QString& detail)
{
    if (d.uvcSessions)
        storeLiveInputThumbnail(devicePath, d.uvcSessions->latestThumbnail(devicePath), detail);
    const InputKindTexts texts = inputKindTexts(devicePath);
    if (d.userInfo)
        d.userInfo->showError(QString::fromLatin1(texts.source), texts.captureError, detail);
}

// Falls back in steps: channel name with mode, channel name alone if the mode is not listed, and
// the URI itself if it cannot be read or no available channel matches.
QString MainController::Impl::LiveInputs::deckLinkInputLabel(const QList<kelmar::DeckLinkInputChannel>& channels,
                                                 const QString& uri)
{
    DeckLinkSourceAddress address;
    if (!parseDeckLinkUri(uri, &address) || channels.isEmpty())
        return uri;
    for (const kelmar::DeckLinkInputChannel& channel : channels) {
        DeckLinkSourceAddress own;
        if (!channel.available || !parseDeckLinkUri(channel.address, &own) || !sameDeckLinkChannel(own, address))
            continue;
        if (address.mode == 0)
            return channel.displayName + QStringLiteral(" / ") + kelmar::trId("decklink.auto_mode");
        for (const kelmar::DeckLinkVideoMode& mode : channel.videoModes) {
            if (mode.modeId != address.mode)
                continue;
            // The name sits in a fixed array, so the text ends at the first zero byte: "1080i50"
            // followed by zeros gives 7 characters. Without a zero byte the whole array is used.
            const auto end = std::find(mode.name.begin(), mode.name.end(), '\0');
            return channel.displayName + QStringLiteral(" / ") +
                   QString::fromUtf8(mode.name.data(), qsizetype(end - mode.name.begin()));
        }
        return channel.displayName;
    }
    return uri;
}

} // namespace kelmar
