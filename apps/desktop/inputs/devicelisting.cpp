/*
 * Copies a GStreamer device's name and class into Qt strings and keeps its properties structure,
 * which the lookups read and the destructor frees.
 */
#include "inputs/devicelisting.h"

namespace kelmar {

namespace {
// Takes over the GLib string and frees it after copying; null gives an empty string.
QString takeString(gchar* text)
{
    const QString value = QString::fromUtf8(text ? text : "");
    g_free(text);
    return value;
}
} // namespace

ListedDevice::ListedDevice(GstDevice* device)
    : displayName(takeString(gst_device_get_display_name(device))),
      deviceClass(takeString(gst_device_get_device_class(device))),
      properties(gst_device_get_properties(device))
{
}

ListedDevice::~ListedDevice()
{
    if (properties)
        gst_structure_free(properties);
}

QString ListedDevice::string(const char* name) const
{
    const gchar* value = properties ? gst_structure_get_string(properties, name) : nullptr;
    return QString::fromUtf8(value ? value : "");
}

bool ListedDevice::flag(const char* name) const
{
    gboolean value = FALSE;
    // The lookup's result only says that a boolean field exists, so its value is tested as well.
    return properties && gst_structure_get_boolean(properties, name, &value) && value;
}

} // namespace kelmar
