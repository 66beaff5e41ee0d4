// The load step of each source kind.

#include "playout/decksourcesession.h"

#include "videooutput/programgpuoutput.h"

#include <QFileInfo>

#include <cmath>

namespace kelmar {

QString mediaOfflineMessage()
{
    return QStringLiteral("Media offline: the file is missing or did not respond in time.");
}

bool preparationFileIsMissing(const QString& path)
{
    return path.isEmpty() || !QFileInfo::exists(path);
}

QString slowPreparationMessage(const QString& path)
{
    return QStringLiteral("The file is there but was not ready in time; the computer may be too busy. "
                          "Load it again or wait before the TAKE.\n")
           + path;
}

bool DeckSourceSession::prepareFile(const QString& path, qint64 inMs, qint64 outMs, double rate, double volume)
{
    if (path.isEmpty() || inMs < 0 || !std::isfinite(rate) || rate <= 0.0 || (outMs >= 0 && outMs <= inMs))
        return false;
    if (!beginSource(File))
        return false;
    drainBus();
    if (m_gpuOutput)
        m_gpuOutput->clearDeckLayer(m_index);
    // The item volume the player keeps is what the new file starts with.
    if (m_itemVolume)
        g_object_set(m_itemVolume, "volume", volume, nullptr);
    m_rate = rate;
    m_inMs = inMs;
    m_outMs = outMs;
    m_knownPositionMs = -1;
    m_hasVideo = false;
    m_hasAudio = false;
    m_status = Preparing;
    m_lastError.clear();
    m_deadline = QDeadlineTimer(m_preparationTimeoutMs, Qt::CoarseTimer);
    m_mediaOffline = false;
    m_filePath = path;
    m_pendingFileRequest = AsyncFilePreparation::Request{path, inMs, outMs, rate, false};
    // The next spare is built once this preparation is over, not beside it.
    m_spareDeferred = true;
    return true;
}


} // namespace kelmar
