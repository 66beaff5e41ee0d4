/*
 * Turns GStreamer level messages into meter readings that change when the sound they measure is
 * played. handleLevelMessage runs on streaming threads and queues each reading with its running
 * time; takeTimedMeters later moves every queue forward to the present time of its pipeline and
 * returns the newest reading due. Queues and readings are guarded by m_mutex, while the metering
 * switches and m_generation are atomics that let a message be refused early. A reset raises
 * m_generation, so a message whose handling began before the reset cannot fill the emptied queues.
 */
#include "audio/programaudiolevels.h"

#include <cmath>
#include <utility>

namespace kelmar {

namespace {

// Takes the new reference before dropping the old one, so passing the element already held cannot
// destroy it in between.
void swapReference(GstElement*& slot, GstElement* element)
{
    GstElement* previous = slot;
    slot = element ? GST_ELEMENT(gst_object_ref(element)) : nullptr;
    if (previous)
        gst_object_unref(previous);
}

void release(GstElement*& element)
{
    if (element)
        gst_object_unref(element);
    element = nullptr;
}

// The type is checked first because g_value_get_double is only valid on a value that holds a
// double.
bool doubleAt(const GValue* value, double& out)
{
    if (!value || !G_VALUE_HOLDS_DOUBLE(value))
        return false;
    out = g_value_get_double(value);
    return true;
}

// Moves the reading to the newest sample that is due and leaves later ones queued. With samples at
// 10, 15 and 20 ms and until at 16 ms, the reading becomes the one from 15 ms and 20 ms stays. If
// none is due, the reading keeps its value.
void release(MeterSampleQueue& queue, GstClockTime until, AudioMeterReading& reading)
{
    while (!queue.empty() && queue.front().runningTime <= until) {
        const TimedMeterSample& s = queue.front();
        reading = {s.leftDb, s.rightDb, s.clipped};
        queue.pop_front();
    }
}

} // namespace

ProgramAudioLevels::~ProgramAudioLevels()
{
    release(m_programLevelElement);
    release(m_bgmInputLevelElement);
    release(m_bgmPostFaderLevelElement);
    release(m_deckInputLevelElement);
    release(m_deckItemLevelElement);
}

void ProgramAudioLevels::setOutputLevelElements(GstElement* programLevel, GstElement* bgmInputLevel,
                                                GstElement* bgmPostFaderLevel)
{
    swapReference(m_programLevelElement, programLevel);
    swapReference(m_bgmInputLevelElement, bgmInputLevel);
    swapReference(m_bgmPostFaderLevelElement, bgmPostFaderLevel);
}

// The caller must hold m_mutex. BGM post-fader readings stay, since they do not depend on which
// deck is metered.
void ProgramAudioLevels::meteringReset(bool deckMeteringOn)
{
    ++m_generation;
    m_deckMetering.store(deckMeteringOn);
    m_anyMetering.store(deckMeteringOn || m_bgmMetering.load());
    m_deckInputQueue.clear();
    m_deckItemQueue.clear();
    m_programQueue.clear();
    m_deckInputReading = m_deckItemReading = m_programReading = AudioMeterReading{};
}

void ProgramAudioLevels::setDeckLevelElements(GstElement* deckInputLevel, GstElement* deckItemLevel,
                                              bool deckMeteringOn)
{
    m_deckPlaying.store(false);
    // References are taken before the lock and the old ones, swapped into input and item, are
    // dropped after it. That keeps the locked part short, which matters because handleLevelMessage
    // discards a reading when it finds the lock taken.
    GstElement* input = deckInputLevel ? GST_ELEMENT(gst_object_ref(deckInputLevel)) : nullptr;
    GstElement* item = deckItemLevel ? GST_ELEMENT(gst_object_ref(deckItemLevel)) : nullptr;
    {
        std::lock_guard lock(m_mutex);
        std::swap(input, m_deckInputLevelElement);
        std::swap(item, m_deckItemLevelElement);
        meteringReset(deckMeteringOn);
    }
    release(input);
    release(item);
}

// Same reset as setDeckLevelElements, but the deck's level elements stay in place.
void ProgramAudioLevels::resetDeckMeters(bool deckMeteringOn)
{
    m_deckPlaying.store(false);
    std::lock_guard lock(m_mutex);
    meteringReset(deckMeteringOn);
}

// Only flips the switches: queued samples and the last readings stay, unlike in resetDeckMeters.
void ProgramAudioLevels::setDeckMetering(bool on)
{
    m_deckMetering.store(on);
    m_anyMetering.store(on || m_bgmMetering.load());
    m_deckPlaying.store(on);
}

void ProgramAudioLevels::setBgmMetering(bool on)
{
    // A repeated call with the same value ends here, so it does not blank meters that are running.
    if (m_bgmMetering.exchange(on) == on)
        return;
    std::lock_guard lock(m_mutex);
    ++m_generation;
    m_programQueue.clear();
    m_programReading = AudioMeterReading{};
    m_bgmPostFaderQueue.clear();
    m_bgmPostFaderReading = AudioMeterReading{};
    m_anyMetering.store(on || m_deckMetering.load());
}

void ProgramAudioLevels::resetBgmMeters()
{
    std::lock_guard lock(m_mutex);
    m_bgmInputReading = AudioMeterReading{};
    m_bgmPostFaderQueue.clear();
    m_bgmPostFaderReading = AudioMeterReading{};
}

// Accepts the three container types that may carry the peaks. A mono signal gives its one value to
// both sides, channels after the second are ignored, and an empty container fails. On false, left
// may already be written, so callers must discard both.
bool ProgramAudioLevels::readLevelPeaks(const GValue* value, double& left, double& right)
{
    static const GType valueArrayType = g_type_from_name("GValueArray");
    static const GType gstArrayType = g_type_from_name("GstValueArray");
    static const GType gstListType = g_type_from_name("GstValueList");
    if (!value)
        return false;
    const GType type = G_VALUE_TYPE(value);
    const GValue* first = nullptr;
    const GValue* second = nullptr;
    if (valueArrayType && g_type_is_a(type, valueArrayType)) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        auto* array = static_cast<GValueArray*>(g_value_get_boxed(value));
        if (!array || array->n_values == 0)
            return false;
        first = g_value_array_get_nth(array, 0);
        second = array->n_values > 1 ? g_value_array_get_nth(array, 1) : first;
        G_GNUC_END_IGNORE_DEPRECATIONS
    } else if (gstArrayType && type == gstArrayType) {
        const guint size = gst_value_array_get_size(value);
        if (size == 0)
            return false;
        first = gst_value_array_get_value(value, 0);
        second = size > 1 ? gst_value_array_get_value(value, 1) : first;
    } else if (gstListType && type == gstListType) {
        const guint size = gst_value_list_get_size(value);
        if (size == 0)
            return false;
        first = gst_value_list_get_value(value, 0);
        second = size > 1 ? gst_value_list_get_value(value, 1) : first;
    } else {
        return false;
    }
    return doubleAt(first, left) && doubleAt(second, right);
}

// Limits a level to the meter range: -72.5 gives -60, -12.4 stays and 3.2 gives 0. Digital silence
// arrives as minus infinity and is caught by the finite check, as is NaN.
double ProgramAudioLevels::levelToDb(double x)
{
    if (!std::isfinite(x))
        return -60.0;
    return x < -60.0 ? -60.0 : (x > 0.0 ? 0.0 : x);
}

GstClockTime ProgramAudioLevels::runningTimeOf(GstElement* element)
{
    if (!element)
        return GST_CLOCK_TIME_NONE;
    GstClock* clock = gst_element_get_clock(element);
    if (!clock)
        return GST_CLOCK_TIME_NONE;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(element);
    // The times are unsigned, so a clock still behind the base time would wrap to a huge value and
    // release every queued sample at once. Normally a clock at 105 s and a base time of 100 s give
    // 5 s.
    if (!GST_CLOCK_TIME_IS_VALID(now) || !GST_CLOCK_TIME_IS_VALID(base) || now < base)
        return GST_CLOCK_TIME_NONE;
    return now - base;
}

void ProgramAudioLevels::handleLevelMessage(GstMessage* message)
{
    // Read before anything else, so that a reset at any later point shows up in the comparison
    // made under the lock.
    const std::uint64_t g0 = m_generation.load();
    const GstStructure* structure = gst_message_get_structure(message);
    if (!structure || !gst_structure_has_name(structure, "level"))
        return;
    const GstObject* src = GST_MESSAGE_SRC(message);
    const bool bgmInput = src && src == GST_OBJECT_CAST(m_bgmInputLevelElement);
    // BGM input is metered whatever the switches say; other messages leave here cheaply while no
    // metering is on.
    if (!bgmInput && !m_anyMetering.load())
        return;
    double left = 0.0, right = 0.0;
    if (!readLevelPeaks(gst_structure_get_value(structure, "peak"), left, right))
        return;
    guint64 runningTime = GST_CLOCK_TIME_NONE;
    if (!gst_structure_get_uint64(structure, "running-time", &runningTime) || !GST_CLOCK_TIME_IS_VALID(runningTime))
        return;
    // Clipping is judged on the raw peaks, because levelToDb cuts everything above 0 down to 0.
    const TimedMeterSample sample{runningTime, levelToDb(left), levelToDb(right), left >= 0.0 || right >= 0.0};

    // A streaming thread never waits here for the GUI thread, which a busy machine may keep off its
    // CPU while it holds the lock: a reading that finds the state busy is dropped, and the next
    // comes 5 ms later.
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    if (bgmInput) {
        // Stored at once and not queued, so this meter does not wait for the sound to be heard.
        m_bgmInputReading = {sample.leftDb, sample.rightDb, sample.clipped};
        return;
    }
    // Checked again under the lock, since metering may have been switched off or reset since the
    // first check.
    if (!m_anyMetering.load() || m_generation.load() != g0)
        return;
    MeterSampleQueue* queue = nullptr;
    if (src == GST_OBJECT_CAST(m_programLevelElement)) {
        queue = &m_programQueue;
    } else if (m_bgmPostFaderLevelElement && src == GST_OBJECT_CAST(m_bgmPostFaderLevelElement)) {
        if (!m_bgmMetering.load())
            return;
        queue = &m_bgmPostFaderQueue;
    } else if (m_deckInputLevelElement && src == GST_OBJECT_CAST(m_deckInputLevelElement)) {
        queue = &m_deckInputQueue;
    } else if (m_deckItemLevelElement && src == GST_OBJECT_CAST(m_deckItemLevelElement)) {
        queue = &m_deckItemQueue;
    } else {
        return;
    }
    // A full queue loses its oldest sample. At one reading every 5 ms, 2048 samples cover about 10
    // seconds.
    queue->push_back(sample);
}

TimedMeters ProgramAudioLevels::takeTimedMeters(GstElement* deckPipeline, GstElement* programPipeline)
{
    // Both times are read before locking to keep the lock short. Deck input follows the deck
    // pipeline's time, and the other three meters follow the PROGRAM pipeline's. An invalid time
    // leaves its queues and readings as they are.
    const GstClockTime tDeck = runningTimeOf(deckPipeline);
    const GstClockTime tProgram = runningTimeOf(programPipeline);
    std::lock_guard lock(m_mutex);
    if (GST_CLOCK_TIME_IS_VALID(tDeck))
        release(m_deckInputQueue, tDeck, m_deckInputReading);
    if (GST_CLOCK_TIME_IS_VALID(tProgram)) {
        release(m_deckItemQueue, tProgram, m_deckItemReading);
        release(m_programQueue, tProgram, m_programReading);
        release(m_bgmPostFaderQueue, tProgram, m_bgmPostFaderReading);
    }
    return {m_deckInputReading, m_deckItemReading, m_programReading, m_bgmPostFaderReading};
}

AudioMeterReading ProgramAudioLevels::bgmInputMeter() const
{
    std::lock_guard lock(m_mutex);
    return m_bgmInputReading;
}

} // namespace kelmar
