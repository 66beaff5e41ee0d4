/*
 * Checks the publishing side of the operator monitor, frames and info messages, without a GPU: a
 * scripted readback layer answers in place of the GL calls. A frame needs two publishing calls,
 * one that issues the copy and a later one that collects the picture and writes it into the shared
 * block. The tests read the blocks through mappings of their own and compare sequence numbers and
 * pixels. Child processes hold mutexes or shrink the blocks, to show that trouble on the reader's
 * side costs frames or messages and does not stop the publisher. The copy switch is shared by the
 * whole process, so each test begins by turning it off.
 */
#include "videooutput/operatormonitorfeed.h"
#include "videooutput/programgpuoutput.h"

#include "gl/readbacklayer.h"
#include "shm/sharedmutex.h"
#include "support/messagecapture.h"
#include "support/sharedmutexholder.h"
#include "support/shrinkerprocess.h"

#include <QRegularExpression>
#include <QtTest>

#include <cstring>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelmar;

using kelmar::gl::ReadbackMap;
using kelmar::platform::SharedMemory;
using kelmar::platform::SharedMutex;

namespace {

// Compared as a whole message, so it has to match the logged text to the letter.
const QString kUnavailable = QStringLiteral("Operator monitor copy unavailable; ON AIR output is unaffected.");

std::string baseName()
{
    return operatorMonitorSharedName().toStdString();
}

// Linux shows POSIX shared memory as files under /dev/shm. The names already begin with a slash,
// and looking at the file leaves the block unopened.
bool exists(const std::string& name)
{
    struct stat info{};
    return stat(("/dev/shm" + name).c_str(), &info) == 0;
}

// Gives 0 for a missing name, so a comparison with 0600 also proves that the name exists.
mode_t modeOf(const std::string& name)
{
    struct stat info{};
    return stat(("/dev/shm" + name).c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// Each pixel tells where it came from, so a scaled copy can be checked point by point.
quint32 sourcePixel(std::uint32_t x, std::uint32_t y)
{
    // The low bytes of x and y fill the two lowest bytes, and the next four bits of each share the
    // third. Pixel (3838, 2158), or 0xefe and 0x86e, becomes 0xff8e6efe. Values are unique as long
    // as both coordinates stay below 4096.
    return 0xff000000u | ((((x >> 8) & 0xf) | ((y >> 8) & 0xf) << 4) << 16) | ((y & 0xff) << 8) | (x & 0xff);
}

QByteArray sourcePicture(QSize size)
{
    // Left uninitialized because the loops below write each pixel.
    QByteArray bytes(qsizetype(size.width()) * size.height() * 4, Qt::Uninitialized);
    auto* out = reinterpret_cast<quint32*>(bytes.data());
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            out[qsizetype(y) * size.width() + x] = sourcePixel(std::uint32_t(x), std::uint32_t(y));
    return bytes;
}

// Answers as the GPU would, as told: readable or not, finished or still drawing.
struct ScriptedReadback final : kelmar::gl::ReadbackLayer {
    // Tests change these answers between publishing calls; the layer reads them afresh at each
    // call.
    bool readable = true;
    bool allocateSucceeds = true;
    ReadbackMap mapAnswer = ReadbackMap::Ok;
    int copies = 0;
    int maps = 0;
    QByteArray picture;

    bool isReadableTexture(GstGLContext*, unsigned, QSize) override { return readable; }
    bool allocate(GstGLContext*, int, QSize size, bool, bool) override
    {
        // Filled whatever the answer, so each collected picture has the size asked for here.
        picture = sourcePicture(size);
        return allocateSucceeds;
    }
    void release() override {}
    // Counts copies and always succeeds; the outcome of a copy is scripted in tryMap().
    bool copy(int, unsigned, unsigned) override
    {
        ++copies;
        return true;
    }
    ReadbackMap tryMap(int, QByteArray* composite, QByteArray*) override
    {
        // Any answer but Ok leaves the output alone and is not counted, so maps is the number of
        // pictures really collected.
        if (mapAnswer != ReadbackMap::Ok)
            return mapAnswer;
        ++maps;
        *composite = picture;
        return ReadbackMap::Ok;
    }
};

int g_context = 0; // never touched: the scripted layer stands in for the GL calls

ProgramFrameView frameOf(QSize size)
{
    ProgramFrameView view;
    view.context = reinterpret_cast<GstGLContext*>(&g_context);
    // An arbitrary number: the scripted layer does not look at the texture or the context.
    view.programTexture = 7;
    view.size = size;
    return view;
}

// The reader's side of a block: its mapping and its mutex.
struct BlockReader {
    std::unique_ptr<SharedMemory> memory;
    std::unique_ptr<SharedMutex> mutex;

    bool open(const std::string& name, std::size_t size)
    {
        return SharedMemory::open(name, size, &memory) == SharedMemory::OpenResult::Opened
            && SharedMutex::open(name + "-mutex", &mutex) == SharedMemory::OpenResult::Opened;
    }
    // Read without the mutex. That works because the tests publish from this same thread and
    // expect the write to be complete when the call returns.
    const unsigned char* bytes() const { return static_cast<const unsigned char*>(memory->data()); }
    template <typename T> T at(std::size_t offset) const
    {
        T value;
        std::memcpy(&value, bytes() + offset, sizeof value);
        return value;
    }
    quint64 sequence() const { return at<quint64>(0); }
    quint32 pixel(std::uint32_t x, std::uint32_t y) const
    {
        // In a picture 160 wide, pixel (159, 89) lies (89 * 160 + 159) * 4 = 57596 bytes after the
        // header. The width is read from the block, so a frame must have been published before.
        return at<quint32>(kOperatorMonitorFrameHeaderBytes + (std::size_t(y) * at<quint32>(16) + x) * 4);
    }
};


// Keeps a plain pointer to the layer to script and count it, while the writer owns the layer. The
// pointer is good only as long as the writer lives, so layer must not be used after
// writer.reset().
struct ScriptedWriter {
    ScriptedWriter()
    {
        auto owned = std::make_unique<ScriptedReadback>();
        // Taken before the move, which leaves owned empty.
        layer = owned.get();
        writer = OperatorMonitorFeed::createFrameWriter(std::move(owned));
    }
    void publish(QSize size) { OperatorMonitorFeed::publishFrame(*writer, frameOf(size)); }
    ScriptedReadback* layer = nullptr;
    std::unique_ptr<OperatorMonitorFeed::FrameWriter> writer;
};

} // namespace

class OperatorMonitorFeedTest : public QObject {
    Q_OBJECT

private slots:
    // A test may leave the switch on; without this the next one would copy from its first frame.
    void init() { OperatorMonitorFeed::setFrameCopyEnabled(false); }

    void sharedNameIsOneForTheProcess()
    {
        const QString name = operatorMonitorSharedName();
        // The process id followed by a part in UUID form. The second call must give the same name,
        // because readers and writers here each ask for it on their own.
        const QRegularExpression form(QStringLiteral("^/KelmarOperator-%1-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                                          .arg(QCoreApplication::applicationPid()));
        QVERIFY2(form.match(name).hasMatch(), qPrintable(name));
        QCOMPARE(operatorMonitorSharedName(), name);
    }

    void pictureScaling_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("published");
        QTest::newRow("4K halved") << QSize(3840, 2160) << QSize(1920, 1080);
        QTest::newRow("1080p as it is") << QSize(1920, 1080) << QSize(1920, 1080);
        QTest::newRow("small, never enlarged") << QSize(160, 90) << QSize(160, 90);
        // Both sides shrink by the same factor, set by the side that exceeds 1920 x 1080 the most:
        // here 3840 to 1920 halves the height too, 1000 to 500.
        QTest::newRow("wide, by its width") << QSize(3840, 1000) << QSize(1920, 500);
        QTest::newRow("tall, by its height") << QSize(1000, 2160) << QSize(500, 1080);
    }
    void pictureScaling()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, published);
        const QByteArray picture = sourcePicture(source);
        // One element more than the picture needs, filled with a known value that a write past the
        // end would change.
        std::vector<quint32> out(std::size_t(published.width()) * published.height() + 1, 0xdeadbeef);
        const OperatorMonitorScaledSize size = writeOperatorMonitorPicture(
            reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(picture.constData()),
            std::uint32_t(source.width()), std::uint32_t(source.height()), std::size_t(source.width()) * 4);
        QCOMPARE(QSize(int(size.width), int(size.height)), published);
        QCOMPARE(out.back(), 0xdeadbeefu); // nothing past the picture
        for (const QPoint p : {QPoint(0, 0), QPoint(published.width() - 1, published.height() - 1),
                               QPoint(published.width() / 3, published.height() / 2), QPoint(17, 5)}) {
            // The expected source point, rounded down. From 3840 to 1920, x = 1919 comes from 1919
            // * 3840 / 1920 = 3838, and the copied pixel must be exactly that one, with no
            // blending of neighbours.
            const std::uint32_t sx = std::uint32_t(p.x()) * std::uint32_t(source.width()) / std::uint32_t(published.width());
            const std::uint32_t sy = std::uint32_t(p.y()) * std::uint32_t(source.height()) / std::uint32_t(published.height());
            QCOMPARE(out[std::size_t(p.y()) * published.width() + p.x()], sourcePixel(sx, sy));
        }
    }

    void infoIsPublishedWithinItsLimit()
    {
        const std::string name = baseName() + "-info";
        auto feed = OperatorMonitorFeed::create();
        QVERIFY(feed->canPublish());
        QCOMPARE(modeOf(name), mode_t(0600));
        QCOMPARE(modeOf(name + "-mutex"), mode_t(0600));
        BlockReader reader;
        QVERIFY(reader.open(name, kOperatorMonitorInfoBlockBytes));
        // The block exists from creation on; 0 means that nothing has been published yet.
        QCOMPARE(reader.sequence(), quint64(0));

        // The longest message accepted. In the block, the sequence number is at byte 0, the length
        // at 8 and the text from 12.
        const QByteArray largest(16384, 'a');
        OperatorMonitorFeed::publishInfo(*feed, largest);
        QCOMPARE(reader.sequence(), quint64(1));
        QCOMPARE(reader.at<quint32>(8), quint32(16384));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(reader.bytes()) + 12, 16384), largest);

        // One byte too long: the message is dropped whole, not cut, and the earlier one stays in
        // place.
        OperatorMonitorFeed::publishInfo(*feed, QByteArray(16385, 'b'));
        QCOMPARE(reader.sequence(), quint64(1));
        QCOMPARE(reader.bytes()[12], 'a');

        // A refused message does not stop later ones. This one is shorter than the text before it,
        // so a reader must go by the length field.
        OperatorMonitorFeed::publishInfo(*feed, QByteArrayLiteral("{}"));
        QCOMPARE(reader.sequence(), quint64(2));
        QCOMPARE(reader.at<quint32>(8), quint32(2));

        // Destroying the feed removes both names; the reader's own mapping is still there until it
        // lets go.
        feed.reset();
        QVERIFY(!exists(name));
        QVERIFY(!exists(name + "-mutex"));
    }

    void busyInfoMutexDropsAndAnAbandonedOneIsTaken()
    {
        const std::string name = baseName() + "-info";
        auto feed = OperatorMonitorFeed::create();
        BlockReader reader;
        QVERIFY(reader.open(name, kOperatorMonitorInfoBlockBytes));
        // The mutex is held by another process, so the publisher meets real contention and not its
        // own lock.
        const pid_t holder = kelmar::test::holdSharedMutexInChild(name + "-mutex");
        QVERIFY(holder > 0);
        OperatorMonitorFeed::publishInfo(*feed, QByteArrayLiteral("{\"a\":1}"));
        QCOMPARE(reader.sequence(), quint64(0));
        // The holder dies without unlocking. The next message must take the mutex over, and since
        // the first was dropped and not queued, the sequence number is 1 and the text is the
        // second message.
        kelmar::test::killSharedMutexHolder(holder);
        OperatorMonitorFeed::publishInfo(*feed, QByteArrayLiteral("{\"a\":2}"));
        QCOMPARE(reader.sequence(), quint64(1));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(reader.bytes()) + 12, int(reader.at<quint32>(8))),
                 QByteArrayLiteral("{\"a\":2}"));
    }

    void anExistingNameIsNeverUsed()
    {
        const std::string name = baseName() + "-info";
        std::string error;
        // Takes the name before the feed can, so creating the feed runs into a block that is
        // already there.
        auto squatter = SharedMemory::create(name, kOperatorMonitorInfoBlockBytes, &error);
        QVERIFY(squatter);
        kelmar::test::MessageCapture messages;
        auto feed = OperatorMonitorFeed::create();
        // A feed is returned all the same, so callers need no null check; it just cannot publish.
        QVERIFY(!feed->canPublish());
        QCOMPARE(messages.startingWith(QStringLiteral("Operator monitor info unavailable")).size(), 1);
        // Publishing on such a feed does nothing and logs nothing more: the count of warnings
        // stays at one.
        OperatorMonitorFeed::publishInfo(*feed, QByteArrayLiteral("{}"));
        OperatorMonitorFeed::publishInfo(*feed, QByteArrayLiteral("{}"));
        QCOMPARE(messages.startingWith(QStringLiteral("Operator monitor info unavailable")).size(), 1);
        // The foreign block must not have been written to.
        QCOMPARE(static_cast<const quint64*>(squatter->data())[0], quint64(0));
        QVERIFY(!exists(name + "-mutex")); // nothing half made stays behind
        feed.reset();
        QVERIFY(exists(name)); // not ours to remove
    }

    void disabledCopyOpensNothing()
    {
        ScriptedWriter w;
        for (int i = 0; i < 5; ++i)
            w.publish(QSize(160, 90));
        QCOMPARE(w.layer->copies, 0);
        QVERIFY(!exists(baseName()));
    }

    void firstEnabledFrameOpensTheBlockAndArrivesLater()
    {
        ScriptedWriter w;
        OperatorMonitorFeed::setFrameCopyEnabled(true);
        // The first call with the copy on opens the block and issues a copy, but there is no
        // picture to write yet, so the sequence number stays 0.
        w.publish(QSize(160, 90));
        QCOMPARE(w.layer->copies, 1);
        QCOMPARE(modeOf(baseName()), mode_t(0600));
        QCOMPARE(modeOf(baseName() + "-mutex"), mode_t(0600));
        BlockReader reader;
        QVERIFY(reader.open(baseName(), kOperatorMonitorFrameBlockBytes));
        QCOMPARE(reader.sequence(), quint64(0));

        const std::uint64_t before = kelmar::platform::monotonicMilliseconds();
        // Collects the copy issued by the call before and publishes it.
        w.publish(QSize(160, 90));
        QCOMPARE(reader.sequence(), quint64(1));
        QCOMPARE(reader.at<quint32>(16), 160u);
        QCOMPARE(reader.at<quint32>(20), 90u);
        // The tick must fall between the clock readings before and after the publishing call.
        QVERIFY(reader.at<quint64>(8) >= before && reader.at<quint64>(8) <= kelmar::platform::monotonicMilliseconds());
        QCOMPARE(reader.pixel(0, 0), sourcePixel(0, 0));
        QCOMPARE(reader.pixel(159, 89), sourcePixel(159, 89));
        QCOMPARE(reader.at<quint32>(24 + 160 * 4), sourcePixel(0, 1)); // row stride is width x 4

        w.writer.reset();
        QVERIFY(!exists(baseName()));
        QVERIFY(!exists(baseName() + "-mutex"));
    }

    void fourKIsPublishedHalved()
    {
        ScriptedWriter w;
        OperatorMonitorFeed::setFrameCopyEnabled(true);
        w.publish(QSize(3840, 2160));
        // Needed to collect the first copy; a single call would leave the block empty.
        w.publish(QSize(3840, 2160));
        BlockReader reader;
        QVERIFY(reader.open(baseName(), kOperatorMonitorFrameBlockBytes));
        QCOMPARE(reader.sequence(), quint64(1));
        QCOMPARE(reader.at<quint32>(16), 1920u);
        QCOMPARE(reader.at<quint32>(20), 1080u);
        QCOMPARE(reader.pixel(1919, 1079), sourcePixel(3838, 2158));
        QCOMPARE(reader.pixel(100, 50), sourcePixel(200, 100));
    }

    void copiesArePacedToTwentyFourASecond()
    {
        ScriptedWriter w;
        OperatorMonitorFeed::setFrameCopyEnabled(true);
        QElapsedTimer elapsed;
        elapsed.start();
        // Calls as fast as it can, far above the pace, so it is the writer that holds the copies
        // back.
        while (elapsed.elapsed() < 500)
            w.publish(QSize(64, 36));
        const qint64 ms = elapsed.elapsed();
        // After 500 ms the limit is 1 + 12 + 1 = 14: one copy made at once, 500 * 24 / 1000 paced
        // ones, and one for rounding.
        QVERIFY2(w.layer->copies <= 1 + int(ms * 24 / 1000) + 1, qPrintable(QString::number(w.layer->copies)));
        QVERIFY(w.layer->copies >= 2);
        // Each picture is collected at a later call than its copy.
        QVERIFY(w.layer->maps == w.layer->copies || w.layer->maps == w.layer->copies - 1);
    }

    void offThenOnCopiesAtOnce()
    {
        ScriptedWriter w;
        OperatorMonitorFeed::setFrameCopyEnabled(true);
        w.publish(QSize(64, 36)); // copy issued, pending
        w.publish(QSize(64, 36)); // collected; the next copy waits for its time
        QCOMPARE(w.layer->copies, 1);
        OperatorMonitorFeed::setFrameCopyEnabled(false);
        w.publish(QSize(64, 36));
        OperatorMonitorFeed::setFrameCopyEnabled(true);
        // Copies without waiting out the pace, which would still have been running had the switch
        // stayed on.
        w.publish(QSize(64, 36));
        QCOMPARE(w.layer->copies, 2);
        // A copy pending when the switch went off is abandoned unread.
        OperatorMonitorFeed::setFrameCopyEnabled(false);
        w.publish(QSize(64, 36));
        OperatorMonitorFeed::setFrameCopyEnabled(true);
        const int maps = w.layer->maps;
        // Issues the third copy, but must not map the second, so maps stays as it was.
        w.publish(QSize(64, 36));
        QCOMPARE(w.layer->maps, maps);
        QCOMPARE(w.layer->copies, 3);
    }

    void stillDrawingStaysPending()
    {
        ScriptedWriter w;
        OperatorMonitorFeed::setFrameCopyEnabled(true);
        w.publish(QSize(64, 36));
        BlockReader reader;
        QVERIFY(reader.open(baseName(), kOperatorMonitorFrameBlockBytes));
        // The copy issued above now reports that it is unfinished, however often it is asked for.
        w.layer->mapAnswer = ReadbackMap::StillDrawing;
        for (int i = 0; i < 3; ++i)
            w.publish(QSize(64, 36));
        QCOMPARE(reader.sequence(), quint64(0));
        // No second copy is started while one is pending.
        QCOMPARE(w.layer->copies, 1);
        w.layer->mapAnswer = ReadbackMap::Ok;
        w.publish(QSize(64, 36));
        QCOMPARE(reader.sequence(), quint64(1));
    }

    void heldFrameMutexDropsFramesAndAKilledHolderIsTakenOver()
    {
        ScriptedWriter w;
        OperatorMonitorFeed::setFrameCopyEnabled(true);
        w.publish(QSize(64, 36));
        BlockReader reader;
        QVERIFY(reader.open(baseName(), kOperatorMonitorFrameBlockBytes));
        // Held by the thread that also publishes, so a writer that waited for the mutex would hang
        // the test here.
        QVERIFY(kelmar::platform::isHeld(reader.mutex->tryLock()));
        // At least three frames however slow the machine: a fixed time alone can pass with one.
        QElapsedTimer elapsed;
        elapsed.start();
        for (int frames = 0; frames < 3 || elapsed.elapsed() < 150; ++frames)
            w.publish(QSize(64, 36));
        QCOMPARE(reader.sequence(), quint64(0));
        QVERIFY(w.layer->maps >= 2); // collected and dropped, not waited for
        reader.mutex->unlock();
        // The comma publishes on each try and then reads the number: nothing else publishes, so
        // waiting alone would not move it.
        QTRY_VERIFY((w.publish(QSize(64, 36)), reader.sequence() >= 1));
        const quint64 published = reader.sequence();

        // The same again with a holder in another process, which is then killed while it has the
        // mutex.
        const pid_t holder = kelmar::test::holdSharedMutexInChild(baseName() + "-mutex");
        QVERIFY(holder > 0);
        elapsed.restart();
        while (elapsed.elapsed() < 100)
            w.publish(QSize(64, 36));
        QCOMPARE(reader.sequence(), published);
        kelmar::test::killSharedMutexHolder(holder);
        QTRY_VERIFY((w.publish(QSize(64, 36)), reader.sequence() > published));
    }

    // A second process cuts both blocks and their mutexes short and gives them their size back, over
    // and over, while the controller writes full-size frames and messages into them: the writes it
    // cut are lost, not the controller; the log says so; the blocks get their size back and the next
    // frame and message arrive whole.
    void blocksCutWhileWrittenLoseWritesNotTheController()
    {
        ScriptedWriter w;
        auto feed = OperatorMonitorFeed::create();
        kelmar::test::MessageCapture messages;
        OperatorMonitorFeed::setFrameCopyEnabled(true);
        const QSize size(1920, 1080);
        // Creates the frame block and its mutex, so all four files exist before the shrinker is
        // given their paths.
        w.publish(size);
        const auto shm = [](const std::string& name) { return QString::fromStdString("/dev/shm" + name); };
        kelmar::test::ShrinkerProcess shrinker;
        // Each entry gives a file, the size it is cut to and its full size. 24 and 12 bytes leave
        // the headers and cut off pixels and text; the mutexes are cut to nothing.
        QVERIFY(shrinker.start({{shm(baseName()), 24, qint64(kOperatorMonitorFrameBlockBytes)},
                                {shm(baseName() + "-mutex"), 0, 128},
                                {shm(baseName() + "-info"), 12, qint64(kOperatorMonitorInfoBlockBytes)},
                                {shm(baseName() + "-info-mutex"), 0, 128}}));
        // A cut file keeps its first page accessible, so a short message would not notice. This
        // one runs over several pages, and touching those past the end of the file raises SIGBUS.
        const QByteArray message(16384, 'm');
        // Forty frames at the copy pace, a message between every two publications.
        while (w.layer->maps < 40) {
            w.publish(size);
            OperatorMonitorFeed::publishInfo(*feed, message);
        }
        // Proves that the cutting went on to the end of the loop and did not stop early.
        QVERIFY(shrinker.isRunning());
        QVERIFY(shrinker.stop());
        QVERIFY(!messages.startingWith(QStringLiteral("Operator monitor block")).isEmpty());
        QVERIFY(messages.startingWith(QStringLiteral("Operator monitor block")).first().contains(
            QLatin1String("was shrunk by another process; its size was restored.")));
        // A shrunk block is a passing loss, unlike the failures in the next test, which end the
        // copy for good.
        QVERIFY(!OperatorMonitorFeed::isFrameCopyUnavailable(*w.writer));

        BlockReader frames;
        BlockReader info;
        // Publishes before each try to open, so a block left short gets its chance to be restored
        // first.
        QTRY_VERIFY((w.publish(size), OperatorMonitorFeed::publishInfo(*feed, QByteArrayLiteral("{\"b\":1}")),
                     frames.open(baseName(), kOperatorMonitorFrameBlockBytes)
                         && info.open(baseName() + "-info", kOperatorMonitorInfoBlockBytes)));
        const quint64 sequence = frames.sequence();
        // Waits for a frame written after the shrinker has stopped, so the pixels checked below
        // come from an undisturbed write.
        QTRY_VERIFY((w.publish(size), frames.sequence() > sequence));
        QCOMPARE(frames.at<quint32>(16), 1920u);
        QCOMPARE(frames.pixel(0, 0), sourcePixel(0, 0));
        QCOMPARE(frames.pixel(1919, 1079), sourcePixel(1919, 1079));
        OperatorMonitorFeed::publishInfo(*feed, QByteArrayLiteral("{\"b\":2}"));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(info.bytes()) + 12, int(info.at<quint32>(8))),
                 QByteArrayLiteral("{\"b\":2}"));
    }

    void failuresStopTheCopyWithOneWarning_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("unreadable texture") << QStringLiteral("unreadable");
        QTest::newRow("above 3840 x 2160") << QStringLiteral("too large");
        QTest::newRow("size change") << QStringLiteral("resized");
        QTest::newRow("buffer not made") << QStringLiteral("allocate");
        QTest::newRow("fence or map failed") << QStringLiteral("map");
        QTest::newRow("block name taken") << QStringLiteral("taken");
    }
    void failuresStopTheCopyWithOneWarning()
    {
        QFETCH(QString, failure);
        ScriptedWriter w;
        kelmar::test::MessageCapture messages;
        // Lives to the end of the test, so the name stays taken during all the calls below.
        std::unique_ptr<SharedMemory> squatter;
        std::string error;
        QSize size(64, 36);
        if (failure == QLatin1String("unreadable"))
            w.layer->readable = false;
        else if (failure == QLatin1String("too large"))
            size = QSize(3841, 2160);
        else if (failure == QLatin1String("allocate"))
            w.layer->allocateSucceeds = false;
        else if (failure == QLatin1String("taken"))
            QVERIFY(squatter = SharedMemory::create(baseName(), 64, &error));
        // Switched on after the failure is set up, since the first publishing call already checks
        // the texture, the size, the buffer and the block name.
        OperatorMonitorFeed::setFrameCopyEnabled(true);
        w.publish(size);
        // The first frame fixed the size at 64 x 36; a frame of another size then counts as a
        // failure.
        if (failure == QLatin1String("resized"))
            w.publish(QSize(128, 72));
        if (failure == QLatin1String("map")) {
            // Set between the two calls, because a copy issued by the first is mapped by the
            // second at the earliest.
            w.layer->mapAnswer = ReadbackMap::Failed;
            w.publish(size);
        }
        QVERIFY(OperatorMonitorFeed::isFrameCopyUnavailable(*w.writer));
        const int copies = w.layer->copies;
        // Ordinary frames again, to show that the writer does not try once more: no new copies,
        // and still one warning after six or more calls.
        for (int i = 0; i < 5; ++i)
            w.publish(QSize(64, 36));
        QCOMPARE(w.layer->copies, copies);
        QCOMPARE(messages.messages().count(kUnavailable), 1);
    }
};

QTEST_GUILESS_MAIN(OperatorMonitorFeedTest)
#include "tst_operatormonitorfeed.moc"
