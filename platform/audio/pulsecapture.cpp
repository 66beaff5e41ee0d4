/*
 * Records audio from one PulseAudio source and hands it to a callback, fragment by fragment, on
 * the caller's own thread. The calls go in the order open, start, run: open picks the source and
 * copies its sample spec and channel map, start connects a record stream with exactly those, and
 * run turns the main loop until a callback or a loop error sets finished. The stream's callbacks
 * share one Impl through their data pointer and leave the outcome there for run to report. Another
 * thread ends a run through CaptureStopSignal, whose eventfd wakes the loop.
 */
#include "audio/pulsecapture.h"

#include "audio/pulseconnection.h"

#include <pulse/pulseaudio.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace kelmar::platform {

namespace {

constexpr int kServerTimeoutMs = 5000;
constexpr std::uint64_t kFragmentUsec = 10000; // the stream's period, as a shared-mode engine's default

struct SpeakerOfPosition {
    pa_channel_position_t position;
    CaptureSpeaker speaker;
};

constexpr SpeakerOfPosition kSpeakers[] = {
    {PA_CHANNEL_POSITION_MONO, CaptureSpeaker::Mono},
    {PA_CHANNEL_POSITION_FRONT_LEFT, CaptureSpeaker::FrontLeft},
    {PA_CHANNEL_POSITION_FRONT_RIGHT, CaptureSpeaker::FrontRight},
    {PA_CHANNEL_POSITION_FRONT_CENTER, CaptureSpeaker::FrontCenter},
    {PA_CHANNEL_POSITION_LFE, CaptureSpeaker::LowFrequency},
    {PA_CHANNEL_POSITION_REAR_LEFT, CaptureSpeaker::RearLeft},
    {PA_CHANNEL_POSITION_REAR_RIGHT, CaptureSpeaker::RearRight},
    {PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER, CaptureSpeaker::FrontLeftOfCenter},
    {PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER, CaptureSpeaker::FrontRightOfCenter},
    {PA_CHANNEL_POSITION_REAR_CENTER, CaptureSpeaker::RearCenter},
    {PA_CHANNEL_POSITION_SIDE_LEFT, CaptureSpeaker::SideLeft},
    {PA_CHANNEL_POSITION_SIDE_RIGHT, CaptureSpeaker::SideRight},
    {PA_CHANNEL_POSITION_TOP_CENTER, CaptureSpeaker::TopCenter},
    {PA_CHANNEL_POSITION_TOP_FRONT_LEFT, CaptureSpeaker::TopFrontLeft},
    {PA_CHANNEL_POSITION_TOP_FRONT_CENTER, CaptureSpeaker::TopFrontCenter},
    {PA_CHANNEL_POSITION_TOP_FRONT_RIGHT, CaptureSpeaker::TopFrontRight},
    {PA_CHANNEL_POSITION_TOP_REAR_LEFT, CaptureSpeaker::TopRearLeft},
    {PA_CHANNEL_POSITION_TOP_REAR_CENTER, CaptureSpeaker::TopRearCenter},
    {PA_CHANNEL_POSITION_TOP_REAR_RIGHT, CaptureSpeaker::TopRearRight},
};

CaptureSpeaker speakerOf(pa_channel_position_t position)
{
    for (const auto& entry : kSpeakers) {
        if (entry.position == position)
            return entry.speaker;
    }
    return CaptureSpeaker::Other; // the auxiliary channels and the rest
}

// Only the little-endian forms a shared-mode engine would offer; 24 bits in 32 would read as
// 32-bit samples 48 dB too low, so it is not taken either.
CaptureSampleType sampleTypeOf(pa_sample_format_t format, int* bits)
{
    switch (format) {
    case PA_SAMPLE_U8:
        *bits = 8;
        return CaptureSampleType::U8;
    case PA_SAMPLE_S16LE:
        *bits = 16;
        return CaptureSampleType::S16LE;
    case PA_SAMPLE_S24LE:
        *bits = 24;
        return CaptureSampleType::S24LE;
    case PA_SAMPLE_S32LE:
        *bits = 32;
        return CaptureSampleType::S32LE;
    case PA_SAMPLE_FLOAT32LE:
        *bits = 32;
        return CaptureSampleType::F32LE;
    // The width is still filled in from the library's sample size, so PA_SAMPLE_S24_32LE gives 4 *
    // 8 = 32 bits. open does not fail on such a format; Unsupported is the caller's only sign of
    // it.
    default:
        *bits = int(pa_sample_size_of_format(format)) * 8;
        return CaptureSampleType::Unsupported;
    }
}

struct SourceLookup {
    bool done = false;
    bool found = false;
    std::string name;
    bool monitor = false;
    bool filter = false;
    pa_sample_spec spec{};
    pa_channel_map map{};
};

// Called once with the source and once more with eol set; a failed lookup brings only the eol
// call, which leaves found false. The info lives no longer than the callback, so the fields are
// copied out.
void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* data)
{
    auto* lookup = static_cast<SourceLookup*>(data);
    if (eol) {
        lookup->done = true;
        return;
    }
    if (!info)
        return;
    lookup->found = true;
    lookup->name = info->name ? info->name : "";
    lookup->monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    const char* deviceClass = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_CLASS);
    lookup->filter = deviceClass && std::strcmp(deviceClass, "filter") == 0;
    lookup->spec = info->sample_spec;
    lookup->map = info->channel_map;
}

void onSinkExists(pa_context*, const pa_sink_info* info, int, void* data)
{
    if (info)
        *static_cast<bool*>(data) = true;
}

void onServerInfo(pa_context*, const pa_server_info* info, void* data)
{
    if (info && info->default_source_name)
        *static_cast<std::string*>(data) = info->default_source_name;
}

} // namespace

// Non-blocking matters to reset: reading a counter at zero then fails with EAGAIN instead of
// hanging.
CaptureStopSignal::CaptureStopSignal() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CaptureStopSignal::~CaptureStopSignal()
{
    if (m_fd >= 0)
        close(m_fd);
}

void CaptureStopSignal::set()
{
    // Only the call that flips the flag writes, so repeated calls leave the counter at 1. The flag
    // goes up before the write, so a loop woken by the descriptor already finds isSet true.
    if (m_set.exchange(true, std::memory_order_acq_rel))
        return;
    const std::uint64_t one = 1;
    while (write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void CaptureStopSignal::reset()
{
    // Takes the counter back to zero. Left above zero, the descriptor would stay readable and
    // onStop would end the next run at once.
    std::uint64_t value = 0;
    while (read(m_fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
    m_set.store(false, std::memory_order_release);
}

std::uint64_t captureAgeNs(std::uint64_t latencyUsec, bool negative)
{
    // A source that ran ahead of its clock has a negative latency; until the stream has received
    // more than that, the library hands it back wrapped around (no flag), as an age of centuries.
    if (negative || latencyUsec > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return 0;
    // The cap comes before the multiplication so that the product cannot overflow: 2500 usec gives
    // 2500000 ns, and anything above 18446744073709551 usec is held at that value.
    return std::min(latencyUsec, std::numeric_limits<std::uint64_t>::max() / 1000) * 1000;
}

// The callbacks hold this object's address, so it must not move while the stream lives. The
// connection is a member and is destroyed after the destructor's body, which has by then released
// the timer, the watch and the stream that depend on its main loop.
struct PulseCaptureRun::Impl {
    const CaptureStopSignal* stop = nullptr;
    PulseConnection connection;
    CaptureFormat format;
    std::string source;
    pa_sample_spec spec{};
    pa_channel_map map{};
    pa_stream* stream = nullptr;
    pa_io_event* stopEvent = nullptr;
    pa_time_event* stallTimer = nullptr;
    std::uint64_t periodNs = kFragmentUsec * 1000;

    // The state of one run, read by the loop.
    const PacketHandler* handler = nullptr;
    bool finished = false;
    bool ok = true;
    CaptureError failure;
    bool overflowed = false;

    ~Impl()
    {
        pa_mainloop_api* api = connection.isValid() ? pa_mainloop_get_api(connection.mainloop()) : nullptr;
        if (stallTimer)
            api->time_free(stallTimer);
        if (stopEvent)
            api->io_free(stopEvent);
        if (stream) {
            // The callbacks go first: disconnecting changes the stream's state, and onStreamState
            // must not run on an Impl being torn down.
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_set_suspended_callback(stream, nullptr, nullptr);
            pa_stream_set_overflow_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
    }

    void fail(CaptureFailure kind, const std::string& detail)
    {
        // The first outcome wins: an error after a stop does not make the run a failure, and a
        // second error does not replace the first one's detail.
        if (finished)
            return;
        finished = true;
        ok = false;
        failure = {kind, detail};
    }

    void finishQuietly() { finished = true; }

    void armStallTimer()
    {
        // The clock is monotonic and counts microseconds, so the limit becomes now + 2000000. Each
        // read callback pushes the one timer forward again.
        const pa_usec_t when = pa_rtclock_now() + pa_usec_t(kStallLimitMs) * 1000;
        if (stallTimer)
            pa_context_rttime_restart(connection.context(), stallTimer, when);
        else
            stallTimer = pa_context_rttime_new(connection.context(), when, &Impl::onStall, this);
    }

    static void onStall(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
    {
        static_cast<Impl*>(data)->fail(CaptureFailure::Stalled, "no capture data for 2000 ms");
    }

    static void onStop(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* data)
    {
        static_cast<Impl*>(data)->finishQuietly();
    }

    static void onStreamState(pa_stream* s, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            self->fail(CaptureFailure::StreamLost, self->connection.lastError());
    }

    static void onSuspended(pa_stream* s, void* data)
    {
        // Resuming triggers this callback too, and an error gives a negative value, so only an
        // exact 1 ends the run.
        if (pa_stream_is_suspended(s) == 1)
            static_cast<Impl*>(data)->fail(CaptureFailure::Suspended, "the capture source was suspended");
    }

    static void onOverflow(pa_stream*, void* data) { static_cast<Impl*>(data)->overflowed = true; }

    static void onRead(pa_stream* s, size_t, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        self->armStallTimer();
        // One callback drains all that is buffered. The main loop cannot dispatch onStop
        // meanwhile, so the stop flag is checked before each fragment.
        while (!self->finished) {
            if (self->stop->isSet()) {
                self->finishQuietly();
                return;
            }
            const void* bytes = nullptr;
            size_t length = 0;
            if (pa_stream_peek(s, &bytes, &length) < 0) {
                self->fail(CaptureFailure::Read, self->connection.lastError());
                return;
            }
            // Nothing is buffered, so there is nothing to drop. A hole differs: bytes is null but
            // length is above zero, and it must be dropped like data.
            if (length == 0)
                return;
            CapturePacket packet;
            packet.data = bytes;
            packet.bytes = length;
            // With 16-bit stereo blockAlign is 4, so 1920 bytes are 480 frames.
            packet.frames = self->format.blockAlign > 0 ? length / std::size_t(self->format.blockAlign) : 0;
            packet.discontinuity = std::exchange(self->overflowed, false);
            pa_usec_t latency = 0;
            int negative = 0;
            // Asked before the drop, while the read position still stands at this fragment's
            // start. Until timing data has arrived the call fails and ageNs stays empty.
            if (pa_stream_get_latency(s, &latency, &negative) == 0)
                packet.ageNs = captureAgeNs(latency, negative != 0);
            // A fragment without a whole frame skips the handler but is still dropped. The data
            // pointer is good only until that drop, so the handler must copy what it keeps.
            const bool goOn = packet.frames == 0 || (*self->handler)(packet);
            if (pa_stream_drop(s) < 0) {
                self->fail(CaptureFailure::Release, self->connection.lastError());
                return;
            }
            if (!goOn) {
                self->finishQuietly();
                return;
            }
        }
    }
};

PulseCaptureRun::PulseCaptureRun(const CaptureStopSignal* stop) : d(std::make_unique<Impl>())
{
    d->stop = stop;
}

PulseCaptureRun::~PulseCaptureRun() = default;

const CaptureFormat& PulseCaptureRun::format() const
{
    return d->format;
}

const std::string& PulseCaptureRun::sourceName() const
{
    return d->source;
}

std::uint64_t PulseCaptureRun::periodNs() const
{
    return d->periodNs;
}

bool PulseCaptureRun::open(const std::string& sourceName, bool useDefault, CaptureError* error)
{
    std::string text;
    if (!d->connection.isValid() || !d->connection.connect("kelmar raw capture", kServerTimeoutMs, &text)) {
        *error = {CaptureFailure::Connect, text.empty() ? std::string("no main loop") : text};
        return false;
    }
    pa_context* context = d->connection.context();
    std::string name = sourceName;
    if (useDefault) {
        // The name passed in is discarded, so an empty string after the query means that the
        // server named no default.
        name.clear();
        if (!d->connection.wait(pa_context_get_server_info(context, onServerInfo, &name), kServerTimeoutMs)) {
            *error = {CaptureFailure::Resolve, d->connection.lastError()};
            return false;
        }
        if (name.empty()) {
            *error = {CaptureFailure::Resolve, "the server has no default source"};
            return false;
        }
    }
    if (name.empty()) {
        *error = {CaptureFailure::Resolve, "no source named"};
        return false;
    }
    SourceLookup lookup;
    if (!d->connection.wait(pa_context_get_source_info_by_name(context, name.c_str(), onSourceInfo, &lookup),
                            kServerTimeoutMs)) {
        *error = {CaptureFailure::Resolve, d->connection.lastError()};
        return false;
    }
    if (!lookup.found) {
        // Taken before the sink query, which can overwrite the context's last error. That query
        // only refines the message: if it fails, isSink stays false and this text is reported.
        const std::string lookupError = d->connection.lastError();
        bool isSink = false;
        d->connection.wait(pa_context_get_sink_info_by_name(context, name.c_str(), onSinkExists, &isSink),
                           kServerTimeoutMs);
        *error = isSink ? CaptureError{CaptureFailure::NotCapture, "the device is an output"}
                        : CaptureError{CaptureFailure::Resolve, lookupError};
        return false;
    }
    if (lookup.monitor) {
        *error = {CaptureFailure::NotCapture, "the source is an output's monitor"};
        return false;
    }
    if (lookup.filter) {
        *error = {CaptureFailure::Processed, "the source is processed capture"};
        return false;
    }
    d->source = lookup.name;
    d->spec = lookup.spec;
    d->map = lookup.map;
    CaptureFormat& format = d->format;
    // Empties positions, since the loop below appends. A 48 kHz stereo S16LE source ends up with
    // 16 bits, blockAlign 4 and the positions FrontLeft and FrontRight.
    format = {};
    format.sampleType = sampleTypeOf(lookup.spec.format, &format.bitsPerSample);
    format.rate = lookup.spec.rate;
    format.channels = lookup.spec.channels;
    format.blockAlign = int(pa_frame_size(&lookup.spec));
    for (int i = 0; i < lookup.map.channels; ++i)
        format.positions.push_back(speakerOf(lookup.map.map[i]));
    return true;
}

bool PulseCaptureRun::start(CaptureError* error)
{
    pa_context* context = d->connection.context();
    d->stream = pa_stream_new(context, "KELMAR raw capture", &d->spec, &d->map);
    if (!d->stream) {
        *error = {CaptureFailure::StreamSetup, d->connection.lastError()};
        return false;
    }
    // All ones leaves a field to the server, and tlength, prebuf and minreq concern playback only.
    // For 48 kHz 16-bit stereo, the 10 ms fragment is 480 frames, or 1920 bytes.
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = attr.prebuf = attr.minreq = std::uint32_t(-1);
    attr.fragsize = std::uint32_t(pa_usec_to_bytes(kFragmentUsec, &d->spec));
    // The two timing flags keep latency data fresh and interpolated on the client, which onRead
    // relies on for ageNs. ADJUST_LATENCY lets the server fit the source's own latency to
    // fragsize.
    const auto flags = pa_stream_flags_t(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                         PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_NO_REMIX_CHANNELS |
                                         PA_STREAM_NO_REMAP_CHANNELS);
    if (pa_stream_connect_record(d->stream, d->source.c_str(), &attr, flags) < 0) {
        *error = {CaptureFailure::StreamSetup, d->connection.lastError()};
        return false;
    }
    pa_stream* stream = d->stream;
    // A bad state ends the wait as well as a ready one, so a refused stream is reported at once
    // with the server's text.
    const bool settled = d->connection.runUntil([stream] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    }, kServerTimeoutMs);
    if (!settled || pa_stream_get_state(stream) != PA_STREAM_READY) {
        *error = {CaptureFailure::StreamSetup, settled ? d->connection.lastError() : std::string("stream timed out")};
        return false;
    }
    // The server may settle on another size: 3840 bytes at 192000 bytes per second are 20000 usec,
    // so 20000000 ns. Without attributes the 10 ms default stands.
    if (const pa_buffer_attr* actual = pa_stream_get_buffer_attr(stream))
        d->periodNs = std::uint64_t(pa_bytes_to_usec(actual->fragsize, &d->spec)) * 1000;
    return true;
}

bool PulseCaptureRun::run(const PacketHandler& handler, CaptureError* error)
{
    pa_mainloop_api* api = pa_mainloop_get_api(d->connection.mainloop());
    d->handler = &handler;
    d->finished = false;
    d->ok = true;
    d->failure = {};
    d->stopEvent = api->io_new(api, d->stop->fd(), PA_IO_EVENT_INPUT, &Impl::onStop, d.get());
    pa_stream_set_state_callback(d->stream, &Impl::onStreamState, d.get());
    pa_stream_set_suspended_callback(d->stream, &Impl::onSuspended, d.get());
    pa_stream_set_overflow_callback(d->stream, &Impl::onOverflow, d.get());
    pa_stream_set_read_callback(d->stream, &Impl::onRead, d.get());
    // Armed before the first fragment, so a source that never delivers also ends as Stalled.
    d->armStallTimer();
    if (d->stop->isSet())
        d->finishQuietly();
    pa_mainloop* loop = d->connection.mainloop();
    while (!d->finished) {
        // Blocks until there is an event. The callbacks run inside this call on this thread, so
        // finished and the other run state need no lock.
        if (pa_mainloop_iterate(loop, 1, nullptr) < 0)
            d->fail(CaptureFailure::Loop, "the capture main loop failed");
    }
    // The handler belongs to the caller and may be gone after the return, while the stream stays
    // connected; onRead must not be called again.
    pa_stream_set_read_callback(d->stream, nullptr, nullptr);
    d->handler = nullptr;
    if (!d->ok)
        *error = d->failure;
    return d->ok;
}

} // namespace kelmar::platform
