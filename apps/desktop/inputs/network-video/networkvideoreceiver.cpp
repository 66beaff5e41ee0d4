/*
 * Pulls one NDI source's frames through the add-on on a worker thread and pushes them as GStreamer
 * buffers into an appsrc. The constructor takes a reference on the appsrc and starts the thread,
 * which calls the add-on's capture function in a loop with a video and an audio callback. Each
 * callback checks the frame, copies it into a new buffer and hands that to one push helper, which
 * sets new caps when the format changes. The destructor stops and joins the thread before it drops
 * the reference.
 */
#include "inputs/network-video/networkvideoreceiver.h"

#include "inputs/network-video/networkvideoaddon.h"
#include "inputs/network-video/networkvideoruntime.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <system_error>
#include <thread>

namespace kelmar {

struct NetworkVideoReceiver::Impl {
    GstElement* target = nullptr;
    std::jthread worker;
    // Caps text last set on the appsrc; it starts empty, so the first buffer sets caps as well.
    QString lastCaps;
    // Running time at which the next audio buffer should start; GST_CLOCK_TIME_NONE until a first
    // buffer has been timed.
    GstClockTime nextAudioTimestamp = GST_CLOCK_TIME_NONE;
};

namespace {

void postNetworkVideoReceiverError(GstElement* target, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, utf8.constData());
    // The message keeps its own copy of the error, so ours still has to be freed below.
    gst_element_post_message(target, gst_message_new_error(GST_OBJECT(target), error, utf8.constData()));
    g_error_free(error);
}

// Takes over the buffer: the push consumes it, and a failed caps parse unrefs it. Callers must not
// touch it afterwards.
void pushNetworkVideoBuffer(NetworkVideoReceiver::Impl& impl, GstBuffer* buffer, const QString& capsText)
{
    if (capsText != impl.lastCaps) {
        GstCaps* caps = gst_caps_from_string(capsText.toUtf8().constData());
        if (!caps) {
            gst_buffer_unref(buffer);
            return;
        }
        gst_app_src_set_caps(GST_APP_SRC(impl.target), caps);
        gst_caps_unref(caps);
        // Stored only after the caps were accepted by the parser, so a failed text is tried again
        // with the next buffer.
        impl.lastCaps = capsText;
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    }
    gst_app_src_push_buffer(GST_APP_SRC(impl.target), buffer);
}

// A new buffer mapped for writing, or null (nothing left allocated) when either step fails.
GstBuffer* allocateMapped(gsize size, GstMapInfo* map)
{
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    if (buffer && !gst_buffer_map(buffer, map, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        return nullptr;
    }
    return buffer;
}

void onVideo(void* user, const NetworkVideoVideoFrame* frame)
{
    auto& impl = *static_cast<NetworkVideoReceiver::Impl*>(user);
    // A frame outside these limits is dropped silently. They cap a buffer at 8192 * 4320 * 4 =
    // 141,557,760 bytes, and the positive rate keeps the duration below from dividing by zero.
    if (!frame->pixels || frame->width < 1 || frame->width > 8192 || frame->height < 1 || frame->height > 4320
        || frame->lineStride < 4 * frame->width || frame->frameRateN <= 0 || frame->frameRateD <= 0)
        return;
    const gsize line = gsize(frame->width) * 4;
    GstMapInfo map;
    GstBuffer* buffer = allocateMapped(line * gsize(frame->height), &map);
    if (!buffer)
        return;
    // Copied row by row because the source stride may be wider than the pixels: at width 1920 a
    // row is 7680 bytes, and with a stride of 7808 the last 128 are skipped.
    for (int y = 0; y < frame->height; ++y)
        memcpy(map.data + gsize(y) * line, frame->pixels + gsize(y) * gsize(frame->lineStride), line);
    gst_buffer_unmap(buffer, &map);
    // One frame's length, rounded down: 30000/1001 gives 33,366,666 ns.
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(GST_SECOND, guint64(frame->frameRateD), guint64(frame->frameRateN));
    // Size, rate and alpha are all in this text, so a change in any of them makes the push helper
    // set new caps.
    const QString caps = QStringLiteral("video/x-raw,format=%1,width=%2,height=%3,framerate=%4/%5,pixel-aspect-ratio=1/1")
                             .arg(frame->hasAlpha ? QStringLiteral("BGRA") : QStringLiteral("BGRx"))
                             .arg(frame->width)
                             .arg(frame->height)
                             .arg(frame->frameRateN)
                             .arg(frame->frameRateD);
    pushNetworkVideoBuffer(impl, buffer, caps);
}

void onAudio(void* user, const NetworkVideoAudioFrame* frame)
{
    auto& impl = *static_cast<NetworkVideoReceiver::Impl*>(user);
    if (!frame->samples || frame->sampleRate < 8000 || frame->sampleRate > 192000 || frame->channels < 1
        || frame->channels > 16 || frame->samplesPerChannel < 1 || frame->samplesPerChannel > 192000)
        return;
    const gsize frames = gsize(frame->samplesPerChannel);
    GstMapInfo map;
    // Eight bytes per frame: the output is two 32-bit floats whatever the input channel count.
    GstBuffer* buffer = allocateMapped(frames * 8, &map);
    if (!buffer)
        return;
    auto* out = reinterpret_cast<float*>(map.data);
    const int channels = frame->channels;
    // Mono goes to both sides; with more than two channels only the first two are kept. With six
    // channels, output frame 10 takes samples 60 and 61.
    for (gsize i = 0; i < frames; ++i) {
        out[2 * i] = frame->samples[i * channels];
        out[2 * i + 1] = frame->samples[i * channels + (channels >= 2 ? 1 : 0)];
    }
    gst_buffer_unmap(buffer, &map);
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(GST_SECOND, frames, guint64(frame->sampleRate));
    const QString caps = QStringLiteral("audio/x-raw,format=F32LE,rate=%1,channels=2,layout=interleaved")
                             .arg(frame->sampleRate);
    // Without a clock or a valid base time the buffer goes out with no timestamp.
    if (GstClock* clock = gst_element_get_clock(impl.target)) {
        const GstClockTime now = gst_clock_get_time(clock);
        const GstClockTime base = gst_element_get_base_time(impl.target);
        gst_object_unref(clock);
        if (GST_CLOCK_TIME_IS_VALID(base) && now >= base) {
            const GstClockTime running = now - base;
            const GstClockTime next = impl.nextAudioTimestamp;
            // The larger value is the minuend because the times are unsigned. With next at 1000
            // ms, a running time of 1150 ms keeps the series and 1250 ms restarts it.
            const bool jumped = GST_CLOCK_TIME_IS_VALID(next)
                                && (next > running ? next - running : running - next) > 200'000'000;
            // lastCaps still holds the previous format here, since the push helper updates it
            // later.
            if (!GST_CLOCK_TIME_IS_VALID(next) || caps != impl.lastCaps || jumped) {
                impl.nextAudioTimestamp = running;
                GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
            }
            GST_BUFFER_PTS(buffer) = impl.nextAudioTimestamp;
            // Timestamps follow from durations and not from arrival times, so small delivery
            // jitter leaves no gaps.
            impl.nextAudioTimestamp += GST_BUFFER_DURATION(buffer);
        }
    }
    pushNetworkVideoBuffer(impl, buffer, caps);
}

void receive(std::stop_token stop, const QString& uri, bool audio, NetworkVideoReceiver::Impl* impl)
{
    try {
        QString refusal;
        // Tested before the add-on is loaded, so a refused source costs only an error message.
        if (!checkNetworkVideoInputAllowed(uri, &refusal)) {
            postNetworkVideoReceiverError(impl->target, refusal);
            return;
        }
        NetworkVideoAddonLibrary addon;
        if (!addon.context) {
            postNetworkVideoReceiverError(impl->target, addon.errorText);
            return;
        }
        const QByteArray name = networkVideoSourceNameFromUri(uri).toUtf8();
        void* receiver = addon.api->createReceiver(addon.context, name.constData(), audio ? 1 : 0);
        if (!receiver) {
            postNetworkVideoReceiverError(impl->target, QStringLiteral("NDI receiver could not be started."));
            return;
        }
        bool ended = false; // ending B: not asked to stop
        for (;;) {
            if (stop.stop_requested())
                break;
            // Asked again on each pass, so turning input off ends a running receiver without its
            // owner's help.
            if (!checkNetworkVideoInputAllowed(uri, nullptr)) {
                ended = true;
                break;
            }
            if (addon.api->captureFrames(addon.context, receiver, audio ? 1 : 0, onVideo, onAudio, impl, 50) < 0) {
                postNetworkVideoReceiverError(impl->target, QStringLiteral("NDI input was disconnected."));
                ended = true;
                break;
            }
        }
        // End of stream is sent only when the input ended by itself; on a requested stop the owner
        // is already tearing down.
        if (ended)
            gst_app_src_end_of_stream(GST_APP_SRC(impl->target));
        // Must come before the add-on object leaves scope, as the call needs its function table
        // and context.
        addon.api->destroyReceiver(addon.context, receiver);
    } catch (...) {
        // An exception leaving the thread function would terminate the process.
        postNetworkVideoReceiverError(impl->target, QStringLiteral("NDI receive worker failed."));
    }
}

} // namespace

NetworkVideoReceiver::NetworkVideoReceiver(const QString& uri, GstElement* appsrc, bool audio)
    : d(std::make_unique<Impl>())
{
    d->target = GST_ELEMENT(gst_object_ref(appsrc));
    try {
        // The thread copies the address but keeps a raw pointer to Impl, which therefore has to
        // outlive it; the destructor's join ensures that.
        d->worker = std::jthread(receive, uri, audio, d.get());
    } catch (const std::system_error& error) {
        postNetworkVideoReceiverError(d->target, QStringLiteral("NDI receive worker could not start: %1")
                                                          .arg(QString::fromLocal8Bit(error.what())));
    }
}

NetworkVideoReceiver::~NetworkVideoReceiver()
{
    d->worker.request_stop();
    // Not joinable when the thread failed to start. The join may have to wait for a running
    // capture call to return.
    if (d->worker.joinable())
        d->worker.join();
    gst_object_unref(d->target);
}

} // namespace kelmar
