// The controller started with a hostile HOME comes up, ends normally on SIGTERM and leaves what it
// refused alone.
#include "support/hostilefiles.h"
#include "support/kelmarprocess.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <unistd.h>

using kelmar::test::HostileFile;
using kelmar::test::KelmarProcess;

namespace {

// The first three cases occupy the settings file's path and the last two the log folder's path.
// The test's last check relies on that split, so a new case has to be sorted there as well.
enum class Hostile { SettingsFifo, SettingsLinkToDevZero, SettingsSparse, LogsLinkElsewhere, LogsIsAFile };

// What a file or folder looks like from outside: kind, size, link target, modification time.
QString fingerprint(const QString& path)
{
    // Only metadata is read and the path is never opened, so a FIFO without a writer cannot block
    // the test here. Apart from the link check, QFileInfo follows links: time and entries are
    // those of the target. For a folder the entry names are part of the result, so a file added or
    // removed inside it shows.
    const QFileInfo info(path);
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(info.isSymLink())
        .arg(info.isFile())
        .arg(info.isSymLink() ? info.symLinkTarget() : QString::number(info.size()))
        .arg(info.lastModified().toMSecsSinceEpoch())
        .arg(info.isDir() ? QDir(path).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).join(',') : QString());
}

} // namespace

class HostileHomeTest : public QObject {
    Q_OBJECT
private slots:
    void theControllerComesUpAndLeavesTheHostileFileAlone_data()
    {
        QTest::addColumn<int>("hostile");
        QTest::newRow("user.ini is a FIFO") << int(Hostile::SettingsFifo);
        QTest::newRow("user.ini links to /dev/zero") << int(Hostile::SettingsLinkToDevZero);
        QTest::newRow("user.ini is a sparse GiB") << int(Hostile::SettingsSparse);
        QTest::newRow("logs links to a folder of other files") << int(Hostile::LogsLinkElsewhere);
        QTest::newRow("logs is a file") << int(Hostile::LogsIsAFile);
    }

    void theControllerComesUpAndLeavesTheHostileFileAlone()
    {
        QFETCH(int, hostile);
        KelmarProcess kelmar;
        QVERIFY(kelmar.isValid());
        const QString data = QFileInfo(kelmar.logFolder()).absolutePath();
        // The copy has not run yet, so its data folder has to be made first. The log folder itself
        // stays absent, because QFile::link does not replace an existing entry.
        QVERIFY(QDir().mkpath(data));
        QString watched;
        QString error;
        switch (Hostile(hostile)) {
        case Hostile::SettingsFifo:
        case Hostile::SettingsLinkToDevZero:
        case Hostile::SettingsSparse: {
            const HostileFile kind = hostile == int(Hostile::SettingsFifo) ? HostileFile::Fifo
                : hostile == int(Hostile::SettingsSparse)                   ? HostileFile::SparseGiB
                                                                           : HostileFile::LinkToDevZero;
            watched = QDir(data).filePath("user.ini");
            QVERIFY2(kelmar::test::makeHostileFile(watched, kind, &error), qPrintable(error));
            break;
        }
        case Hostile::LogsLinkElsewhere: {
            watched = QDir(kelmar.home()).filePath("elsewhere");
            QVERIFY(QDir().mkpath(watched));
            // These names fit the kelmar-*.jsonl pattern of the controller's own logs, so a run
            // that tidied old logs through the link would take them for its own. One file deleted
            // or added changes the fingerprint of the folder.
            for (int i = 0; i < 12; ++i)
                QVERIFY(QFile(QDir(watched).filePath(QStringLiteral("kelmar-other-%1.jsonl").arg(i))).open(QIODevice::WriteOnly));
            QVERIFY(QFile::link(watched, kelmar.logFolder()));
            break;
        }
        case Hostile::LogsIsAFile: {
            watched = kelmar.logFolder();
            // The file closes at the end of this block, which writes out the 12 buffered bytes
            // before the fingerprint records the size.
            QFile file(watched);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("not a folder") > 0);
            break;
        }
        }
        const QString before = fingerprint(watched);
        QVERIFY2(kelmar.runUntilLogged({}, "controller-ready", 90000), kelmar.standardError().right(2000).constData());
        QCOMPARE(kelmar.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kelmar.exitCode(), 0);
        QCOMPARE(fingerprint(watched), before);
        // With the log folder's path taken there is no log to read, so the refusal must appear on
        // the error output. In the settings cases logging works and the refusal is a log record.
        if (hostile == int(Hostile::LogsLinkElsewhere) || hostile == int(Hostile::LogsIsAFile))
            QVERIFY(kelmar.standardError().contains("no log file could be started"));
        else
            QVERIFY(kelmar.logContent().contains("is not used ("));
    }
};

QTEST_GUILESS_MAIN(HostileHomeTest)
#include "tst_hostilehome.moc"
