/*
 * Stamps video frames from a wall-clock base and a steady start point that are taken together,
 * once per process.
 */
#include "videooutput/networkvideotime.h"

#include <QDateTime>

#include <chrono>
#include <mutex>

std::uint64_t networkVideoTimestampNow()
{
    static std::once_flag once;
    static std::uint64_t base = 0;
    static std::chrono::steady_clock::time_point start;
    std::call_once(once, [] {
        // A millisecond has 10000 units of 100 ns.
        base = std::uint64_t(QDateTime::currentMSecsSinceEpoch()) * 10000u;
        start = std::chrono::steady_clock::now();
    });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return base + std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100);
}
