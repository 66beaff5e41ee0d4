/*
 * Drives the pipeline through loading, playing, seeking and stopping without waiting for it to
 * settle. load() notes a path and begins a stop; repeated poll() calls then move on: the stop is
 * confirmed, the new file is prepared, and its length is measured if the parser can only estimate
 * it. Until that is done ready() is false and the transport calls refuse. poll() also reads the
 * bus, and what comes of the messages waits in one event slot for takeEvent(). A load therefore
 * gets no further unless poll() keeps being called.
 */
#include "edit/editplayer_p.h"

#include "media/parsedstreamprobe.h"
#include "playout/asyncfilepreparation.h"
#include "playout/asyncpipelinestop.h"

#include <QDebug>
#include <QFileInfo>

#include <cmath>

namespace kelmar {

namespace {

// Covers the wait for the old stop and the preparation together: a stop that takes 3 s leaves 7 s
// to prepare the new file.
constexpr int kLoadDeadlineMs = 10000;

const char* stateName(GstState state)
{
    return gst_element_state_get_name(state);
}

// An unknown duration (0 or less) sets no upper bound: 5000 stays 5000 with -1 but becomes 4000
// with a duration of 4000, and -20 becomes 0.
qint64 clampTarget(qint64 ms, qint64 duration)
{
    ms = std::max<qint64>(ms, 0);
    return duration > 0 ? std::min(ms, duration) : ms;
}

} // namespace

// A stop that finished without being confirmed does not count as busy, although it still keeps
// ready() false; a caller waiting for busy() to end would otherwise wait on.
bool EditPlayer::Impl::busy() const
{
    return (pendingStop && !pendingStop->isFinished()) || preparation || lengthMeasure || !pendingPath.isEmpty();
}

bool EditPlayer::Impl::requestState(GstState state)
{
    if (gst_element_set_state(playbin, state) != GST_STATE_CHANGE_FAILURE) {
        requestedState = state;
        return true;
    }
    // Refused: the pipeline stays where it got to.
    GstState current = GST_STATE_NULL;
    GstState pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(playbin, &current, &pending, 0);
    requestedState = pending != GST_STATE_VOID_PENDING ? pending : current;
    return false;
}

void EditPlayer::Impl::post(Event kind, const QString& message)
{
    // An Error stays until another Error replaces it.
    if (event == Event::Error && kind != Event::Error)
        return;
    // There is one slot, so an event not yet taken is replaced by the next one, except as above.
    event = kind;
    eventMessage = message;
}

void EditPlayer::Impl::markPflSource(bool active)
{
    // The probe writes only while this player says so: after a stop that missed NULL the live tap
    // may be the ring's writer, and the ring takes one.
    if (pflProbeState)
        pflProbeState->writing.store(active, std::memory_order_release);
    if (feed)
        feed->setSourceActive(active);
}

void EditPlayer::Impl::resetLevels()
{
    inputLevels = {};
    outputLevels = {};
}

// Forgets the loaded stream and starts the pipeline on its way to NULL. While a stop is pending a
// second call does nothing, so one pipeline does not get two stops at once. It needs playbin and
// bus, so callers must have a built player.
void EditPlayer::Impl::beginUnload()
{
    if (pendingStop)
        return;
    markPflSource(false);
    if (feed)
        feed->bumpGeneration();
    mediaLoaded = false;
    cachedDuration = -1;
    lengthMeasure.reset();
    measuredLength.reset();
    fastPlayback = false;
    fastPlaybackStart = 0;
    pausedAt = -1;
    playing = false;
    requestedState = GST_STATE_NULL;
    markPflSource(false);
    resetLevels();
    std::function<void()> retire = AsyncFilePreparation::retire(std::exchange(preparation, nullptr));
    GstElement* pipeline = playbin;
    GstBus* pipelineBus = bus;
    gst_object_ref(pipeline);
    gst_object_ref(pipelineBus);
    // These take over the two references taken above. The callable holds copies, so pipeline and
    // bus last as long as it does, even if the player goes first.
    std::shared_ptr<GstElement> heldPipeline(pipeline, gst_object_unref);
    std::shared_ptr<GstBus> heldBus(pipelineBus, gst_object_unref);
    // The old source's messages are thrown away here; an error or end of stream left on the bus
    // would be read by poll() as the next source's.
    auto afterStop = [heldPipeline, heldBus] {
        g_object_set(heldPipeline.get(), "uri", nullptr, nullptr);
        while (GstMessage* message = gst_bus_pop(heldBus.get()))
            gst_message_unref(message);
    };
    pendingStop = startPipelineStop(playbin, afterStop, retire);
}

// True when no stop stands in the way. An unconfirmed stop is kept in pendingStop, which holds
// ready() false and makes load() refuse, as a pipeline that may not have reached NULL must not be
// used again.
bool EditPlayer::Impl::stopCompletionCheck()
{
    if (!pendingStop)
        return true;
    if (!pendingStop->isFinished())
        return false;
    if (pendingStop->isConfirmed()) {
        pendingStop.reset();
        resetVideoGate();
        return true;
    }
    pendingPath.clear();
    // Told once: the stuck state lasts, and every later check would say the same again.
    if (!stuckStopReported) {
        stuckStopReported = true;
        post(Event::Error, QStringLiteral("Could not stop the EDIT pipeline."));
    }
    return false;
}

void EditPlayer::Impl::pumpPreparation()
{
    if (!stopCompletionCheck()) {
        // The deadline ends the load, not the stop: the path is dropped, while pendingStop goes on
        // and a later load() can still succeed.
        if (!pendingPath.isEmpty() && loadDeadline.hasExpired()) {
            pendingPath.clear();
            post(Event::Error, QStringLiteral("The previous EDIT source is still stopping."));
        }
        return;
    }
    if (!pendingPath.isEmpty()) {
        AsyncFilePreparation::Request request;
        request.path = std::exchange(pendingPath, QString());
        preparedPath = request.path;
        preparation = AsyncFilePreparation::start(playbin, request, int(std::max<qint64>(loadDeadline.remainingTime(), 0)));
    }
    if (!preparation)
        return;
    // The result is asked for before the deadline, so a preparation that finished just as time ran
    // out still counts. One that has not answered by then is treated as offline media.
    int status = AsyncFilePreparation::Running;
    if (preparation->isCancelled())
        status = AsyncFilePreparation::Cancelled;
    else if (preparation->isFinished())
        status = preparation->status();
    else if (preparation->deadline().hasExpired())
        status = AsyncFilePreparation::MediaOffline;
    if (status == AsyncFilePreparation::Running)
        return;
    if (status == AsyncFilePreparation::Prepared) {
        preparation.reset();
        mediaLoaded = true;
        requestedState = GST_STATE_PAUSED;
        if (durationOnlyEstimated(playbin))
            startLengthMeasure();
        return;
    }
    mediaOffline = status == AsyncFilePreparation::MediaOffline;
    // The text is put together before beginUnload(), which gives the preparation away.
    QString message;
    if (status == AsyncFilePreparation::MediaOffline)
        message = QStringLiteral("Media offline: the file is missing or did not respond in time.");
    else if (preparation->isFinished())
        message = preparation->result().message;
    else
        message = QStringLiteral("Media preparation was cancelled.");
    beginUnload();
    post(mediaOffline ? Event::MediaOffline : Event::Error, message);
}

// The parser's estimate from the bit rate may be far off (variable rates, no frame index): the seek
// bar, the jumps and the item's media length take the measured one, as the import did.
void EditPlayer::Impl::startLengthMeasure()
{
    // -1 stands for no measured length. The worker shares this value and has its own copy of the
    // path, so it does not touch the player.
    auto length = std::make_shared<qint64>(-1);
    // The exit reaper takes a measure still running when the player ends: the read of a file that
    // does not answer may be stuck in GStreamer, and the job holds only its own length.
    lengthMeasure = jobs.start(
        [length, path = preparedPath](const BackgroundJob&) {
            if (const std::optional<MediaDurationProbeResult> probed = probeParsedStreams(path); probed && probed->durationMs)
                *length = *probed->durationMs;
        },
        [this, length] { finishLengthMeasure(length); }, {{}, {}, BackgroundJobs::AtEnd::HandOverAtEnd});
    measuredLength = length;
}

void EditPlayer::Impl::finishLengthMeasure(const std::shared_ptr<qint64>& length)
{
    if (!lengthMeasure || length != measuredLength)
        return; // an unloaded stream's measure finishes unread
    // Without a measured length the parser's estimate stands.
    if (*measuredLength > 0)
        cachedDuration = *measuredLength;
    lengthMeasure.reset();
    measuredLength.reset();
}

void EditPlayer::Impl::handleBusMessage(GstMessage* message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_STATE_CHANGED: {
        GstState oldState, newState, pending;
        gst_message_parse_state_changed(message, &oldState, &newState, &pending);
        qDebug().noquote() << "GST_STATE" << (GST_MESSAGE_SRC_NAME(message) ? GST_MESSAGE_SRC_NAME(message) : "(NULL)")
                           << stateName(oldState) << "->" << stateName(newState) << "pending=" << stateName(pending);
        break;
    }
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        qWarning().noquote() << "GST_BUS" << (error ? error->message : "Unknown error") << (debug ? debug : "");
        const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("Unknown GStreamer error");
        // A missing or unreadable file counts as offline; other errors, such as a decoder's, are
        // posted as Error.
        const bool offline = error && error->domain == GST_RESOURCE_ERROR &&
                             (error->code == GST_RESOURCE_ERROR_NOT_FOUND ||
                              error->code == GST_RESOURCE_ERROR_OPEN_READ || error->code == GST_RESOURCE_ERROR_READ);
        if (error)
            g_error_free(error);
        g_free(debug);
        mediaOffline = false;
        pendingPath.clear();
        if (!available_()) {
            mediaLoaded = false;
            playing = false;
            markPflSource(false);
            resetLevels();
        } else if (mediaLoaded || pendingStop || preparation) {
            beginUnload();
            stopCompletionCheck();
        }
        mediaOffline = offline;
        // Posted after the stop check: if that check has just reported a stuck stop, its Error
        // stays over an offline notice but is replaced by another Error.
        post(offline ? Event::MediaOffline : Event::Error, text);
        break;
    }
    case GST_MESSAGE_ASYNC_DONE:
        // During fast playback this tells that a seek has settled, and the end of the stream below
        // posts the same notice, so the event alone does not tell the two apart.
        if (fastPlayback)
            post(Event::FastPlaybackNotice, {});
        break;
    case GST_MESSAGE_EOS:
        post(fastPlayback ? Event::FastPlaybackNotice : Event::EndOfStream, {});
        break;
    case GST_MESSAGE_ELEMENT:
        handleLevelMessage(message);
        break;
    default:
        break;
    }
}

bool EditPlayer::isAvailable() const
{
    return d->available_();
}

bool EditPlayer::isReady() const
{
    return d->ready();
}

bool EditPlayer::isBusy() const
{
    return d->busy();
}

// Also true during fast playback, where the playing field is false.
bool EditPlayer::isPlaying() const
{
    // The state asked for, not the pipeline's: a flushing seek or a pause holds the pipeline short
    // of it until the sinks preroll, which a busy machine makes long.
    return d->ready() && d->requestedState == GST_STATE_PLAYING;
}

bool EditPlayer::isMediaOffline() const
{
    return d->mediaOffline;
}

// True means the request was accepted; the outcome comes later through poll() and takeEvent(). A
// call during a stop replaces the waiting path, so the last one wins.
bool EditPlayer::load(const QString& path)
{
    if (!d->available_() || path.isEmpty())
        return false;
    if (d->pendingStop && d->pendingStop->isFinished() && !d->pendingStop->isConfirmed())
        return false;
    d->event = Event::None;
    d->eventMessage.clear();
    d->pendingPath = QFileInfo(path).absoluteFilePath();
    d->mediaOffline = false;
    d->loadDeadline = QDeadlineTimer(kLoadDeadlineMs, Qt::CoarseTimer);
    d->beginUnload();
    return true;
}

// Returns true once nothing is loaded or stopping. False can mean that the stop goes on and poll()
// will finish it, or that the player has been shut down.
bool EditPlayer::unload()
{
    d->mediaOffline = false;
    d->pendingPath.clear();
    if (!d->available_())
        return !d->shutDown; // a player that was never built has nothing to stop
    if (!d->pendingStop && !d->mediaLoaded && !d->preparation)
        return true;
    d->beginUnload();
    return d->stopCompletionCheck();
}

void EditPlayer::poll()
{
    if (!d->bus || d->shutDown)
        return;
    d->pumpPreparation();
    if (d->pendingStop || d->preparation)
        return;
    while (GstMessage* message = gst_bus_pop(d->bus)) {
        d->handleBusMessage(message);
        gst_message_unref(message);
        // An error has begun an unload; the remaining messages are for the stop to discard.
        if (d->pendingStop)
            break;
    }
}

// Taking clears the slot, an Error included, so later events can get in again; message may be
// null.
EditPlayer::Event EditPlayer::takeEvent(QString* message)
{
    if (message)
        *message = d->eventMessage;
    const Event event = d->event;
    d->event = Event::None;
    d->eventMessage.clear();
    return event;
}

bool EditPlayer::play()
{
    d->pausedAt = -1;
    if (!d->ready() || !d->requestState(GST_STATE_PLAYING))
        return false;
    d->playing = true;
    d->markPflSource(true);
    return true;
}

bool EditPlayer::pause()
{
    d->markPflSource(false);
    if (!d->ready())
        return false;
    // Paused from playing, the sink would show the frame it was waiting for, the next one: an
    // accurate seek to where the clock stopped shows the frame at the position instead.
    const qint64 position = isPlaying() ? positionMs() : -1;
    const qint64 stoppedAt = position >= 0 ? clampTarget(position, durationMs()) : -1;
    // The position is read before this call, because isPlaying() follows requestedState and would
    // be false after it.
    if (!d->requestState(GST_STATE_PAUSED))
        return false;
    d->pausedAt = -1;
    if (stoppedAt >= 0 && gst_element_seek_simple(d->playbin, GST_FORMAT_TIME,
                                                  GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                                  stoppedAt * GST_MSECOND))
        d->pausedAt = stoppedAt;
    d->markPflSource(false);
    d->resetLevels();
    d->playing = false;
    return true;
}

// READY makes the pipeline drop its stream and position, and PAUSED opens the same file again at
// its start. The media stays loaded, and the cached duration with it.
bool EditPlayer::stop()
{
    d->pausedAt = -1;
    d->markPflSource(false);
    if (!d->ready() || !d->requestState(GST_STATE_READY))
        return false;
    d->markPflSource(false);
    d->resetLevels();
    d->playing = false;
    return d->requestState(GST_STATE_PAUSED);
}

// Jumps to a key frame near the target, which is quick but may land some way off it;
// seekAccurate() decodes up to the exact position. The feed's generation is bumped even if the
// seek is then refused.
bool EditPlayer::seekFast(qint64 ms)
{
    d->pausedAt = -1;
    if (d->feed)
        d->feed->bumpGeneration();
    if (!d->ready())
        return false;
    const qint64 target = clampTarget(ms, durationMs());
    return gst_element_seek_simple(d->playbin, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                                   target * GST_MSECOND);
}

bool EditPlayer::seekAccurate(qint64 ms)
{
    d->pausedAt = -1;
    if (d->feed)
        d->feed->bumpGeneration();
    if (!d->ready())
        return false;
    const qint64 target = clampTarget(ms, durationMs());
    return gst_element_seek_simple(d->playbin, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                   target * GST_MSECOND);
}

// Plays from the current position to the end at a raised rate with the sound left out. It needs a
// known duration and a position before it, as both bound the seek.
bool EditPlayer::startFastPlayback(double rate)
{
    if (!d->ready() || !std::isfinite(rate) || rate <= 1.0 || d->fastPlayback)
        return false;
    const qint64 duration = durationMs();
    qint64 position = positionMs();
    if (duration <= 0 || position < 0)
        return false;
    position = std::min(position, duration);
    if (position >= duration)
        return false;
    d->pausedAt = -1;
    // An end or notice left from before would be taken for one of this run.
    if (d->event == Event::EndOfStream || d->event == Event::FastPlaybackNotice) {
        d->event = Event::None;
        d->eventMessage.clear();
    }
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE | GST_SEEK_FLAG_TRICKMODE |
                                    GST_SEEK_FLAG_TRICKMODE_NO_AUDIO);
    if (!gst_element_seek(d->playbin, rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, position * GST_MSECOND,
                          GST_SEEK_TYPE_SET, duration * GST_MSECOND))
        return false;
    d->fastPlayback = true;
    d->fastPlaybackStart = position;
    d->playing = false;
    d->markPflSource(false);
    d->resetLevels();
    if (d->requestState(GST_STATE_PLAYING))
        return true;
    d->fastPlayback = false;
    // Seeking at the normal rate takes the raised rate out of the pipeline again, so a later
    // play() does not run fast.
    gst_element_seek_simple(d->playbin, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                            position * GST_MSECOND);
    d->requestState(GST_STATE_PAUSED);
    return false;
}

// Returns to normal speed at the place the fast run reached. With a duration of 60000, atEnd gives
// 60000; a run begun at 12000 whose position cannot be read goes back to 12000.
bool EditPlayer::stopFastPlayback(bool resume, bool atEnd, qint64* position)
{
    if (!d->ready() || !d->fastPlayback)
        return false;
    const qint64 duration = durationMs();
    qint64 target = atEnd ? duration : positionMs();
    if (target < 0)
        target = d->fastPlaybackStart;
    target = clampTarget(target, duration);
    d->pausedAt = -1;
    d->fastPlayback = false;
    d->fastPlaybackStart = 0;
    if (d->event == Event::FastPlaybackNotice) {
        d->event = Event::None;
        d->eventMessage.clear();
    }
    // The segment's end is set anew, to the duration or to none when that is unknown. The rate of
    // 1.0 without the trick flags brings the sound back.
    const bool sought = gst_element_seek(d->playbin, 1.0, GST_FORMAT_TIME,
                                         GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), GST_SEEK_TYPE_SET,
                                         target * GST_MSECOND, GST_SEEK_TYPE_SET,
                                         duration > 0 ? duration * GST_MSECOND : GST_CLOCK_TIME_NONE);
    if (position)
        *position = target;
    if (sought && d->requestState(resume ? GST_STATE_PLAYING : GST_STATE_PAUSED)) {
        d->playing = resume;
        d->markPflSource(resume);
        if (!resume)
            d->resetLevels();
        return true;
    }
    d->requestState(GST_STATE_PAUSED);
    d->markPflSource(false);
    d->resetLevels();
    d->playing = false;
    return false;
}

// The cache comes first because a measured length is stored there and must win over the parser's
// estimate. While the measure runs ready() is false, so no estimate gets cached before it.
qint64 EditPlayer::durationMs() const
{
    if (!d->ready())
        return -1;
    if (d->cachedDuration > 0)
        return d->cachedDuration;
    gint64 duration = 0;
    if (!gst_element_query_duration(d->playbin, GST_FORMAT_TIME, &duration))
        return -1;
    const qint64 ms = duration / qint64(GST_MSECOND);
    if (ms > 0)
        d->cachedDuration = ms;
    return ms;
}

qint64 EditPlayer::positionMs() const
{
    gint64 position = 0;
    if (!d->ready())
        return -1;
    // The picture's position: paused, the audio sink may answer with the end of the sound it holds.
    if ((!d->videoSink || !gst_element_query_position(d->videoSink, GST_FORMAT_TIME, &position)) &&
        !gst_element_query_position(d->playbin, GST_FORMAT_TIME, &position))
        return d->pausedAt;
    return position / qint64(GST_MSECOND);
}

// Goes one way and does not wait: it starts the final stop, or keeps the one already pending, and
// isStopFinished() tells when it is done. With available cleared, later transport calls refuse.
void EditPlayer::shutdown()
{
    if (d->shutDown)
        return;
    d->shutDown = true;
    d->requestedState = GST_STATE_NULL;
    d->markPflSource(false);
    const bool built = d->playbin != nullptr;
    d->available = false;
    d->mediaLoaded = false;
    d->cachedDuration = -1;
    d->lengthMeasure.reset();
    d->measuredLength.reset();
    d->fastPlayback = false;
    d->fastPlaybackStart = 0;
    d->detachProbes();
    d->pendingPath.clear();
    if (!d->pendingStop && built) {
        std::function<void()> retire = AsyncFilePreparation::retire(std::exchange(d->preparation, nullptr));
        d->pendingStop = startPipelineStop(d->playbin, {}, retire);
    }
    d->markPflSource(false);
    d->playing = false;
    d->resetLevels();
}

// Records whether the pipeline may be freed, without waiting for it. If the final stop is not yet
// confirmed the flag is false, so a caller that wants a full release waits for isStopFinished()
// before destroying the player.
void EditPlayer::confirmRelease()
{
    shutdown();
    // A player that was never built has nothing to stop.
    d->releaseConfirmed = d->shutDown && (!d->playbin || (d->pendingStop && d->pendingStop->isConfirmed()));
}

// Finished does not mean confirmed: a stop that missed NULL also ends the wait.
bool EditPlayer::isStopFinished() const
{
    return d->shutDown && ((d->pendingStop && d->pendingStop->isFinished()) || !d->playbin);
}

} // namespace kelmar
