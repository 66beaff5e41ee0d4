/*
 * Receives sequencer events on a thread of its own and, separately, walks the ports of other
 * sequencer clients. The thread sleeps in poll() on the sequencer and a wake descriptor, then
 * empties the queue and passes on the chosen sender's events. Once constructed, the reader owns
 * both handles; its destructor wakes and joins the thread before closing them. The port walk
 * shares none of this state and uses a short-lived client.
 */
#include "midi/alsasequencerreader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace kelmar::midi {

AlsaSequencerReader::AlsaSequencerReader(snd_seq_t* sequencer, int wakeFd, int sourceClient, int sourcePort,
                                         Handler handler)
    : m_sequencer(sequencer), m_wakeFd(wakeFd), m_sourceClient(sourceClient), m_sourcePort(sourcePort),
      m_handler(std::move(handler))
{
    // Started last, as read() uses the other members at once.
    m_thread = std::thread([this] { read(); });
}

AlsaSequencerReader::~AlsaSequencerReader()
{
    // The order is wake, join, close, since the thread may use both handles until it ends. The
    // handler must not destroy the reader: a thread cannot join itself.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
    snd_seq_close(m_sequencer);
    ::close(m_wakeFd);
}

void AlsaSequencerReader::read()
{
    const int count = snd_seq_poll_descriptors_count(m_sequencer, POLLIN);
    std::vector<pollfd> fds(size_t(count) + 1);
    snd_seq_poll_descriptors(m_sequencer, fds.data(), unsigned(count), POLLIN);
    fds[size_t(count)] = {m_wakeFd, POLLIN, 0};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[size_t(count)].revents & POLLIN)
            return;
        for (int i = 0; i < count; ++i) {
            // A broken sequencer connection would report this forever; stop reading instead of spinning.
            if (fds[size_t(i)].revents & (POLLERR | POLLHUP | POLLNVAL))
                return;
        }
        // ALSA reads several events at a time into its own buffer, which poll() cannot see, so the
        // queue is drained before sleeping again.
        for (;;) {
            snd_seq_event_t* event = nullptr;
            const int result = snd_seq_event_input(m_sequencer, &event);
            if (result == -EAGAIN)
                break;
            if (result == -ENOSPC)
                continue; // the kernel queue overran; what follows is still good
            if (result < 0 || !event)
                break;
            // The event lies in ALSA's buffer and is valid only until the next read, so the
            // handler has to copy what it keeps.
            if (event->source.client == m_sourceClient && event->source.port == m_sourcePort)
                m_handler(*event);
        }
    }
}

// visit runs on the calling thread before this returns; if the sequencer cannot be opened, it is
// not called at all.
void forEachSequencerPort(unsigned int wanted,
                          const std::function<void(int client, int port, const QString& clientName,
                                                   const QString& portName)>& visit)
{
    snd_seq_t* sequencer = nullptr;
    if (snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
        return;
    const int self = snd_seq_client_id(sequencer);
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_malloc(&client);
    snd_seq_port_info_malloc(&port);
    // -1 makes the query start at the first client; the port is set back to -1 for each client for
    // the same reason.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(sequencer, client) >= 0) {
        const int clientId = snd_seq_client_info_get_client(client);
        if (clientId == SND_SEQ_CLIENT_SYSTEM || clientId == self)
            continue;
        snd_seq_port_info_set_client(port, clientId);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(sequencer, port) >= 0) {
            const unsigned int caps = snd_seq_port_info_get_capability(port);
            // Every wanted bit has to be set: with READ and SUBS_READ wanted, a port that has only
            // READ is skipped.
            if ((caps & wanted) != wanted || (caps & SND_SEQ_PORT_CAP_NO_EXPORT))
                continue;
            visit(clientId, snd_seq_port_info_get_port(port), QString::fromUtf8(snd_seq_client_info_get_name(client)),
                  QString::fromUtf8(snd_seq_port_info_get_name(port)));
        }
    }
    snd_seq_port_info_free(port);
    snd_seq_client_info_free(client);
    snd_seq_close(sequencer);
}

} // namespace kelmar::midi
