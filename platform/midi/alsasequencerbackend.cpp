/*
 * Lists the sequencer's MIDI sources and opens one of them as a connection that delivers packed
 * short messages. The number listPorts() gives a port carries its client and port, and open()
 * splits it again to connect a port of its own to that source. The connection hands the sequencer
 * and a wake descriptor to an AlsaSequencerReader, whose thread converts the events and calls the
 * callback. Destroying the connection stops that thread and closes both handles.
 */
#include "midi/alsasequencerbackend.h"

#include "midi/alsasequencerreader.h"

#include <alsa/asoundlib.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelmar::midi {

namespace {

constexpr char kSequencerDevice[] = "/dev/snd/seq";
constexpr char kClientName[] = "KELMAR MIDI control";
constexpr char kPortName[] = "MIDI control input";

QString alsaErrorText(int error)
{
    return QString::fromLocal8Bit(snd_strerror(error));
}

// The callback runs on the reader's thread, which the reader's destructor joins. The context
// therefore has to stay valid until the connection is destroyed, and no callback comes after that.
class AlsaConnection : public MidiInputConnection {
public:
    AlsaConnection(snd_seq_t* sequencer, int wakeFd, int sourceClient, int sourcePort, ShortMessageCallback callback,
                   void* context)
        : m_reader(sequencer, wakeFd, sourceClient, sourcePort, [callback, context](const snd_seq_event_t& event) {
              quint32 message = 0;
              // note and control share a union in the event, so the type decides which of them may
              // be read.
              switch (event.type) {
              case SND_SEQ_EVENT_NOTEON:
              case SND_SEQ_EVENT_NOTEOFF:
                  message = shortMessageFromSequencerEvent(event.type, event.data.note.channel, event.data.note.note,
                                                           event.data.note.velocity);
                  break;
              case SND_SEQ_EVENT_CONTROLLER:
                  message = shortMessageFromSequencerEvent(event.type, event.data.control.channel,
                                                           event.data.control.param, event.data.control.value);
                  break;
              default:
                  break;
              }
              if (message)
                  callback(context, message);
          })
    {
    }

private:
    AlsaSequencerReader m_reader;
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
    // A channel has 4 bits and a data byte 7; larger values are dropped rather than masked, which
    // would turn them into a different message.
    if (channel < 0 || channel > 15 || first > 127 || second < 0 || second > 127)
        return 0;
    // Note on, channel 2, note 60, velocity 100 gives 0x92 | 0x3C << 8 | 0x64 << 16 = 0x643C92.
    // The status is never zero here, so 0 is free to mean no message.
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
    forEachSequencerPort(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                         [&](int client, int port, const QString& clientName, const QString& portName) {
                             // Client 20, port 1 becomes 20 << 16 | 1 = 1310721.
                             ports.append({portName.isEmpty() ? clientName : portName,
                                           (quint32(client) << 16) | quint32(port)});
                         });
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
    // Non-blocking because the reader drains the queue until it gets -EAGAIN; a blocking handle
    // would hold its thread there, where the wake descriptor cannot reach it.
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
    // Closing the handle also removes the port created on it, so the failure paths need not delete
    // it.
    if (result < 0) {
        snd_seq_close(sequencer);
        return fail(result);
    }
    // Starts at 0 and so is not readable until the reader's destructor writes to it.
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd < 0) {
        // Taken before snd_seq_close(), which may change errno.
        const int error = -errno;
        snd_seq_close(sequencer);
        return fail(error);
    }
    try {
        return std::make_unique<AlsaConnection>(sequencer, wakeFd, sourceClient, sourcePort, callback, context);
    } catch (...) {
        // Memory or the thread could not be had. The reader's destructor has not run then, so both
        // handles still belong to this function.
        snd_seq_close(sequencer);
        ::close(wakeFd);
        return fail(-EAGAIN);
    }
}

} // namespace kelmar::midi
