#include "audio/programoutputreceivers.h"

#include <atomic>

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
    const gint64 ahead = gint64(runningTime + baseTime) - gint64(clockTime);
    return std::uint64_t(gint64(now) + ahead / 100);
}

namespace {
std::atomic<ProgramAudioReceiver> g_networkVideoReceiver{nullptr};
}

void setNetworkVideoProgramAudioReceiver(ProgramAudioReceiver receiver)
{
    g_networkVideoReceiver = receiver;
}

void pushNetworkVideoProgramAudio(GstBuffer* buffer, std::uint64_t timestamp100ns)
{
    if (const ProgramAudioReceiver receiver = g_networkVideoReceiver.load())
        receiver(buffer, timestamp100ns);
}

} // namespace kelmar
