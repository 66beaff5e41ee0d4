/*
 * Checks the MIDI input backends: the packing of sequencer events into short messages, the ALSA
 * backend with and without a sequencer, and the scripted backend other tests can use. Messages
 * reach the tests through a callback that appends them to a locked inbox, which is then read as a
 * copy. For ALSA, the tests open sequencer clients of their own that act as a keyboard and as a
 * foreign program. The ALSA tests depend on the machine: one needs the sequencer, another its
 * absence.
 */
#include "midi/alsasequencerbackend.h"
#include "midi/scriptedmidibackend.h"

#include <QMutex>
#include <QtTest>

#include <alsa/asoundlib.h>

#include <atomic>
#include <thread>

using namespace kelmar::midi;

namespace {

// Filled by the backend's callback, possibly on another thread, while the test reads it, so both
// sides take the mutex. It must outlive the connection that was given its address.
struct Inbox {
    QMutex mutex;
    QList<quint32> messages;
};

void collect(void* context, quint32 message)
{
    auto* inbox = static_cast<Inbox*>(context);
    QMutexLocker lock(&inbox->mutex);
    inbox->messages.append(message);
}

QList<quint32> received(Inbox& inbox)
{
    // The copy is made before the lock is released, so the caller can compare it while further
    // messages arrive.
    QMutexLocker lock(&inbox.mutex);
    return inbox.messages;
}

// A sequencer client of its own that plays a MIDI device.
struct VirtualDevice {
    snd_seq_t* sequencer = nullptr;
    int port = -1;
    bool open(const char* name, unsigned int caps)
    {
        if (snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
            return false;
        snd_seq_set_client_name(sequencer, name);
        port = snd_seq_create_simple_port(sequencer, name, caps, SND_SEQ_PORT_TYPE_MIDI_GENERIC);
        return port >= 0;
    }
    ~VirtualDevice()
    {
        if (sequencer)
            snd_seq_close(sequencer);
    }
    // The client goes in the upper 16 bits and the port in the lower: client 128, port 0 gives
    // 0x800000. The backend's port numbers are expected in the same form.
    quint32 number() const { return (quint32(snd_seq_client_id(sequencer)) << 16) | quint32(port); }
    // Without a destination the event goes to the port's subscribers; with one it is addressed
    // straight to that port, which needs no subscription.
    void controller(int channel, int controller, int value, int destClient = -1, int destPort = -1)
    {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        snd_seq_ev_set_source(&event, port);
        if (destClient < 0)
            snd_seq_ev_set_subs(&event);
        else
            snd_seq_ev_set_dest(&event, destClient, destPort);
        snd_seq_ev_set_direct(&event);
        snd_seq_ev_set_controller(&event, channel, controller, value);
        // Sends at once, past the client's output buffer, so no drain call is needed.
        snd_seq_event_output_direct(sequencer, &event);
    }
};

} // namespace

class MidiBackendsTest : public QObject {
    Q_OBJECT
private slots:
    void sequencerEvents_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<quint32>("message");
        // The status is the lowest byte, then the two data bytes: 0x90 for note on in channel 0,
        // 60 is 0x3C and 100 is 0x64, which gives 0x643C90.
        QTest::newRow("note on") << int(SND_SEQ_EVENT_NOTEON) << 0 << 60 << 100 << quint32(0x643C90);
        QTest::newRow("note off ch 16") << int(SND_SEQ_EVENT_NOTEOFF) << 15 << 36 << 0 << quint32(0x00248F);
        QTest::newRow("controller") << int(SND_SEQ_EVENT_CONTROLLER) << 1 << 7 << 127 << quint32(0x7F07B1);
        // Data bytes hold 7 bits, so 128 cannot be sent. The result 0 means no message and cannot
        // be mistaken for one, as a status byte has its top bit set.
        QTest::newRow("controller 128") << int(SND_SEQ_EVENT_CONTROLLER) << 0 << 128 << 1 << quint32(0);
        QTest::newRow("value 128") << int(SND_SEQ_EVENT_CONTROLLER) << 0 << 7 << 128 << quint32(0);
        QTest::newRow("pitch bend") << int(SND_SEQ_EVENT_PITCHBEND) << 0 << 0 << 64 << quint32(0);
        QTest::newRow("program change") << int(SND_SEQ_EVENT_PGMCHANGE) << 0 << 5 << 0 << quint32(0);
    }
    void sequencerEvents()
    {
        QFETCH(int, type);
        QFETCH(int, channel);
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(quint32, message);
        QCOMPARE(shortMessageFromSequencerEvent(type, channel, unsigned(first), second), message);
    }

    void alsaWithoutSequencer()
    {
        if (AlsaSequencerBackend::sequencerAvailable())
            QSKIP("/dev/snd/seq exists; the missing-sequencer case cannot be shown here");
        AlsaSequencerBackend backend;
        QVERIFY(backend.listPorts().isEmpty());
        Inbox inbox;
        QString error;
        QVERIFY(!backend.open(0x800000, collect, &inbox, &error));
        QVERIFY(!error.isEmpty());
    }

    void alsaListsAndOpensVirtualPort()
    {
        if (!AlsaSequencerBackend::sequencerAvailable())
            QSKIP("No ALSA sequencer (/dev/snd/seq) on this machine: the ALSA backend cannot be exercised");
        VirtualDevice device;
        QVERIFY(device.open("KELMAR test keyboard", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ));
        AlsaSequencerBackend backend;
        const QList<MidiInputPort> ports = backend.listPorts();
        QVERIFY(ports.contains(MidiInputPort{QStringLiteral("KELMAR test keyboard"), device.number()}));

        Inbox inbox;
        QString error;
        std::unique_ptr<MidiInputConnection> connection = backend.open(device.number(), collect, &inbox, &error);
        QVERIFY2(connection, qPrintable(error));
        // Our own port is not offered as an input.
        for (const MidiInputPort& port : backend.listPorts())
            QVERIFY(port.name != QLatin1String("MIDI control input"));

        // Another program can neither send to our port nor subscribe it to itself.
        VirtualDevice intruder;
        QVERIFY(intruder.open("intruder", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ));
        int ownClient = -1;
        int ownPort = -1;
        snd_seq_client_info_t* client = nullptr;
        snd_seq_port_info_t* port = nullptr;
        snd_seq_client_info_malloc(&client);
        snd_seq_port_info_malloc(&port);
        // -1 makes the query begin before the first client; the port query below starts the same
        // way.
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(intruder.sequencer, client) >= 0) {
            if (QByteArray(snd_seq_client_info_get_name(client)) != "KELMAR MIDI control")
                continue;
            ownClient = snd_seq_client_info_get_client(client);
            snd_seq_port_info_set_client(port, ownClient);
            snd_seq_port_info_set_port(port, -1);
            if (snd_seq_query_next_port(intruder.sequencer, port) >= 0)
                ownPort = snd_seq_port_info_get_port(port);
        }
        snd_seq_port_info_free(port);
        snd_seq_client_info_free(client);
        QVERIFY(ownClient >= 0 && ownPort >= 0);
        // The subscription must be refused, and the event addressed directly to the port on the
        // next line must not arrive: it would show in the inbox as 0x6301B0.
        QVERIFY(snd_seq_connect_to(intruder.sequencer, intruder.port, ownClient, ownPort) < 0);
        intruder.controller(0, 1, 99, ownClient, ownPort);

        // Controller 7 in channel 1 with value 100 packs to 0x6407B1. It is sent after the
        // intruder's event, so an event let through would spoil the comparison.
        device.controller(1, 7, 100);
        QTRY_COMPARE_WITH_TIMEOUT(received(inbox), QList<quint32>{0x6407B1}, 5000);
        // The comparison above ends as soon as the list matches; this pause gives a late or
        // doubled message time to show.
        QTest::qWait(100);
        QCOMPARE(received(inbox), QList<quint32>{0x6407B1});
        connection.reset();
        // With the connection gone the keyboard's event must go nowhere, so the inbox stays at one
        // message.
        device.controller(1, 7, 1);
        QTest::qWait(100);
        QCOMPARE(received(inbox).size(), 1);
    }

    void scriptedBackend()
    {
        ScriptedMidiBackend backend;
        // Two ports of the same name are told apart by their numbers; 4, tried below, is not among
        // them.
        backend.setPorts({{"Pad", 3}, {"Pad", 5}});
        QCOMPARE(backend.listPorts().size(), 2);
        Inbox inbox;
        QString error;
        QVERIFY(!backend.open(4, collect, &inbox, &error));
        QVERIFY(!error.isEmpty());
        backend.setOpenError(3, QStringLiteral("busy"));
        QVERIFY(!backend.open(3, collect, &inbox, &error));
        QCOMPARE(error, QStringLiteral("busy"));
        backend.setOpenError(3, QString());
        auto connection = backend.open(3, collect, &inbox, &error);
        QVERIFY(connection);
        QVERIFY(backend.isOpen(3));
        // Sent from a second thread, as a real device's messages may be; the join makes sure that
        // the message is in the inbox before it is checked.
        std::thread driver([&] { backend.send(3, 0x7F3C90); });
        driver.join();
        QVERIFY(!backend.send(5, 0x7F3C90));
        connection.reset();
        QVERIFY(!backend.send(3, 0x003C80));
        QCOMPARE(received(inbox), QList<quint32>{0x7F3C90});
    }
};

QTEST_GUILESS_MAIN(MidiBackendsTest)
#include "tst_midibackends.moc"
