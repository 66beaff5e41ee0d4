/*
 * Readies a media file in a caller's playbin on a worker thread, so that a slow file does not
 * block the caller. start() takes a reference to the playbin and spawns work(), which runs
 * prepare(), lets go of the playbin, publishes the outcome through finish() and then calls
 * onFinished. The result is written before the finished flag and read only after it, while a
 * cancel travels the other way through an atomic. retire() gives a waiter to whoever needs the
 * worker off the playbin first.
 */
#include "playout/asyncfilepreparation.h"

#include "media/parsedstreamprobe.h"
#include "media/stillimagecheck.h"
#include "playout/busmessages.h"
#include "runtime/backgroundjob.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <gst/gst.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

namespace kelmar {

namespace {

constexpr GstClockTime kStateQueryNs = 50 * GST_MSECOND;
// How far from In the position may settle after the seek: with In at 10000 ms, 9800 is accepted
// and 9700 is not.
constexpr qint64 kPositionToleranceMs = 250;

// The first error on the bus decides: a file that cannot be found or read is media offline.
AsyncFilePreparation::Result busFailure(GstElement* pipeline, const QString& fallback)
{
    AsyncFilePreparation::Result result;
    result.message = fallback;
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = bus ? gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR) : nullptr;
    if (message) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        if (error) {
            result.message = QString::fromUtf8(error->message);
            if (isMissingMediaError(error))
                result.status = AsyncFilePreparation::MediaOffline;
            g_error_free(error);
        }
        gst_message_unref(message);
    }
    if (bus)
        gst_object_unref(bus);
    return result;
}

// The look at the parsed streams takes what is left of the preparation's time, up to 3 s.
std::chrono::milliseconds parseBound(const QDeadlineTimer& deadline)
{
    // 1200 ms left gives 1200, 8000 gives 3000 and an expired deadline gives 0.
    const qint64 left = deadline.remainingTime();
    return std::chrono::milliseconds(left < 0 ? 3000 : std::min<qint64>(left, 3000));
}

// Every reserved character, space and non-ASCII byte percent-encoded.
QByteArray fileUri(const QString& path)
{
    gchar* uri = gst_filename_to_uri(QFile::encodeName(QFileInfo(path).absoluteFilePath()).constData(), nullptr);
    QByteArray text(uri ? uri : "");
    g_free(uri);
    return text;
}

} // namespace

// A negative interval would give Qt a deadline that never expires, so it is raised to 0, which has
// expired from the start.
AsyncFilePreparation::AsyncFilePreparation(int timeoutMs) : m_deadline(qMax(0, timeoutMs), Qt::CoarseTimer)
{
}

std::shared_ptr<AsyncFilePreparation> AsyncFilePreparation::start(GstElement* playbin, Request request, int timeoutMs,
                                                                  Hooks hooks)
{
    auto state = std::make_shared<AsyncFilePreparation>(timeoutMs);
    // The worker's own reference, taken before its thread exists. work() drops it, or the handler
    // below when no thread could be started.
    if (playbin)
        gst_object_ref(playbin);
    try {
        // The exit reaper: a preroll of a file that does not answer may never return.
        startReapedThread("media preparation", [state, playbin, request = std::move(request), hooks]() mutable {
            work(std::move(state), playbin, std::move(request), std::move(hooks));
        });
    } catch (const std::system_error&) {
        if (playbin)
            gst_object_unref(playbin);
        // The status is still the default Failed. onFinished then runs on the caller's thread,
        // before start() returns.
        state->m_result.message = QStringLiteral("Could not start the media preparation worker.");
        state->finish();
        if (hooks.onFinished)
            hooks.onFinished();
    }
    return state;
}

void AsyncFilePreparation::work(std::shared_ptr<AsyncFilePreparation> state, GstElement* playbin, Request request,
                                Hooks hooks)
{
    try {
        state->m_result = state->prepare(playbin, std::move(request), hooks.beforeSeek);
    } catch (...) {
        state->m_result.status = Failed;
        state->m_result.message = QStringLiteral("Media preparation failed.");
    }
    // The playbin goes before finish(), so a waiter released by it knows the worker holds nothing
    // of the pipeline any more.
    if (playbin)
        gst_object_unref(playbin);
    // Written before the flag that publishes it. A file that gets Prepared only after the deadline
    // stays MediaOffline, as a poll in between would already have reported.
    state->m_timedOut = state->m_deadline.hasExpired();
    state->finish();
    if (hooks.onFinished)
        hooks.onFinished();
}

void AsyncFilePreparation::finish()
{
    {
        // Storing under the mutex closes the gap between a waiter's check of the flag and its
        // going to sleep, where the notification would be lost. The release order makes m_result
        // and m_timedOut visible to whoever sees the flag.
        std::lock_guard lock(m_mutex);
        m_finished.store(true, std::memory_order_release);
    }
    m_finishedCondition.notify_all();
}

int AsyncFilePreparation::status() const
{
    // A cancel outranks the outcome, even a Prepared one. An unfinished preparation reads as
    // MediaOffline once the deadline passes, while the worker may still be busy with the playbin.
    if (m_cancelled.load())
        return Cancelled;
    if (isFinished())
        return m_timedOut ? MediaOffline : m_result.status;
    return m_deadline.hasExpired() ? MediaOffline : Running;
}

std::function<void()> AsyncFilePreparation::retire(std::shared_ptr<AsyncFilePreparation> preparation)
{
    if (!preparation)
        return {};
    // The cancel takes effect at once, the wait only when the returned function is run, on a
    // thread that can afford to block: it has no time limit, since a cancel cannot interrupt a
    // GStreamer call in progress.
    preparation->cancel();
    return [preparation] {
        std::unique_lock lock(preparation->m_mutex);
        preparation->m_finishedCondition.wait(lock, [&] { return preparation->isFinished(); });
    };
}

AsyncFilePreparation::Result AsyncFilePreparation::prepare(GstElement* pipeline, Request request,
                                                           const std::function<void()>& beforeSeek) const
{
    // Starts as Failed with no message. Returns on cancel or expiry leave it so, because status()
    // then answers Cancelled or MediaOffline without it.
    Result result;
    const QFileInfo file(request.path);
    if (!file.exists() || !file.isFile()) {
        result.status = MediaOffline;
        return result;
    }
    if (isCancelledOrExpired() || !pipeline)
        return result;

    // A still on any player is refused from its header: decoding and uploading a huge picture fills
    // the memory and fails at the GL texture limit on every frame.
    if (const StillImageCheck still = checkStillImage(request.path); !still.problem.isEmpty()) {
        result.message = still.problem;
        return result;
    }
    // So is a video too large for the outputs, or a file of more streams than a playbin builds in
    // time, from its parsed streams.
    if (const QString problem = parsedStreamsProblem(request.path, parseBound(m_deadline)); !problem.isEmpty()) {
        result.message = problem;
        return result;
    }
    if (request.detectStillImage) {
        const QString mime =
            QMimeDatabase().mimeTypeForFile(request.path, QMimeDatabase::MatchContent).name();
        if (isCancelledOrExpired())
            return result;
        if (!mime.startsWith(QLatin1String("image/"))) {
            // Removes a freeze that an earlier picture may have left in this playbin.
            g_object_set(pipeline, "video-filter", nullptr, nullptr);
        } else {
            // The picture is decoded once; each repeat is uploaded and converted again on the GPU,
            // so a few a second keep it shown at a fraction of the cost of the program rate.
            GstElement* freeze = gst_parse_bin_from_description(
                "imagefreeze ! capsfilter caps=video/x-raw,framerate=5/1", TRUE, nullptr);
            if (!freeze) {
                result.message = QStringLiteral("Could not create the still image filter.");
                return result;
            }
            gst_object_ref_sink(freeze);
            g_object_set(pipeline, "video-filter", freeze, nullptr);
            gst_object_unref(freeze);
            // The asked In and Out are dropped for a picture; at rate 1.0 the request then counts
            // as plain and no seek follows.
            request.inMs = 0;
            request.outMs = -1;
            result.isStillImage = true;
        }
    }

    g_object_set(pipeline, "uri", fileUri(request.path).constData(), nullptr);
    if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        return busFailure(pipeline, QStringLiteral("Could not prepare the media pipeline."));
    }

    const bool plain = request.inMs == 0 && request.outMs < 0 && request.rate == 1.0;
    bool sought = false;
    // One loop serves two waits: for the first preroll and, once sought is set, for the one the
    // flushing seek sets off. Both end at PAUSED with no change pending.
    for (;;) {
        if (isCancelledOrExpired())
            return result;
        GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
        const GstStateChangeReturn state = gst_element_get_state(pipeline, &current, &pending, kStateQueryNs);
        if (state == GST_STATE_CHANGE_FAILURE) {
            return busFailure(pipeline, QStringLiteral("Could not prepare the media pipeline."));
        }
        if (state != GST_STATE_CHANGE_SUCCESS || current != GST_STATE_PAUSED || pending != GST_STATE_VOID_PENDING)
            continue;

        gint videoStreams = 0, audioStreams = 0;
        g_object_get(pipeline, "n-video", &videoStreams, "n-audio", &audioStreams, nullptr);
        result.hasVideo = videoStreams > 0;
        result.hasAudio = audioStreams > 0;
        if (!result.hasVideo && !result.hasAudio) {
            result.message = QStringLiteral("No playable video or audio streams were found.");
            return result;
        }
        if (!sought)
            result.durationEstimated = !result.isStillImage && durationOnlyEstimated(pipeline);
        if (plain) {
            result.status = Prepared;
            return result;
        }
        if (sought) {
            // PAUSED alone does not prove the seek has landed, so the position must agree with In
            // too. It is asked again every 5 ms until the deadline.
            gint64 position = 0;
            if (gst_element_query_position(pipeline, GST_FORMAT_TIME, &position)
                && std::llabs(position / GST_MSECOND - request.inMs) <= kPositionToleranceMs) {
                result.status = Prepared;
                return result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // In a file of 60000 ms an In of 60000 is refused, as nothing would be left to play; an
        // Out of 60000 passes and 60001 does not. Without a known duration the points go to the
        // seek unchecked.
        gint64 duration = 0;
        if (gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration) && duration >= 1) {
            const qint64 durationMs = duration / GST_MSECOND;
            if (request.inMs >= durationMs || (request.outMs >= 0 && request.outMs > durationMs)) {
                result.message = QStringLiteral("The In or Out point exceeds the media duration.");
                return result;
            }
        }
        if (beforeSeek && !m_cancelled.load())
            beforeSeek();
        const bool stopSet = request.outMs >= 0;
        // FLUSH drops the data prerolled from the start, and ACCURATE asks for the exact spot
        // rather than a nearby keyframe.
        if (!gst_element_seek(pipeline, request.rate, GST_FORMAT_TIME,
                              GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), GST_SEEK_TYPE_SET,
                              request.inMs * GST_MSECOND, stopSet ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE,
                              stopSet ? request.outMs * gint64(GST_MSECOND) : gint64(-1))) {
            result.message = QStringLiteral("Could not prepare the In/Out points.");
            return result;
        }
        sought = true;
    }
}

} // namespace kelmar
