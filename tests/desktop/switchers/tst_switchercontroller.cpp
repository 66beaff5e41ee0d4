/*
 * Checks how a controller links a playout to a video switcher in both directions, and how it
 * reconnects, records and shuts down. Signals emitted on the test playout pass through the
 * controller and its worker to a local VR-50HD peer, whose received commands the tests read back.
 * In the other direction a changed program input on the peer becomes an ON AIR request through the
 * bound operation. The tests of late answers and repeated errors put their own driver in place of
 * the real one. Settings have to be written before a controller is constructed, because its
 * constructor is given only the playout.
 */
#include "operations/controlleroperations.h"
#include "support/messagecapture.h"
#include "support/testenv.h"
#include "support/vr50hdpeer.h"
#include "switchers/switchercontroller.h"
#include "switchers/switcherdevice.h"
#include "switchers/switcherworker.h"
#include "switchertestplayout.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace kelmar;
using kelmar::test::SwitcherTestPlayout;
using kelmar::test::Vr50HdPeer;
using kelmar::test::vr50HdSettings;

namespace {

// The recorded events of one kind, their details in order.
QStringList eventDetails(const SwitcherCheckSession& session, const QString& kind)
{
    QStringList found;
    for (const QJsonValue& event : session.events) {
        // An event without a kind reads as an empty string here, so it matches none of the kinds
        // that the tests ask for.
        if (event[QStringLiteral("kind")].toString() == kind)
            found << event[QStringLiteral("detail")].toString();
    }
    return found;
}

// Waiting this way runs the event loop, which lets answers queued by the worker thread reach the
// controller. It returns as soon as the connection is ready and gives false after 10 seconds.
bool waitReady(SwitcherController& controller)
{
    return QTest::qWaitFor([&] { return controller.isConnectionReady(); }, 10000);
}

// A driver that reports readiness from the worker thread once, for the first device only, and
// says when it has done so.
struct StaleOpen {
    // Both members are atomic because the driver writes them in the worker thread while the test
    // polls them from the main thread.
    std::atomic<int> opens{0};
    std::atomic<bool> emitted{false};
};

// All instances share one StaleOpen, so the first open() among them announces a connection and a
// replacement driver stays silent. A test can then tell an answer of the old device from one of
// the new.
class AnnouncingSwitcher : public SwitcherDevice {
public:
    AnnouncingSwitcher(StaleOpen* stale, QObject* parent) : SwitcherDevice(parent), stale(stale) {}
    bool open(QString*) override
    {
        // fetch_add returns the count before the addition: 0 for the first opening, 1 for the
        // second.
        if (stale->opens.fetch_add(1) == 0) {
            emit connectionOpened(true, QStringLiteral("old device"));
            // Set after the emit, so whoever sees true knows that the answer has already been
            // sent.
            stale->emitted.store(true);
        }
        return true;
    }
    bool opensAsynchronously() const override { return true; }
    void close() override {}
    bool setProgramInput(qint32, QString*) override { return true; }
    bool setFadeToBlack(bool, QString*) override { return true; }

private:
    // Not owned. The test's StaleOpen has to outlive the worker that runs this driver.
    StaleOpen* stale;
};

// A switcher that is away: its connection fails again every few milliseconds, as a real one does at
// every reconnection.
class AwaySwitcher : public SwitcherDevice {
public:
    AwaySwitcher(QObject* parent, std::atomic<int>* failures) : SwitcherDevice(parent)
    {
        m_retry.setInterval(5);
        QObject::connect(&m_retry, &QTimer::timeout, this, [this, failures] {
            // Counted before the signal goes out, so the counter is never behind the errors that
            // were reported.
            ++*failures;
            emit errorOccurred(QStringLiteral("V-1HD+: Could not open RS-232 port: there is no serial port ttyUSB0."));
        });
    }
    bool open(QString*) override
    {
        // open() itself succeeds; the failures come later from the timer, each 5 ms after the last
        // at the earliest, until close() stops it.
        m_retry.start();
        return true;
    }
    bool opensAsynchronously() const override { return true; }
    void close() override { m_retry.stop(); }
    bool setProgramInput(qint32, QString*) override { return true; }
    bool setFadeToBlack(bool, QString*) override { return true; }

private:
    QTimer m_retry;
};

} // namespace

// Qt Test runs init() and cleanup() around each test and each data row, so no peer, playout or
// recorded take carries over from one to the next.
class SwitcherControllerTest : public QObject {
    Q_OBJECT

private:
    // The fixture is held by pointers so that cleanup() can end its parts in a fixed order and a
    // test can drop one of them early.
    std::unique_ptr<test::ScopedSettingsFile> settingsFile;
    std::unique_ptr<Vr50HdPeer> device;
    std::unique_ptr<SwitcherTestPlayout> playout;
    std::unique_ptr<ControllerOperations> operations;
    // One entry per take request, refused ones included: the name of the operation source at the
    // moment of the request.
    QStringList takeSources;
    bool refuseTake = false;

    // A controller of a saved VR-50HD MK II with the given links, connected and recording.
    std::unique_ptr<SwitcherController> makeController(bool takeProgram, bool takeOnAir, bool ftb)
    {
        // The peer's own port goes into the settings, so the controller connects to the local
        // peer.
        SwitcherControlSettings settings = vr50HdSettings(device->peer.port());
        settings.vr50HdTakeProgramWhenOnAir = takeProgram;
        settings.vr50HdTakeOnAirWhenProgramSelected = takeOnAir;
        settings.vr50HdFtbFollowsProgram = ftb;
        if (!writeSwitcherControlSettings(settings))
            return nullptr;
        // Built only after the settings were written. A failed write returns null instead, which
        // is why callers check the pointer before they use it.
        auto controller = std::make_unique<SwitcherController>(playout.get());
        controller->setControllerOperations(operations.get());
        // Only events after this call can be found in the recording. It also reopens the device,
        // so callers wait for readiness afterwards.
        controller->startCheckRecording();
        return controller;
    }

private slots:
    void init()
    {
        settingsFile = std::make_unique<test::ScopedSettingsFile>();
        // Points the settings code at the temporary file; it has to be set before a test writes
        // its settings.
        qputenv("KELMAR_SWITCHER_SETTINGS_FILE", settingsFile->path().toUtf8());
        device = std::make_unique<Vr50HdPeer>();
        // The peer counts inputs from 0 and the controller's texts count from 1: program 1 is
        // recorded as input 2, program 2 as input 3.
        device->program = 0;
        playout = std::make_unique<SwitcherTestPlayout>();
        operations = std::make_unique<ControllerOperations>();
        takeSources.clear();
        refuseTake = false;
        // The take as the program playout does it: the item goes ON AIR inside the request.
        operations->bind(ControllerOperations::TakeSelectedOnAir, this, [this]() -> bool {
            // Read inside the handler, since the source is "Switcher" only while the request runs
            // and "UI" again after it.
            takeSources << QString::fromLatin1(currentOperationSource);
            if (refuseTake)
                return false;
            emit playout->onAirChanged(true);
            emit playout->ftbChanged(false);
            return true;
        });
    }
    void cleanup()
    {
        // The factory is global and one test's factory captures a local variable by reference, so
        // it is cleared before the next test can build a controller.
        setSwitcherDriverFactory({});
        // The controllers are locals of the tests and are already gone here, so nothing still
        // points to the operations or the playout when these are destroyed.
        operations.reset();
        playout.reset();
        device.reset();
        settingsFile.reset();
        qunsetenv("KELMAR_SWITCHER_SETTINGS_FILE");
    }

    void onAirAndFtbFollowTheProgram()
    {
        // Program and FTB links are on, taking ON AIR from the switcher is off, so traffic goes
        // only from playout to device.
        auto controller = makeController(true, false, true);
        QVERIFY(controller);
        QVERIFY(waitReady(*controller));
        emit playout->onAirChanged(true);
        QVERIFY(device->peer.waitForCommand("PGM:2;"));
        // OFF AIR sends nothing; the FTB requests behind it show that it has been handled.
        emit playout->onAirChanged(false);
        emit playout->ftbChanged(true);
        QVERIFY(device->peer.waitForCommand("FDE:1;"));
        emit playout->ftbChanged(false);
        QVERIFY(device->peer.waitForCommand("FDE:0;"));
        // The exact list matters: a second PGM command would mean that OFF AIR had also switched
        // the input.
        QCOMPARE(device->commandsStartingWith("PGM:"), QList<QByteArray>{"PGM:2;"});
        QCOMPARE(eventDetails(controller->checkRecording(), "ACTION"),
                 (QStringList{"ON AIR -> input 3 requested; device acknowledgement is recorded separately.",
                              "FTB ON requested.", "FTB OFF requested."}));
    }

    void linksThatAreOffSendAndRecordNothing()
    {
        auto controller = makeController(false, false, false);
        QVERIFY(controller);
        QVERIFY(waitReady(*controller));
        emit playout->onAirChanged(true);
        emit playout->ftbChanged(true);
        // A request is recorded before it is handed to the device.
        QVERIFY(device->commandsStartingWith("PGM:").isEmpty());
        QVERIFY(device->commandsStartingWith("FDE:").isEmpty());
        // The recording is the stronger check: a request still on its way to the peer would be
        // missing from the peer's commands but would already show here.
        QVERIFY(eventDetails(controller->checkRecording(), "ACTION").isEmpty());
    }

    void theConfiguredSourceOnTheSwitcherTakesOnAir()
    {
        auto controller = makeController(true, true, true);
        QVERIFY(controller);
        QVERIFY(waitReady(*controller));
        // Program 2 is input 3, the configured source. The peer started on program 0, so this is a
        // change of input.
        device->program = 2;
        QVERIFY(QTest::qWaitFor([&] { return !takeSources.isEmpty(); }, 10000));
        QCOMPARE(takeSources, QStringList{"Switcher"});
        // The source has to be restored after the request; otherwise later operations of the user
        // would be attributed to the switcher.
        QCOMPARE(QString::fromLatin1(currentOperationSource), QStringLiteral("UI"));
        QCOMPARE(eventDetails(controller->checkRecording(), "ON_AIR"), QStringList{"ON AIR operation accepted."});

        // Another source is only recorded.
        device->program = 1;
        QVERIFY(QTest::qWaitFor(
            [&] { return eventDetails(controller->checkRecording(), "INPUT").contains("Device input changed to 2"); },
            10000));
        // The input event is the proof that the change to input 2 was handled, so a count still at
        // 1 means it was ignored and not merely late.
        QCOMPARE(takeSources.size(), 1);

        // The ON AIR and FTB changes of the take itself sent nothing back.
        emit playout->ftbChanged(true);
        QVERIFY(device->peer.waitForCommand("FDE:1;"));
        // The bound handler emitted onAirChanged(true) while the program link was on. Without
        // suppression during the take, PGM:2 would have gone back to the switcher that had just
        // selected that input.
        QVERIFY(device->commandsStartingWith("PGM:").isEmpty());
        // An FDE:0 in this list would come from the ftbChanged(false) that the take emitted.
        QCOMPARE(device->commandsStartingWith("FDE:"), QList<QByteArray>{"FDE:1;"});

        refuseTake = true;
        // The peer was moved to input 2 before, so going back to input 3 counts as a new selection
        // and requests a second take.
        device->program = 2;
        QVERIFY(QTest::qWaitFor([&] { return takeSources.size() == 2; }, 10000));
        QCOMPARE(eventDetails(controller->checkRecording(), "ON_AIR").last(),
                 QStringLiteral("ON AIR operation blocked by the current application state."));

        // Without the dispatcher the link is off; only the input is recorded.
        operations.reset();
        device->program = 1;
        // The recorded changes so far are to inputs 3, 2, 3 and 2, which makes four; the starting
        // input is not among them. The next selection of input 3 is the fifth.
        QVERIFY(QTest::qWaitFor(
            [&] { return eventDetails(controller->checkRecording(), "INPUT").size() == 4; }, 10000));
        device->program = 2;
        QVERIFY(QTest::qWaitFor(
            [&] { return eventDetails(controller->checkRecording(), "INPUT").size() == 5; }, 10000));
        // Still the one accepted and the one blocked take: selecting the configured source without
        // the operations adds no entry.
        QCOMPARE(eventDetails(controller->checkRecording(), "ON_AIR").size(), 2);
    }

    void settingsThatNeedNoNewConnection()
    {
        auto controller = makeController(false, false, false);
        QVERIFY(controller);
        QVERIFY(waitReady(*controller));
        // Starting the recording reopens the device; the first opening may have reached the peer.
        const int connections = device->peer.connectionCount();
        // Created after the connection is ready, so it catches only state changes caused by the
        // settings below.
        QSignalSpy states(controller.get(), &SwitcherController::connectionStateChanged);

        // Applying the settings already in use must leave the connection alone.
        controller->applySettings(controller->settings());
        SwitcherControlSettings value = controller->settings();
        // The ATEM source has no bearing on the connected Roland device, so it is stored without a
        // reconnection.
        value.atemSourceNumber = 7;
        controller->applySettings(value);
        QCOMPARE(controller->settings().atemSourceNumber, 7);
        value.vr50HdTakeProgramWhenOnAir = true;
        value.vr50HdFtbFollowsProgram = true;
        controller->applySettings(value);
        // Read at each event: the new flag counts at once.
        emit playout->onAirChanged(true);
        QVERIFY(device->peer.waitForCommand("PGM:2;"));
        // The command arrived over the connection that was open before the changes: no new one was
        // counted and no state was signalled.
        QCOMPARE(device->peer.connectionCount(), connections);
        QVERIFY(states.isEmpty());
        QCOMPARE(controller->settings().vr50HdTakeProgramWhenOnAir, true);
        QCOMPARE(controller->connectionDetail(), QStringLiteral("VR-50HD MK II LAN 127.0.0.1:%1").arg(device->peer.port()));
    }

    void settingsThatReconnect_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("host") << "host";
        QTest::newRow("port") << "port";
        QTest::newRow("take ON AIR when selected") << "takeOnAir";
        QTest::newRow("model") << "model";
    }
    void settingsThatReconnect()
    {
        QFETCH(QString, change);
        auto controller = makeController(false, false, false);
        QVERIFY(controller);
        QVERIFY(waitReady(*controller));
        const int connections = device->peer.connectionCount();
        QSignalSpy states(controller.get(), &SwitcherController::connectionStateChanged);
        SwitcherControlSettings value = controller->settings();
        // The new port only has to differ from the peer's: it is 1, or 2 if the peer itself
        // listens on 1. Nothing needs to answer there.
        if (change == "host")
            value.vr50HdHost = QStringLiteral("127.0.0.2");
        else if (change == "port")
            value.vr50HdPort = device->peer.port() == 1 ? 2 : 1;
        else if (change == "takeOnAir")
            value.vr50HdTakeOnAirWhenProgramSelected = true;
        else
            value.rolandModelId = 2;
        controller->applySettings(value);
        // The loop has not run since applySettings(), so "Connecting" must be signalled within the
        // call. value(0) gives an empty list when there was no signal, which fails the comparison
        // instead of reading out of range.
        QCOMPARE(states.value(0), (QVariantList{false, "Connecting"}));
        QCOMPARE(controller->settings(), value);
        // Each of these changes the selected model's profile too.
        QVERIFY(!controller->checkRecording().recording);
        // Only this change keeps host, port and model, so only here can the peer be reached again.
        if (change == "takeOnAir") {
            QVERIFY(device->peer.waitForConnection(connections + 1));
            QVERIFY(waitReady(*controller));
        }
    }

    void recordingStopRules_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("keepsRecording");
        QTest::newRow("model") << "model" << false;
        QTest::newRow("FTB flag of the selected model") << "ftb" << false;
        QTest::newRow("Roland off") << "roland" << false;
        QTest::newRow("ATEM source only") << "atemSource" << true;
        QTest::newRow("profile of another model") << "otherProfile" << true;
    }
    // Stopping a recording and reconnecting are separate decisions. The FTB flag changes the
    // selected model's profile and ends the recording while the connection stays; a change to the
    // ATEM source or another model's profile does neither.
    void recordingStopRules()
    {
        QFETCH(QString, change);
        QFETCH(bool, keepsRecording);
        auto controller = makeController(false, false, false);
        QVERIFY(controller);
        QVERIFY(waitReady(*controller));
        SwitcherControlSettings value = controller->settings();
        if (change == "model")
            value.rolandModelId = 0;
        else if (change == "ftb")
            value.vr50HdFtbFollowsProgram = true;
        else if (change == "roland")
            value.rolandEnabled = false;
        else if (change == "atemSource")
            value.atemSourceNumber = 12;
        else
            value.rolandProfiles[QStringLiteral("v600uhd")].sourceNumber = 4;
        QSignalSpy states(controller.get(), &SwitcherController::connectionStateChanged);
        controller->applySettings(value);
        // A reference to the controller's own session, so it shows the state after the new
        // settings were applied.
        const SwitcherCheckSession& session = controller->checkRecording();
        QCOMPARE(session.recording, keepsRecording);
        if (!keepsRecording) {
            QCOMPARE(session.stopReason,
                     QStringLiteral("Switcher settings changed. Start a new report for the new configuration."));
        }
        // Only the model and Roland changes reconnect here.
        QCOMPARE(states.isEmpty(), change != "model" && change != "roland");
        if (change == "roland")
            QCOMPARE(controller->connectionDetail(), QStringLiteral("Disabled"));
    }

    void aRepeatedStateIsReportedOnce()
    {
        // Default settings leave the controller disabled, so no device adds states of its own to
        // the ones reported below.
        SwitcherControlSettings settings;
        QVERIFY(writeSwitcherControlSettings(settings));
        SwitcherController controller(playout.get());
        QCOMPARE(controller.connectionDetail(), QStringLiteral("Disabled"));
        // Set directly because the controller has no device; without it the CONNECTION event would
        // not be kept.
        controller.checkRecording().recording = true;
        QSignalSpy states(&controller, &SwitcherController::connectionStateChanged);
        controller.reportConnectionState(false, QStringLiteral("No MIDI port"));
        controller.reportConnectionState(false, QStringLiteral("No MIDI port"));
        // The repeat is dropped for both the signal and the recording, so observers and the report
        // agree.
        QCOMPARE(states.size(), 1);
        QCOMPARE(eventDetails(controller.checkRecording(), "CONNECTION"), QStringList{"Not ready: No MIDI port"});
    }

    void aStaleConnectionOpenedIsIgnored()
    {
        // Declared before the controller, so it is destroyed after it.
        StaleOpen stale;
        setSwitcherDriverFactory([&stale](const SwitcherControlSettings&, bool, QObject* parent) {
            return new AnnouncingSwitcher(&stale, parent);
        });
        QVERIFY(writeSwitcherControlSettings(vr50HdSettings(device->peer.port())));
        SwitcherController controller(playout.get());
        QSignalSpy states(&controller, &SwitcherController::connectionStateChanged);
        // The first device's answer is queued for the main thread before the restart replaces it.
        while (!stale.emitted.load())
            std::this_thread::yield();
        // Until now the main thread has only yielded. Waiting with qWaitFor() would have run the
        // event loop and delivered the first answer before the restart, which is not the case
        // under test.
        controller.reconnect();
        // Waiting runs the loop: the stale answer, queued before the restart, is delivered by then.
        QVERIFY(QTest::qWaitFor([&] { return stale.opens.load() == 2; }, 10000));
        QCoreApplication::sendPostedEvents();
        // The second driver announces nothing, so any state other than "Connecting" could only
        // come from the replaced one.
        QCOMPARE(controller.connectionDetail(), QStringLiteral("Connecting"));
        for (const QList<QVariant>& state : states)
            QVERIFY(state.at(1).toString() != QStringLiteral("old device"));
        controller.shutdown();
        // The worker's driver still holds a pointer to the local StaleOpen, so the test may not
        // return before the worker has stopped.
        QVERIFY(QTest::qWaitFor([&] { return controller.isWorkerStopped(); }, 10000));
    }

    // A switcher that keeps failing writes its warning once, then once per minute with the count of the
    // repeats (the minute made short here).
    void aRepeatingErrorIsLoggedOncePerMinuteWithItsCount()
    {
        // Static, so the lambda needs no capture and the counter outlives any driver that still
        // increments it.
        static std::atomic<int> failures{0};
        setSwitcherDriverFactory([](const SwitcherControlSettings&, bool, QObject* parent) {
            return new AwaySwitcher(parent, &failures);
        });
        QVERIFY(writeSwitcherControlSettings(vr50HdSettings(device->peer.port())));
        test::MessageCapture log;
        SwitcherController controller(playout.get());
        controller.setWarningWindowMs(400);
        const QString error = QStringLiteral("Switcher control: V-1HD+: Could not open RS-232 port: there is no serial port ttyUSB0.");
        // Reads the log anew at each call, so the waits below see records as they are added.
        const auto records = [&] { return log.startingWith(error); };
        QVERIFY(QTest::qWaitFor([&] { return records().size() == 1; }, 10000));
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        // Many failures later, still the one record until the minute ends (on a machine too busy to
        // fail five times within it, the counts below still show the grouping)...
        const int seen = failures;
        QVERIFY(QTest::qWaitFor([&] { return failures >= seen + 5; }, 10000));
        // The check applies only up to 300 ms, which leaves 100 ms before the 400 ms window ends;
        // a slower run skips it instead of failing at random.
        if (sinceFirst.elapsed() < 300)
            QCOMPARE(records().size(), 1);
        QCOMPARE(records().constFirst(), error);
        // ... then one with the count, and one more for each minute while it keeps failing.
        QVERIFY(QTest::qWaitFor([&] { return records().size() == 3; }, 10000));
        // The 400 ms window appears as "0.4 s", and the first digit from 1 to 9 rules out a count
        // of zero. The error text is escaped because its plus sign and dots have a meaning in a
        // pattern.
        const QRegularExpression counted(QStringLiteral("^%1 \\(repeated ([1-9][0-9]*) more times in the last 0\\.4 s\\)$")
                                             .arg(QRegularExpression::escape(error)));
        // Record 0 is the first warning, which has no count, so the loop starts at 1.
        for (int i = 1; i < 3; ++i) {
            const QRegularExpressionMatch match = counted.match(records().at(i));
            QVERIFY2(match.hasMatch(), qPrintable(records().at(i)));
            // A failure every 5 ms gives at most about 80 in a 400 ms window; asking for 5 leaves
            // room for a busy machine.
            QVERIFY(match.captured(1).toInt() >= 5);
        }
        controller.shutdown();
        QVERIFY(QTest::qWaitFor([&] { return controller.isWorkerStopped(); }, 10000));
    }

    void atemWithoutTheAddOnIsDisabled()
    {
        SwitcherControlSettings settings;
        settings.atemEnabled = true;
        settings.atemTakeProgramWhenOnAir = true;
        QVERIFY(writeSwitcherControlSettings(settings));
        SwitcherController controller(playout.get());
        QCOMPARE(controller.connectionDetail(), QStringLiteral("Disabled"));
        // The controller clears the flag in its own settings although the file has it set, so
        // callers can see that ATEM is not in use.
        QVERIFY(!controller.settings().atemEnabled);
        QVERIFY(controller.isWorkerStopped());
        // The same request at run time must not enable it either.
        controller.applySettings(settings);
        QCOMPARE(controller.connectionDetail(), QStringLiteral("Disabled"));
        QVERIFY(!controller.startCheckRecording());
    }

    void theWorkerStopsAfterShutdown()
    {
        auto controller = makeController(false, false, false);
        QVERIFY(controller);
        QVERIFY(!controller->isWorkerStopped());
        QVERIFY(waitReady(*controller));
        controller->shutdown();
        // The recording is closed inside shutdown(), before the worker has finished.
        QCOMPARE(controller->checkRecording().stopReason, QStringLiteral("Application shutdown."));
        QVERIFY(QTest::qWaitFor([&] { return controller->isWorkerStopped(); }, 10000));
        // Shutdown does not reset the ready flag, so readiness says nothing about whether the
        // worker still runs; isWorkerStopped() does.
        QVERIFY(controller->isConnectionReady());
        // A busy machine may have made the worker connect again before the shutdown (a late answer).
        const int connections = device->peer.connectionCount();
        QVERIFY(connections >= 1);

        // Nothing starts again.
        SwitcherControlSettings value = controller->settings();
        value.vr50HdHost = QStringLiteral("127.0.0.2");
        controller->applySettings(value);
        controller->reconnect();
        QVERIFY(!controller->startCheckRecording());
        // After shutdown new settings are dropped as a whole, not just left unconnected: the old
        // host is still reported.
        QCOMPARE(controller->settings().vr50HdHost, QStringLiteral("127.0.0.1"));
        emit playout->onAirChanged(true);
        QCOMPARE(device->peer.connectionCount(), connections);
    }
};

// Starts a QCoreApplication, which is enough for the timers and queued signals used here. The moc
// include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(SwitcherControllerTest)
#include "tst_switchercontroller.moc"
