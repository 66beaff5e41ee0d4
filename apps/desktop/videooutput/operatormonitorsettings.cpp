/*
 * Loads and saves the operator monitor record through QSettings, so that a missing or unusable
 * entry still gives a value in range. Reading does all the limiting; writing stores the record
 * unchanged, and its limits take effect at the next read. The five field flags are handled by
 * index through a table of member pointers, which ties each name to its member for both
 * directions.
 */
#include "videooutput/operatormonitorsettings.h"

#include "runtime/settingskeys.h"

#include <QSettings>

#include <algorithm>

namespace kelmar {

namespace K = kelmar::SettingsKey;

namespace {

// Same order as kOperatorMonitorFieldNames: fieldKey takes the name and this table the member by
// the same index, so swapping entries in one of them would store a flag under another field's key.
constexpr bool OperatorMonitorSettings::* kFields[] = {
    &OperatorMonitorSettings::remaining, &OperatorMonitorSettings::file, &OperatorMonitorSettings::modes,
    &OperatorMonitorSettings::rate, &OperatorMonitorSettings::pages};

QString fieldKey(int index)
{
    return QStringLiteral("operatorMonitor/") + QLatin1String(kOperatorMonitorFieldNames[index]);
}

// Text that QColor cannot parse gives an invalid colour, which is replaced by the fallback; a
// missing key takes the same fallback by its name.
QColor readColor(QSettings& settings, const char* key, const QColor& fallback)
{
    const QColor color(settings.value(QLatin1String(key), fallback.name()).toString());
    return color.isValid() ? color : fallback;
}

} // namespace

bool OperatorMonitorSettings::* operatorMonitorField(int index)
{
    // The index is not checked; it has to be 0 to 4.
    return kFields[index];
}

OperatorMonitorSettings readOperatorMonitorSettings(QSettings& settings)
{
    OperatorMonitorSettings value;
    const OperatorMonitorSettings defaults;
    value.screen = settings.value(QLatin1String(K::OperatorMonitorScreen), QString()).toString();
    value.information = settings.value(QLatin1String(K::OperatorMonitorInformation), false).toBool();
    value.timerEnabled = settings.value(QLatin1String(K::OperatorTimerEnabled), false).toBool();
    // The 300 applies only to a missing key. Text that is not a number converts to 0 and is raised
    // to 1 second. The upper limit of 59999 seconds is 999:59.
    value.timerDurationSeconds =
        std::clamp(settings.value(QLatin1String(K::OperatorTimerDurationSeconds), 300).toInt(), 1, 59999);
    value.timerWarning1Minutes =
        std::clamp(settings.value(QLatin1String(K::OperatorTimerWarning1Minutes), 2).toInt(), 0, 999);
    // The second warning can't come earlier than the first, so it is capped by the value just
    // limited above: stored 2 and 5 minutes read as 2 and 2, and a negative second value reads as
    // 0.
    value.timerWarning2Minutes = std::max(
        0, std::min(settings.value(QLatin1String(K::OperatorTimerWarning2Minutes), 1).toInt(), value.timerWarning1Minutes));
    value.timerWarning1Color = readColor(settings, K::OperatorTimerWarning1Color, defaults.timerWarning1Color);
    value.timerWarning2Color = readColor(settings, K::OperatorTimerWarning2Color, defaults.timerWarning2Color);
    for (int i = 0; i < int(std::size(kFields)); ++i)
        value.*kFields[i] = settings.value(fieldKey(i), true).toBool();
    return value;
}

bool writeOperatorMonitorSettings(QSettings& settings, const OperatorMonitorSettings& value)
{
    // HexRgb stores colours as "#rrggbb", the form readColor parses; an alpha value is not kept.
    QList<QPair<QString, QVariant>> values{
        {K::OperatorMonitorScreen, value.screen},
        {K::OperatorMonitorInformation, value.information},
        {K::OperatorTimerEnabled, value.timerEnabled},
        {K::OperatorTimerDurationSeconds, value.timerDurationSeconds},
        {K::OperatorTimerWarning1Minutes, value.timerWarning1Minutes},
        {K::OperatorTimerWarning2Minutes, value.timerWarning2Minutes},
        {K::OperatorTimerWarning1Color, value.timerWarning1Color.name(QColor::HexRgb)},
        {K::OperatorTimerWarning2Color, value.timerWarning2Color.name(QColor::HexRgb)},
    };
    for (int i = 0; i < int(std::size(kFields)); ++i)
        values.append({fieldKey(i), value.*kFields[i]});
    return kelmar::writeSettingsValues(settings, values);
}

} // namespace kelmar
