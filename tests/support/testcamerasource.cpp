/*
 * Wraps a live videotestsrc and a capsfilter in a GStreamer bin that fails, stalls or falls silent
 * as its "device" text says. Setting that property runs applyDevice(), which turns the text into
 * the script fields of the instance and the caps of the filter. changeState() reads the fields
 * when the element opens and closes, and countFrame() reads them for each buffer on the streaming
 * thread. The frame counter is atomic but the script fields are plain, so the device text belongs
 * in place before the element starts.
 */
#include "support/testcamerasource.h"

#include <QByteArray>
#include <QList>

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <thread>

namespace {

// GObject allocates the instance itself and runs no C++ constructor. The parent has to stay the
// first member, because the casts between GstBin, GObject and this type rely on a shared address.
struct KelmarTestCameraSrc {
    GstBin parent;
    GstElement* source;
    GstElement* filter;
    gchar* device;
    bool refuseOpen;
    int openAfterSeconds;
    int frameLimit;      // -1: no limit
    int errorAfter;      // -1: never
    bool refuseNull;
    // Nothing sets it back to zero, so the count goes on when the element is stopped and started
    // again.
    std::atomic<int> frames;
};

struct KelmarTestCameraSrcClass {
    GstBinClass parentClass;
};

// GObject reserves property id 0, so the real ids start at 1.
enum { PROP_0, PROP_DEVICE, PROP_DO_TIMESTAMP };

GType kelmar_test_camera_src_get_type();
// Defines the get_type function and the parent_class pointer, and expects class_init and init
// functions with this same prefix, so those names cannot change alone.
G_DEFINE_TYPE(KelmarTestCameraSrc, kelmar_test_camera_src, GST_TYPE_BIN)

GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// Starts from the defaults on each call, so a new device text replaces the old script whole
// instead of adding to it. Unknown keys are passed over.
void applyDevice(KelmarTestCameraSrc* self)
{
    int width = 320;
    int height = 240;
    int rate = 30;
    QByteArray format;
    bool solid = false;
    guint colour = 0;
    self->refuseOpen = false;
    self->openAfterSeconds = 0;
    self->frameLimit = -1;
    self->errorAfter = -1;
    self->refuseNull = false;
    for (const QByteArray& setting : QByteArray(self->device ? self->device : "").split(';')) {
        const int equals = setting.indexOf('=');
        const QByteArray key = setting.left(equals).trimmed();
        const QByteArray value = setting.mid(equals + 1).trimmed();
        if (key == "size") {
            const QList<QByteArray> sides = value.split('x');
            // A size without exactly one "x" between its sides leaves 320x240 in place.
            if (sides.size() == 2) {
                width = sides[0].toInt();
                height = sides[1].toInt();
            }
        } else if (key == "format") {
            format = value;
        } else if (key == "rate") {
            // Text that is no number reads as 0 and becomes 1, since a framerate of 0/1 would mean
            // a variable rate.
            rate = std::max(1, value.toInt());
        } else if (key == "colour") {
            solid = true;
            colour = value.toUInt(nullptr, 16);
        } else if (key == "refuse-open") {
            self->refuseOpen = value == "1";
        } else if (key == "open-after") {
            self->openAfterSeconds = value.toInt();
        } else if (key == "frames") {
            self->frameLimit = value.toInt();
        } else if (key == "error-after") {
            self->errorAfter = value.toInt();
        } else if (key == "refuse-null") {
            self->refuseNull = value == "1";
        }
    }
    gst_util_set_object_arg(G_OBJECT(self->source), "pattern", solid ? "solid-color" : "smpte");
    // The property is ARGB, so the alpha byte is added: colour=ff0000 is read as 0xff0000 and set
    // as 0xffff0000.
    g_object_set(self->source, "foreground-color", guint(0xff000000u | colour), nullptr);
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                        "framerate", GST_TYPE_FRACTION, rate, 1, "pixel-aspect-ratio",
                                        GST_TYPE_FRACTION, 1, 1, nullptr);
    // Without this field the caps fix size and rate alone, and negotiation with downstream settles
    // the format.
    if (!format.isEmpty())
        gst_caps_set_simple(caps, "format", G_TYPE_STRING, format.constData(), nullptr);
    g_object_set(self->filter, "caps", caps, nullptr);
    // The filter holds its own reference by now; this drops the one from gst_caps_new_simple().
    gst_caps_unref(caps);
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec)
{
    auto* self = reinterpret_cast<KelmarTestCameraSrc*>(object);
    switch (id) {
    case PROP_DEVICE:
        g_free(self->device);
        self->device = g_value_dup_string(value);
        applyDevice(self);
        break;
    case PROP_DO_TIMESTAMP:
        // Kept in the inner source alone, so reading the property back gives the value really in
        // use.
        g_object_set_property(G_OBJECT(self->source), "do-timestamp", value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec)
{
    auto* self = reinterpret_cast<KelmarTestCameraSrc*>(object);
    switch (id) {
    case PROP_DEVICE:
        g_value_set_string(value, self->device);
        break;
    case PROP_DO_TIMESTAMP:
        g_object_get_property(G_OBJECT(self->source), "do-timestamp", value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void finalize(GObject* object)
{
    g_free(reinterpret_cast<KelmarTestCameraSrc*>(object)->device);
    // Chaining up is required: the parent class still has the bin's own resources to release.
    G_OBJECT_CLASS(kelmar_test_camera_src_parent_class)->finalize(object);
}

// Scripted failures return before the parent class runs, so the children keep the state they had.
// The delay sleeps in the thread that asked for the change, as a slow device would hold up its
// caller.
GstStateChangeReturn changeState(GstElement* element, GstStateChange transition)
{
    auto* self = reinterpret_cast<KelmarTestCameraSrc*>(element);
    if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
        if (self->refuseOpen)
            return GST_STATE_CHANGE_FAILURE;
        if (self->openAfterSeconds > 0)
            std::this_thread::sleep_for(std::chrono::seconds(self->openAfterSeconds));
    }
    if (transition == GST_STATE_CHANGE_READY_TO_NULL && self->refuseNull)
        return GST_STATE_CHANGE_FAILURE;
    return GST_ELEMENT_CLASS(kelmar_test_camera_src_parent_class)->change_state(element, transition);
}

GstPadProbeReturn countFrame(GstPad*, GstPadProbeInfo*, gpointer data)
{
    auto* self = static_cast<KelmarTestCameraSrc*>(data);
    // With error-after=30 the 31st buffer posts the error, and the equality test keeps later
    // buffers from posting it again. With frames=30 buffers 31 onwards are dropped; a dropped
    // buffer still counts as delivered to the source, which therefore runs on without an end of
    // stream. The error test comes first, so it works on dropped frames too.
    const int frame = ++self->frames;
    if (self->errorAfter >= 0 && frame == self->errorAfter + 1)
        GST_ELEMENT_ERROR(self, RESOURCE, READ, ("The test camera failed."), ("scripted after %d frames", self->errorAfter));
    if (self->frameLimit >= 0 && frame > self->frameLimit)
        return GST_PAD_PROBE_DROP;
    return GST_PAD_PROBE_OK;
}

void kelmar_test_camera_src_class_init(KelmarTestCameraSrcClass* klass)
{
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    objectClass->finalize = finalize;
    g_object_class_install_property(
        objectClass, PROP_DEVICE,
        g_param_spec_string("device", "Device", "Settings that script the test camera", nullptr,
                            GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        objectClass, PROP_DO_TIMESTAMP,
        g_param_spec_boolean("do-timestamp", "Do timestamp", "Stamp buffers with the running time", FALSE,
                             GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    elementClass->change_state = changeState;
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "Test camera", "Source/Video", "A scripted stand-in camera",
                                          "KELMAR tests");
}

void kelmar_test_camera_src_init(KelmarTestCameraSrc* self)
{
    self->device = nullptr;
    // The memory is raw as far as C++ is concerned; placement new starts the atomic's life before
    // the probe can touch it.
    new (&self->frames) std::atomic<int>(0);
    self->source = gst_element_factory_make("videotestsrc", nullptr);
    self->filter = gst_element_factory_make("capsfilter", nullptr);
    g_object_set(self->source, "is-live", TRUE, nullptr);
    // The bin takes ownership of both children, so the two bare pointers stay good for as long as
    // the bin keeps them.
    gst_bin_add_many(GST_BIN(self), self->source, self->filter, nullptr);
    gst_element_link(self->source, self->filter);
    GstPad* target = gst_element_get_static_pad(self->filter, "src");
    // Sits behind the filter, so it counts the buffers that leave the bin.
    gst_pad_add_probe(target, GST_PAD_PROBE_TYPE_BUFFER, countFrame, self, nullptr);
    GstPadTemplate* padTemplate = gst_static_pad_template_get(&srcTemplate);
    gst_element_add_pad(GST_ELEMENT(self), gst_ghost_pad_new_from_template("src", target, padTemplate));
    gst_object_unref(padTemplate);
    gst_object_unref(target);
    // Comes last because it writes to both children, and gives a usable picture when no device is
    // ever set.
    applyDevice(self);
}

} // namespace

namespace kelmar::test {

void registerTestCameraSource()
{
    // A function-local static is initialised once, even with several threads calling, so repeated
    // calls register nothing more.
    static const bool registered =
        gst_element_register(nullptr, kTestCameraSourceFactory, GST_RANK_NONE, kelmar_test_camera_src_get_type());
    (void)registered;
}

} // namespace kelmar::test
