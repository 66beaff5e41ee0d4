#pragma once

#include <QList>
#include <QString>

// "kelmartestdeviceprovider": a device provider for tests whose devices a test scripts. Each device
// has a display name, a class, a properties structure (GStreamer's serialised form, for example
// "props, device.api=v4l2, device.path=/dev/video0") and the object properties "internal-name"
// and "is-default" that sound server devices carry. Running providers follow every change.

namespace kelmar::test {

struct TestDevice {
    QString displayName;
    QString deviceClass;
    QString properties;
    QString internalName;
    bool isDefault = false;
};

inline constexpr char kTestDeviceProviderFactory[] = "kelmartestdeviceprovider";

// Registers the provider once for the process (GStreamer must be initialised).
void registerTestDeviceProvider();
// Replaces the devices every running and every later provider lists.
void setTestDevices(const QList<TestDevice>& devices);
// Makes later starts of the provider fail.
void setTestDeviceProviderStartFails(bool fails);

} // namespace kelmar::test
