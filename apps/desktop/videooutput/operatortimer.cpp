/*
 * Runs the countdown without a tick of its own: the state holds the milliseconds left at the last
 * start and the clock reading of that start, and the current value is worked out whenever it is
 * asked for. Start, pause and reset move those two numbers, while operatorTimerJson turns a
 * reading into seconds, text and warning stage. All readings have to come from the same clock.
 */
#include "videooutput/operatortimer.h"

#include <algorithm>

namespace kelmar {

void OperatorTimerState::applySettings(const OperatorMonitorSettings& settings, std::int64_t now)
{
    // Compared before the new settings are stored, since afterwards no difference would be left to
    // see. The reset comes after, because it takes its duration from appliedSettings.
    const bool resets = settings.timerEnabled != appliedSettings.timerEnabled
        || settings.timerDurationSeconds != appliedSettings.timerDurationSeconds;
    appliedSettings = settings;
    if (resets)
        reset(now);
}

void OperatorTimerState::start(std::int64_t now)
{
    // A second start while running is ignored: moving startedAtMs forward would give the elapsed
    // time back. After a pause, the count resumes from remainingMs.
    if (!appliedSettings.timerEnabled || running)
        return;
    startedAtMs = now;
    running = true;
    started = true;
}

void OperatorTimerState::pause(std::int64_t now)
{
    if (!running)
        return;
    // Books the elapsed time: 300000 ms started at 1000 and paused at 6000 leaves 295000. A
    // reading older than the start counts as no time passed. The started flag stays set, so a
    // paused timer keeps its warning.
    remainingMs -= std::max<std::int64_t>(0, now - startedAtMs);
    running = false;
}

void OperatorTimerState::reset(std::int64_t now)
{
    remainingMs = std::int64_t(appliedSettings.timerDurationSeconds) * 1000;
    startedAtMs = now;
    running = false;
    started = false;
}

std::int64_t OperatorTimerState::remainingAt(std::int64_t now) const
{
    return running ? remainingMs - std::max<std::int64_t>(0, now - startedAtMs) : remainingMs;
}

std::int64_t operatorTimerSeconds(std::int64_t remainingMs)
{
    // 1 ms and 1000 ms both give 1, so the display reaches 0 only when the time is up; -999 still
    // gives 0 and -1000 gives -1.
    return remainingMs > 0 ? (remainingMs + 999) / 1000 : remainingMs / 1000;
}

QString operatorTimerText(std::int64_t seconds)
{
    // The sign is split off so that minutes and seconds are both divided from a positive number:
    // -75 becomes 1 and 15 with one minus in front.
    const std::int64_t magnitude = seconds < 0 ? -seconds : seconds;
    return QStringLiteral("%1%2:%3")
        .arg(seconds < 0 ? QString(QChar(0x2212)) : QString())
        .arg(magnitude / 60, 2, 10, QLatin1Char('0'))
        .arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

QJsonObject operatorTimerJson(const OperatorTimerState& state, std::int64_t now)
{
    const OperatorMonitorSettings& settings = state.appliedSettings;
    const std::int64_t remaining = state.remainingAt(now);
    const std::int64_t seconds = operatorTimerSeconds(remaining);
    // The thresholds are compared with the milliseconds, not the rounded seconds: with a 2 minute
    // warning, 120001 ms is still stage 0 and 120000 ms is stage 1. Before the first start there
    // is no warning, even if the duration is below a threshold.
    int warning = 0;
    if (settings.timerEnabled && state.started) {
        // The second stage is tested first, so equal thresholds give stage 2.
        if (remaining <= std::int64_t(settings.timerWarning2Minutes) * 60000)
            warning = 2;
        else if (remaining <= std::int64_t(settings.timerWarning1Minutes) * 60000)
            warning = 1;
    }
    QString color;
    if (warning == 1)
        color = settings.timerWarning1Color.name(QColor::HexRgb);
    else if (warning == 2)
        color = settings.timerWarning2Color.name(QColor::HexRgb);
    return QJsonObject{
        {QStringLiteral("enabled"), settings.timerEnabled},
        {QStringLiteral("running"), state.running},
        {QStringLiteral("started"), state.started},
        {QStringLiteral("seconds"), qint64(seconds)},
        {QStringLiteral("text"), operatorTimerText(seconds)},
        {QStringLiteral("warning"), warning},
        {QStringLiteral("warningColor"), color},
    };
}

} // namespace kelmar
