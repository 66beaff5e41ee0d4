#include "pfl-output/devicelist.h"

#include "audio/pulseoutputdevices.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kelmar::pfl {

namespace {
// Well inside the 3 s the controller's monitor waits for the list.
constexpr int kListTimeoutMs = 2000;
}

int listRenderDevices(QByteArray* json)
{
    platform::PulseOutputDeviceList list;
    if (platform::listPulseOutputDevices(&list, kListTimeoutMs) == platform::PulseListResult::NoMainLoop)
        return 1;
    QJsonArray devices;
    for (const platform::PulseOutputDevice& device : list.devices)
        devices.append(QJsonObject{{QStringLiteral("id"), device.id}, {QStringLiteral("name"), device.name}});
    // QJsonObject keeps its keys sorted: "default" before "devices", "id" before "name".
    const QJsonObject top{{QStringLiteral("default"), list.defaultId}, {QStringLiteral("devices"), devices}};
    *json = QJsonDocument(top).toJson(QJsonDocument::Compact);
    return 0;
}

} // namespace kelmar::pfl
