#pragma once

#include <QList>
#include <QString>

namespace kelmar::gpu {

// One GPU as the kernel shows it: a DRM render node backed by a PCI device.
struct DrmRenderNode {
    QString nodeName;     // "renderD128"
    QString devicePath;   // "/dev/dri/renderD128"
    QString pciSlot;      // "0000:01:00.0"
    QString driver;       // kernel driver, "amdgpu", "i915" ...
    quint16 vendorId = 0;
    quint16 deviceId = 0;
    quint32 subsystemId = 0; // subsystem device << 16 | subsystem vendor, as PCI configuration space reads it
    quint8 revision = 0;
    quint32 major = 0;
    quint32 minor = 0;
};

// The render nodes under <sysfsRoot>/class/drm in node order; nodes without a PCI device are skipped.
QList<DrmRenderNode> listDrmRenderNodes(const QString& sysfsRoot = QStringLiteral("/sys"));

} // namespace kelmar::gpu
