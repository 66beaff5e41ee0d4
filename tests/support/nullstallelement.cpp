/*
 * Defines two GStreamer elements that misbehave on purpose: a pass-through filter that can block
 * or fail its change from READY to NULL, and a live audio source that fails to start. The filter's
 * change waits on a condition variable in the thread that stops it, while another thread ends the
 * wait by writing a property, so its flags are shared under a lock. Both types become usable by
 * factory name after their register function has run, and the newest filter is also reachable
 * through a weak reference.
 */
#include "support/nullstallelement.h"

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

G_BEGIN_DECLS
#define KELMAR_TYPE_TEST_NULL_STALL (kelmar_test_null_stall_get_type())
G_DECLARE_FINAL_TYPE(KelmarTestNullStall, kelmar_test_null_stall, KELMAR, TEST_NULL_STALL, GstBaseTransform)
G_END_DECLS

struct _KelmarTestNullStall {
    GstBaseTransform parent;
    // Guards the three flags below; released is signalled whenever hold or refuse is written.
    GMutex lock;
    GCond released;
    gboolean hold;
    gboolean stalled;
    gboolean refuse;
};

G_DEFINE_TYPE(KelmarTestNullStall, kelmar_test_null_stall, GST_TYPE_BASE_TRANSFORM)

namespace {

// GObject property ids must be above zero, so PROP_0 only takes up the zero and hold becomes 1.
enum { PROP_0, PROP_HOLD, PROP_STALLED, PROP_REFUSE };

GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec)
{
    auto* self = KELMAR_TEST_NULL_STALL(object);
    // Stalled is read-only, so its id is turned away here with the unknown ones, before the lock
    // is taken.
    if (id != PROP_HOLD && id != PROP_REFUSE) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    g_mutex_lock(&self->lock);
    if (id == PROP_HOLD)
        self->hold = g_value_get_boolean(value);
    else
        self->refuse = g_value_get_boolean(value);
    // Sent after every write, even one that sets hold to true: the waiter checks both flags again
    // and goes back to sleep if nothing frees it.
    g_cond_broadcast(&self->released);
    g_mutex_unlock(&self->lock);
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec)
{
    auto* self = KELMAR_TEST_NULL_STALL(object);
    // A stalled change does not block this read, because g_cond_wait gives up the mutex while it
    // sleeps. That is what lets a test poll "stalled".
    g_mutex_lock(&self->lock);
    if (id == PROP_HOLD)
        g_value_set_boolean(value, self->hold);
    else if (id == PROP_STALLED)
        g_value_set_boolean(value, self->stalled);
    else if (id == PROP_REFUSE)
        g_value_set_boolean(value, self->refuse);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    g_mutex_unlock(&self->lock);
}

GstStateChangeReturn changeState(GstElement* element, GstStateChange transition)
{
    auto* self = KELMAR_TEST_NULL_STALL(element);
    // The wait comes before the parent's change_state, so the element is still in READY while it
    // is held. Other transitions go straight to the parent.
    if (transition == GST_STATE_CHANGE_READY_TO_NULL) {
        g_mutex_lock(&self->lock);
        // Set even when nothing holds the change, but other threads can see it only if the wait
        // below releases the lock. With hold false it is back to FALSE before the unlock.
        self->stalled = TRUE;
        // Refuse wins over hold: with both true the loop is skipped and the change fails at once,
        // and setting refuse during a wait ends that wait with a failure too. The loop also
        // absorbs spurious wakeups.
        while (self->hold && !self->refuse)
            g_cond_wait(&self->released, &self->lock);
        self->stalled = FALSE;
        // Copied while locked, so the decision matches the state that ended the wait. On refusal
        // the parent is not called, which leaves the element in READY.
        const gboolean refuse = self->refuse;
        g_mutex_unlock(&self->lock);
        if (refuse)
            return GST_STATE_CHANGE_FAILURE;
    }
    return GST_ELEMENT_CLASS(kelmar_test_null_stall_parent_class)->change_state(element, transition);
}

void finalize(GObject* object)
{
    auto* self = KELMAR_TEST_NULL_STALL(object);
    g_mutex_clear(&self->lock);
    g_cond_clear(&self->released);
    G_OBJECT_CLASS(kelmar_test_null_stall_parent_class)->finalize(object);
}

} // namespace

static void kelmar_test_null_stall_class_init(KelmarTestNullStallClass* klass)
{
    GObjectClass* object = G_OBJECT_CLASS(klass);
    object->set_property = setProperty;
    object->get_property = getProperty;
    object->finalize = finalize;
    g_object_class_install_property(object, PROP_HOLD,
                                    g_param_spec_boolean("hold", "Hold", "Hold the change to NULL", TRUE,
                                                         GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(object, PROP_REFUSE,
                                    g_param_spec_boolean("refuse", "Refuse", "Refuse the change to NULL at once",
                                                         FALSE, GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(object, PROP_STALLED,
                                    g_param_spec_boolean("stalled", "Stalled", "A change to NULL waits", FALSE,
                                                         GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    element->change_state = changeState;
    gst_element_class_add_static_pad_template(element, &sinkTemplate);
    gst_element_class_add_static_pad_template(element, &srcTemplate);
    gst_element_class_set_static_metadata(element, "Test NULL stall", "Filter", "Holds its change to NULL",
                                          "KELMAR tests");
    // No transform function is given, so the element relies on passthrough: this flag keeps it on
    // when input and output caps are equal, and the init function switches it on from the start.
    GST_BASE_TRANSFORM_CLASS(klass)->passthrough_on_same_caps = TRUE;
}

// A weak reference in static storage needs no g_weak_ref_init. It does not keep the filter alive
// and turns null when the filter goes.
static GWeakRef g_newestStall;

static void kelmar_test_null_stall_init(KelmarTestNullStall* self)
{
    // Each new filter replaces the one before. With A made first and B second, only B can be
    // fetched, and once B is gone the result is null, not A.
    g_weak_ref_set(&g_newestStall, self);
    g_mutex_init(&self->lock);
    g_cond_init(&self->released);
    self->hold = TRUE;
    self->stalled = FALSE;
    self->refuse = FALSE;
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}

namespace kelmar::test {

bool registerNullStallElement()
{
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    // Rank NONE keeps autoplugging from choosing the element, so it appears only where it is asked
    // for by name.
    return gst_element_register(nullptr, "kelmartestnullstall", GST_RANK_NONE, KELMAR_TYPE_TEST_NULL_STALL);
}

} // namespace kelmar::test

#include <gst/base/gstbasesrc.h>

G_BEGIN_DECLS
#define KELMAR_TYPE_TEST_REFUSING_SOURCE (kelmar_test_refusing_source_get_type())
G_DECLARE_FINAL_TYPE(KelmarTestRefusingSource, kelmar_test_refusing_source, KELMAR, TEST_REFUSING_SOURCE, GstBaseSrc)
G_END_DECLS

struct _KelmarTestRefusingSource {
    GstBaseSrc parent;
    // Owned copy, null until first written; replaced on each write and freed in
    // finalizeRefusing().
    gchar* device;
};

G_DEFINE_TYPE(KelmarTestRefusingSource, kelmar_test_refusing_source, GST_TYPE_BASE_SRC)

namespace {

GstStaticPadTemplate refusingSrcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-raw"));

void setRefusingProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec)
{
    auto* self = KELMAR_TEST_REFUSING_SOURCE(object);
    if (id != 1) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    g_free(self->device);
    self->device = g_value_dup_string(value);
}

void getRefusingProperty(GObject* object, guint id, GValue* value, GParamSpec* spec)
{
    if (id != 1) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    g_value_set_string(value, KELMAR_TEST_REFUSING_SOURCE(object)->device);
}

void finalizeRefusing(GObject* object)
{
    g_free(KELMAR_TEST_REFUSING_SOURCE(object)->device);
    G_OBJECT_CLASS(kelmar_test_refusing_source_parent_class)->finalize(object);
}

// The base class calls start while going from READY to PAUSED, so FALSE makes that state change
// fail before any data flows. No error message is posted here.
gboolean refuseStart(GstBaseSrc*)
{
    return FALSE;
}

} // namespace

static void kelmar_test_refusing_source_class_init(KelmarTestRefusingSourceClass* klass)
{
    GObjectClass* object = G_OBJECT_CLASS(klass);
    object->set_property = setRefusingProperty;
    object->get_property = getRefusingProperty;
    object->finalize = finalizeRefusing;
    g_object_class_install_property(object, 1,
                                    g_param_spec_string("device", "Device", "Ignored", "",
                                                        GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element, &refusingSrcTemplate);
    gst_element_class_set_static_metadata(element, "Test refusing source", "Source/Audio", "Never starts",
                                          "KELMAR tests");
    GST_BASE_SRC_CLASS(klass)->start = refuseStart;
}

static void kelmar_test_refusing_source_init(KelmarTestRefusingSource* self)
{
    self->device = nullptr;
    // Marks the source as live, as a capture device would be.
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
}

namespace kelmar::test {

bool registerRefusingSource(const char* factoryName)
{
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    // The type stays the same whatever factory name the caller picks.
    return gst_element_register(nullptr, factoryName, GST_RANK_NONE, KELMAR_TYPE_TEST_REFUSING_SOURCE);
}

} // namespace kelmar::test

namespace kelmar::test {

GstElement* newestNullStallElement()
{
    // g_weak_ref_get returns a strong reference, so the caller must unref a non-null result.
    return static_cast<GstElement*>(g_weak_ref_get(&g_newestStall));
}

} // namespace kelmar::test
