// The session manager's operations: opening and sharing sources, DeckLink channel arbitration,
// the ON AIR, EDIT and playlist consumers, failures and which sessions stay.
#include "inputs/uvcsourcesessionmanager_p.h"

#include "inputs/inputdevicebackends.h"
#include "inputs/liveinputkinds.h"
#include "media/ownvirtualcamera.h"
#include "runtime/backgroundjob.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>

namespace kelmar {

namespace {
const QString kIdentificationMissing = QStringLiteral("UVC device identification is missing.");
const QString kDisconnected = QStringLiteral("The UVC device is disconnected or disabled.");
// A claim takes a DeckLink channel only from a holder of lower priority; sources that are neither
// ON AIR nor in EDIT rank 0. An ON AIR holder is not displaced, not even by another ON AIR claim.
constexpr int kOnAirPriority = 2;
constexpr int kEditPriority = 1;
} // namespace

// The steady clock only moves forward, so a change of the system time cannot shorten or stretch a
// retry wait.
qint64 steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

UvcSourceSessionManager::Impl::Impl(UvcSourceSessionManager* owner, bool uhdProgram)
    : owner(owner), programWidth(uhdProgram ? 3840 : 1920), programHeight(uhdProgram ? 2160 : 1080),
      cameraFactory(kelmar::kCameraSourceFactory), cameraDeviceProperty(kelmar::kCameraSourceDeviceProperty)
{
}

UvcSourceSessionManager::UvcSourceSessionManager(bool uhdProgram, QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>(this, uhdProgram))
{
    d->pollTimer.setInterval(100);
    connect(&d->pollTimer, &QTimer::timeout, this, [this] { d->pollSessions(); });
    d->pollTimer.start();
}

UvcSourceSessionManager::~UvcSourceSessionManager()
{
    // Does nothing if shutdown() has already run, so the destructor may follow it.
    beginShutdown();
    d->transferPendingStartups();
    if (d->d3d11Context)
        gst_context_unref(d->d3d11Context);
}

void UvcSourceSessionManager::setCameraSource(const QByteArray& factory, const QByteArray& deviceProperty)
{
    d->cameraFactory = factory;
    d->cameraDeviceProperty = deviceProperty;
}

QString UvcSourceSessionManager::Impl::hardwareKey(const QString& devicePath) const
{
    // Only DeckLink addresses have a key. An empty key tells the callers that there is no channel
    // to arbitrate.
    return isDeckLinkUri(devicePath) ? liveInputKindServices().deckLinkHardwareKey(devicePath) : QString();
}

bool UvcSourceSessionManager::Impl::isOnAir(const QString& devicePath) const
{
    // Pending decks count too, so a source that is still starting for a deck already has ON AIR
    // priority.
    for (const QHash<int, QString>* decks : {&onAirDecks, &pendingOnAirDecks})
        for (const QString& path : *decks)
            if (path == devicePath)
                return true;
    return false;
}

int UvcSourceSessionManager::Impl::priorityOf(const QString& devicePath) const
{
    if (isOnAir(devicePath))
        return kOnAirPriority;
    return devicePath == editPreviewPath ? kEditPriority : 0;
}

bool UvcSourceSessionManager::Impl::isSuspended(const QString& devicePath) const
{
    const QString key = hardwareKey(devicePath);
    if (key.isEmpty())
        return false;
    // Suspended means that another source owns the channel. A channel without an owner suspends
    // nobody.
    const auto owner = hardwareOwners.constFind(key);
    return owner != hardwareOwners.constEnd() && *owner != devicePath;
}

// True means that a session exists or a startup is under way, not that frames already flow. False
// with an empty error means "ask again later": the channel is taken, or an earlier worker or
// session has not finished. False with a text is a real refusal, and callers report only that one.
bool UvcSourceSessionManager::Impl::ensureSource(const QString& devicePath, QString* error, int priority)
{
    if (error)
        error->clear();
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    QString refusal;
    const LiveInputKindServices kinds = liveInputKindServices();
    const bool admitted = isDeckLinkUri(devicePath)       ? kinds.isDeckLinkInputAvailable(devicePath, &refusal)
                          : isNetworkVideoUri(devicePath) ? kinds.checkNetworkVideoInputAllowed(devicePath, &refusal)
                                                          : checkNotOwnVirtualCamera(devicePath, &refusal);
    if (!admitted)
        return fail(refusal);
    if (shuttingDown || devicePath.isEmpty())
        return fail(kIdentificationMissing);
    if (devicesKnown && !presentDevices.contains(devicePath))
        return fail(kDisconnected);
    // A path without an entry reads as 0, which is never ahead of the clock, so it is not held
    // back.
    if (retryAt.value(devicePath, 0) > steadyNowMs())
        return fail(QStringLiteral("The UVC input is offline. Waiting to retry."));
    // A plain request for the source shown in EDIT is raised from 0 to 1, so it can displace a
    // plain holder. An ON AIR request keeps its 2.
    if (!acquireHardware(devicePath, devicePath == editPreviewPath ? std::max(priority, kEditPriority) : priority))
        return false;

    const QString key = hardwareKey(devicePath);
    // Owning the channel is not enough: its former user may still have the device open. The new
    // source has to wait for cancelled startups and for retired sessions on the same channel.
    if (!key.isEmpty()) {
        for (auto it = startups.constBegin(); it != startups.constEnd(); ++it)
            if (it.key() != devicePath && (*it)->cancelled && hardwareKey(it.key()) == key)
                return false;   // its input worker still holds the channel
        for (auto it = retirements.constBegin(); it != retirements.constEnd(); ++it) {
            if (hardwareKey(it.key()) != key)
                continue;
            if (!(*it)->finished.load())
                return false;
            if (!(*it)->stopped)
                return fail(QStringLiteral("The previous DeckLink input could not be stopped safely."));
        }
    }
    // The same path must not be opened twice at once. A record that finished and stopped has
    // served its purpose and is removed, which clears the way for a new session.
    if (const auto retired = retirements.constFind(devicePath); retired != retirements.constEnd()) {
        if (!(*retired)->finished.load())
            return false;
        if (!(*retired)->stopped)
            return fail(QStringLiteral("The previous UVC session could not be stopped safely."));
        retirements.remove(devicePath);
    }
    // A failed session stays in the table while a deck holds it. Its own error is handed back
    // then, and no second session is opened beside it.
    if (const auto session = sessions.constFind(devicePath); session != sessions.constEnd()) {
        if ((*session)->errorSerial != 0)
            return fail((*session)->errorText);
        return true;
    }
    if (startups.contains(devicePath))
        return true;

    // The camera factory and property are copied into the session, so a later setCameraSource()
    // affects only sources started after it.
    auto startup = std::make_shared<Startup>();
    startup->session = std::make_shared<Session>();
    startup->session->owner = owner;
    startup->session->devicePath = devicePath;
    startup->session->createdAtMs = steadyNowMs();
    startup->session->cameraFactory = cameraFactory;
    startup->session->cameraDeviceProperty = cameraDeviceProperty;
    // The worker gets its own reference, so setD3D11Context() may replace the manager's context
    // while the startup is running. If the thread cannot be started, the catch block gives the
    // reference back.
    GstContext* context = d3d11Context ? gst_context_ref(d3d11Context) : nullptr;
    const QString name = QStringLiteral("uvc-session-%1").arg(nextSessionNumber++);
    startups.insert(devicePath, startup);
    try {
        // Opening a camera may block in the device; the worker holds only its startup record.
        kelmar::startReapedThread("UVC input startup", [startup, context, name, width = programWidth,
                                                      height = programHeight]() mutable {
            runInputWorker(std::move(startup), context, std::move(name), width, height);
        });
    } catch (...) {
        startups.remove(devicePath);
        if (context)
            gst_context_unref(context);
        return fail(QStringLiteral("Could not start the UVC input worker."));
    }
    return true;
}

bool UvcSourceSessionManager::Impl::acquireHardware(const QString& devicePath, int priority)
{
    const QString key = hardwareKey(devicePath);
    if (key.isEmpty())
        return true;
    // An owner entry can outlive its source. Without a session, a startup, a deck or the EDIT
    // preview behind it, the entry no longer protects the channel, and a claim of any priority may
    // have it.
    QString current = hardwareOwners.value(key);
    if (!current.isEmpty() && !sessions.contains(current) && !startups.contains(current) && !isOnAir(current) &&
        current != editPreviewPath)
        current.clear();   // stale
    if (current == devicePath)
        return true;
    if (!current.isEmpty()) {
        // For example, an EDIT claim (1) displaces a plain holder (0), but a plain claim does not,
        // since 0 <= 0. Equal claims would otherwise keep taking the channel from each other.
        if (isOnAir(current) || priority <= priorityOf(current))
            return false;
        // A startup is only marked here, not stopped. While its record remains, ensureSource()
        // keeps the new source waiting.
        if (const auto startup = startups.value(current))
            startup->cancelled = true;
        if (const std::shared_ptr<Session> session = sessions.take(current))
            retireSession(session);
        availableSources.remove(current);
        emit owner->sourceSuspended(current);
        // Null images replace the last frames of the displaced source, which delivers no more of
        // its own.
        emit owner->thumbnailReady(current, QImage());
        if (current == editPreviewPath)
            emit owner->editPreviewReady(current, QImage());
    }
    hardwareOwners.insert(key, devicePath);
    return true;
}

// A valve with "drop" set discards its buffers, so a session feeds a deck only while onAirDecks
// names its path there. Callers must therefore change onAirDecks before calling this.
void UvcSourceSessionManager::Impl::updateProgramValves(const QString& devicePath)
{
    const std::shared_ptr<Session> session = sessions.value(devicePath);
    if (!session)
        return;
    for (int deck = 0; deck < 2; ++deck)
        if (session->programValves[deck])
            g_object_set(session->programValves[deck], "drop", onAirDecks.value(deck) != devicePath, nullptr);
}

// Follows editPreviewPath, which must already hold the new value. The same call then closes the
// valve of the former source and opens that of the new one.
void UvcSourceSessionManager::Impl::updateEditValve(const QString& devicePath)
{
    const std::shared_ptr<Session> session = sessions.value(devicePath);
    if (session && session->editValve)
        g_object_set(session->editValve, "drop", devicePath != editPreviewPath, nullptr);
}

void UvcSourceSessionManager::Impl::releaseUnusedSessions()
{
    // The loop removes sessions, so it walks a copy of the keys.
    const QList<QString> paths = sessions.keys();
    for (const QString& path : paths) {
        const std::shared_ptr<Session> session = sessions.value(path);
        if (!session)
            continue;
        bool onAir = false;
        for (const QString& deckPath : std::as_const(onAirDecks))
            onAir = onAir || deckPath == path;
        // A session on a deck stays even if it has failed; cutting it off is left to
        // releaseOnAirDeck() or a change of source.
        if (onAir)
            continue;
        // A healthy session that owns its channel stays for the playlist or for EDIT. One that is
        // merely referenced stays until its source is known to be available: opening it served to
        // find that out, and it is retired afterwards.
        if (!isSuspended(path) && session->errorSerial == 0 &&
            (playlistSources.contains(path) || path == editPreviewPath ||
             (referencedSources.contains(path) && !availableSources.contains(path))))
            continue;
        sessions.remove(path);
        retireSession(session);
    }
}

void UvcSourceSessionManager::Impl::deliverBranchFrame(const QString& devicePath,
                                                       const std::shared_ptr<UvcThumbnailMailbox>& mailbox, bool isEdit)
{
    const QImage image = mailbox->take();
    if (shuttingDown)
        return;
    const std::shared_ptr<Session> session = sessions.value(devicePath);
    // A frame may arrive after its session was replaced by a new one for the same path. The
    // mailbox tells them apart, as a late frame comes from one the current session does not own.
    if (!session || session->errorSerial != 0 || (isEdit ? session->editMailbox : session->thumbnailMailbox) != mailbox)
        return;
    if (!isEdit)
        emit owner->thumbnailReady(devicePath, image);
    else if (devicePath == editPreviewPath)
        emit owner->editPreviewReady(devicePath, image);
}

bool UvcSourceSessionManager::ensureSource(const QString& devicePath, QString* error)
{
    return d->ensureSource(devicePath, error, 0);
}

// Callers repeat this until it returns true. False with an empty error means the source is still
// on its way, and the pending entry stays to keep its priority. False with a text ends the attempt
// and removes the entry.
bool UvcSourceSessionManager::connectToOnAir(int deck, const QString& devicePath, ProgramInput* out, QString* error)
{
    if (out)
        *out = ProgramInput{};
    if (deck != 0 && deck != 1)
        return false;
    // Recorded before the source is ready, so that rival claims on the channel already meet an ON
    // AIR holder during the wait.
    d->pendingOnAirDecks.insert(deck, devicePath);
    QString text;
    if (!d->ensureSource(devicePath, &text, kOnAirPriority)) {
        if (!text.isEmpty())
            d->pendingOnAirDecks.remove(deck);
        if (error)
            *error = text;
        return false;
    }
    const std::shared_ptr<Impl::Session> session = d->sessions.value(devicePath);
    if (!session && d->startups.contains(devicePath)) {
        if (error)
            error->clear();
        return false;
    }
    if (session && session->pipeline && session->programSinks[deck]) {
        // The deck table changes first because the valves are set from it. Then the former source
        // stops feeding this deck, the new one starts, and the former session is retired if
        // nothing else needs it.
        const QString previous = d->onAirDecks.value(deck);
        d->onAirDecks.insert(deck, devicePath);
        d->pendingOnAirDecks.remove(deck);
        if (!previous.isEmpty() && previous != devicePath)
            d->updateProgramValves(previous);
        d->updateProgramValves(devicePath);
        d->releaseUnusedSessions();
        if (out)
            *out = ProgramInput{session->pipeline, session->programSinks[deck]};
        return true;
    }
    d->pendingOnAirDecks.remove(deck);
    if (error)
        *error = QStringLiteral("Could not connect the shared UVC session to ON AIR.");
    return false;
}

void UvcSourceSessionManager::releaseOnAirDeck(int deck)
{
    // Also withdraws a connection that is still waiting for its source.
    d->pendingOnAirDecks.remove(deck);
    const QString path = d->onAirDecks.take(deck);
    if (path.isEmpty())
        return;
    // The deck's entry is gone by now, so its valve closes. If the same source is on the other
    // deck, that valve stays open and the session is kept.
    d->updateProgramValves(path);
    d->releaseUnusedSessions();
}

void UvcSourceSessionManager::setEditPreviewSource(const QString& devicePath)
{
    if (d->shuttingDown || devicePath == d->editPreviewPath)
        return;
    // The path is switched before the calls below, so the former valve closes and ensureSource()
    // already grants the new source EDIT priority. An empty path just ends the preview.
    const QString previous = std::exchange(d->editPreviewPath, devicePath);
    d->updateEditValve(previous);
    if (!devicePath.isEmpty()) {
        QString error;
        // An empty error only means waiting. Reporting it would mark a source unavailable that is
        // merely queued for its channel.
        if (!d->ensureSource(devicePath, &error, 0) && !error.isEmpty())
            reportSourceError(devicePath, error);
        d->updateEditValve(devicePath);
    }
    d->releaseUnusedSessions();
}

void UvcSourceSessionManager::setPlaylistSources(const QSet<QString>& paths)
{
    if (d->shuttingDown)
        return;
    d->playlistSources.clear();
    for (const QString& path : paths)
        if (!path.isEmpty())
            d->playlistSources.insert(path);
    for (const QString& path : std::as_const(d->playlistSources)) {
        if (d->devicesKnown && !d->presentDevices.contains(path))
            continue;
        // Sources that are absent or waiting to retry are skipped. ensureSource() would refuse
        // them with a text, and reporting that would push the retry time further out on every
        // call.
        if (d->retryAt.value(path, 0) > steadyNowMs())
            continue;
        QString error;
        if (!d->ensureSource(path, &error, 0) && !error.isEmpty())
            reportSourceError(path, error);
    }
    d->releaseUnusedSessions();
}

void UvcSourceSessionManager::setReferencedSources(const QSet<QString>& paths)
{
    if (d->shuttingDown)
        return;
    // A path that is no longer referenced loses its startup and its history, so it is tried
    // without a wait if it comes back.
    for (const QString& path : std::as_const(d->referencedSources)) {
        if (paths.contains(path))
            continue;
        if (const auto startup = d->startups.value(path))
            startup->cancelled = true;
        d->availableSources.remove(path);
        d->unavailableSources.remove(path);
        d->retryAt.remove(path);
    }
    d->referencedSources = paths;
    // A claim on a channel lapses when neither the references, the playlist, EDIT nor a deck names
    // its source. Pending decks count here as well.
    for (auto it = d->hardwareOwners.begin(); it != d->hardwareOwners.end();) {
        const QString& path = it.value();
        if (!d->referencedSources.contains(path) && !d->playlistSources.contains(path) && path != d->editPreviewPath &&
            !d->isOnAir(path))
            it = d->hardwareOwners.erase(it);
        else
            ++it;
    }
}

void UvcSourceSessionManager::setPresentDevices(const QSet<QString>& paths)
{
    if (d->shuttingDown)
        return;
    // Until the first list arrives, no source counts as absent and ensureSource() skips its
    // presence check.
    d->devicesKnown = true;
    const QSet<QString> previous = std::exchange(d->presentDevices, paths);
    // Sources can run without being referenced, so open sessions and startups are added. The
    // separate set also lets reportSourceError() remove sessions while the loop below runs.
    QSet<QString> affected = d->referencedSources;
    for (auto it = d->sessions.constBegin(); it != d->sessions.constEnd(); ++it)
        affected.insert(it.key());
    for (auto it = d->startups.constBegin(); it != d->startups.constEnd(); ++it)
        affected.insert(it.key());
    for (const QString& path : std::as_const(affected)) {
        // An absent source is reported on each call, which renews its retry time but repeats no
        // signal. A source that has just returned may be opened at once.
        if (!paths.contains(path))
            reportSourceError(path, kDisconnected);
        else if (!previous.contains(path))
            d->retryAt.remove(path);
    }
}

void UvcSourceSessionManager::setD3D11Context(GstContext* context)
{
    if (d->shuttingDown || context == d->d3d11Context)
        return;
    if (d->d3d11Context)
        gst_context_unref(d->d3d11Context);
    // The manager holds a reference of its own, or none for null. Only startups from now on use
    // the new context.
    d->d3d11Context = context ? gst_context_ref(context) : nullptr;
}

void UvcSourceSessionManager::reportSourceError(const QString& devicePath, const QString& detail)
{
    if (d->shuttingDown)
        return;
    if (const auto startup = d->startups.value(devicePath))
        startup->cancelled = true;
    // The first error of a session is the one kept; later reports do not overwrite its text or
    // raise the serial.
    if (const auto session = d->sessions.value(devicePath); session && session->errorSerial == 0) {
        session->errorSerial = 1;
        session->errorText = detail;
    }
    d->retryAt.insert(devicePath, steadyNowMs() + kUvcRetryWaitMs);
    // The signals mark changes only. Further failures of a source already known as unavailable
    // renew the retry time but are not announced again.
    const bool wasAvailable = d->availableSources.remove(devicePath);
    const bool newlyUnavailable = !d->unavailableSources.contains(devicePath);
    d->unavailableSources.insert(devicePath);
    const QString key = d->hardwareKey(devicePath);
    bool onAir = false;
    for (const QString& path : std::as_const(d->onAirDecks))
        onAir = onAir || path == devicePath;
    // A source on a deck keeps its channel through a failure, so no other source can take it
    // before the deck is released.
    if (!key.isEmpty() && d->hardwareOwners.value(key) == devicePath && !onAir)
        d->hardwareOwners.remove(key);
    if (wasAvailable || newlyUnavailable)
        emit sourceAvailabilityChanged(devicePath, false);
    if (newlyUnavailable)
        emit sourceError(devicePath, detail);
    // Retires the session that has just failed, unless a deck holds it.
    d->releaseUnusedSessions();
}

// Removes nothing, so several consumers can read the same error, each with its own last serial.
// With a stored serial of 1, a caller passing 0 gets the error and the serial 1; passing 1 back
// then returns false.
bool UvcSourceSessionManager::takeSourceError(const QString& devicePath, quint64 lastSerial, quint64* serial,
                                              QString* detail) const
{
    const std::shared_ptr<Impl::Session> session = d->sessions.value(devicePath);
    if (!session || session->errorSerial <= lastSerial)
        return false;
    if (serial)
        *serial = session->errorSerial;
    if (detail)
        *detail = session->errorText;
    return true;
}

bool UvcSourceSessionManager::isSourceAvailable(const QString& devicePath) const
{
    return d->availableSources.contains(devicePath);
}

bool UvcSourceSessionManager::isSourcePlaying(const QString& devicePath) const
{
    const std::shared_ptr<Impl::Session> session = d->sessions.value(devicePath);
    if (!session || !session->pipeline)
        return false;
    GstState current = GST_STATE_NULL;
    GstState pending = GST_STATE_VOID_PENDING;
    // A timeout of 0 reads the state without waiting for a change to finish. A pipeline on its way
    // to PLAYING counts as playing, one that is leaving PLAYING does not.
    gst_element_get_state(session->pipeline, &current, &pending, 0);
    return pending == GST_STATE_PLAYING || (pending == GST_STATE_VOID_PENDING && current == GST_STATE_PLAYING);
}

bool UvcSourceSessionManager::isSourceSuspended(const QString& devicePath) const
{
    return d->isSuspended(devicePath);
}

bool UvcSourceSessionManager::isSourceUnavailable(const QString& devicePath) const
{
    // Covers reported failures and, once a device list is known, sources absent from it.
    return d->unavailableSources.contains(devicePath) || (d->devicesKnown && !d->presentDevices.contains(devicePath));
}

bool UvcSourceSessionManager::isCaptureWorkerActive(const QString& devicePath) const
{
    // Concerns retired sessions only: an open session gives false, as does a finished retirement.
    const std::shared_ptr<Impl::Retirement> retirement = d->retirements.value(devicePath);
    return retirement && !retirement->finished.load();
}

QImage UvcSourceSessionManager::latestThumbnail(const QString& devicePath) const
{
    const std::shared_ptr<Impl::Session> session = d->sessions.value(devicePath);
    return session ? session->thumbnailMailbox->latest() : QImage();
}

QString UvcSourceSessionManager::conflictingHardwareSource(const QString& devicePath) const
{
    const QString key = d->hardwareKey(devicePath);
    if (key.isEmpty())
        return {};
    // Sources that are merely referenced count too, so a conflict shows up before either of them
    // is opened.
    QSet<QString> users = d->referencedSources;
    for (const QHash<int, QString>* decks : {&d->onAirDecks, &d->pendingOnAirDecks})
        for (const QString& path : *decks)
            users.insert(path);
    for (auto it = d->startups.constBegin(); it != d->startups.constEnd(); ++it)
        users.insert(it.key());
    for (auto it = d->sessions.constBegin(); it != d->sessions.constEnd(); ++it)
        users.insert(it.key());
    if (!d->editPreviewPath.isEmpty())
        users.insert(d->editPreviewPath);
    // Hash order varies, so sorting makes the same conflict name the same source each time.
    QStringList sorted(users.begin(), users.end());
    std::sort(sorted.begin(), sorted.end());
    for (const QString& path : std::as_const(sorted))
        if (path != devicePath && d->hardwareKey(path) == key)
            return path;
    return {};
}

void UvcSourceSessionManager::beginShutdown()
{
    if (d->shuttingDown)
        return;
    // Set first: from here on the setters, error reports and frame deliveries return early, and
    // ensureSource() opens nothing new.
    d->shuttingDown = true;
    d->shutdownStartedAt = steadyNowMs();
    d->playlistSources.clear();
    d->onAirDecks.clear();
    d->pendingOnAirDecks.clear();
    // The table is emptied before the sessions are retired, so a lookup made meanwhile finds none
    // of them. Startups are left alone here; the destructor hands over those still pending.
    const QList<std::shared_ptr<Impl::Session>> open = d->sessions.values();
    d->sessions.clear();
    for (const auto& session : open)
        d->retireSession(session);
}

void UvcSourceSessionManager::shutdown()
{
    beginShutdown();
}

bool UvcSourceSessionManager::isShutdownComplete()
{
    return d->isShutdownComplete();
}

} // namespace kelmar
