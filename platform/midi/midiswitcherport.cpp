/*
 * Keeps the shared switcher backend under a mutex, creating the ALSA one when none is set; a
 * backend already handed out lives on after a replacement.
 */
#include "midi/midiswitcherport.h"

#include "midi/alsaswitcherport.h"

#include <mutex>

namespace kelmar::midi {

namespace {
std::mutex s_mutex;
std::shared_ptr<MidiSwitcherBackend> s_backend;
} // namespace

std::shared_ptr<MidiSwitcherBackend> currentMidiSwitcherBackend()
{
    std::lock_guard lock(s_mutex);
    if (!s_backend)
        s_backend = std::make_shared<AlsaSwitcherBackend>();
    return s_backend;
}

void setCurrentMidiSwitcherBackend(std::shared_ptr<MidiSwitcherBackend> backend)
{
    std::lock_guard lock(s_mutex);
    s_backend = std::move(backend);
}

} // namespace kelmar::midi
