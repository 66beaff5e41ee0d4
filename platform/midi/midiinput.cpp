/*
 * Holds the process-wide MIDI input backend behind a mutex and creates the ALSA one on first
 * request; callers share ownership, so replacing it leaves theirs alive.
 */
#include "midi/midiinput.h"

#include "midi/alsasequencerbackend.h"

#include <mutex>

namespace kelmar::midi {

namespace {
std::mutex s_backendMutex;
std::shared_ptr<MidiInputBackend> s_backend;
} // namespace

std::shared_ptr<MidiInputBackend> currentMidiBackend()
{
    std::lock_guard lock(s_backendMutex);
    if (!s_backend)
        s_backend = std::make_shared<AlsaSequencerBackend>();
    return s_backend;
}

void setCurrentMidiBackend(std::shared_ptr<MidiInputBackend> backend)
{
    std::lock_guard lock(s_backendMutex);
    s_backend = std::move(backend);
}

} // namespace kelmar::midi
