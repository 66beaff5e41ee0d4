/*
 * Checks how a PlaylistModel marks items offline and back online, through file scans, direct marks
 * and device notices. Each test starts with a fresh directory of three empty files, gives the
 * model a check function and a time limit, changes the files or calls the model, and then reads
 * isItemOffline and a signal spy. Scan results arrive through the event loop, so those checks use
 * the QTRY macros. Tests that need a hanging file system route the check through a Gate, which
 * holds one path until release is called.
 */
#include "playlist/mediaavailabilitymonitor.h"
#include "playlist/playlistmodel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <mutex>

using namespace kelmar;

namespace {
// A directory at the path counts as unavailable, because isFile is false for it.
bool regularFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

// A check that blocks on chosen paths until released; shared with workers that may outlive a test.
struct Gate
{
    std::mutex mutex;
    // Waited on together with mutex, so a worker cannot miss the change of open between testing it
    // and going to sleep.
    std::condition_variable opened;
    bool open = false;
    QString blockedPath;
    // Raised by workers while the test thread polls it, hence atomic.
    std::atomic<int> blockedCalls{0};

    bool check(const QString &path)
    {
        if (path == blockedPath) {
            // Counted before the wait, so a count of 1 tells the test that a worker has reached
            // the gate.
            ++blockedCalls;
            std::unique_lock lock(mutex);
            // The 20 second cap lets a worker end even when a test fails before release. Once open
            // is true the predicate holds at once, so later checks of this path no longer block.
            opened.wait_for(lock, std::chrono::seconds(20), [this] { return open; });
        }
        return regularFile(path);
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        // Notified after the lock is dropped, so woken workers need not wait for this thread to
        // let go of the mutex.
        opened.notify_all();
    }
};
} // namespace

class MediaAvailabilityTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();
    void deletedFileGoesOfflineAndBack();
    void markMediaOfflineSpreadsByPath();
    void deviceSources();
    void hungCheckDoesNotFreezeOtherMarks();
    void hungCheckIsGivenUpAfterAnEdit();
    void noticesSurviveEditsDuringThem();
    void requestsDuringAScanFoldIntoOne();
    void nothingToScan();
    void shutdown();

private:
    QList<quint64> addFiles(PlaylistModel &model, const QStringList &names);
    // Replaced before every test; the old directory is removed with it, so files deleted by one
    // test are back for the next.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void MediaAvailabilityTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    for (const char *name : {"a.mp4", "b.mp4", "c.mp4"}) {
        QFile file(m_dir->filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
}

void MediaAvailabilityTest::cleanupTestCase()
{
    // 30 seconds is longer than the Gate's 20 second cap, so a worker left behind by a failed test
    // can still run out here.
    QVERIFY(MediaAvailabilityMonitor::waitForWorkers(30000));
}

// Adds one video item per name in a single call. The tests take ids.at(i) as the item of
// names.at(i); a repeated name gives several items with the same path.
QList<quint64> MediaAvailabilityTest::addFiles(PlaylistModel &model, const QStringList &names)
{
    QList<PlaylistItemDraft> drafts;
    for (const QString &name : names) {
        PlaylistItemDraft draft;
        draft.filePath = m_dir->filePath(name);
        draft.mediaType = PlaylistMediaType::Video;
        drafts.append(draft);
    }
    return model.addItems(drafts);
}

void MediaAvailabilityTest::deletedFileGoesOfflineAndBack()
{
    PlaylistModel model(nullptr, regularFile, 5000);
    const auto ids = addFiles(model, {"a.mp4", "b.mp4"});
    QSignalSpy changed(&model, &PlaylistModel::itemMediaAvailabilityChanged);
    QVERIFY(QFile::remove(m_dir->filePath("b.mp4")));
    model.requestMediaAvailabilityScan();
    // One signal only: a.mp4 keeps its state and is not announced.
    QTRY_COMPARE(changed.size(), 1);
    // The first signal argument is the item id, the second is true for offline and false for
    // online.
    QCOMPARE(changed.at(0).at(0).toULongLong(), ids.at(1));
    QCOMPARE(changed.at(0).at(1).toBool(), true);
    QVERIFY(model.isItemOffline(ids.at(1)));
    QVERIFY(!model.isItemOffline(ids.at(0)));
    // The next request must start a scan of its own and not fold into this one.
    QTRY_VERIFY(model.isAvailabilityScanIdle());

    QFile back(m_dir->filePath("b.mp4"));
    QVERIFY(back.open(QIODevice::WriteOnly));
    back.close();
    model.requestMediaAvailabilityScan();
    QTRY_COMPARE(changed.size(), 2);
    QCOMPARE(changed.at(1).at(1).toBool(), false);
    QVERIFY(!model.isItemOffline(ids.at(1)));
}

void MediaAvailabilityTest::markMediaOfflineSpreadsByPath()
{
    PlaylistModel model(nullptr, regularFile, 5000);
    const auto ids = addFiles(model, {"a.mp4", "a.mp4", "a.mp4", "b.mp4"});
    PlaylistItemDraft live;
    live.sourceType = PlaylistSourceType::Uvc;
    // Same path as the three file items, but a device source, so a match on the path alone would
    // wrongly include it.
    live.filePath = m_dir->filePath("a.mp4");
    live.displayName = QStringLiteral("Cam");
    const quint64 device = model.addItems({live}).at(0);
    QSignalSpy changed(&model, &PlaylistModel::itemMediaAvailabilityChanged);
    model.markMediaOffline(ids.at(1));
    // Compared without running the event loop: the signals come during the call, one for each of
    // the three items.
    QCOMPARE(changed.size(), 3);
    for (int i = 0; i < 3; ++i)
        QVERIFY(model.isItemOffline(ids.at(i)));
    QVERIFY(!model.isItemOffline(device));
    QVERIFY(!model.isItemOffline(ids.at(3)));
    // Repeating a mark, marking a device and marking id 99 change nothing, so the count stays at
    // 3.
    model.markMediaOffline(ids.at(0));
    model.markMediaOffline(device);
    model.markMediaOffline(99);
    QCOMPARE(changed.size(), 3);
    // Offline items are no NEXT targets.
    QCOMPARE(model.nextPlayableItemId(ids.at(3), 0), device);
    // The search wraps from the last item past the three offline ones to b.mp4.
    QCOMPARE(model.nextPlayableItemId(device, 0), ids.at(3));
}

void MediaAvailabilityTest::deviceSources()
{
    PlaylistModel model(nullptr, regularFile, 5000);
    const auto files = addFiles(model, {"a.mp4"});
    PlaylistItemDraft live;
    live.sourceType = PlaylistSourceType::Uvc;
    live.filePath = QStringLiteral("/dev/video3");
    live.displayName = QStringLiteral("Cam");
    const quint64 cam = model.addItems({live, live}).at(0);
    QSignalSpy changed(&model, &PlaylistModel::itemMediaAvailabilityChanged);
    model.setDeviceSourceAvailable(QStringLiteral("/dev/video3"), true);
    // The device already counts as available, so no signal is due.
    QCOMPARE(changed.size(), 0);
    model.setDeviceSourceAvailable(QStringLiteral("/dev/video3"), false);
    // Both items on this device path are announced.
    QCOMPARE(changed.size(), 2);
    QVERIFY(model.isItemOffline(cam));
    // A device notice leaves a file item alone even when the path is equal.
    model.setDeviceSourceAvailable(m_dir->filePath("a.mp4"), false);
    QVERIFY(!model.isItemOffline(files.at(0)));
    // Scans keep device marks.
    model.requestMediaAvailabilityScan();
    QTRY_VERIFY(model.isAvailabilityScanIdle());
    // Gives a late result the chance to arrive before the mark is checked.
    QTest::qWait(60);
    QVERIFY(model.isItemOffline(cam));
}

void MediaAvailabilityTest::hungCheckDoesNotFreezeOtherMarks()
{
    auto gate = std::make_shared<Gate>();
    gate->blockedPath = m_dir->filePath("a.mp4");
    // The lambda holds its own shared_ptr, so the Gate lives on for a worker that outlasts the
    // model. The limit of 250 makes the hung check count as offline soon.
    PlaylistModel model(nullptr, [gate](const QString &path) { return gate->check(path); }, 250);
    const auto ids = addFiles(model, {"a.mp4", "b.mp4", "c.mp4"});
    QSignalSpy changed(&model, &PlaylistModel::itemMediaAvailabilityChanged);
    model.requestMediaAvailabilityScan();
    QTRY_VERIFY(model.isItemOffline(ids.at(0)));
    // The check of a.mp4 never returns, yet a file that goes missing is still found.
    QVERIFY(QFile::remove(m_dir->filePath("c.mp4")));
    model.requestMediaAvailabilityScan();
    QTRY_VERIFY(model.isItemOffline(ids.at(2)));
    QVERIFY(!model.isItemOffline(ids.at(1)));
    // Still 1 after the second scan: a path whose check hangs is not checked again meanwhile.
    QCOMPARE(gate->blockedCalls.load(), 1);
    for (int i = 0; i < 10; ++i)
        model.requestMediaAvailabilityScan();
    QTRY_VERIFY(model.isAvailabilityScanIdle());
    QCOMPARE(gate->blockedCalls.load(), 1);
    QVERIFY(model.isItemOffline(ids.at(0)));
    int offlineNotices = 0;
    for (const auto &args : changed)
        offlineNotices += args.at(0).toULongLong() == ids.at(0) && args.at(1).toBool();
    QCOMPARE(offlineNotices, 1);

    gate->release();
    // A timeout of 0 only polls, while QTRY_VERIFY keeps the event loop running.
    QTRY_VERIFY(MediaAvailabilityMonitor::waitForWorkers(0));
    // The gate is open and a.mp4 was never deleted, so a new check finds it.
    model.requestMediaAvailabilityScan();
    QTRY_VERIFY(!model.isItemOffline(ids.at(0)));
}

void MediaAvailabilityTest::hungCheckIsGivenUpAfterAnEdit()
{
    auto gate = std::make_shared<Gate>();
    gate->blockedPath = m_dir->filePath("a.mp4");
    PlaylistModel model(nullptr, [gate](const QString &path) { return gate->check(path); }, 250);
    const auto ids = addFiles(model, {"a.mp4", "b.mp4", "c.mp4"});
    model.requestMediaAvailabilityScan();
    // The edit has to fall inside the hanging check, so wait until the worker is there.
    QTRY_COMPARE(gate->blockedCalls.load(), 1);
    // An edit while the check hangs cancels the scan; it must still be given up on its time limit.
    addFiles(model, {"b.mp4"});
    QVERIFY(QFile::remove(m_dir->filePath("c.mp4")));
    QTRY_VERIFY(model.isItemOffline(ids.at(0)));
    model.requestMediaAvailabilityScan();
    QTRY_VERIFY(model.isItemOffline(ids.at(2)));
    QVERIFY(!model.isItemOffline(ids.at(1)));
    gate->release();
    QTRY_VERIFY(MediaAvailabilityMonitor::waitForWorkers(0));
}

void MediaAvailabilityTest::noticesSurviveEditsDuringThem()
{
    PlaylistModel model(nullptr, regularFile, 5000);
    const auto ids = addFiles(model, {"a.mp4", "b.mp4", "c.mp4"});
    QSignalSpy changed(&model, &PlaylistModel::itemMediaAvailabilityChanged);
    // Limits the edit to the first notice, which changes the list while the other two are still
    // due.
    bool edited = false;
    connect(&model, &PlaylistModel::itemMediaAvailabilityChanged, this, [&] {
        if (!edited) {
            edited = true;
            addFiles(model, {"a.mp4"});
        }
    });
    for (const char *name : {"a.mp4", "b.mp4", "c.mp4"})
        QVERIFY(QFile::remove(m_dir->filePath(name)));
    model.requestMediaAvailabilityScan();
    QTRY_COMPARE(changed.size(), 3);
    for (const quint64 id : ids)
        QVERIFY(model.isItemOffline(id));
}

void MediaAvailabilityTest::requestsDuringAScanFoldIntoOne()
{
    auto gate = std::make_shared<Gate>();
    gate->blockedPath = m_dir->filePath("b.mp4");
    // The limit of 20000 keeps the blocked check from being given up during this test.
    PlaylistModel model(nullptr, [gate](const QString &path) { return gate->check(path); }, 20000);
    addFiles(model, {"a.mp4", "b.mp4"});
    QSignalSpy requested(&model, &PlaylistModel::mediaAvailabilityCheckRequested);
    model.requestMediaAvailabilityScan();
    QTRY_COMPARE(gate->blockedCalls.load(), 1);
    model.requestMediaAvailabilityScan();
    model.requestMediaAvailabilityScan();
    // Every request is announced at once, also the two made during the running scan.
    QCOMPARE(requested.size(), 3);
    QVERIFY(!model.isAvailabilityScanIdle());
    gate->blockedPath.clear();
    gate->release();
    // One follow-up scan, announced once more when it starts.
    QTRY_COMPARE(requested.size(), 4);
    QTRY_VERIFY(model.isAvailabilityScanIdle());
    // Leaves time for a second follow-up scan to show itself; the total must stay at 3 + 1 = 4.
    QTest::qWait(100);
    QCOMPARE(requested.size(), 4);
}

void MediaAvailabilityTest::nothingToScan()
{
    PlaylistModel model(nullptr, regularFile, 5000);
    PlaylistItemDraft live;
    live.sourceType = PlaylistSourceType::Uvc;
    live.filePath = QStringLiteral("/dev/video0");
    live.displayName = QStringLiteral("Cam");
    model.addItems({live});
    model.addPendingFileItem(m_dir->filePath("a.mp4"), 1, PlaylistSourceType::File);
    model.requestMediaAvailabilityScan();
    // Checked straight after the request: neither device items nor pending files start a scan.
    QVERIFY(model.isAvailabilityScanIdle());
}

void MediaAvailabilityTest::shutdown()
{
    auto gate = std::make_shared<Gate>();
    gate->blockedPath = m_dir->filePath("a.mp4");
    PlaylistModel model(nullptr, [gate](const QString &path) { return gate->check(path); }, 20000);
    addFiles(model, {"a.mp4"});
    model.requestMediaAvailabilityScan();
    QTRY_COMPARE(gate->blockedCalls.load(), 1);
    QVERIFY(!model.isAvailabilityScanIdle());
    model.beginShutdown();
    // The model is idle at once, although the worker is still held at the gate, as the failing
    // wait below shows.
    QVERIFY(model.isAvailabilityScanIdle());
    QSignalSpy requested(&model, &PlaylistModel::mediaAvailabilityCheckRequested);
    model.requestMediaAvailabilityScan();
    QCOMPARE(requested.size(), 0);
    QVERIFY(!MediaAvailabilityMonitor::waitForWorkers(50));
    gate->release();
    QVERIFY(MediaAvailabilityMonitor::waitForWorkers(10000));
}

QTEST_GUILESS_MAIN(MediaAvailabilityTest)
#include "tst_mediaavailability.moc"
