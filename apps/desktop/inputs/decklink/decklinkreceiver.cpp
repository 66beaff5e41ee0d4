/*
 * Captures DeckLink channels and feeds their video or audio to GStreamer appsrc elements. A
 * receiver looks up its channel in a process-wide registry and joins the running capture or
 * creates one with its own worker thread. That worker opens the input, reads frames in a loop and
 * pushes copies to the subscribers, timestamped to make up for the delay since capture. Locks are
 * taken in the order registry, then capture; a separate device mutex makes a new capture wait
 * until the old one has let go of the channel. The last receiver to leave only sets a flag, and
 * the worker then ends by itself.
 */
#include "inputs/decklink/decklinkreceiver.h"

#include "inputs/decklink/decklinkruntime.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <chrono>
#include <map>
#include <vector>

using namespace kelmar;

namespace {

// Both limits are in nanoseconds and count from the last video: 3 s while the add-on reports no
// signal, 5 s when it reports no such loss but no video comes.
constexpr qint64 kNoSignalLimit = 3'000'000'000LL;
constexpr qint64 kNoFramesLimit = 5'000'000'000LL;
constexpr std::uint32_t kMaxPayload = 67'108'864;
constexpr std::uint32_t kUpperFieldFirst = 0x75707072;
constexpr std::uint32_t kLowerFieldFirst = 0x6C6F7772;

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void postError(GstElement* element, GstResourceError code, const QString& text, const char* debug)
{
    // The message keeps its own copy of the error, so the error is freed here; the message itself
    // is handed over by posting it.
    const QByteArray utf8 = text.toUtf8();
    GError* error = g_error_new_literal(GST_RESOURCE_ERROR, code, utf8.constData());
    gst_element_post_message(element, gst_message_new_error(GST_OBJECT(element), error, debug));
    g_error_free(error);
}

// Holds its own reference on the appsrc, so a delivery in progress can finish after the receiver
// is gone. A copy would release that reference twice, hence no copying.
struct Subscriber {
    explicit Subscriber(GstElement* element, bool audio)
        : appsrc(GST_ELEMENT(gst_object_ref(element)))
        , audio(audio)
    {
    }
    ~Subscriber() { gst_object_unref(appsrc); }
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;
    GstElement* appsrc;
    bool audio;
};

// One channel's capture, shared by its receivers and kept alive by its worker's closure. The mutex
// guards subscribers and lastSubscriberId; stopping is atomic because the worker polls it without
// the lock. Once true it stays true: a stopped capture is replaced, not restarted.
struct Capture : std::enable_shared_from_this<Capture> {
    std::mutex mutex;
    // Passed on from a stopping capture to its replacement, so that their workers cannot have the
    // same input open at once.
    std::shared_ptr<std::mutex> deviceMutex = std::make_shared<std::mutex>();
    QString uri;
    std::map<quint64, std::shared_ptr<Subscriber>> subscribers;
    quint64 lastSubscriberId = 0;
    std::atomic<bool> stopping{false};
    // Device times are in 100-ns units, steady times in nanoseconds. baseDeviceTime and
    // baseSteadyTime mark the same moment on the two clocks; -1 means not set yet.
    qint64 baseDeviceTime = -1;
    qint64 lastVideoTime = -1;
    qint64 baseSteadyTime = 0;

    void run();
    void loop(DeckLinkAddonLibrary& library, DeckLinkRuntimeState& state);
    void fail(const QString& message);
    void deliver(const Subscriber& subscriber, const DeckLinkInputFrame& frame);
};

struct Registry {
    std::mutex mutex;
    // Weak, so the registry keeps no capture alive. An expired entry also means that its worker is
    // done, since the worker's closure holds the capture.
    std::map<QString, std::weak_ptr<Capture>> captures;
};

Registry& captureRegistry()
{
    // Never deleted, so a receiver destroyed late in process exit can still lock it.
    static Registry* const registry = new Registry;
    return *registry;
}

// Takes the capture mutex, so the caller must not hold it. Receivers test stopping under the same
// lock: one that joined before gets the error, one that comes later starts a new capture.
void Capture::fail(const QString& message)
{
    std::lock_guard lock(mutex);
    stopping = true;
    for (const auto& [id, subscriber] : subscribers)
        postError(subscriber->appsrc, GST_RESOURCE_ERROR_READ, message, "DeckLink input");
}

void Capture::run()
{
    DeckLinkRuntimeState& state = deckLinkRuntimeState();
    const std::shared_ptr<std::mutex> device = deviceMutex;
    try {
        // Waits while a replaced capture still has the device. stopping is tested only after that
        // wait, so a capture whose receivers left meanwhile never opens the input. The library
        // lives inside this lock's scope and is destroyed before the device is released.
        std::lock_guard hold(*device);
        if (!stopping && !state.stopRequested) {
            DeckLinkAddonLibrary library;
            discoverDeckLinkChannels(library);
            DeckLinkSourceAddress address;
            DeckLinkError error;
            if (!library.context || !parseDeckLinkUri(uri, &address)
                || library.media->startInput(library.context, &address, error.buffer, kDeckLinkErrorCapacity) != 0) {
                // The most specific text wins: the error of this call, then the library's own,
                // then a general sentence.
                QString message = error.text();
                if (message.isEmpty())
                    message = library.errorText;
                if (message.isEmpty())
                    message = QStringLiteral("Selected DeckLink input is unavailable.");
                fail(message);
            } else {
                loop(library, state);
                DeckLinkError stopError;
                library.media->stopInput(library.context, stopError.buffer, kDeckLinkErrorCapacity);
            }
        }
    } catch (...) {
        fail(QStringLiteral("DeckLink capture worker failed."));
    }
    // stopping is set first, so that new receivers start a fresh capture. The count falls last,
    // because isStopped() may turn true right after it.
    stopping = true;
    --state.activeCaptures;
}

void Capture::loop(DeckLinkAddonLibrary& library, DeckLinkRuntimeState& state)
{
    qint64 lastVideoSeen = steadyNs();
    if (stopping)
        return;
    for (;;) {
        if (state.stopRequested)
            return;
        if (!state.inputEnabled) {
            fail(QStringLiteral("DeckLink input was disabled."));
            return;
        }
        DeckLinkInputFrame frame{};
        DeckLinkError error;
        if (library.media->readInputFrame(library.context, &frame, 15, error.buffer, kDeckLinkErrorCapacity) != 0) {
            fail(error.text());
            return;
        }
        const qint64 now = steadyNs();
        if (frame.noSignal != 0) {
            if (now - lastVideoSeen > kNoSignalLimit) {
                fail(QStringLiteral("DeckLink input has no signal."));
                return;
            }
        } else {
            // Audio alone does not move lastVideoSeen, so an input that delivers sound but no
            // picture fails after 5 s too.
            const bool hasVideo = frame.videoSize != 0;
            if (hasVideo)
                lastVideoSeen = now;
            if (now - lastVideoSeen > kNoFramesLimit) {
                fail(QStringLiteral("No DeckLink input frames arrived; check signal and input format."));
                return;
            }
            if (hasVideo || frame.audioFrames != 0) {
                const qint64 time = hasVideo ? frame.videoTime : frame.audioTime;
                // Sets the base at the first data and again when video time jumps back. With a
                // base of 0, a restart from 900000 to 0 would otherwise be taken for 90 ms of
                // latency.
                if (baseDeviceTime == -1 || (hasVideo && frame.videoTime < lastVideoTime)) {
                    baseDeviceTime = time;
                    baseSteadyTime = steadyNs();
                }
                if (hasVideo)
                    lastVideoTime = frame.videoTime;
                // Copied under the lock but delivered without it, so a slow push does not hold up
                // receivers that come or go. A receiver that has just left may still get this one
                // frame.
                std::vector<std::shared_ptr<Subscriber>> round;
                {
                    std::lock_guard lock(mutex);
                    for (const auto& [id, subscriber] : subscribers)
                        round.push_back(subscriber);
                }
                for (const auto& subscriber : round)
                    deliver(*subscriber, frame);
            }
        }
        if (stopping)
            return;
    }
}

// Turns a captured frame into a timestamped buffer for one subscriber. A frame without the
// subscriber's kind of data, or with sizes that do not add up, is dropped without an error.
void Capture::deliver(const Subscriber& subscriber, const DeckLinkInputFrame& frame)
{
    const unsigned char* data = subscriber.audio ? reinterpret_cast<const unsigned char*>(frame.audio) : frame.video;
    // An audio frame takes 8 bytes: two channels of 32-bit samples.
    const std::uint64_t size = subscriber.audio ? std::uint64_t(frame.audioFrames) * 8 : frame.videoSize;
    if (!data || size == 0 || size > kMaxPayload)
        return;
    QByteArray capsText;
    std::uint64_t payload = size;
    std::uint64_t line = 0;
    if (!subscriber.audio) {
        const std::uint64_t bytesPerPixel = frame.pixelFormat == 1 ? 4 : frame.pixelFormat == 2 ? 2 : 0;
        line = std::uint64_t(frame.width) * bytesPerPixel;
        // 64-bit products: the add-on's sizes must not wrap past the check.
        if (frame.width < 1 || frame.width > 4096 || frame.height < 1 || frame.height > 2160 || frame.frameDuration == 0
            || frame.timeScale == 0 || bytesPerPixel == 0 || frame.rowBytes < line
            || std::uint64_t(frame.rowBytes) * frame.height != size)
            return;
        // Row padding is left out. UYVY at 1000 x 500 needs 2000 bytes per row, so with rowBytes
        // 2048 a size of 1024000 shrinks to a payload of 1000000.
        payload = line * frame.height;
        const bool interlaced = frame.fieldDominance == kUpperFieldFirst || frame.fieldDominance == kLowerFieldFirst;
        // The frame rate is timeScale over frameDuration: 30000 and 1001 give 30000/1001, about
        // 29.97 frames per second.
        capsText = QStringLiteral("video/x-raw,format=%1,width=%2,height=%3,framerate=%4/%5,pixel-aspect-ratio=1/1,"
                                  "interlace-mode=%6")
                       .arg(frame.pixelFormat == 1 ? QStringLiteral("BGRA") : QStringLiteral("UYVY"))
                       .arg(frame.width)
                       .arg(frame.height)
                       .arg(frame.timeScale)
                       .arg(frame.frameDuration)
                       .arg(interlaced ? QStringLiteral("interleaved") : QStringLiteral("progressive"))
                       .toUtf8();
        if (interlaced)
            capsText += frame.fieldDominance == kUpperFieldFirst ? ",field-order=top-field-first"
                                                                 : ",field-order=bottom-field-first";
    }
    GstCaps* caps = subscriber.audio ? gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S32LE", "rate",
                                                           G_TYPE_INT, 48000, "channels", G_TYPE_INT, 2, "layout",
                                                           G_TYPE_STRING, "interleaved", nullptr)
                                     : gst_caps_from_string(capsText.constData());
    if (!caps)
        return;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, gsize(payload), nullptr);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        if (buffer)
            gst_buffer_unref(buffer);
        gst_caps_unref(caps);
        return;
    }
    if (subscriber.audio) {
        memcpy(map.data, data, gsize(payload));
    } else {
        for (std::uint32_t y = 0; y < frame.height; ++y)
            memcpy(map.data + gsize(y) * line, data + gsize(y) * frame.rowBytes, gsize(line));
    }
    gst_buffer_unmap(buffer, &map);

    const qint64 frameTime = subscriber.audio ? frame.audioTime : frame.videoTime;
    // The frame's delay is the steady time since the base minus the device time since the base. A
    // frame 400000 units (40 ms) after the base, handled 45 ms after it, is 5 ms late. A negative
    // result counts as 0.
    const qint64 latency = std::max<qint64>(0, (baseDeviceTime - frameTime) * 100 + (steadyNs() - baseSteadyTime));
    // Clock times are unsigned, so both subtractions are guarded: a running time of 2 ms with 5 ms
    // latency gives 0 instead of wrapping. Without a clock the buffer keeps no PTS.
    if (GstClock* clock = gst_element_get_clock(subscriber.appsrc)) {
        const GstClockTime base = gst_element_get_base_time(subscriber.appsrc);
        const GstClockTime now = gst_clock_get_time(clock);
        gst_object_unref(clock);
        if (GST_CLOCK_TIME_IS_VALID(base) && GST_CLOCK_TIME_IS_VALID(now)) {
            const GstClockTime running = now >= base ? now - base : 0;
            GST_BUFFER_PTS(buffer) = running < GstClockTime(latency) ? 0 : running - GstClockTime(latency);
        }
    }
    // 480 audio frames last 10000000 ns. A video duration below 1 is raised to one unit, 100 ns.
    GST_BUFFER_DURATION(buffer) = subscriber.audio ? GstClockTime(frame.audioFrames) * GST_SECOND / 48000
                                                   : GstClockTime(std::max<qint64>(frame.videoDuration, 1)) * 100;
    // Equal caps are left as they are: a new caps event per frame would renegotiate downstream.
    GstCaps* current = gst_app_src_get_caps(GST_APP_SRC(subscriber.appsrc));
    if (!current || !gst_caps_is_equal(current, caps))
        gst_app_src_set_caps(GST_APP_SRC(subscriber.appsrc), caps);
    if (current)
        gst_caps_unref(current);
    gst_caps_unref(caps);
    // The push takes over the buffer, which is why it is not released here as the caps are.
    gst_app_src_push_buffer(GST_APP_SRC(subscriber.appsrc), buffer);
}

} // namespace

namespace kelmar {

struct DeckLinkReceiver::Subscription {
    std::shared_ptr<Capture> capture;
    quint64 subscriberId = 0;
};

// Joins or starts the channel's capture. The registry lock is held to the end, so two receivers
// cannot both find the channel free and start two workers. Without an appsrc or a valid address
// the receiver stays without a capture.
DeckLinkReceiver::DeckLinkReceiver(const QString& uri, GstElement* appsrc, bool audio)
    : m_subscription(std::make_unique<Subscription>())
{
    DeckLinkSourceAddress address;
    if (!appsrc || !parseDeckLinkUri(uri, &address))
        return;
    const QString key = QStringLiteral("%1/%2").arg(address.device).arg(address.channel);
    Registry& registry = captureRegistry();
    std::lock_guard registryLock(registry.mutex);
    std::shared_ptr<Capture> existing = registry.captures[key].lock();
    std::unique_lock<std::mutex> captureLock;
    if (existing)
        captureLock = std::unique_lock(existing->mutex);
    // Receivers sharing a capture must ask for exactly the same URI. A stopping capture is no
    // obstacle: its replacement may use another URI and waits for the device in run().
    if (existing && !existing->stopping && existing->uri != uri) {
        postError(appsrc, GST_RESOURCE_ERROR_BUSY,
                  QStringLiteral("This DeckLink channel is already capturing another connection or format."),
                  "DeckLink input channel is busy");
        return;
    }
    std::shared_ptr<Capture> capture = existing;
    const bool fresh = !existing || existing->stopping;
    if (fresh) {
        // Released before the new capture's mutex is taken, so two capture mutexes are never held
        // together.
        if (captureLock.owns_lock())
            captureLock.unlock();
        capture = std::make_shared<Capture>();
        capture->uri = uri;
        if (existing)
            capture->deviceMutex = existing->deviceMutex;
        registry.captures[key] = capture;
        captureLock = std::unique_lock(capture->mutex);
    }
    const quint64 id = ++capture->lastSubscriberId;
    auto subscriber = std::make_shared<Subscriber>(appsrc, audio);
    capture->subscribers[id] = subscriber;
    m_subscription->capture = capture;
    m_subscription->subscriberId = id;
    if (!fresh)
        return;
    DeckLinkRuntimeState& state = deckLinkRuntimeState();
    // Counted before the start, because the worker lowers the count when it ends and a quick one
    // could otherwise take it below 0.
    ++state.activeCaptures;
    try {
        startDeckLinkThread([capture] { capture->run(); });
    } catch (...) {
        // No worker will ever run: undo the count and say so on this subscriber.
        --state.activeCaptures;
        // Calling fail() would deadlock, as this constructor still holds the capture's mutex.
        capture->stopping = true;
        postError(appsrc, GST_RESOURCE_ERROR_READ, QStringLiteral("DeckLink capture worker failed."), "DeckLink input");
    }
}

// Both locks are held, so no receiver can join between the test for emptiness and the stop.
// Nothing waits for the worker, which sees the flag after its current read. The reference to the
// capture goes with m_subscription, after the locks are released.
DeckLinkReceiver::~DeckLinkReceiver()
{
    const std::shared_ptr<Capture>& capture = m_subscription->capture;
    if (!capture)
        return;
    Registry& registry = captureRegistry();
    std::lock_guard registryLock(registry.mutex);
    std::lock_guard captureLock(capture->mutex);
    capture->subscribers.erase(m_subscription->subscriberId);
    if (capture->subscribers.empty())
        capture->stopping = true;
}

quint64 DeckLinkReceiver::subscriberId() const
{
    return m_subscription->subscriberId;
}

} // namespace kelmar
