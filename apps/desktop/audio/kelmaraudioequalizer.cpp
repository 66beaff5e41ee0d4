/*
 * Wraps a ThreeBandEqualizer as an in-place GStreamer filter and does no signal arithmetic of its
 * own. Band properties go to the core's gains and buffers to its processBuffer, while start, stop
 * and stream resets call resetState, so that one stream's filter history does not colour the next.
 * Pads, in-place mode and the band properties come from the audiofilter helpers, which the delay
 * and effects elements use as well.
 */
#include "audio/kelmaraudioequalizer.h"

#include "audio/kelmaraudiofilter.h"
#include "audio/kelmaraudioplugin.h"
#include "audio/threebandequalizer.h"

struct _KelmarAudioEqualizer {
    GstBaseTransform parent;
    // Owned by the element from instance init to finalize.
    kelmar::ThreeBandEqualizer* core;
};

GST_DEBUG_CATEGORY_STATIC(kelmar_audio_equalizer_debug);
#define GST_CAT_DEFAULT kelmar_audio_equalizer_debug

G_DEFINE_TYPE_WITH_CODE(KelmarAudioEqualizer, kelmar_audio_equalizer, GST_TYPE_BASE_TRANSFORM,
                        GST_DEBUG_CATEGORY_INIT(kelmar_audio_equalizer_debug, "kelmaraudioequalizer", 0, "KELMAR three-band equaliser"))

namespace {

// The bands must stay consecutive: one range test covers them, and id - PROP_BAND0 is the band
// index, so PROP_BAND1 gives 2 - 1 = 1. An id put between them would be taken for a band.
enum { PROP_0, PROP_BAND0, PROP_BAND1, PROP_BAND2 };

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    auto* self = KELMAR_AUDIO_EQUALIZER(object);
    if (id >= PROP_BAND0 && id <= PROP_BAND2)
        self->core->setBandGain(int(id - PROP_BAND0), g_value_get_double(value));
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    auto* self = KELMAR_AUDIO_EQUALIZER(object);
    if (id >= PROP_BAND0 && id <= PROP_BAND2)
        g_value_set_double(value, self->core->bandGain(int(id - PROP_BAND0)));
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

// Runs once the last reference is gone, so no property call or buffer is using the core. The
// parent's finalize has to be called too, or the base class would not release its own data.
void finalize(GObject* object)
{
    auto* self = KELMAR_AUDIO_EQUALIZER(object);
    delete self->core;
    self->core = nullptr;
    G_OBJECT_CLASS(kelmar_audio_equalizer_parent_class)->finalize(object);
}

// Serves as both start and stop, so the state is fresh whichever of the two came last.
gboolean startStop(GstBaseTransform* trans)
{
    GST_DEBUG_OBJECT(trans, "filter state reset");
    KELMAR_AUDIO_EQUALIZER(trans)->core->resetState();
    return TRUE;
}

gboolean sinkEvent(GstBaseTransform* trans, GstEvent* event)
{
    if (kelmar::audiofilter::resetsState(event))
        KELMAR_AUDIO_EQUALIZER(trans)->core->resetState();
    // Has to run for resetting events as well: the base class keeps track of the segment and sends
    // the event downstream.
    return GST_BASE_TRANSFORM_CLASS(kelmar_audio_equalizer_parent_class)->sink_event(trans, event);
}

GstFlowReturn transformIp(GstBaseTransform* trans, GstBuffer* buffer)
{
    // The core's flow result is passed on unchanged, so an error from it stops the stream.
    return KELMAR_AUDIO_EQUALIZER(trans)->core->processBuffer(buffer);
}

} // namespace

static void kelmar_audio_equalizer_class_init(KelmarAudioEqualizerClass* klass)
{
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* transClass = GST_BASE_TRANSFORM_CLASS(klass);

    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    objectClass->finalize = finalize;
    kelmar::audiofilter::installBandGainProperties(objectClass, PROP_BAND0, "Band gain in dB");

    kelmar::audiofilter::initClass(elementClass, "MG-style three-band EQ",
                                   "100 Hz low shelf, 2.5 kHz peak, 10 kHz high shelf, +/-15 dB");

    transClass->start = startStop;
    transClass->stop = startStop;
    transClass->sink_event = sinkEvent;
    transClass->transform_ip = transformIp;
}

static void kelmar_audio_equalizer_init(KelmarAudioEqualizer* self)
{
    // Needed before start, because band gains can be set as soon as the element exists.
    self->core = new kelmar::ThreeBandEqualizer;
    kelmar::audiofilter::initInstance(GST_BASE_TRANSFORM(self));
}

namespace kelmar {

bool registerAudioEqualizerElement()
{
    return kelmarAudioFactoryRegistered("kelmaraudioequalizer");
}

} // namespace kelmar

// The first argument names the register function that the header declares; the string is the
// factory name that registerAudioEqualizerElement looks up.
GST_ELEMENT_REGISTER_DEFINE(kelmaraudioequalizer, "kelmaraudioequalizer", GST_RANK_NONE, KELMAR_TYPE_AUDIO_EQUALIZER)
