/*
 * Checks which settings file the controller uses when started plainly, with --portable, or with a
 * marker beside its executable. Each data row sets up the executable folder first, then runs the
 * controller until it logs that it is ready, and compares the path found in that log with the
 * expected one.
 */
#include "support/kelmarprocess.h"
#include "support/testenv.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using kelmar::test::KelmarProcess;

namespace {

// The settings file the run reported in its start-up diagnostics.
QString reportedSettingsFile(const QByteArray& log)
{
    // A log line is a JSON object whose "message" string holds JSON again, hence the two parses. A
    // line or message that is not JSON parses to an empty object and is passed over; the first
    // match wins.
    for (const QByteArray& line : log.split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        const QJsonObject message = QJsonDocument::fromJson(record.value("message").toString().toUtf8()).object();
        if (message.value("kind").toString() == QLatin1String("settings-file"))
            return message.value("path").toString();
    }
    // With no such record the null string fails the caller's comparison, as no row expects an
    // empty path.
    return {};
}

} // namespace

class SettingsLocationTest : public QObject {
    Q_OBJECT
private slots:
    void settingsFileByMode_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("marker");  // an entry made beside the executable
        // Adds the distribution file; that row expects the folder KELMAR3 instead of KELMAR3-Dev.
        QTest::addColumn<bool>("release");
        QTest::addColumn<QString>("expected"); // relative to the executable folder, or "~/" for HOME
        QTest::newRow("per user") << QStringList{} << QString() << false
                                  << "~/.local/share/KELMAR3-Dev/user.ini";
        QTest::newRow("--portable") << QStringList{"--portable"} << QString() << false
                                    << "config/KELMAR3-Dev/user.ini";
        QTest::newRow("portable_mode folder") << QStringList{} << "portable_mode/" << false
                                              << "config/KELMAR3-Dev/user.ini";
        QTest::newRow("release and portable_mode.txt") << QStringList{} << "portable_mode.txt" << true
                                                       << "config/KELMAR3/user.ini";
    }
    void settingsFileByMode()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, marker);
        QFETCH(bool, release);
        QFETCH(QString, expected);
        KelmarProcess kelmar;
        QVERIFY(kelmar.isValid());
        const QDir exe(kelmar.executableFolder());
        // A trailing slash asks for a folder: "portable_mode/" is made as "portable_mode". Other
        // names become empty files, and an empty marker makes nothing.
        if (marker.endsWith('/'))
            QVERIFY(exe.mkdir(marker.chopped(1)));
        else if (!marker.isEmpty())
            QVERIFY(kelmar::test::writeFile(exe.filePath(marker), {}));
        if (release)
            QVERIFY(kelmar::test::writeFile(exe.filePath("kelmar-distribution.txt"), "KELMAR3\n"));
        // A release copy without a runtime of its own runs on the system's GStreamer.
        QVERIFY(kelmar.runUntilLogged(arguments, "controller-ready"));
        // mid(1) drops only the tilde, so "~/.local" becomes the home path followed by "/.local".
        const QString path = expected.startsWith("~/") ? kelmar.home() + expected.mid(1) : exe.filePath(expected);
        QCOMPARE(reportedSettingsFile(kelmar.logContent()), path);
    }
};

QTEST_GUILESS_MAIN(SettingsLocationTest)
#include "tst_settingslocation.moc"
