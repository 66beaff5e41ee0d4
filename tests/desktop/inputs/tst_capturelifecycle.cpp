// How capture sessions open, fail, retry, stop and shut down: the test camera scripts a slow open,
// a bus error, a stream that stops, a refused start and a refused stop.
#include "runtime/backgroundjob.h"
#include "support/sessionkit.h"

using namespace kelmar;

using namespace kelmar::test;

// Each test builds its own rig and manager and writes the fault it wants into the source path,
// such as "open-after=15" or "refuse-null=1". Naming a path through setReferencedSources,
// setPlaylistSources or ensureSource is what starts the opening. Outcomes arrive later, so the
// tests poll with waitFor and read the reason from the second argument of sourceError. Lower
// bounds on elapsed time tell a real timeout from an early failure.
class CaptureLifecycleTest : public QObject {
    Q_OBJECT

private slots:
    void openThatTakesTooLong();
    void busErrorAndTheRetry();
    void noFrameWatchdog();
    void refusedStart_data();
    void refusedStart();
    void refusedStopRetainsTheSession();
    void shutdownDuringABlockedOpen();
};

// The times are chosen to overlap: the error may not come before 10 s, the path must be accepted
// again before 15 s, and the first opening is still blocked until then. The last part waits past
// 16 s so that the late worker has come back.
void CaptureLifecycleTest::openThatTakesTooLong()
{
    KELMAR_REQUIRE_XVFB();
    SessionRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.error));
    UvcSourceSessionManager& manager = *rig.manager;
    QSignalSpy errors(&manager, &UvcSourceSessionManager::sourceError);
    const QString slow = "open-after=15;size=160x90";
    QElapsedTimer clock;
    clock.start();
    manager.setReferencedSources({slow});
    QVERIFY(waitFor([&] { return !errors.isEmpty(); }, 30000));
    QVERIFY(clock.elapsed() >= 10000);
    QCOMPARE(errors.at(0).at(1).toString(), QString("The UVC device did not finish opening."));
    // Past the retry wait the cancelled opening still runs: asking again starts no second worker.
    QString error;
    // The refusal here is the retry wait, not the timeout text: the failed path is turned away for
    // a while before it may be tried again.
    QVERIFY(!manager.ensureSource(slow, &error));
    QCOMPARE(error, QString("The UVC input is offline. Waiting to retry."));
    QVERIFY(waitFor([&] { return manager.ensureSource(slow, &error); }, 5000));
    // The text of the earlier refusals is gone, so an accepted request clears the caller's string.
    QVERIFY(error.isEmpty());
    QVERIFY(clock.elapsed() < 15000);
    // Once its worker returns, the session is stopped without ever entering the table.
    QVERIFY(waitFor([&] { return clock.elapsed() > 16000; }, 30000));
    // The late return of the first worker adds no second error, and the path neither plays nor has
    // a thumbnail.
    QCOMPARE(errors.size(), 1);
    QVERIFY(!manager.isSourcePlaying(slow));
    QVERIFY(manager.latestThumbnail(slow).isNull());
    manager.setReferencedSources({});
}

// The playlist is set once, so the second error can only come from the manager opening the path
// again by itself.
void CaptureLifecycleTest::busErrorAndTheRetry()
{
    KELMAR_REQUIRE_XVFB();
    SessionRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.error));
    UvcSourceSessionManager& manager = *rig.manager;
    QSignalSpy errors(&manager, &UvcSourceSessionManager::sourceError);
    const QString failing = "error-after=15;size=160x90";
    MessageCapture log;
    manager.setPlaylistSources({failing});
    QVERIFY(waitFor([&] { return !errors.isEmpty(); }));
    QCOMPARE(errors.at(0).at(1).toString(), QString("The test camera failed."));
    QVERIFY(!log.startingWith("GST_BUS The test camera failed.").isEmpty());
    QVERIFY(!manager.isSourcePlaying(failing));   // released: no ON AIR deck holds it
    // Opened again after the 3 s wait, it delivers, is confirmed, and fails anew: a second episode.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(waitFor([&] { return errors.size() >= 2; }, 30000));
    // The clock starts a little after the failure was handled, so the bound sits at 2.5 s, below
    // the 3 s wait, and still rules out an immediate reopening.
    QVERIFY(clock.elapsed() >= 2500);
}

void CaptureLifecycleTest::noFrameWatchdog()
{
    KELMAR_REQUIRE_XVFB();
    SessionRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.error));
    UvcSourceSessionManager& manager = *rig.manager;
    QSignalSpy errors(&manager, &UvcSourceSessionManager::sourceError);
    QSignalSpy availability(&manager, &UvcSourceSessionManager::sourceAvailabilityChanged);
    const QString stalls = "frames=5;size=160x90";
    manager.setPlaylistSources({stalls});
    // Being available first proves that frames did arrive, so the error that follows is about the
    // stall and not about a failed opening.
    QVERIFY(waitFor([&] { return manager.isSourceAvailable(stalls); }));
    QVERIFY(waitFor([&] { return !errors.isEmpty(); }, 30000));
    QCOMPARE(errors.at(0).at(1).toString(), QString("No video frames have arrived from the UVC input for 5 seconds."));
    QCOMPARE(availability.last().at(1).toBool(), false);
    QVERIFY(manager.isSourceUnavailable(stalls));
}

// The rows fail at different stages: the first element exists but refuses to open, while the
// second cannot even be created. Each stage has its own reason text.
void CaptureLifecycleTest::refusedStart_data()
{
    QTest::addColumn<QByteArray>("factory");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::newRow("the camera will not open") << QByteArray(kTestCameraSourceFactory) << "refuse-open=1"
                                              << "Could not start the UVC device.";
    QTest::newRow("no such camera element") << QByteArray("nosuchcamerasource") << "/dev/video0"
                                            << "no element \"nosuchcamerasource\"";
}

void CaptureLifecycleTest::refusedStart()
{
    KELMAR_REQUIRE_XVFB();
    QFETCH(QByteArray, factory);
    QFETCH(QString, path);
    QFETCH(QString, reason);
    SessionRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.error));
    UvcSourceSessionManager& manager = *rig.manager;
    // This must come before the playlist is set, because listing the path starts an opening with
    // whichever factory is current.
    manager.setCameraSource(factory, "device");
    QSignalSpy errors(&manager, &UvcSourceSessionManager::sourceError);
    manager.setPlaylistSources({path});
    QVERIFY(waitFor([&] { return !errors.isEmpty(); }));
    QCOMPARE(errors.at(0).at(1).toString(), reason);
    QString error;
    QVERIFY(!manager.ensureSource(path, &error));
    QCOMPARE(error, QString("The UVC input is offline. Waiting to retry."));
}

void CaptureLifecycleTest::refusedStopRetainsTheSession()
{
    KELMAR_REQUIRE_XVFB();
    SessionRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.error));
    UvcSourceSessionManager& manager = *rig.manager;
    QSignalSpy errors(&manager, &UvcSourceSessionManager::sourceError);
    const QString stuck = "refuse-null=1;size=160x90";
    MessageCapture log;
    manager.setPlaylistSources({stuck});
    QVERIFY(waitFor([&] { return manager.isSourceAvailable(stuck); }));
    // Emptying the playlist removes the only consumer, which makes the manager stop the session
    // and run into the refusal.
    manager.setPlaylistSources({});
    QVERIFY(waitFor([&] { return !errors.isEmpty(); }));
    QCOMPARE(errors.at(0).at(1).toString(), QString("The previous UVC session could not be stopped safely."));
    QCOMPARE(log.startingWith("Shared UVC session did not confirm NULL state; retaining it to avoid freeing a live "
                              "GStreamer backend:")
                 .size(),
             1);
    // Past the retry wait, the path stays blocked for the run.
    QString error;
    // The result is ignored on purpose: the call fails both during and after the wait, and only
    // the change of text shows that the retry wait is over.
    QVERIFY(waitFor([&] {
        manager.ensureSource(stuck, &error);
        return error != "The UVC input is offline. Waiting to retry.";
    }, 10000));
    for (int attempt = 0; attempt < 3; ++attempt) {
        QVERIFY(!manager.ensureSource(stuck, &error));
        QCOMPARE(error, QString("The previous UVC session could not be stopped safely."));
    }
    QTest::qWait(300);   // reported once: the poll stays quiet about it
    QCOMPARE(errors.size(), 1);
}

void CaptureLifecycleTest::shutdownDuringABlockedOpen()
{
    KELMAR_REQUIRE_XVFB();
    SessionRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.error));
    UvcSourceSessionManager& manager = *rig.manager;
    MessageCapture log;
    QString error;
    // The camera needs 6 s to open, so the shutdown below begins while the opener is still
    // blocked.
    QVERIFY(manager.ensureSource("open-after=6;size=160x90", &error));
    QElapsedTimer clock;
    clock.start();
    manager.beginShutdown();
    // beginShutdown returns at once; completion has to be polled.
    QVERIFY(!manager.isShutdownComplete());
    QVERIFY(waitFor([&] { return manager.isShutdownComplete(); }, 10000));
    // Shutdown gives the opener close to 3 s before it completes without it. The log line checked
    // next confirms that it ended by handing over the clean-up, not because the opening finished.
    QVERIFY(clock.elapsed() >= 2900);
    QCOMPARE(log.startingWith("UVC shutdown transferred late input cleanup to its opener:").size(), 1);
    // The opener that took the clean-up over still finishes it and ends, rather than being left
    // running when the process exits.
    QVERIFY(waitFor([] { return reapedThreadsRunning() == 0; }, 10000));
}

KELMAR_XVFB_GUI_TEST_MAIN(CaptureLifecycleTest)
#include "tst_capturelifecycle.moc"
