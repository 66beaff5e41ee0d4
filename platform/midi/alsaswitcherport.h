#pragma once

#include "midi/midiswitcherport.h"

namespace kelmar::midi {

// Switcher ports through the ALSA sequencer, numbered (client << 16) | port and named
// "client port". Output goes to the chosen port as direct events from a port of our own; input
// comes to a port of our own connected from the chosen one. Neither of our ports accepts an outside
// subscription, and input from any other sender is dropped. A system-exclusive message is one
// sequencer event and completes as soon as the sequencer has taken it.
class AlsaSwitcherBackend : public MidiSwitcherBackend {
public:
    QList<MidiSwitcherPort> outputPorts() override;
    QList<MidiSwitcherPort> inputPorts() override;
    std::unique_ptr<MidiSwitcherOutput> openOutput(quint32 number, MidiOutputCompletion completion, void* context,
                                                   int* error) override;
    std::unique_ptr<MidiInputConnection> openInput(quint32 number, const MidiSwitcherInput& input, int* error) override;
    QString errorText(int error) override;
};

} // namespace kelmar::midi
