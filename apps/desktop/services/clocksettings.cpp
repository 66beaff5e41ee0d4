#include "services/clocksettings.h"

#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"

#include <QFontDatabase>
#include <QSettings>

#include <algorithm>

namespace kelmar {

namespace K = kelmar::SettingsKey;

QFont readTimeDisplayFont()
{
    const QSettings settings(settingsFilePath(), QSettings::IniFormat);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QString family = settings.value(QLatin1String(K::TimeFontFamily)).toString();
    if (!family.isEmpty())
        font.setFamily(family);
    font.setPointSize(std::clamp(settings.value(QLatin1String(K::TimeFontSize), 12).toInt(), 8, 48));
    font.setWeight(QFont::DemiBold);
    return font;
}

bool readRemainingTotalDefault()
{
    return QSettings(settingsFilePath(), QSettings::IniFormat).value(QLatin1String(K::RemainingTotal), false).toBool();
}

} // namespace kelmar
