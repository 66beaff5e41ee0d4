/*
 * Turns the kernel's running counters and current figures under the proc and sys roots into load
 * percentages for the computer and one process. CPU ticks and GPU engine times only mean something
 * as differences, so the constructor stores a first reading, and sample() compares against it and
 * stores the new one as the next baseline. Memory figures and the device's own busy figure are
 * read fresh and need no history. The small parsers return an empty optional for text they cannot
 * use, and sample() then leaves the value that depends on it at -1 instead of failing.
 */
#include "sysinfo/systemloadsampler.h"

#include "gpu/drmrendernodes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <chrono>
#include <cmath>

#include <unistd.h>

namespace kelmar::sysinfo {

namespace {
// Reads at most 1 MiB. A file that cannot be opened, such as one of a process that has just ended,
// gives an empty array, which the parsers turn into no value.
QByteArray readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(1 << 20);
}

// "Key:   123 kB" lines of meminfo and status files, in bytes.
std::optional<quint64> readKilobytes(const QByteArray& text, const QByteArray& key)
{
    for (const QByteArray& line : text.split('\n')) {
        // The colon in the comparison keeps a key from matching a longer name that starts the same
        // way. For "MemTotal:   16384 kB" the rest simplifies to "16384 kB", so the result is
        // 16384 * 1024 = 16777216.
        if (!line.startsWith(key + ':'))
            continue;
        const QList<QByteArray> parts = line.mid(key.size() + 1).simplified().split(' ');
        bool ok = false;
        const quint64 value = parts.value(0).toULongLong(&ok);
        if (!ok)
            return std::nullopt;
        return parts.value(1) == "kB" ? value * 1024 : value;
    }
    return std::nullopt;
}

std::optional<double> readNumberFile(const QString& path)
{
    const QByteArray text = readSmallFile(path).trimmed();
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional(value) : std::nullopt;
}

// A DRM memory figure ("1234 KiB", "5 MiB", "77"), in bytes.
std::optional<quint64> readDrmBytes(const QByteArray& value)
{
    const QList<QByteArray> parts = value.simplified().split(' ');
    bool ok = false;
    const quint64 number = parts.value(0).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    const QByteArray unit = parts.value(1);
    if (unit.isEmpty())
        return number;
    if (unit == "KiB")
        return number * 1024;
    if (unit == "MiB")
        return number * 1024 * 1024;
    // An unknown unit gives no value, since taking its number as bytes could be wrong by orders of
    // magnitude.
    return std::nullopt;
}

// Tells process directories from the other entries of the proc root. An entry such as "self" fails
// here, so that process is not scanned again under a second name.
bool isNumber(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        if (!c.isDigit())
            return false;
    }
    return true;
}
} // namespace

// Each DRM client once, however many descriptors and processes share it.
struct SystemLoadSampler::DrmClients {
    struct Client {
        QString device;
        QString id;
        // True when at least one descriptor of the sampled process refers to this client.
        bool ours = false;
        // Running busy time by engine name; it becomes a rate only in sample().
        QHash<QString, quint64> engineNs;
        // How many units share an engine name; sample() assumes 1 where there is no entry.
        QHash<QString, quint64> engineCapacity;
        // Empty when the client gave no usable figure, which is not the same as 0 bytes.
        std::optional<quint64> vramBytes;
    };
    QHash<QString, Client> clients; // by device and client id
};

SystemLoadSampler::SystemLoadSampler(SamplerOptions options) : m_options(std::move(options))
{
    // Unset options are filled in before the first readings, which already use the process id.
    // sysconf can return -1, so sample() still checks the processor count before dividing by it.
    if (m_options.pid <= 0)
        m_options.pid = ::getpid();
    if (m_options.processorCount <= 0)
        m_options.processorCount = int(::sysconf(_SC_NPROCESSORS_ONLN));
    if (m_options.clockTicksPerSecond <= 0)
        m_options.clockTicksPerSecond = ::sysconf(_SC_CLK_TCK);
    m_systemCpu = readSystemCpu();
    m_processTicks = readProcessCpuTicks();
    // -1 means there is no time baseline; the first successful reading in sample() then only sets
    // one.
    m_processReadingNs = m_processTicks ? now() : -1;
    const DrmClients drm = readDrmClients();
    for (const auto& client : drm.clients) {
        for (auto it = client.engineNs.begin(); it != client.engineNs.end(); ++it)
            m_engineNs.insert({client.device, client.id, it.key()}, it.value());
    }
    m_engineReadingNs = now();
}

qint64 SystemLoadSampler::now() const
{
    // A supplied clock has to count nanoseconds and must not run backwards, because elapsed times
    // are plain differences of two calls.
    if (m_options.monotonicNs)
        return m_options.monotonicNs();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::optional<SystemLoadSampler::CpuTimes> SystemLoadSampler::readSystemCpu() const
{
    const QByteArray text = readSmallFile(m_options.procRoot + QStringLiteral("/stat"));
    const QByteArray first = text.left(text.indexOf('\n'));
    const QList<QByteArray> fields = first.simplified().split(' ');
    if (fields.size() < 5 || fields.at(0) != "cpu")
        return std::nullopt;
    CpuTimes times;
    // user nice system idle iowait irq softirq steal; guest time is counted in user already.
    for (qsizetype i = 1; i < std::min<qsizetype>(fields.size(), 9); ++i) {
        bool ok = false;
        const quint64 value = fields.at(i).toULongLong(&ok);
        if (!ok)
            return std::nullopt;
        times.total += value;
        // Idle and iowait count as idle but stay in the total as well. For "cpu 100 0 50 800 50"
        // the total is 1000 and idle is 850.
        if (i == 4 || i == 5)
            times.idle += value;
    }
    return times;
}

std::optional<quint64> SystemLoadSampler::readProcessCpuTicks() const
{
    const QByteArray text =
        readSmallFile(m_options.procRoot + QLatin1Char('/') + QString::number(m_options.pid) + QStringLiteral("/stat"));
    // The command name may hold spaces and parentheses: fields count from after its last ")".
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    // Field 3 (state) is the first after the name; utime and stime are fields 14 and 15.
    if (fields.size() < 13)
        return std::nullopt;
    bool okUser = false, okSystem = false;
    // Index 0 holds field 3, so field 14 is at 14 - 3 = 11 and field 15 at 12.
    const quint64 user = fields.at(11).toULongLong(&okUser);
    const quint64 system = fields.at(12).toULongLong(&okSystem);
    if (!okUser || !okSystem)
        return std::nullopt;
    return user + system;
}

// Follows descriptors that link into /dev/dri/ to their fdinfo text, parses each text into one
// Client and merges the clients by device and id.
SystemLoadSampler::DrmClients SystemLoadSampler::readDrmClients() const
{
    DrmClients result;
    const QString ownPid = QString::number(m_options.pid);
    const QDir proc(m_options.procRoot);
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : entries) {
        if (!isNumber(pid))
            continue;
        const bool ours = pid == ownPid;
        const QDir fds(proc.filePath(pid + QStringLiteral("/fd")));
        // Another user's descriptors are unreadable and simply absent from the list.
        const QStringList descriptors = fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& fd : descriptors) {
            if (!QFileInfo(fds.filePath(fd)).symLinkTarget().startsWith(QLatin1String("/dev/dri/")))
                continue;
            const QByteArray info = readSmallFile(proc.filePath(pid + QStringLiteral("/fdinfo/") + fd));
            DrmClients::Client client;
            client.ours = ours;
            for (const QByteArray& line : info.split('\n')) {
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0)
                    continue;
                const QByteArray key = line.left(colon).trimmed();
                const QByteArray value = line.mid(colon + 1).trimmed();
                if (key == "drm-pdev") {
                    client.device = QString::fromLatin1(value);
                } else if (key == "drm-client-id") {
                    client.id = QString::fromLatin1(value);
                } else if (key.startsWith("drm-engine-capacity-")) {
                    // This longer prefix has to be tested before "drm-engine-", which would match
                    // it too. 20 and 11 are the lengths of the two prefixes, so mid() leaves just
                    // the engine name.
                    client.engineCapacity.insert(QString::fromLatin1(key.mid(20)), value.toULongLong());
                } else if (key.startsWith("drm-engine-")) {
                    bool ok = false;
                    const quint64 ns = value.simplified().split(' ').value(0).toULongLong(&ok);
                    // Only nanosecond figures are kept, because sample() divides them by elapsed
                    // nanoseconds.
                    if (ok && value.endsWith("ns"))
                        client.engineNs.insert(QString::fromLatin1(key.mid(11)), ns);
                } else if (key == "drm-memory-vram") {
                    client.vramBytes = readDrmBytes(value);
                }
            }
            // Without both parts there is no identity to merge on, and a shared client could be
            // counted more than once.
            if (client.device.isEmpty() || client.id.isEmpty())
                continue;
            const QString clientKey = client.device + QLatin1Char('/') + client.id;
            auto it = result.clients.find(clientKey);
            // A client seen before keeps its first figures: another descriptor reports the same
            // counters, and adding them would count the work twice. Only ownership is merged, so a
            // client shared with the sampled process counts as ours whichever process was listed
            // first.
            if (it == result.clients.end())
                result.clients.insert(clientKey, client);
            else
                it->ours = it->ours || ours;
        }
    }
    return result;
}

// Each call moves the baselines forward, so the rates cover the time since the previous call. A
// second caller would shorten the interval of the first.
LoadSample SystemLoadSampler::sample()
{
    LoadSample values;
    values.fill(-1);

    // Process CPU: utime + stime over the monotonic time since the last reading, per processor.
    const std::optional<quint64> ticks = readProcessCpuTicks();
    const qint64 processNow = now();
    if (!ticks) {
        // Dropping the time baseline makes the next good reading start a new interval instead of
        // averaging over the gap.
        m_processReadingNs = -1;
    } else {
        const qint64 elapsed = processNow - m_processReadingNs;
        // The tick comparison comes before the unsigned subtraction, which would wrap to a huge
        // value if the counter had gone back.
        if (m_processReadingNs >= 0 && m_processTicks && elapsed > 0 && m_options.processorCount > 0
            && *ticks >= *m_processTicks) {
            // With 100 ticks per second, 50 new ticks are 0.5e9 ns of work. Over 1e9 ns on 4
            // processors that gives 50 / 4 = 12.5 percent.
            const double busyNs = double(*ticks - *m_processTicks) * 1e9 / double(m_options.clockTicksPerSecond);
            values[ProcessCpu] = busyNs * 100.0 / double(elapsed) / m_options.processorCount;
        }
        m_processReadingNs = processNow;
        m_processTicks = ticks;
    }

    // RAM: in use is total minus available; the process's share is its resident set.
    const QByteArray meminfo = readSmallFile(m_options.procRoot + QStringLiteral("/meminfo"));
    const std::optional<quint64> total = readKilobytes(meminfo, "MemTotal");
    const std::optional<quint64> available = readKilobytes(meminfo, "MemAvailable");
    if (total && available && *total > 0) {
        // The min keeps the unsigned difference from wrapping should available exceed total. A
        // total of 16 GiB with 4 GiB available gives 75 percent.
        values[PcRam] = double(*total - std::min(*total, *available)) * 100.0 / double(*total);
        const QByteArray status = readSmallFile(m_options.procRoot + QLatin1Char('/')
                                                + QString::number(m_options.pid) + QStringLiteral("/status"));
        if (const auto rss = readKilobytes(status, "VmRSS"))
            values[ProcessRam] = double(*rss) * 100.0 / double(*total);
    }

    // PC CPU: the busy share of all processors since the last reading.
    const std::optional<CpuTimes> cpu = readSystemCpu();
    // Both counters must not have gone back, and the total must have grown, or the division has no
    // valid base. 400 new ticks with 300 of them idle give 25 percent.
    if (cpu && m_systemCpu && cpu->total > m_systemCpu->total && cpu->idle >= m_systemCpu->idle) {
        const double totalDelta = double(cpu->total - m_systemCpu->total);
        const double idleDelta = double(cpu->idle - m_systemCpu->idle);
        values[PcCpu] = (totalDelta - idleDelta) * 100.0 / totalDelta;
    }
    // The baseline moves even when no value was computed, so one odd reading does not affect later
    // samples.
    if (cpu)
        m_systemCpu = cpu;

    // GPU engines: busy time of each client's engines since the last reading, summed per device
    // and engine; the busiest engine gives the value.
    const DrmClients drm = readDrmClients();
    // Taken after the scan, as in the constructor, so the interval runs from the end of one scan
    // to the end of the next.
    const qint64 engineNow = now();
    const qint64 engineElapsed = engineNow - m_engineReadingNs;
    QHash<QString, double> allEngines;
    QHash<QString, double> ownEngines;
    bool engineItems = false;
    QHash<EngineKey, quint64> readings;
    for (const auto& client : drm.clients) {
        for (auto it = client.engineNs.begin(); it != client.engineNs.end(); ++it) {
            engineItems = true;
            const EngineKey key{client.device, client.id, it.key()};
            readings.insert(key, it.value());
            const auto previous = m_engineNs.constFind(key);
            double busy = 0;
            // A client without an earlier reading adds 0, since its counter also covers time
            // before this interval. Otherwise 50 ms of work in 100 ms gives 50 percent, or 25 when
            // the engine's capacity is 2.
            if (previous != m_engineNs.cend() && it.value() >= previous.value() && engineElapsed > 0) {
                const double capacity = double(std::max<quint64>(1, client.engineCapacity.value(it.key(), 1)));
                busy = double(it.value() - previous.value()) * 100.0 / double(engineElapsed) / capacity;
            }
            const QString engine = client.device + QLatin1Char('/') + it.key();
            allEngines[engine] += busy;
            if (client.ours)
                ownEngines[engine] += busy;
        }
    }
    // The readings replace the old map instead of being merged into it, so entries of clients that
    // have closed do not pile up.
    m_engineNs = readings;
    m_engineReadingNs = engineNow;
    for (const double busy : std::as_const(allEngines))
        values[PcGpu] = std::max(values[PcGpu], busy);
    // Once any client reports engine times, a process without GPU work reads 0; with no such
    // counters at all the value stays -1.
    if (engineItems) {
        values[ProcessGpu] = 0;
        for (const double busy : std::as_const(ownEngines))
            values[ProcessGpu] = std::max(values[ProcessGpu], busy);
    }

    // Per device: amdgpu's own busy figure for the whole computer, and its dedicated memory.
    // Devices without dedicated memory (integrated, software) add nothing.
    quint64 vramTotal = 0;
    quint64 pcVramUsed = 0;
    quint64 ownVramUsed = 0;
    bool pcVramKnown = true;
    const QList<gpu::DrmRenderNode> nodes = gpu::listDrmRenderNodes(m_options.sysRoot);
    QSet<QString> devicesSeen;
    for (const gpu::DrmRenderNode& node : nodes) {
        // Several nodes can share one PCI slot; counting the slot again would double its memory.
        if (devicesSeen.contains(node.pciSlot))
            continue;
        devicesSeen.insert(node.pciSlot);
        const QString device = m_options.sysRoot + QStringLiteral("/class/drm/") + node.nodeName + QStringLiteral("/device/");
        // This comes before the memory check, so a device without dedicated memory can still raise
        // the computer's GPU value.
        if (const auto busy = readNumberFile(device + QStringLiteral("gpu_busy_percent")); busy && *busy >= 0)
            values[PcGpu] = std::max(values[PcGpu], *busy);
        const auto deviceTotal = readNumberFile(device + QStringLiteral("mem_info_vram_total"));
        if (!deviceTotal || *deviceTotal <= 0)
            continue;
        vramTotal += quint64(*deviceTotal);
        // One device with an unreadable figure makes the sum too low, so the computer's value is
        // then left out entirely. The process's share does not depend on it.
        if (const auto used = readNumberFile(device + QStringLiteral("mem_info_vram_used")); used && *used >= 0)
            pcVramUsed += quint64(*used);
        else
            pcVramKnown = false;
        for (const auto& client : drm.clients) {
            // Clients were merged by id, so memory reached through several descriptors is added
            // once.
            if (client.ours && client.device == node.pciSlot && client.vramBytes)
                ownVramUsed += *client.vramBytes;
        }
    }
    // Devices are pooled, not averaged: 6 GiB used on cards of 8 and 16 GiB gives 6 / 24 = 25
    // percent.
    if (vramTotal > 0) {
        if (pcVramKnown)
            values[PcVram] = double(pcVramUsed) * 100.0 / double(vramTotal);
        values[ProcessVram] = double(ownVramUsed) * 100.0 / double(vramTotal);
    }
    return values;
}

} // namespace kelmar::sysinfo
