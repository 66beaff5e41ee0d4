/*
 * Runs the camera's frame reader against real frames files on disk and checks which picture it
 * hands out at each tick: the newest frame, a repeated one, the placeholder card or black. A
 * fixture writer plays the controller: it publishes the header (generation, active flag,
 * heartbeat) and fills slots through its own mapping, while the reader maps the same path. Tests
 * then disturb that shared file by wrong size or mode, slot locks, truncation from this or another
 * process, and a generation change in the middle of a copy. A refused open makes the reader wait
 * about a second before trying again, so several tests depend on reset() or a new reader.
 */
#include "virtual-camera/framesreader.h"

#include "support/framesfilefixture.h"
#include "support/shrinkerprocess.h"
#include "support/testenv.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using kelmar::test::FramesFileWriter;
using kelmar::vcam::FrameReader;
namespace vc = kelmar::vcam;
// Lets the enum be stored in a QVariant, which the "expected" column of the data table needs.
Q_DECLARE_METATYPE(FrameReader::Picture)

namespace {

std::string local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// The header generation is raised by the first write into the copy's destination, as a
// controller taking the file over in the middle of a copy would.
const vc::Mapping* g_bumpMapping = nullptr;
// Destination of the copy in generationChangeDuringTheCopy(), mapped read-only so that the first
// store into it raises SIGSEGV.
void* g_guarded = nullptr;
std::size_t g_guardedBytes = 0;
// Returning from the handler runs the faulting store again. The mprotect() call makes that store
// succeed; without it the fault would repeat without end. It opens the whole range at once, so a
// copy raises the generation by exactly one.
void bumpOnFirstWrite(int, siginfo_t*, void*)
{
    g_bumpMapping->u32(vc::kGenerationAt).fetch_add(1);
    mprotect(g_guarded, g_guardedBytes, PROT_READ | PROT_WRITE);
}

} // namespace

// Qt Test uses one object for all the test functions, so the members carry over from one to the
// next and init() has to bring them back to a known state.
class FramesReaderTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir folder;
    QString path;
    FramesFileWriter writer;

private slots:
    void init()
    {
        // Runs before every test function and data row. The file has to be made anew because tests
        // move it away, cut it or change its header.
        path = kelmar::test::makeFramesFile(folder.path());
        QVERIFY(!path.isEmpty());
        // The old mapping may still belong to a file that the last test renamed or cut short.
        writer.mapping.close();
        QVERIFY(writer.open(path));
    }

    // Each row breaks one condition and keeps the others right: exact size, no write permission
    // for the group, no symbolic link.
    void filesThatAreNeverMapped_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("symlink");
        QTest::newRow("one byte short") << qint64(vc::kFileBytes - 1) << 0600 << false;
        QTest::newRow("one byte long") << qint64(vc::kFileBytes + 1) << 0600 << false;
        QTest::newRow("group may write") << qint64(vc::kFileBytes) << 0620 << false;
        QTest::newRow("through a symbolic link") << qint64(vc::kFileBytes) << 0600 << true;
    }
    void filesThatAreNeverMapped()
    {
        QFETCH(qint64, size);
        QFETCH(int, mode);
        QFETCH(bool, symlink);
        QTemporaryDir other;
        QString target = kelmar::test::makeFramesFile(other.path(), size);
        // Set with chmod() so that the umask cannot take the group write bit away.
        QVERIFY(chmod(QFile::encodeName(target).constData(), mode_t(mode)) == 0);
        if (symlink) {
            const QString link = other.filePath(QStringLiteral("link.bin"));
            QVERIFY(QFile::link(target, link));
            target = link;
        }
        vc::Mapping mapping;
        QVERIFY(!mapping.open(local(target)));
        QVERIFY(!mapping.isOpen());

        FrameReader reader;
        QCOMPARE(reader.pictureForTick(local(target)), FrameReader::Picture::Black);
        QVERIFY(!reader.view().isOpen());
        // Once the file is right the reader maps it at its next attempt, a second after the last.
        QFile::remove(target);
        // QFile::rename() does not replace an existing file, hence the removal before it. In the
        // link row that removal takes away the link itself, and the good file then gets the link's
        // name.
        QVERIFY(QFile::rename(path, target));
        QElapsedTimer since;
        since.start();
        // This tick falls within a second of the refused attempt above, so the good file must
        // still be left unopened.
        reader.pictureForTick(local(target));
        QVERIFY(!reader.view().isOpen());
        // The comma expression ticks the reader first and then looks at its view, so each poll is
        // one delivery.
        QVERIFY(QTest::qWaitFor([&] { return reader.pictureForTick(local(target)), reader.view().isOpen(); }, 10000));
        // The clock starts a little after the refused attempt, so the measured wait can be
        // slightly under a full second; 900 ms leaves room for that.
        QVERIFY2(since.elapsed() >= 900, qPrintable(QString::number(since.elapsed())));
    }

    void pictureFollowsTheHeader_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<quint64>("heartbeatAgeMs");
        QTest::addColumn<bool>("writeSlot");
        QTest::addColumn<quint64>("slotStamp"); // 0: the conversion tick
        QTest::addColumn<FrameReader::Picture>("expected");
        using P = FrameReader::Picture;
        QTest::newRow("fresh frame") << true << quint64(0) << true << quint64(0) << P::Frame;
        // An inactive controller gives the card only while its heartbeat is recent: an age of
        // 1,000 ms still counts, 1,501 ms no longer does.
        QTest::newRow("not publishing, heartbeat 1,000 ms old") << false << quint64(1000) << false << quint64(0)
                                                               << P::Card;
        QTest::newRow("not publishing, heartbeat 1,501 ms old") << false << quint64(1501) << false << quint64(0)
                                                               << P::Black;
        QTest::newRow("publishing, no newest slot") << true << quint64(0) << false << quint64(0) << P::Black;
        // The slot holds a good frame here, so the age of the heartbeat alone must turn the
        // picture black.
        QTest::newRow("publishing, stale heartbeat") << true << quint64(1501) << true << quint64(0) << P::Black;
        QTest::newRow("slot being written") << true << quint64(0) << true << quint64(vc::kBusyTimestamp)
                                            << P::Black;
    }
    void pictureFollowsTheHeader()
    {
        QFETCH(bool, active);
        QFETCH(quint64, heartbeatAgeMs);
        QFETCH(bool, writeSlot);
        QFETCH(quint64, slotStamp);
        QFETCH(FrameReader::Picture, expected);
        writer.publish(7, active, heartbeatAgeMs);
        // Cleared before the write, which makes its own slot the newest. Rows without a write keep
        // kNoSlot.
        writer.mapping.u32(vc::kNewestSlotAt).store(vc::kNoSlot);
        const auto picture = kelmar::test::flatNv12(180, 60);
        if (writeSlot) {
            QCOMPARE(writer.write(1, picture), 1);
            if (slotStamp)
                writer.mapping.u64(vc::slotOffset(1) + vc::kSlotTimestampAt).store(slotStamp);
        }
        FrameReader reader;
        const std::uint64_t before = kelmar::platform::monotonicMilliseconds();
        QCOMPARE(reader.pictureForTick(local(path)), expected);
        // Checked for the black and card rows too, not just when a frame is copied.
        QVERIFY(writer.u64(vc::kReaderHeartbeatAt) >= before); // every delivery says a reader is there
        if (expected == FrameReader::Picture::Frame)
            QVERIFY(std::memcmp(reader.data(expected), picture.data(), picture.size()) == 0);
        // The reader has to leave the slot idle whether it copied the frame or turned it down.
        if (writeSlot)
            QCOMPARE(writer.u32(vc::slotOffset(1) + vc::kSlotStateAt), quint32(vc::SlotIdle));
    }

    void lockedSlotRepeatsTheLastFrame()
    {
        writer.publish(3, true);
        QCOMPARE(writer.write(1, kelmar::test::flatNv12(100, 90)), 1);
        FrameReader reader;
        QCOMPARE(reader.pictureForTick(local(path)), FrameReader::Picture::Frame);
        QCOMPARE(writer.write(2, kelmar::test::flatNv12(200, 90)), 2);
        // The controller holds the newest slot through its own open file description.
        const int other = ::open(local(path).c_str(), O_RDWR);
        QVERIFY(other >= 0);
        // The lock byte of a slot is one past its index, so slot 2 is locked at byte 3.
        QVERIFY(vc::tryLockByte(other, 1 + 2));
        QVERIFY(!reader.view().mapping().isOpen() || !vc::Mapping::SlotLock(reader.view().mapping(), 2).isHeld());
        QCOMPARE(reader.pictureForTick(local(path)), FrameReader::Picture::Frame);
        QCOMPARE(reader.data(FrameReader::Picture::Frame)[0], 100); // the earlier frame, repeated
        vc::unlockByte(other, 1 + 2);
        QCOMPARE(reader.pictureForTick(local(path)), FrameReader::Picture::Frame);
        // The first byte is luma, so 200 shows that the second frame was copied once the lock was
        // gone.
        QCOMPARE(reader.data(FrameReader::Picture::Frame)[0], 200);
        ::close(other);
        // With no frame copied yet a held slot gives black.
        FrameReader fresh;
        const int again = ::open(local(path).c_str(), O_RDWR);
        QVERIFY(vc::tryLockByte(again, 1 + 2));
        QCOMPARE(fresh.pictureForTick(local(path)), FrameReader::Picture::Black);
        ::close(again);
    }

    // A file cut short by another process after it was mapped is let go, not read (SIGBUS): black,
    // and the writer drops its frame.
    void aShrunkFileIsRefused()
    {
        writer.publish(3, true);
        QCOMPARE(writer.write(1, kelmar::test::flatNv12(100, 90)), 1);
        FrameReader reader;
        QCOMPARE(reader.pictureForTick(local(path)), FrameReader::Picture::Frame);
        // Existing mappings keep their length when the file shrinks, so both the reader and the
        // writer now hold addresses with no file behind them.
        QVERIFY(QFile::resize(path, 0));
        QCOMPARE(reader.pictureForTick(local(path)), FrameReader::Picture::Black);
        QVERIFY(!reader.view().isOpen());
        const std::vector<unsigned char> picture = kelmar::test::flatNv12(200, 90);
        QCOMPARE(vc::writeFrame(writer.mapping, 2, 3, kelmar::platform::monotonicMilliseconds(), picture.data(),
                                vc::kPictureWidth),
                 -1);
        // Not reopened while short.
        FrameReader later;
        // A new reader has no earlier attempt to wait for, so the refusal comes from the size and
        // not from the one-second pause.
        QCOMPARE(later.pictureForTick(local(path)), FrameReader::Picture::Black);
        QVERIFY(!later.view().isOpen());
    }

    // A second process cuts the slots off the file and gives them back, over and over, while the
    // controller's slot writer and the camera's reader copy whole pictures: neither side dies, a
    // copy that was cut never reaches the camera, the reader says why, and once the file is whole
    // the next frame goes through.
    void copiesCutByAnotherProcessAreDroppedOnBothSides()
    {
        const std::vector<unsigned char> picture = kelmar::test::flatNv12(120, 80);
        const auto isThePicture = [&](const unsigned char* data) {
            // Any 4096 bytes in a row contain a multiple of 4093, so each full page of the picture
            // is sampled. Pages that were cut off and given back read as zero, which matches
            // neither 120 nor 80.
            for (std::size_t at = 0; at < vc::kPictureBytes; at += 4093) {
                if (data[at] != picture[at])
                    return false;
            }
            return true;
        };
        // Returns the slot written, or -1 when the file was short at opening or the copy was cut.
        // The generation stays 3 throughout, so the reader may go on repeating its last frame.
        const auto writeWhole = [&](std::uint64_t frameNumber) {
            if (!writer.mapping.isWhole())
                writer.mapping.close();
            if (!writer.open(path))
                return -1; // refused while short
            writer.publish(3, true);
            return writer.write(frameNumber, picture);
        };
        FrameReader reader;
        QVERIFY(writeWhole(1) >= 0);
        QCOMPARE(reader.pictureForTick(local(path)), FrameReader::Picture::Frame);

        QTemporaryFile errors;
        QVERIFY(errors.open());
        std::fflush(stderr);
        // Redirected at descriptor level to catch the reader's message. The flushes before each
        // switch keep buffered text on the side where it was written.
        const int savedErrors = dup(STDERR_FILENO);
        dup2(errors.handle(), STDERR_FILENO);
        kelmar::test::ShrinkerProcess shrinker;
        // The file swings between the header alone and its full size, so the header stays backed
        // while the slots come and go.
        QVERIFY(shrinker.start({{path, qint64(vc::kHeaderBytes), qint64(vc::kFileBytes)}}));
        bool onlyWholeFrames = true;
        for (std::uint64_t frame = 2; frame < 200; ++frame) {
            writeWhole(frame);
            if (reader.pictureForTick(local(path)) == FrameReader::Picture::Frame)
                onlyWholeFrames = onlyWholeFrames && isThePicture(reader.data(FrameReader::Picture::Frame));
            if (!reader.view().isOpen())
                reader.reset(); // reopened at the next tick, not a second later
        }
        // Kept in a variable because a failing QVERIFY returns at once, which would leave stderr
        // pointing at the temporary file.
        const bool stopped = shrinker.stop();
        std::fflush(stderr);
        dup2(savedErrors, STDERR_FILENO);
        close(savedErrors);
        QVERIFY(stopped);
        QVERIFY(onlyWholeFrames);
        QVERIFY(errors.seek(0));
        QVERIFY(errors.readAll().contains("the frames file was shrunk by another process"));

        QVERIFY(writeWhole(300) >= 0);
        reader.reset();
        QCOMPARE(reader.pictureForTick(local(path)), FrameReader::Picture::Frame);
        QVERIFY(isThePicture(reader.data(FrameReader::Picture::Frame)));
    }

    void generationChangeDuringTheCopy()
    {
        writer.publish(5, true);
        QCOMPARE(writer.write(4, kelmar::test::flatNv12(150, 70)), 1);
        vc::FrameFileView view;
        QVERIFY(view.open(local(path)));
        // Rounded up to whole pages, as memory protection works by page: 4,097 bytes would become
        // 8,192.
        g_guardedBytes = (vc::kPictureBytes + 4095) / 4096 * 4096;
        g_guarded = mmap(nullptr, g_guardedBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        QVERIFY(g_guarded != MAP_FAILED);
        g_bumpMapping = &writer.mapping;
        struct sigaction handler {}, previous {};
        handler.sa_sigaction = bumpOnFirstWrite;
        handler.sa_flags = SA_SIGINFO;
        // Installed only around the copy and put back right after it, since the handler treats any
        // SIGSEGV as the expected first write.
        sigaction(SIGSEGV, &handler, &previous);
        std::uint64_t tick = 0;
        std::uint32_t generation = 0;
        // The generation is read as 5 before the copy, the first stored byte raises it to 6, and
        // the check after the copy sees the difference and refuses the picture.
        const bool copied = view.copyNewestFrame(static_cast<unsigned char*>(g_guarded), &tick, &generation);
        sigaction(SIGSEGV, &previous, nullptr);
        munmap(g_guarded, g_guardedBytes);
        QVERIFY(!copied);
        QCOMPARE(writer.u32(vc::kGenerationAt), 6u);
        QCOMPARE(generation, 5u);

        // The reader whose last frame is of the older generation shows black, not that frame.
        FrameReader reader;
        writer.publish(8, true);
        QCOMPARE(writer.write(5, kelmar::test::flatNv12(150, 70)), 2);
        QCOMPARE(reader.pictureForTick(local(path)), FrameReader::Picture::Frame);
        // Only the header moves on to 9; the newest slot still holds the frame written under 8.
        writer.mapping.u32(vc::kGenerationAt).store(9);
        QCOMPARE(reader.pictureForTick(local(path)), FrameReader::Picture::Black);
    }

    void stopAndStartReopensAtOnce()
    {
        QTemporaryDir other;
        const QString later = other.filePath(QStringLiteral("frames-v2.bin"));
        FrameReader reader;
        QCOMPARE(reader.pictureForTick(local(later)), FrameReader::Picture::Black);
        // QFile::copy() carries the permissions over, so the copy is a file the reader accepts.
        QVERIFY(QFile::copy(path, later));
        reader.pictureForTick(local(later));
        QVERIFY(!reader.view().isOpen()); // within the second after the last attempt
        // Forgets the time of the failed attempt, so the next tick opens the file without the
        // pause.
        reader.reset();
        reader.pictureForTick(local(later));
        QVERIFY(reader.view().isOpen());
        reader.reset();
        QVERIFY(!reader.view().isOpen());
    }

    void blackAndCardPictures()
    {
        const auto black = vc::makeBlackNv12Frame();
        QCOMPARE(black.size(), vc::kPictureBytes);
        // NV12 stores a full-size luma plane first and the interleaved chroma after it. In video
        // range 16 is black, 235 is white, and chroma of 128 means no colour.
        const std::size_t lumaBytes = std::size_t(vc::kPictureWidth) * vc::kPictureHeight;
        QVERIFY(std::all_of(black.begin(), black.begin() + lumaBytes, [](unsigned char v) { return v == 16; }));
        QVERIFY(std::all_of(black.begin() + lumaBytes, black.end(), [](unsigned char v) { return v == 128; }));

        const auto card = vc::renderPlaceholderCard();
        QCOMPARE(card.size(), vc::kPictureBytes);
        QVERIFY(std::all_of(card.begin(), card.begin() + lumaBytes, [](unsigned char v) { return v >= 16 && v <= 235; }));
        QVERIFY(std::all_of(card.begin() + lumaBytes, card.end(), [](unsigned char v) { return v == 128; }));
        // One line of text from x = 48 on, centred on the middle rows, and nothing elsewhere.
        int lit = 0, top = vc::kPictureHeight, bottom = -1, left = vc::kPictureWidth;
        for (int y = 0; y < vc::kPictureHeight; ++y)
            for (int x = 0; x < vc::kPictureWidth; ++x)
                if (card[std::size_t(y) * vc::kPictureWidth + x] > 16) {
                    ++lit;
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    left = std::min(left, x);
                }
        QVERIFY2(lit > 500, "no text on the card (is a sans-serif font installed?)");
        // Glyphs may start a few pixels right of the text origin, hence the range from 48 to 59.
        QVERIFY(left >= 48 && left < 60);
        QVERIFY(top > 520 && bottom < 560 && bottom - top < 30);
        // Antialiased edges alone would not reach 235, so this asks for strokes at full white.
        QVERIFY(std::count(card.begin(), card.begin() + lumaBytes, 235) > 20);

        // The image uses the card's bytes without copying them, so the card must outlive it. With
        // one byte per pixel it covers just the luma plane.
        QImage image(card.data(), vc::kPictureWidth, vc::kPictureHeight, vc::kPictureWidth, QImage::Format_Grayscale8);
        QVERIFY(QDir().mkpath(kelmar::test::screenshotFolder()));
        const QString file = kelmar::test::screenshotFolder() + QStringLiteral("/virtual-camera-card.png");
        QVERIFY(image.save(file));
    }
};

// Starts a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(FramesReaderTest)
#include "tst_framesreader.moc"
