/*
 * Reads the wall clock and the steady clock once per process, then returns the wall start plus the
 * steady time elapsed since, in 100-ns units.
 */
#include "programclock/programclock.h"

#include <QDateTime>

#include <chrono>
#include <mutex>

namespace kelmar {

std::uint64_t networkVideoTimestampNow()
{
    static std::once_flag once;
    static std::uint64_t startUtc = 0;
    static std::chrono::steady_clock::time_point startSteady;
    std::call_once(once, [] {
        // Milliseconds times 10000 gives 100-ns units, so 5 ms becomes 50000.
        startUtc = std::uint64_t(QDateTime::currentMSecsSinceEpoch()) * 10000u;
        startSteady = std::chrono::steady_clock::now();
    });
    const auto elapsed = std::chrono::steady_clock::now() - startSteady;
    return startUtc + std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100);
}

} // namespace kelmar
