#include "audio/kelmaraudioequalizer.h"

#include "audio/kelmaraudioplugin.h"
#include "audio/pcmformat.h"
#include "audio/threebandequalizer.h"

#include <mutex>

struct _KelmarAudioEqualizer {
    GstBaseTransform parent;
    kelmar::ThreeBandEqualizer* core;
};

G_DEFINE_TYPE(KelmarAudioEqualizer, kelmar_audio_equalizer, GST_TYPE_BASE_TRANSFORM)

namespace {

enum { PROP_0, PROP_BAND0, PROP_BAND1, PROP_BAND2 };

GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(KELMAR_PCM_CAPS));
GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(KELMAR_PCM_CAPS));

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

void finalize(GObject* object)
{
    auto* self = KELMAR_AUDIO_EQUALIZER(object);
    delete self->core;
    self->core = nullptr;
    G_OBJECT_CLASS(kelmar_audio_equalizer_parent_class)->finalize(object);
}

gboolean startStop(GstBaseTransform* trans)
{
    KELMAR_AUDIO_EQUALIZER(trans)->core->resetState();
    return TRUE;
}

gboolean sinkEvent(GstBaseTransform* trans, GstEvent* event)
{
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_START:
    case GST_EVENT_FLUSH_STOP:
    case GST_EVENT_STREAM_START:
    case GST_EVENT_SEGMENT:
    case GST_EVENT_EOS:
        KELMAR_AUDIO_EQUALIZER(trans)->core->resetState();
        break;
    default:
        break;
    }
    return GST_BASE_TRANSFORM_CLASS(kelmar_audio_equalizer_parent_class)->sink_event(trans, event);
}

GstFlowReturn transformIp(GstBaseTransform* trans, GstBuffer* buffer)
{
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
    const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
    const char* names[] = {"band0", "band1", "band2"};
    for (guint i = 0; i < 3; ++i)
        g_object_class_install_property(
            objectClass, PROP_BAND0 + i,
            g_param_spec_double(names[i], names[i], "Band gain in dB", -15.0, 15.0, 0.0, flags));

    gst_element_class_set_static_metadata(elementClass, "MG-style three-band EQ", "Filter/Effect/Audio",
                                          "100 Hz low shelf, 2.5 kHz peak, 10 kHz high shelf, +/-15 dB", "KELMAR");
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);

    transClass->start = startStop;
    transClass->stop = startStop;
    transClass->sink_event = sinkEvent;
    transClass->transform_ip = transformIp;
}

static void kelmar_audio_equalizer_init(KelmarAudioEqualizer* self)
{
    self->core = new kelmar::ThreeBandEqualizer;
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
    gst_base_transform_set_gap_aware(GST_BASE_TRANSFORM(self), TRUE);
}

namespace kelmar {

bool registerAudioEqualizerElement()
{
    if (!gst_is_initialized())
        return false;
    static std::once_flag once;
    static bool result = false;
    std::call_once(once, [] { result = kelmarAudioFactoryRegistered("kelmaraudioequalizer"); });
    return result;
}

} // namespace kelmar
