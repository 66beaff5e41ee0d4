/*
 * Feeds scripted devices to GStreamer's device monitoring. setTestDevices() stores the script and
 * pushes it into the providers running at that moment, while a provider that starts later picks it
 * up in providerStart(). Both ways go through replaceDevices(), which has makeDevice() build a
 * fresh GstDevice per entry. The script, the table of running providers and the start failure
 * switch are shared by the whole process.
 */
#include "support/testdeviceprovider.h"

#include <gst/gst.h>

#include <mutex>
#include <utility>
#include <vector>

namespace {

// The parent comes first so that a GstDevice pointer and a pointer to this type are the same
// address. internalName is an owned copy, freed when it is replaced and in deviceFinalize().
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
        // g_free() accepts null, which is what the first assignment after init finds here.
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

// Carries no state of its own: what a provider lists is kept in g_running under its pointer.
struct KelmarTestDeviceProvider {
    GstDeviceProvider parent;
};
struct KelmarTestDeviceProviderClass {
    GstDeviceProviderClass parentClass;
};
GType kelmar_test_device_provider_get_type();
G_DEFINE_TYPE(KelmarTestDeviceProvider, kelmar_test_device_provider, GST_TYPE_DEVICE_PROVIDER)

// Guards everything below. GStreamer keeps one provider per factory for the whole process, so a
// monitor that is still stopping and the next one that starts share it; the script is applied to a
// provider only while it is started, and always under this lock, so a stopping provider never gets
// devices its next start would list a second time. Lock order: the provider's start lock, then this.
std::mutex g_mutex;
// Outlives the providers, so one that stops and starts again lists the same devices.
QList<kelmar::test::TestDevice> g_script;
// The started providers and the devices each lists (the provider holds them).
std::vector<std::pair<GstDeviceProvider*, std::vector<GstDevice*>>> g_running;
bool g_startFails = false;

// Returns a new device with a floating reference, which the provider takes over when the device is
// added. Empty properties text gives a device without a structure, and so does text that GStreamer
// cannot parse.
GstDevice* makeDevice(const kelmar::test::TestDevice& entry)
{
    GstStructure* properties =
        entry.properties.isEmpty() ? nullptr : gst_structure_from_string(entry.properties.toUtf8().constData(), nullptr);
    GstCaps* caps = gst_caps_new_any();
    // Named arrays, because g_object_new() reads the pointers from constData() and temporaries
    // would be gone by then.
    const QByteArray name = entry.displayName.toUtf8();
    const QByteArray klass = entry.deviceClass.toUtf8();
    const QByteArray internal = entry.internalName.toUtf8();
    // A null internalName leaves the property NULL, while an empty but non-null one sets "", so a
    // test can script both.
    auto* device = static_cast<GstDevice*>(g_object_new(
        kelmar_test_device_get_type(), "display-name", name.constData(), "device-class", klass.constData(), "caps",
        caps, "properties", properties, "internal-name", entry.internalName.isNull() ? nullptr : internal.constData(),
        "is-default", gboolean(entry.isDefault), nullptr));
    // The device has its own copy or reference of the caps and the structure, so the local ones
    // are released here.
    gst_caps_unref(caps);
    if (properties)
        gst_structure_free(properties);
    return device;
}

// With g_mutex held.
void replaceDevices(GstDeviceProvider* provider, std::vector<GstDevice*>& listed)
{
    // Removal goes first, while the provider's references still keep these borrowed pointers
    // alive. Entries that did not change are replaced as well: going from two devices to three
    // announces two removals and three additions.
    for (GstDevice* device : listed)
        gst_device_provider_device_remove(provider, device);
    listed.clear();
    for (const kelmar::test::TestDevice& entry : g_script) {
        GstDevice* device = makeDevice(entry);
        // Stores the bare pointer without a reference; it serves to name the device at the next
        // removal.
        listed.push_back(device);
        gst_device_provider_device_add(provider, device);
    }
}

gboolean providerStart(GstDeviceProvider* provider)
{
    std::lock_guard lock(g_mutex);
    // Leaves before the provider enters g_running, so one that failed to start gets no devices
    // from setTestDevices().
    if (g_startFails)
        return FALSE;
    // The entry has to exist first, since replaceDevices() fills its vector in place. The lock
    // keeps another start from growing g_running and moving that vector meanwhile.
    g_running.push_back({provider, {}});
    replaceDevices(provider, g_running.back().second);
    return TRUE;
}

void providerStop(GstDeviceProvider* provider)
{
    // GStreamer drops the devices after this returns.
    std::lock_guard lock(g_mutex);
    // Forgets the pointers without removing the devices one by one, so from here on a changed
    // script passes this provider by.
    std::erase_if(g_running, [provider](const auto& running) { return running.first == provider; });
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
    std::lock_guard lock(g_mutex);
    g_script = devices;
    // Runs under the same lock as the assignment, so a provider starting now sees either the old
    // script and then this update, or the new script at once.
    for (auto& [provider, listed] : g_running)
        replaceDevices(provider, listed);
}

void setTestDeviceProviderStartFails(bool fails)
{
    std::lock_guard lock(g_mutex);
    // Providers already running keep their devices and go on following the script.
    g_startFails = fails;
}

} // namespace kelmar::test
