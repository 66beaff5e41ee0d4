#include "pfl-output/pflmixer.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

using namespace kelmar::pfl;

namespace {

constexpr double kFrameNs = 1e9 / 48000.0;

// A ring in ordinary memory, as the program would see a mapped one.
struct MemoryRing {
    alignas(64) unsigned char bytes[kRingBytes];
    PflRingView view{bytes};

    MemoryRing()
    {
        std::memset(bytes, 0, sizeof bytes);
        view.u32(kVersionOffset).store(1);
        view.generation().store(1);
        view.pflOn().store(1);
        view.sourceActive().store(1);
    }
    // A block of frames all (left, right), stamped ts, under the current generation.
    void push(std::int64_t ts, float left, float right, std::uint32_t frames = 480)
    {
        const std::uint32_t w = view.writeIndex().load();
        PflBlock* block = view.block(w);
        block->generation = view.generation().load();
        block->frames = frames;
        block->timestamp = ts;
        for (std::uint32_t i = 0; i < kBlockFrames; ++i) {
            block->samples[2 * i] = left;
            block->samples[2 * i + 1] = right;
        }
        view.writeIndex().store(w + 1);
    }
};

// t0 at which the first output frame's playhead stands at t.
std::int64_t deviceTimeFor(double t)
{
    return std::int64_t(std::llround(t)) + PflMixer::kLatencyNs;
}

} // namespace

class PflMixerTest : public QObject {
    Q_OBJECT

private slots:
    void thePartnerAcrossABlockBoundary_data()
    {
        QTest::addColumn<qint64>("gapNs");
        QTest::addColumn<float>("expected");
        QTest::newRow("499,999 ns off: interpolated") << qint64(499999) << 0.5f;
        QTest::newRow("500,000 ns off: the last frame held") << qint64(500000) << 0.0f;
    }

    void thePartnerAcrossABlockBoundary()
    {
        QFETCH(qint64, gapNs);
        QFETCH(float, expected);
        auto ring = std::make_unique<MemoryRing>();
        const std::int64_t start = 1000000000000;
        ring->push(start, 0.0f, 0.0f);
        ring->push(start + 10000000 + gapNs, 1.0f, 1.0f);
        PflMixer mixer;
        float out[2];
        // Half way between the first block's last frame and the next block's first.
        mixer.render(ring->view, out, 1, deviceTimeFor(double(start) + 479.5 * kFrameNs));
        QVERIFY(std::fabs(out[0] / PflMixer::kFadeStep - expected) < 0.01f);
    }

    void samplesAreCleaned()
    {
        auto ring = std::make_unique<MemoryRing>();
        const std::int64_t start = 1000000000000;
        ring->push(start, std::numeric_limits<float>::quiet_NaN(), 1.5f);
        PflMixer mixer;
        std::vector<float> out(2 * 300);
        mixer.render(ring->view, out.data(), 300, deviceTimeFor(double(start)));
        QCOMPARE(out[2 * 299], 0.0f);     // NaN plays as 0
        QCOMPARE(out[2 * 299 + 1], 1.0f); // 1.5 is clamped, and the fade-in is done
        QVERIFY(out[1] < 0.01f);          // it faded in
    }

    void aLateBlockIsDropped()
    {
        auto ring = std::make_unique<MemoryRing>();
        const std::int64_t start = 1000000000000;
        ring->push(start - 20000000, 0.5f, 0.5f); // over before the playhead reaches it
        ring->push(start + std::int64_t(10 * kFrameNs), 0.25f, 0.25f);
        PflMixer mixer;
        std::vector<float> out(2 * 20);
        mixer.render(ring->view, out.data(), 20, deviceTimeFor(double(start)));
        for (int i = 0; i < 10; ++i)
            QCOMPARE(out[2 * i], 0.0f);
        QCOMPARE(ring->view.readIndex().load(), 2u);
        QVERIFY(out[2 * 15] > 0.0f); // the block on time plays
    }

    void aJumpReanchorsWithATail()
    {
        auto ring = std::make_unique<MemoryRing>();
        const std::int64_t start = 1000000000000;
        for (int k = 0; k < 3; ++k)
            ring->push(start + k * 10000000, 0.5f, 0.5f);
        PflMixer mixer;
        std::vector<float> out(2 * 400);
        mixer.render(ring->view, out.data(), 400, deviceTimeFor(double(start)));
        QCOMPARE(out[2 * 399], 0.5f);
        // 150 ms later than the playhead runs: anchored anew, the old sound fades out as a tail.
        const double jumped = mixer.playhead() + 150e6;
        mixer.render(ring->view, out.data(), 300, deviceTimeFor(jumped));
        QVERIFY(std::fabs(mixer.playhead() - (jumped + 300 * kFrameNs)) < 300 * kFrameNs * 0.0001);
        QVERIFY(std::fabs(out[0] - 0.5f * (1.0f - PflMixer::kFadeStep)) < 1e-4f);
        QCOMPARE(out[2 * 299], 0.0f); // tail gone after 240 frames, nothing to play there
        // 90 ms off is followed, not re-anchored.
        const double before = mixer.playhead();
        mixer.render(ring->view, out.data(), 1, deviceTimeFor(before + 90e6));
        QVERIFY(std::fabs(mixer.playhead() - before) < 2 * kFrameNs);
    }

    void theRateCorrectionIsClamped_data()
    {
        QTest::addColumn<double>("offsetNs");
        QTest::addColumn<double>("rate");
        QTest::newRow("50 ms ahead") << 50e6 << 1.002;
        QTest::newRow("50 ms behind") << -50e6 << 0.998;
        QTest::newRow("10 ms ahead") << 10e6 << 1.0005;
    }

    void theRateCorrectionIsClamped()
    {
        QFETCH(double, offsetNs);
        QFETCH(double, rate);
        auto ring = std::make_unique<MemoryRing>();
        PflMixer mixer;
        std::vector<float> out(2 * 1000);
        mixer.render(ring->view, out.data(), 1, deviceTimeFor(1e12));
        const double before = mixer.playhead();
        mixer.render(ring->view, out.data(), 1000, deviceTimeFor(before + offsetNs));
        const double step = (mixer.playhead() - before) / 1000.0 / kFrameNs;
        QVERIFY2(std::fabs(step - rate) < 1e-6, qPrintable(QString::number(step, 'f', 7)));
    }
};

QTEST_GUILESS_MAIN(PflMixerTest)
#include "tst_pflmixer.moc"
