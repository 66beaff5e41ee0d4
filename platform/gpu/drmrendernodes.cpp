/*
 * Lists the GPUs the kernel exposes as DRM render nodes by reading small text files and links in
 * sysfs; no device is opened. A node is listed only if its vendor and device ids can be read,
 * while other missing values become zero, an empty string or numbers derived from the node's name.
 * Nothing is cached, so a call sees the tree as it is then.
 */
#include "gpu/drmrendernodes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace kelmar::gpu {
namespace {

std::optional<quint32> readHex(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    // Base 16 also accepts the 0x prefix sysfs writes, so "0x1002" and its newline give 4098; an
    // empty or unparsable file counts as missing.
    const quint32 value = file.readAll().trimmed().toUInt(&ok, 16);
    return ok ? std::optional(value) : std::nullopt;
}

// Splits text such as "226:128". A failure can leave the outputs overwritten, so the caller then
// has to set both.
bool readDevNumbers(const QString& path, quint32& major, quint32& minor)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> parts = file.readAll().trimmed().split(':');
    if (parts.size() != 2)
        return false;
    bool okMajor = false, okMinor = false;
    major = parts[0].toUInt(&okMajor);
    minor = parts[1].toUInt(&okMinor);
    return okMajor && okMinor;
}

int nodeNumber(const QString& name)
{
    return name.mid(int(qstrlen("renderD"))).toInt();
}

} // namespace

QList<DrmRenderNode> listDrmRenderNodes(const QString& sysfsRoot)
{
    QDir drm(sysfsRoot + QStringLiteral("/class/drm"));
    QStringList names = drm.entryList({QStringLiteral("renderD*")}, QDir::Dirs | QDir::System | QDir::NoDotAndDotDot);
    // Compared as numbers, since as text renderD128 would come before renderD99.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return nodeNumber(a) < nodeNumber(b); });

    QList<DrmRenderNode> nodes;
    for (const QString& name : names) {
        const QString device = drm.filePath(name) + QStringLiteral("/device");
        const auto vendor = readHex(device + QStringLiteral("/vendor"));
        const auto deviceId = readHex(device + QStringLiteral("/device"));
        if (!vendor || !deviceId)
            continue;
        DrmRenderNode node;
        node.nodeName = name;
        node.devicePath = QStringLiteral("/dev/dri/") + name;
        node.vendorId = quint16(*vendor);
        node.deviceId = quint16(*deviceId);
        const quint32 subVendor = readHex(device + QStringLiteral("/subsystem_vendor")).value_or(0);
        const quint32 subDevice = readHex(device + QStringLiteral("/subsystem_device")).value_or(0);
        // Subsystem device 0x0B36 and subsystem vendor 0x1002 give 0x0B361002.
        node.subsystemId = (subDevice & 0xFFFF) << 16 | (subVendor & 0xFFFF);
        node.revision = quint8(readHex(device + QStringLiteral("/revision")).value_or(0));
        // "device" is a link to the PCI device's directory, whose name is the slot.
        node.pciSlot = QFileInfo(QFileInfo(device).canonicalFilePath()).fileName();
        node.driver = QFileInfo(QFileInfo(device + QStringLiteral("/driver")).canonicalFilePath()).fileName();
        if (!readDevNumbers(drm.filePath(name) + QStringLiteral("/dev"), node.major, node.minor)) {
            // 226 is the kernel's DRM major, and the number in a render node's name is its minor.
            node.major = 226;
            node.minor = quint32(nodeNumber(name));
        }
        nodes.append(node);
    }
    return nodes;
}

} // namespace kelmar::gpu
