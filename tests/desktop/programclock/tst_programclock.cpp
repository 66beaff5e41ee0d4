// The PROGRAM sound and the program frames are stamped on one clock: a buffer heard now carries
// the time the compositor would give a frame drawn now.
#include "audio/programoutputreceivers.h"
#include "programclock/programclock.h"

#include <QtTest>

#include <gst/gst.h>

namespace {
constexpr std::uint64_t kOneMs = 10000; // in 100-ns units
} // namespace

class ProgramClockTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }

    void audioAndVideoStampOneInstantAlike()
    {
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        // A buffer due exactly at the pipeline clock's time is heard now; frames drawn just before
        // and just after it bracket its stamp. A busy machine may stretch one try, not the order.
        bool tight = false;
        for (int i = 0; i < 100 && !tight; ++i) {
            const std::uint64_t frameBefore = kelmar::networkVideoTimestampNow();
            const std::uint64_t audio = kelmar::programTapTimestamp(kelmar::networkVideoTimestampNow(), &segment,
                                                                     2 * GST_SECOND, 5 * GST_SECOND, 7 * GST_SECOND);
            const std::uint64_t frameAfter = kelmar::networkVideoTimestampNow();
            QVERIFY(frameBefore <= audio && audio <= frameAfter);
            tight = frameAfter - frameBefore < kOneMs;
        }
        QVERIFY(tight);
    }

    void theStampIsWhenTheBufferWillBeHeard_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<quint64>("pts");
        QTest::addColumn<quint64>("clockTime");
        QTest::addColumn<qint64>("expectedOffset");
        const quint64 none = GST_CLOCK_TIME_NONE;
        QTest::newRow("due in 40 ms") << int(GST_FORMAT_TIME) << quint64(GST_SECOND) << quint64(5960 * GST_MSECOND)
                                      << qint64(40 * kOneMs);
        QTest::newRow("late by 10 ms") << int(GST_FORMAT_TIME) << quint64(GST_SECOND) << quint64(6010 * GST_MSECOND)
                                       << qint64(-10 * qint64(kOneMs));
        QTest::newRow("no presentation time") << int(GST_FORMAT_TIME) << none << quint64(6 * GST_SECOND) << qint64(0);
        QTest::newRow("no clock") << int(GST_FORMAT_TIME) << quint64(GST_SECOND) << none << qint64(0);
        QTest::newRow("byte segment") << int(GST_FORMAT_BYTES) << quint64(GST_SECOND) << quint64(5 * GST_SECOND)
                                      << qint64(0);
    }
    void theStampIsWhenTheBufferWillBeHeard()
    {
        QFETCH(int, format);
        QFETCH(quint64, pts);
        QFETCH(quint64, clockTime);
        QFETCH(qint64, expectedOffset);
        GstSegment segment;
        gst_segment_init(&segment, GstFormat(format));
        const std::uint64_t now = 1000000 * kOneMs;
        const std::uint64_t stamp = kelmar::programTapTimestamp(now, &segment, pts, 5 * GST_SECOND, clockTime);
        QCOMPARE(qint64(stamp - now), expectedOffset);
    }
};

QTEST_GUILESS_MAIN(ProgramClockTest)
#include "tst_programclock.moc"
