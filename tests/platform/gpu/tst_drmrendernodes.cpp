/*
 * Builds small sysfs trees in a temporary folder and checks what the render node listing reads
 * from them: the PCI identity, the driver, the device path and the order of the nodes. The tree
 * imitates the kernel's layout, with a PCI folder holding the identity files and links leading to
 * it from the class folder. The listing takes the root as an argument, so the machine's own GPUs
 * play no part.
 */
#include "gpu/drmrendernodes.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using kelmar::test::writeFile;

namespace {

// A sysfs tree with one render node whose device is the given PCI function.
void addNode(const QString& root, const QString& node, const QString& slot, const QByteArray& vendor,
             const QByteArray& device, int minor, const QString& driver = QStringLiteral("amdgpu"))
{
    const QString pci = root + "/devices/pci0000:00/" + slot;
    QVERIFY(writeFile(pci + "/vendor", vendor + "\n"));
    QVERIFY(writeFile(pci + "/device", device + "\n"));
    // The subsystem ids and the revision are the same for all nodes made here. The listing joins
    // the two ids with the device in the upper half: 0x2316 and 0x1458 give 0x23161458.
    QVERIFY(writeFile(pci + "/subsystem_vendor", "0x1458\n"));
    QVERIFY(writeFile(pci + "/subsystem_device", "0x2316\n"));
    QVERIFY(writeFile(pci + "/revision", "0xc1\n"));
    QVERIFY(QDir().mkpath(root + "/bus/pci/drivers/" + driver));
    // QFile::link takes the target first. The driver's name stands nowhere but in this target's
    // last path component.
    QVERIFY(QFile::link(root + "/bus/pci/drivers/" + driver, pci + "/driver"));
    const QString nodeDir = root + "/devices/pci0000:00/" + slot + "/drm/" + node;
    QVERIFY(writeFile(nodeDir + "/dev", "226:" + QByteArray::number(minor) + "\n"));
    QVERIFY(QFile::link(pci, nodeDir + "/device"));
    QVERIFY(QDir().mkpath(root + "/class/drm"));
    QVERIFY(QFile::link(nodeDir, root + "/class/drm/" + node));
}

} // namespace

class DrmRenderNodesTest : public QObject {
    Q_OBJECT
private slots:
    void readsPciIdentityInNodeOrder()
    {
        QTemporaryDir root;
        // Added out of order on purpose. The expected order goes by number, 128, 129, 1000; sorted
        // as text, renderD1000 would come first.
        addNode(root.path(), "renderD129", "0000:03:00.0", "0x1002", "0x73bf", 129);
        addNode(root.path(), "renderD128", "0000:01:00.0", "0x8086", "0x56a0", 128, "i915");
        addNode(root.path(), "renderD1000", "0000:05:00.0", "0x10de", "0x2684", 1000, "nouveau");
        // A render node of a virtual device has no PCI identity and is no GPU to choose.
        QVERIFY(writeFile(root.path() + "/devices/virtual/drm/renderD200/dev", "226:200\n"));
        // This node has no device link, so nothing leads from it to vendor or device files, and
        // three nodes are expected out of four.
        QVERIFY(QFile::link(root.path() + "/devices/virtual/drm/renderD200", root.path() + "/class/drm/renderD200"));

        const auto nodes = kelmar::gpu::listDrmRenderNodes(root.path());
        QCOMPARE(nodes.size(), 3);
        QCOMPARE(nodes[0].nodeName, QStringLiteral("renderD128"));
        QCOMPARE(nodes[1].nodeName, QStringLiteral("renderD129"));
        QCOMPARE(nodes[2].nodeName, QStringLiteral("renderD1000"));
        QCOMPARE(nodes[1].vendorId, quint16(0x1002));
        QCOMPARE(nodes[1].deviceId, quint16(0x73bf));
        QCOMPARE(nodes[1].subsystemId, quint32(0x23161458));
        QCOMPARE(nodes[1].revision, quint8(0xc1));
        QCOMPARE(nodes[1].pciSlot, QStringLiteral("0000:03:00.0"));
        QCOMPARE(nodes[1].driver, QStringLiteral("amdgpu"));
        QCOMPARE(nodes[0].driver, QStringLiteral("i915"));
        // The device path is formed from the node's name and does not lie under the temporary
        // root.
        QCOMPARE(nodes[1].devicePath, QStringLiteral("/dev/dri/renderD129"));
        QCOMPARE(nodes[1].major, quint32(226));
        QCOMPARE(nodes[1].minor, quint32(129));
    }

    void noDrmFolderMeansNoNodes()
    {
        QTemporaryDir root;
        QVERIFY(kelmar::gpu::listDrmRenderNodes(root.path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(DrmRenderNodesTest)
#include "tst_drmrendernodes.moc"
