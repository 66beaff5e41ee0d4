/*
 * Scales the float samples of a deck's sound in place by a linear gain that can change while the
 * pipeline plays. Writers on other threads store the wanted gain in an atomic. Before each buffer
 * the streaming thread copies it to its own applied value and switches passthrough on or off. The
 * transform then works from the applied value alone, so one buffer has one gain from start to end.
 * The step between two gains is immediate, with no ramp.
 */
#include "audio/kelmartakegain.h"

#include "audio/kelmaraudiofilter.h"
#include "audio/kelmaraudioplugin.h"
#include "audio/pcmformat.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace {

// Upper end of the property's range and of clampGain; 10.0 is +20 dB.
constexpr double kMaxGain = 10.0;

// Splits the gain between threads: gain is the wanted value, written from anywhere, and applied is
// the one in force. The -1.0 lies outside the clamped range of 0 to 10, so the first buffer
// differs from it and sets passthrough.
struct GainState {
    std::atomic<double> gain{1.0};
    double applied = -1.0; // streaming thread only
};

// Brings a gain into 0 to 10: 12 becomes 10 and -1 becomes 0. NaN is tested first because
// std::clamp would hand it back, and a NaN never compares equal to the applied gain.
double clampGain(double gain)
{
    return std::isnan(gain) ? 0.0 : std::clamp(gain, 0.0, kMaxGain);
}

} // namespace

// The state sits behind a pointer because GObject allocates the instance as zeroed memory and runs
// no C++ constructors for it.
struct _KelmarTakeGain {
    GstBaseTransform parent;
    GainState* state;
};

GST_DEBUG_CATEGORY_STATIC(kelmar_take_gain_debug);
#define GST_CAT_DEFAULT kelmar_take_gain_debug

G_DEFINE_TYPE_WITH_CODE(KelmarTakeGain, kelmar_take_gain, GST_TYPE_BASE_TRANSFORM,
                        GST_DEBUG_CATEGORY_INIT(kelmar_take_gain_debug, "kelmartakegain", 0, "KELMAR TAKE gain"))

namespace {

enum { PROP_0, PROP_VOLUME };

// Only stores the wanted gain; the change reaches the sound with the next buffer, in
// beforeTransform.
void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    if (id == PROP_VOLUME)
        KELMAR_TAKE_GAIN(object)->state->gain.store(clampGain(g_value_get_double(value)));
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

// Reports the wanted gain after clamping, which may not have reached a buffer yet.
void getProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    if (id == PROP_VOLUME)
        g_value_set_double(value, KELMAR_TAKE_GAIN(object)->state->gain.load());
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

// Frees the state before chaining up, since the parent's finalize ends the instance's life.
void finalize(GObject* object)
{
    auto* self = KELMAR_TAKE_GAIN(object);
    delete self->state;
    self->state = nullptr;
    G_OBJECT_CLASS(kelmar_take_gain_parent_class)->finalize(object);
}

// A unity gain lets buffers through untouched; the switch is made here, on the streaming thread,
// so no other thread takes the element's lock.
void beforeTransform(GstBaseTransform* trans, GstBuffer*)
{
    GainState* state = KELMAR_TAKE_GAIN(trans)->state;
    const double gain = state->gain.load();
    if (gain == state->applied)
        return;
    // Recorded here for transformIp, which follows on the same thread and so needs no atomic for
    // it.
    state->applied = gain;
    gst_base_transform_set_passthrough(trans, gain == 1.0);
}

// Scales one buffer by the gain beforeTransform has just applied. A buffer already flagged as a
// gap is left alone, as silence stays silence at any gain.
GstFlowReturn transformIp(GstBaseTransform* trans, GstBuffer* buffer)
{
    const double gain = KELMAR_TAKE_GAIN(trans)->state->applied;
    if (gain == 1.0 || GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_GAP))
        return GST_FLOW_OK;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE))
        return GST_FLOW_ERROR;
    // Zero is written rather than multiplied: an infinite or NaN sample times zero would be NaN,
    // while all-zero bytes are exactly 0.0f.
    if (gain == 0.0) {
        std::memset(map.data, 0, map.size);
    } else {
        auto* samples = reinterpret_cast<float*>(map.data);
        const float factor = float(gain);
        // Counts single samples, not frames: 3840 bytes are 960 floats, or 480 stereo frames.
        for (gsize i = 0, count = map.size / sizeof(float); i < count; ++i)
            samples[i] *= factor;
    }
    gst_buffer_unmap(buffer, &map);
    kelmar::audiofilter::markGap(buffer, gain == 0.0);
    return GST_FLOW_OK;
}

} // namespace

static void kelmar_take_gain_class_init(KelmarTakeGainClass* klass)
{
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* transClass = GST_BASE_TRANSFORM_CLASS(klass);

    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    objectClass->finalize = finalize;
    g_object_class_install_property(
        objectClass, PROP_VOLUME,
        g_param_spec_double("volume", "Volume", "Linear gain of a deck's sound in the mix", 0.0, kMaxGain, 1.0,
                            GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));

    kelmar::audiofilter::initClass(elementClass, "TAKE gain", "Opens or closes a deck's sound in the mix at once");

    transClass->before_transform = beforeTransform;
    transClass->transform_ip = transformIp;
    // With passthrough on, the base class skips transformIp, so unity gain costs no mapping of the
    // buffer.
    transClass->transform_ip_on_passthrough = FALSE;
}

static void kelmar_take_gain_init(KelmarTakeGain* self)
{
    self->state = new GainState;
    kelmar::audiofilter::initInstance(GST_BASE_TRANSFORM(self));
}

namespace kelmar {

bool registerTakeGainElement()
{
    return kelmarAudioFactoryRegistered("kelmartakegain");
}

// Does nothing for a null element or one of another type, so callers need not check first.
void setTakeGain(GstElement* element, double gain)
{
    if (element && KELMAR_IS_TAKE_GAIN(element))
        KELMAR_TAKE_GAIN(element)->state->gain.store(clampGain(gain));
}

} // namespace kelmar

GST_ELEMENT_REGISTER_DEFINE(kelmartakegain, "kelmartakegain", GST_RANK_NONE, KELMAR_TYPE_TAKE_GAIN)
