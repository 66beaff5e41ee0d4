/*
 * Drives an AudioOutputCoordinator with fake playout and edit sides and a PulseAudio server
 * started by the suite, and checks what it tells the user when output devices vanish, return, fail
 * or are chosen. A test stores its device ids first, then lets Rig start the coordinator on a
 * device listing program and waits for numbered checks to finish. Between checks it emits the
 * signals the panels and players would send. Results are read from the calls the fakes recorded
 * and from the notices that a Qt message handler collects out of the log, which pile up until a
 * test takes them.
 */
#include "audio/audiooutputdevicemonitor.h"
#include "edit/control/editpflcontrol.h"
#include "maincontroller/audiooutputcoordinator.h"
#include "playlist/playlistmodel.h"
#include "playoutcontrol/programplayoutcontrol.h"
#include "runtime/userinfo.h"
#include "support/nofilewrites.h"
#include "support/pulseaudioserver.h"
#include "support/testenv.h"

#include <QSignalSpy>
#include <QtTest>

#include <sys/resource.h>

#include <csignal>

using namespace kelmar;
using kelmar::test::PulseAudioServer;

namespace {

// On-air side that plays nothing: it records the ids it is asked for and reports the state a test
// has set. A device request leaves running and statusKey alone, so a simulated failure lasts until
// the test ends it.
class FakePlayout : public ProgramPlayoutControl {
public:
    QString programAudioDeviceId() const override { return deviceId; }
    void setProgramAudioDeviceId(const QString& id) override
    {
        deviceId = id;
        requested << id;
    }
    bool isProgramAudioOutputRunning() const override { return running; }
    QString programAudioOutputStatusKey() const override { return statusKey; }

    QString deviceId;
    // Keeps each request, the empty id included, so QStringList{""} means one request for the
    // default and an empty list means no request at all.
    QStringList requested;
    bool running = true;
    QString statusKey = QStringLiteral("settings.output.applied");
};

// Edit side reduced to recording. Tests emit its inherited signals themselves to play the operator
// pressing PFL or a device failing.
class FakeEditSession : public EditPflControl {
public:
    void setPflEnabled(bool enabled) override
    {
        pflOn = enabled;
        calls << enabled;
    }
    void setPflOutputDevice(const QString& id) override { device = id; }

    bool pflOn = false;
    // Repeats are kept too: {false, false} shows two separate switch-offs, which pflOn alone could
    // not.
    QList<bool> calls;
    QString device;
};

// Every message posted to the user info centre, as "severity source text [detail]"; the centre
// logs each one as it arrives, even those it then drops as duplicates or displaces.
QStringList* g_notices = nullptr;
// Gets the messages that are not notices, and is put back when the suite ends.
QtMessageHandler g_previousHandler = nullptr;

// Turns a log line into the form the tests compare: the message type becomes the severity word and
// mid(7) cuts the seven characters of "NOTICE ". A warning "NOTICE SYSTEM
// startup.pfl_output_missing" is stored as "warning SYSTEM startup.pfl_output_missing". Types
// other than critical and warning count as success.
void noticeHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_notices && message.startsWith(QLatin1String("NOTICE "))) {
        const char* severity = type == QtCriticalMsg ? "error" : type == QtWarningMsg ? "warning" : "success";
        *g_notices << QString::fromLatin1(severity) + u' ' + message.mid(7).trimmed();
        return;
    }
    g_previousHandler(type, context, message);
}

using kelmar::test::NoFileWrites;

} // namespace

class AudioOutputCoordinatorTest : public QObject {
    Q_OBJECT

    PulseAudioServer m_server;
    QString m_skip;
    QStringList m_notices;

    // Everything one test needs. Members are destroyed in reverse order, so the coordinator must
    // stay declared below the objects whose addresses it holds, and the settings file goes last of
    // all.
    struct Rig {
        kelmar::test::ScopedSettingsFile settings;
        PlaylistModel playlist;
        FakePlayout playout;
        FakeEditSession edit;
        UserInfoCenter userInfo;
        std::unique_ptr<AudioOutputCoordinator> coordinator;
        int checks = 0;

        // Creates the coordinator only when called, so that a test can store device ids before the
        // first check reads them. The argument is the path of the program that lists the devices.
        void start(const QString& program = QString())
        {
            coordinator = std::make_unique<AudioOutputCoordinator>(&playlist, &edit, &playout, &userInfo, nullptr,
                                                                   program);
            // Counts finished checks, a failed listing included; tests name the check they wait
            // for by this number.
            QObject::connect(coordinator->deviceMonitor(), &AudioOutputDeviceMonitor::refreshed,
                             [this] { ++checks; });
        }
        // Waits for the check in flight (the first one, or one just asked for).
        bool waitForCheck(int count) { return QTest::qWaitFor([&] { return checks >= count; }, 20000); }
        // Asks for a check the way the playlist does and waits for it. The target is taken before
        // the signal goes out, and no other check may be in flight, or its end would be mistaken
        // for this one's.
        bool check()
        {
            const int next = checks + 1;
            emit playlist.mediaAvailabilityCheckRequested();
            return waitForCheck(next);
        }
    };

    // Hands over the collected notices and empties the list, so each comparison covers only what
    // was told since the previous one.
    QStringList takeNotices() { return std::exchange(m_notices, {}); }

    void requireServer()
    {
        if (!m_server.isRunning())
            QSKIP(qPrintable(m_skip));
    }

private slots:
    void initTestCase()
    {
        // PulseAudio clients find their server through this variable, and child processes inherit
        // it, so the listing program sees the sinks the tests load.
        if (m_server.start(&m_skip))
            qputenv("PULSE_SERVER", m_server.address().toUtf8());
        g_notices = &m_notices;
        g_previousHandler = qInstallMessageHandler(noticeHandler);
    }

    void cleanupTestCase()
    {
        // The handler goes before the pointer is cleared, because the list it writes to is a
        // member of this test object.
        qInstallMessageHandler(g_previousHandler);
        g_notices = nullptr;
    }

    // Drops what the previous test's teardown may still have logged.
    void init() { m_notices.clear(); }

    // An episode runs from a device's loss to its return: the loss is told at the first check that
    // sees it, later checks stay silent, and a new loss after a return is told again.
    void aMissingOnAirDeviceIsToldOncePerEpisode()
    {
        requireServer();
        Rig rig;
        QVERIFY(setProgramOutputDeviceId("kelmar_away"));
        rig.start(kelmar::test::programFolder() + "/kelmar-pfl-output");
        QVERIFY(rig.waitForCheck(1));
        QCOMPARE(takeNotices(), QStringList{"warning SYSTEM startup.program_output_missing"});

        QVERIFY(rig.check());
        QCOMPARE(takeNotices(), QStringList{}); // still absent: silent

        // A null sink named like the stored id makes the missing device appear in the next
        // listing.
        const int module = m_server.loadModule("module-null-sink", "sink_name=kelmar_away");
        QVERIFY(module >= 0);
        QVERIFY(rig.check());
        QCOMPARE(takeNotices(), QStringList{});
        // One entry in all: the two checks without the device asked the playout for nothing.
        QCOMPARE(rig.playout.requested, QStringList{"kelmar_away"}); // handed back

        QVERIFY(m_server.unloadModule(module));
        QVERIFY(rig.check());
        QCOMPARE(takeNotices(), QStringList{"warning SYSTEM startup.program_output_missing"});
    }

    void fallbackNeedsADefaultAndAWrite_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::newRow("written") << true;
        QTest::newRow("read-only settings") << false;
    }

    // Falling back to the default device counts only if the new choice can be saved. When written,
    // the stored id becomes empty and the playout gets that empty id; when not, the stored id
    // stays, the playout is left alone and the usual warning appears.
    void fallbackNeedsADefaultAndAWrite()
    {
        QFETCH(bool, writable);
        requireServer();
        Rig rig;
        QVERIFY(setProgramOutputDeviceId("kelmar_away"));
        QVERIFY(setUseDefaultWhenMissing(true));
        // Held in an optional so that the block begins after the settings above are stored and
        // ends before the results are read.
        std::optional<NoFileWrites> readOnly;
        if (!writable)
            readOnly.emplace();
        rig.start(kelmar::test::programFolder() + "/kelmar-pfl-output");
        QSignalSpy saved(rig.coordinator.get(), &AudioOutputCoordinator::savedAudioOutputsChanged);
        QVERIFY(rig.waitForCheck(1));
        readOnly.reset();
        if (writable) {
            QCOMPARE(takeNotices(), QStringList{"success PROGRAM audio.output.fallback_applied"});
            QCOMPARE(programOutputDeviceId(), QString());
            QCOMPARE(rig.playout.requested, QStringList{""});
            QCOMPARE(saved.count(), 1);
        } else {
            QCOMPARE(takeNotices(), QStringList{"warning SYSTEM startup.program_output_missing"});
            QCOMPARE(programOutputDeviceId(), QStringLiteral("kelmar_away"));
            QVERIFY(rig.playout.requested.isEmpty());
            QCOMPARE(saved.count(), 0);
        }
    }

    // The fallback is allowed here, but the list names no default, so the stored id must survive
    // and the loss is told.
    void noFallbackWithoutADefaultDevice()
    {
        requireServer();
        Rig rig;
        QVERIFY(setProgramOutputDeviceId("kelmar_away"));
        QVERIFY(setUseDefaultWhenMissing(true));
        QTemporaryDir dir;
        const QString script = dir.filePath("list");
        // Stands in for the listing program: one unrelated device and an empty default.
        QVERIFY(kelmar::test::writeFile(script, R"(#!/bin/sh
printf '{"default":"","devices":[{"id":"kelmar_test","name":"Test"}]}')"));
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        rig.start(script);
        QVERIFY(rig.waitForCheck(1));
        QCOMPARE(takeNotices(), QStringList{"warning SYSTEM startup.program_output_missing"});
        QCOMPARE(programOutputDeviceId(), QStringLiteral("kelmar_away"));
    }

    // Two devices lost in the same check give one combined warning instead of one each.
    void bothMissingAreOneMessage()
    {
        requireServer();
        Rig rig;
        QVERIFY(setProgramOutputDeviceId("kelmar_away"));
        QVERIFY(setEditPflOutputDeviceId("kelmar_gone"));
        rig.start(kelmar::test::programFolder() + "/kelmar-pfl-output");
        QVERIFY(rig.waitForCheck(1));
        QCOMPARE(takeNotices(), QStringList{"warning SYSTEM startup.audio_outputs_missing"});
        // PFL asked for on the device already reported: told again, now as an error.
        emit rig.edit.pflRequested(true);
        QVERIFY(rig.waitForCheck(2));
        QCOMPARE(takeNotices(), QStringList{"error SYSTEM startup.pfl_output_missing"});
        QVERIFY(!rig.edit.pflOn);
    }

    void pflGoesOnOnlyAfterACheck()
    {
        requireServer();
        Rig rig;
        const int module = m_server.loadModule("module-null-sink", "sink_name=kelmar_pfl");
        QVERIFY(module >= 0);
        QVERIFY(setEditPflOutputDeviceId("kelmar_pfl"));
        rig.start(kelmar::test::programFolder() + "/kelmar-pfl-output");
        QVERIFY(rig.waitForCheck(1));
        QCOMPARE(takeNotices(), QStringList{});
        emit rig.edit.pflRequested(true);
        // Compared before the event loop runs again, so the switch-off must happen inside the
        // signal itself.
        QCOMPARE(rig.edit.calls, QList<bool>{false}); // off at once
        QVERIFY(rig.waitForCheck(2));
        QCOMPARE(rig.edit.calls, (QList<bool>{false, true}));
        QCOMPARE(takeNotices(), QStringList{});
        QVERIFY(m_server.unloadModule(module));

        // Nothing configured: refused without a check.
        QVERIFY(setEditPflOutputDeviceId(""));
        rig.edit.calls.clear();
        emit rig.edit.pflRequested(true);
        // No wait is needed, as the refusal comes during the signal; the idle monitor below
        // confirms that no check was started.
        QCOMPARE(takeNotices(), QStringList{"error SYSTEM edit.pfl.device_not_configured"});
        QVERIFY(!rig.edit.pflOn);
        QVERIFY(rig.coordinator->isDeviceMonitorIdle());
    }

    // With PFL and ON AIR on the same device, a request leads to a check and then a question, and
    // only a yes followed by one more check switches PFL on.
    void pflOnTheOnAirDeviceAsksFirst()
    {
        requireServer();
        Rig rig;
        QVERIFY(setEditPflOutputDeviceId("@system-default")); // ON AIR on the default too
        rig.start(kelmar::test::programFolder() + "/kelmar-pfl-output");
        QVERIFY(rig.waitForCheck(1));

        emit rig.edit.pflRequested(true);
        QVERIFY(rig.waitForCheck(2));
        QVERIFY(rig.userInfo.hasPflQuestion());
        QVERIFY(!rig.edit.pflOn);
        emit rig.edit.pflRequested(true); // ignored while the question is open
        QVERIFY(rig.coordinator->isDeviceMonitorIdle());
        rig.userInfo.answerPflQuestion(false);
        QVERIFY(!rig.edit.pflOn);
        QVERIFY(rig.coordinator->isDeviceMonitorIdle());

        emit rig.edit.pflRequested(true);
        // This is check 3, since neither the ignored request nor the refusal above ran one.
        QVERIFY(rig.waitForCheck(3));
        QVERIFY(rig.userInfo.hasPflQuestion());
        rig.userInfo.answerPflQuestion(true);
        // The yes does not switch PFL on directly; it starts check 4, which has to confirm the
        // device first.
        QVERIFY(rig.waitForCheck(4));
        QVERIFY(rig.edit.pflOn);

        // The default changes between the question and the check: asked again.
        emit rig.edit.pflRequested(false);
        QVERIFY(!rig.edit.pflOn);
        emit rig.edit.pflRequested(true);
        QVERIFY(rig.waitForCheck(5));
        QVERIFY(rig.userInfo.hasPflQuestion());
        const int module = m_server.loadModule("module-null-sink", "sink_name=kelmar_other");
        QVERIFY(module >= 0);
        // Now "@system-default" stands for another sink than the one the question was about, so
        // the yes below no longer applies.
        QVERIFY(m_server.setDefaultSink("kelmar_other"));
        rig.userInfo.answerPflQuestion(true);
        QVERIFY(rig.waitForCheck(6));
        QVERIFY(rig.userInfo.hasPflQuestion());
        QVERIFY(!rig.edit.pflOn);
        // The server is shared by all tests, so the default is put back before its sink is
        // removed.
        QVERIFY(m_server.setDefaultSink(PulseAudioServer::kNullSinkName));
        QVERIFY(m_server.unloadModule(module));
    }

    // Works without the PulseAudio server, because the script fails before listing anything.
    void aFailedListingCancelsAWaitingPflStart()
    {
        Rig rig;
        QTemporaryDir dir;
        const QString script = dir.filePath("list");
        QVERIFY(kelmar::test::writeFile(script, "#!/bin/sh\nexit 1\n"));
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QVERIFY(setEditPflOutputDeviceId("kelmar_test"));
        rig.start(script);
        QVERIFY(rig.waitForCheck(1));
        QCOMPARE(takeNotices(), QStringList{}); // an unreadable list declares nothing missing
        emit rig.edit.pflRequested(true);
        QVERIFY(rig.waitForCheck(2));
        QCOMPARE(takeNotices(), QStringList{"error SYSTEM audio.outputs.check_failed"});
        // The first false answers the request, the second comes with the failed check; true never
        // appears.
        QCOMPARE(rig.edit.calls, (QList<bool>{false, false}));
    }

    void outputErrorsAndFailures()
    {
        requireServer();
        Rig rig;
        rig.start(kelmar::test::programFolder() + "/kelmar-pfl-output");
        QVERIFY(rig.waitForCheck(1));
        // The error signal starts a check by itself, and the notice carries the player's text as
        // its detail.
        emit rig.playout.programAudioOutputError("device refused PLAYING");
        QVERIFY(rig.waitForCheck(2));
        QCOMPARE(takeNotices(), QStringList{"warning SYSTEM audio.output.unavailable device refused PLAYING"});

        // Found failed without an error signal: told once, again only after a healthy check.
        rig.playout.running = false;
        rig.playout.statusKey = "settings.output.failed";
        QVERIFY(rig.check());
        QVERIFY(rig.check());
        QCOMPARE(takeNotices(), QStringList{"warning SYSTEM audio.output.unavailable"});
        // A healthy check closes the failure, so the next one is news again.
        rig.playout.running = true;
        rig.playout.statusKey = "settings.output.applied";
        QVERIFY(rig.check());
        rig.playout.running = false;
        rig.playout.statusKey = "settings.output.failed";
        QVERIFY(rig.check());
        QCOMPARE(takeNotices(), QStringList{"warning SYSTEM audio.output.unavailable"});

        // The playout is still failed here, yet only the PFL message is expected, as that failure
        // was already told.
        emit rig.edit.pflOutputError("PFL device lost");
        QVERIFY(rig.check());
        QCOMPARE(takeNotices(), QStringList{"warning SYSTEM PFL device lost"});
    }

    // The ON AIR choice goes straight to the playout, while the PFL choice also triggers a check;
    // each reports its new selection under its own source.
    void choosingDevicesTellsTheSelection()
    {
        requireServer();
        Rig rig;
        rig.start(kelmar::test::programFolder() + "/kelmar-pfl-output");
        QVERIFY(rig.waitForCheck(1));
        rig.coordinator->applyProgramOutputDevice(PulseAudioServer::kNullSinkName);
        QCOMPARE(rig.playout.requested, QStringList{PulseAudioServer::kNullSinkName});
        QVERIFY(rig.coordinator->isDeviceMonitorIdle()); // no check for the ON AIR choice
        rig.coordinator->applyEditPflOutputDevice("@system-default");
        QCOMPARE(rig.edit.device, QStringLiteral("@system-default"));
        QVERIFY(rig.waitForCheck(2));
        const QStringList notices = takeNotices();
        QCOMPARE(notices.size(), 2);
        QVERIFY(notices.at(0).startsWith("success PROGRAM audio.output.selection_changed"));
        QVERIFY(notices.at(1).startsWith("success EDIT audio.output.selection_changed"));
    }

    void nothingAfterShutdown()
    {
        requireServer();
        Rig rig;
        QVERIFY(setProgramOutputDeviceId("kelmar_away"));
        rig.start(kelmar::test::programFolder() + "/kelmar-pfl-output");
        rig.coordinator->shutdown(); // the first check is still running: killed, never told
        // Wait until the killed check is gone, so that a busy monitor below could only come from a
        // signal sent after shutdown.
        QTRY_VERIFY(rig.coordinator->isDeviceMonitorIdle());
        rig.edit.calls.clear();
        emit rig.edit.pflRequested(true);
        emit rig.playout.programAudioOutputError("late");
        emit rig.playlist.mediaAvailabilityCheckRequested();
        rig.coordinator->applySavedOutputDevices();
        QVERIFY(rig.coordinator->isDeviceMonitorIdle());
        // Even the check that was running at shutdown is never reported as finished, and the
        // missing device goes untold.
        QCOMPARE(rig.checks, 0);
        QVERIFY(rig.edit.calls.isEmpty());
        QVERIFY(rig.playout.requested.isEmpty());
        QCOMPARE(takeNotices(), QStringList{});
    }
};

QTEST_MAIN(AudioOutputCoordinatorTest)
#include "tst_audiooutputcoordinator.moc"
