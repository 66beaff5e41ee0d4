#pragma once

namespace kelmar {

// Registers the program's own static GStreamer plug-in ("kelmar") once per process; false when
// GStreamer is not initialised yet (a later call may then still succeed) or registration failed.
bool registerKelmarAudioPlugin();

// True once the plug-in is registered and holds a factory of that name.
bool kelmarAudioFactoryRegistered(const char* factoryName);

} // namespace kelmar
