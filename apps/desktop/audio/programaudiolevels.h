#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kelmar {

struct AudioMeterReading {
    double leftDb = -60.0;
    double rightDb = -60.0;
    bool clipped = false;
    bool operator==(const AudioMeterReading&) const = default;
};

struct TimedMeterSample {
    std::uint64_t runningTime = GST_CLOCK_TIME_NONE;
    double leftDb = -60.0;
    double rightDb = -60.0;
    bool clipped = false;
};

struct TimedMeters {
    AudioMeterReading deckInput;
    AudioMeterReading deckItem;
    AudioMeterReading program;
    AudioMeterReading bgmPostFader;
};

// Pending readings, oldest first, in storage taken once: a streaming thread that queues one never
// allocates. When full, the newest pushes the oldest out.
class MeterSampleQueue {
public:
    explicit MeterSampleQueue(std::size_t capacity) : m_samples(capacity) {}
    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }
    const TimedMeterSample& front() const { return m_samples[m_first]; }
    void pop_front()
    {
        m_first = (m_first + 1) % m_samples.size();
        --m_size;
    }
    void push_back(const TimedMeterSample& sample)
    {
        if (m_size == m_samples.size())
            pop_front();
        m_samples[(m_first + m_size) % m_samples.size()] = sample;
        ++m_size;
    }
    void clear() { m_first = m_size = 0; }

private:
    std::vector<TimedMeterSample> m_samples;
    std::size_t m_first = 0;
    std::size_t m_size = 0;
};

// The ON AIR meter state: "level" readings wait until the clock of the pipeline that plays them has
// reached their running time, so the meters follow what is heard.
class ProgramAudioLevels {
public:
    static constexpr std::size_t kMaxQueuedSamples = 2048;

    ProgramAudioLevels() = default;
    ~ProgramAudioLevels();
    ProgramAudioLevels(const ProgramAudioLevels&) = delete;
    ProgramAudioLevels& operator=(const ProgramAudioLevels&) = delete;

    // No lock: must run before any metered pipeline can post messages.
    void setOutputLevelElements(GstElement* programLevel, GstElement* bgmInputLevel, GstElement* bgmPostFaderLevel);
    void setDeckLevelElements(GstElement* deckInputLevel, GstElement* deckItemLevel, bool deckMeteringOn);
    void resetDeckMeters(bool deckMeteringOn);
    void setDeckMetering(bool on);
    void setDeckPlaying(bool playing) { m_deckPlaying.store(playing); }
    bool isDeckPlaying() const { return m_deckPlaying.load(); }
    void setBgmMetering(bool on);
    void resetBgmMeters();
    void handleLevelMessage(GstMessage* message);
    TimedMeters takeTimedMeters(GstElement* deckPipeline, GstElement* programPipeline);
    AudioMeterReading bgmInputMeter() const;

    GstElement* programLevelElement() const { return m_programLevelElement; }
    GstElement* bgmPostFaderLevelElement() const { return m_bgmPostFaderLevelElement; }
    std::uint64_t generation() const { return m_generation.load(); }

    // Holds the state as the GUI thread does while it fetches readings.
    std::unique_lock<std::mutex> lockedForTesting() const { return std::unique_lock(m_mutex); }

    static bool readLevelPeaks(const GValue* value, double& left, double& right);
    static double levelToDb(double x);
    static GstClockTime runningTimeOf(GstElement* element);

private:
    void meteringReset(bool deckMeteringOn);

    GstElement* m_programLevelElement = nullptr;
    GstElement* m_bgmInputLevelElement = nullptr;
    GstElement* m_bgmPostFaderLevelElement = nullptr;
    std::atomic<bool> m_deckPlaying{false};
    std::atomic<bool> m_deckMetering{false};
    std::atomic<bool> m_bgmMetering{false};
    std::atomic<bool> m_anyMetering{false};
    std::atomic<std::uint64_t> m_generation{0};
    mutable std::mutex m_mutex;
    GstElement* m_deckInputLevelElement = nullptr;
    GstElement* m_deckItemLevelElement = nullptr;
    MeterSampleQueue m_deckInputQueue{kMaxQueuedSamples}, m_deckItemQueue{kMaxQueuedSamples},
        m_programQueue{kMaxQueuedSamples}, m_bgmPostFaderQueue{kMaxQueuedSamples};
    AudioMeterReading m_deckInputReading, m_deckItemReading, m_programReading, m_bgmInputReading,
        m_bgmPostFaderReading;
};

} // namespace kelmar
