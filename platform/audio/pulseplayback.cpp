/*
 * Plays interleaved stereo float frames through a PulseAudio stream whose main loop runs inside
 * the caller's own calls. open() connects, creates the stream paused, fills its buffer with
 * silence and starts it; after that the caller waits, asks how many frames fit and writes them.
 * The callbacks do no audio work: they record in the shared state what happened, and wait() turns
 * that into one event.
 */
#include "audio/pulseplayback.h"

#include "audio/pulseconnection.h"

#include <pulse/pulseaudio.h>

#include <vector>

namespace kelmar::platform {

namespace {
constexpr int kServerTimeoutMs = 5000;
}

struct PulsePlayback::Impl {
    int parentFd = -1;
    PulseConnection connection;
    pa_stream* stream = nullptr;
    pa_io_event* parentEvent = nullptr;
    // Not cleared again, so later waits keep reporting the parent's end.
    bool parentGone = false;
    bool writeRequested = false;
    bool failed = false;
    std::size_t bufferFrames = 0;
    int error = 0;
    std::string text;

    // The body runs before the connection member is destroyed, so the loop and the context are
    // still there to free the event and the stream.
    ~Impl()
    {
        if (parentEvent)
            pa_mainloop_get_api(connection.mainloop())->io_free(parentEvent);
        if (stream) {
            // The callbacks go first: a disconnect ends in the terminated state, which onState()
            // would record as a failure.
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
    }

    // Returns false so that a caller can return it directly. A code of 0 becomes PA_ERR_UNKNOWN,
    // because errorCode() uses 0 for no failure.
    bool fail(int code, const std::string& what)
    {
        failed = true;
        error = code ? code : PA_ERR_UNKNOWN;
        text = what;
        return false;
    }
    bool failFromContext() { return fail(pa_context_errno(connection.context()), connection.lastError()); }

    static void onParent(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* data)
    {
        // A pidfd turns readable when its process ends, so the event alone is the news and nothing
        // is read from it.
        static_cast<Impl*>(data)->parentGone = true;
    }
    static void onWrite(pa_stream*, size_t, void* data) { static_cast<Impl*>(data)->writeRequested = true; }
    static void onState(pa_stream* s, void* data)
    {
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            static_cast<Impl*>(data)->failFromContext();
    }
};

PulsePlayback::PulsePlayback(int parentPidFd) : d(std::make_unique<Impl>())
{
    d->parentFd = parentPidFd;
}

PulsePlayback::~PulsePlayback() = default;

bool PulsePlayback::open(const std::string& sink)
{
    if (!d->connection.isValid())
        return d->fail(PA_ERR_INTERNAL, "no main loop");
    std::string text;
    if (!d->connection.connect("KELMAR PFL", kServerTimeoutMs, &text))
        return d->fail(d->connection.context() ? pa_context_errno(d->connection.context()) : PA_ERR_CONNECTIONREFUSED,
                       text);
    // The loop borrows the descriptor, which must stay open while this object watches it.
    if (d->parentFd >= 0)
        d->parentEvent = pa_mainloop_get_api(d->connection.mainloop())
                             ->io_new(pa_mainloop_get_api(d->connection.mainloop()), d->parentFd, PA_IO_EVENT_INPUT,
                                      &Impl::onParent, d.get());
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kSampleRate, 2};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    d->stream = pa_stream_new(d->connection.context(), "KELMAR PFL", &spec, &map);
    if (!d->stream)
        return d->failFromContext();
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    // 40 ms are 40000 us, at 48 kHz 1920 frames of 8 bytes, so 15360 bytes. The fields set to -1
    // are left to the server.
    attr.tlength = std::uint32_t(pa_usec_to_bytes(pa_usec_t(kTargetMs) * 1000, &spec));
    attr.prebuf = std::uint32_t(-1);
    attr.minreq = std::uint32_t(-1);
    attr.fragsize = std::uint32_t(-1);
    // Corked, so that the silence is in the buffer before playback starts; not movable, so that
    // the server does not shift the stream to another sink.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_playback(d->stream, sink.empty() ? nullptr : sink.c_str(), &attr, flags, nullptr,
                                   nullptr) < 0)
        return d->failFromContext();
    pa_stream* stream = d->stream;
    // A failed stream ends this wait too, so a refusal is reported at once and not as a timeout.
    const bool settled = d->connection.runUntil([stream] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    }, kServerTimeoutMs);
    if (!settled || pa_stream_get_state(stream) != PA_STREAM_READY)
        return settled ? d->failFromContext() : d->fail(PA_ERR_TIMEOUT, "the stream did not start");
    const pa_buffer_attr* actual = pa_stream_get_buffer_attr(stream);
    d->bufferFrames = actual ? actual->tlength / kFrameBytes : attr.tlength / kFrameBytes;
    // Installed after the checks above; from here on a failing stream reaches the caller through
    // wait().
    pa_stream_set_state_callback(stream, &Impl::onState, d.get());
    pa_stream_set_write_callback(stream, &Impl::onWrite, d.get());
    // The whole buffer silent first, then running.
    const std::size_t silent = pa_stream_writable_size(stream) / kFrameBytes;
    if (silent > 0) {
        std::vector<float> zeros(silent * 2, 0.0f);
        if (!write(zeros.data(), silent))
            return false;
    }
    pa_operation* uncork = pa_stream_cork(stream, 0, nullptr, nullptr);
    if (!uncork)
        return d->failFromContext();
    // Dropping the reference does not cancel the request; the loop turns in wait() carry it out.
    pa_operation_unref(uncork);
    return true;
}

std::size_t PulsePlayback::bufferFrames() const
{
    return d->bufferFrames;
}

PulsePlayback::Event PulsePlayback::wait(int timeoutMs)
{
    d->writeRequested = false;
    pa_mainloop* loop = d->connection.mainloop();
    // The loop takes microseconds, so 20 ms become 20000. Dispatch is where the callbacks run and
    // set the flags read below.
    if (pa_mainloop_prepare(loop, timeoutMs * 1000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
        d->fail(PA_ERR_INTERNAL, "the main loop failed");
        return Event::Failed;
    }
    if (d->parentGone)
        return Event::ParentGone;
    if (d->failed)
        return Event::Failed;
    // Other traffic can wake the loop too, so Timeout may come before timeoutMs has passed.
    return d->writeRequested ? Event::Writable : Event::Timeout;
}

std::size_t PulsePlayback::writableFrames() const
{
    const std::size_t bytes = pa_stream_writable_size(d->stream);
    // PulseAudio reports an error as size_t(-1), which would otherwise read as a huge number of
    // free frames.
    return bytes == std::size_t(-1) ? 0 : bytes / kFrameBytes;
}

bool PulsePlayback::write(const float* frames, std::size_t count)
{
    // Without a free callback PulseAudio copies the samples, so the caller may reuse its buffer at
    // once.
    if (pa_stream_write(d->stream, frames, count * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return d->failFromContext();
    return true;
}

int PulsePlayback::errorCode() const
{
    return d->error;
}

const std::string& PulsePlayback::errorText() const
{
    return d->text;
}

} // namespace kelmar::platform
