/*
 * Decides whether program output runs in 4k and which screen it goes to. A set option wins over
 * the stored setting, and the first decision is kept as an application property, so later calls
 * return it whatever they pass.
 */
#include "runtime/startup.h"

#include "runtime/settingskeys.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

#include "runtime/productprofile.h"

namespace kelmar {

bool readProgramOutput4kSetting(QSettings& settings)
{
    return settings.value(QLatin1String(kelmar::SettingsKey::ProgramOutput4k), false).toBool();
}

bool resolveProgramOutput4k(bool optionSet)
{
    // Without an application object the answer is false, even for a set option, and nothing is
    // remembered.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    const QVariant decided = app->property(kelmar::kStartupProgramOutput4kProperty);
    if (decided.isValid())
        return decided.toBool();
    bool result = optionSet;
    if (!result) {
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        result = readProgramOutput4kSetting(settings);
    }
    app->setProperty(kelmar::kStartupProgramOutput4kProperty, result);
    return result;
}

QScreen* selectProgramOutputScreen()
{
    QScreen* primary = QGuiApplication::primaryScreen();
    const auto screens = QGuiApplication::screens();
    // Takes the first non-primary screen; with a single screen the primary is returned.
    for (QScreen* screen : screens) {
        if (screen != primary)
            return screen;
    }
    return primary;
}

} // namespace kelmar
