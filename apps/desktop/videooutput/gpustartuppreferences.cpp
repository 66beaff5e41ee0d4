/*
 * Reads the GPU adapter id and the software decoding flag from the INI settings and holds them as
 * properties of the application object. The two getters read those properties and do not freeze
 * anything themselves, so before the freeze they return an empty id and false.
 */
#include "videooutput/gpustartuppreferences.h"

#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"

#include <QCoreApplication>
#include <QSettings>
#include <QVariant>

namespace kelmar {

void freezeStartupGpuPreferences()
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object nothing is marked as frozen, so a later call can still read
    // the settings.
    if (!app || app->property(kelmar::kGpuPreferencesFrozenProperty).toBool())
        return;
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    app->setProperty(kelmar::kGpuStartupAdapterIdProperty,
                     settings.value(QLatin1String(kelmar::SettingsKey::GpuAdapterId), QString()).toString());
    app->setProperty(kelmar::kGpuStartupSoftwareDecodingProperty,
                     settings.value(QLatin1String(kelmar::SettingsKey::SoftwareDecoding), false).toBool());
    app->setProperty(kelmar::kGpuPreferencesFrozenProperty, true);
}

QString startupGpuAdapterId()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app ? app->property(kGpuStartupAdapterIdProperty).toString() : QString();
}

bool startupSoftwareDecoding()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->property(kGpuStartupSoftwareDecodingProperty).toBool();
}

} // namespace kelmar
