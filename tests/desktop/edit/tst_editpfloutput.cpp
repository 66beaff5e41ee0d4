/*
 * Drives the PFL output client against a real child process and checks its status keys, its
 * process id and the shared ring it writes its switches to. Most tests start the scripted reader,
 * whose device id selects how it behaves and which logs each of its starts, so that restarts can
 * be counted from outside. Stopping is asynchronous, so the tests wait in the event loop for the
 * old process to go before they judge the result. The last two tests use a separate host process
 * that gets killed, and the real output program on a PulseAudio server.
 */
#include "edit/editpflfeed.h"
#include "edit/editpfloutput.h"
#include "support/pulseaudioserver.h"
#include "support/testenv.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace kelmar;
using kelmar::test::PulseAudioServer;

namespace {

QString reader()
{
    return QStringLiteral(KELMAR_TEST_BINARY_DIR "/tests/bin/pfl_scripted_reader");
}

QStringList* g_capturedLog = nullptr;
QtMessageHandler g_previous = nullptr;

// Passes the message on to the handler that was there before, so the test's own output still
// appears.
void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_capturedLog)
        *g_capturedLog << message;
    g_previous(type, context, message);
}

// Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH counts as gone: a
// process that may not be signalled still exists.
bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

class EditPflOutputTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QStringList m_log;
    // Given to the clients that run the scripted reader, to keep the failure rows quick; the test
    // with the real program leaves it out and gets the defaults.
    EditPflOutputLimits m_short{800, 600, 400};

    // One entry for each start of the scripted reader, in order. No file means that nothing was
    // started.
    QStringList starts() const
    {
        QFile file(m_dir.filePath("starts"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    static bool waitForStatus(const EditPflOutput& output, const char* key, int timeoutMs = 10000)
    {
        // Waiting this way keeps the event loop running, which the client needs to hear from its
        // process and timers.
        return QTest::qWaitFor([&] { return output.statusKey() == QLatin1String(key); }, timeoutMs);
    }

private slots:
    void initTestCase()
    {
        // Set before the first client starts a program, because the child inherits the environment
        // it finds at its start.
        qputenv("KELMAR_TEST_READER_LOG", m_dir.filePath("starts").toUtf8());
        g_capturedLog = &m_log;
        g_previous = qInstallMessageHandler(captureLog);
    }

    void cleanupTestCase()
    {
        // The handler goes first, then the pointer: no message may reach the list once the test
        // object is on its way out.
        qInstallMessageHandler(g_previous);
        g_capturedLog = nullptr;
    }

    void init()
    {
        // Runs before each test and each data row, so starts() and the captured log cover only the
        // one at hand.
        QFile::remove(m_dir.filePath("starts"));
        m_log.clear();
    }

    void onOffOnKeepsTheProgram()
    {
        auto feed = std::make_shared<EditPflFeed>();
        EditPflOutput output(feed, nullptr, reader(), m_short);
        output.setEnabled(true); // no device: stays off
        QCOMPARE(output.statusKey(), QStringLiteral("edit.pfl.no_device"));
        QVERIFY(!output.isEnabled());

        output.setOutputDevice("normal");
        QCOMPARE(output.statusKey(), QStringLiteral("edit.pfl.off"));
        output.setEnabled(true);
        QCOMPARE(output.statusKey(), QStringLiteral("edit.pfl.opening"));
        output.setEnabled(true); // asked again while opening: still on (it used to switch PFL off)
        QVERIFY(output.isEnabled());
        QVERIFY(waitForStatus(output, "edit.pfl.on"));
        QCOMPARE(feed->view()->pflOn().load(), 1u);
        const qint64 pid = output.processId();

        // Off only clears the switch in the ring and leaves the program running. That is why the
        // next on is immediate, with no opening state, the same process id and a single logged
        // start.
        output.setEnabled(false);
        QCOMPARE(output.statusKey(), QStringLiteral("edit.pfl.off"));
        QCOMPARE(feed->view()->pflOn().load(), 0u);
        output.setEnabled(true);
        QCOMPARE(output.statusKey(), QStringLiteral("edit.pfl.on"));
        QCOMPARE(output.processId(), pid);
        QCOMPARE(starts(), QStringList{"normal"});
    }

    void aNewDeviceWhileOnRestartsOnce()
    {
        auto feed = std::make_shared<EditPflFeed>();
        EditPflOutput output(feed, nullptr, reader(), m_short);
        output.setOutputDevice("normal");
        output.setEnabled(true);
        QVERIFY(waitForStatus(output, "edit.pfl.on"));
        // The device is a command line argument of the program, so a change needs a new process.
        // An id the scripted reader does not know, such as this one, makes it behave normally.
        output.setOutputDevice("normal-b");
        QVERIFY(!output.isAvailable()); // stopping
        QVERIFY(waitForStatus(output, "edit.pfl.on"));
        QCOMPARE(starts(), (QStringList{"normal", "normal-b"}));
    }

    void onDuringAStopStartsAfterIt()
    {
        auto feed = std::make_shared<EditPflFeed>();
        EditPflOutput output(feed, nullptr, reader(), m_short);
        output.setOutputDevice("normal");
        output.setEnabled(true);
        QVERIFY(waitForStatus(output, "edit.pfl.on"));
        output.setEnabled(false);
        output.setOutputDevice("normal-b"); // off: the old program stops, nothing restarts
        // The request has to be remembered until the old program has gone; a start right away
        // would put two programs on one ring.
        output.setEnabled(true);            // during the stop
        QVERIFY(waitForStatus(output, "edit.pfl.on"));
        QCOMPARE(starts(), (QStringList{"normal", "normal-b"}));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("logged");
        QTest::newRow("never ready") << reader() << "never-ready" << "edit.pfl.failed" << "";
        // This one does reach the running state: it beats for 300 ms, then stays alive with an
        // ageing heartbeat, so only the watch on the heartbeat can find it out.
        QTest::newRow("heartbeat stops") << reader() << "heartbeat-stop" << "edit.pfl.failed" << "";
        QTest::newRow("exits by itself") << reader() << "exit4" << "edit.pfl.failed" << "";
        // The reader stores this result in the ring before it sets the failed state, so the client
        // finds the code ready when it sees the failure.
        QTest::newRow("reports a failure") << reader() << "state3" << "edit.pfl.failed"
                                           << "PFL failed HRESULT= 0x88890004 device= state3";
        QTest::newRow("no program") << m_dir.filePath("missing") << "normal" << "edit.pfl.helper_missing" << "";
    }

    void failures()
    {
        QFETCH(QString, program);
        QFETCH(QString, device);
        QFETCH(QString, status);
        QFETCH(QString, logged);
        auto feed = std::make_shared<EditPflFeed>();
        EditPflOutput output(feed, nullptr, program, m_short);
        // The spy is in place before the switch, so an error raised inside setEnabled is counted
        // too.
        QSignalSpy errors(&output, &EditPflOutput::outputError);
        output.setOutputDevice(device);
        output.setEnabled(true);
        // The wait sees only signals that come after it begins; the count covers an error that
        // came earlier.
        QVERIFY(errors.wait(10000) || errors.count() > 0);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(output.statusKey(), status);
        QCOMPARE(errors.at(0).at(0).toString(), output.statusText());
        QVERIFY(!output.isEnabled());
        QCOMPARE(feed->view()->pflOn().load(), 0u);
        if (!logged.isEmpty())
            QVERIFY2(m_log.contains(logged), qPrintable(m_log.join('\n')));
        QTRY_VERIFY_WITH_TIMEOUT(output.processId() == 0, 10000); // stopped, killed if it would not go
        // Counted again after the process has ended: its exit must not be reported as a second
        // failure.
        QCOMPARE(errors.count(), 1);
    }

    void stoppedOnlyOnceTheProgramHasGone()
    {
        auto feed = std::make_shared<EditPflFeed>();
        EditPflOutput output(feed, nullptr, reader(), m_short);
        output.setOutputDevice("normal");
        output.setEnabled(true);
        QVERIFY(waitForStatus(output, "edit.pfl.on"));
        output.shutdown();
        // shutdown returns before the process has ended, so the client may not call itself stopped
        // yet.
        QVERIFY(!output.isStopped());
        QTRY_VERIFY_WITH_TIMEOUT(output.isStopped(), 10000);
        output.setEnabled(true); // nothing after shutdown
        QVERIFY(!output.isEnabled());
    }

    void theProgramDiesWithTheClient()
    {
        QProcess host;
        host.start(QStringLiteral(KELMAR_TEST_BINARY_DIR "/tests/bin/pfl_client_host"), {reader(), "normal"});
        QVERIFY(host.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(host.canReadLine(), 15000);
        const qint64 program = host.readLine().trimmed().toLongLong();
        // A line that is no number gives 0, and signalling process id 0 would address the test's
        // own process group.
        QVERIFY(program > 0);
        QVERIFY(!processGone(program));
        // A killed host runs no destructors, so the program has to notice by itself that its
        // parent is gone, as the scripted reader does by comparing its parent's id.
        host.kill();
        QVERIFY(host.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(processGone(program), 10000);
    }

    void theRealProgramPlays()
    {
        PulseAudioServer server;
        QString whyNot;
        if (!server.start(&whyNot))
            QSKIP(qPrintable(whyNot));
        // The output program inherits this and so plays to the test's server, not to one of the
        // desktop session.
        qputenv("PULSE_SERVER", server.address().toUtf8());
        auto feed = std::make_shared<EditPflFeed>();
        EditPflOutput output(feed, nullptr, kelmar::test::programFolder() + "/kelmar-pfl-output");
        output.setOutputDevice("@system-default");
        output.setEnabled(true);
        QVERIFY(waitForStatus(output, "edit.pfl.on", 15000));
        QString inputs;
        QVERIFY(server.pactl({"list", "short", "sink-inputs"}, &inputs));
        QVERIFY(inputs.contains("protocol-native"));
        output.setOutputDevice(""); // the program is asked to stop and ends by itself
        QTRY_VERIFY_WITH_TIMEOUT(output.processId() == 0, 10000);
        // The state is back at 0, the value a fresh ring has.
        QCOMPARE(feed->view()->state().load(), 0u);
        QCOMPARE(output.statusKey(), QStringLiteral("edit.pfl.no_device"));
    }
};

QTEST_GUILESS_MAIN(EditPflOutputTest)
#include "tst_editpfloutput.moc"
