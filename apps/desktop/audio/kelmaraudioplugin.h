#pragma once

#include "runtime/gstplugin.h"

#include <gst/gst.h>

#include <span>

namespace kelmar {

// The audio elements of the program's own plug-in, in registration order.
std::span<const PluginElementRegistration> kelmarAudioPluginElements();

// Adds the audio elements to the program's own static GStreamer plug-in ("kelmar") once per process;
// false when GStreamer is not initialised yet (a later call may then still succeed) or no element
// registered.
bool registerKelmarAudioPlugin();

// True once the plug-in is registered and holds a factory of that name.
bool kelmarAudioFactoryRegistered(const char* factoryName);

} // namespace kelmar
