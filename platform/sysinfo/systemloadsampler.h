#pragma once

#include <QHash>
#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace kelmar::sysinfo {

// One reading: percentages in this order; -1 where a value was not measured.
enum LoadValue { PcCpu, PcGpu, PcRam, PcVram, ProcessCpu, ProcessGpu, ProcessRam, ProcessVram, LoadValueCount };
using LoadSample = std::array<double, LoadValueCount>;

struct SamplerOptions {
    QString procRoot = QStringLiteral("/proc");
    QString sysRoot = QStringLiteral("/sys");
    qint64 pid = 0;               // 0: this process
    int processorCount = 0;       // 0: the online processors
    qint64 clockTicksPerSecond = 0; // 0: the kernel's USER_HZ
    std::function<qint64()> monotonicNs; // empty: the steady clock
};

// Samples the load of the computer and of one process. The first reading is taken at
// construction, so rates (CPU, GPU engines) have a value from the first sample on. Every value
// that cannot be read stays -1 for that sample; the next sample tries again. Not thread-safe: one
// thread owns it.
class SystemLoadSampler {
public:
    explicit SystemLoadSampler(SamplerOptions options = {});
    LoadSample sample();

private:
    struct CpuTimes {
        quint64 total = 0;
        quint64 idle = 0;
    };
    struct EngineKey {
        QString device;
        QString client;
        QString engine;
        bool operator==(const EngineKey& other) const = default;
    };
    friend size_t qHash(const EngineKey& key, size_t seed) { return qHashMulti(seed, key.device, key.client, key.engine); }
    struct DrmClients;

    std::optional<CpuTimes> readSystemCpu() const;
    std::optional<quint64> readProcessCpuTicks() const;
    DrmClients readDrmClients() const;
    qint64 now() const;

    SamplerOptions m_options;
    std::optional<CpuTimes> m_systemCpu;
    std::optional<quint64> m_processTicks;
    qint64 m_processReadingNs = -1;
    QHash<EngineKey, quint64> m_engineNs;
    qint64 m_engineReadingNs = -1;
};

} // namespace kelmar::sysinfo
