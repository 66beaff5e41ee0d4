/*
 * Feeds raw MIDI messages through a scripted backend into a MidiControlInput and checks which
 * button callbacks, volume requests, status keys and log lines result. Messages are queued as they
 * arrive and handled in polling passes, so messages sent back to back share one pass, and results
 * are awaited with QTRY macros or a fixed pause. Accepted volume requests are written to a table
 * that also serves as the volume provider, so the input sees its own changes as the current
 * volume. The backend must be made current and the settings written before the input is created.
 */
#include "midi/scriptedmidibackend.h"
#include "operations/controlleroperations.h"
#include "operations/midicontrolinput.h"
#include "operations/midicontrolsettings.h"
#include "operations/operatornotices.h"
#include "support/testenv.h"

#include <QApplication>
#include <QDialog>
#include <QJsonObject>
#include <QMutex>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <thread>

using namespace kelmar;

using kelmar::MidiControlInput;
using kelmar::midi::ScriptedMidiBackend;
using Op = ControllerOperations;

namespace {

// Port number of the single device that init sets up. Messages and open errors are addressed to a
// port, not to a name.
constexpr quint32 kPad = 7;

// Packs a message with the status in the lowest byte and the two data bytes above it. Channels
// count from 1 here but from 0 in the message: channel 1, note 60, velocity 100 gives 0x643C90.
quint32 noteOn(int channel, int note, int velocity)
{
    return quint32(0x90 | (channel - 1)) | quint32(note) << 8 | quint32(velocity) << 16;
}
quint32 noteOff(int channel, int note)
{
    return quint32(0x80 | (channel - 1)) | quint32(note) << 8;
}
// Packed like a note on: channel 16, controller 127, value 1 gives 0x017FBF.
quint32 controlChange(int channel, int controller, int value)
{
    return quint32(0xB0 | (channel - 1)) | quint32(controller) << 8 | quint32(value) << 16;
}

// Builds a stored controller binding. Extra entries such as mode or pickup are kept, but type,
// channel and number always come from here.
QJsonObject cc(int channel, int number, QJsonObject extra = {})
{
    extra.insert("type", "cc");
    extra.insert("channel", channel);
    extra.insert("number", number);
    return extra;
}

QStringList s_log;
// Messages may be logged from any thread, so the list is touched only under this lock. It is not
// recursive: logging while holding it would deadlock in captureLog.
QMutex s_logMutex;
// Replaces the normal message output, so log text is collected here and not printed.
void captureLog(QtMsgType, const QMessageLogContext&, const QString& text)
{
    QMutexLocker lock(&s_logMutex);
    s_log << text;
}
QStringList logLines(const QString& prefix)
{
    QMutexLocker lock(&s_logMutex);
    QStringList lines;
    for (const QString& line : std::as_const(s_log)) {
        if (line.startsWith(prefix))
            lines << line;
    }
    return lines;
}

} // namespace

class MidiControlInputTest : public QObject {
    Q_OBJECT
private slots:
    // Stays installed for the whole run; init empties the collected lines before each test.
    void initTestCase() { qInstallMessageHandler(captureLog); }

    void init()
    {
        {
            QMutexLocker lock(&s_logMutex);
            s_log.clear();
        }
        settingsFile = std::make_unique<kelmar::test::ScopedSettingsFile>();
        backend = std::make_shared<ScriptedMidiBackend>();
        backend->setPorts({{"Pad", kPad}});
        kelmar::midi::setCurrentMidiBackend(backend);
        operations = std::make_unique<Op>();
        buttons.clear();
        requests.clear();
        // The current volumes as the input sees them. Item volume starts at -200, so a relative
        // step has room in both directions.
        volumes = {{"SetMasterVolume", 0}, {"SetItemVolume", -200}, {"SetEditVolume", 0}, {"SetBgmVolume", 0}};
        for (const auto& [name, action] : std::initializer_list<std::pair<QString, Op::Action>>{
                 {"SetMasterVolume", Op::SetMasterVolume},
                 {"SetItemVolume", Op::SetItemVolume},
                 {"SetBgmVolume", Op::SetBgmVolume}}) {
            // The name is copied into the callback because the loop variable is gone by the time
            // the callback runs.
            operations->bind(action, &owner, [this, name = name](int value) {
                // Returning false refuses the volume. A refused or out-of-range value leaves
                // neither a request nor a changed table entry.
                if (value < -960 || value > 60 || refuseVolumes)
                    return false;
                requests << qMakePair(name, value);
                // Stored so that the volume provider returns what the input has just set. A volume
                // that differs from it later counts as a change from outside.
                volumes[name] = value;
                return true;
            });
        }
        refuseVolumes = false;
    }
    void cleanup()
    {
        // The input goes first because it uses the operations and the open port. Clearing the
        // current backend before the reset lets go of both references that init set up.
        input.reset();
        operations.reset();
        kelmar::midi::setCurrentMidiBackend(nullptr);
        backend.reset();
        settingsFile.reset();
    }

    // A button fires when a note goes down and not again until the note has been released.
    void noteButton()
    {
        start({{"TakeOnAir", QJsonObject{{"type", "note"}, {"channel", 1}, {"number", 60}}}});
        backend->send(kPad, noteOn(1, 60, 100));
        QTRY_COMPARE(buttons, QStringList{"TakeOnAir"});
        // The note is still held, so this second press must not count.
        backend->send(kPad, noteOn(1, 60, 90));
        settle();
        QCOMPARE(buttons.size(), 1);
        backend->send(kPad, noteOff(1, 60));
        backend->send(kPad, noteOn(1, 60, 100));
        QTRY_COMPARE(buttons.size(), 2);
        // A note on with velocity 0 is a release.
        backend->send(kPad, noteOn(1, 60, 0));
        backend->send(kPad, noteOn(1, 60, 1));
        QTRY_COMPARE(buttons.size(), 3);
        QVERIFY(!logLines("MIDI input note channel=1 number=60 value=100 action=TakeOnAir result=button").isEmpty());
    }

    // A controller used as a button has two sides, split between 63 and 64, and fires when the
    // value moves from the lower to the upper side.
    void ccButton()
    {
        start({{"OffAir", cc(2, 20)}});
        QSignalSpy received(input.get(), &MidiControlInput::received);
        // Runs through 0, 9, 18 and so on to 126. The side changes once, between 63 and 72.
        for (int value = 0; value <= 127; value += 9)
            backend->send(kPad, controlChange(2, 20, value));
        QTRY_COMPARE(buttons, QStringList{"OffAir"});
        // Same-side values are not even queued.
        QCOMPARE(received.count(), 2);
        backend->send(kPad, controlChange(2, 20, 100));
        settle();
        QCOMPARE(buttons.size(), 1);
        // Down to 63 releases the button and 64 presses it again, which shows the border to the
        // exact value.
        backend->send(kPad, controlChange(2, 20, 63));
        backend->send(kPad, controlChange(2, 20, 64));
        QTRY_COMPARE(buttons.size(), 2);
    }

    // An absolute fader keeps just its newest value per pass, together with the lowest and highest
    // value on the way.
    void coalescedFader()
    {
        start({{"SetMasterVolume", cc(1, 7)}});
        QSignalSpy received(input.get(), &MidiControlInput::received);
        // Sent without returning to the event loop, so all three values wait for the same pass.
        for (int value : {10, 20, 10})
            backend->send(kPad, controlChange(1, 7, value));
        QMap<QString, MidiPickupState> states;
        // The expected volume comes from the same function, given the last value 10, the current
        // volume 0 and the range 10 to 20 covered in the pass.
        const int expected = *computeMidiVolumeTarget(states, "SetMasterVolume", 10,
                                                      normalizeMidiControlSettings(settingsWith({{"SetMasterVolume", cc(1, 7)}}))
                                                          .value("bindings").toObject().value("SetMasterVolume").toObject(),
                                                      0, 10, 20);
        QTRY_COMPARE(requests.size(), 1);
        QCOMPARE(requests[0], qMakePair(QStringLiteral("SetMasterVolume"), expected));
        QCOMPARE(received.count(), 1);
        // The same value in the next pass changes nothing.
        backend->send(kPad, controlChange(1, 7, 10));
        settle();
        QCOMPARE(requests.size(), 1);
        // The fader moved within a pass and came back: it counts as moved.
        for (int value : {12, 10})
            backend->send(kPad, controlChange(1, 7, value));
        QTRY_COMPARE(requests.size(), 2);
    }

    // A relative encoder sends steps and not positions, so equal messages must each count and may
    // not be merged.
    void relativeEncoder()
    {
        start({{"SetItemVolume", cc(1, 8, {{"mode", "twos-complement"}})}});
        for (int i = 0; i < 5; ++i)
            backend->send(kPad, controlChange(1, 8, 1));
        QTRY_COMPARE(requests.size(), 5);
        // Value 1 means one step up, worth 10 here: -200 + 5 * 10 = -150.
        QCOMPARE(requests.last(), qMakePair(QStringLiteral("SetItemVolume"), -150));
        // In two's complement over seven bits 127 is -1, so the volume goes from -150 to -160.
        backend->send(kPad, controlChange(1, 8, 127));
        QTRY_COMPARE(requests.size(), 6);
        QCOMPARE(requests.last().second, -160);
    }

    // Too many notes in one pass lose the button presses, but not the fader value, which is kept
    // apart from the note queue.
    void queueOverflow()
    {
        start({{"TakeOnAir", QJsonObject{{"type", "note"}, {"channel", 1}, {"number", 60}}},
               {"SetMasterVolume", cc(1, 7)}});
        backend->send(kPad, noteOn(1, 60, 100));
        QTRY_COMPARE(buttons.size(), 1);
        // The key is still held; then more notes arrive in one pass than the queue holds.
        for (int i = 0; i < 1025; ++i)
            backend->send(kPad, noteOn(1, 60 + (i % 2), 100));
        backend->send(kPad, controlChange(1, 7, 127));
        QTRY_COMPARE(input->statusKey(), QStringLiteral("midi.overflow"));
        QTRY_COMPARE(requests.size(), 1);
        // The fader's top value 127 maps to 60, the upper end of the range that the callback
        // accepts.
        QCOMPARE(requests[0], qMakePair(QStringLiteral("SetMasterVolume"), 60));
        // None of the flood of notes ran the action, so the count stays at the first press.
        QCOMPARE(buttons.size(), 1);
        // Held note keys were forgotten: the next press fires without a release first.
        backend->send(kPad, noteOn(1, 60, 100));
        QTRY_COMPARE(buttons.size(), 2);
    }

    // A device that disappears and comes back is found again by its name, even under a new port
    // number.
    void unplugAndReplug()
    {
        start({});
        // Created after the first connection, so it counts just two changes: the loss and the
        // return.
        QSignalSpy changes(input.get(), &MidiControlInput::connectionChanged);
        backend->setPorts({});
        // Allows 6 seconds, more than the 5 seconds that QTRY_COMPARE waits by default.
        QTRY_COMPARE_WITH_TIMEOUT(input->statusKey(), QStringLiteral("midi.disconnected"), 6000);
        QVERIFY(!backend->isOpen(kPad));
        // Back under another number: reopened there.
        backend->setPorts({{"Other", 3}, {"Pad", 11}});
        QTRY_COMPARE_WITH_TIMEOUT(input->statusKey(), QStringLiteral("midi.connected"), 6000);
        QVERIFY(backend->isOpen(11));
        QCOMPARE(changes.count(), 2);
        QVERIFY(!logLines("MIDI connection midi.disconnected").isEmpty());
    }

    // With two devices of the same name, the number in the device setting picks one, counted from
    // 0. Index 1 is therefore the second Pad, on port 2.
    void identicalDevices()
    {
        backend->setPorts({{"Pad", 1}, {"Pad", 2}});
        start({}, QStringLiteral("[\"Pad\",1]"));
        QVERIFY(backend->isOpen(2));
        QVERIFY(!backend->isOpen(1));
        // Port 2 is still there but is now the first Pad, so index 1 matches nothing. The input
        // closes the port instead of going on with a device it can no longer tell apart.
        backend->setPorts({{"Pad", 2}});
        QTRY_COMPARE_WITH_TIMEOUT(input->statusKey(), QStringLiteral("midi.disconnected"), 6000);
        QVERIFY(!backend->isOpen(2));
    }

    // A port that cannot be opened is reported with the backend's own text and tried again until
    // it works.
    void openFailure()
    {
        backend->setOpenError(kPad, QStringLiteral("The device is busy."));
        writeSettings(settingsWith({}));
        // Created by hand because start waits for a connection, which cannot come about here.
        input = std::make_unique<MidiControlInput>(operations.get(), [this](const QString& name) {
            buttons << name;
            if (buttonAction)
                buttonAction(name);
        });
        QTRY_COMPARE(input->statusKey(), QStringLiteral("midi.open_failed"));
        QCOMPARE(input->statusDetail(), QStringLiteral("The device is busy."));
        // Clearing the error is enough. Nothing tells the input to try again, it does so by
        // itself.
        backend->setOpenError(kPad, QString());
        QTRY_COMPARE_WITH_TIMEOUT(input->statusKey(), QStringLiteral("midi.connected"), 6000);
        QCOMPARE(input->statusDetail(), QString());
    }

    // With pickup on, a fader has no effect until it has reached the current volume, which avoids
    // a jump.
    void pickupAfterOutsideChange()
    {
        start({{"SetMasterVolume", cc(1, 7, {{"pickup", true}})}});
        backend->send(kPad, controlChange(1, 7, 50));
        QTRY_VERIFY(!logLines("MIDI input cc channel=1 number=7 value=50 action=SetMasterVolume result=pickup-wait").isEmpty());
        QVERIFY(requests.isEmpty());
        // From 50 to 105 the fader passes the position that belongs to volume 0, so it takes over
        // from here.
        backend->send(kPad, controlChange(1, 7, 105));
        QTRY_COMPARE(requests.size(), 1);
        backend->send(kPad, controlChange(1, 7, 106));
        QTRY_COMPARE(requests.size(), 2);
        // Someone moves the master fader: the control must reach it again first.
        volumes["SetMasterVolume"] = -300;
        backend->send(kPad, controlChange(1, 7, 110));
        settle();
        QCOMPARE(requests.size(), 2);
    }

    // When an operation refuses a volume, the fader loses its hold and has to reach the current
    // volume once more.
    void refusedVolumeStartsPickupAfresh()
    {
        start({{"SetMasterVolume", cc(1, 7, {{"pickup", true}})}});
        backend->send(kPad, controlChange(1, 7, 102));
        QTRY_COMPARE(requests.size(), 1);
        refuseVolumes = true;
        backend->send(kPad, controlChange(1, 7, 104));
        // The pause keeps the refused value in a pass of its own; otherwise it would be merged
        // with the next one.
        settle();
        refuseVolumes = false;
        // The refusal forgot the pickup: a value far from the volume waits again.
        backend->send(kPad, controlChange(1, 7, 120));
        settle();
        QCOMPARE(requests.size(), 1);
        // The volume is still the one set by the first 102, so the same position matches it and is
        // accepted.
        backend->send(kPad, controlChange(1, 7, 102));
        QTRY_COMPARE(requests.size(), 2);
    }

    // Without a volume provider the input cannot know the current volume, so it logs the value and
    // sends no request.
    void withoutVolumeProvider()
    {
        start({{"SetMasterVolume", cc(1, 7)}}, QStringLiteral("[\"Pad\",0]"), false);
        backend->send(kPad, controlChange(1, 7, 90));
        QTRY_VERIFY(!logLines("MIDI input cc channel=1 number=7 value=90 action=SetMasterVolume result=no-volume-provider")
                         .isEmpty());
        QVERIFY(requests.isEmpty());
    }

    // While the settings are open, messages are reported through the received signal but run no
    // action, so that a control can be tried out.
    void settingsDialogMode()
    {
        start({{"TakeOnAir", QJsonObject{{"type", "note"}, {"channel", 1}, {"number", 60}}}});
        QSignalSpy received(input.get(), &MidiControlInput::received);
        input->setSettingsOpen(true);
        backend->send(kPad, noteOn(1, 60, 100));
        QTRY_COMPARE(received.count(), 1);
        // The arguments are type, channel, number, value and whether the control is pressed.
        QCOMPARE(received.at(0), (QVariantList{"note", 1, 60, 100, true}));
        settle();
        QVERIFY(buttons.isEmpty());
        // An empty device closes the port at once. The stored setting is untouched, so closing the
        // settings brings the connection back.
        input->setSettingsDevice(QString());
        QCOMPARE(input->statusKey(), QStringLiteral("midi.select_device"));
        QVERIFY(!backend->isOpen(kPad));
        input->setSettingsOpen(false);
        QTRY_COMPARE(input->statusKey(), QStringLiteral("midi.connected"));
        // The note went down while the settings were open, so it is released first to make the
        // next one a new press.
        backend->send(kPad, noteOff(1, 60));
        backend->send(kPad, noteOn(1, 60, 100));
        QTRY_COMPARE(buttons.size(), 1);
    }

    // With MIDI control disabled the port stays closed, except while the settings are open, so
    // that a device can be set up before it is switched on.
    void settingsPageOpensDeviceWhileDisabled()
    {
        writeSettings(QJsonObject{{"enabled", false}, {"device", "[\"Pad\",0]"}, {"bindings", QJsonObject()}});
        input = std::make_unique<MidiControlInput>(operations.get(), [this](const QString& name) {
            buttons << name;
            if (buttonAction)
                buttonAction(name);
        });
        QCOMPARE(input->statusKey(), QStringLiteral("midi.disabled"));
        settle();
        QVERIFY(!backend->isOpen(kPad));
        input->setSettingsOpen(true);
        QTRY_COMPARE(input->statusKey(), QStringLiteral("midi.connected"));
        input->setSettingsOpen(false);
        QCOMPARE(input->statusKey(), QStringLiteral("midi.disabled"));
        QVERIFY(!backend->isOpen(kPad));
    }

    // While a modal dialog is open, a button press is logged with an empty action and dropped, not
    // kept for later.
    void modalDialogBlocksActions()
    {
        start({{"TakeOnAir", QJsonObject{{"type", "note"}, {"channel", 1}, {"number", 60}}}});
        QDialog dialog;
        // Runs inside the dialog's own event loop. The 100 ms before the accept give the input
        // time to handle the note while the dialog is still open.
        QTimer::singleShot(0, &dialog, [&] {
            backend->send(kPad, noteOn(1, 60, 100));
            QTimer::singleShot(100, &dialog, &QDialog::accept);
        });
        dialog.exec();
        QVERIFY(buttons.isEmpty());
        QVERIFY(!logLines("MIDI input note channel=1 number=60 value=100 action= result=modal").isEmpty());
    }

    // An action that runs a nested loop in which the settings change: the rest of the outer pass is dropped.
    void generationChangeStopsOuterPass()
    {
        start({{"OpenSettings", QJsonObject{{"type", "note"}, {"channel", 1}, {"number", 1}}},
               {"TakeOnAir", QJsonObject{{"type", "note"}, {"channel", 1}, {"number", 2}}}});
        bool nested = false;
        buttonAction = [&](const QString& name) {
            // The guard keeps the nested loop from being entered a second time if the action
            // should run again.
            if (name != QLatin1String("OpenSettings") || nested)
                return;
            nested = true;
            input->setSettingsOpen(true);
            QEventLoop loop;
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
            loop.exec();
            input->setSettingsOpen(false);
        };
        // Both notes wait in the same pass. The first one runs the nested loop, so the second is
        // what has to be dropped.
        backend->send(kPad, noteOn(1, 1, 100));
        backend->send(kPad, noteOn(1, 2, 100));
        QTRY_VERIFY(nested);
        settle();
        QCOMPARE(buttons, QStringList{"OpenSettings"});
        // The callback refers to local variables of this test and must not outlive them.
        buttonAction = nullptr;
    }

    // A receiver of connectionChanged may delete the input; the call that emitted it must not go on.
    void deletedFromConnectionChanged_data()
    {
        QTest::addColumn<bool>("overflow");
        QTest::newRow("settings re-read") << false;
        QTest::newRow("queue overflow") << true;
    }
    void deletedFromConnectionChanged()
    {
        QFETCH(bool, overflow);
        start({});
        // Turns null by itself when the input is destroyed, which the test can watch without
        // touching the object.
        QPointer<MidiControlInput> watched(input.get());
        connect(input.get(), &MidiControlInput::connectionChanged, this, [this] { input.reset(); });
        if (overflow) {
            for (int i = 0; i < 1025; ++i)
                backend->send(kPad, noteOn(1, 60 + (i % 2), 100));
        } else {
            writeSettings(QJsonObject{{"enabled", false}, {"device", "[\"Pad\",0]"}, {"bindings", QJsonObject()}});
            // Here the input is destroyed while applySettings is still running on it. In the
            // overflow case this happens in a later pass.
            input->applySettings();
        }
        QTRY_VERIFY(!watched);
        QVERIFY(!backend->isOpen(kPad));
        // Gives calls left over in the event loop the chance to run while the test is still
        // watching.
        settle();
    }

    // Only notes and valid controller messages count. Pitch bend, program change, both kinds of
    // pressure and the timing clock are passed over, as is the last one, whose value byte 0x80 is
    // above the limit of 127.
    void otherMessagesIgnored()
    {
        start({});
        QSignalSpy received(input.get(), &MidiControlInput::received);
        for (quint32 message : {0x402000E0u, 0x000005C0u, 0x004000D0u, 0x00403CA0u, 0x000000F8u, 0x00803CB0u})
            backend->send(kPad, message);
        settle();
        QCOMPARE(received.count(), 0);
    }

    void faultyStoredBindingIsReported()
    {
        QSignalSpy notices(&kelmar::OperatorNotices::instance(), &kelmar::OperatorNotices::warningPosted);
        // Channels start at 1, so the entry with channel 0 is ignored and reported, while the
        // other binding goes on working.
        start({{"OffAir", cc(0, 1)}, {"TakeOnAir", QJsonObject{{"type", "note"}, {"channel", 1}, {"number", 60}}}});
        QCOMPARE(logLines("MIDI control settings: stored entries ignored: OffAir").size(), 1);
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("MIDI"));
        backend->send(kPad, noteOn(1, 60, 100));
        QTRY_COMPARE(buttons, QStringList{"TakeOnAir"});
    }

    // Shuts the input down while another thread keeps sending, then checks that the port is closed
    // and that applySettings does not open it again.
    void noCallbackAfterShutdown()
    {
        start({{"TakeOnAir", QJsonObject{{"type", "note"}, {"channel", 1}, {"number", 60}}}});
        std::atomic<bool> stop{false};
        std::thread driver([&] {
            // Note 61 has no binding, so the thread keeps the receiving side busy without running
            // a button.
            while (!stop)
                backend->send(kPad, noteOn(1, 61, 100));
        });
        QTest::qWait(30);
        input->shutdown();
        QVERIFY(!backend->isOpen(kPad));
        stop = true;
        driver.join();
        // The backend refuses the message because the port is no longer open.
        QVERIFY(!backend->send(kPad, noteOn(1, 60, 100)));
        input->applySettings();
        settle();
        QVERIFY(!backend->isOpen(kPad));
        input.reset();
    }

    // Tests the queue alone, with each slot standing for one controller on one channel: (channel -
    // 1) * 128 + number. Channel 1, controller 0 is slot 0, and channel 16, controller 127 is slot
    // 2047.
    void queueSlotsAndSides()
    {
        auto queue = std::make_unique<MidiControlInput::InputQueue>();
        std::array<quint8, MidiControlInput::InputQueue::kSlots> routes{};
        routes[0] = MidiControlInput::InputQueue::Button;
        routes[2047] = MidiControlInput::InputQueue::Relative;
        queue->setCcRoutes(routes);
        queue->push(controlChange(1, 0, 10));
        queue->push(controlChange(1, 0, 20));
        queue->push(controlChange(1, 0, 100));
        queue->push(controlChange(16, 127, 1));
        queue->push(controlChange(16, 127, 1));
        // This controller has no route set, so its values are merged: the newest is 30, the lowest
        // 2 and the highest 40.
        queue->push(controlChange(3, 5, 40));
        queue->push(controlChange(3, 5, 2));
        queue->push(controlChange(3, 5, 30));
        queue->push(0x402000E0u);
        auto snapshot = std::make_unique<MidiControlInput::InputQueue::Snapshot>();
        queue->drain(*snapshot);
        // Counts 3 button, 2 relative and 3 merged values. The pitch bend message at the end is
        // not counted.
        QCOMPARE(snapshot->receivedCount, quint64(8));
        // 10 is the first value and 100 changes the side; 20 stays on the same side and is left
        // out.
        QCOMPARE(snapshot->ccButtonCount, quint64(2));
        QCOMPARE(snapshot->ccRelativeCount, quint64(2));
        QCOMPARE(snapshot->slotCount, quint64(1));
        QCOMPARE(snapshot->coalesced[0].message, controlChange(3, 5, 30));
        QCOMPARE(snapshot->coalesced[0].lowest, 2);
        QCOMPARE(snapshot->coalesced[0].highest, 40);
        // A drain also empties the queue, so the second one finds nothing.
        queue->drain(*snapshot);
        QCOMPARE(snapshot->slotCount, quint64(0));
        QCOMPARE(snapshot->receivedCount, quint64(0));
    }

    void parsing()
    {
        const MidiControlInput::Message note = MidiControlInput::parseMessage(noteOn(10, 36, 90));
        QCOMPARE(note.type, QStringLiteral("note"));
        QCOMPARE(note.channel, 10);
        QCOMPARE(note.number, 36);
        QCOMPARE(note.value, 90);
        QVERIFY(note.pressed);
        QVERIFY(!MidiControlInput::parseMessage(noteOn(1, 36, 0)).pressed);
        QVERIFY(!MidiControlInput::parseMessage(noteOff(1, 36)).pressed);
        QCOMPARE(MidiControlInput::parseMessage(controlChange(16, 127, 5)).type, QStringLiteral("cc"));
        // An empty type marks a message that the input does not handle.
        QVERIFY(MidiControlInput::parseMessage(0x402000E0u).type.isEmpty());
    }

private:
    // The default device means the first one named Pad, which is the one that init offers.
    static QJsonObject settingsWith(const QJsonObject& bindings, const QString& device = QStringLiteral("[\"Pad\",0]"))
    {
        return QJsonObject{{"enabled", true}, {"device", device}, {"bindings", bindings}};
    }
    // The local QSettings object writes the file when it is destroyed, so an input created after
    // this call reads the new values.
    void writeSettings(const QJsonObject& settings)
    {
        QSettings file(settingsFile->path(), QSettings::IniFormat);
        file.setValue("midi/control", settings.toVariantMap());
    }
    // Common start of the tests: stores the settings, creates the input and waits until it is
    // connected, so messages sent afterwards find an open port.
    void start(const QJsonObject& bindings, const QString& device = QStringLiteral("[\"Pad\",0]"),
               bool withVolumeProvider = true)
    {
        writeSettings(settingsWith(bindings, device));
        input = std::make_unique<MidiControlInput>(operations.get(), [this](const QString& name) {
            // The name is noted before the extra action runs, so the order stays right even if
            // that action enters a nested loop.
            buttons << name;
            if (buttonAction)
                buttonAction(name);
        });
        if (withVolumeProvider)
            input->setVolumeProvider([this](const QString& name) { return volumes.value(name); });
        QTRY_COMPARE(input->statusKey(), QStringLiteral("midi.connected"));
    }
    // Lets several polls pass.
    static void settle() { QTest::qWait(60); }

    std::unique_ptr<kelmar::test::ScopedSettingsFile> settingsFile;
    std::shared_ptr<ScriptedMidiBackend> backend;
    std::unique_ptr<Op> operations;
    std::unique_ptr<MidiControlInput> input;
    // Context object for the volume callbacks. It lives as long as the test object and so outlasts
    // the operations of each test.
    QObject owner;
    QStringList buttons;
    QList<QPair<QString, int>> requests;
    QHash<QString, int> volumes;
    bool refuseVolumes = false;
    // Optional extra step for a button press. A test that sets it must clear it again, since init
    // does not.
    std::function<void(const QString&)> buttonAction;
};

QTEST_MAIN(MidiControlInputTest)
#include "tst_midicontrolinput.moc"
