#pragma once

// The sound a private PulseAudio sink played, recorded from its monitor with parec, and the
// dropouts in it.

#include "support/pulseaudioserver.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QThread>

#include <chrono>
#include <cmath>
#include <limits>

namespace kelmar::test {

struct SoundGap {
    qint64 atMs = 0; // from the first sound
    qint64 lengthMs = 0;
};

inline bool soundAt(const float* samples, qsizetype frame)
{
    return std::fabs(samples[2 * frame]) > 1e-3f || std::fabs(samples[2 * frame + 1]) > 1e-3f;
}

// Where the first sound is, in ms from the start of the recording; -1 for none.
inline qint64 firstSoundMs(const QByteArray& raw)
{
    const auto* samples = reinterpret_cast<const float*>(raw.constData());
    const qsizetype frames = raw.size() / qsizetype(2 * sizeof(float));
    for (qsizetype f = 0; f < frames; ++f)
        if (soundAt(samples, f))
            return f * 1000 / 48000;
    return -1;
}

// Runs of near silence of at least minMs in interleaved stereo float samples at 48 kHz, between the
// first and the last sound.
inline QList<SoundGap> soundGaps(const QByteArray& raw, int minMs)
{
    constexpr qsizetype kRate = 48000;
    const auto* samples = reinterpret_cast<const float*>(raw.constData());
    const qsizetype frames = raw.size() / qsizetype(2 * sizeof(float));
    const auto loud = [&](qsizetype f) { return soundAt(samples, f); };
    qsizetype first = 0;
    while (first < frames && !loud(first))
        ++first;
    qsizetype last = frames - 1;
    while (last > first && !loud(last))
        --last;
    QList<SoundGap> gaps;
    qsizetype runStart = -1;
    for (qsizetype f = first; f <= last; ++f) {
        if (!loud(f)) {
            if (runStart < 0)
                runStart = f;
            continue;
        }
        if (runStart >= 0 && (f - runStart) * 1000 >= qsizetype(minMs) * kRate)
            gaps.append({(runStart - first) * 1000 / kRate, (f - runStart) * 1000 / kRate});
        runStart = -1;
    }
    return gaps;
}

// Records the monitor of one of the server's sinks (its first null sink unless named) as 48 kHz stereo
// float from start to stop.
class SinkMonitorRecorder {
public:
    explicit SinkMonitorRecorder(const PulseAudioServer& server,
                                 const QString& sink = QLatin1String(PulseAudioServer::kNullSinkName))
        : m_sink(sink)
    {
        m_process.setProcessEnvironment(server.environment());
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { take(); });
    }
    ~SinkMonitorRecorder() { stop(); }

    // True once parec delivers.
    bool start()
    {
        m_recorded.clear();
        m_firstFrameNs = std::numeric_limits<qint64>::max();
        m_process.start(QStringLiteral("parec"),
                        {QStringLiteral("--device=%1.monitor").arg(m_sink),
                         QStringLiteral("--raw"), QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                         QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=20")});
        if (!m_process.waitForStarted(5000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (m_recorded.size() < 4800 * 8 && clock.elapsed() < 5000)
            m_process.waitForReadyRead(100);
        return m_recorded.size() >= 4800 * 8;
    }
    // How much is recorded so far, in ms of sound: marks an event on the recording's timeline.
    qint64 recordedMs()
    {
        take();
        return m_recorded.size() / (2 * 4) / 48;
    }
    QByteArray stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            take();
            m_process.terminate();
            m_process.waitForFinished(5000);
            m_recorded += m_process.readAllStandardOutput();
        }
        return m_recorded;
    }
    // When the recording's first frame was at the monitor, on the steady clock in ns: the arrival of
    // the least delayed read, less the sound before it. Frame n was there n / 48,000 s later.
    qint64 firstFrameSteadyNs() const { return m_firstFrameNs; }

private:
    void take()
    {
        const QByteArray more = m_process.readAllStandardOutput();
        if (more.isEmpty())
            return;
        m_recorded += more;
        const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
        const qint64 frames = m_recorded.size() / (2 * 4);
        m_firstFrameNs = std::min(m_firstFrameNs, now - frames * 1000000000 / 48000);
    }

    QString m_sink;
    QProcess m_process;
    QByteArray m_recorded;
    qint64 m_firstFrameNs = std::numeric_limits<qint64>::max();
};

} // namespace kelmar::test
