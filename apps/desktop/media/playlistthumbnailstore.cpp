/*
 * Keeps pictures and media facts by item id, but shares the work by file key. A request is
 * answered from the file pictures in memory, then from the disk cache, and only then by a
 * thumbnailer job; the first item asking for a key owns that job and later ones wait on it. When
 * the job reports, its result is applied to the waiting items and, if it succeeded, kept for the
 * file. The in-flight keys, waiting lists and job owners describe the same requests and must
 * change together. Model signals drop what is stored for items that change.
 */
#include "media/playlistthumbnailstore.h"

#include "media/mediathumbnailer.h"
#include "media/placeholdertiles.h"
#include "media/thumbnaildiskcache.h"
#include "playlist/playlistmodel.h"
#include "playlist/sourcekinds.h"

#include <QDateTime>
#include <QFileInfo>

namespace kelmar {

namespace {
const QSize kLiveAudioPictureSize(240, 136);
// Finished pictures kept by file beyond the rows that show them; each is a small tile.
constexpr int kFilePictures = 512;

// The picture's file and everything the thumbnail job is asked, so a key names one picture.
QString fileKey(const PlaylistItemRecord& item, bool albumArt)
{
    // Size and modification time make an edited file miss its old picture. The path comes first
    // and is followed by a bar, which forgetFile relies on. An unset out point leaves its field
    // empty and so differs from one at 0.
    const QFileInfo info(item.filePath);
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7x%8")
        .arg(item.filePath)
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch())
        .arg(int(item.mediaType))
        .arg(item.settings.outPointMs ? QString::number(*item.settings.outPointMs) : QString())
        .arg(albumArt ? 1 : 0)
        .arg(kMediaThumbnailSize.width())
        .arg(kMediaThumbnailSize.height());
}
} // namespace

PlaylistThumbnailStore::PlaylistThumbnailStore(PlaylistModel* model, bool createThumbnailer, QObject* parent)
    : QObject(parent), m_model(model)
{
    // Without a thumbnailer, file items get no picture from requestThumbnail, not even a cached
    // one; the live-audio picture and storeThumbnail still work.
    if (createThumbnailer) {
        m_thumbnailer = new MediaThumbnailer(this);
        connect(m_thumbnailer, &MediaThumbnailer::thumbnailReady, this, &PlaylistThumbnailStore::onThumbnailReady);
    }
    connect(model, &PlaylistModel::itemRemoved, this, [this](qulonglong itemId, int) { invalidateThumbnail(itemId); });
    // The id stays while its media may differ, so what is stored under it goes before listeners
    // are told.
    connect(model, &PlaylistModel::itemReplaced, this, [this](qulonglong itemId) {
        invalidateThumbnail(itemId);
        emit thumbnailChanged(itemId);
    });
    connect(model, &PlaylistModel::itemMediaAvailabilityChanged, this, [this](qulonglong itemId, bool offline) {
        if (offline) {
            // A file that went away is read afresh when it is back.
            if (const std::optional<PlaylistItemRecord> item = this->m_model->item(itemId))
                forgetFile(item->filePath);
            invalidateThumbnail(itemId);
        }
        else
            requestThumbnail(itemId);
        emit thumbnailChanged(itemId);
    });
    connect(model, &PlaylistModel::modelReset, this, &PlaylistThumbnailStore::onModelReset);
}

PlaylistThumbnailStore::~PlaylistThumbnailStore() = default;

void PlaylistThumbnailStore::requestThumbnail(quint64 itemId)
{
    // A stored failure tile counts as a picture too, so a failed item is not tried again until it
    // is invalidated.
    if (m_pixmaps.contains(itemId) || m_model->isItemOffline(itemId) || m_model->isItemConverting(itemId))
        return;
    const std::optional<PlaylistItemRecord> item = m_model->item(itemId);
    if (!item)
        return;
    if (const SourceKindRow& kind = sourceKind(*item); !kind.thumbnailed) {
        // Cameras and network inputs get their pictures from the live-input side.
        if (kind.kind == SourceKind::LiveAudio)
            storeThumbnail(itemId, renderLiveAudioPlaceholder(kLiveAudioPictureSize), QString());
        return;
    }
    if (!m_thumbnailer || m_inFlightKeys.contains(itemId))
        return;
    // The preference enters the key for audio only, so switching it leaves the keys of other media
    // as they are.
    const bool albumArt = m_preferAudioAlbumArt && item->mediaType == PlaylistMediaType::Audio;
    const QString key = fileKey(*item, albumArt);
    if (const auto done = m_byFile.constFind(key); done != m_byFile.constEnd()) {
        // Copied because applyResult emits thumbnailChanged, and a listener that calls back could
        // change m_byFile while `done` points into it.
        const FileThumbnail picture = *done;
        applyResult(itemId, picture.facts, picture.pixmap);
        return;
    }
    if (m_disk) {
        if (std::optional<MediaThumbnailResult> stored = m_disk->load(key)) {
            const QPixmap pixmap = QPixmap::fromImage(stored->image);
            // A disk hit goes into memory as well, so further rows of the same file need not read
            // it again.
            keepFilePicture(key, *stored, pixmap);
            applyResult(itemId, *stored, pixmap);
            return;
        }
    }
    // The owner is listed among the waiting items too. If items 4 and 9 show one file, 4 starts
    // the job and 9 is only added to the list; the one result then serves both.
    m_inFlightKeys.insert(itemId, key);
    QList<quint64>& waiting = m_waitingByFile[key];
    waiting.append(itemId);
    if (m_jobOwnerByFile.contains(key))
        return;
    m_jobOwnerByFile.insert(key, itemId);
    m_thumbnailer->requestThumbnail(itemId, item->filePath, item->mediaType, item->settings.outPointMs, albumArt);
}

void PlaylistThumbnailStore::forgetFile(const QString& filePath)
{
    // The bar keeps "a.mp4" from matching "a.mp4x", while the file's entries for other out points
    // or album-art settings still match and go as well.
    const QString prefix = filePath + QLatin1Char('|');
    for (auto it = m_byFile.begin(); it != m_byFile.end();) {
        if (it.key().startsWith(prefix)) {
            m_byFileOrder.removeOne(it.key());
            it = m_byFile.erase(it);
        } else {
            ++it;
        }
    }
}

void PlaylistThumbnailStore::keepRequestsFor(const QSet<quint64>& wanted)
{
    // Collected first, because cancelInFlight changes the hash being walked. An unwanted item that
    // inherits a job during the second loop is canceled in its own turn.
    QList<quint64> dropped;
    for (auto it = m_inFlightKeys.cbegin(); it != m_inFlightKeys.cend(); ++it) {
        if (!wanted.contains(it.key()))
            dropped.append(it.key());
    }
    for (quint64 itemId : std::as_const(dropped))
        cancelInFlight(itemId);
}

// Takes an item off its file's job; when it owned the job, the job is canceled and handed to the
// next item still waiting on that file.
void PlaylistThumbnailStore::cancelInFlight(quint64 itemId)
{
    // An item with nothing in flight yields an empty key, so this may be called for any item.
    const QString key = m_inFlightKeys.take(itemId);
    if (key.isEmpty())
        return;
    QList<quint64>& waiting = m_waitingByFile[key];
    waiting.removeAll(itemId);
    // An item that merely waited leaves the job running for its owner and the others.
    if (m_jobOwnerByFile.value(key) != itemId)
        return;
    // The owner must go before the next request is made, or that request would find one and wait
    // on the canceled job.
    m_jobOwnerByFile.remove(key);
    if (m_thumbnailer)
        m_thumbnailer->cancelRequest(itemId);
    if (waiting.isEmpty()) {
        m_waitingByFile.remove(key);
        return;
    }
    const quint64 next = waiting.takeFirst();
    // requestThumbnail turns away items still marked in flight, so the mark is cleared before
    // asking again. With 4, 9 and 12 waiting and 4 canceled, 9 starts a new job and 12 joins it.
    m_inFlightKeys.remove(next);
    if (waiting.isEmpty())
        m_waitingByFile.remove(key);
    // The old list is taken out whole, since each repeated request enters its item anew; left in
    // place, the items would be listed twice.
    const QList<quint64> rest = m_waitingByFile.take(key);
    requestThumbnail(next);
    for (quint64 other : rest) {
        m_inFlightKeys.remove(other);
        requestThumbnail(other);
    }
}

void PlaylistThumbnailStore::storeThumbnail(quint64 itemId, const QImage& image, const QString& text)
{
    // A null image leaves the picture stored so far untouched.
    if (itemId == 0 || image.isNull() || !m_model->item(itemId))
        return;
    m_pixmaps.insert(itemId, QPixmap::fromImage(image));
    m_sourceKeys.insert(itemId, text);
    emit thumbnailChanged(itemId);
}

void PlaylistThumbnailStore::onThumbnailReady(quint64 itemId, const MediaThumbnailResult& result)
{
    const QString key = m_inFlightKeys.value(itemId);
    // A result whose item does not own a job is applied to that item alone.
    QList<quint64> waiting{itemId};
    if (!key.isEmpty() && m_jobOwnerByFile.value(key) == itemId) {
        // The bookkeeping is cleared before results are applied, because applyResult emits a
        // signal and a listener may request again at once.
        m_jobOwnerByFile.remove(key);
        waiting = m_waitingByFile.take(key);
        for (quint64 waiter : std::as_const(waiting))
            m_inFlightKeys.remove(waiter);
    }
    const QPixmap pixmap = result.image.isNull() ? QPixmap() : QPixmap::fromImage(result.image);
    // A failure is not shared: the file may read next time.
    if (!key.isEmpty() && result.succeeded && !pixmap.isNull()) {
        keepFilePicture(key, result, pixmap);
        if (m_disk)
            m_disk->save(key, result);
    }
    for (quint64 waiter : std::as_const(waiting))
        applyResult(waiter, result, pixmap);
}

void PlaylistThumbnailStore::keepFilePicture(const QString& key, const MediaThumbnailResult& facts,
                                             const QPixmap& pixmap)
{
    FileThumbnail picture{facts, pixmap};
    // The pixmap already holds the picture, so the image is dropped rather than kept in memory
    // twice.
    picture.facts.image = QImage();
    m_byFile.insert(key, picture);
    m_byFileOrder.append(key);
    // The entries kept first go first; a hit does not renew an entry. Rows showing a dropped
    // picture keep their own pixmap.
    while (m_byFileOrder.size() > kFilePictures)
        m_byFile.remove(m_byFileOrder.takeFirst());
}

void PlaylistThumbnailStore::applyResult(quint64 itemId, const MediaThumbnailResult& result, const QPixmap& pixmap)
{
    // The item may have been removed while its job ran; facts filed now would stay under a dead
    // id.
    if (itemId == 0 || !m_model->item(itemId))
        return;
    // The facts are filed even without a picture; only a picture is announced.
    m_mediaSizes.insert(itemId, result.mediaSize);
    m_mediaDescriptions.insert(itemId, result.mediaDescription);
    // A result without a duration also clears an earlier one, so mediaDuration gives no stale
    // value.
    if (result.durationMs)
        m_mediaDurations.insert(itemId, *result.durationMs);
    else
        m_mediaDurations.remove(itemId);
    if (pixmap.isNull())
        return;
    m_pixmaps.insert(itemId, pixmap);
    m_sourceKeys.insert(itemId, result.succeeded ? QString() : result.errorMessage);
    emit thumbnailChanged(itemId);
}

void PlaylistThumbnailStore::invalidateThumbnail(quint64 itemId)
{
    // Only what is stored under the item goes; the file's shared picture stays, so the next
    // request for an unchanged file can be answered from memory.
    cancelInFlight(itemId);
    if (m_thumbnailer)
        m_thumbnailer->cancelRequest(itemId);
    m_pixmaps.remove(itemId);
    m_sourceKeys.remove(itemId);
    m_mediaSizes.remove(itemId);
    m_mediaDurations.remove(itemId);
    m_mediaDescriptions.remove(itemId);
}

void PlaylistThumbnailStore::onModelReset()
{
    if (m_thumbnailer)
        m_thumbnailer->cancelAll();
    // The pictures kept by file survive a reset, since their keys name files and not items.
    m_waitingByFile.clear();
    m_jobOwnerByFile.clear();
    m_inFlightKeys.clear();
    m_pixmaps.clear();
    m_sourceKeys.clear();
    m_mediaSizes.clear();
    m_mediaDurations.clear();
    m_mediaDescriptions.clear();
}

void PlaylistThumbnailStore::setDiskCacheFolder(const QString& folder)
{
    // Destroying the previous cache waits for its pending writes, so this call can block.
    m_disk.reset();
    if (!folder.isEmpty())
        m_disk = std::make_unique<ThumbnailDiskCache>(folder);
}

void PlaylistThumbnailStore::setPreferAudioAlbumArt(bool prefer)
{
    if (prefer == m_preferAudioAlbumArt)
        return;
    m_preferAudioAlbumArt = prefer;
    for (const PlaylistItemRecord& item : m_model->document().items) {
        if (item.mediaType != PlaylistMediaType::Audio)
            continue;
        // The picture made under the other setting stays under its own file key, so switching back
        // can find it there.
        invalidateThumbnail(item.id);
        emit thumbnailChanged(item.id);
    }
}

bool PlaylistThumbnailStore::hasThumbnail(quint64 itemId) const
{
    return m_pixmaps.contains(itemId);
}

QPixmap PlaylistThumbnailStore::thumbnail(quint64 itemId) const
{
    return m_pixmaps.value(itemId);
}

QString PlaylistThumbnailStore::sourceKey(quint64 itemId) const
{
    return m_sourceKeys.value(itemId);
}

QSize PlaylistThumbnailStore::mediaSize(quint64 itemId) const
{
    return m_mediaSizes.value(itemId);
}

std::optional<qint64> PlaylistThumbnailStore::mediaDuration(quint64 itemId) const
{
    // Looked up rather than read with a default, so an unknown duration stays distinct from 0.
    const auto found = m_mediaDurations.constFind(itemId);
    return found == m_mediaDurations.constEnd() ? std::nullopt : std::optional<qint64>(*found);
}

QString PlaylistThumbnailStore::mediaDescription(quint64 itemId) const
{
    return m_mediaDescriptions.value(itemId);
}

} // namespace kelmar
