// The load sampler over fixture /proc and /sys trees: CPU and memory from the kernel's accounting,
// GPU engines from the DRM client statistics, video memory from amdgpu's files.
#include "support/testenv.h"
#include "sysinfo/systemloadsampler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

using kelmar::sysinfo::LoadSample;
using kelmar::sysinfo::SamplerOptions;
using kelmar::sysinfo::SystemLoadSampler;
using kelmar::test::writeFile;
namespace sysinfo = kelmar::sysinfo;

namespace {

constexpr qint64 kOwnPid = 4242;
constexpr qint64 kOtherPid = 777;
constexpr quint64 kGiB = 1024ull * 1024 * 1024;

// A /proc and a /sys in a temporary folder, with a clock the test moves.
struct Fixture {
    QTemporaryDir dir;
    QString proc = dir.filePath("proc");
    QString sys = dir.filePath("sys");
    std::shared_ptr<qint64> clockNs = std::make_shared<qint64>(1'000'000'000);

    Fixture()
    {
        setSystemCpu(1000, 800);
        setMemory(16 * 1024 * 1024, 4 * 1024 * 1024);
        setProcess(kOwnPid, 100, 1024 * 1024);
        setProcess(kOtherPid, 0, 1024);
    }
    SamplerOptions options() const
    {
        SamplerOptions o;
        o.procRoot = proc;
        o.sysRoot = sys;
        o.pid = kOwnPid;
        o.processorCount = 2;
        o.clockTicksPerSecond = 100;
        auto clock = clockNs;
        o.monotonicNs = [clock] { return *clock; };
        return o;
    }
    void advance(qint64 ms) { *clockNs += ms * 1'000'000; }
    // The aggregate line: busy ticks spread over user and system, idle over idle and iowait.
    void setSystemCpu(quint64 total, quint64 idle)
    {
        const quint64 busy = total - idle;
        QVERIFY(writeFile(proc + "/stat", QByteArray("cpu  ") + QByteArray::number(busy / 2) + " 0 "
                                              + QByteArray::number(busy - busy / 2) + ' ' + QByteArray::number(idle / 2)
                                              + ' ' + QByteArray::number(idle - idle / 2) + " 0 0 0 0 0\ncpu0 1 2 3 4\n"));
    }
    void setMemory(quint64 totalKb, quint64 availableKb)
    {
        QVERIFY(writeFile(proc + "/meminfo", "MemTotal:       " + QByteArray::number(totalKb) + " kB\nMemFree: 1 kB\n"
                                                 "MemAvailable:   " + QByteArray::number(availableKb) + " kB\n"));
    }
    void setProcess(qint64 pid, quint64 ticks, quint64 rssKb)
    {
        const QString base = proc + '/' + QString::number(pid);
        // A command name with a space and a parenthesis, as the kernel shows it.
        QVERIFY(writeFile(base + "/stat", QByteArray::number(pid) + " (kel mar) ) S 1 1 1 0 -1 4194560 1 0 0 0 "
                                              + QByteArray::number(ticks - ticks / 4) + ' '
                                              + QByteArray::number(ticks / 4) + " 0 0 20 0 1 0 1 1 1\n"));
        QVERIFY(writeFile(base + "/status", "Name:\tkelmar\nVmRSS:\t" + QByteArray::number(rssKb) + " kB\n"));
    }
    // One DRM descriptor of a process: the link into /dev/dri and its client statistics.
    void setDrmDescriptor(qint64 pid, int fd, const QByteArray& fdinfo, const QString& target = "/dev/dri/renderD128")
    {
        const QString base = proc + '/' + QString::number(pid);
        QVERIFY(QDir().mkpath(base + "/fd"));
        const QString link = base + "/fd/" + QString::number(fd);
        QFile::remove(link);
        QVERIFY(QFile::link(target, link));
        QVERIFY(writeFile(base + "/fdinfo/" + QString::number(fd), "pos:\t0\nflags:\t02100002\n" + fdinfo));
    }
    // A render node of a PCI GPU, with amdgpu's files where given (negative: absent).
    void addGpu(const QString& node, const QString& slot, qint64 vramTotal, qint64 vramUsed, qint64 busyPercent = -1)
    {
        const QString pci = sys + "/devices/pci0000:00/" + slot;
        QVERIFY(writeFile(pci + "/vendor", "0x1002\n"));
        QVERIFY(writeFile(pci + "/device", "0x73bf\n"));
        if (vramTotal >= 0)
            QVERIFY(writeFile(pci + "/mem_info_vram_total", QByteArray::number(vramTotal) + "\n"));
        if (vramUsed >= 0)
            QVERIFY(writeFile(pci + "/mem_info_vram_used", QByteArray::number(vramUsed) + "\n"));
        if (busyPercent >= 0)
            QVERIFY(writeFile(pci + "/gpu_busy_percent", QByteArray::number(busyPercent) + "\n"));
        const QString nodeDir = pci + "/drm/" + node;
        QVERIFY(QDir().mkpath(nodeDir));
        QVERIFY(QFile::link(pci, nodeDir + "/device"));
        QVERIFY(QDir().mkpath(sys + "/class/drm"));
        QVERIFY(QFile::link(nodeDir, sys + "/class/drm/" + node));
    }
};

QByteArray client(const char* pdev, int id, quint64 gfxNs, quint64 computeNs = 0, const QByteArray& extra = {})
{
    return QByteArray("drm-driver:\tamdgpu\ndrm-pdev:\t") + pdev + "\ndrm-client-id:\t" + QByteArray::number(id)
           + "\ndrm-engine-gfx:\t" + QByteArray::number(gfxNs) + " ns\ndrm-engine-compute:\t"
           + QByteArray::number(computeNs) + " ns\n" + extra;
}

bool unavailable(double value) { return !(value >= 0); }

} // namespace

class SystemLoadSamplerTest : public QObject {
    Q_OBJECT

private slots:
    void cpuAndMemory()
    {
        Fixture f;
        SystemLoadSampler sampler(f.options());
        // One second later: 400 of 1000 new ticks busy; the process used 50 ticks (0.5 s) of two CPUs.
        f.setSystemCpu(2000, 1400);
        f.setProcess(kOwnPid, 150, 2 * 1024 * 1024);
        f.advance(1000);
        const LoadSample s = sampler.sample();
        QCOMPARE(s[sysinfo::PcCpu], 40.0);
        QCOMPARE(s[sysinfo::ProcessCpu], 25.0);
        QCOMPARE(s[sysinfo::PcRam], 75.0);
        QCOMPARE(s[sysinfo::ProcessRam], 12.5);
        // No GPU at all: every GPU and VRAM value unavailable.
        QVERIFY(unavailable(s[sysinfo::PcGpu]) && unavailable(s[sysinfo::ProcessGpu]));
        QVERIFY(unavailable(s[sysinfo::PcVram]) && unavailable(s[sysinfo::ProcessVram]));
    }

    void unreadableFilesLeaveOnlyTheirValues()
    {
        Fixture f;
        SystemLoadSampler sampler(f.options());
        QVERIFY(QFile::remove(f.proc + "/4242/stat"));
        QVERIFY(QFile::remove(f.proc + "/meminfo"));
        f.setSystemCpu(2000, 1300);
        f.advance(1000);
        LoadSample s = sampler.sample();
        QVERIFY(unavailable(s[sysinfo::ProcessCpu]));
        QVERIFY(unavailable(s[sysinfo::PcRam]) && unavailable(s[sysinfo::ProcessRam]));
        QCOMPARE(s[sysinfo::PcCpu], 50.0);
        // The process's times are back: the first reading after the gap yields no value yet.
        f.setProcess(kOwnPid, 200, 1024);
        f.advance(1000);
        s = sampler.sample();
        QVERIFY(unavailable(s[sysinfo::ProcessCpu]));
        f.setProcess(kOwnPid, 300, 1024);
        f.advance(1000);
        QCOMPARE(sampler.sample()[sysinfo::ProcessCpu], 50.0);
    }

    void gpuEnginesPerClient()
    {
        Fixture f;
        f.addGpu("renderD128", "0000:03:00.0", -1, -1);
        // Another process's client on the gfx engine, ours on compute; our client's descriptor twice.
        f.setDrmDescriptor(kOtherPid, 5, client("0000:03:00.0", 10, 1'000'000'000));
        f.setDrmDescriptor(kOwnPid, 7, client("0000:03:00.0", 11, 0, 0));
        f.setDrmDescriptor(kOwnPid, 8, client("0000:03:00.0", 11, 0, 0));
        SystemLoadSampler sampler(f.options());
        f.setDrmDescriptor(kOtherPid, 5, client("0000:03:00.0", 10, 1'600'000'000));
        f.setDrmDescriptor(kOwnPid, 7, client("0000:03:00.0", 11, 0, 200'000'000));
        f.setDrmDescriptor(kOwnPid, 8, client("0000:03:00.0", 11, 0, 200'000'000));
        f.advance(1000);
        const LoadSample s = sampler.sample();
        QCOMPARE(s[sysinfo::PcGpu], 60.0);
        QCOMPARE(s[sysinfo::ProcessGpu], 20.0);
    }

    void engineDataWithoutAClientOfOursIsZero()
    {
        Fixture f;
        f.addGpu("renderD128", "0000:03:00.0", -1, -1);
        f.setDrmDescriptor(kOtherPid, 5, client("0000:03:00.0", 10, 0));
        // A descriptor that is no DRM device is not read.
        f.setDrmDescriptor(kOwnPid, 3, client("0000:03:00.0", 12, 0), "/dev/null");
        SystemLoadSampler sampler(f.options());
        f.setDrmDescriptor(kOtherPid, 5, client("0000:03:00.0", 10, 250'000'000));
        f.setDrmDescriptor(kOwnPid, 3, client("0000:03:00.0", 12, 900'000'000), "/dev/null");
        f.advance(1000);
        const LoadSample s = sampler.sample();
        QCOMPARE(s[sysinfo::PcGpu], 25.0);
        QCOMPARE(s[sysinfo::ProcessGpu], 0.0);
    }

    void amdgpuBusyPercentForThePc()
    {
        Fixture f;
        f.addGpu("renderD128", "0000:03:00.0", 8 * kGiB, 2 * kGiB, 73);
        SystemLoadSampler sampler(f.options());
        f.advance(1000);
        const LoadSample s = sampler.sample();
        QCOMPARE(s[sysinfo::PcGpu], 73.0);
        // No engine data at all: the process's GPU share is unknown.
        QVERIFY(unavailable(s[sysinfo::ProcessGpu]));
        QCOMPARE(s[sysinfo::PcVram], 25.0);
        QCOMPARE(s[sysinfo::ProcessVram], 0.0);
    }

    void videoMemoryOverDedicatedDevices()
    {
        Fixture f;
        // Two amdgpu devices of 4 GiB, one without a figure of memory in use; an integrated GPU
        // without dedicated memory beside them.
        f.addGpu("renderD128", "0000:03:00.0", 4 * kGiB, kGiB);
        f.addGpu("renderD129", "0000:04:00.0", 4 * kGiB, -1);
        f.addGpu("renderD130", "0000:00:02.0", -1, -1);
        f.setDrmDescriptor(kOwnPid, 7, client("0000:03:00.0", 11, 0, 0, "drm-memory-vram:\t1048576 KiB\n"));
        f.setDrmDescriptor(kOwnPid, 8, client("0000:04:00.0", 3, 0, 0, "drm-memory-vram:\t512 MiB\n"));
        f.setDrmDescriptor(kOwnPid, 9, client("0000:00:02.0", 4, 0, 0, "drm-memory-vram:\t512 MiB\n"), "/dev/dri/renderD130");
        // Another process's memory is not ours.
        f.setDrmDescriptor(kOtherPid, 5, client("0000:03:00.0", 10, 0, 0, "drm-memory-vram:\t2 MiB\n"));
        SystemLoadSampler sampler(f.options());
        f.advance(1000);
        const LoadSample s = sampler.sample();
        QVERIFY(unavailable(s[sysinfo::PcVram]));
        QCOMPARE(s[sysinfo::ProcessVram], 18.75);
    }
};

QTEST_GUILESS_MAIN(SystemLoadSamplerTest)
#include "tst_systemloadsampler.moc"
