/*
 * Filters interleaved stereo float samples of a GStreamer buffer in place through up to three
 * biquads in series. A gain change recomputes the coefficients of its own band, and processBuffer
 * then feeds the output of each band with a non-zero gain into the next one. Gains, coefficients
 * and filter memory share one mutex, so gains can be changed from another thread while a buffer is
 * being processed; a buffer is filtered with one set of gains from start to end.
 */
#include "audio/threebandequalizer.h"

#include "audio/kelmaraudiofilter.h"
#include "audio/pcmformat.h"

#include <cmath>

namespace kelmar {

namespace {

constexpr double kBandFrequency[ThreeBandEqualizer::kBands] = {100.0, 2500.0, 10000.0};
constexpr double kDenormalFloor = 1e-30;

} // namespace

double clampEqGainDb(double gainDb)
{
    // NaN fails both comparisons below and would reach the coefficients, so any non-finite gain
    // becomes 0 dB; even +infinity gives 0, not 15.
    if (!std::isfinite(gainDb))
        return 0.0;
    if (gainDb > 15.0)
        return 15.0;
    if (gainDb < -15.0)
        return -15.0;
    return gainDb;
}

void computeEqualizerBiquads(ThreeBandEqualizer::Biquad& q, int band, double gainDb)
{
    // Assigning a fresh biquad gives the pass-through coefficients and also clears the filter
    // memory, which the other path keeps.
    if (gainDb == 0.0) {
        q = ThreeBandEqualizer::Biquad{};
        return;
    }
    const double pi = std::acos(-1.0);
    // The divisor is 40, not 20, because a is the square root of the linear gain: +12 dB gives
    // about 1.995, and the peak filter reaches a * a, about 3.98, at its centre.
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * pi * kBandFrequency[band] / double(pcm::kSampleRate);
    const double c = std::cos(w0);
    const double s = std::sin(w0);
    double b0, b1, b2, a0, a1, a2;
    if (band == 1) {
        // This is sin(w0) / (2Q) with Q = 0.7.
        const double alpha = s / 1.4;
        b0 = 1.0 + alpha * a;
        b1 = -2.0 * c;
        b2 = 1.0 - alpha * a;
        a0 = 1.0 + alpha / a;
        a1 = -2.0 * c;
        a2 = 1.0 - alpha / a;
    } else {
        const double beta = s * std::sqrt(2.0 * a);
        if (band == 0) {
            b0 = a * ((a + 1) - (a - 1) * c + beta);
            b1 = 2 * a * ((a - 1) - (a + 1) * c);
            b2 = a * ((a + 1) - (a - 1) * c - beta);
            a0 = (a + 1) + (a - 1) * c + beta;
            a1 = -2 * ((a - 1) + (a + 1) * c);
            a2 = (a + 1) + (a - 1) * c - beta;
        } else {
            b0 = a * ((a + 1) + (a - 1) * c + beta);
            b1 = -2 * a * ((a - 1) + (a + 1) * c);
            b2 = a * ((a + 1) + (a - 1) * c - beta);
            a0 = (a + 1) - (a - 1) * c + beta;
            a1 = 2 * ((a - 1) - (a + 1) * c);
            a2 = (a + 1) - (a - 1) * c - beta;
        }
    }
    // The filter memory stays: a gain change lands at the next sample without a ramp.
    q.b0 = b0 / a0;
    q.b1 = b1 / a0;
    q.b2 = b2 / a0;
    q.a1 = a1 / a0;
    q.a2 = a2 / a0;
}

void ThreeBandEqualizer::setBandGain(int band, double gainDb)
{
    if (band < 0 || band >= kBands)
        return;
    const double clamped = clampEqGainDb(gainDb);
    std::lock_guard lock(m_mutex);
    if (clamped == m_gains[band])
        return;
    m_gains[band] = clamped;
    computeEqualizerBiquads(m_biquads[band], band, clamped);
}

double ThreeBandEqualizer::bandGain(int band) const
{
    if (band < 0 || band >= kBands)
        return 0.0;
    std::lock_guard lock(m_mutex);
    return m_gains[band];
}

void ThreeBandEqualizer::resetState()
{
    std::lock_guard lock(m_mutex);
    for (Biquad& q : m_biquads) {
        q.s1[0] = q.s1[1] = 0.0;
        q.s2[0] = q.s2[1] = 0.0;
    }
}

GstFlowReturn ThreeBandEqualizer::processBuffer(GstBuffer* buffer)
{
    std::lock_guard lock(m_mutex);
    // Samples after a discontinuity don't continue the earlier ones, so old filter memory would
    // ring into them. This comes before the flat-gain return so that the memory is cleared in that
    // case too.
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT)) {
        for (Biquad& q : m_biquads) {
            q.s1[0] = q.s1[1] = 0.0;
            q.s2[0] = q.s2[1] = 0.0;
        }
    }
    if (m_gains[0] == 0.0 && m_gains[1] == 0.0 && m_gains[2] == 0.0)
        return GST_FLOW_OK;

    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE))
        return GST_FLOW_ERROR;
    if (map.size % pcm::kBytesPerFrame != 0) {
        gst_buffer_unmap(buffer, &map);
        return GST_FLOW_ERROR;
    }
    if (map.size == 0) {
        gst_buffer_unmap(buffer, &map);
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_GAP);
        return GST_FLOW_OK;
    }
    // The contents of a gap buffer count as silence, but the filters still run, so the tail of
    // earlier sound decays into it.
    const bool gap = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_GAP);
    auto* samples = reinterpret_cast<float*>(map.data);
    const gsize count = map.size / sizeof(float);
    bool allZero = true;
    for (gsize i = 0; i < count; ++i) {
        const int channel = int(i % 2);
        double x = gap ? 0.0 : double(samples[i]);
        for (int band = 0; band < kBands; ++band) {
            if (m_gains[band] == 0.0)
                continue;
            Biquad& q = m_biquads[band];
            const double y = q.b0 * x + q.s1[channel];
            // s1 takes the s2 left by the previous sample, so it has to be updated before s2 is
            // overwritten.
            q.s1[channel] = q.b1 * x - q.a1 * y + q.s2[channel];
            q.s2[channel] = q.b2 * x - q.a2 * y;
            // In silence the feedback decays towards subnormal numbers, which many CPUs process
            // slowly. Snapping to zero also lets the output become exactly zero, which allZero
            // tests for.
            if (std::fabs(q.s1[channel]) < kDenormalFloor)
                q.s1[channel] = 0.0;
            if (std::fabs(q.s2[channel]) < kDenormalFloor)
                q.s2[channel] = 0.0;
            x = y;
        }
        samples[i] = float(x);
        allZero = allZero && samples[i] == 0.0f;
    }
    gst_buffer_unmap(buffer, &map);
    audiofilter::markGap(buffer, allZero);
    return GST_FLOW_OK;
}

void setEqualizerBandGains(GstElement* element, double lowDb, double midDb, double highDb)
{
    if (!element)
        return;
    // Variadic arguments aren't converted to the property type, so each value must already be a
    // double; nullptr ends the list.
    g_object_set(element, "band0", clampEqGainDb(lowDb), "band1", clampEqGainDb(midDb), "band2",
                 clampEqGainDb(highDb), nullptr);
}

} // namespace kelmar
