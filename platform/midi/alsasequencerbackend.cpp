#include "midi/alsasequencerbackend.h"

#include <alsa/asoundlib.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace kelmar::midi {

namespace {

constexpr char kSequencerDevice[] = "/dev/snd/seq";
constexpr char kClientName[] = "KELMAR MIDI control";
constexpr char kPortName[] = "MIDI control input";

QString alsaErrorText(int error)
{
    return QString::fromLocal8Bit(snd_strerror(error));
}

class AlsaConnection : public MidiInputConnection {
public:
    AlsaConnection(snd_seq_t* sequencer, int wakeFd, int sourceClient, int sourcePort, ShortMessageCallback callback,
                   void* context)
        : m_sequencer(sequencer), m_wakeFd(wakeFd), m_sourceClient(sourceClient), m_sourcePort(sourcePort),
          m_callback(callback), m_context(context)
    {
        m_reader = std::thread([this] { read(); });
    }

    ~AlsaConnection() override
    {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
        if (m_reader.joinable())
            m_reader.join();
        snd_seq_close(m_sequencer);
        ::close(m_wakeFd);
    }

private:
    void read()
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
            for (;;) {
                snd_seq_event_t* event = nullptr;
                const int result = snd_seq_event_input(m_sequencer, &event);
                if (result == -EAGAIN)
                    break;
                if (result == -ENOSPC)
                    continue; // the kernel queue overran; what follows is still good
                if (result < 0 || !event)
                    break;
                if (event->source.client != m_sourceClient || event->source.port != m_sourcePort)
                    continue;
                quint32 message = 0;
                switch (event->type) {
                case SND_SEQ_EVENT_NOTEON:
                case SND_SEQ_EVENT_NOTEOFF:
                    message = shortMessageFromSequencerEvent(event->type, event->data.note.channel,
                                                             event->data.note.note, event->data.note.velocity);
                    break;
                case SND_SEQ_EVENT_CONTROLLER:
                    message = shortMessageFromSequencerEvent(event->type, event->data.control.channel,
                                                             event->data.control.param, event->data.control.value);
                    break;
                default:
                    break;
                }
                if (message)
                    m_callback(m_context, message);
            }
        }
    }

    snd_seq_t* m_sequencer;
    int m_wakeFd;
    int m_sourceClient;
    int m_sourcePort;
    ShortMessageCallback m_callback;
    void* m_context;
    std::thread m_reader;
};

} // namespace

quint32 shortMessageFromSequencerEvent(int type, int channel, unsigned int first, int second)
{
    int status = 0;
    switch (type) {
    case SND_SEQ_EVENT_NOTEON:
        status = 0x90;
        break;
    case SND_SEQ_EVENT_NOTEOFF:
        status = 0x80;
        break;
    case SND_SEQ_EVENT_CONTROLLER:
        status = 0xB0;
        break;
    default:
        return 0;
    }
    if (channel < 0 || channel > 15 || first > 127 || second < 0 || second > 127)
        return 0;
    return quint32(status | channel) | (quint32(first) << 8) | (quint32(second) << 16);
}

bool AlsaSequencerBackend::sequencerAvailable()
{
    return ::access(kSequencerDevice, R_OK | W_OK) == 0;
}

QList<MidiInputPort> AlsaSequencerBackend::listPorts()
{
    QList<MidiInputPort> ports;
    if (!sequencerAvailable())
        return ports;
    snd_seq_t* sequencer = nullptr;
    if (snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0)
        return ports;
    const int self = snd_seq_client_id(sequencer);
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_malloc(&client);
    snd_seq_port_info_malloc(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(sequencer, client) >= 0) {
        const int clientId = snd_seq_client_info_get_client(client);
        if (clientId == SND_SEQ_CLIENT_SYSTEM || clientId == self)
            continue;
        snd_seq_port_info_set_client(port, clientId);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(sequencer, port) >= 0) {
            const unsigned int caps = snd_seq_port_info_get_capability(port);
            const unsigned int wanted = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
            if ((caps & wanted) != wanted || (caps & SND_SEQ_PORT_CAP_NO_EXPORT))
                continue;
            QString name = QString::fromUtf8(snd_seq_port_info_get_name(port));
            if (name.isEmpty())
                name = QString::fromUtf8(snd_seq_client_info_get_name(client));
            ports.append({name, (quint32(clientId) << 16) | quint32(snd_seq_port_info_get_port(port))});
        }
    }
    snd_seq_port_info_free(port);
    snd_seq_client_info_free(client);
    snd_seq_close(sequencer);
    return ports;
}

std::unique_ptr<MidiInputConnection> AlsaSequencerBackend::open(quint32 number, ShortMessageCallback callback,
                                                                void* context, QString* errorText)
{
    const auto fail = [errorText](int error) -> std::unique_ptr<MidiInputConnection> {
        if (errorText)
            *errorText = alsaErrorText(error);
        return nullptr;
    };
    if (!callback)
        return fail(-EINVAL);
    if (!sequencerAvailable())
        return fail(-ENOENT);
    snd_seq_t* sequencer = nullptr;
    int result = snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
    if (result < 0)
        return fail(result);
    snd_seq_set_client_name(sequencer, kClientName);
    // Writable so the chosen port's events reach it, but not subscribable by anyone else.
    const int ownPort = snd_seq_create_simple_port(sequencer, kPortName, SND_SEQ_PORT_CAP_WRITE,
                                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (ownPort < 0) {
        snd_seq_close(sequencer);
        return fail(ownPort);
    }
    const int sourceClient = int(number >> 16);
    const int sourcePort = int(number & 0xFFFF);
    result = snd_seq_connect_from(sequencer, ownPort, sourceClient, sourcePort);
    if (result < 0) {
        snd_seq_close(sequencer);
        return fail(result);
    }
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd < 0) {
        const int error = -errno;
        snd_seq_close(sequencer);
        return fail(error);
    }
    try {
        return std::make_unique<AlsaConnection>(sequencer, wakeFd, sourceClient, sourcePort, callback, context);
    } catch (...) {
        snd_seq_close(sequencer);
        ::close(wakeFd);
        return fail(-EAGAIN);
    }
}

} // namespace kelmar::midi
