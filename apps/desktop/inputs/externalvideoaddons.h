#pragma once

#include "inputs/network-video/networkvideoaddon.h"

#include <QString>

// Where the DeckLink and network video add-on libraries are installed, and whether they are.

// KELMAR_DECKLINK_ADDON_FILE when it holds an absolute path, else
// "decklink-addons/kelmar-decklink-addon.so" below the application folder.
QString deckLinkAddonPath();
// Looked at anew on every call: the DeckLink add-on may be installed while the controller runs.
bool isDeckLinkAddonInstalled();

