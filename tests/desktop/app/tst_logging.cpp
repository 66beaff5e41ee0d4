/*
 * Runs the controller and checks what it leaves in its log, on its output streams and as its exit
 * code. Two tests preload a probe library that emits known GStreamer and GLib messages, then look
 * for them in the log, on the error stream or in GStreamer's own debug file. The remaining tests
 * end runs early, at a window or at a bad option, and check whether a log was begun and properly
 * closed. Each run has its own KelmarProcess, whose environment must be set before the run starts.
 */
#include "support/kelmarprocess.h"
#include "support/testenv.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

using kelmar::test::KelmarProcess;

namespace {

// Runs the controller until the probe's output has reached the log, then asks it to end.
bool runUntilProbed(KelmarProcess& kelmar)
{
    kelmar.environment().insert("LD_PRELOAD", KELMAR_LOG_PROBE_LIBRARY);
    kelmar.environment().insert("KELMAR_LOG_PROBE", "1");
    // A GST_DEBUG value inherited from the caller's shell would change GStreamer's thresholds and
    // could hide the probe's warning.
    kelmar.environment().remove("GST_DEBUG");
    // The tests look for the probe's other messages too, so waiting for this one alone is enough
    // as long as the probe writes it last.
    return kelmar.runUntilLogged({}, "probe-glib-printerr");
}

QString lastMessage(const QByteArray& log)
{
    // Trimming drops the final newline, which would otherwise give an empty last element. An empty
    // log still splits into one empty element, so last() is valid and the result is an empty
    // string.
    const QList<QByteArray> lines = log.trimmed().split('\n');
    return QJsonDocument::fromJson(lines.last()).object().value("message").toString();
}

} // namespace

class LoggingTest : public QObject {
    Q_OBJECT
private slots:
    void aRunLeavesACompleteLog()
    {
        KelmarProcess kelmar;
        QVERIFY(kelmar.isValid());
        // With this variable set, GStreamer writes its debug output to the named file instead of
        // the error stream, and the check that the log took the stream over would prove nothing.
        kelmar.environment().remove("GST_DEBUG_FILE");
        QVERIFY(runUntilProbed(kelmar));
        QCOMPARE(kelmar.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kelmar.exitCode(), 0);
        const QByteArray standardError = kelmar.standardError();
        // GStreamer's own output to the error stream is taken over by the log.
        QVERIFY(!standardError.contains("probe-gstreamer-warning"));
        QVERIFY(!standardError.contains("probe-glib-printerr"));

        QCOMPARE(QDir(kelmar.logFolder()).entryList({"kelmar-*.jsonl"}, QDir::Files).size(), 1);
        const QByteArray content = kelmar.logContent();
        QVERIFY(content.endsWith('\n'));
        QVERIFY(!content.contains('\r'));

        // The pattern fixes the exact text of a record: compact JSON with its keys in alphabetical
        // order, the thread as a string, the pid as a number and the time in UTC with
        // milliseconds.
        static const QRegularExpression record(
            R"re(^\{"level":"(DEBUG|INFO|WARN|ERROR)","message":".*","pid":\d+,"source":".*","thread":"\d+","time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"\}$)re");
        QList<QJsonObject> objects;
        // The final newline was checked above, so cutting one byte leaves no empty last line,
        // while a blank line between records still fails the pattern.
        const QList<QByteArray> lines = content.chopped(1).split('\n');
        for (const QByteArray& line : lines) {
            QVERIFY2(record.match(QString::fromUtf8(line)).hasMatch(), line.constData());
            QJsonParseError error;
            // The pattern alone is not enough: its .* would accept an unescaped quote inside a
            // message, which only the parser rejects.
            const QJsonDocument document = QJsonDocument::fromJson(line, &error);
            QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), line.constData());
            objects.append(document.object());
        }
        // Source and level must be equal and the message need only contain the text, all within
        // one and the same record.
        auto has = [&objects](const QString& source, const QString& level, const QString& message) {
            for (const QJsonObject& object : objects) {
                if (object.value("source").toString() == source && object.value("level").toString() == level
                    && object.value("message").toString().contains(message))
                    return true;
            }
            return false;
        };
        QVERIFY(objects.first().value("message").toString().startsWith("Started KELMAR; Qt "));
        // These messages hold JSON themselves. Parsing the outer record has removed one level of
        // escaping, so the quotes are plain here, whereas the raw log has a backslash before each.
        QVERIFY(has("STARTUP", "INFO", R"("phase":"before-settings-initialization")"));
        QVERIFY(has("STARTUP", "INFO", R"("kind":"process")"));
        QVERIFY(has("STARTUP", "INFO", R"("phase":"controller-ready")"));
        QVERIFY(has("STARTUP", "INFO", R"("kind":"loaded-module")"));
        QVERIFY(has("SYSTEM", "INFO", "GStreamer 1."));
        QVERIFY(has("GST/kelmarprobe", "WARN", "probe-gstreamer-warning ("));
        // The printed newline stays in the message, escaped in the file so that the record keeps
        // to one line. It also stops this text from matching the start of probe-glib-printerr.
        QVERIFY(has("GLib", "INFO", "probe-glib-print\n"));
        QVERIFY(has("GLib", "WARN", "probe-glib-printerr\n"));
        QCOMPARE(objects.last().value("message").toString(), QStringLiteral("Shutdown complete"));
        QCOMPARE(objects.last().value("source").toString(), QStringLiteral("SYSTEM"));
    }

    void gstreamerKeepsItsOwnDebugFile()
    {
        KelmarProcess kelmar;
        const QString gstFile = kelmar.home() + "/gst-debug.log";
        kelmar.environment().insert("GST_DEBUG_FILE", gstFile);
        QVERIFY(runUntilProbed(kelmar));
        QCOMPARE(kelmar.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kelmar.exitCode(), 0);
        QFile own(gstFile);
        QVERIFY(own.open(QIODevice::ReadOnly));
        // The warning must be in both places: the log receives GStreamer's messages in addition to
        // the debug file, not in its stead.
        QVERIFY(own.readAll().contains("probe-gstreamer-warning"));
        QVERIFY(kelmar.logContent().contains("\"message\":\"probe-gstreamer-warning"));
    }

    void earlyPathsEndOnRequest_data()
    {
        QTest::addColumn<bool>("release");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("shownMarker");
        QTest::addColumn<int>("expectedExitCode");
        // A release copy on a machine without GStreamer (neither its own nor the system's) shows
        // the runtime-missing window (help is answered before it, with no window and no log).
        QTest::newRow("runtime-missing window") << true << QStringList{} << "could not be found" << 1;
        QTest::newRow("add-on restart notice")
            << false << QStringList{"--addon-restart-error=disk full"} << "READ_SOURCE skin" << 0;
    }
    void earlyPathsEndOnRequest()
    {
        QFETCH(bool, release);
        QFETCH(QStringList, arguments);
        QFETCH(QString, shownMarker);
        QFETCH(int, expectedExitCode);
        KelmarProcess kelmar;
        QVERIFY(kelmar.isValid());
        if (release) {
            // The distribution file has to be in place before the start. Nothing here creates the
            // no-gstreamer folder, so the search for a system GStreamer ends at a path that does
            // not exist.
            QVERIFY(kelmar::test::writeFile(kelmar.executableFolder() + "/kelmar-distribution.txt", "KELMAR3\n"));
            kelmar.environment().insert("KELMAR_TEST_SYSTEM_GSTREAMER_DIR", kelmar.home() + "/no-gstreamer");
        }
        QVERIFY(kelmar.runUntilLogged(arguments, shownMarker.toUtf8()));
        QCOMPARE(kelmar.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kelmar.exitCode(), expectedExitCode);
        QVERIFY(!kelmar.standardOutput().contains("--program-output-4k"));
        // A run that never reaches the controller's windows must still close its log with the same
        // last record as a full run.
        QCOMPARE(lastMessage(kelmar.logContent()), QStringLiteral("Shutdown complete"));
    }

    // A usage error ends the run before logging starts: no log to rotate the last show's away.
    void aUsageErrorEndsBeforeTheLog()
    {
        KelmarProcess kelmar;
        // There is no log marker to wait for, so the process has to end by itself. The copy is
        // new, so a log folder found afterwards could only come from this run.
        QVERIFY(kelmar.run({"--no-such-option"}));
        QCOMPARE(kelmar.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kelmar.exitCode(), 2);
        QVERIFY(!QFileInfo::exists(kelmar.logFolder()));
    }
};

QTEST_GUILESS_MAIN(LoggingTest)
#include "tst_logging.moc"
