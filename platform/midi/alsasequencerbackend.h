#pragma once

#include "midi/midiinput.h"

namespace kelmar::midi {

// MIDI input through the ALSA sequencer. The inputs are the readable, subscribable ports of other
// clients, numbered (client << 16) | port. An open input is a port of our own that accepts no outside
// subscription, connected from the chosen port; events from any other sender are dropped.
class AlsaSequencerBackend : public MidiInputBackend {
public:
    QList<MidiInputPort> listPorts() override;
    std::unique_ptr<MidiInputConnection> open(quint32 number, ShortMessageCallback callback, void* context,
                                              QString* errorText) override;

    // The sequencer device node; without it nothing is listed and nothing opens.
    static bool sequencerAvailable();
};

// The short message of one sequencer event from the chosen sender: notes and controllers only, 0 for
// anything else.
quint32 shortMessageFromSequencerEvent(int type, int channel, unsigned int first, int second);

} // namespace kelmar::midi
