/*
 * Turns the devices a GStreamer provider reports into a sorted camera list. A device must match
 * the expected API and class and have both a node and a name. Its node is then swapped for a
 * stable link where one exists, and that path is checked against the registry of own virtual
 * cameras.
 */
#include "inputs/uvcdevicemonitor.h"

#include "inputs/devicelisting.h"
#include "media/ownvirtualcamera.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace kelmar {

UvcDeviceMonitor::UvcDeviceMonitor(QObject* parent, const char* providerFactory)
    : DeviceMonitorFront<UvcDevice>(parent, providerFactory,
                                    QStringLiteral("Could not create the Media Foundation device provider."),
                                    QStringLiteral("Could not start monitoring UVC devices."), collectUvcDevices)
{
}

QString stableCameraPath(const QString& node, const QString& linkFolder)
{
    const QString target = QFileInfo(node).canonicalFilePath();
    // The node does not resolve to an existing file, so no link could match it.
    if (target.isEmpty())
        return node;
    // QDir::System is needed to list links to device nodes. Sorting by name makes the choice
    // repeatable when several links lead to the same node.
    const QFileInfoList links = QDir(linkFolder).entryInfoList(QDir::System | QDir::Files, QDir::Name);
    for (const QFileInfo& link : links)
        if (link.isSymLink() && link.canonicalFilePath() == target)
            return link.absoluteFilePath();
    return node;
}

QList<UvcDevice> UvcDeviceMonitor::collectUvcDevices(GstDeviceProvider* provider)
{
    QList<UvcDevice> cameras;
    forEachProvidedDevice(provider, [&cameras](GstDevice* device) {
        const ListedDevice listed(device);
        const QString node = listed.string(kelmar::kCameraPathProperty);
        if (listed.string(kelmar::kCameraApiProperty).compare(QLatin1String(kelmar::kCameraApi), Qt::CaseInsensitive) != 0 ||
            !listed.deviceClass.contains(QLatin1String(kelmar::kCameraDeviceClass), Qt::CaseInsensitive) ||
            node.isEmpty() || listed.displayName.isEmpty())
            return;
        const QString path = stableCameraPath(node);
        OwnVirtualCameraRegistry& registry = ownVirtualCameraRegistry();
        {
            std::lock_guard lock(registry.mutex);
            // While identification is pending, each camera is left out, because the own one cannot
            // be told apart yet.
            if (registry.identificationPending || registry.devicePaths.contains(path, Qt::CaseInsensitive))
                return;
        }
        cameras.append({listed.displayName, path});
    });
    std::sort(cameras.begin(), cameras.end(), [](const UvcDevice& a, const UvcDevice& b) {
        const int byName = QString::localeAwareCompare(a.displayName, b.displayName);
        // The path breaks ties, so cameras with the same name keep a fixed order.
        return byName != 0 ? byName < 0 : a.devicePath < b.devicePath;
    });
    return cameras;
}

} // namespace kelmar
