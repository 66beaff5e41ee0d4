#pragma once

#include <gst/gst.h>

#include <span>

namespace kelmar {

// One element of a plug-in, registered by the function GST_ELEMENT_REGISTER_DEFINE made for it.
struct PluginElementRegistration {
    const char* factoryName;
    gboolean (*registerElement)(GstPlugin* plugin);
};

// The row of an element defined with GST_ELEMENT_REGISTER_DEFINE(element, ...).
#define KELMAR_PLUGIN_ELEMENT(element) {#element, G_PASTE(gst_element_register_, element)}

// Tries every registration, whatever another's result; each failure is logged with its factory
// name. The count of elements registered.
int registerPluginElements(GstPlugin* plugin, std::span<const PluginElementRegistration> elements);

// Adds a library's elements to the program's own static plug-in ("kelmar"), once per process and
// list: the first list registers the plug-in, later ones join it, so every element of the program
// belongs to the one plug-in whichever library asks first. False when GStreamer is not initialised
// yet (a later call may then still succeed) or none of the list's elements registered.
bool registerKelmarPluginElements(std::span<const PluginElementRegistration> elements);

} // namespace kelmar
