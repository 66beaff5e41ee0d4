/*
 * Turns a buffer's presentation time into program clock time and hands program audio to a fixed
 * table of callbacks. Registration changes the table under a mutex, while the push path loads the
 * atomic slots without it, so the streaming thread doesn't wait for a writer.
 */
#include "audio/programoutputreceivers.h"

#include <array>
#include <atomic>
#include <mutex>

namespace kelmar {

std::uint64_t programTapTimestamp(std::uint64_t now, const GstSegment* segment, GstClockTime pts,
                                  GstClockTime baseTime, GstClockTime clockTime)
{
    if (!segment || segment->format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(pts)
        || !GST_CLOCK_TIME_IS_VALID(baseTime) || !GST_CLOCK_TIME_IS_VALID(clockTime))
        return now;
    const GstClockTime runningTime = gst_segment_to_running_time(segment, GST_FORMAT_TIME, pts);
    if (!GST_CLOCK_TIME_IS_VALID(runningTime))
        return now;
    // Signed, as a late buffer lies behind the clock and must move the result before now.
    const gint64 ahead = gint64(runningTime + baseTime) - gint64(clockTime);
    // Nanoseconds become 100 ns units: a buffer 20 ms ahead adds 20,000,000 / 100 = 200,000.
    return std::uint64_t(gint64(now) + ahead / 100);
}

namespace {

// Readers only load the slots; writers take the mutex so a receiver is never added twice.
std::array<std::atomic<ProgramAudioReceiver>, kMaxProgramAudioReceivers> g_receivers{};
std::mutex g_receiversMutex;
ProgramAudioReceiver g_networkVideoReceiver = nullptr;

bool addLocked(ProgramAudioReceiver receiver)
{
    if (!receiver)
        return false;
    // The whole table is searched before a slot is taken: removal leaves holes, so a receiver in
    // slot 1 would otherwise be added again in an emptied slot 0.
    for (const auto& slot : g_receivers) {
        if (slot.load() == receiver)
            return true;
    }
    for (auto& slot : g_receivers) {
        if (!slot.load()) {
            slot.store(receiver);
            return true;
        }
    }
    return false;
}

void removeLocked(ProgramAudioReceiver receiver)
{
    for (auto& slot : g_receivers) {
        if (receiver && slot.load() == receiver)
            slot.store(nullptr);
    }
}

} // namespace

bool addProgramAudioReceiver(ProgramAudioReceiver receiver)
{
    std::lock_guard lock(g_receiversMutex);
    return addLocked(receiver);
}

void removeProgramAudioReceiver(ProgramAudioReceiver receiver)
{
    std::lock_guard lock(g_receiversMutex);
    removeLocked(receiver);
    // Otherwise setting the same network receiver again would return early and leave it off the
    // list.
    if (receiver == g_networkVideoReceiver)
        g_networkVideoReceiver = nullptr;
}

void pushProgramAudioToReceivers(GstBuffer* buffer, std::uint64_t timestamp100ns)
{
    for (const auto& slot : g_receivers) {
        if (const ProgramAudioReceiver receiver = slot.load())
            receiver(buffer, timestamp100ns);
    }
}

void setNetworkVideoProgramAudioReceiver(ProgramAudioReceiver receiver)
{
    std::lock_guard lock(g_receiversMutex);
    if (g_networkVideoReceiver == receiver)
        return;
    removeLocked(g_networkVideoReceiver);
    // Stays null when the add fails, so the same receiver can be tried again.
    g_networkVideoReceiver = addLocked(receiver) ? receiver : nullptr;
}

} // namespace kelmar
