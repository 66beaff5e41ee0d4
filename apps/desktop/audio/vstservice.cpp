#include "audio/vstservice.h"

#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <atomic>

namespace kelmar {

namespace {
std::atomic<bool> g_pluginsEnabled{false};
}

VstService::VstService()
{
    reloadSettings();
}

VstService* VstService::instance()
{
    static VstService service;
    return &service;
}

bool VstService::hostAvailable()
{
    static const bool available =
        QFileInfo(QDir(executableFolder()).filePath(QStringLiteral("audio-addons/kelmar-vst3-addon"))).isFile();
    return available;
}

bool VstService::pluginsEnabled()
{
    return g_pluginsEnabled.load();
}

void VstService::processBlock(int, float*, unsigned)
{
    // No plug-in runs: the samples stay as they are (dry).
}

void VstService::reloadSettings()
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    const bool enabled = hostAvailable() && settings.value(QLatin1String(SettingsKey::UseVstPlugins), false).toBool();
    if (g_pluginsEnabled.exchange(enabled) != enabled)
        emit changed();
}

bool VstService::setPluginsEnabled(bool enabled)
{
    if (enabled && !hostAvailable())
        return false;
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    if (!writeSettingsValues(settings, {{QLatin1String(SettingsKey::UseVstPlugins), enabled}}))
        return false;
    reloadSettings();
    return true;
}

} // namespace kelmar
