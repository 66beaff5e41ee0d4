#pragma once

#include "inputs/devicemonitorfront.h"
#include "inputs/inputdevicebackends.h"
#include "inputs/inputdevices.h"

namespace kelmar {

// The video capture devices the operator can add as live inputs, sorted by name; never the
// system's own virtual camera.
class UvcDeviceMonitor : public DeviceMonitorFront<UvcDevice> {
    Q_OBJECT

public:
    // The provider is a parameter so tests can put a scripted one in.
    explicit UvcDeviceMonitor(QObject* parent = nullptr, const char* providerFactory = kelmar::kCameraProviderFactory);

    // Runs on the monitor's worker thread.
    static QList<UvcDevice> collectUvcDevices(GstDeviceProvider* provider);
};

// The camera's link in `linkFolder` that resolves to its device node, else the node itself.
QString stableCameraPath(const QString& node, const QString& linkFolder = QString::fromLatin1(kelmar::kCameraStableLinkFolder));

} // namespace kelmar
