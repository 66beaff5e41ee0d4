#include "videooutput/virtualcamerafeed.h"

#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"

#include <QDebug>
#include <QSettings>

VirtualCameraFeed::VirtualCameraFeed()
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    m_enabled = settings.value(QLatin1String(kelmar::SettingsKey::VirtualCameraEnabled), false).toBool();
    if (m_enabled)
        qWarning() << "VIRTUAL_CAMERA enabled in the settings, but no virtual camera service is available on this system";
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
