#pragma once

#include <QString>

#include <gst/gst.h>

namespace kelmar {

// What the collectors read of one listed device; every missing value reads as empty or false.
struct ListedDevice {
    QString displayName;
    QString deviceClass;
    GstStructure* properties = nullptr;

    explicit ListedDevice(GstDevice* device);
    ~ListedDevice();
    ListedDevice(const ListedDevice&) = delete;
    ListedDevice& operator=(const ListedDevice&) = delete;

    QString string(const char* name) const;
    bool flag(const char* name) const;
};

// Calls visit for each device of a started provider, in the provider's order.
template <typename Visit>
void forEachProvidedDevice(GstDeviceProvider* provider, Visit visit)
{
    GList* devices = gst_device_provider_get_devices(provider);
    for (GList* node = devices; node; node = node->next)
        visit(GST_DEVICE(node->data));
    g_list_free_full(devices, gst_object_unref);
}

} // namespace kelmar
