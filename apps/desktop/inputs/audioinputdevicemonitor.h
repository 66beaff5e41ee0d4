#pragma once

#include "inputs/devicemonitorfront.h"
#include "inputs/inputdevicebackends.h"
#include "inputs/inputdevices.h"

namespace kelmar {

// The audio capture inputs the program can use as live audio sources: the default first, then by
// name. A sink's monitor (loopback) is never offered.
class AudioInputDeviceMonitor : public DeviceMonitorFront<AudioInputDevice> {
    Q_OBJECT

public:
    // The provider is a parameter so tests can put a scripted one in.
    explicit AudioInputDeviceMonitor(QObject* parent = nullptr,
                                     const char* providerFactory = kelmar::kAudioInputProviderFactory);

    // Runs on the monitor's worker thread.
    static QList<AudioInputDevice> collectAudioInputDevices(GstDeviceProvider* provider);
};

} // namespace kelmar
