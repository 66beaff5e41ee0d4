#pragma once

#include "shm/pflring.h"

#include <cstddef>
#include <cstdint>

namespace kelmar::pfl {

// The reader of the PFL ring: plays each block a fixed latency behind the writer's stamps,
// follows the writer's clock by small rate corrections, and fades whenever the stream starts,
// stops, breaks off or jumps. Allocates nothing.
class PflMixer {
public:
    static constexpr std::int64_t kLatencyNs = 80000000;
    static constexpr std::int64_t kReanchorNs = 100000000;
    static constexpr double kMaxCorrection = 0.002;
    static constexpr float kFadeStep = 0.004166667f; // 240 frames, 5 ms
    static constexpr std::int64_t kPartnerToleranceNs = 500000;
    static constexpr int kBlockAttempts = 65;

    // Writes frames stereo frames into out; t0 is when the first of them sounds (steady clock).
    void render(const PflRingView& ring, float* out, std::size_t frames, std::int64_t t0);

    double playhead() const { return m_playhead; }
    bool isAnchored() const { return m_anchored; }

private:
    bool popBlock(const PflRingView& ring, PflBlock* into);
    bool usable(const PflBlock& block) const;
    void startTail();
    void anchor(double target);

    PflBlock m_current{};
    PflBlock m_next{};
    bool m_nextLoaded = false;
    bool m_currentValid = false;
    std::uint32_t m_generation = 0;
    float m_gain = 0.0f;
    float m_lastLeft = 0.0f;
    float m_lastRight = 0.0f;
    bool m_anchored = false;
    double m_playhead = 0.0;
    float m_tailLeft = 0.0f;
    float m_tailRight = 0.0f;
    float m_tailGain = 0.0f;
};

} // namespace kelmar::pfl
