#pragma once

#include <gst/gst.h>

#include <array>
#include <mutex>

namespace kelmar {

// The fixed 100 Hz low shelf / 2.5 kHz peak / 10 kHz high shelf core shared by the EQ and effects elements.
class ThreeBandEqualizer {
public:
    struct Biquad {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double s1[2] = {0.0, 0.0};
        double s2[2] = {0.0, 0.0};
    };

    static constexpr int kBands = 3;

    void setBandGain(int band, double gainDb);
    double bandGain(int band) const;
    void resetState();
    GstFlowReturn processBuffer(GstBuffer* buffer);

private:
    mutable std::mutex m_mutex;
    std::array<double, kBands> m_gains{};
    std::array<Biquad, kBands> m_biquads{};
};

double clampEqGainDb(double gainDb);
void computeEqualizerBiquads(ThreeBandEqualizer::Biquad& biquad, int band, double gainDb);
// Sets "band0".."band2" (clamped) on any element that has them.
void setEqualizerBandGains(GstElement* element, double lowDb, double midDb, double highDb);

} // namespace kelmar
