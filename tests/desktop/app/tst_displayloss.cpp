// The X server going away under the controller (a session closed, a killed Xvfb): whether it goes
// while the show runs or halfway through the shutdown a SIGTERM began, the run ends in order every
// time: no crash and no hang, the show saved, the log written to its last record, exit code 0 or 4.
#include "playlist/playlistfiles.h"
#include "playlist/playlistmodel.h"
#include "runtime/profilelock.h"
#include "support/controllerdriver.h"
#include "support/generatedshow.h"
#include "support/kelmarprocess.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace kelmar;

using namespace kelmar::test;

namespace {

constexpr int kRounds = 3;
const QByteArray kRestored = "Restored 1 playlist(s) and 2 item(s) from the previous session.";

// The per-user data folder of the copy's profile.
QDir dataFolder(const KelmarProcess& kelmar)
{
    return QFileInfo(kelmar.logFolder()).dir();
}

int storedItems(const QString& path)
{
    const auto document = readPlaylistFile(path, nullptr, nullptr);
    return document ? int(document->items.size()) : -1;
}

// The show kept beside an empty newer session: restoring brings it back, and only a save of the
// run puts it into the newer file again.
bool storeShow(const KelmarProcess& kelmar, const QTemporaryDir& media)
{
    const QDir data = dataFolder(kelmar);
    return QDir().mkpath(data.path())
           && writePlaylistFile(data.filePath(QStringLiteral("previous-session.json")), PlaylistModel().document(), nullptr)
           && writeTwoClipShow(media, data.filePath(QStringLiteral("previous-session.1.json"))).items.size() == 2;
}

QByteArray lastLogLine(const KelmarProcess& kelmar)
{
    const QList<QByteArray> lines = allLogs(kelmar).trimmed().split('\n');
    return lines.isEmpty() ? QByteArray() : lines.constLast();
}

// How the run ended, for a failure's message: the signal that ended it (QProcess keeps its number
// as the exit code of a crash), the log's last lines and every crash record it wrote.
QByteArray endReport(const QProcess& process, const KelmarProcess& kelmar)
{
    QByteArray report = process.exitStatus() == QProcess::CrashExit
        ? "ended by signal " + QByteArray::number(process.exitCode()) + " (" + strsignal(process.exitCode()) + ")"
        : "ended with exit code " + QByteArray::number(process.exitCode());
    const QList<QByteArray> lines = allLogs(kelmar).trimmed().split('\n');
    report += "\nthe log's last lines:\n" + lines.mid(std::max<qsizetype>(0, lines.size() - 15)).join('\n');
    const QDir logs(kelmar.logFolder());
    for (const QString& name : logs.entryList({QStringLiteral("kelmar-crash-*")}, QDir::Files)) {
        QFile record(logs.filePath(name));
        if (record.open(QIODevice::ReadOnly))
            report += "\n" + name.toLocal8Bit() + ":\n" + record.readAll();
    }
    return report;
}

} // namespace

class DisplayLossTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KELMAR_REQUIRE_XVFB();
        initTestGStreamer();
    }

    // Each moment several times: the fault it guards against came in most runs, not in every one.
    void theRunEndsInOrderWhenTheDisplayGoes_data()
    {
        QTest::addColumn<bool>("terminated");
        QTest::addColumn<QByteArray>("displayGoesAt");
        QTest::addColumn<bool>("pipeBrokeFirst");
        for (int round = 1; round <= kRounds; ++round) {
            QTest::addRow("while the show runs, %d", round) << false << kRestored << false;
            QTest::addRow("as the shutdown begins, %d", round) << true << QByteArray("SHUTDOWN begun") << false;
            QTest::addRow("while the shutdown waits, %d", round) << true << QByteArray("SHUTDOWN waiting for") << false;
        }
        // A thread that writes to the X server after it went, before the connection noticed by
        // reading, gets SIGPIPE; under load that came in a few runs of the moments above.
        QTest::addRow("after a write to the gone display") << true << QByteArray("SHUTDOWN begun") << true;
    }
    void theRunEndsInOrderWhenTheDisplayGoes()
    {
        QFETCH(bool, terminated);
        QFETCH(QByteArray, displayGoesAt);
        QFETCH(bool, pipeBrokeFirst);
        QTemporaryDir media;
        KelmarProcess kelmar;
        QVERIFY(kelmar.isValid());
        QVERIFY(storeShow(kelmar, media));
        auto display = std::make_unique<XvfbServer>();
        QVERIFY2(display->isRunning(), qPrintable(display->errorText()));

        QProcess process;
        QProcessEnvironment env = kelmar.environment();
        env.insert(QStringLiteral("DISPLAY"), display->display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        process.setProcessEnvironment(env);
        // KELMAR_KEEP_CORES names a folder that outlives the test: the run's core file lands there.
        const QString keptFolder = qEnvironmentVariable("KELMAR_KEEP_CORES");
        process.setWorkingDirectory(keptFolder.isEmpty() ? kelmar.home() : keptFolder);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The hand-off's restart flag restores the kept show at start: the run holds a changed show.
        process.start(kelmar.executable(), {QStringLiteral("--addon-restart-complete")});
        QVERIFY(process.waitForStarted(20000));
        QTRY_VERIFY_WITH_TIMEOUT(allLogs(kelmar).contains(kRestored) || process.state() != QProcess::Running, 90000);
        QCOMPARE(process.state(), QProcess::Running);
        if (pipeBrokeFirst)
            QCOMPARE(::kill(pid_t(process.processId()), SIGPIPE), 0);
        if (terminated)
            process.terminate();
        QVERIFY(QTest::qWaitFor([&] { return allLogs(kelmar).contains(displayGoesAt) || process.state() != QProcess::Running; },
                                30000));
        display.reset();

        const bool finished = process.state() == QProcess::NotRunning || process.waitForFinished(60000);
        const bool crashRecorded =
            !QDir(kelmar.logFolder()).entryList({QStringLiteral("kelmar-crash-*")}, QDir::Files).isEmpty();
        const bool inOrder = finished && process.exitStatus() == QProcess::NormalExit
                             && (process.exitCode() == kelmar::kExitCodeDisplayLost
                                 || (terminated && process.exitCode() == 0))
                             && !crashRecorded;
        // The test's messages are cut short: the whole account goes to the error output.
        if (!inOrder)
            std::fprintf(stderr, "%s\n", endReport(process, kelmar).constData());
        QVERIFY(finished);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 0 || process.exitCode() == kelmar::kExitCodeDisplayLost,
                 qPrintable(QString::number(process.exitCode())));
        if (!terminated)
            QCOMPARE(process.exitCode(), kelmar::kExitCodeDisplayLost);
        QVERIFY(!crashRecorded);
        QVERIFY2(lastLogLine(kelmar).contains("Shutdown complete"), lastLogLine(kelmar).constData());
        QCOMPARE(storedItems(dataFolder(kelmar).filePath(QStringLiteral("previous-session.json"))), 2);
    }
};

KELMAR_XVFB_TEST_MAIN(DisplayLossTest)
#include "tst_displayloss.moc"
