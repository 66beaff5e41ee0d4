/*
 * Keeps the process-wide record of own camera paths and checks a device against it under the
 * record's mutex.
 */
#include "media/ownvirtualcamera.h"

namespace kelmar {

OwnVirtualCameraRegistry& ownVirtualCameraRegistry()
{
    static OwnVirtualCameraRegistry registry;
    return registry;
}

bool checkNotOwnVirtualCamera(const QString& devicePath, QString* error)
{
    OwnVirtualCameraRegistry& registry = ownVirtualCameraRegistry();
    std::lock_guard lock(registry.mutex);
    QString reason;
    // While identification is pending every device is refused, since the path list cannot yet rule
    // one out.
    if (registry.identificationPending)
        reason = QStringLiteral("Virtual camera identification is initializing. Retry when device discovery completes.");
    else if (registry.devicePaths.contains(devicePath, Qt::CaseInsensitive))
        reason = QStringLiteral("KELMAR cannot read its own virtual camera because this would create a video feedback loop.");
    // Written on success too, clearing any earlier text.
    if (error)
        *error = reason;
    return reason.isEmpty();
}

} // namespace kelmar
