// A volume element's ramps laid on stream time: valued per sample inside one large buffer (audio
// that comes in a burst), held by a set of the end gain, replaced by any other.

#include "audio/pcmformat.h"
#include "audio/scheduledvolume.h"
#include "support/audiotestkit.h"

#include <QtTest>

#include <gst/app/gstappsrc.h>

#include <cmath>
#include <numbers>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr float kLevel = 0.5f;
constexpr std::size_t kFrames = 48000; // one second in one buffer

// One second of a constant level through a volume element, as fast as it goes.
class VolumeRun {
public:
    VolumeRun()
        : m_pipeline("appsrc name=src format=time max-bytes=0 caps=" KELMAR_PCM_CAPS
                     " ! volume name=v ! appsink name=out sync=false")
    {
        m_out.attach(m_pipeline.element("out"));
    }
    GstElement* volume() const { return m_pipeline.element("v"); }

    bool run()
    {
        if (gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            return false;
        GstElement* src = m_pipeline.element("src");
        gst_app_src_push_buffer(GST_APP_SRC(src), pcmBuffer(std::vector<float>(kFrames * 2, kLevel), 0));
        gst_app_src_end_of_stream(GST_APP_SRC(src));
        return waitUntil([&] { return m_out.frames() >= kFrames; });
    }
    // The gain heard at a time, from the left sample there.
    double gainAtMs(int ms) const { return m_out.samples()[std::size_t(ms) * 48 * 2] / kLevel; }

private:
    Pipeline m_pipeline;
    SampleCollector m_out;
};

} // namespace

class ScheduledVolumeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initGStreamer(); }

    void rampIsValuedPerSample_data()
    {
        QTest::addColumn<int>("curve");
        QTest::addColumn<double>("atQuarter");
        QTest::newRow("linear") << int(VolumeRampCurve::Linear) << 0.75;
        QTest::newRow("in-out sine") << int(VolumeRampCurve::InOutSine)
                                     << 1.0 - 0.5 * (1.0 - std::cos(std::numbers::pi * 0.25));
    }
    void rampIsValuedPerSample()
    {
        QFETCH(int, curve);
        QFETCH(double, atQuarter);
        VolumeRun run;
        ScheduledVolume gain;
        gain.attach(run.volume(), 1.0, true);
        QVERIFY(gain.ramp(300 * GST_MSECOND, 1.0, 0.0, 400 * GST_MSECOND, VolumeRampCurve(curve)));
        QVERIFY(gain.ramping());
        QVERIFY(run.run());
        QVERIFY(std::abs(run.gainAtMs(0) - 1.0) < 1e-3);
        QVERIFY(std::abs(run.gainAtMs(299) - 1.0) < 1e-3);
        QVERIFY2(std::abs(run.gainAtMs(400) - atQuarter) < 0.01, qPrintable(QString::number(run.gainAtMs(400))));
        QVERIFY(std::abs(run.gainAtMs(500) - 0.5) < 0.01);
        QVERIFY(run.gainAtMs(700) < 1e-3);
        QVERIFY(run.gainAtMs(999) < 1e-3);
        // The watch saw the whole buffer go through.
        QCOMPARE(gain.processedStreamTime(), GstClockTime(GST_SECOND));
        gain.forgetProcessed();
        QVERIFY(!GST_CLOCK_TIME_IS_VALID(gain.processedStreamTime()));
    }

    // settle() with the end gain keeps the ramp; another gain, set() or endRamp() replace it.
    void setsAgainstARamp_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<double>("atStart");
        QTest::addColumn<double>("atEnd");
        QTest::newRow("settle at the end gain") << 0 << 1.0 << 0.0;
        QTest::newRow("settle elsewhere") << 1 << 0.7 << 0.7;
        QTest::newRow("set") << 2 << 0.0 << 0.0;
        QTest::newRow("end the ramp") << 3 << 0.0 << 0.0;
    }
    void setsAgainstARamp()
    {
        QFETCH(int, action);
        QFETCH(double, atStart);
        QFETCH(double, atEnd);
        VolumeRun run;
        ScheduledVolume gain;
        gain.attach(run.volume(), 1.0, false);
        QVERIFY(gain.ramp(300 * GST_MSECOND, 1.0, 0.0, 400 * GST_MSECOND, VolumeRampCurve::Linear));
        if (action == 0)
            gain.settle(0.0);
        else if (action == 1)
            gain.settle(0.7);
        else if (action == 2)
            gain.set(0.0);
        else
            gain.endRamp();
        QCOMPARE(gain.ramping(), action == 0);
        QVERIFY(run.run());
        QVERIFY(std::abs(run.gainAtMs(100) - atStart) < 1e-3);
        QVERIFY(std::abs(run.gainAtMs(900) - atEnd) < 1e-3);
        if (action == 0)
            QVERIFY(std::abs(run.gainAtMs(500) - 0.5) < 0.01);
    }
};

QTEST_GUILESS_MAIN(ScheduledVolumeTest)
#include "tst_scheduledvolume.moc"
