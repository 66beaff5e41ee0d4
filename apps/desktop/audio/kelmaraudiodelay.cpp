/*
 * Holds stereo float audio back by a whole number of video frames, as an in-place GStreamer
 * filter. A passing sample swaps places with the one stored in a ring of the chosen length, so it
 * comes out after that many others have gone in. Property calls, the streaming thread and
 * clearLine share one DelayState under its mutex; clearAudioDelay goes round the mutex with an
 * atomic flag that the next buffer picks up. Start, stop, stream resets, discontinuities and a
 * changed length empty the line, so old audio does not cross them.
 */
#include "audio/kelmaraudiodelay.h"

#include "audio/kelmaraudiofilter.h"
#include "audio/kelmaraudioplugin.h"
#include "audio/pcmformat.h"

#include <array>
#include <atomic>
#include <mutex>

namespace {

constexpr int kFloatsPerVideoFrame = 3200; // 1,600 stereo frames at 30 fps
// Room for the longest delay: 6 x 3,200 = 19,200 floats.
constexpr int kLineFloats = kelmar::kMaxDelayFrames * kFloatsPerVideoFrame;

// While frames is above 0, position stays below frames x 3,200, the part of the line in use. A new
// frames value must come with clear(), or a shorter ring could start at a position outside itself
// and replay samples of the old length.
struct DelayState {
    std::mutex mutex;
    // Asked by another thread, done by the streaming thread before its next buffer.
    std::atomic<bool> clearPending{false};
    std::array<float, kLineFloats> line{};
    int frames = 0;
    unsigned position = 0;

    // The caller holds the mutex. frames is kept, so the delay goes on and gives silence first.
    void clear()
    {
        line.fill(0.0f);
        position = 0;
    }
};

} // namespace

struct _KelmarAudioDelay {
    GstBaseTransform parent;
    // GObject allocates this struct as raw memory and runs no C++ constructors, so the mutex and
    // the line live behind a pointer.
    DelayState* state;
};

GST_DEBUG_CATEGORY_STATIC(kelmar_audio_delay_debug);
#define GST_CAT_DEFAULT kelmar_audio_delay_debug

G_DEFINE_TYPE_WITH_CODE(KelmarAudioDelay, kelmar_audio_delay, GST_TYPE_BASE_TRANSFORM,
                        GST_DEBUG_CATEGORY_INIT(kelmar_audio_delay_debug, "kelmaraudiodelay", 0, "KELMAR audio delay"))

namespace {

enum { PROP_0, PROP_FRAMES };

// Leaves clearPending alone: a request already waiting there empties the line once more at the
// next buffer.
void clearLine(KelmarAudioDelay* self)
{
    std::lock_guard lock(self->state->mutex);
    self->state->clear();
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    auto* self = KELMAR_AUDIO_DELAY(object);
    switch (id) {
    case PROP_FRAMES: {
        std::lock_guard lock(self->state->mutex);
        const int frames = g_value_get_int(value);
        // Setting the present value again keeps the audio in the line. GObject has held the value
        // to the property's 0 to 6 by now, so the ring fits the array.
        if (frames != self->state->frames) {
            self->state->frames = frames;
            self->state->clear();
        }
        break;
    }
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    auto* self = KELMAR_AUDIO_DELAY(object);
    switch (id) {
    case PROP_FRAMES: {
        std::lock_guard lock(self->state->mutex);
        g_value_set_int(value, self->state->frames);
        break;
    }
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

void finalize(GObject* object)
{
    auto* self = KELMAR_AUDIO_DELAY(object);
    delete self->state;
    self->state = nullptr;
    G_OBJECT_CLASS(kelmar_audio_delay_parent_class)->finalize(object);
}

gboolean start(GstBaseTransform* trans)
{
    GST_DEBUG_OBJECT(trans, "starting with an empty delay line");
    clearLine(KELMAR_AUDIO_DELAY(trans));
    return TRUE;
}

gboolean stop(GstBaseTransform* trans)
{
    clearLine(KELMAR_AUDIO_DELAY(trans));
    return TRUE;
}

gboolean sinkEvent(GstBaseTransform* trans, GstEvent* event)
{
    // Cleared before the parent class handles the event, so audio from before it is gone when the
    // next buffer arrives.
    if (kelmar::audiofilter::resetsState(event))
        clearLine(KELMAR_AUDIO_DELAY(trans));
    return GST_BASE_TRANSFORM_CLASS(kelmar_audio_delay_parent_class)->sink_event(trans, event);
}

GstFlowReturn transformIp(GstBaseTransform* trans, GstBuffer* buffer)
{
    DelayState* state = KELMAR_AUDIO_DELAY(trans)->state;
    std::lock_guard lock(state->mutex);
    // Comes ahead of the zero-delay exit, so a request made while frames is 0 is used up here and
    // does not linger until a delay is set.
    if (state->clearPending.exchange(false) || GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT))
        state->clear();
    if (state->frames == 0)
        return GST_FLOW_OK;

    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE))
        return GST_FLOW_ERROR;
    // Part of a stereo frame would leave position on the wrong channel for the buffers that
    // follow.
    if (map.size % kelmar::pcm::kBytesPerFrame != 0) {
        gst_buffer_unmap(buffer, &map);
        return GST_FLOW_ERROR;
    }
    // With frames at 2 the ring is 6,400 floats long: the sample written at position 0 comes out
    // 6,400 floats, or 3,200 stereo frames, later.
    const unsigned length = unsigned(state->frames) * kFloatsPerVideoFrame;
    const bool gap = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_GAP);
    auto* samples = reinterpret_cast<float*>(map.data);
    const gsize count = map.size / sizeof(float);
    bool allZero = true;
    for (gsize i = 0; i < count; ++i) {
        // A gap buffer's bytes are not relied on to be zeros. It still runs through the loop,
        // because it has to push the older audio out.
        const float input = gap ? 0.0f : samples[i];
        // Read before write: the slot holds the sample stored one full turn ago. The other way
        // round, the output would be the input with no delay.
        const float output = state->line[state->position];
        state->line[state->position] = input;
        if (++state->position >= length)
            state->position = 0;
        samples[i] = output;
        allZero = allZero && output == 0.0f;
    }
    gst_buffer_unmap(buffer, &map);
    // The flag follows the output, not the input: a gap that carries delayed audio out loses it,
    // and a buffer that yields nothing but zeros gains it.
    kelmar::audiofilter::markGap(buffer, allZero);
    return GST_FLOW_OK;
}

} // namespace

static void kelmar_audio_delay_class_init(KelmarAudioDelayClass* klass)
{
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* transClass = GST_BASE_TRANSFORM_CLASS(klass);

    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    objectClass->finalize = finalize;
    g_object_class_install_property(
        objectClass, PROP_FRAMES,
        g_param_spec_int("frames", "Frames", "Audio delay in 30 fps video frames", 0, kelmar::kMaxDelayFrames, 0,
                         GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));

    kelmar::audiofilter::initClass(elementClass, "Frame audio delay",
                                   "Delays stereo PCM by 0 to 6 video frames at 30 fps");

    transClass->start = start;
    transClass->stop = stop;
    transClass->sink_event = sinkEvent;
    transClass->transform_ip = transformIp;
}

static void kelmar_audio_delay_init(KelmarAudioDelay* self)
{
    // Made here and not in start, since properties can be set before the element starts.
    self->state = new DelayState;
    kelmar::audiofilter::initInstance(GST_BASE_TRANSFORM(self));
}

namespace kelmar {

bool registerAudioDelayElement()
{
    return kelmarAudioFactoryRegistered("kelmaraudiodelay");
}

bool setDelayFramesByName(GstElement* bin, const char* childName, unsigned frames)
{
    // Compared as unsigned before the cast to int below, so a huge value fails here instead of
    // turning negative; 6 passes, 7 does not.
    if (!bin || !GST_IS_BIN(bin) || frames > unsigned(kMaxDelayFrames) || !childName)
        return false;
    // Searches nested bins too and returns a new reference, which has to be given back after use.
    GstElement* child = gst_bin_get_by_name(GST_BIN(bin), childName);
    if (!child)
        return false;
    g_object_set(child, "frames", int(frames), nullptr);
    gst_object_unref(child);
    return true;
}

void clearAudioDelay(GstElement* delay)
{
    // Touches nothing but the atomic, so it can run while the streaming thread holds the mutex.
    // Several requests before one buffer merge into a single clearing.
    if (delay && KELMAR_IS_AUDIO_DELAY(delay))
        KELMAR_AUDIO_DELAY(delay)->state->clearPending.store(true);
}

void clearAudioDelayByName(GstElement* bin, const char* childName)
{
    if (!bin || !GST_IS_BIN(bin) || !childName)
        return;
    GstElement* child = gst_bin_get_by_name(GST_BIN(bin), childName);
    if (!child)
        return;
    // The name alone does not prove the type: a child of another class is left untouched.
    if (KELMAR_IS_AUDIO_DELAY(child))
        clearLine(KELMAR_AUDIO_DELAY(child));
    gst_object_unref(child);
}

} // namespace kelmar

// GST_RANK_NONE keeps automatic pipeline building from picking the element; it has to be asked for
// by name.
GST_ELEMENT_REGISTER_DEFINE(kelmaraudiodelay, "kelmaraudiodelay", GST_RANK_NONE, KELMAR_TYPE_AUDIO_DELAY)
