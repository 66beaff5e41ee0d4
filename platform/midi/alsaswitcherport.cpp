/*
 * Implements the switcher interface on the ALSA sequencer, opening a separate client for each
 * output and each input. A sent message is encoded from raw MIDI bytes into a sequencer event and
 * goes out on the caller's thread. A received event arrives on the reader's thread and is passed
 * on as system-exclusive bytes or packed back into a short message. The numbers given by the
 * listing calls are what the open calls split into client and port.
 */
#include "midi/alsaswitcherport.h"

#include "midi/alsasequencerbackend.h"
#include "midi/alsasequencerreader.h"

#include <alsa/asoundlib.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace kelmar::midi {

namespace {

constexpr char kClientName[] = "KELMAR switcher";
// Room for the longest message a switcher is sent or sends, with its framing.
constexpr size_t kEventBufferBytes = 2048;

// Packs client and port into one number that openOutput and openInput split again: client 20, port
// 1 becomes (20 << 16) | 1 = 1310721. The list is empty when there is no sequencer.
QList<MidiSwitcherPort> listPorts(unsigned int wanted)
{
    QList<MidiSwitcherPort> ports;
    if (!AlsaSequencerBackend::sequencerAvailable())
        return ports;
    forEachSequencerPort(wanted, [&](int client, int port, const QString& clientName, const QString& portName) {
        ports.append({clientName + QLatin1Char(' ') + portName, (quint32(client) << 16) | quint32(port)});
    });
    return ports;
}

class AlsaSwitcherOutput : public MidiSwitcherOutput {
public:
    AlsaSwitcherOutput(snd_seq_t* sequencer, snd_midi_event_t* encoder, int ownPort, int destClient, int destPort,
                       MidiOutputCompletion completion, void* context)
        : m_sequencer(sequencer), m_encoder(encoder), m_ownPort(ownPort), m_destClient(destClient),
          m_destPort(destPort), m_completion(completion), m_context(context)
    {
    }
    ~AlsaSwitcherOutput() override
    {
        snd_midi_event_free(m_encoder);
        snd_seq_close(m_sequencer);
    }

    int sendShort(quint32 message) override
    {
        const unsigned char status = message & 0xFF;
        const unsigned char bytes[3] = {status, static_cast<unsigned char>((message >> 8) & 0x7F),
                                        static_cast<unsigned char>((message >> 16) & 0x7F)};
        // Program change (C0) and channel pressure (D0) carry one data byte, the rest are sent
        // with two: 0x05C0 goes out as C0 05, 0x643C90 as 90 3C 64.
        const int length = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
        return send(bytes, length);
    }

    int sendSysEx(const QByteArray& message) override
    {
        const int result = send(reinterpret_cast<const unsigned char*>(message.constData()), int(message.size()));
        // Direct output is finished once send returns, so the completion runs here on the caller's
        // thread. The lock in send is already released, so the callback may send again; a failed
        // message gets no completion.
        if (result == 0 && m_completion)
            m_completion(m_context);
        return result;
    }

    void reset() override { snd_seq_drop_output(m_sequencer); }

private:
    int send(const unsigned char* bytes, int length)
    {
        // The encoder keeps state and, for system-exclusive, the event points into its buffer, so
        // one lock spans both encoding and output.
        std::lock_guard lock(m_mutex);
        snd_midi_event_reset_encode(m_encoder);
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        const long used = snd_midi_event_encode(m_encoder, bytes, length, &event);
        if (used < 0)
            return int(used);
        // No event type means the bytes did not make up a complete message, for example a
        // system-exclusive one without its closing F7.
        if (event.type == SND_SEQ_EVENT_NONE)
            return -EINVAL;
        snd_seq_ev_set_source(&event, m_ownPort);
        snd_seq_ev_set_dest(&event, m_destClient, m_destPort);
        snd_seq_ev_set_direct(&event);
        const int result = snd_seq_event_output_direct(m_sequencer, &event);
        return result < 0 ? result : 0;
    }

    std::mutex m_mutex;
    snd_seq_t* m_sequencer;
    snd_midi_event_t* m_encoder;
    int m_ownPort;
    int m_destClient;
    int m_destPort;
    MidiOutputCompletion m_completion;
    void* m_context;
};

class AlsaSwitcherInput : public MidiInputConnection {
public:
    // The handler keeps its own copy of input, so the caller's struct may go away after opening.
    // It also captures this, so the object must stay at one address.
    AlsaSwitcherInput(snd_seq_t* sequencer, snd_midi_event_t* decoder, int wakeFd, int sourceClient, int sourcePort,
                      const MidiSwitcherInput& input)
        : m_decoder(decoder),
          m_reader(sequencer, wakeFd, sourceClient, sourcePort, [this, input](const snd_seq_event_t& event) {
              deliver(event, input);
          })
    {
    }
    ~AlsaSwitcherInput() override = default;

private:
    void deliver(const snd_seq_event_t& event, const MidiSwitcherInput& input)
    {
        if (event.type == SND_SEQ_EVENT_SYSEX) {
            // The bytes go on uncopied, one chunk for each event, so the receiver must copy what
            // it wants to keep.
            if (input.sysExBytes && event.data.ext.len > 0)
                input.sysExBytes(input.context, static_cast<const char*>(event.data.ext.ptr), int(event.data.ext.len));
            return;
        }
        unsigned char bytes[4] = {};
        // Clears running status; otherwise the decoder would leave out a status byte equal to the
        // previous one and bytes[0] would hold data.
        snd_midi_event_reset_decode(m_decoder.get());
        const long length = snd_midi_event_decode(m_decoder.get(), bytes, sizeof bytes, &event);
        // Passes on channel messages alone, 80 to EF; clock and other system messages, and events
        // with no MIDI form (negative length), stop here. The bytes 90 3C 64 become 0x643C90.
        if (length < 1 || bytes[0] < 0x80 || bytes[0] >= 0xF0 || !input.shortMessage)
            return;
        input.shortMessage(input.context, quint32(bytes[0]) | (length > 1 ? quint32(bytes[1]) << 8 : 0)
                                              | (length > 2 ? quint32(bytes[2]) << 16 : 0));
    }

    struct DecoderFree {
        void operator()(snd_midi_event_t* decoder) const { snd_midi_event_free(decoder); }
    };
    std::unique_ptr<snd_midi_event_t, DecoderFree> m_decoder;
    // Last, so its thread ends before the decoder goes.
    AlsaSequencerReader m_reader;
};

} // namespace

QList<MidiSwitcherPort> AlsaSwitcherBackend::outputPorts()
{
    return listPorts(SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
}

QList<MidiSwitcherPort> AlsaSwitcherBackend::inputPorts()
{
    return listPorts(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
}

std::unique_ptr<MidiSwitcherOutput> AlsaSwitcherBackend::openOutput(quint32 number, MidiOutputCompletion completion,
                                                                    void* context, int* error)
{
    const auto fail = [error](int code) -> std::unique_ptr<MidiSwitcherOutput> {
        *error = code;
        return nullptr;
    };
    if (!AlsaSequencerBackend::sequencerAvailable())
        return fail(-ENOENT);
    snd_seq_t* sequencer = nullptr;
    int result = snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_OUTPUT, 0);
    if (result < 0)
        return fail(result);
    snd_seq_set_client_name(sequencer, kClientName);
    // Readable only as the source of our own direct events: no one can subscribe to it.
    const int ownPort = snd_seq_create_simple_port(sequencer, "switcher output", SND_SEQ_PORT_CAP_READ,
                                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_midi_event_t* encoder = nullptr;
    // Runs only if the port was made, so result keeps the first error.
    result = ownPort < 0 ? ownPort : snd_midi_event_new(kEventBufferBytes, &encoder);
    if (result < 0) {
        snd_seq_close(sequencer);
        return fail(result);
    }
    // The destination is not checked here, so opening succeeds even when that port has gone.
    return std::make_unique<AlsaSwitcherOutput>(sequencer, encoder, ownPort, int(number >> 16), int(number & 0xFFFF),
                                                completion, context);
}

std::unique_ptr<MidiInputConnection> AlsaSwitcherBackend::openInput(quint32 number, const MidiSwitcherInput& input,
                                                                   int* error)
{
    const auto fail = [error](int code) -> std::unique_ptr<MidiInputConnection> {
        *error = code;
        return nullptr;
    };
    if (!AlsaSequencerBackend::sequencerAvailable())
        return fail(-ENOENT);
    snd_seq_t* sequencer = nullptr;
    // Non-blocking, so reading an empty queue returns at once and the reader's thread can notice
    // the wake eventfd.
    int result = snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
    if (result < 0)
        return fail(result);
    snd_seq_set_client_name(sequencer, kClientName);
    // Writable so the chosen port's events reach it, but not subscribable by anyone else.
    const int ownPort = snd_seq_create_simple_port(sequencer, "switcher input", SND_SEQ_PORT_CAP_WRITE,
                                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    // 0x140001 gives client 20, port 1. The pair serves both the subscription and the reader's
    // check of the sender.
    const int sourceClient = int(number >> 16);
    const int sourcePort = int(number & 0xFFFF);
    result = ownPort < 0 ? ownPort : snd_seq_connect_from(sequencer, ownPort, sourceClient, sourcePort);
    snd_midi_event_t* decoder = nullptr;
    if (result >= 0)
        result = snd_midi_event_new(16, &decoder);
    // Made only after the earlier steps succeeded, so errno is read for a failing eventfd alone
    // and does not replace an earlier error.
    const int wakeFd = result < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC);
    if (result >= 0 && wakeFd < 0)
        result = -errno;
    if (result < 0) {
        if (decoder)
            snd_midi_event_free(decoder);
        snd_seq_close(sequencer);
        return fail(result);
    }
    try {
        return std::make_unique<AlsaSwitcherInput>(sequencer, decoder, wakeFd, sourceClient, sourcePort, input);
    } catch (...) {
        ::close(wakeFd);
        snd_seq_close(sequencer);
        return fail(-EAGAIN);
    }
}

QString AlsaSwitcherBackend::errorText(int error)
{
    return QString::fromLocal8Bit(snd_strerror(error));
}

} // namespace kelmar::midi
