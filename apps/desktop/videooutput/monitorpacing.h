#pragma once

#include <gst/gst.h>

namespace kelmar {

// Lets at most one frame per 33.3 ms of running time through to the monitor window; a DISCONT
// buffer, a new segment, a flush or a new stream lets the next frame through at once.
class MonitorPacing {
public:
    static constexpr GstClockTime kFrameInterval = 33333333;

    MonitorPacing() { reset(); }
    void reset();
    void onEvent(GstEvent* event);
    bool letThrough(GstBuffer* buffer); // false: drop it

private:
    GstSegment m_segment;
    GstClockTime m_lastRunningTime = GST_CLOCK_TIME_NONE;
};

} // namespace kelmar
