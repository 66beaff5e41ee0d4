#include "videooutput/virtualcamerafeed.h"

#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"

#include <QDebug>
#include <QSettings>

#include <atomic>

namespace {

std::atomic<bool> g_enabled{false};

const QString& enabledKey()
{
    static const QString key = QLatin1String(kelmar::SettingsKey::VirtualCameraEnabled);
    return key;
}

void warnWithoutService()
{
    qWarning() << "VIRTUAL_CAMERA enabled in the settings, but no virtual camera service is available on this system";
}

} // namespace

VirtualCameraFeed::VirtualCameraFeed()
{
    loadVirtualCameraEnabled();
    if (isEnabled())
        warnWithoutService();
}

void VirtualCameraFeed::create(VirtualCameraFeed*& handle)
{
    handle = new VirtualCameraFeed;
}

void VirtualCameraFeed::destroy(VirtualCameraFeed*& handle) noexcept
{
    delete handle;
    handle = nullptr;
}

bool VirtualCameraFeed::isEnabled() const
{
    return isVirtualCameraEnabled();
}

bool isVirtualCameraEnabled()
{
    return g_enabled.load();
}

bool setVirtualCameraEnabled(bool enabled)
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    if (!kelmar::writeSettingsValues(settings, {{enabledKey(), enabled}}))
        return false;
    if (enabled && !g_enabled.exchange(true))
        warnWithoutService();
    g_enabled.store(enabled);
    return true;
}

void loadVirtualCameraEnabled()
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    g_enabled.store(settings.value(enabledKey(), false).toBool());
}

QString virtualCameraStatus()
{
    return QStringLiteral("Virtual camera unavailable: no camera service runs on this system.");
}
