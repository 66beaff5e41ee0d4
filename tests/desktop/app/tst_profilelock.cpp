// One controller per profile: a second start on a profile in use tells the operator (a notice on
// a display, the error output without one) and ends with its own exit code, leaving the running
// controller and its show alone; a lock left by a controller that died is taken over.
#include "runtime/profilelock.h"
#include "support/controllerdriver.h"
#include "support/kelmarprocess.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

using namespace kelmar::test;

namespace {

const QByteArray kInUse = "already running with this profile";

// The copy's runs go without a display.
void offscreen(KelmarProcess& kelmar)
{
    kelmar.environment().remove(QStringLiteral("DISPLAY"));
    kelmar.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
}

// How many runs of the copy came up.
qsizetype readyRuns(const KelmarProcess& kelmar)
{
    // One record of each run's diagnostics at its ready point.
    return allLogs(kelmar).count(R"(settings-source\",\"phase\":\"controller-ready)");
}

// Starts the copy and waits until it is ready.
bool startOffscreen(KelmarProcess& kelmar, QProcess& process)
{
    const qsizetype before = readyRuns(kelmar);
    process.setProcessEnvironment(kelmar.environment());
    process.setWorkingDirectory(kelmar.home());
    process.start(kelmar.executable(), {});
    return process.waitForStarted(20000) && QTest::qWaitFor([&] { return readyRuns(kelmar) > before; }, 90000);
}

bool endCleanly(QProcess& process)
{
    process.terminate();
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A copy of the controller whose runs go without a display, and its first run, up and ready.
struct RunningProfile {
    KelmarProcess kelmar;
    QProcess first;
    bool start()
    {
        offscreen(kelmar);
        return kelmar.isValid() && startOffscreen(kelmar, first);
    }
};

} // namespace

class ProfileLockTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { KELMAR_REQUIRE_XVFB(); }

    // Without a display the second start says so on its error output and ends at once; the first
    // runs on, and once it has ended the profile is free again.
    void aSecondStartOnTheProfileEnds()
    {
        RunningProfile profile;
        QVERIFY(profile.start());
        KelmarProcess& kelmar = profile.kelmar;
        QProcess& first = profile.first;

        QVERIFY(kelmar.run({}, 60000));
        QCOMPARE(kelmar.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kelmar.exitCode(), kelmar::kExitCodeProfileInUse);
        QVERIFY2(kelmar.standardError().contains(kInUse), kelmar.standardError().constData());
        QCOMPARE(readyRuns(kelmar), 1);
        QCOMPARE(first.state(), QProcess::Running);
        QVERIFY(endCleanly(first));

        QProcess next;
        QVERIFY(startOffscreen(kelmar, next));
        QVERIFY(endCleanly(next));
    }

    // On a display the operator gets a notice to read; closing it ends the start.
    void aSecondStartOnADisplayShowsANotice()
    {
        RunningProfile profile;
        QVERIFY(profile.start());
        KelmarProcess& kelmar = profile.kelmar;

        QProcess second;
        QProcessEnvironment env = kelmar.environment();
        env.insert(QStringLiteral("DISPLAY"), xvfbServer()->display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(kelmar.home());
        second.start(kelmar.executable(), {});
        QVERIFY(second.waitForStarted(20000));
        quint64 notice = 0;
        // The first runs without a display: the only window there is the notice.
        QTRY_VERIFY_WITH_TIMEOUT((notice = findWindowTitled(QStringLiteral("^KELMAR Controller"))) != 0, 60000);
        QCOMPARE(second.state(), QProcess::Running);
        QVERIFY(sendKeys(notice, {QStringLiteral("Return")}));
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), kelmar::kExitCodeProfileInUse);
        QVERIFY(second.readAllStandardError().contains(kInUse));
        QVERIFY(endCleanly(profile.first));
    }

    // A controller killed outright leaves its lock behind: the next start takes it over.
    void aLockOfADeadControllerIsTakenOver()
    {
        RunningProfile profile;
        QVERIFY(profile.start());
        profile.first.kill();
        QVERIFY(profile.first.waitForFinished(20000));
        QProcess next;
        QVERIFY(startOffscreen(profile.kelmar, next));
        QVERIFY(endCleanly(next));
    }
};

KELMAR_XVFB_TEST_MAIN(ProfileLockTest)
#include "tst_profilelock.moc"
