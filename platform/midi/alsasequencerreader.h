#pragma once

#include <alsa/asoundlib.h>

#include <QString>

#include <functional>
#include <thread>

namespace kelmar::midi {

// Reads one sequencer client's events on a thread of its own and hands those from one sender to the
// handler. Owns the client: destroying the reader stops the thread, then closes the client, so the
// handler never runs once the destructor has returned.
class AlsaSequencerReader {
public:
    using Handler = std::function<void(const snd_seq_event_t& event)>;
    // Takes the client and the eventfd that wakes the thread to end.
    AlsaSequencerReader(snd_seq_t* sequencer, int wakeFd, int sourceClient, int sourcePort, Handler handler);
    ~AlsaSequencerReader();

    AlsaSequencerReader(const AlsaSequencerReader&) = delete;
    AlsaSequencerReader& operator=(const AlsaSequencerReader&) = delete;

private:
    void read();

    snd_seq_t* m_sequencer;
    int m_wakeFd;
    int m_sourceClient;
    int m_sourcePort;
    Handler m_handler;
    std::thread m_thread;
};

// Walks the ports of every other client (not the system's) that have all the wanted capabilities
// and may be exported, in the sequencer's order; nothing when the sequencer cannot be opened.
void forEachSequencerPort(unsigned int wanted,
                          const std::function<void(int client, int port, const QString& clientName,
                                                   const QString& portName)>& visit);

} // namespace kelmar::midi
