#include "support/kelmarprocess.h"
#include "support/testenv.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

using kelmar::test::KelmarProcess;

namespace {

QString logFolder(const KelmarProcess& kelmar)
{
    return kelmar.home() + "/.local/share/KELMAR3-Dev/logs";
}

QByteArray logContent(const KelmarProcess& kelmar)
{
    const QDir logs(logFolder(kelmar));
    QFile file(logs.filePath(logs.entryList({"kelmar-*.jsonl"}, QDir::Files).value(0)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the controller until the probe's output has reached the log (however long a cold start
// takes), then asks it to end as a session logout would.
bool runUntilProbed(KelmarProcess& kelmar, int* exitCode, QByteArray* standardError = nullptr)
{
    kelmar.environment().insert("LD_PRELOAD", KELMAR_LOG_PROBE_LIBRARY);
    kelmar.environment().insert("KELMAR_LOG_PROBE", "1");
    kelmar.environment().remove("GST_DEBUG");
    QProcess process;
    process.setProcessEnvironment(kelmar.environment());
    process.setWorkingDirectory(kelmar.home());
    process.start(kelmar.executable(), {});
    if (!process.waitForStarted(20000))
        return false;
    const bool probed = QTest::qWaitFor([&] { return logContent(kelmar).contains("probe-glib-printerr"); }, 30000);
    process.terminate();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(2000);
        return false;
    }
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (standardError)
        *standardError = process.readAllStandardError();
    return probed;
}

} // namespace

class LoggingTest : public QObject {
    Q_OBJECT
private slots:
    void aRunLeavesACompleteLog()
    {
        KelmarProcess kelmar;
        QVERIFY(kelmar.isValid());
        kelmar.environment().remove("GST_DEBUG_FILE");
        int exitCode = -1;
        QByteArray standardError;
        QVERIFY(runUntilProbed(kelmar, &exitCode, &standardError));
        QCOMPARE(exitCode, 0);
        // GStreamer's own output to the error stream is taken over by the log.
        QVERIFY(!standardError.contains("probe-gstreamer-warning"));
        QVERIFY(!standardError.contains("probe-glib-printerr"));

        const QDir logs(logFolder(kelmar));
        const QStringList files = logs.entryList({"kelmar-*.jsonl"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QFile file(logs.filePath(files.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(content.endsWith('\n'));
        QVERIFY(!content.contains('\r'));

        static const QRegularExpression record(
            R"re(^\{"level":"(DEBUG|INFO|WARN|ERROR)","message":".*","pid":\d+,"source":".*","thread":"\d+","time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"\}$)re");
        QList<QJsonObject> objects;
        const QList<QByteArray> lines = content.chopped(1).split('\n');
        for (const QByteArray& line : lines) {
            QVERIFY2(record.match(QString::fromUtf8(line)).hasMatch(), line.constData());
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(line, &error);
            QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), line.constData());
            objects.append(document.object());
        }
        auto has = [&objects](const QString& source, const QString& level, const QString& message) {
            for (const QJsonObject& object : objects) {
                if (object.value("source").toString() == source && object.value("level").toString() == level
                    && object.value("message").toString().contains(message))
                    return true;
            }
            return false;
        };
        QVERIFY(objects.first().value("message").toString().startsWith("Started KELMAR; Qt "));
        QVERIFY(has("STARTUP", "INFO", R"("phase":"before-settings-initialization")"));
        QVERIFY(has("STARTUP", "INFO", R"("kind":"process")"));
        QVERIFY(has("STARTUP", "INFO", R"("phase":"controller-ready")"));
        QVERIFY(has("STARTUP", "INFO", R"("kind":"loaded-module")"));
        QVERIFY(has("SYSTEM", "INFO", "GStreamer 1."));
        QVERIFY(has("GST/kelmarprobe", "WARN", "probe-gstreamer-warning ("));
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
        int exitCode = -1;
        QVERIFY(runUntilProbed(kelmar, &exitCode));
        QCOMPARE(exitCode, 0);
        QFile own(gstFile);
        QVERIFY(own.open(QIODevice::ReadOnly));
        QVERIFY(own.readAll().contains("probe-gstreamer-warning"));
        QVERIFY(logContent(kelmar).contains("\"message\":\"probe-gstreamer-warning"));
    }

    void earlyPathsEndOnRequest_data()
    {
        QTest::addColumn<bool>("release");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("shownMarker");
        QTest::addColumn<int>("expectedExitCode");
        // A release copy without its own GStreamer runtime shows the runtime-missing window.
        QTest::newRow("runtime-missing window") << true << QStringList() << "could not be found" << 1;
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
        if (release)
            QVERIFY(kelmar::test::writeFile(kelmar.executableFolder() + "/kelmar-distribution.txt", "KELMAR3\n"));
        const QString logs = kelmar.home() + (release ? "/.local/share/KELMAR3/logs" : "/.local/share/KELMAR3-Dev/logs");
        const auto content = [&logs] {
            const QDir folder(logs);
            QFile file(folder.filePath(folder.entryList({"kelmar-*.jsonl"}, QDir::Files).value(0)));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QProcess process;
        process.setProcessEnvironment(kelmar.environment());
        process.setWorkingDirectory(kelmar.home());
        process.start(kelmar.executable(), arguments);
        QVERIFY(process.waitForStarted(20000));
        const bool shown = QTest::qWaitFor([&] { return content().contains(shownMarker.toUtf8()); }, 30000);
        process.terminate();
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished(2000);
        }
        QVERIFY(shown);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), expectedExitCode);
        const QList<QByteArray> lines = content().trimmed().split('\n');
        QCOMPARE(QJsonDocument::fromJson(lines.last()).object().value("message").toString(),
                 QStringLiteral("Shutdown complete"));
    }

    void anEarlyExitStillClosesTheLog()
    {
        KelmarProcess kelmar;
        QVERIFY(kelmar.run({"--no-such-option"}));
        QCOMPARE(kelmar.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kelmar.exitCode(), 1);
        const QDir logs(kelmar.home() + "/.local/share/KELMAR3-Dev/logs");
        const QStringList files = logs.entryList({"kelmar-*.jsonl"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QFile file(logs.filePath(files.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        QCOMPARE(QJsonDocument::fromJson(lines.last()).object().value("message").toString(),
                 QStringLiteral("Shutdown complete"));
    }
};

QTEST_GUILESS_MAIN(LoggingTest)
#include "tst_logging.moc"
