/*
 * Drives RolandV8HdMidiSwitcher through a scripted MIDI backend that records what the switcher
 * sends and delivers what the device would say; the last test uses an ALSA sequencer port instead.
 * A test sets up the backend, opens a switcher, plays the device's part and compares sent bytes
 * and recorded signals. Some setups are ready when open() returns, others wait for a status reply
 * and report the outcome through connectionOpened. Replies and timers are handled in the event
 * loop, which is why results are awaited, often with a predicate that also sends the answers.
 */
#include "midi/alsasequencerbackend.h"
#include "midi/alsaswitcherport.h"
#include "midi/scriptedswitcherport.h"
#include "switcherdevicespies.h"
#include "switchers/rolandmidiswitcher.h"
#include "switchers/switchermodels.h"

#include <QElapsedTimer>
#include <QtTest>

#include <alsa/asoundlib.h>

using namespace kelmar;
using kelmar::midi::ScriptedSwitcherBackend;

namespace {

// The two ids differ, so that a mix-up of output and input shows.
constexpr quint32 kOut = 1;
constexpr quint32 kIn = 2;

// Allows blanks between the bytes, so expected messages can be written in groups: "F0 41" gives
// two bytes.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Makes a scripted backend the current one for as long as it lives. It has to be declared before
// the switcher: open() then finds the backend, and the switcher is destroyed before the fixture it
// was opened with.
struct Fixture {
    std::shared_ptr<ScriptedSwitcherBackend> backend = std::make_shared<ScriptedSwitcherBackend>();
    // Without input, the device shows up with an output port alone. Output and input carry the
    // same name, as the switcher looks for its ports by name.
    Fixture(const QString& portName, bool withInput = true)
    {
        backend->setOutputPorts({{portName, kOut}});
        if (withInput)
            backend->setInputPorts({{portName, kIn}});
        midi::setCurrentMidiSwitcherBackend(backend);
    }
    ~Fixture() { midi::setCurrentMidiSwitcherBackend(nullptr); }

    // Short messages are recorded in the same list with an empty sysEx and are left out here; the
    // order of sending is kept.
    QList<QByteArray> sysEx() const
    {
        QList<QByteArray> messages;
        for (const auto& sent : backend->sent()) {
            if (!sent.sysEx.isEmpty())
                messages << sent.sysEx;
        }
        return messages;
    }
    // Status requests can fall between the messages a test looks for; dropping them leaves what
    // was written to the device.
    QList<QByteArray> dataSets() const
    {
        QList<QByteArray> messages;
        for (const QByteArray& message : sysEx()) {
            if (!isRequest(message))
                messages << message;
        }
        return messages;
    }
    static bool isRequest(const QByteArray& message)
    {
        // Counts from the end, where a request has a fixed layout: in F0 41 10 00 00 00 68 11 0C
        // 00 00 00 00 08 6C F7 three address bytes, three size bytes, the checksum and F7 follow
        // the command, so index 16 - 9 = 7 holds 11. The size check keeps the index from going
        // below zero.
        return message.size() > 9 && quint8(message.at(message.size() - 9)) == kRolandRq1;
    }
    int requests() const
    {
        int count = 0;
        for (const QByteArray& message : sysEx())
            count += isRequest(message) ? 1 : 0;
        return count;
    }
    // Answers the status requests of a one-byte status model not answered yet with the source.
    void answer(int modelId, int source, int* answered)
    {
        const SwitcherModel& model = switcherModelById(modelId);
        // The caller keeps the count between calls, so a wait may call this again and again and
        // each request still gets one reply. clearSent() lowers requests() but not this count, so
        // do not go on answering with the old count after it.
        for (; *answered < requests(); ++*answered) {
            // Sources count from 1 and the status byte from 0, so source 2 is sent as 01. 0x10 is
            // the device id that also stands third in the switcher's own messages.
            backend->deliverSysEx(kIn, buildRolandSysEx(modelId, 0x10, kRolandDt1,
                                                        QByteArray::fromHex(model.statusAddress) + char(source - 1)));
        }
    }
};

using Spies = kelmar::test::SwitcherDeviceSpies;

// The defaults will do: the device is found through the ports of the backend.
SwitcherConnectionProfile profile()
{
    return {};
}

} // namespace

class RolandMidiSwitcherTest : public QObject {
    Q_OBJECT
private slots:
    void portNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("model");
        QTest::addColumn<bool>("matches");
        QTest::newRow("V-8HD") << "V-8HD V-8HD MIDI 1" << 0 << true;
        QTest::newRow("folded case and dashes") << "v 8hd midi" << 0 << true;
        QTest::newRow("V-02HD MK II") << "V-02HD MK II MIDI 1" << 9 << true;
        QTest::newRow("V-1HD") << "V-1HD V-1HD MIDI 1" << 8 << true;
        // Case, blanks and dashes are folded, but the plus has to survive as a sign or as a word,
        // or a V-1HD+ would be driven as a V-1HD.
        QTest::newRow("V-1HD+ is no V-1HD") << "V-1HD+ MIDI 1" << 8 << false;
        QTest::newRow("V-1HD PLUS is no V-1HD") << "V-1HD plus MIDI" << 8 << false;
        QTest::newRow("another model") << "VR-4HD MIDI 1" << 7 << false;
    }
    void portNames()
    {
        QFETCH(QString, name);
        QFETCH(int, model);
        QFETCH(bool, matches);
        QCOMPARE(RolandV8HdMidiSwitcher::matchesPortName(name, model), matches);
    }

    void theV1HdTakesItsOwnPort()
    {
        Fixture f(QStringLiteral("unused"));
        // The V-1HD+ comes first in both lists, so taking the first port whose name begins with
        // V-1HD would open the wrong one.
        f.backend->setOutputPorts({{"V-1HD+ MIDI 1", 7}, {"V-1HD MIDI 1", kOut}});
        f.backend->setInputPorts({{"V-1HD+ MIDI 1", 8}, {"V-1HD MIDI 1", kIn}});
        RolandV8HdMidiSwitcher switcher(8, profile(), false);
        QVERIFY(switcher.open(nullptr));
        QVERIFY(f.backend->isOutputOpen(kOut));
        QVERIFY(!f.backend->isOutputOpen(7));
        QVERIFY(f.backend->isInputOpen(kIn));
    }

    void aV8HdWithoutFollowOpensOnlyItsOutput()
    {
        Fixture f(QStringLiteral("V-8HD MIDI 1"));
        RolandV8HdMidiSwitcher switcher(0, profile(), false);
        Spies spies(&switcher);
        QVERIFY(!switcher.opensAsynchronously());
        QVERIFY(switcher.open(nullptr));
        QVERIFY(f.backend->isOutputOpen(kOut));
        QVERIFY(!f.backend->isInputOpen(kIn));
        QVERIFY(switcher.setProgramInput(4, nullptr));
        // Source 4 goes out as 03 at address 00 12 00. Address, data and checksum add up to a
        // multiple of 80 hex: 12 + 03 = 15, and 80 - 15 = 6B.
        QCOMPARE(f.sysEx(), QList<QByteArray>{hex("F0 41 10 00 00 00 68 12 00 12 00 03 6B F7")});
        // Absence of polling: no request in more than two poll intervals.
        QTest::qWait(600);
        QCOMPARE(f.requests(), 0);
        QVERIFY(spies.opened.isEmpty());
    }

    void aV8HdFollowingTheProgram()
    {
        Fixture f(QStringLiteral("V-8HD MIDI 1"));
        RolandV8HdMidiSwitcher switcher(0, profile(), true);
        Spies spies(&switcher);
        QVERIFY(switcher.open(nullptr));
        QVERIFY(f.backend->isInputOpen(kIn));
        // Sent by open() itself, before any event loop runs. It asks for 8 bytes from 0C 00 00,
        // and the checksum is 80 - (0C + 08) = 6C in hex.
        QCOMPARE(f.sysEx().value(0), hex("F0 41 10 00 00 00 68 11 0C 00 00 00 00 08 6C F7"));
        // Nothing has been answered so far, so the second request shows that polling does not
        // depend on replies.
        QVERIFY(QTest::qWaitFor([&] { return f.requests() >= 2; }, 5000));

        // The first source is recorded silently; a later one, as selection or as a poll reply, is reported.
        f.backend->deliverSysEx(kIn, buildRolandSysEx(0, 0x10, kRolandDt1, hex("00 12 00 00")));
        // Eight data bytes follow the address 0C 00 00; the third is 01, which stands for source
        // 3.
        f.backend->deliverSysEx(kIn, buildRolandSysEx(0, 0x10, kRolandDt1, hex("0C 00 00 00 00 01 00 00 00 00 00")));
        QVERIFY(QTest::qWaitFor([&] { return spies.changed.size() == 1; }, 5000));
        QCOMPARE(spies.changed.last().at(0).toInt(), 3);
        // No byte is set in this reply and it must add no report: the next one counted below is
        // the second, with source 5.
        f.backend->deliverSysEx(kIn, buildRolandSysEx(0, 0x10, kRolandDt1, hex("0C 00 00 00 00 00 00 00 00 00 00")));
        // A program change as a packed short message: status C2 in the low byte, program number 4
        // above it. Numbers count from 0, so this is source 5.
        f.backend->deliverShort(kIn, 0xC2 | (4u << 8));
        QVERIFY(QTest::qWaitFor([&] { return spies.changed.size() == 2; }, 5000));
        QCOMPARE(spies.changed.last().at(0).toInt(), 5);
    }

    void longAndBrokenSysExInput()
    {
        Fixture f(QStringLiteral("V-8HD MIDI 1"));
        RolandV8HdMidiSwitcher switcher(0, profile(), true);
        Spies spies(&switcher);
        QVERIFY(switcher.open(nullptr));
        f.backend->deliverSysEx(kIn, buildRolandSysEx(0, 0x10, kRolandDt1, hex("00 12 00 00")));
        // Waits until source 1 has been recorded, so that source 3 below counts as a change.
        QVERIFY(QTest::qWaitFor([&] { return spies.count("RX") == 1; }, 5000));

        // A reply on parameter 2 with enough data bytes to make the message 1024 or 1025 bytes long.
        const auto reply = [](int length) {
            // Thirteen bytes surround the data: eight up to and including the command, three of
            // address, the checksum and F7. Data byte 2 is set, which means source 3.
            QByteArray data(length - 13, '\0');
            data[2] = 1;
            return buildRolandSysEx(0, 0x10, kRolandDt1, hex("0C 00 00") + data);
        };
        QCOMPARE(reply(1025).size(), 1025);
        // One byte over the limit: it has to be dropped whole, which the RX count at the end
        // confirms.
        f.backend->deliverSysEx(kIn, reply(1025));
        QByteArray withRealTime = reply(1024);
        // MIDI lets real-time bytes such as F8 and FE appear inside a SysEx message. With them
        // 1026 bytes arrive, so they have to be taken out before the length is judged, or this
        // valid message of 1024 bytes would be dropped too.
        withRealTime.insert(500, "\xF8\xFE", 2);
        f.backend->deliverSysEx(kIn, withRealTime.left(300));
        // The rest arrives without a leading F0 and has to be joined to the first 300 bytes.
        f.backend->deliverSysEx(kIn, withRealTime.mid(300));
        QVERIFY(QTest::qWaitFor([&] { return spies.changed.size() == 1; }, 5000));
        QCOMPARE(spies.changed.last().at(0).toInt(), 3);
        // The message with source 1 and the one of 1024 bytes; the longer one left no trace.
        QCOMPARE(spies.count("RX"), 2);
    }

    void modelsThatNeedAStatusReply_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("port");
        QTest::newRow("VR-4HD") << 10 << "VR-4HD MIDI 1";
        QTest::newRow("V-1SDI") << 7 << "V-1SDI MIDI 1";
    }
    void modelsThatNeedAStatusReply()
    {
        QFETCH(int, model);
        QFETCH(QString, port);
        const QString name = QLatin1String(switcherModelById(model).displayName);
        {
            // In a scope of its own, because the end of a fixture clears the current backend and
            // would otherwise take away the one set up below. With no input port these models
            // cannot get a status reply, so open() fails at once and leaves the output closed.
            Fixture f(port, false);
            RolandV8HdMidiSwitcher switcher(model, profile(), false);
            QString error;
            QVERIFY(!switcher.open(&error));
            QCOMPARE(error, QStringLiteral("Selected switcher's MIDI input could not be opened."));
            QVERIFY(!f.backend->isOutputOpen(kOut));
        }
        Fixture f(port);
        RolandV8HdMidiSwitcher switcher(model, profile(), false);
        Spies spies(&switcher);
        QVERIFY(switcher.opensAsynchronously());
        // True means here that the ports are open and the question is on its way. Until the reply
        // arrives, commands are refused, as the fade below shows.
        QVERIFY(switcher.open(nullptr));
        QString error;
        QVERIFY(!switcher.setFadeToBlack(true, &error));
        QCOMPARE(error, QStringLiteral("MIDI status is not ready."));
        // The test leaves the requests unanswered. The failure has to arrive with the same text in
        // both signals, and the output port has to be released.
        QVERIFY(QTest::qWaitFor([&] { return !spies.opened.isEmpty(); }, 10000));
        const QString text = name + QStringLiteral(" MIDI status response timed out. Check USB MIDI settings and device ID.");
        QCOMPARE(spies.opened.first(), (QVariantList{false, text}));
        QCOMPARE(spies.errors.first().at(0).toString(), text);
        QVERIFY(!f.backend->isOutputOpen(kOut));
    }

    void aSelectionMustReachTheSwitcher()
    {
        Fixture f(QStringLiteral("V-1SDI MIDI 1"));
        RolandV8HdMidiSwitcher switcher(7, profile(), true);
        Spies spies(&switcher);
        QVERIFY(switcher.open(nullptr));
        int answered = 0;
        // The wait calls its predicate repeatedly and runs the event loop in between, so each new
        // request is soon answered with source 2, the starting point for the selections below.
        QVERIFY(QTest::qWaitFor([&] { f.answer(7, 2, &answered); return !spies.opened.isEmpty(); }, 5000));
        QCOMPARE(spies.opened.first(), (QVariantList{true, QStringLiteral("V-1SDI USB MIDI status received")}));

        // Confirmed at once: nothing reported.
        QVERIFY(switcher.setProgramInput(3, nullptr));
        // Source 3 goes out as 02 at address 71 03 08; the checksum is 80 - (71 + 03 + 08 + 02) =
        // 02 in hex.
        QVERIFY(QTest::qWaitFor([&] { return f.sysEx().contains(hex("F0 41 10 00 00 00 31 12 71 03 08 02 02 F7")); }, 5000));
        const int before = answered;
        // At least two replies with the new source have to be sent before the silence says
        // anything.
        QVERIFY(QTest::qWaitFor([&] { f.answer(7, 3, &answered); return answered > before + 1; }, 5000));
        QVERIFY(spies.changed.isEmpty());

        // Never confirmed: ignored for 5000 ms, then the device gives up.
        QElapsedTimer sinceSelection;
        // The replies go on naming source 2. They must not be reported as a change, since they
        // merely show that the selection has not arrived yet.
        QVERIFY(switcher.setProgramInput(4, nullptr));
        sinceSelection.start();
        QVERIFY(QTest::qWaitFor([&] { f.answer(7, 2, &answered); return spies.opened.size() == 2; }, 10000));
        // Slightly less than 5000, because the clock starts after the selection was made and
        // timers may fire a little early.
        QVERIFY(sinceSelection.elapsed() >= 4900);
        const QString text = QStringLiteral("MIDI input did not reach the requested source.");
        QCOMPARE(spies.opened.last(), (QVariantList{false, text}));
        QCOMPARE(spies.errors.last().at(0).toString(), text);
        QVERIFY(spies.changed.isEmpty());
        QVERIFY(!f.backend->isOutputOpen(kOut));
    }

    void theV8HdFadeRamp()
    {
        Fixture f(QStringLiteral("V-8HD MIDI 1"));
        RolandV8HdMidiSwitcher switcher(0, profile(), false);
        QVERIFY(switcher.open(nullptr));
        QVERIFY(switcher.setFadeToBlack(true, nullptr));
        QList<ScriptedSwitcherBackend::Sent> sent;
        // One SysEx message and 16 steps of two short messages each: 1 + 16 * 2 = 33.
        QVERIFY(QTest::qWaitFor([&] { sent = f.backend->sent(); return sent.size() >= 33; }, 10000));
        QCOMPARE(sent.first().sysEx, hex("F0 41 10 00 00 00 68 12 02 01 07 00 76 F7"));
        QList<int> levels;
        // Walks the pairs after the SysEx message. The status byte is the lowest, then come
        // controller and value: 0x0422B0 is controller 22 hex with value 4, and the shift by 16
        // leaves the 4. The message before it sets controller 23 hex to 0.
        for (int i = 1; i + 1 < sent.size(); i += 2) {
            QCOMPARE(sent.at(i).shortMessage, 0x0023B0u);
            QCOMPARE(sent.at(i + 1).shortMessage & 0xFFFF, 0x22B0u);
            levels << int(sent.at(i + 1).shortMessage >> 16);
        }
        // Steps of 4, the last one stopping at 63 where 64 would follow. Sixteen steps have 15
        // gaps, and 38 ms is a gap of 40 ms less 5 %.
        QCOMPARE(levels, (QList<int>{4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 63}));
        // Coarse timers may fire up to 5 % early.
        QVERIFY(sent.last().atMs - sent.at(1).atMs >= 15 * 38);
        QVERIFY2(sent.at(2).atMs - sent.at(0).atMs < 40, "the first step goes out at once");

        // Replaces the current backend, so the second switcher starts at level 0 and its messages
        // are counted apart from the ramp above.
        Fixture fresh(QStringLiteral("V-8HD MIDI 1"));
        RolandV8HdMidiSwitcher atZero(0, profile(), false);
        QVERIFY(atZero.open(nullptr));
        QVERIFY(atZero.setFadeToBlack(false, nullptr));
        // Read without running the event loop: with the level at 0 already there is no ramp, and
        // the second of the two messages sets level 0 directly.
        QCOMPARE(fresh.backend->sent().size(), 2);
        QCOMPARE(fresh.backend->sent().at(1).shortMessage, 0x0022B0u);
    }

    void fadeMessagesOfTheOtherModels_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QList<QByteArray>>("payloads");
        // Each payload is address and data without frame or checksum, which the test adds with the
        // model's own header. The order within a list counts.
        QTest::newRow("V-02HD MK II off") << 9 << false << QList<QByteArray>{hex("00 25 03 40")};
        QTest::newRow("V-02HD MK II on") << 9 << true << QList<QByteArray>{hex("02 01 04 00"), hex("00 25 03 00")};
        QTest::newRow("VR-4HD on") << 10 << true << QList<QByteArray>{hex("00 06 12 00"), hex("00 07 05 01")};
        QTest::newRow("V-1HD off") << 8 << false << QList<QByteArray>{hex("71 00 06 01 00")};
    }
    void fadeMessagesOfTheOtherModels()
    {
        QFETCH(int, model);
        QFETCH(bool, active);
        QFETCH(QList<QByteArray>, payloads);
        Fixture f(QLatin1String(switcherModelById(model).displayName) + QStringLiteral(" MIDI 1"));
        RolandV8HdMidiSwitcher switcher(model, profile(), false);
        Spies spies(&switcher);
        QVERIFY(switcher.open(nullptr));
        int answered = 0;
        QVERIFY(QTest::qWaitFor([&] { f.answer(model, 1, &answered); return !spies.opened.isEmpty(); }, 5000));
        // Drops what was sent while opening. It has to come after the answers, which count
        // requests in the same list.
        f.backend->clearSent();
        QVERIFY(switcher.setFadeToBlack(active, nullptr));
        QList<QByteArray> expected;
        for (const QByteArray& payload : payloads)
            expected << buildRolandSysEx(model, 0x10, kRolandDt1, payload);
        // The second message waits for the first to come back and for the 20 ms gap.
        QVERIFY(QTest::qWaitFor([&] { return f.dataSets().size() >= expected.size(); }, 5000));
        QCOMPARE(f.dataSets(), expected);
    }

    void theOutputQueueIsBounded()
    {
        Fixture f(QStringLiteral("V-8HD MIDI 1"));
        f.backend->setHoldCompletions(true);
        RolandV8HdMidiSwitcher switcher(0, profile(), false);
        Spies spies(&switcher);
        QVERIFY(switcher.open(nullptr));
        // The first message goes out and is held, so the others wait behind it. 128 are accepted
        // in all, and the next one must be refused instead of growing the queue.
        for (int i = 0; i < 128; ++i)
            QVERIFY(switcher.setProgramInput(1 + i % 8, nullptr));
        QString error;
        QVERIFY(!switcher.setProgramInput(1, &error));
        QCOMPARE(error, QStringLiteral("Roland MIDI output is unavailable or its queue is full."));
        QCOMPARE(f.sysEx().size(), 1);

        // The held buffer never comes back: the output gives up after 2000 ms and stays mute.
        QVERIFY(QTest::qWaitFor([&] { return !spies.errors.isEmpty(); }, 10000));
        QCOMPARE(spies.errors.first().at(0).toString(),
                 QStringLiteral("Roland MIDI output timed out. Reconnect the switcher to resume."));
        QCOMPARE(f.backend->resetCount(), 1);
        QVERIFY(!switcher.setProgramInput(1, &error));
        // Still the one message from the beginning: after the timeout neither the waiting ones nor
        // a new one go out.
        QCOMPARE(f.sysEx().size(), 1);
    }

    void aSequencerClientPosingAsAVr4Hd()
    {
        if (!midi::AlsaSequencerBackend::sequencerAvailable())
            QSKIP("No ALSA sequencer (/dev/snd/seq) here; the sequencer round trip was skipped.");
        snd_seq_t* device = nullptr;
        // Non-blocking, so that reading events below returns an error when there are none instead
        // of stalling the event loop.
        QCOMPARE(snd_seq_open(&device, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK), 0);
        snd_seq_set_client_name(device, "VR-4HD");
        // Readable and writable, each with permission to subscribe, because the switcher needs an
        // output and an input port of this name.
        const int port = snd_seq_create_simple_port(device, "VR-4HD MIDI 1",
                                                    SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ
                                                        | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                    SND_SEQ_PORT_TYPE_MIDI_GENERIC);
        QVERIFY(port >= 0);
        RolandV8HdMidiSwitcher switcher(10, profile(), false);
        Spies spies(&switcher);
        QVERIFY(switcher.open(nullptr));
        // Answer the first status request with source 2.
        const QByteArray reply = buildRolandSysEx(10, 0x10, kRolandDt1, hex("00 07 00 01"));
        QVERIFY(QTest::qWaitFor([&] {
            snd_seq_event_t* event = nullptr;
            while (snd_seq_event_input(device, &event) >= 0 && event) {
                // Other events can arrive on the port as well; a SysEx event is taken as a
                // request.
                if (event->type != SND_SEQ_EVENT_SYSEX)
                    continue;
                snd_seq_event_t answer;
                snd_seq_ev_clear(&answer);
                snd_seq_ev_set_source(&answer, port);
                // Addressed to whoever has subscribed to the port, so the switcher's own address
                // need not be known; the next call bypasses the queues.
                snd_seq_ev_set_subs(&answer);
                snd_seq_ev_set_direct(&answer);
                // Stores a pointer and a length, not the bytes, so the reply has to live until the
                // event has been put out.
                snd_seq_ev_set_sysex(&answer, unsigned(reply.size()), const_cast<char*>(reply.constData()));
                snd_seq_event_output_direct(device, &answer);
            }
            return !spies.opened.isEmpty();
        }, 5000));
        QCOMPARE(spies.opened.first(), (QVariantList{true, QStringLiteral("VR-4HD USB MIDI status received")}));
        // The switcher lets go of the port first; closing the client before it would pull the port
        // away from under an open device.
        switcher.close();
        snd_seq_close(device);
    }
};

QTEST_GUILESS_MAIN(RolandMidiSwitcherTest)
#include "tst_rolandmidiswitcher.moc"
