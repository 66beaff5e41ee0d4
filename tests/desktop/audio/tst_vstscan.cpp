// The plug-in scan over a temporary tree with the scripted stand-in host: what discovery records
// and skips, what makes a result valid, and a cancel in the middle of a bundle.
#include "audio/vstscan.h"
#include "audio/vstservice.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelmar;

namespace {

// Resolved from the test program's own folder, so the working directory does not matter.
QString fakeHost()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath("audio-addons/kelmar-vst3-addon");
}

// Builds one catalogue object as JSON text. Nothing is escaped, so uid and name must not contain
// quotes or backslashes.
QByteArray entry(const QString& uid, const QString& name)
{
    return QStringLiteral(R"({"uid":"%1","name":"%2","vendor":"Test"})").arg(uid, name).toUtf8();
}

// 32 characters is the length a uid needs; discoveryFollowsTheRules shows that one of 31 is
// dropped.
const QString kUid = QString(32, 'a');

bool makeBundle(const QString& path, const QByteArray& result)
{
    return QDir().mkpath(path) && test::writeFile(path + "/result.json", result);
}

// Keeps the catalogue's order, so comparisons also check the order of the results.
QStringList names(const QJsonArray& catalog)
{
    QStringList list;
    for (const QJsonValue& v : catalog)
        list << v.toObject().value("name").toString();
    return list;
}

} // namespace

class VstScanTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_log;

    // One "scan <path>" line for each bundle the host was started on, in order of start. The list
    // is empty while no log exists.
    QStringList scannedBundles() const
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        m_log = m_dir.filePath("scan.log");
        // The host is a child process and learns the log's path from the inherited environment.
        qputenv("KELMAR_FAKE_VST_LOG", m_log.toUtf8());
    }
    // Runs before every test, so the log holds that test's scans alone.
    void init() { QFile::remove(m_log); }

    void discoveryFollowsTheRules()
    {
        QTemporaryDir tree;
        const QString root = tree.filePath("lv2");
        // The entry with the 31-character uid is dropped by itself: the bundle still counts as
        // good and A is kept.
        QVERIFY(makeBundle(root + "/a.lv2", "[" + entry(kUid, "A") + "," + entry(QString(31, 'b'), "Short uid") + "]"));
        // Covers a nested folder and a suffix in capitals, both of which are found.
        QVERIFY(makeBundle(root + "/deeper/B.LV2", "[" + entry(kUid, "B") + "]"));
        // x.lv2 is a bundle by its name, so the search stops there and inner.lv2 is not looked at.
        // Only inner.lv2 has a result, so x.lv2 becomes the failed one.
        QVERIFY(makeBundle(root + "/x.lv2/inner.lv2", "[" + entry(kUid, "never entered") + "]"));
        QVERIFY(makeBundle(tree.filePath("outside/c.lv2"), "[" + entry(kUid, "behind a link") + "]"));
        // A link to a plain folder is not followed, while the link below, which itself has the
        // bundle suffix, is taken. The same c.lv2 is therefore found once, under the link's name.
        QVERIFY(QFile::link(tree.filePath("outside"), root + "/linked-folder"));
        QVERIFY(QFile::link(tree.filePath("outside/c.lv2"), root + "/linked.lv2"));
        QVERIFY(test::writeFile(root + "/.hidden.lv2/result.json", "[" + entry(kUid, "hidden") + "]"));

        VstScan scan;
        // The same folder twice: every bundle is scanned once.
        scan.run(fakeHost(), {root, root}, QCoreApplication::applicationPid());
        // run returns when the scan is over, so this snapshot is final and needs no waiting.
        const VstScanStatus status = scan.snapshot();
        QVERIFY2(status.error.isEmpty(), qPrintable(status.error));
        // The four are a.lv2, deeper/B.LV2, linked.lv2 and x.lv2. The inner bundle, the linked
        // folder and the hidden one add nothing.
        QCOMPARE(status.total, 4);
        QCOMPARE(status.scanned, 4);
        QCOMPARE(status.failed, 1); // x.lv2 holds no result of its own
        QVERIFY(!status.discovering);
        QCOMPARE(names(status.catalog), (QStringList{"A", "B", "behind a link"}));
        QCOMPARE(status.catalog.at(1).toObject().value("path").toString(), QDir::cleanPath(root + "/deeper/B.LV2"));
        QCOMPARE(status.catalog.at(0).toObject().value("vendor").toString(), QString("Test"));
        // Bundles are visited in path order, which makes the catalogue's order predictable too.
        // The linked bundle is handed to the host by the link's path.
        QCOMPARE(scannedBundles(), (QStringList{"scan " + root + "/a.lv2", "scan " + root + "/deeper/B.LV2",
                                                "scan " + root + "/linked.lv2", "scan " + root + "/x.lv2"}));
    }

    // An empty folder list is a completed scan with nothing in it, not an error.
    void noFoldersFindNothing()
    {
        VstScan scan;
        scan.run(fakeHost(), {}, QCoreApplication::applicationPid());
        const VstScanStatus status = scan.snapshot();
        QCOMPARE(status.total, 0);
        QVERIFY(status.catalog.isEmpty());
        QVERIFY(status.error.isEmpty());
    }

    void aHostThatCannotStartEndsTheRun()
    {
        QTemporaryDir tree;
        QVERIFY(makeBundle(tree.filePath("a.lv2"), "[" + entry(kUid, "A") + "]"));
        QVERIFY(makeBundle(tree.filePath("b.lv2"), "[" + entry(kUid, "B") + "]"));
        VstScan scan;
        scan.run(tree.filePath("no-such-host"), {tree.path()}, QCoreApplication::applicationPid());
        const VstScanStatus status = scan.snapshot();
        // A bundle that merely fails leaves the error empty and the scan goes on. A host that
        // cannot be started sets it and ends the run, since the next bundle would meet the same
        // problem.
        QVERIFY(!status.error.isEmpty());
        QCOMPARE(status.total, 2);
        QCOMPARE(status.scanned, 1); // that bundle counts as scanned and failed, the next one not at all
        QCOMPARE(status.failed, 1);
        QVERIFY(status.catalog.isEmpty());
    }

    void resultValidity_data()
    {
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("valid");
        const QByteArray good = "[" + entry(kUid, "Good") + "]";
        // Trailing spaces are valid JSON, so the size alone decides. The padding brings the total
        // to kResultLimit - 1 = 8388607 bytes, the largest result accepted; one byte more in the
        // next row reaches the limit and fails.
        QTest::newRow("8388607 bytes") << good + QByteArray(VstScan::kResultLimit - 1 - good.size(), ' ') << 0 << true;
        QTest::newRow("8388608 bytes") << good + QByteArray(VstScan::kResultLimit - good.size(), ' ') << 0 << false;
        // The exit code outweighs the output: a well-formed result is discarded when the host
        // reports failure.
        QTest::newRow("exit 1") << good << 1 << false;
        QTest::newRow("not JSON") << QByteArray("[{") << 0 << false;
        // The top level has to be an array, even for a single plug-in.
        QTest::newRow("an object") << entry(kUid, "Good") << 0 << false;
        // Unusable elements are skipped one by one, so the bundle is valid and adds nothing to the
        // catalogue.
        QTest::newRow("no name, not an object") << "[1, {\"uid\":\"" + kUid.toUtf8() + "\",\"name\":\"\"}]" << 0 << true;
    }
    void resultValidity()
    {
        QFETCH(QByteArray, result);
        QFETCH(int, exitCode);
        QFETCH(bool, valid);
        QTemporaryDir tree;
        QVERIFY(makeBundle(tree.filePath("one.lv2"), result));
        if (exitCode)
            QVERIFY(test::writeFile(tree.filePath("one.lv2/exit"), QByteArray::number(exitCode)));
        VstScan scan;
        scan.run(fakeHost(), {tree.path()}, QCoreApplication::applicationPid());
        const VstScanStatus status = scan.snapshot();
        QCOMPARE(status.scanned, 1);
        QCOMPARE(status.failed, valid ? 0 : 1);
        // One entry is expected only when the result is valid and names "Good". The last row of
        // the table is valid but has no such entry, so it expects 0.
        QCOMPARE(status.catalog.size(), valid && result.contains("Good") ? 1 : 0);
    }

    // Goes through the service instead of VstScan directly, because the cancel has to come from
    // this thread while a worker is scanning.
    void aCancelInABundleLeavesItUncounted()
    {
        QTemporaryDir tree;
        QVERIFY(makeBundle(tree.filePath("a.lv2"), "[" + entry(kUid, "First") + "]"));
        QVERIFY(makeBundle(tree.filePath("b.lv2"), "[]"));
        QVERIFY(test::writeFile(tree.filePath("b.lv2/hang"), ""));
        QVERIFY(makeBundle(tree.filePath("c.lv2"), "[" + entry(kUid, "Never") + "]"));
        // Set before startScan, so that the scan looks in this tree.
        qputenv("LV2_PATH", tree.path().toUtf8());
        VstService* service = VstService::instance();
        QSignalSpy progress(service, &VstService::scanProgressChanged);
        service->startScan();
        QVERIFY(service->isScanning());
        QVERIFY(service->scanStarted());
        // Bundles go one after another, so once b.lv2 is current, a.lv2 is finished and counted.
        QVERIFY(test::waitFor([&] { return service->scanProgress().current.endsWith("b.lv2"); }));
        QCOMPARE(names(service->catalog()), QStringList{"First"});
        service->cancelScan();
        QVERIFY(!service->isScanning());
        const VstScanProgress p = service->scanProgress();
        QVERIFY(p.canceled);
        // a.lv2 counts, b.lv2 was interrupted and c.lv2 was not reached, hence 1 of 3.
        QCOMPARE(p.scanned, 1);
        QCOMPARE(p.total, 3);
        // A cancel keeps what was found before it.
        QCOMPARE(names(service->catalog()), QStringList{"First"});
        // The worker kills the hanging host and ends; shutdown waits for it.
        QElapsedTimer clock;
        clock.start();
        service->shutdown();
        QVERIFY(clock.elapsed() < 4000);
        // Checked after shutdown, when the worker has ended and can no longer start a host for
        // c.lv2.
        QVERIFY(!scannedBundles().contains("scan " + tree.filePath("c.lv2")));
    }
};

QTEST_MAIN(VstScanTest)
#include "tst_vstscan.moc"
