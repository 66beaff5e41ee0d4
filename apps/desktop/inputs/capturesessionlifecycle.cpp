// Opening on input workers, the 100 ms poll that collects, watches, confirms and retries, stopping
// on retirement workers with the NULL state confirmed, and the bounded shutdown wait.
#include "inputs/uvcsourcesessionmanager_p.h"

#include "inputs/liveinputkinds.h"
#include "media/thumbnailpipeline.h"
#include "runtime/backgroundjob.h"

#include <QtDebug>

namespace kelmar {

namespace {
// Longest wait for a pipeline to reach NULL; after that confirmPipelineNull counts the stop as
// unconfirmed.
constexpr GstClockTime kNullConfirmation = 2 * GST_SECOND;

std::mutex g_retainedMutex;
// Sessions parked here are not taken out again, so their pipelines keep a reference until the
// process ends. Hold g_retainedMutex while using the list, because several threads append to it.
QList<std::shared_ptr<UvcSession>>& retainedSessions()
{
    static QList<std::shared_ptr<UvcSession>> retained;
    return retained;
}

void releaseElement(GstElement*& element)
{
    if (element)
        gst_object_unref(element);
    element = nullptr;
}
} // namespace

// Opens one device off the polling thread. A failed or throwing open still leaves a session in the
// startup, with opened false, and that session has to be stopped like any other.
void runInputWorker(std::shared_ptr<UvcStartup> startup, GstContext* context, QString name, int width, int height)
{
    bool opened = false;
    try {
        opened = createSharedSession(*startup, name, width, height, context);
    } catch (...) {
        startup->session->errorText = QStringLiteral("The UVC input worker failed while opening the device.");
    }
    // The worker owns this context reference; releasing it outside the try block covers the
    // throwing path too.
    if (context)
        gst_context_unref(context);
    std::unique_lock lock(startup->mutex);
    startup->opened = opened;
    // The mutex settles who cleans up: either this worker sees abandoned and stops the session
    // itself, or transferPendingStartups sees finished and retires it. The lock is dropped first
    // because stopSession can block.
    if (startup->abandoned) {
        lock.unlock();
        stopSession(startup->session);
        startup->finished.store(true);
        return;
    }
    // Stored after opened, since pollSessions reads opened without the mutex once finished is
    // true.
    startup->finished.store(true);
}

void runRetirementWorker(std::shared_ptr<UvcSession> session, std::shared_ptr<UvcRetirement> retirement)
{
    // The result must be written before finished, which is what tells pollSessions that it may
    // read stopped.
    retirement->stopped = stopSession(session);
    retirement->finished.store(true);
}

bool confirmPipelineNull(GstElement* pipeline)
{
    if (!pipeline)
        return true;
    if (gst_element_set_state(pipeline, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE)
        return false;
    GstState current = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    // A timeout returns ASYNC, not FAILURE, so the states are compared as well: a pipeline still
    // on its way down after two seconds has NULL pending and is not confirmed.
    return gst_element_get_state(pipeline, &current, &pending, kNullConfirmation) != GST_STATE_CHANGE_FAILURE &&
           current == GST_STATE_NULL && pending == GST_STATE_VOID_PENDING;
}

void retainUnsafeSession(std::shared_ptr<UvcSession> session)
{
    std::lock_guard lock(g_retainedMutex);
    retainedSessions().append(std::move(session));
}

// Blocks for the NULL confirmation and for running callbacks, so it belongs on a worker. Returns
// false when the session had to be retained. After a success the fields are null, and a second
// call passes through harmlessly.
bool stopSession(const std::shared_ptr<UvcSession>& session)
{
    session->networkVideoReceiver.reset();
    session->deckLinkReceiver.reset();
    {
        std::lock_guard lock(session->mutex);
        session->accepting = false;
    }
    // An empty callback table stops further calls from the sinks, but one already running carries
    // on; the wait on activeCallbacks below covers that.
    GstAppSinkCallbacks none{};
    if (session->thumbnailSink && GST_IS_APP_SINK(session->thumbnailSink))
        gst_app_sink_set_callbacks(GST_APP_SINK(session->thumbnailSink), &none, nullptr, nullptr);
    if (session->editSink && GST_IS_APP_SINK(session->editSink))
        gst_app_sink_set_callbacks(GST_APP_SINK(session->editSink), &none, nullptr, nullptr);
    const bool confirmed = confirmPipelineNull(session->pipeline);
    {
        std::unique_lock lock(session->mutex);
        // This wait has no time limit: the sinks and the session data may not be released while a
        // callback is still using them.
        session->callbacksIdle.wait(lock, [&session] { return session->activeCallbacks == 0; });
    }
    if (!confirmed) {
        qCritical().noquote() << "Shared UVC session did not confirm NULL state; retaining it to avoid freeing a live "
                                 "GStreamer backend:"
                              << session->devicePath;
        // Returns before the first unref, because GStreamer elements must be in NULL state when
        // their last reference goes.
        retainUnsafeSession(session);
        return false;
    }
    if (session->bus)
        gst_object_unref(session->bus);
    session->bus = nullptr;
    releaseElement(session->thumbnailSink);
    releaseElement(session->editSink);
    releaseElement(session->editValve);
    for (int deck = 0; deck < 2; ++deck)
        releaseElement(session->programSinks[deck]);
    for (int deck = 0; deck < 2; ++deck)
        releaseElement(session->programValves[deck]);
    releaseElement(session->source);
    releaseElement(session->pipeline);
    return true;
}

// Empties the bus without waiting. The last error wins, and end of stream counts only while no
// detail is set, so EOS followed by an error returns the error text.
QString takeBusErrorDetail(UvcSession& session)
{
    QString detail;
    if (!session.bus)
        return detail;
    while (GstMessage* message = gst_bus_pop(session.bus)) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            const QString text = logBusError(message);
            detail = text.isEmpty() ? QStringLiteral("Unknown UVC GStreamer error") : text;
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS && detail.isEmpty()) {
            detail = QStringLiteral("The UVC input stream ended.");
        }
        gst_message_unref(message);
    }
    return detail;
}

void UvcSourceSessionManager::Impl::retireSession(const std::shared_ptr<Session>& session)
{
    {
        // Cuts the session off from the manager right here, as the worker may reach its own stop
        // much later.
        std::lock_guard lock(session->mutex);
        session->accepting = false;
        session->owner.clear();
    }
    auto retirement = std::make_shared<Retirement>();
    retirements.insert(session->devicePath, retirement);
    try {
        // The camera pipeline's stop may stick in the device; the worker holds the session itself.
        kelmar::startReapedThread("UVC session retirement", [session, retirement]() mutable {
            runRetirementWorker(std::move(session), std::move(retirement));
        });
    } catch (...) {
        retainUnsafeSession(session);
        qCritical("Could not start UVC retirement worker; retaining disabled session");
        // No worker will ever set this flag, and isShutdownComplete would otherwise wait for it
        // until its deadline.
        retirement->finished.store(true);
    }
}

// Runs in a fixed order: collect finished startups, then retirements, watch the running sessions,
// and finally open what is wanted and has no session. During shutdown only the first step runs,
// followed by the completion check.
void UvcSourceSessionManager::Impl::pollSessions()
{
    const qint64 now = steadyNowMs();
    // keys() returns a copy, so entries can be removed inside the loop.
    for (const QString& path : startups.keys()) {
        const std::shared_ptr<Startup> startup = startups.value(path);
        if (startup->finished.load()) {
            startups.remove(path);
            if (shuttingDown || startup->cancelled) {
                retireSession(startup->session);
                continue;
            }
            // A failed open is entered as well, so that its error is reported against an existing
            // session; a bus message is preferred to the worker's own text.
            sessions.insert(path, startup->session);
            updateEditValve(path);
            if (!startup->opened) {
                const QString busDetail = takeBusErrorDetail(*startup->session);
                owner->reportSourceError(path, busDetail.isEmpty() ? startup->session->errorText : busDetail);
            }
        } else if (!shuttingDown && !startup->cancelled && now - startup->session->createdAtMs > kUvcOpenTimeoutMs) {
            // The entry stays in startups because its worker is still running; the branch above
            // collects it once finished.
            owner->reportSourceError(path, QStringLiteral("The UVC device did not finish opening."));
        }
    }
    if (shuttingDown) {
        if (isShutdownComplete())
            pollTimer.stop();
        return;
    }

    for (const QString& path : retirements.keys()) {
        const std::shared_ptr<Retirement> retirement = retirements.value(path);
        if (!retirement->finished.load())
            continue;
        if (retirement->stopped) {
            retirements.remove(path);
        } else if (!retirement->reported) {
            // An unconfirmed stop keeps its entry in the map, and this flag stops later polls from
            // reporting it again.
            retirement->reported = true;
            owner->reportSourceError(path, QStringLiteral("The previous UVC session could not be stopped safely."));
        }
    }

    for (const QString& path : sessions.keys()) {
        const std::shared_ptr<Session> session = sessions.value(path);
        if (!session || session->errorSerial != 0)
            continue;
        QString detail = takeBusErrorDetail(*session);
        const qint64 lastFrame = session->lastFrameAtMs.load();
        if (detail.isEmpty()) {
            // A network input is only timed until its first frame, so a later pause is no error. A
            // UVC input is timed from its last frame, or from creation if there was none: with a
            // 5000 ms limit and a last frame at 8000, it fails from 13001 on.
            if (isNetworkVideoUri(path)) {
                if (lastFrame == 0 && now - session->createdAtMs > kUvcNoFrameWatchdogMs)
                    detail = QStringLiteral("No video frames have arrived from the NDI input for 5 seconds.");
            } else if (now - (lastFrame != 0 ? lastFrame : session->createdAtMs) > kUvcNoFrameWatchdogMs) {
                detail = QStringLiteral("No video frames have arrived from the UVC input for 5 seconds.");
            }
        }
        if (!detail.isEmpty()) {
            owner->reportSourceError(path, detail);
        } else if (lastFrame != 0 && !availableSources.contains(path)) {
            // Entering the set makes this branch run once, on the first frame, until the path is
            // taken out again.
            availableSources.insert(path);
            unavailableSources.remove(path);
            retryAt.remove(path);
            emit owner->sourceAvailabilityChanged(path, true);
            emit owner->thumbnailReady(path, session->thumbnailMailbox->latest());
            // A source that is referenced but not in the playlist has now delivered its thumbnail,
            // so its session can go; the availability check in the loop below keeps it from being
            // reopened.
            if (referencedSources.contains(path) && !playlistSources.contains(path))
                releaseUnusedSessions();
        }
    }

    QSet<QString> wanted = referencedSources;
    wanted.unite(playlistSources);
    for (const QString& path : std::as_const(wanted)) {
        if (sessions.contains(path) || startups.contains(path))
            continue;
        if (availableSources.contains(path) && !playlistSources.contains(path))
            continue;
        // Until the device list is known, absence proves nothing and the open is attempted anyway.
        if (devicesKnown && !presentDevices.contains(path))
            continue;
        // A path without a retry time defaults to 0 and is due at once.
        if (retryAt.value(path, 0) > steadyNowMs())
            continue;
        QString error;
        if (!ensureSource(path, &error, 0) && !error.isEmpty())
            owner->reportSourceError(path, error);
    }
}

// Hands each unfinished open to its own worker for cleanup, so shutdown need not wait for a device
// that is stuck opening.
void UvcSourceSessionManager::Impl::transferPendingStartups()
{
    const QList<std::shared_ptr<Startup>> pending = startups.values();
    startups.clear();
    for (const std::shared_ptr<Startup>& startup : pending) {
        {
            std::lock_guard lock(startup->session->mutex);
            startup->session->accepting = false;
            startup->session->owner.clear();
        }
        bool finished = false;
        {
            std::lock_guard lock(startup->mutex);
            // Read and set under the mutex runInputWorker takes, so exactly one side stops the
            // session.
            finished = startup->finished.load();
            startup->abandoned = true;
        }
        if (finished)
            retireSession(startup->session);
        else
            qWarning().noquote() << "UVC shutdown transferred late input cleanup to its opener:"
                                 << startup->session->devicePath;
    }
}

// More than a query: past the deadline it also transfers pending startups, logs the workers left
// behind and returns true regardless. Before that, startups must be empty and retirements
// finished, whether or not their stop was confirmed.
bool UvcSourceSessionManager::Impl::isShutdownComplete()
{
    if (!shuttingDown)
        return false;
    if (steadyNowMs() - shutdownStartedAt < kUvcShutdownWaitMs) {
        if (!startups.isEmpty())
            return false;
        for (const std::shared_ptr<Retirement>& retirement : std::as_const(retirements))
            if (!retirement->finished.load())
                return false;
        return true;
    }
    transferPendingStartups();
    for (auto it = retirements.constBegin(); it != retirements.constEnd(); ++it) {
        if (!(*it)->finished.load() && !(*it)->reported) {
            (*it)->reported = true;
            qWarning().noquote() << "UVC shutdown stopped waiting for the isolated capture worker:" << it.key();
        }
    }
    return true;
}

} // namespace kelmar
