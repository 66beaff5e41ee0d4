#pragma once

#include <QString>
#include <QStringList>

#include <mutex>

namespace kelmar {

// The device paths of the system's own virtual camera, which no capture path may open: reading it
// would feed the program picture back into itself. One record per process.
struct OwnVirtualCameraRegistry {
    std::mutex mutex;
    QStringList devicePaths;
    bool identificationPending = false;
};

// Readers and writers take the record's mutex themselves.
OwnVirtualCameraRegistry& ownVirtualCameraRegistry();

// False, with the reason in `error` (may be null), when the device must not be opened.
bool checkNotOwnVirtualCamera(const QString& devicePath, QString* error);

} // namespace kelmar
