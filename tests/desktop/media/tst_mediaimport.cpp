// Files added to a real playlist model become items with their media type and duration, or go
// again with one failure line per drained run; the real probe runs on generated media.
#include "media/mediaimportqueue.h"

#include "mediafixtures.h"
#include "playlist/playlistmodel.h"
#include "runtime/uilanguage.h"
#include "support/hostilefiles.h"
#include "support/testenv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace kelmar;

using kelmar::test::MediaFixtures;

namespace {

// A probe that holds every call until opened; shared with workers that may outlive a test.
struct HeldProbe {
    // Guards `open`, which the test sets and the workers read. `calls` stays outside it, being
    // atomic, so a test can poll it while a worker waits.
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> calls{0};

    MediaDurationProbeResult probe(const QString& path)
    {
        // Counted before the wait, so a test that sees 1 knows a worker has entered the probe and
        // is held until release().
        ++calls;
        std::unique_lock lock(mutex);
        // The predicate lets a call pass straight through if release() came first, and covers
        // spurious wakeups. After 30 seconds the call goes on by itself, so a test that ended
        // early does not leave a worker blocked for good.
        opened.wait_for(lock, std::chrono::seconds(30), [this] { return open; });
        return probeMediaDuration(path);
    }
    // `open` changes under the mutex, so a worker cannot miss it between its check and its sleep.
    // It stays true: probes that start later are not held.
    void release()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

MediaImportQueue::Probe heldBy(const std::shared_ptr<HeldProbe>& held)
{
    // The lambda keeps its own share of the state, so the mutex and condition stay alive as long
    // as the queue or a worker still holds the probe.
    return [held](const QString& path) { return held->probe(path); };
}

// The queue's last step collected everything and reported the run.
bool drained(MediaImportQueue& queue)
{
    return !queue.isRunning();
}

// The presence of this environment variable turns a new run of this program into the watchdog
// child; its value is not read.
constexpr char kWatchdogChild[] = "KELMAR_TEST_WATCHDOG_CHILD";

} // namespace

// Each queue test builds its own PlaylistModel and MediaImportQueue, enqueues files, and waits
// until the queue has drained before it reads the model and the recorded signals. The held-probe
// tests stop a worker inside its analysis in order to act on the model or the queue at a known
// moment. The watchdog test needs neither and starts this program a second time.
class MediaImportTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void importsEachKind_data();
    void importsEachKind();
    void middleFileMissing();
    void throwingProbeFailsItsFileAlone();
    void displayDurations();
    void placeholderDeletedWhileAnalysed();
    void cancelAllDuringARun();
    void modelResetDuringARun();
    void shutdownWaitsForTheCancelledWorker();
    void watchdogEndsTheProcessAtTheFirstDeadline();

private:
    // Shared by the test functions, so a test that destroys or invents a file uses a name of its
    // own in the folder.
    MediaFixtures m_media;
};

void MediaImportTest::initTestCase()
{
    kelmar::test::initTestGStreamer();
}

void MediaImportTest::importsEachKind_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("mediaType");   // -1: the import fails
    QTest::addColumn<qint64>("minMs");    // -1: no duration
    QTest::addColumn<qint64>("maxMs");
    QTest::addColumn<QString>("reason");  // the failure line's reason; empty: GStreamer's own text

    // The column is an int rather than the enum, so that -1 can stand beside the real types for a
    // failed import.
    const int video = int(PlaylistMediaType::Video);
    const int audio = int(PlaylistMediaType::Audio);
    const int still = int(PlaylistMediaType::StillImage);
    QTest::newRow("H.264 with AAC") << "clip.mp4" << video << qint64(1000) << qint64(1100) << QString();
    QTest::newRow("H.264 alone") << "video-only.mp4" << video << qint64(1000) << qint64(1000) << QString();
    // 2 frames at 30 fps last 66.67 ms: whole milliseconds are cut, not rounded.
    QTest::newRow("truncated to whole ms") << "two-frames.mp4" << video << qint64(66) << qint64(66) << QString();
    QTest::newRow("AAC") << "tone.m4a" << audio << qint64(990) << qint64(1100) << QString();
    QTest::newRow("MP3 with a cover") << "cover.mp3" << audio << qint64(950) << qint64(1100) << QString();
    QTest::newRow("FLAC") << "tone.flac" << audio << qint64(1000) << qint64(1000) << QString();
    QTest::newRow("float WAV with NaN") << "nan.wav" << audio << qint64(1000) << qint64(1000) << QString();
    QTest::newRow("silence") << "silence.wav" << audio << qint64(1000) << qint64(1000) << QString();
    QTest::newRow("PNG") << "still.png" << still << qint64(-1) << qint64(-1) << QString();
    QTest::newRow("JPEG") << "photo.jpg" << still << qint64(-1) << qint64(-1) << QString();
    // An empty reason leaves the wording open, but importsEachKind still refuses an empty text or
    // the generic registration message.
    QTest::newRow("random bytes") << "random.mp4" << -1 << qint64(-1) << qint64(-1) << QString();
    QTest::newRow("cut in half") << "half.mp4" << -1 << qint64(-1) << qint64(-1) << QString();
    QTest::newRow("empty") << "empty.mp4" << -1 << qint64(-1) << qint64(-1) << QString();
    QTest::newRow("missing") << "missing.mp4" << -1 << qint64(-1) << qint64(-1)
                             << "The media file does not exist.";
    // There, but nothing to play: said as what it is.
    const QString notRegular = kelmar::trId("media.import.not_regular_file");
    QTest::newRow("FIFO") << "hostile-fifo.mp4" << -1 << qint64(-1) << qint64(-1) << notRegular;
    QTest::newRow("device") << "hostile-device.mp4" << -1 << qint64(-1) << qint64(-1) << notRegular;
    QTest::newRow("folder") << "hostile-folder.mp4" << -1 << qint64(-1) << qint64(-1) << notRegular;
    // Small files declaring huge pictures are refused from the header, never decoded.
    const auto tooLarge = [](const char* size) {
        return QStringLiteral("The still image is %1 pixels, larger than can be shown (at most 16384 pixels a side "
                              "and 67 megapixels). Scale it down and add it again.")
            .arg(QLatin1String(size));
    };
    // Both sides are under 16384, but 16000 × 16000 is 256 megapixels, so the area limit alone
    // refuses it. 30000x30000 breaks both limits. 20000x1500 has just 30 megapixels and fails by
    // its width alone.
    QTest::newRow("PNG 16000x16000") << "bomb-16000x16000.png" << -1 << qint64(-1) << qint64(-1)
                                     << tooLarge("16000x16000");
    QTest::newRow("PNG 30000x30000") << "bomb-30000x30000.png" << -1 << qint64(-1) << qint64(-1)
                                     << tooLarge("30000x30000");
    QTest::newRow("PNG 20000x1500") << "bomb-20000x1500.png" << -1 << qint64(-1) << qint64(-1)
                                    << tooLarge("20000x1500");
    // 16384 × 4096 is 67,108,864 pixels: the longest side and the largest area that are still
    // accepted, so the limits themselves are included.
    QTest::newRow("PNG at the limit") << "bomb-16384x4096.png" << still << qint64(-1) << qint64(-1) << QString();
    // The wrapper deletes the file after the existence check, then calls the real probe.
    QTest::newRow("vanishes mid-probe") << "vanishing.mp4" << -1 << qint64(-1) << qint64(-1) << QString();
}

// Prepares the row's file, enqueues it alone, checks the placeholder, and after the run checks
// either the failure line or the finished item.
void MediaImportTest::importsEachKind()
{
    QFETCH(QString, name);
    QFETCH(int, mediaType);
    QFETCH(qint64, minMs);
    QFETCH(qint64, maxMs);
    QFETCH(QString, reason);

    QString path = m_media.folder() + "/" + name;
    if (name == "vanishing.mp4") {
        // A copy, because the probe below deletes it; the shared clip.mp4 must remain for the
        // other tests.
        QVERIFY(QFile::copy(m_media.path("clip.mp4"), path));
    } else if (name.startsWith("hostile-")) {
        using kelmar::test::HostileFile;
        // The name picks the kind: "fifo", then "device", and otherwise a folder.
        const HostileFile kind = name.contains("fifo") ? HostileFile::Fifo
                                 : name.contains("device") ? HostileFile::LinkToDevZero
                                                           : HostileFile::Folder;
        QString error;
        // A system that does not let the test create such a file skips the row instead of failing
        // it.
        if (!kelmar::test::makeHostileFile(path, kind, &error))
            QSKIP(qPrintable(error));
    } else if (name.startsWith("bomb-")) {
        // The size is read from the name: "bomb-20000x1500.png" loses its first 5 and last 4
        // characters, and "20000x1500" splits into 20000 and 1500.
        const QStringList size = name.mid(5).chopped(4).split('x');
        QVERIFY(kelmar::test::writePngBomb(path, QSize(size.at(0).toInt(), size.at(1).toInt())));
    } else if (name != "missing.mp4") {
        // The remaining names are generated fixtures. missing.mp4 skips this branch, so its path
        // points at a file that was not made.
        path = m_media.path(name);
        QVERIFY(!path.isEmpty());
    }
    PlaylistModel model;
    // Real probe for each row; the name check makes the file vanish for its own row alone.
    MediaImportQueue queue(&model, nullptr, [](const QString& file) {
        if (QFileInfo(file).fileName() == "vanishing.mp4")
            QFile::remove(file);
        return probeMediaDuration(file);
    });
    // The spies are connected before the file is enqueued, so no signal of the run is missed.
    QSignalSpy failed(&queue, &MediaImportQueue::importsFailed);
    QSignalSpy removed(&model, &PlaylistModel::itemRemoved);
    const quint64 id = queue.enqueue(path, 1, std::nullopt);
    // An id of 0 means the request was refused; otherwise it is the id of the placeholder item in
    // the model.
    QVERIFY(id != 0);
    QVERIFY(model.isItemConverting(id));
    // The stage directly after enqueue; placeholderDeletedWhileAnalysed sees 6 once a worker has
    // the file.
    QCOMPARE(model.conversionState(id)->stage, 5);
    QVERIFY(kelmar::test::waitFor([&] { return drained(queue); }));
    QVERIFY(!model.isItemConverting(id));
    QVERIFY(!queue.hasPendingImports());

    if (mediaType < 0) {
        // A failed import takes its placeholder out again, once, and reports one signal that
        // carries one line for the file.
        QCOMPARE(removed.size(), 1);
        QVERIFY(!model.item(id));
        QCOMPARE(failed.size(), 1);
        const QStringList lines = failed.at(0).at(0).toStringList();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.at(0).startsWith(name + ": "), qPrintable(lines.at(0)));
        // Cuts the "name: " prefix checked above: for random.mp4 that is 10 + 2 characters.
        const QString text = lines.at(0).mid(name.size() + 2);
        // Without a fixed wording, the text must still say more than the generic registration
        // failure.
        if (reason.isEmpty())
            QVERIFY2(!text.isEmpty() && text != "The media item could not be registered.", qPrintable(text));
        else
            QCOMPARE(text, reason);
        // The checks below read the item, which no longer exists after a failure.
        return;
    }
    const auto item = model.item(id);
    QVERIFY(item);
    QCOMPARE(int(item->mediaType), mediaType);
    // Only timed media gets an out point from the probe; a still imported without a display
    // duration has none.
    if (minMs < 0) {
        QVERIFY(!item->settings.outPointMs);
    } else {
        QVERIFY(item->settings.outPointMs);
        // The out point is the probed duration. Rows with equal bounds demand the exact
        // millisecond.
        QVERIFY2(*item->settings.outPointMs >= minMs && *item->settings.outPointMs <= maxMs,
                 qPrintable(QString::number(*item->settings.outPointMs)));
    }
    QCOMPARE(removed.size(), 0);
    QCOMPARE(failed.size(), 0);
}

// A failure between two good files must neither stop the run nor touch its neighbours.
void MediaImportTest::middleFileMissing()
{
    PlaylistModel model;
    MediaImportQueue queue(&model, nullptr, probeMediaDuration);
    QSignalSpy failed(&queue, &MediaImportQueue::importsFailed);
    const quint64 first = queue.enqueue(m_media.path("still.png"), 1, std::nullopt);
    // Enqueueing a path that does not exist is accepted; the failure comes later, as a line of the
    // run.
    const quint64 second = queue.enqueue(m_media.folder() + "/gone.mp4", 1, std::nullopt);
    const quint64 third = queue.enqueue(m_media.path("tone.flac"), 1, std::nullopt);
    QVERIFY(first && second && third);
    // The placeholders appear at once, before the analysis, and include the one for the missing
    // file.
    QCOMPARE(model.itemCount(1), 3);
    QVERIFY(kelmar::test::waitFor([&] { return drained(queue); }));
    QCOMPARE(failed.size(), 1);
    // The line names the file without its folder.
    QCOMPARE(failed.at(0).at(0).toStringList(), QStringList{"gone.mp4: The media file does not exist."});
    QVERIFY(model.item(first) && !model.isItemConverting(first));
    QVERIFY(!model.item(second));
    QCOMPARE(model.item(third)->mediaType, PlaylistMediaType::Audio);
}

// A probe that throws costs its own file only: the run goes on and reports it with the others.
void MediaImportTest::throwingProbeFailsItsFileAlone()
{
    PlaylistModel model;
    MediaImportQueue queue(&model, nullptr, [](const QString& file) {
        // Chosen by name, so the two neighbours still go through the real probe.
        if (QFileInfo(file).fileName() == "clip.mp4")
            throw std::runtime_error("probe broke");
        return probeMediaDuration(file);
    });
    QSignalSpy failed(&queue, &MediaImportQueue::importsFailed);
    const quint64 first = queue.enqueue(m_media.path("still.png"), 1, std::nullopt);
    const quint64 second = queue.enqueue(m_media.path("clip.mp4"), 1, std::nullopt);
    const quint64 third = queue.enqueue(m_media.path("tone.flac"), 1, std::nullopt);
    QVERIFY(first && second && third);
    QVERIFY(kelmar::test::waitFor([&] { return drained(queue); }));
    QCOMPARE(failed.size(), 1);
    // The exception's own text, "probe broke", is not shown; the line has a fixed wording instead.
    QCOMPARE(failed.at(0).at(0).toStringList(), QStringList{"clip.mp4: Media analysis failed unexpectedly."});
    QCOMPARE(model.item(first)->mediaType, PlaylistMediaType::StillImage);
    QVERIFY(!model.item(second));
    QCOMPARE(model.item(third)->mediaType, PlaylistMediaType::Audio);
    // The exception must not leave the worker counted as running, or a later shutdown would wait
    // for it without end.
    QVERIFY(queue.isShutdownComplete());
}

// A display duration marks the request as a still image: it becomes the item's out point, and a
// file that turns out to be something else is refused.
void MediaImportTest::displayDurations()
{
    PlaylistModel model;
    MediaImportQueue queue(&model, nullptr, probeMediaDuration);
    QSignalSpy failed(&queue, &MediaImportQueue::importsFailed);
    // Zero and negative durations are refused at the call itself, with id 0 and no placeholder in
    // the playlist.
    QCOMPARE(queue.enqueue(m_media.path("still.png"), 1, qint64(0)), quint64(0));
    QCOMPARE(queue.enqueue(m_media.path("still.png"), 1, qint64(-5)), quint64(0));
    QCOMPARE(model.itemCount(1), 0);

    const quint64 png = queue.enqueue(m_media.path("still.png"), 1, qint64(4000));
    const quint64 video = queue.enqueue(m_media.path("clip.mp4"), 1, qint64(4000));
    QVERIFY(kelmar::test::waitFor([&] { return drained(queue); }));
    QCOMPARE(model.item(png)->mediaType, PlaylistMediaType::StillImage);
    // The given 4000 ms is kept, where the same picture without a duration has no out point at
    // all.
    QCOMPARE(model.item(png)->settings.outPointMs, std::optional<qint64>(4000));
    // The video is playable in itself, but a display duration was given for it, so it fails with
    // the still-image text below.
    QVERIFY(!model.item(video));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toStringList(),
             QStringList{"clip.mp4: The selected PNG/JPEG file is not a playable still image."});
}

// The user removes an item while its file is being analysed. The late result must find no item to
// change, and the failure of a file nobody wants any more is not reported.
void MediaImportTest::placeholderDeletedWhileAnalysed()
{
    auto held = std::make_shared<HeldProbe>();
    PlaylistModel model;
    MediaImportQueue queue(&model, nullptr, heldBy(held));
    QSignalSpy failed(&queue, &MediaImportQueue::importsFailed);
    QSignalSpy removed(&model, &PlaylistModel::itemRemoved);
    // A file that is there but fails its analysis: a missing one would fail before the held probe,
    // and its failure could be collected before the removal.
    const quint64 analysed = queue.enqueue(m_media.path("random.mp4"), 1, std::nullopt);
    const quint64 next = queue.enqueue(m_media.path("still.png"), 1, std::nullopt);
    // From here the worker sits inside the probe for the first file, so the removal below falls in
    // the middle of its analysis.
    QVERIFY(kelmar::test::waitFor([&] { return held->calls.load() == 1; }));
    QVERIFY(model.conversionState(analysed) && model.conversionState(analysed)->stage == 6);
    QVERIFY(model.removeItem(analysed));
    held->release();
    QVERIFY(kelmar::test::waitFor([&] { return drained(queue); }));
    QVERIFY(model.item(next) && !model.isItemConverting(next));
    // The one removal is the test's own: the queue does not remove the item again when the failed
    // result comes in.
    QCOMPARE(removed.size(), 1);
    // random.mp4 does fail its analysis, yet its line is dropped because its placeholder was gone
    // first.
    QCOMPARE(failed.size(), 0);
}

// Cancelling covers three states at once: a failure waiting to be reported, a file under analysis,
// and files that have not started.
void MediaImportTest::cancelAllDuringARun()
{
    auto held = std::make_shared<HeldProbe>();
    PlaylistModel model;
    MediaImportQueue queue(&model, nullptr, heldBy(held));
    QSignalSpy failed(&queue, &MediaImportQueue::importsFailed);
    queue.enqueue(m_media.folder() + "/missing-1.mp4", 1, std::nullopt);   // fails at once, before the probe
    queue.enqueue(m_media.path("clip.mp4"), 1, std::nullopt);
    queue.enqueue(m_media.path("still.png"), 1, std::nullopt);
    queue.enqueue(m_media.path("tone.flac"), 1, std::nullopt);
    QVERIFY(kelmar::test::waitFor([&] { return held->calls.load() == 1; }));
    // Four were enqueued, and the missing one has already been taken out, though its line is not
    // reported before the run drains.
    QCOMPARE(model.itemCount(1), 3);
    queue.cancelAll();
    QCOMPARE(model.itemCount(1), 0);
    // Nothing is pending from the caller's view, although the worker is still held in the probe;
    // isRunning() is what the wait below watches.
    QVERIFY(!queue.hasPendingImports());
    held->release();
    QVERIFY(kelmar::test::waitFor([&] { return drained(queue); }));
    // The line collected for missing-1.mp4 goes with the cancelled run.
    QCOMPARE(failed.size(), 0);
    // The files behind the cancelled one are not probed, even with the probe now open.
    QCOMPARE(held->calls.load(), 1);
}

void MediaImportTest::modelResetDuringARun()
{
    // The model takes a new document only once no item converts: the operator has removed the
    // placeholders, while a worker still runs and a failure line waits to be reported.
    auto held = std::make_shared<HeldProbe>();
    PlaylistModel model;
    MediaImportQueue queue(&model, nullptr, heldBy(held));
    QSignalSpy failed(&queue, &MediaImportQueue::importsFailed);
    QSignalSpy removed(&model, &PlaylistModel::itemRemoved);
    queue.enqueue(m_media.folder() + "/missing-2.mp4", 1, std::nullopt);
    const quint64 running = queue.enqueue(m_media.path("clip.mp4"), 1, std::nullopt);
    const quint64 waiting = queue.enqueue(m_media.path("still.png"), 1, std::nullopt);
    QVERIFY(kelmar::test::waitFor([&] { return held->calls.load() == 1; }));
    QVERIFY(model.removeItem(running));
    QVERIFY(model.removeItem(waiting));
    // Taken after the missing file's removal and the two made here, so the comparison below shows
    // removals that come later.
    const int removedBefore = removed.size();

    // A second model serves just to produce a document with one item in it.
    PlaylistModel other;
    PlaylistItemDraft still;
    still.filePath = m_media.path("still.jpg");
    still.mediaType = PlaylistMediaType::StillImage;
    QVERIFY(!other.addItems({still}).isEmpty());
    QString error;
    // Accepted although a worker is still held: the condition is that no item converts, not that
    // the queue is at rest.
    QVERIFY2(model.importDocument(other.document(), &error), qPrintable(error));
    held->release();
    QVERIFY(kelmar::test::waitFor([&] { return drained(queue); }));
    // The late result belongs to an item of the old document and must not remove anything from the
    // new one.
    QCOMPARE(removed.size(), removedBefore);
    QCOMPARE(failed.size(), 0);
    // still.png lost its placeholder before its turn, so it is not probed.
    QCOMPARE(held->calls.load(), 1);
    QCOMPARE(model.itemCount(1), 1);
    // The queue is usable again afterwards.
    const quint64 later = queue.enqueue(m_media.path("still.png"), 1, std::nullopt);
    QVERIFY(kelmar::test::waitFor([&] { return drained(queue); }));
    QVERIFY(model.item(later) && !model.isItemConverting(later));
}

// Shutdown has two steps: beginShutdown() cancels at once, and isShutdownComplete() turns true
// when the last worker has returned. A caller that destroys things the worker uses has to wait for
// the second.
void MediaImportTest::shutdownWaitsForTheCancelledWorker()
{
    auto held = std::make_shared<HeldProbe>();
    PlaylistModel model;
    MediaImportQueue queue(&model, nullptr, heldBy(held));
    // An idle queue counts as complete, even before shutdown has begun.
    QVERIFY(queue.isShutdownComplete());
    queue.enqueue(m_media.path("clip.mp4"), 1, std::nullopt);
    queue.enqueue(m_media.path("still.png"), 1, std::nullopt);
    QVERIFY(kelmar::test::waitFor([&] { return held->calls.load() == 1; }));
    QVERIFY(queue.hasPendingImports());
    queue.beginShutdown();
    QVERIFY(!queue.hasPendingImports());
    QCOMPARE(model.itemCount(1), 0);
    // From beginShutdown() on, new files are refused with id 0.
    QCOMPARE(queue.enqueue(m_media.path("still.png"), 1, std::nullopt), quint64(0));
    // The cancelled worker is still held in its probe, and cancelling does not interrupt it.
    QVERIFY(!queue.isShutdownComplete());
    held->release();
    QVERIFY(kelmar::test::waitFor([&] { return queue.isShutdownComplete(); }));
}

void MediaImportTest::watchdogEndsTheProcessAtTheFirstDeadline()
{
    // The child arms 300 ms, then 10 minutes, then waits forever: only the first arming counts.
    QProcess child;
    // The child inherits the whole environment with the marker added, so it finds its libraries
    // and settings as this process does.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kWatchdogChild, "1");
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    // 60 seconds lie between the two deadlines: had the second arming replaced the first, the
    // child would live for 10 minutes and this wait would fail.
    QVERIFY2(child.waitForFinished(60000), "the watchdog did not end the process");
    // The watchdog ends the process through an exit with its own code, not through a crash or a
    // signal.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 124);
    // Shows that the child came past both armings before it ended.
    QCOMPARE(child.readAllStandardOutput(), QByteArray("armed\n"));
}

// Written out instead of QTEST_MAIN, because the watchdog child has to branch off before an
// application or a test object exists.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kWatchdogChild)) {
        armShutdownWatchdog(300);
        armShutdownWatchdog(600000);
        fputs("armed\n", stdout);
        // Output to a pipe is buffered, and the watchdog's exit need not flush it, so the text is
        // pushed out here.
        fflush(stdout);
        // This loop has no end of its own, so the child's exit can be put down to the watchdog.
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    QGuiApplication app(argc, argv);
    MediaImportTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mediaimport.moc"
