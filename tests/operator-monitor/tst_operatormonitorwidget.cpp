// The viewer's poll step on its own clock, and its painting checked by pixel probes.
#include "operatormonitorpoll.h"
#include "operatormonitorwidget.h"

#include "support/shrinkerprocess.h"
#include "support/testenv.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScreen>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

using namespace kelmar;

using kelmar::platform::SharedMemory;
using kelmar::platform::SharedMutex;

namespace {

// Joins the shared blocks, the poll state and the widget in one process, so a test can write a
// header, call step with a time of its choice and look at the result at once. Nothing waits on a
// real clock, which is what makes checks to the millisecond possible. The writes take no mutex,
// since the poll runs on the same thread after them.
struct Blocks {
    Blocks() : base(QStringLiteral("/kelmar-test-poll-%1").arg(QUuid::createUuid().toString(QUuid::Id128)).toStdString())
    {
        std::string error;
        frame = SharedMemory::create(base, 8294424, &error);
        frameMutex = SharedMutex::create(base + "-mutex", &error);
        info = SharedMemory::create(base + "-info", 16400, &error);
        infoMutex = SharedMutex::create(base + "-info-mutex", &error);
        // Refers to the test process itself, so the parent is alive for as long as the test runs.
        poll.parentFd = int(syscall(SYS_pidfd_open, getpid(), 0));
        poll.baseName = base;
        poll.infoName = base + "-info";
        poll.commandLineTitle = QStringLiteral("Command line");
        // Temporary files catch what the poll step prints, so that output() and messages() can
        // read it back.
        poll.out = std::tmpfile();
        poll.messages = std::tmpfile();
    }
    ~Blocks()
    {
        close(poll.parentFd);
        std::fclose(poll.out);
        std::fclose(poll.messages);
    }
    // The sequence is set as given and not counted up, so a test decides whether a frame is new.
    // Just the first pixel is written; it shows up as pixel (0, 0) of the picture and tells which
    // frame was taken.
    void frameHeader(std::uint64_t sequence, std::uint64_t tick, std::uint32_t width, std::uint32_t height,
                     quint32 pixel = 0xff336699u)
    {
        auto* block = static_cast<unsigned char*>(frame->data());
        std::memcpy(block, &sequence, 8);
        std::memcpy(block + 8, &tick, 8);
        std::memcpy(block + 16, &width, 4);
        std::memcpy(block + 20, &height, 4);
        std::memcpy(block + 24, &pixel, 4);
    }
    // The length is given apart from the message, so a test can state one that is over the limit.
    // The copy stops at 16384 bytes whatever the length says, which ends at byte 12 + 16384 =
    // 16396 of the 16400.
    void infoMessage(std::uint64_t sequence, const QByteArray& message, std::uint32_t length)
    {
        auto* block = static_cast<unsigned char*>(info->data());
        std::memcpy(block, &sequence, 8);
        std::memcpy(block + 8, &length, 4);
        std::memcpy(block + 12, message.constData(), std::size_t(std::min<qsizetype>(message.size(), 16384)));
    }
    // Flushes first, so that text still in the buffer is seen, then reads from the start of the
    // file, up to 4096 bytes. The result is the whole text so far and not just what is new.
    static QString textOf(std::FILE* file)
    {
        std::fflush(file);
        std::rewind(file);
        QByteArray text(4096, 0);
        text.resize(qsizetype(std::fread(text.data(), 1, 4096, file)));
        return QString::fromUtf8(text);
    }
    QString output() { return textOf(poll.out); }
    QString messages() { return textOf(poll.messages); }
    OperatorMonitorStep step(std::uint64_t now) { return pollSharedMemory(poll, widget, now); }

    std::string base;
    std::unique_ptr<SharedMemory> frame, info;
    std::unique_ptr<SharedMutex> frameMutex, infoMutex;
    OperatorMonitorPoll poll;
    OperatorMonitorWidget widget;
};

// The label is the key in capitals: "remaining" gets the label "REMAINING".
QJsonObject field(const char* key, const char* value)
{
    return {{"key", key}, {"label", QString::fromLatin1(key).toUpper()}, {"value", value}};
}

// Leaves a little room above zero in each channel, so a nearly black pixel passes too.
bool isBlack(QRgb p)
{
    return qRed(p) < 8 && qGreen(p) < 8 && qBlue(p) < 8;
}

// One pixel with all three channels above 200 is enough. The blue test picture and a pure red
// frame do not count, so a hit means light text. The bottom and right of a QRect belong to it,
// hence the <=: QRect(9, 441, 300, 90) covers x 9 to 308 and y 441 to 530.
bool whiteIn(const QImage& image, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); y += 1)
        for (int x = area.left(); x <= area.right(); x += 1)
            if (qRed(image.pixel(x, y)) > 200 && qGreen(image.pixel(x, y)) > 200 && qBlue(image.pixel(x, y)) > 200)
                return true;
    return false;
}

} // namespace

// Calls the poll step and the widget directly, with no viewer process, so the tests can reach
// their fields. Times are plain numbers handed to step, and painting is judged by single pixels of
// a grabbed image.
class OperatorMonitorWidgetTest : public QObject {
    Q_OBJECT

private slots:
    void framesAreTakenOnTheViewersClock_data()
    {
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<uint>("width");
        QTest::addColumn<uint>("height");
        QTest::addColumn<bool>("taken");
        // The rows stand on both sides of each limit: 1499 ms is taken and 1500 is not, 1920 x
        // 1080 is taken and one more in either direction is not.
        QTest::newRow("1,499 ms old") << qint64(1499) << 64u << 36u << true;
        QTest::newRow("1,500 ms old") << qint64(1500) << 64u << 36u << false;
        QTest::newRow("from the future") << qint64(-1) << 64u << 36u << false;
        QTest::newRow("1,920 x 1,080") << qint64(0) << 1920u << 1080u << true;
        QTest::newRow("width 1,921") << qint64(0) << 1921u << 1080u << false;
        QTest::newRow("height 1,081") << qint64(0) << 1920u << 1081u << false;
        QTest::newRow("width 0") << qint64(0) << 0u << 36u << false;
    }
    void framesAreTakenOnTheViewersClock()
    {
        QFETCH(qint64, ageMs);
        QFETCH(uint, width);
        QFETCH(uint, height);
        QFETCH(bool, taken);
        Blocks b;
        const std::uint64_t now = 100000;
        // Puts the last frame at the present time, so that a refused frame still gives Continue
        // and not NoFrames.
        b.poll.lastFrameTick = now;
        // An age of 1499 gives the tick 98501, and an age of -1 gives 100001, one millisecond
        // ahead of the viewer's clock.
        b.frameHeader(1, std::uint64_t(qint64(now) - ageMs), width, height);
        QCOMPARE(b.step(now), OperatorMonitorStep::Continue);
        QCOMPARE(b.poll.framesShown, taken ? 1u : 0u);
        // A refused frame must leave no trace: no count, no picture and no ready line.
        QCOMPARE(b.widget.picture.isNull(), !taken);
        QCOMPARE(b.output().contains(QLatin1String("OPERATOR_MONITOR_READY")), taken);
        if (taken) {
            QCOMPARE(b.widget.picture.size(), QSize(int(width), int(height)));
            QCOMPARE(b.widget.picture.pixel(0, 0), QRgb(0xff336699u));
        }
    }

    void oneSequenceCountsOnceAndTheViewerBlanksThenEnds()
    {
        Blocks b;
        b.poll.lastFrameTick = 1000;
        b.frameHeader(7, 1000, 64, 36);
        b.step(1000);
        // The same sequence 7 is met again 16 ms later and must not raise the count.
        b.step(1016);
        QCOMPARE(b.poll.framesShown, 1u);
        b.frameHeader(8, 1100, 64, 36);
        b.step(1100);
        QCOMPARE(b.poll.framesShown, 2u);
        QCOMPARE(b.output().count(QLatin1String("OPERATOR_MONITOR_READY")), 1);
        // The last frame has the tick 1100, so this is exactly 1,500 ms later and the picture
        // stays. The end works the same way: 6100 is exactly 5,000 ms later and still continues.
        QCOMPARE(b.step(2600), OperatorMonitorStep::Continue);
        QVERIFY(!b.widget.picture.isNull());
        QCOMPARE(b.step(2601), OperatorMonitorStep::Continue); // 1,501 ms after the last frame
        QVERIFY(b.widget.picture.isNull());
        QCOMPARE(b.step(6100), OperatorMonitorStep::Continue);
        QCOMPARE(b.step(6101), OperatorMonitorStep::NoFrames); // 5,001 ms
    }

    // Blocks cut short by another process after they were mapped are let go, not read (SIGBUS).
    void shrunkBlocksAreRefused()
    {
        Blocks b;
        b.poll.lastFrameTick = 1000;
        b.frameHeader(1, 1000, 64, 36);
        // The length is the exact byte count of the message, 18.
        b.infoMessage(1, R"({"title":"Before"})", 18);
        QCOMPARE(b.step(1000), OperatorMonitorStep::Continue);
        QCOMPARE(b.poll.framesShown, 1u);
        // Both blocks must be mapped by now, or cutting them would not test a mapping that has
        // lost its memory.
        QVERIFY(b.poll.frameMemory && b.poll.infoMemory);
        // A new frame is put in place before the cut, so there is something the viewer could
        // wrongly take. Written after the cut, it would raise SIGBUS in the test itself.
        b.frameHeader(2, 1016, 64, 36);
        for (const std::string& name : {b.base, b.base + "-info"}) {
            // Opened by name a second time, as another process would do. Cutting the object to 0
            // bytes takes the pages away from the existing mappings as well.
            const int fd = shm_open(name.c_str(), O_RDWR, 0);
            QVERIFY(fd >= 0);
            QCOMPARE(ftruncate(fd, 0), 0);
            close(fd);
        }
        QCOMPARE(b.step(1016), OperatorMonitorStep::Continue);
        QVERIFY(!b.poll.frameMemory);
        QVERIFY(!b.poll.infoMemory);
        QCOMPARE(b.poll.framesShown, 1u);
        // The title from before the cut stays, since losing the block is not a new message.
        QCOMPARE(b.widget.windowTitle(), QStringLiteral("Before"));
    }

    // A second process cuts the blocks and their mutexes short and gives them their size back, over
    // and over, while the viewer copies full-size frames: every cut copy is dropped, the viewer lives
    // on, says why, and takes the next frame once the blocks are whole again.
    void blocksCutWhileCopiedAreDroppedAndTheNextFrameGoesOn()
    {
        Blocks b;
        const std::uint64_t now = 100000;
        b.poll.lastFrameTick = now;
        // Linux shows shared memory objects as files under /dev/shm, and the names already start
        // with a slash.
        const auto shm = [](const std::string& name) { return QString::fromStdString("/dev/shm" + name); };
        kelmar::test::ShrinkerProcess shrinker;
        // The numbers are the cut size and the full size. 24 and 12 keep the headers and take away
        // what follows, so a header can look good while its pixels or message are gone. The mutex
        // is cut to nothing.
        QVERIFY(shrinker.start({{shm(b.base), 24, 8294424},
                                {shm(b.base + "-mutex"), 0, 128},
                                {shm(b.base + "-info"), 12, 16400}}));
        std::uint64_t sequence = 0;
        for (int i = 0; i < 150; ++i) {
            // The writer's side: its objects made whole again (the shrinker may cut them again at
            // once) and written as the controller does.
            for (auto* memory : {b.frame.get(), b.info.get()}) {
                if (!memory->isWhole())
                    memory->restore();
            }
            for (auto* mutex : {b.frameMutex.get(), b.infoMutex.get()}) {
                if (!mutex->isWhole())
                    mutex->restore();
            }
            // This write ends at byte 28 and the next at byte 27, both in the first page. That
            // page stays mapped when 24 or 12 bytes are left, so a cut at this moment does not
            // raise SIGBUS in the test itself.
            b.frameHeader(++sequence, now, 1920, 1080);
            b.infoMessage(sequence, R"({"title":"Cut"})", 15);
            // The time stands still through all 150 rounds, so however many frames are dropped,
            // the limit without frames is not reached.
            QCOMPARE(b.step(now), OperatorMonitorStep::Continue);
        }
        // Had the other process ended early, the rounds above would have shown little, so it must
        // still be running here.
        QVERIFY(shrinker.isRunning());
        QVERIFY(shrinker.stop());
        QVERIFY(b.messages().contains(QLatin1String("was shrunk by another process")));

        // The last cut may have left the objects short, so all four are made whole before the
        // final frame is written.
        QVERIFY(b.frame->restore() && b.frameMutex->restore() && b.info->restore() && b.infoMutex->restore());
        const std::uint64_t shown = b.poll.framesShown;
        // A new colour and a new title, so the checks below cannot be met by a picture or message
        // left from the rounds above.
        b.frameHeader(++sequence, now + 16, 1920, 1080, 0xff102030u);
        b.infoMessage(sequence, R"({"title":"Whole again"})", 23);
        // The first steps may only reopen what a cut let go.
        for (int i = 0; i < 3 && b.poll.framesShown == shown; ++i)
            b.step(now + 16);
        QCOMPARE(b.poll.framesShown, shown + 1);
        QCOMPARE(b.poll.lastFrameSequence, sequence);
        QCOMPARE(b.widget.picture.size(), QSize(1920, 1080));
        QCOMPARE(b.widget.picture.pixel(0, 0), QRgb(0xff102030u));
        QCOMPARE(b.widget.windowTitle(), QStringLiteral("Whole again"));
    }

    void presentationFollowsTheInfoBlock()
    {
        Blocks b;
        // The steps run from 10 to 60, far from the 5,000 ms limit, so no frame has to be written
        // here.
        b.poll.lastFrameTick = 0;
        b.infoMessage(1, QByteArray("{\"title\":\"Monitor A\",\"cue\":\"x\"}"), 31);
        b.step(10);
        QCOMPARE(b.widget.windowTitle(), QStringLiteral("Monitor A"));
        QCOMPARE(b.widget.presentation.value("cue").toString(), QStringLiteral("x"));

        // The length is right and the sequence is new, but the text cannot be parsed, so the
        // earlier title has to stay.
        b.infoMessage(2, QByteArray("not json"), 8);
        b.step(20);
        QCOMPARE(b.widget.windowTitle(), QStringLiteral("Monitor A"));

        QByteArray largest = "{\"cue\":\"";
        // The opening takes 8 bytes and the closing 2, so 16374 letters fill the message to
        // exactly 16384. That is why the cue is expected to be 16384 - 10 long.
        largest += QByteArray(16384 - largest.size() - 2, 'c') + "\"}";
        QCOMPARE(largest.size(), 16384);
        b.infoMessage(3, largest, 16384);
        b.step(30);
        QCOMPARE(b.widget.presentation.value("cue").toString().size(), 16384 - 10);
        QCOMPARE(b.widget.windowTitle(), QStringLiteral("Command line")); // no "title": the command line's

        // One byte over the limit. The bytes themselves are good JSON, so a title of "Too long"
        // would show that the length was not checked. The second step meets the same refused
        // message again.
        b.infoMessage(4, QByteArray("{\"title\":\"Too long\"}"), 16385);
        b.step(40);
        b.step(50);
        QCOMPARE(b.widget.windowTitle(), QStringLiteral("Command line"));
        // A refused message must not stop the ones after it.
        b.infoMessage(5, QByteArray("{\"title\":\"Back\"}"), 16);
        b.step(60);
        QCOMPARE(b.widget.windowTitle(), QStringLiteral("Back"));
    }

    void geometry()
    {
        QCOMPARE(operatorMonitorPictureRect(960, 540, false), QRect(0, 0, 960, 540));
        // With the band the picture has the upper four fifths: 540 * 4 / 5 = 432 high, 432 * 16 /
        // 9 = 768 wide, and (960 - 768) / 2 = 96 from the left.
        QCOMPARE(operatorMonitorPictureRect(960, 540, true), QRect(96, 0, 768, 432));
        // A window wider than 16:9 keeps the full height and centres the picture: (1000 - 960) / 2
        // = 20.
        QCOMPARE(operatorMonitorPictureRect(1000, 540, false), QRect(20, 0, 960, 540));
        QCOMPARE(operatorMonitorBandRect(960, 540), QRect(0, 432, 960, 108));
        // The three sizes fit a width of three quarters of the screen, at most 960: 1920 would
        // give 1440 and is held at 960, 1024 gives 768, 800 gives 600. The last height is 600 * 9
        // / 16 = 337.5, cut to 337.
        QCOMPARE(operatorMonitorWindowSize(QRect(0, 0, 1920, 1080)), QSize(960, 540));
        QCOMPARE(operatorMonitorWindowSize(QRect(0, 0, 1024, 768)), QSize(768, 432));
        QCOMPARE(operatorMonitorWindowSize(QRect(0, 0, 800, 1200)), QSize(600, 337));
    }

    void placementFollowsTheNamedDisplayOnly()
    {
        OperatorMonitorWidget widget;
        widget.resize(960, 540);
        widget.move(123, 45);
        widget.show();
        const QPoint start = widget.pos();
        widget.presentation = QJsonObject{{"screen", "no-such-display"}};
        widget.applyScreenSelection();
        QCOMPARE(widget.pos(), start); // the pair stays (empty, null): nothing moves
        QVERIFY(widget.placedScreenName.isEmpty());

        QScreen* screen = QGuiApplication::primaryScreen();
        widget.presentation = QJsonObject{{"screen", screen->name()}};
        widget.applyScreenSelection();
        QCOMPARE(widget.placedScreenName, screen->name());
        // The window system answers a resize or move later, so the checks wait for it.
        QTRY_COMPARE(widget.size(), operatorMonitorWindowSize(screen->availableGeometry()));
        // Stands for the operator dragging the window away from where it was placed.
        widget.move(10, 10);
        QTRY_COMPARE(widget.pos(), QPoint(10, 10));
        widget.applyScreenSelection(); // the same choice: left where the operator put it
        // A wrong move could arrive late, so the check gives it 50 ms to show instead of passing
        // at once.
        QTest::qWait(50);
        QCOMPARE(widget.pos(), QPoint(10, 10));
        widget.presentation = QJsonObject{};
        widget.applyScreenSelection(); // the choice removed: once to the primary display
        QVERIFY(widget.placedScreenName.isEmpty());
        QTRY_VERIFY(widget.pos() != QPoint(10, 10));
    }

    void painting_data()
    {
        QTest::addColumn<QJsonObject>("presentation");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("pictureFull");
        QTest::addColumn<QRect>("inked"); // an area that must hold white
        QTest::addColumn<QRect>("dark");  // an area that must stay black
        // The band, QRect(0, 432, 960, 108), drawn in by 9 on every side: 432 + 9 = 441, 960 - 18
        // = 942, 108 - 18 = 90.
        const QRect inner(9, 441, 942, 90);
        QTest::newRow("picture only") << QJsonObject{} << "picture" << true << QRect() << QRect();
        QTest::newRow("information without fields") << QJsonObject{{"information", true}, {"fields", QJsonArray{}}}
                                                    << "empty-band" << false << QRect() << QRect(0, 440, 960, 100);
        QTest::newRow("remaining only")
            << QJsonObject{{"information", true}, {"fields", QJsonArray{field("remaining", "00:42")}}} << "remaining"
            << false << QRect(9, 441, 300, 90) << QRect();
        QTest::newRow("remaining and file")
            << QJsonObject{{"information", true},
                           {"fields", QJsonArray{field("remaining", "00:42"), field("file", "clip.mov")}}}
            << "remaining-file" << false << QRect(290, 441, 300, 90) << QRect();
        // The probe starts halfway down the inner area, 441 + 45 = 486, so text in the upper half
        // alone does not pass.
        QTest::newRow("four fields")
            << QJsonObject{{"information", true},
                           {"fields", QJsonArray{field("remaining", "00:42"), field("file", "clip.mov"),
                                                 field("modes", "Manual / Next"), field("rate", "1.00x")}}}
            << "four-fields" << false << QRect(290, 486, 640, 45) << QRect();
        QTest::newRow("modes and rate")
            << QJsonObject{{"information", true},
                           {"fields", QJsonArray{field("modes", "Manual / Next"), field("rate", "1.00x")}}}
            << "modes-rate" << false << QRect(480, 441, 470, 90) << QRect();
        // There is no "information" here, yet the picture is expected to shrink: an enabled timer
        // opens the band by itself, and so does a cue in the last row.
        QTest::newRow("timer with a warning frame")
            << QJsonObject{{"timer", QJsonObject{{"enabled", true}, {"text", "04:59"}, {"warning", 1},
                                                  {"warningColor", "#ff0000"}}}}
            << "timer-warning" << false << QRect(400, 460, 160, 60) << QRect();
        QTest::newRow("timer with a field")
            << QJsonObject{{"information", true},
                           {"fields", QJsonArray{field("pages", "3 / 10")}},
                           {"timer", QJsonObject{{"enabled", true}, {"text", "04:59"}, {"warning", 1},
                                                  {"warningColor", ""}}}}
            << "timer-field" << false << QRect(720, 441, 230, 90) << QRect();
        // Far more text than fits. The strip from 533 to 539 lies below the inner area, so white
        // there would mean that the text runs out of it.
        QTest::newRow("a long cue") << QJsonObject{{"cue", QString(3000, 'W')}} << "cue" << false << inner
                                    << QRect(0, 533, 960, 7);
    }
    void painting()
    {
        QFETCH(QJsonObject, presentation);
        QFETCH(QString, name);
        QFETCH(bool, pictureFull);
        QFETCH(QRect, inked);
        QFETCH(QRect, dark);
        OperatorMonitorWidget widget;
        widget.resize(960, 540);
        // A plain blue picture in 16:9, so a probe can tell it from the black surround and the
        // white text.
        widget.picture = QImage(64, 36, QImage::Format_RGB32);
        widget.picture.fill(QColor(0, 0, 255));
        widget.presentation = presentation;
        // Renders the widget into an image without showing it, so no window system reply has to be
        // awaited.
        const QImage shot = widget.grab().toImage();
        const QString folder = kelmar::test::screenshotFolder(QStringLiteral("operator-monitor"));
        QVERIFY(QDir().mkpath(folder));
        // Saved before the pixel checks, so a failing row still leaves its image to look at.
        QVERIFY(shot.save(folder + "/" + name + ".png"));
        // The picture: the whole window, or 16:9 in the upper four fifths with black beside it.
        QCOMPARE(qBlue(shot.pixel(480, 200)), 255);
        if (pictureFull) {
            // This point is below row 432 and left of column 96, so it is blue only if the picture
            // fills the window.
            QCOMPARE(qBlue(shot.pixel(5, 535)), 255);
        } else {
            // With the band, column 50 is in the black strip before 96 and column 100 just inside
            // the picture. Row 436 is between the picture's end at 431 and the inner area's start
            // at 441.
            QVERIFY(isBlack(shot.pixel(50, 200)));
            QCOMPARE(qBlue(shot.pixel(100, 200)), 255);
            QVERIFY(isBlack(shot.pixel(480, 436)));
        }
        // A null rectangle in a row means that there is nothing to probe.
        if (!inked.isNull())
            QVERIFY2(whiteIn(shot, inked), qPrintable(name));
        if (!dark.isNull())
            QVERIFY(!whiteIn(shot, dark));
        if (name == QLatin1String("timer-warning"))
            QCOMPARE(shot.pixel(346, 480), QRgb(0xffff0000u)); // the frame's left edge: box 345..614, pen 2
        if (name == QLatin1String("timer-field")) { // an empty colour draws no frame
            for (int x = 0; x < 960; ++x)
                QVERIFY(qRed(shot.pixel(x, 480)) < 200 || qGreen(shot.pixel(x, 480)) > 100);
        }
    }
};

// One named offscreen display, as the X11 displays are named.
int main(int argc, char** argv)
{
    QTemporaryDir dir;
    if (!kelmar::test::useOffscreenScreens({"HDMI-1"}, 1024, 768, dir))
        return 10;
    QApplication app(argc, argv);
    OperatorMonitorWidgetTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_operatormonitorwidget.moc"
