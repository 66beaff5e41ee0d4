#include "videooutput/drawpacing.h"

#include <algorithm>

namespace kelmar {

DrawPacing::Step DrawPacing::next(Clock::time_point now, bool cutShown)
{
    Step step;
    if (m_cut && cutShown) {
        m_cut = m_wake = false;
        step.look = step.cut = true;
        return step;
    }
    const Clock::time_point spaced = m_lastDraw + kMinSpacing;
    if (m_wake && now >= spaced) {
        m_wake = false;
        step.look = true;
        return step;
    }
    if (now >= m_next) {
        m_next += kTickInterval;
        if (now >= spaced) {
            m_wake = false;
            // A thread woken late goes on from now rather than catching up in a burst.
            if (now - m_next > kTickInterval)
                m_next = now;
            step.look = step.tick = true;
            return step;
        }
        // Just after a draw: what this tick would find is looked at once the spacing allows.
        m_wake = true;
    }
    step.until = m_wake ? std::min(m_next, spaced) : m_next;
    return step;
}

void DrawPacing::drawn(Clock::time_point now, bool cut)
{
    m_lastDraw = now;
    if (cut)
        m_next = now + kTickInterval;
}

} // namespace kelmar
