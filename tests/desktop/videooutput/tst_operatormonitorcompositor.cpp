/*
 * Runs the real compositor on two small windows under Xvfb, with colour bars on deck 0, and reads
 * the shared operator monitor block as a second party would. A test starts the compositor,
 * switches the frame copy on, waits until the block can be opened, and then checks header, pixels
 * and pace. The copy switch belongs to the whole process, while the windows, the deck and the
 * output belong to one test.
 */
#include "videooutput/operatormonitorfeed.h"
#include "videooutput/programgpuoutput.h"

#include "shm/sharedmutex.h"
#include "support/barsdeck.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QWidget>
#include <QtTest>

#include <gst/gst.h>

#include <cstring>

#include <X11/Xlib.h>

using namespace kelmar;

using kelmar::platform::SharedMemory;
using kelmar::platform::SharedMutex;

namespace {

// Members are destroyed in reverse order: the output goes first, while the deck and the two
// windows whose ids it was given still exist. Keep the output declared last.
struct Compositor {
    explicit Compositor(QSize size) : bars(QSize(320, 180))
    {
        for (QWidget* w : {&product, &monitor}) {
            w->setAttribute(Qt::WA_NativeWindow);
            w->resize(192, 108);
            w->show();
        }
        output = ProgramGpuOutput::create(product.winId(), monitor.winId(), size);
    }
    // Empty when the compositor runs with the bars on its deck, else the step that failed.
    QString start()
    {
        if (!QTest::qWaitForWindowExposed(&product) || !QTest::qWaitForWindowExposed(&monitor))
            return QStringLiteral("windows not exposed");
        if (!output->startOutput())
            return QStringLiteral("compositor did not start");
        // The deck is attached before it plays, and is not started at all when attaching fails.
        if (!output->attachDeckLayer(0, bars.pipeline, bars.sink) || !bars.play())
            return QStringLiteral("deck not attached");
        if (!QTest::qWaitFor([this] { return output->deckLayerHasFrame(0); }, 30000))
            return QStringLiteral("no deck frame");
        return output->setDeckMix(0, 1.f, -1, 0.f) ? QString() : QStringLiteral("mix refused");
    }
    QWidget product, monitor;
    kelmar::test::BarsDeck bars;
    std::unique_ptr<ProgramGpuOutput> output;
};

// Block layout as read here: sequence number at byte 0 (8 bytes), tick at 8 (8 bytes), width at
// 16, height at 20 (4 bytes each), then pixels of 4 bytes from byte 24.
struct FrameReader {
    std::unique_ptr<SharedMemory> memory;
    std::unique_ptr<SharedMutex> mutex;
    bool open()
    {
        // Fails until both the block and its mutex exist, so the tests retry it after switching
        // the copy on.
        const std::string name = operatorMonitorSharedName().toStdString();
        return SharedMemory::open(name, kOperatorMonitorFrameBlockBytes, &memory) == SharedMemory::OpenResult::Opened
            && SharedMutex::open(name + "-mutex", &mutex) == SharedMemory::OpenResult::Opened;
    }
    // The block as it stands, read under its mutex as the viewer reads it.
    bool snap()
    {
        if (!kelmar::platform::isHeld(mutex->lock()))
            return false;
        // The whole block is copied under the lock, so header and pixels belong to the same frame
        // and can be read later without holding up the writer.
        snapshot = QByteArray(static_cast<const char*>(memory->data()), qsizetype(kOperatorMonitorFrameBlockBytes));
        mutex->unlock();
        return true;
    }
    template <typename T> T at(std::size_t offset) const
    {
        // Copied byte by byte, since the snapshot gives no promise about the alignment of T.
        T value;
        std::memcpy(&value, snapshot.constData() + offset, sizeof value);
        return value;
    }
    // Takes a new snapshot each time, so later at() and bgr() calls see that frame. A failed lock
    // gives 0, which a wait for 1 or more takes as not yet.
    quint64 sequence() { return snap() ? at<quint64>(0) : 0; }
    // B, G, R of a pixel in the last snapshot.
    std::array<int, 3> bgr(std::uint32_t x, std::uint32_t y) const
    {
        // With a width of 320, pixel (10, 175) starts at 24 + (175 * 320 + 10) * 4 = 224064. The
        // width comes from the snapshot, so one must have been taken before.
        const auto* p = reinterpret_cast<const unsigned char*>(snapshot.constData()) + 24
            + (std::size_t(y) * at<quint32>(16) + x) * 4;
        return {p[0], p[1], p[2]};
    }
    QByteArray snapshot;
};

// Each channel may be off by 24: 231 to 255 counts as full, 0 to 24 as none.
bool near(std::array<int, 3> bgr, int b, int g, int r)
{
    return qAbs(bgr[0] - b) <= 24 && qAbs(bgr[1] - g) <= 24 && qAbs(bgr[2] - r) <= 24;
}

QString describe(std::array<int, 3> bgr)
{
    return QStringLiteral("B=%1 G=%2 R=%3").arg(bgr[0]).arg(bgr[1]).arg(bgr[2]);
}

} // namespace

class OperatorMonitorCompositorTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        gst_init(nullptr, nullptr);
        // Null brings back Xlib's default handler, which ends the process on an X protocol error,
        // so such an error cannot go unnoticed.
        XSetErrorHandler(nullptr);
    }

    // The switch outlives a test, and the tests expect to begin with the copy off.
    void init() { OperatorMonitorFeed::setFrameCopyEnabled(false); }

    void programFramesReachTheBlock()
    {
        KELMAR_REQUIRE_XVFB();
        Compositor compositor(QSize(320, 180));
        const QString failed = compositor.start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const std::uint64_t presented = compositor.output->presentedFrameCount();
        // Frames must be flowing before the check below; otherwise a missing block would prove
        // nothing about the switch.
        QTRY_VERIFY(compositor.output->presentedFrameCount() > presented + 5);
        FrameReader reader;
        QVERIFY(!reader.open()); // nothing is made while the copy is off

        OperatorMonitorFeed::setFrameCopyEnabled(true);
        QTRY_VERIFY(reader.open());
        QTRY_VERIFY(reader.sequence() >= 1);
        QCOMPARE(reader.at<quint32>(16), 320u);
        QCOMPARE(reader.at<quint32>(20), 180u);
        // The tick is the monotonic clock the viewer compares (loose here: the machine may be busy).
        const std::uint64_t now = kelmar::platform::monotonicMilliseconds();
        const quint64 tick = reader.at<quint64>(8);
        QVERIFY2(tick <= now && tick + 10000 > now, qPrintable(QStringLiteral("%1 at %2").arg(tick).arg(now)));
        // Top-down rows in B, G, R order: white then yellow across the top, dark blue at the bottom.
        QVERIFY2(near(reader.bgr(10, 10), 255, 255, 255), qPrintable(describe(reader.bgr(10, 10))));
        QVERIFY2(near(reader.bgr(68, 10), 0, 255, 255), qPrintable(describe(reader.bgr(68, 10))));
        QVERIFY2(near(reader.bgr(10, 175), 128, 0, 0), qPrintable(describe(reader.bgr(10, 175))));

        // At most 24 copies a second while the compositor runs at its own rate.
        QElapsedTimer elapsed;
        const quint64 firstSequence = reader.sequence();
        const std::uint64_t firstPresented = compositor.output->presentedFrameCount();
        elapsed.start();
        QTest::qWait(1000);
        const quint64 copies = reader.sequence() - firstSequence;
        // After 1010 ms the limit is 1010 * 24 / 1000 + 1 = 25 copies; the extra one may have been
        // due just as counting began.
        QVERIFY2(copies <= quint64(elapsed.elapsed() * 24 / 1000 + 1), qPrintable(QString::number(copies)));
        QVERIFY(copies > 0);

        // A reader holding the mutex costs frames, never the compositor's pace.
        const quint64 held = reader.sequence();
        QVERIFY(kelmar::platform::isHeld(reader.mutex->tryLock()));
        const std::uint64_t heldPresented = compositor.output->presentedFrameCount();
        QTest::qWait(500);
        // Read straight from the mapping: sequence() would try to lock the mutex this thread
        // already holds.
        QCOMPARE(*static_cast<const quint64*>(reader.memory->data()), held);
        const std::uint64_t presentedWhileHeld = compositor.output->presentedFrameCount() - heldPresented;
        const std::uint64_t presentedBefore = heldPresented - firstPresented; // over about 1 s
        // Half a second is set against a whole one, so an even pace gives about half the count. A
        // quarter is enough: with 60 frames before, 15 must come while the mutex is held.
        QVERIFY2(presentedWhileHeld * 4 >= presentedBefore,
                 qPrintable(QStringLiteral("%1 in 0.5 s against %2 in 1 s").arg(presentedWhileHeld).arg(presentedBefore)));
        // Must come before the next sequence() call, which takes the lock itself.
        reader.mutex->unlock();
        QTRY_VERIFY(reader.sequence() > held);
    }

    void fourKIsPublishedAsFullHd()
    {
        KELMAR_REQUIRE_XVFB();
        Compositor compositor(QSize(3840, 2160));
        const QString failed = compositor.start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        OperatorMonitorFeed::setFrameCopyEnabled(true);
        FrameReader reader;
        QTRY_VERIFY(reader.open());
        QTRY_VERIFY_WITH_TIMEOUT(reader.sequence() >= 1, 15000);
        QCOMPARE(reader.at<quint32>(16), 1920u);
        QCOMPARE(reader.at<quint32>(20), 1080u);
        // The deck's first frame may come after the first copies.
        QTRY_VERIFY2_WITH_TIMEOUT(reader.snap() && near(reader.bgr(60, 60), 255, 255, 255),
                                  qPrintable(describe(reader.bgr(60, 60))), 15000);
        // These two checks read the snapshot left by the wait above, in which the deck was already
        // visible.
        QVERIFY2(near(reader.bgr(60, 1070), 128, 0, 0), qPrintable(describe(reader.bgr(60, 1070))));
        QVERIFY2(near(reader.bgr(1910, 10), 255, 0, 0), qPrintable(describe(reader.bgr(1910, 10))));
    }
};

KELMAR_XVFB_TEST_MAIN(OperatorMonitorCompositorTest)
#include "tst_operatormonitorcompositor.moc"
