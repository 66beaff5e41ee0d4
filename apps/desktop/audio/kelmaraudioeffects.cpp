/*
 * Runs stereo PCM in place through either the built-in equaliser or a VST slot; VstService is
 * asked which for each buffer, and the two are not combined. With plug-ins enabled the element's
 * slot picks the route, and an ITEM element passes its audio on unchanged until it is marked
 * audible. Slot and audible flag are atomics that the streaming thread reads per buffer, so a
 * change takes hold without a restart. The slot must be set before the element starts, or start
 * fails.
 */
#include "audio/kelmaraudioeffects.h"

#include "audio/kelmaraudiofilter.h"
#include "audio/kelmaraudioplugin.h"
#include "audio/pcmformat.h"
#include "audio/threebandequalizer.h"
#include "audio/vstservice.h"

#include <atomic>
#include <cstring>

namespace {

// The atomics let transformIp read settings while another thread writes them, with no lock held
// during plug-in work. They are loaded separately, so a change of both is not seen as one step.
struct EffectsState {
    kelmar::ThreeBandEqualizer equalizer;
    std::atomic<int> slot{KELMAR_AUDIO_EFFECTS_SLOT_NONE};
    std::atomic<bool> vstAudible{false};
};

} // namespace

struct _KelmarAudioEffects {
    GstBaseTransform parent;
    // Owned: created in the instance init and deleted in finalize, because GObject would not
    // construct C++ members placed directly in this struct.
    EffectsState* state;
};

GST_DEBUG_CATEGORY_STATIC(kelmar_audio_effects_debug);
#define GST_CAT_DEFAULT kelmar_audio_effects_debug

G_DEFINE_TYPE_WITH_CODE(KelmarAudioEffects, kelmar_audio_effects, GST_TYPE_BASE_TRANSFORM,
                        GST_DEBUG_CATEGORY_INIT(kelmar_audio_effects_debug, "kelmaraudioeffects", 0, "KELMAR audio effects slot host"))

GType kelmar_audio_effects_slot_get_type(void)
{
    static gsize type = 0;
    // GLib keeps a pointer to this table, not a copy, so it must be static; the entry of zero and
    // nulls ends it.
    static const GEnumValue values[] = {
        {KELMAR_AUDIO_EFFECTS_SLOT_NONE, "Unassigned", "none"},
        {KELMAR_AUDIO_EFFECTS_SLOT_EDIT, "Edit", "edit"},
        {KELMAR_AUDIO_EFFECTS_SLOT_ITEM, "Item", "item"},
        {KELMAR_AUDIO_EFFECTS_SLOT_MASTER, "Master", "master"},
        {0, nullptr, nullptr},
    };
    // One thread registers the type while others arriving at the same time wait; later calls
    // return the stored id. A type name can be registered just once per process.
    if (g_once_init_enter(&type))
        g_once_init_leave(&type, g_enum_register_static("KelmarAudioEffectsSlot", values));
    return GType(type);
}

namespace {

// The band ids must stay consecutive and in this order: the band index is id - PROP_BAND0, so
// PROP_BAND2 gives 3 - 1 = 2, and installBandGainProperties counts up from the first.
enum { PROP_0, PROP_BAND0, PROP_BAND1, PROP_BAND2, PROP_SLOT, PROP_VST_AUDIBLE };

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    EffectsState* state = KELMAR_AUDIO_EFFECTS(object)->state;
    switch (id) {
    case PROP_BAND0:
    case PROP_BAND1:
    case PROP_BAND2:
        state->equalizer.setBandGain(int(id - PROP_BAND0), g_value_get_double(value));
        break;
    case PROP_SLOT:
        state->slot.store(g_value_get_enum(value));
        break;
    case PROP_VST_AUDIBLE:
        state->vstAudible.store(g_value_get_boolean(value));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    EffectsState* state = KELMAR_AUDIO_EFFECTS(object)->state;
    switch (id) {
    case PROP_BAND0:
    case PROP_BAND1:
    case PROP_BAND2:
        g_value_set_double(value, state->equalizer.bandGain(int(id - PROP_BAND0)));
        break;
    case PROP_SLOT:
        g_value_set_enum(value, state->slot.load());
        break;
    case PROP_VST_AUDIBLE:
        g_value_set_boolean(value, state->vstAudible.load());
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

void finalize(GObject* object)
{
    auto* self = KELMAR_AUDIO_EFFECTS(object);
    delete self->state;
    self->state = nullptr;
    G_OBJECT_CLASS(kelmar_audio_effects_parent_class)->finalize(object);
}

gboolean start(GstBaseTransform* trans)
{
    GST_DEBUG_OBJECT(trans, "starting");
    EffectsState* state = KELMAR_AUDIO_EFFECTS(trans)->state;
    // Holds even with plug-ins disabled, when the equaliser would do the work, so a forgotten slot
    // shows at start and not once plug-ins are enabled.
    if (state->slot.load() == KELMAR_AUDIO_EFFECTS_SLOT_NONE) {
        // Carries the reason to the bus, which FALSE alone would not. The call takes ownership of
        // the text, hence g_strdup.
        gst_element_message_full(GST_ELEMENT(trans), GST_MESSAGE_ERROR, GST_CORE_ERROR, GST_CORE_ERROR_FAILED,
                                 g_strdup("Audio effects require an explicit slot"), nullptr, __FILE__, GST_FUNCTION,
                                 __LINE__);
        return FALSE;
    }
    state->equalizer.resetState();
    return TRUE;
}

gboolean stop(GstBaseTransform* trans)
{
    KELMAR_AUDIO_EFFECTS(trans)->state->equalizer.resetState();
    return TRUE;
}

gboolean sinkEvent(GstBaseTransform* trans, GstEvent* event)
{
    // Resets the built-in equaliser only; this element passes no reset on to the plug-in.
    if (kelmar::audiofilter::resetsState(event))
        KELMAR_AUDIO_EFFECTS(trans)->state->equalizer.resetState();
    return GST_BASE_TRANSFORM_CLASS(kelmar_audio_effects_parent_class)->sink_event(trans, event);
}

GstFlowReturn transformIp(GstBaseTransform* trans, GstBuffer* buffer)
{
    EffectsState* state = KELMAR_AUDIO_EFFECTS(trans)->state;
    // The equaliser gets the buffer unmapped, gap flag included, and its flow result becomes the
    // element's. Neither slot nor vstAudible matters on this path.
    if (!kelmar::VstService::pluginsEnabled())
        return state->equalizer.processBuffer(buffer);

    // Loaded once, so the checks and processBlock work with the same slot even if the property
    // changes midway. NONE can still turn up after start, as the property is writable while
    // playing; it then ends the stream with an error.
    const int slot = state->slot.load();
    if (slot == KELMAR_AUDIO_EFFECTS_SLOT_NONE)
        return GST_FLOW_ERROR;
    // The buffer goes on as it came, without the built-in equaliser either.
    if (slot == KELMAR_AUDIO_EFFECTS_SLOT_ITEM && !state->vstAudible.load())
        return GST_FLOW_OK; // the ITEM plug-in belongs to the other deck

    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE))
        return GST_FLOW_OK;
    if (map.size % kelmar::pcm::kBytesPerFrame != 0) {
        gst_buffer_unmap(buffer, &map);
        return GST_FLOW_OK;
    }
    // The plug-in does not see the gap flag, so it is given real zeros. It is still run on
    // silence, which lets an effect such as a reverb ring out.
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_GAP))
        std::memset(map.data, 0, map.size);
    // The length is in stereo frames, not bytes or floats: 4,096 bytes of float stereo are 512
    // frames.
    kelmar::VstService::processBlock(slot, reinterpret_cast<float*>(map.data),
                                     unsigned(map.size / kelmar::pcm::kBytesPerFrame));
    // Cleared even after silent input, since the plug-in may have written sound into the block,
    // and elements downstream may skip a buffer marked as a gap.
    GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_GAP);
    gst_buffer_unmap(buffer, &map);
    return GST_FLOW_OK;
}

} // namespace

static void kelmar_audio_effects_class_init(KelmarAudioEffectsClass* klass)
{
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* transClass = GST_BASE_TRANSFORM_CLASS(klass);

    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    objectClass->finalize = finalize;
    // Takes PROP_BAND0 and the two ids after it, so PROP_SLOT must not come sooner than PROP_BAND0
    // + 3.
    kelmar::audiofilter::installBandGainProperties(objectClass, PROP_BAND0, "Built-in EQ band gain in dB");
    const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
    g_object_class_install_property(objectClass, PROP_SLOT,
                                    g_param_spec_enum("slot", "VST slot", "Explicit application audio route",
                                                      KELMAR_TYPE_AUDIO_EFFECTS_SLOT,
                                                      KELMAR_AUDIO_EFFECTS_SLOT_NONE, flags));
    g_object_class_install_property(objectClass, PROP_VST_AUDIBLE,
                                    g_param_spec_boolean("vst-audible", "VST audible",
                                                         "ON AIR deck owns the ITEM VST instance", FALSE, flags));

    kelmar::audiofilter::initClass(elementClass, "Application audio effects",
                                   "Built-in EQ or explicitly routed VST processing");

    transClass->start = start;
    transClass->stop = stop;
    transClass->sink_event = sinkEvent;
    transClass->transform_ip = transformIp;
}

static void kelmar_audio_effects_init(KelmarAudioEffects* self)
{
    // Starts with no slot and not audible, so a new element stays out of the plug-ins until it is
    // given a route.
    self->state = new EffectsState;
    kelmar::audiofilter::initInstance(GST_BASE_TRANSFORM(self));
}

namespace kelmar {

bool registerAudioEffectsElement()
{
    return kelmarAudioFactoryRegistered("kelmaraudioeffects");
}

// Writes the same atomic as the "vst-audible" property, so both ways can be mixed and the last
// write holds.
void setAudioEffectsVstAudible(GstElement* element, bool audible)
{
    // Without the property's notification, which would take the pipeline's locks (see setTakeGain).
    if (element && KELMAR_IS_AUDIO_EFFECTS(element))
        KELMAR_AUDIO_EFFECTS(element)->state->vstAudible.store(audible);
}

} // namespace kelmar

GST_ELEMENT_REGISTER_DEFINE(kelmaraudioeffects, "kelmaraudioeffects", GST_RANK_NONE, KELMAR_TYPE_AUDIO_EFFECTS)
