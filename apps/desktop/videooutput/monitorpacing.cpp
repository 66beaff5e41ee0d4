/*
 * Thins a video stream by the running time of its buffers. Events keep the segment up to date, and
 * letThrough uses it to turn timestamps into running time, so events and buffers must be passed in
 * stream order.
 */
#include "videooutput/monitorpacing.h"

namespace kelmar {

void MonitorPacing::reset()
{
    gst_segment_init(&m_segment, GST_FORMAT_TIME);
    m_lastRunningTime = GST_CLOCK_TIME_NONE;
}

void MonitorPacing::onEvent(GstEvent* event)
{
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_STOP:
    case GST_EVENT_STREAM_START:
    case GST_EVENT_EOS:
        reset();
        break;
    case GST_EVENT_SEGMENT: {
        const GstSegment* segment = nullptr;
        gst_event_parse_segment(event, &segment);
        if (segment && segment->format == GST_FORMAT_TIME) {
            gst_segment_copy_into(segment, &m_segment);
            m_lastRunningTime = GST_CLOCK_TIME_NONE;
        } else {
            reset();
        }
        break;
    }
    default:
        break;
    }
}

bool MonitorPacing::letThrough(GstBuffer* buffer)
{
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT))
        m_lastRunningTime = GST_CLOCK_TIME_NONE;
    const GstClockTime time = GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : GST_BUFFER_DTS(buffer);
    // A frame without a usable time cannot be paced; it passes and leaves the last time as it was.
    if (!GST_CLOCK_TIME_IS_VALID(time))
        return true;
    const GstClockTime running = gst_segment_to_running_time(&m_segment, GST_FORMAT_TIME, time);
    if (!GST_CLOCK_TIME_IS_VALID(running))
        return true;
    // Only frames let through move the last time. Of frames at 0, 16.7 and 33.333333 ms the middle
    // one is dropped. A time that runs backwards passes, which also keeps the unsigned subtraction
    // from wrapping.
    if (GST_CLOCK_TIME_IS_VALID(m_lastRunningTime) && running >= m_lastRunningTime
        && running - m_lastRunningTime < kFrameInterval)
        return false;
    m_lastRunningTime = running;
    return true;
}

} // namespace kelmar
