#pragma once

#include <gst/gst.h>

#include <span>

namespace kelmar {

// One element of a plug-in, registered by the function GST_ELEMENT_REGISTER_DEFINE made for it.
struct PluginElementRegistration {
    const char* factoryName;
    gboolean (*registerElement)(GstPlugin* plugin);
};

// The elements of the program's own plug-in, in registration order.
std::span<const PluginElementRegistration> kelmarAudioPluginElements();

// Tries every registration, whatever another's result; each failure is logged with its factory
// name. The count of elements registered.
int registerPluginElements(GstPlugin* plugin, std::span<const PluginElementRegistration> elements);

// Registers the program's own static GStreamer plug-in ("kelmar") once per process; false when
// GStreamer is not initialised yet (a later call may then still succeed) or no element registered.
bool registerKelmarAudioPlugin();

// True once the plug-in is registered and holds a factory of that name.
bool kelmarAudioFactoryRegistered(const char* factoryName);

} // namespace kelmar
