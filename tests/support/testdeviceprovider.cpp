#include "support/testdeviceprovider.h"

#include <gst/gst.h>

#include <mutex>
#include <vector>

namespace {

struct KelmarTestDevice {
    GstDevice parent;
    gchar* internalName;
    gboolean isDefault;
};
struct KelmarTestDeviceClass {
    GstDeviceClass parentClass;
};
GType kelmar_test_device_get_type();
G_DEFINE_TYPE(KelmarTestDevice, kelmar_test_device, GST_TYPE_DEVICE)

enum { PROP_0, PROP_INTERNAL_NAME, PROP_IS_DEFAULT };

void deviceSetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec)
{
    auto* self = reinterpret_cast<KelmarTestDevice*>(object);
    if (id == PROP_INTERNAL_NAME) {
        g_free(self->internalName);
        self->internalName = g_value_dup_string(value);
    } else if (id == PROP_IS_DEFAULT) {
        self->isDefault = g_value_get_boolean(value);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void deviceGetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec)
{
    auto* self = reinterpret_cast<KelmarTestDevice*>(object);
    if (id == PROP_INTERNAL_NAME)
        g_value_set_string(value, self->internalName);
    else if (id == PROP_IS_DEFAULT)
        g_value_set_boolean(value, self->isDefault);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

void deviceFinalize(GObject* object)
{
    g_free(reinterpret_cast<KelmarTestDevice*>(object)->internalName);
    G_OBJECT_CLASS(kelmar_test_device_parent_class)->finalize(object);
}

void kelmar_test_device_class_init(KelmarTestDeviceClass* klass)
{
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = deviceSetProperty;
    objectClass->get_property = deviceGetProperty;
    objectClass->finalize = deviceFinalize;
    g_object_class_install_property(objectClass, PROP_INTERNAL_NAME,
                                    g_param_spec_string("internal-name", "Internal name", "What a source opens", nullptr,
                                                        GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(objectClass, PROP_IS_DEFAULT,
                                    g_param_spec_boolean("is-default", "Is default", "The default device", FALSE,
                                                         GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

void kelmar_test_device_init(KelmarTestDevice* self)
{
    self->internalName = nullptr;
    self->isDefault = FALSE;
}

struct KelmarTestDeviceProvider {
    GstDeviceProvider parent;
};
struct KelmarTestDeviceProviderClass {
    GstDeviceProviderClass parentClass;
};
GType kelmar_test_device_provider_get_type();
G_DEFINE_TYPE(KelmarTestDeviceProvider, kelmar_test_device_provider, GST_TYPE_DEVICE_PROVIDER)

std::mutex g_mutex;
QList<kelmar::test::TestDevice> g_script;
std::vector<GstDeviceProvider*> g_running;
bool g_startFails = false;

GstDevice* makeDevice(const kelmar::test::TestDevice& entry)
{
    GstStructure* properties =
        entry.properties.isEmpty() ? nullptr : gst_structure_from_string(entry.properties.toUtf8().constData(), nullptr);
    GstCaps* caps = gst_caps_new_any();
    const QByteArray name = entry.displayName.toUtf8();
    const QByteArray klass = entry.deviceClass.toUtf8();
    const QByteArray internal = entry.internalName.toUtf8();
    auto* device = static_cast<GstDevice*>(g_object_new(
        kelmar_test_device_get_type(), "display-name", name.constData(), "device-class", klass.constData(), "caps",
        caps, "properties", properties, "internal-name", entry.internalName.isNull() ? nullptr : internal.constData(),
        "is-default", gboolean(entry.isDefault), nullptr));
    gst_caps_unref(caps);
    if (properties)
        gst_structure_free(properties);
    return device;
}

// Never called with g_mutex held: the provider's start and stop take their own lock first, then
// g_mutex. A starting provider has no devices yet, and asking for them there would wait on the start.
void replaceDevices(GstDeviceProvider* provider, bool starting, const QList<kelmar::test::TestDevice>& script)
{
    GList* old = starting ? nullptr : gst_device_provider_get_devices(provider);
    for (GList* node = old; node; node = node->next)
        gst_device_provider_device_remove(provider, GST_DEVICE(node->data));
    g_list_free_full(old, gst_object_unref);
    for (const kelmar::test::TestDevice& entry : script)
        gst_device_provider_device_add(provider, makeDevice(entry));
}

gboolean providerStart(GstDeviceProvider* provider)
{
    QList<kelmar::test::TestDevice> script;
    {
        std::lock_guard lock(g_mutex);
        if (g_startFails)
            return FALSE;
        g_running.push_back(provider);
        script = g_script;
    }
    replaceDevices(provider, true, script);
    return TRUE;
}

void providerStop(GstDeviceProvider* provider)
{
    std::lock_guard lock(g_mutex);
    std::erase(g_running, provider);
}

void kelmar_test_device_provider_class_init(KelmarTestDeviceProviderClass* klass)
{
    GstDeviceProviderClass* providerClass = GST_DEVICE_PROVIDER_CLASS(klass);
    providerClass->start = providerStart;
    providerClass->stop = providerStop;
    gst_device_provider_class_set_static_metadata(providerClass, "Test devices", "Source/Video", "Scripted devices",
                                                  "KELMAR tests");
}

void kelmar_test_device_provider_init(KelmarTestDeviceProvider*) {}

} // namespace

namespace kelmar::test {

void registerTestDeviceProvider()
{
    static const bool registered = gst_device_provider_register(nullptr, kTestDeviceProviderFactory, GST_RANK_NONE,
                                                                kelmar_test_device_provider_get_type());
    (void)registered;
}

void setTestDevices(const QList<TestDevice>& devices)
{
    std::vector<GstDeviceProvider*> running;
    {
        std::lock_guard lock(g_mutex);
        g_script = devices;
        for (GstDeviceProvider* provider : g_running)
            running.push_back(GST_DEVICE_PROVIDER(gst_object_ref(provider)));
    }
    for (GstDeviceProvider* provider : running) {
        replaceDevices(provider, false, devices);
        gst_object_unref(provider);
    }
}

void setTestDeviceProviderStartFails(bool fails)
{
    std::lock_guard lock(g_mutex);
    g_startFails = fails;
}

} // namespace kelmar::test
