/*
 * Captures audio on a worker thread and feeds it into the pipeline through an appsrc held in a
 * bin. Entering PLAYING starts the worker and leaving it stops and joins the worker. The worker
 * opens a PulseCaptureRun, turns its format into caps, then copies each packet into a buffer
 * stamped with running time and pushes it. Failures become element errors that carry an HRESULT
 * and a step name. The device string is shared under the object lock, the active flag is atomic,
 * and the stop signal ends the run from outside.
 */
#include "audio/kelmarwasapirawsrc.h"

#include "audio/kelmaraudioplugin.h"
#include "audio/pulsecapture.h"

#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

GST_DEBUG_CATEGORY_STATIC(kelmar_wasapi_raw_source_debug);
#define GST_CAT_DEFAULT kelmar_wasapi_raw_source_debug

namespace {

using kelmar::platform::CaptureError;
using kelmar::platform::CaptureFailure;
using kelmar::platform::CaptureFormat;
using kelmar::platform::CaptureSampleType;
using kelmar::platform::CaptureSpeaker;

// These codes all have the top bit set, so check treats each of them as a failure.
constexpr guint32 kInvalidArgument = 0x80070057;   // E_INVALIDARG
constexpr guint32 kOutOfMemory = 0x8007000E;       // E_OUTOFMEMORY
constexpr guint32 kFailed = 0x80004005;            // E_FAIL
constexpr guint32 kNotImplemented = 0x80004001;    // E_NOTIMPL
constexpr guint32 kUnsupportedFormat = 0x88890008; // AUDCLNT_E_UNSUPPORTED_FORMAT
constexpr guint32 kTimeout = 0x800705B4;           // HRESULT_FROM_WIN32(ERROR_TIMEOUT)
// Bounds the appsrc queue and is also the maximum latency the appsrc reports.
constexpr GstClockTime kMaxQueuedTime = 200 * GST_MSECOND;
// A packet of exactly this age is still accepted; only an older one is dropped.
constexpr GstClockTime kMaxPacketAge = 200 * GST_MSECOND;
constexpr char kNoFallback[] = "Shared RAW capture has no processed-input fallback.";

// Everything the bin shares with its worker. The worker must be joined before this is deleted,
// because destroying a joinable std::thread terminates the program.
struct RawSourceState {
    GstElement* appsrc = nullptr; // a child of the bin
    // Guarded by the object lock; the worker gets its own copy when it starts.
    std::string device;
    // Set to end a run and reset before the next one starts.
    kelmar::platform::CaptureStopSignal stopEvent;
    std::thread worker;
    // Written by the worker and by stopCapture, read by the property getter on any thread.
    std::atomic<bool> rawActive{false};
};

// What one failure of a run reports: its step, its code, and whether the server's text explains it.
struct FailureReport {
    CaptureFailure failure;
    const char* step;
    guint32 hresult;
    bool serverText;
};

// Searched by failure kind. Rows with false at the end use the fixed kNoFallback text, because
// their cause is known here without the server's words.
constexpr FailureReport kFailureReports[] = {
    {CaptureFailure::InvalidId, "Endpoint ID", kInvalidArgument, false},
    {CaptureFailure::Connect, "MMDeviceEnumerator", kFailed, true},
    {CaptureFailure::Resolve, "Resolve selected capture endpoint", kFailed, true},
    {CaptureFailure::NotCapture, "Capture endpoint required", kInvalidArgument, false},
    {CaptureFailure::Processed, "SetClientProperties(RAW)", kNotImplemented, false},
    {CaptureFailure::Format, "Capture PCM format/channel layout", kUnsupportedFormat, false},
    {CaptureFailure::StreamSetup, "Initialize(RAW)", kFailed, true},
    {CaptureFailure::StreamLost, "GetNextPacketSize", kFailed, true},
    {CaptureFailure::Suspended, "Capture event", kFailed, true},
    {CaptureFailure::Stalled, "Capture event", kTimeout, false},
    {CaptureFailure::Read, "GetBuffer", kFailed, true},
    {CaptureFailure::Release, "ReleaseBuffer", kFailed, true},
    {CaptureFailure::Loop, "Capture event", kFailed, true},
};

} // namespace

// The state is a pointer because GObject zeroes the instance and does not construct C++ members
// such as the string or the thread.
struct _KelmarWasapiRawSource {
    GstBin parent;
    RawSourceState* state;
};

G_DEFINE_TYPE(KelmarWasapiRawSource, kelmar_wasapi_raw_source, GST_TYPE_BIN)

namespace {

enum { PROP_0, PROP_DEVICE, PROP_RAW_ACTIVE };

GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                                           GST_STATIC_CAPS("audio/x-raw,layout=interleaved"));

// Posts the failure of a step; true (and nothing posted) for a code that is not a failure.
bool check(KelmarWasapiRawSource* self, guint32 hresult, const char* step, const std::string& debug = kNoFallback)
{
    // The top bit of an HRESULT marks failure: 0x80004005 has it, 0 does not.
    if ((hresult & 0x80000000u) == 0)
        return true;
    gchar* text = g_strdup_printf("Could not capture the selected audio input in RAW mode (%s, HRESULT 0x%08lx). "
                                  "Check device availability and RAW support.",
                                  step, static_cast<unsigned long>(hresult));
    GST_WARNING_OBJECT(self, "%s (%s)", text, debug.c_str());
    // The message takes ownership of both strings, so text is logged before this call and not
    // freed after it.
    gst_element_message_full(GST_ELEMENT(self), GST_MESSAGE_ERROR, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ,
                             text, g_strdup(debug.c_str()), __FILE__, GST_FUNCTION, __LINE__);
    return false;
}

// Turns a capture error into the step and code of its table row. The server's text is used only if
// the row allows it and it is not empty; a kind without a row is reported as a general worker
// failure.
void report(KelmarWasapiRawSource* self, const CaptureError& error)
{
    for (const FailureReport& entry : kFailureReports) {
        if (entry.failure == error.failure) {
            check(self, entry.hresult, entry.step, entry.serverText && !error.detail.empty() ? error.detail : kNoFallback);
            return;
        }
    }
    check(self, kFailed, "Capture worker", error.detail);
}

// Compares without regard to ASCII case, so the alias matches in either letter case.
bool isDefaultAlias(const std::string& device)
{
    return g_ascii_strcasecmp(device.c_str(), kelmar::kDefaultCaptureAlias) == 0;
}

// The packet's running time, or none: no clock, no base time yet, or a first frame older than
// 200 ms or older than the running time itself.
GstClockTime packetTimestamp(KelmarWasapiRawSource* self, GstClockTime age)
{
    // The clock comes with a reference, which is released as soon as the time has been read.
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
    if (!clock)
        return GST_CLOCK_TIME_NONE;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(self));
    // The times are unsigned, so a base later than now would wrap to a huge running time instead
    // of going negative.
    if (!GST_CLOCK_TIME_IS_VALID(base) || base > now)
        return GST_CLOCK_TIME_NONE;
    const GstClockTime running = now - base;
    if (age > kMaxPacketAge || age > running)
        return GST_CLOCK_TIME_NONE;
    // The stamp is that of the packet's first frame: at a running time of 5.000 s, an age of 10 ms
    // gives 4.990 s.
    return running - age;
}

// One whole capture on the worker thread: check the id, open, set caps, start, then push packets
// until the run ends. Each step that fails posts its own error and returns, so the bus gets the
// step that broke.
void captureRun(KelmarWasapiRawSource* self, const std::string& device)
{
    RawSourceState* state = self->state;
    GstAppSrc* appsrc = GST_APP_SRC(state->appsrc);
    if (!g_utf8_validate(device.c_str(), gssize(device.size()), nullptr)) {
        report(self, {CaptureFailure::InvalidId, {}});
        return;
    }
    kelmar::platform::PulseCaptureRun run(&state->stopEvent);
    CaptureError error;
    const bool useDefault = isDefaultAlias(device);
    // The alias is never passed on as a name; the run gets an empty name and the flag for the
    // default device.
    if (!run.open(useDefault ? std::string() : device, useDefault, &error)) {
        report(self, error);
        return;
    }
    const CaptureFormat format = run.format();
    GstCaps* caps = kelmar::rawCaptureCaps(format);
    if (!caps) {
        report(self, {CaptureFailure::Format, {}});
        return;
    }
    // The caps are set before the run starts, so the first buffer already has a format. The appsrc
    // keeps its own reference, hence the unref.
    gst_app_src_set_caps(appsrc, caps);
    gst_caps_unref(caps);
    if (!run.start(&error)) {
        report(self, error);
        return;
    }
    // The minimum latency is one capture period, since a packet is complete only after its last
    // frame; the maximum is the full queue.
    gst_app_src_set_latency(appsrc, run.periodNs(), kMaxQueuedTime);
    GST_INFO_OBJECT(self, "capturing %s at %u Hz, %d channels", run.sourceName().c_str(), format.rate,
                    format.channels);
    // Set only after open, caps and start have all succeeded.
    state->rawActive.store(true);

    // Starts true so that the first buffer pushed carries the DISCONT flag.
    bool discontinuity = true;
    bool published = false;
    // Compared only once a buffer has been published, so the zero here never rejects a packet.
    GstClockTime lastTimestamp = 0;
    // Unsigned 8-bit audio rests at its midpoint 0x80; the signed and float formats rest at zero.
    const guint8 silence = format.bitsPerSample == 8 ? 0x80 : 0;
    // Handles one packet inside run.run. True asks for more; false ends the run after an
    // allocation failure or a refused push.
    const auto onPacket = [&](const kelmar::platform::CapturePacket& packet) {
        const gsize size = packet.frames * gsize(format.blockAlign);
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
        if (!buffer) {
            check(self, kOutOfMemory, "Copy capture packet");
            return false;
        }
        // A packet without data still lasts its number of frames, so it is filled with silence to
        // keep the timeline whole.
        if (packet.data)
            gst_buffer_fill(buffer, 0, packet.data, size);
        else
            gst_buffer_memset(buffer, 0, silence, size);
        // 480 frames at 48000 Hz last 10 ms.
        const GstClockTime duration = gst_util_uint64_scale(packet.frames, GST_SECOND, format.rate);
        // Without a measured age, the first frame is taken to be one packet length old, as if the
        // last frame had just arrived.
        const GstClockTime timestamp = packetTimestamp(self, packet.ageNs.value_or(duration));
        // Joins a gap left by packets dropped here with one the packet itself announces.
        const bool discont = discontinuity || packet.discontinuity;
        // Drops a packet that has no usable time or would step back behind the last one pushed; an
        // equal time passes.
        if (!GST_CLOCK_TIME_IS_VALID(timestamp) || (published && timestamp < lastTimestamp)) {
            gst_buffer_unref(buffer);
            discontinuity = true; // the next published buffer says audio is missing before it
            return true;
        }
        GST_BUFFER_PTS(buffer) = timestamp;
        GST_BUFFER_DURATION(buffer) = duration;
        if (discont)
            GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        discontinuity = false;
        published = true;
        lastTimestamp = timestamp;
        // The push takes ownership of the buffer whatever it returns, so no path below may unref
        // it.
        const GstFlowReturn flow = gst_app_src_push_buffer(appsrc, buffer);
        if (flow == GST_FLOW_FLUSHING)
            return false; // the pipeline goes down: an end, not a failure
        if (flow != GST_FLOW_OK) {
            check(self, kFailed, "Publish capture PCM");
            return false;
        }
        return true;
    };
    // Every end but a stop or a flushing push is reported, so a dead input never stays silent.
    if (!run.run(onPacket, &error))
        report(self, error);
}

// Thread entry. It takes the device by value, so a later property change cannot touch a running
// capture. Exceptions are caught here because one that leaves a thread function terminates the
// program.
void captureThread(KelmarWasapiRawSource* self, std::string device)
{
    try {
        captureRun(self, device);
    } catch (...) {
        check(self, kFailed, "Capture worker");
    }
    // Cleared on every way out, including errors that end the capture while the element is still
    // in PLAYING.
    self->state->rawActive.store(false);
}

// Ends the worker and waits for it. A second call is harmless: a joined thread is no longer
// joinable and the null state returns early. It must not run on the worker itself, which would
// then wait for its own end.
void stopCapture(KelmarWasapiRawSource* self)
{
    RawSourceState* state = self->state;
    if (!state)
        return;
    // Must come before the join, which would otherwise wait for a run that nobody has told to
    // stop.
    state->stopEvent.set();
    if (state->worker.joinable())
        state->worker.join();
    state->rawActive.store(false);
}

// Launches the worker and returns false if the thread cannot be created. The previous worker must
// already be joined, as assigning over a joinable std::thread terminates the program.
bool startCapture(KelmarWasapiRawSource* self)
{
    RawSourceState* state = self->state;
    // Clears the signal of the last stop before the thread exists; left set, it would tell the new
    // run to stop.
    state->stopEvent.reset();
    GST_OBJECT_LOCK(self);
    std::string device = state->device;
    GST_OBJECT_UNLOCK(self);
    try {
        // The worker holds a plain pointer to the element, with no reference; the joins in dispose
        // and finalize keep it valid.
        state->worker = std::thread(captureThread, self, std::move(device));
    } catch (...) {
        return false;
    }
    return true;
}

// Ties the worker to PLAYING. It starts after the parent has brought the appsrc up and stops
// before the parent takes it down, so packets are pushed only while the child is running.
GstStateChangeReturn changeState(GstElement* element, GstStateChange transition)
{
    auto* self = KELMAR_WASAPI_RAW_SOURCE(element);
    RawSourceState* state = self->state;
    if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
        GST_OBJECT_LOCK(self);
        const bool hasDevice = !state->device.empty();
        GST_OBJECT_UNLOCK(self);
        // Missing parts are found here, before any data flows. The appsrc is null if its factory
        // could not make one.
        if (!hasDevice || !state->appsrc || !state->stopEvent.isValid()) {
            check(self, kInvalidArgument, "Selected capture endpoint required");
            return GST_STATE_CHANGE_FAILURE;
        }
    }
    // Also runs when the worker has already ended by itself, since its thread still has to be
    // joined.
    if (transition == GST_STATE_CHANGE_PLAYING_TO_PAUSED)
        stopCapture(self);
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(kelmar_wasapi_raw_source_parent_class)->change_state(element, transition);
    if (result == GST_STATE_CHANGE_FAILURE)
        return result;
    if (transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING && !startCapture(self)) {
        check(self, kOutOfMemory, "Start capture worker");
        return GST_STATE_CHANGE_FAILURE;
    }
    // The parent's result goes back unchanged, so the no-preroll answer of a live child reaches
    // the pipeline.
    return result;
}

// A null string is stored as empty, which the change from NULL to READY refuses. A device set
// during capture takes effect at the next start.
void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    auto* self = KELMAR_WASAPI_RAW_SOURCE(object);
    if (id != PROP_DEVICE) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    const char* device = g_value_get_string(value);
    GST_OBJECT_LOCK(self);
    self->state->device = device ? device : "";
    GST_OBJECT_UNLOCK(self);
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    auto* self = KELMAR_WASAPI_RAW_SOURCE(object);
    switch (id) {
    case PROP_DEVICE:
        GST_OBJECT_LOCK(self);
        // The value copies the string, so it stays good after the lock is released.
        g_value_set_string(value, self->state->device.c_str());
        GST_OBJECT_UNLOCK(self);
        break;
    case PROP_RAW_ACTIVE:
        g_value_set_boolean(value, self->state->rawActive.load());
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

void dispose(GObject* object)
{
    // The parent's dispose removes the bin's children, and the worker still uses the appsrc, so it
    // has to be gone first.
    stopCapture(KELMAR_WASAPI_RAW_SOURCE(object));
    G_OBJECT_CLASS(kelmar_wasapi_raw_source_parent_class)->dispose(object);
}

void finalize(GObject* object)
{
    auto* self = KELMAR_WASAPI_RAW_SOURCE(object);
    // Repeats the stop of dispose so that the state is never deleted under a live thread.
    stopCapture(self);
    delete self->state;
    self->state = nullptr;
    G_OBJECT_CLASS(kelmar_wasapi_raw_source_parent_class)->finalize(object);
}

// Pairs a capture speaker with the GStreamer position of the same place; its index in kPositions
// serves as the bit number.
struct PositionOfSpeaker {
    CaptureSpeaker speaker;
    GstAudioChannelPosition position;
};

// The channel-mask bits in their order.
constexpr PositionOfSpeaker kPositions[] = {
    {CaptureSpeaker::FrontLeft, GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT},
    {CaptureSpeaker::FrontRight, GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT},
    {CaptureSpeaker::FrontCenter, GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER},
    {CaptureSpeaker::LowFrequency, GST_AUDIO_CHANNEL_POSITION_LFE1},
    {CaptureSpeaker::RearLeft, GST_AUDIO_CHANNEL_POSITION_REAR_LEFT},
    {CaptureSpeaker::RearRight, GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT},
    {CaptureSpeaker::FrontLeftOfCenter, GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER},
    {CaptureSpeaker::FrontRightOfCenter, GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER},
    {CaptureSpeaker::RearCenter, GST_AUDIO_CHANNEL_POSITION_REAR_CENTER},
    {CaptureSpeaker::SideLeft, GST_AUDIO_CHANNEL_POSITION_SIDE_LEFT},
    {CaptureSpeaker::SideRight, GST_AUDIO_CHANNEL_POSITION_SIDE_RIGHT},
    {CaptureSpeaker::TopCenter, GST_AUDIO_CHANNEL_POSITION_TOP_CENTER},
    {CaptureSpeaker::TopFrontLeft, GST_AUDIO_CHANNEL_POSITION_TOP_FRONT_LEFT},
    {CaptureSpeaker::TopFrontCenter, GST_AUDIO_CHANNEL_POSITION_TOP_FRONT_CENTER},
    {CaptureSpeaker::TopFrontRight, GST_AUDIO_CHANNEL_POSITION_TOP_FRONT_RIGHT},
    {CaptureSpeaker::TopRearLeft, GST_AUDIO_CHANNEL_POSITION_TOP_REAR_LEFT},
    {CaptureSpeaker::TopRearCenter, GST_AUDIO_CHANNEL_POSITION_TOP_REAR_CENTER},
    {CaptureSpeaker::TopRearRight, GST_AUDIO_CHANNEL_POSITION_TOP_REAR_RIGHT},
};

// Both the sample type and the width must match a row: S24LE with 24 bits is taken, S24LE with 32
// bits gives UNKNOWN.
GstAudioFormat audioFormatOf(const CaptureFormat& format)
{
    struct Entry {
        CaptureSampleType type;
        int bits;
        GstAudioFormat format;
    };
    static constexpr Entry kFormats[] = {
        {CaptureSampleType::F32LE, 32, GST_AUDIO_FORMAT_F32LE}, {CaptureSampleType::U8, 8, GST_AUDIO_FORMAT_U8},
        {CaptureSampleType::S16LE, 16, GST_AUDIO_FORMAT_S16LE}, {CaptureSampleType::S24LE, 24, GST_AUDIO_FORMAT_S24LE},
        {CaptureSampleType::S32LE, 32, GST_AUDIO_FORMAT_S32LE},
    };
    for (const Entry& entry : kFormats) {
        if (entry.type == format.sampleType && entry.bits == format.bitsPerSample)
            return entry.format;
    }
    return GST_AUDIO_FORMAT_UNKNOWN;
}

} // namespace

static void kelmar_wasapi_raw_source_class_init(KelmarWasapiRawSourceClass* klass)
{
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    objectClass->dispose = dispose;
    objectClass->finalize = finalize;
    elementClass->change_state = changeState;

    g_object_class_install_property(
        objectClass, PROP_DEVICE,
        g_param_spec_string("device", "Device", "Selected WASAPI endpoint ID or explicit Default capture alias", "",
                            GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    // No change notification is sent for this flag, so a reader has to ask for it.
    g_object_class_install_property(
        objectClass, PROP_RAW_ACTIVE,
        g_param_spec_boolean("raw-active", "RAW active", "Shared RAW capture successfully initialized and running",
                             FALSE, GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

    gst_element_class_set_static_metadata(elementClass, "KELMAR shared RAW audio input", "Source/Audio/Hardware",
                                          "Selected Windows endpoint without optional signal processing", "KELMAR");
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    GST_DEBUG_CATEGORY_INIT(kelmar_wasapi_raw_source_debug, "kelmarwasapirawsrc", 0, "KELMAR raw capture source");
}

// Builds the inside of the bin: a live appsrc whose source pad is shown outside as the bin's own
// "src".
static void kelmar_wasapi_raw_source_init(KelmarWasapiRawSource* self)
{
    self->state = new RawSourceState;
    GstElement* appsrc = gst_element_factory_make("appsrc", "raw-capture-pcm");
    if (!appsrc)
        return; // no pad: the first NULL to READY change fails
    // Pushes never block the capture thread. Zero turns the byte and buffer limits off, so only
    // the time limit of 200 ms counts.
    g_object_set(appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, "block", FALSE, "max-bytes", guint64(0),
                 "max-buffers", guint64(0), "max-time", guint64(kMaxQueuedTime), "emit-signals", FALSE, nullptr);
    // A full queue drops its oldest buffers, so a slow consumer loses old sound instead of adding
    // delay.
    gst_util_set_object_arg(G_OBJECT(appsrc), "leaky-type", "downstream");
    gst_bin_add(GST_BIN(self), appsrc);
    // The bin owns the child after gst_bin_add; this pointer holds no reference of its own.
    self->state->appsrc = appsrc;
    GstPad* target = gst_element_get_static_pad(appsrc, "src");
    GstPad* ghost = gst_ghost_pad_new_from_template(
        "src", target, gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(self), "src"));
    gst_object_unref(target);
    gst_element_add_pad(GST_ELEMENT(self), ghost);
}

GST_ELEMENT_REGISTER_DEFINE(kelmarwasapirawsrc, "kelmarwasapirawsrc", GST_RANK_NONE, KELMAR_TYPE_WASAPI_RAW_SOURCE)

namespace kelmar {

// Checks for GStreamer first, then lets one thread at a time through, so that two callers cannot
// register the element at once.
bool ensureWasapiRawSourceRegistered()
{
    if (!gst_is_initialized())
        return false;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    return kelmarAudioFactoryRegistered("kelmarwasapirawsrc");
}

GstCaps* rawCaptureCaps(const platform::CaptureFormat& format)
{
    // The rate must fit a signed int, as GstAudioInfo stores it. The limit of 18 channels is the
    // number of rows in kPositions, and each channel needs its own position.
    if (format.rate < 1 || format.rate > 2147483647u || format.channels < 1 || format.channels > 18 ||
        int(format.positions.size()) != format.channels)
        return nullptr;
    const GstAudioFormat sampleFormat = audioFormatOf(format);
    // Frames must be packed without padding: 24 bits in 2 channels must give a block of 6 bytes.
    if (sampleFormat == GST_AUDIO_FORMAT_UNKNOWN || format.blockAlign != format.bitsPerSample * format.channels / 8)
        return nullptr;
    GstAudioChannelPosition positions[64];
    // A single channel is always mono, whatever speaker the format names for it.
    if (format.channels == 1) {
        positions[0] = GST_AUDIO_CHANNEL_POSITION_MONO;
    } else {
        // Each channel one mask bit, in the bits' order: the buffer's layout is then the mask's.
        int lastBit = -1;
        // Looks up each speaker's row and demands that the rows rise. Front left, front right, low
        // frequency are 0, 1, 3 and pass; right before left is 1, 0 and fails.
        for (int i = 0; i < format.channels; ++i) {
            int bit = -1;
            for (int b = 0; b < int(std::size(kPositions)); ++b) {
                if (kPositions[b].speaker == format.positions[std::size_t(i)])
                    bit = b;
            }
            // One test rejects three cases: a speaker without a row (-1), a duplicate and a wrong
            // order. Past it, bit is a valid index.
            if (bit <= lastBit)
                return nullptr;
            lastBit = bit;
            positions[i] = kPositions[bit].position;
        }
        if (!gst_audio_check_valid_channel_positions(positions, format.channels, TRUE))
            return nullptr;
    }
    GstAudioInfo info;
    gst_audio_info_init(&info);
    gst_audio_info_set_format(&info, sampleFormat, gint(format.rate), format.channels, positions);
    // The caller owns the returned caps and must unref them, as captureRun does.
    return gst_audio_info_to_caps(&info);
}

} // namespace kelmar
