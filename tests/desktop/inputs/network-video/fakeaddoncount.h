#pragma once

#include "inputs/network-video/networkvideoaddon.h"

using namespace kelmar;

// What the loopback add-on counts: "contexts", "senders", "created-senders", "find", "loads",
// "receivers"; -1 when the add-on is not loaded.
inline int fakeCount(const char* what)
{
    static const auto count = reinterpret_cast<int (*)(const char*)>(
        QLibrary(networkVideoAddonPath()).resolve("kelmar_fake_network_video_count"));
    return count ? count(what) : -1;
}
