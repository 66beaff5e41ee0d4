/*
 * Turns reports of missing media into offline marks on single items and tells listeners about
 * them. Path-checked items that share a file path are marked together, and input-reported items
 * follow their device path. In both cases the signals go out after the loop over the items has
 * ended, so no slot runs in the middle of it.
 */
#include "playlist/playlistmodel.h"

#include "playlist/mediaavailabilitymonitor.h"
#include "playlist/playlistmodel_p.h"
#include "playlist/sourcekinds.h"

namespace kelmar {

// Offline marks live in the availability monitor; the model forwards to it and announces changes.

bool PlaylistModel::isItemOffline(quint64 itemId) const
{
    return m_monitor->isItemOffline(itemId);
}

void PlaylistModel::markMediaOffline(quint64 itemId)
{
    const auto it = d->items.constFind(itemId);
    if (it == d->items.constEnd() || sourceKind(*it).offline == SourceOffline::InputReport)
        return;
    const QString path = it->filePath;
    QList<quint64> marked;
    for (const PlaylistItemRecord &record : std::as_const(d->items)) {
        // Items already offline are passed over, so a second report for the same path marks
        // nothing and emits nothing.
        if (sourceKind(record).offline == SourceOffline::PathCheck && record.filePath == path
            && !m_monitor->isItemOffline(record.id)) {
            m_monitor->setItemOffline(record.id, true);
            marked.append(record.id);
        }
    }
    if (marked.isEmpty())
        return;
    m_monitor->invalidate();
    for (const quint64 id : std::as_const(marked))
        emit itemMediaAvailabilityChanged(id, true);
}

void PlaylistModel::setDeviceSourceAvailable(const QString &devicePath, bool available)
{
    QList<quint64> changed;
    for (const PlaylistItemRecord &record : std::as_const(d->items)) {
        // The equality picks the items whose mark is out of date: with available true those now
        // offline, with available false those now online.
        if (sourceKind(record).offline == SourceOffline::InputReport && record.filePath == devicePath
            && m_monitor->isItemOffline(record.id) == available) {
            m_monitor->setItemOffline(record.id, !available);
            changed.append(record.id);
        }
    }
    for (const quint64 id : std::as_const(changed))
        emit itemMediaAvailabilityChanged(id, !available);
}

void PlaylistModel::requestMediaAvailabilityScan()
{
    m_monitor->startScan();
}

void PlaylistModel::beginShutdown()
{
    m_monitor->beginShutdown();
}

bool PlaylistModel::isAvailabilityScanIdle() const
{
    return m_monitor->isScanIdle();
}

} // namespace kelmar
