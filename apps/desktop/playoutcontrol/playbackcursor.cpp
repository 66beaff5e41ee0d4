/*
 * Moves a position between a start and an end by the elapsed time fed to it. Until arm has
 * accepted a range, advancing, seeking, rewinding and finishing change nothing.
 */
#include "playoutcontrol/playouttypes.h"

#include <algorithm>

namespace kelmar {

void PlaybackCursor::arm(qint64 start, std::optional<qint64> end, bool running)
{
    if (start < 0 || !end || *end <= start) {
        reset();
        return;
    }
    m_start = start;
    m_end = *end;
    m_current = start;
    m_running = running;
}

bool PlaybackCursor::advance(qint64 elapsedMs)
{
    if (!isValid() || !m_running || elapsedMs < 1)
        return false;
    if (m_current >= m_end)
        return false;
    // Comparing with the distance left avoids overflowing the sum: at 4980 of 5000, a 40 ms step
    // lands on 5000, stops and returns true.
    if (elapsedMs >= m_end - m_current) {
        m_current = m_end;
        m_running = false;
        return true;
    }
    m_current += elapsedMs;
    return false;
}

void PlaybackCursor::seek(qint64 ms)
{
    if (isValid())
        m_current = std::clamp(ms, m_start, m_end);
}

void PlaybackCursor::rewind(bool running)
{
    if (!isValid())
        return;
    m_current = m_start;
    m_running = running;
}

void PlaybackCursor::finish()
{
    if (!isValid())
        return;
    m_current = m_end;
    m_running = false;
}

void PlaybackCursor::startRunning()
{
    if (isValid())
        m_running = true;
}

void PlaybackCursor::reset()
{
    *this = PlaybackCursor();
}

} // namespace kelmar
