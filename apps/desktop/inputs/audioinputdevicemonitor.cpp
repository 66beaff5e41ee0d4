/*
 * Builds the list of audio capture devices from what a GStreamer device provider offers. The
 * constructor hands the provider factory, two error texts and the static collector to the base
 * class. The collector filters, deduplicates, names and sorts the devices in local variables,
 * without touching the monitor object.
 */
#include "inputs/audioinputdevicemonitor.h"

#include "inputs/devicelisting.h"

#include <QSet>

#include <algorithm>

namespace kelmar {

namespace {
QString objectString(GstDevice* device, const char* property)
{
    // g_object_get warns about a property the class does not have, so such a device yields an
    // empty string here and is later dropped for its empty id.
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(device), property))
        return {};
    gchar* value = nullptr;
    g_object_get(device, property, &value, nullptr);
    const QString text = QString::fromUtf8(value ? value : "");
    // g_object_get returns a string property as a copy the caller must free; g_free accepts null.
    g_free(value);
    return text;
}
} // namespace

AudioInputDeviceMonitor::AudioInputDeviceMonitor(QObject* parent, const char* providerFactory)
    : DeviceMonitorFront<AudioInputDevice>(parent, providerFactory,
                                           QStringLiteral("Could not create the WASAPI audio device provider."),
                                           QStringLiteral("Could not start monitoring audio input devices."),
                                           collectAudioInputDevices)
{
}

QList<AudioInputDevice> AudioInputDeviceMonitor::collectAudioInputDevices(GstDeviceProvider* provider)
{
    QList<AudioInputDevice> inputs;
    QSet<QString> taken;
    forEachProvidedDevice(provider, [&](GstDevice* device) {
        const ListedDevice listed(device);
        const QString id = objectString(device, kelmar::kAudioInputIdProperty);
        const bool isDefault = listed.flag(kelmar::kAudioInputDefaultProperty);
        // The sound server's own sources carry no API name; a sink's monitor is the loopback.
        if (!listed.deviceClass.contains(QLatin1String(kelmar::kAudioInputDeviceClass), Qt::CaseInsensitive) ||
            listed.string(kelmar::kAudioInputKindProperty) == QLatin1String(kelmar::kAudioInputLoopbackKind) ||
            id.isEmpty() || listed.displayName.isEmpty() || taken.contains(id))
            return;
        // Recorded only after the other checks passed, so a rejected device does not block a later
        // one with the same id.
        taken.insert(id);
        const QString actualName = listed.string(kelmar::kAudioInputActualNameProperty);
        const QString name = isDefault && !actualName.isEmpty() ? QStringLiteral("Default - %1").arg(actualName)
                                                                : listed.displayName;
        inputs.append({name, id, isDefault});
    });
    // Ids are unique here, so the id tie-break gives two devices of the same name a fixed order,
    // whatever order the provider lists them in.
    std::sort(inputs.begin(), inputs.end(), [](const AudioInputDevice& a, const AudioInputDevice& b) {
        if (a.isDefault != b.isDefault)
            return a.isDefault;
        const int byName = QString::localeAwareCompare(a.displayName, b.displayName);
        return byName != 0 ? byName < 0 : a.id < b.id;
    });
    return inputs;
}

} // namespace kelmar
