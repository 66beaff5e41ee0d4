/*
 * Turns time-stamped blocks from the ring into a continuous stereo signal. Each render call
 * compares the playhead, in steady-clock nanoseconds, with the time that should be sounding, and
 * bends its speed slightly or jumps. Every output frame then looks up the block covering the
 * playhead and interpolates in it. Two gains hide the breaks: one fades the running signal, the
 * other fades out the level left from before a jump.
 */
#include "pfl-output/pflmixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelmar::pfl {

namespace {

constexpr double kFrameNs = 20833.333333333332; // one frame at 48 kHz

float clean(float v)
{
    // Clamping would let a NaN through, so non-finite samples become silence first.
    if (!std::isfinite(v))
        return 0.0f;
    return std::clamp(v, -1.0f, 1.0f);
}

} // namespace

bool PflMixer::popBlock(const PflRingView& ring, PflBlock* into)
{
    const std::uint32_t read = ring.readIndex().load(std::memory_order_relaxed);
    // Acquire keeps the copy below from reading the block before the new write index is seen.
    const std::uint32_t write = ring.writeIndex().load(std::memory_order_acquire);
    if (read == write)
        return false;
    // Copied out first: the writer may reuse the slot once the read index has passed it.
    std::memcpy(into, ring.block(read), sizeof(PflBlock));
    ring.readIndex().store(read + 1, std::memory_order_release);
    return true;
}

bool PflMixer::usable(const PflBlock& block) const
{
    // The frame limits keep the sample indexing in render() within the block, and a count of at
    // least 1 keeps frames - 1 from wrapping.
    return block.generation == m_generation && block.frames >= 1 && block.frames <= kBlockFrames;
}

// Has to run while m_gain still holds its old value; the callers set it to 0 afterwards, so the
// old level fades out as the new signal fades in.
void PflMixer::startTail()
{
    m_tailLeft = m_gain * m_lastLeft;
    m_tailRight = m_gain * m_lastRight;
    m_tailGain = 1.0f;
}

void PflMixer::anchor(double target)
{
    m_anchored = true;
    m_playhead = target;
}

void PflMixer::render(const PflRingView& ring, float* out, std::size_t frames, std::int64_t t0)
{
    const std::uint32_t generation = ring.generation().load();
    const bool active = ring.pflOn().load() != 0 && ring.sourceActive().load() != 0;
    if (generation != m_generation) {
        m_generation = generation;
        m_currentValid = false;
        m_nextLoaded = false;
        m_anchored = false;
        startTail();
        m_gain = 0.0f;
    }
    const double target = double(t0 - kLatencyNs);
    // Beyond 100 ms a jump is better than catching up: at the maximum correction of 0.2 percent
    // that would take 50 s.
    if (m_anchored && std::fabs(target - m_playhead) > double(kReanchorNs)) {
        startTail();
        m_gain = 0.0f;
        anchor(target);
    }
    if (!m_anchored)
        anchor(target);
    // Being 10 ms behind gives 0.01 * 0.05 = 0.0005, so playback runs 0.05 percent faster. The
    // limit is reached at 40 ms.
    const double correction = std::clamp((target - m_playhead) / 1e9 * 0.05, -kMaxCorrection, kMaxCorrection);
    const double step = (1.0 + correction) * kFrameNs;

    if (!active) {
        m_currentValid = false;
        m_nextLoaded = false;
        // Drops what is queued, so old audio is not played when the source becomes active again.
        ring.readIndex().store(ring.writeIndex().load(std::memory_order_acquire), std::memory_order_release);
    }

    for (std::size_t i = 0; i < frames; ++i) {
        const auto t = std::int64_t(m_playhead);
        m_playhead += step;
        bool sampled = false;
        float left = 0.0f;
        float right = 0.0f;
        for (int attempts = 0; active && attempts < kBlockAttempts;) {
            if (!m_currentValid) {
                // The block fetched ahead for interpolation is older than those still in the ring,
                // so it goes first.
                if (m_nextLoaded) {
                    m_current = m_next;
                    m_nextLoaded = false;
                } else if (!popBlock(ring, &m_current)) {
                    break; // the ring is empty
                }
                if (!usable(m_current)) {
                    ++attempts;
                    continue;
                }
                m_currentValid = true;
            }
            // Position in frames within the block: at 48 kHz, 1010000 ns after the stamp is 48.48,
            // which mixes frames 48 and 49 with a weight of 0.48 on the latter.
            const double position = double(t - m_current.timestamp) * kSampleRate / 1e9;
            if (position >= double(m_current.frames)) {
                m_currentValid = false; // over
                ++attempts;
                continue;
            }
            if (position < 0.0)
                break; // it starts later
            const auto e = std::uint32_t(position);
            const std::uint32_t f = e + 1;
            const float frac = float(position - double(e));
            const float* partner = &m_current.samples[2 * std::min(m_current.frames - 1, f)];
            // The last frame needs the first one of the next block. If that is absent, unusable or
            // more than about 0.5 ms off the expected stamp, the last frame is its own partner.
            if (f == m_current.frames) {
                if (!m_nextLoaded)
                    m_nextLoaded = popBlock(ring, &m_next);
                const std::int64_t expected =
                    m_current.timestamp + std::int64_t(m_current.frames) * 1000000000 / kSampleRate;
                if (m_nextLoaded && usable(m_next) && std::llabs(m_next.timestamp - expected) < kPartnerToleranceNs)
                    partner = &m_next.samples[0];
            }
            const float* s = &m_current.samples[2 * e];
            left = clean(s[0] + (partner[0] - s[0]) * frac);
            right = clean(s[1] + (partner[1] - s[1]) * frac);
            sampled = true;
            break;
        }
        if (sampled) {
            m_gain = std::min(1.0f, m_gain + kFadeStep);
            m_lastLeft = left;
            m_lastRight = right;
        } else {
            // With no sample the last one is held and faded over up to 240 frames, which avoids a
            // click.
            m_gain = std::max(0.0f, m_gain - kFadeStep);
            left = m_lastLeft; // held while it fades
            right = m_lastRight;
        }
        m_tailGain = std::max(0.0f, m_tailGain - kFadeStep);
        out[2 * i] = m_gain * left + m_tailGain * m_tailLeft;
        out[2 * i + 1] = m_gain * right + m_tailGain * m_tailRight;
    }
}

} // namespace kelmar::pfl
