#pragma once

#include "videooutput/operatormonitorsettings.h"

#include <QJsonObject>

#include <cstdint>

namespace kelmar {

// The operator's countdown. It runs on past zero into negative time until paused or reset, and
// marks two warning stages as the remaining time falls to the thresholds. Every operation takes
// the reading of a monotonic millisecond clock.
struct OperatorTimerState {
    OperatorMonitorSettings appliedSettings;
    std::int64_t remainingMs = 300000;
    std::int64_t startedAtMs = 0;
    bool running = false;
    bool started = false;

    // A change of the enabled flag or the duration resets; the rest is taken over silently.
    void applySettings(const OperatorMonitorSettings& settings, std::int64_t now);
    void start(std::int64_t now);
    void pause(std::int64_t now);
    void reset(std::int64_t now);
    std::int64_t remainingAt(std::int64_t now) const;
};

// The remaining time in whole seconds: rounded up above zero, toward zero at or below it.
std::int64_t operatorTimerSeconds(std::int64_t remainingMs);
// "MM:SS" with at least two minute digits and U+2212 before negative times.
QString operatorTimerText(std::int64_t seconds);
// {"enabled","running","started","seconds","text","warning","warningColor"}.
QJsonObject operatorTimerJson(const OperatorTimerState& state, std::int64_t now);

} // namespace kelmar
