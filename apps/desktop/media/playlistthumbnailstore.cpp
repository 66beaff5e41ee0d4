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
    : QObject(parent), model(model)
{
    if (createThumbnailer) {
        thumbnailer = new MediaThumbnailer(this);
        connect(thumbnailer, &MediaThumbnailer::thumbnailReady, this, &PlaylistThumbnailStore::onThumbnailReady);
    }
    connect(model, &PlaylistModel::itemRemoved, this, [this](qulonglong itemId, int) { invalidateThumbnail(itemId); });
    connect(model, &PlaylistModel::itemReplaced, this, [this](qulonglong itemId) {
        invalidateThumbnail(itemId);
        emit thumbnailChanged(itemId);
    });
    connect(model, &PlaylistModel::itemMediaAvailabilityChanged, this, [this](qulonglong itemId, bool offline) {
        if (offline) {
            // A file that went away is read afresh when it is back.
            if (const std::optional<PlaylistItemRecord> item = this->model->item(itemId))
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
    if (pixmaps.contains(itemId) || model->isItemOffline(itemId) || model->isItemConverting(itemId))
        return;
    const std::optional<PlaylistItemRecord> item = model->item(itemId);
    if (!item)
        return;
    if (const SourceKindRow& kind = sourceKind(*item); !kind.thumbnailed) {
        // Cameras and network inputs get their pictures from the live-input side.
        if (kind.kind == SourceKind::LiveAudio)
            storeThumbnail(itemId, renderLiveAudioPlaceholder(kLiveAudioPictureSize), QString());
        return;
    }
    if (!thumbnailer || inFlightKeys.contains(itemId))
        return;
    const bool albumArt = preferAudioAlbumArt && item->mediaType == PlaylistMediaType::Audio;
    const QString key = fileKey(*item, albumArt);
    if (const auto done = byFile.constFind(key); done != byFile.constEnd()) {
        const FileThumbnail picture = *done;
        applyResult(itemId, picture.facts, picture.pixmap);
        return;
    }
    if (disk) {
        if (std::optional<MediaThumbnailResult> stored = disk->load(key)) {
            const QPixmap pixmap = QPixmap::fromImage(stored->image);
            keepFilePicture(key, *stored, pixmap);
            applyResult(itemId, *stored, pixmap);
            return;
        }
    }
    inFlightKeys.insert(itemId, key);
    QList<quint64>& waiting = waitingByFile[key];
    waiting.append(itemId);
    if (jobOwnerByFile.contains(key))
        return;
    jobOwnerByFile.insert(key, itemId);
    thumbnailer->requestThumbnail(itemId, item->filePath, item->mediaType, item->settings.outPointMs, albumArt);
}

void PlaylistThumbnailStore::forgetFile(const QString& filePath)
{
    const QString prefix = filePath + QLatin1Char('|');
    for (auto it = byFile.begin(); it != byFile.end();) {
        if (it.key().startsWith(prefix)) {
            byFileOrder.removeOne(it.key());
            it = byFile.erase(it);
        } else {
            ++it;
        }
    }
}

void PlaylistThumbnailStore::keepRequestsFor(const QSet<quint64>& wanted)
{
    QList<quint64> dropped;
    for (auto it = inFlightKeys.cbegin(); it != inFlightKeys.cend(); ++it) {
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
    const QString key = inFlightKeys.take(itemId);
    if (key.isEmpty())
        return;
    QList<quint64>& waiting = waitingByFile[key];
    waiting.removeAll(itemId);
    if (jobOwnerByFile.value(key) != itemId)
        return;
    jobOwnerByFile.remove(key);
    if (thumbnailer)
        thumbnailer->cancelRequest(itemId);
    if (waiting.isEmpty()) {
        waitingByFile.remove(key);
        return;
    }
    const quint64 next = waiting.takeFirst();
    inFlightKeys.remove(next);
    if (waiting.isEmpty())
        waitingByFile.remove(key);
    const QList<quint64> rest = waitingByFile.take(key);
    requestThumbnail(next);
    for (quint64 other : rest) {
        inFlightKeys.remove(other);
        requestThumbnail(other);
    }
}

void PlaylistThumbnailStore::storeThumbnail(quint64 itemId, const QImage& image, const QString& text)
{
    if (itemId == 0 || image.isNull() || !model->item(itemId))
        return;
    pixmaps.insert(itemId, QPixmap::fromImage(image));
    sourceKeys.insert(itemId, text);
    emit thumbnailChanged(itemId);
}

void PlaylistThumbnailStore::onThumbnailReady(quint64 itemId, const MediaThumbnailResult& result)
{
    const QString key = inFlightKeys.value(itemId);
    QList<quint64> waiting{itemId};
    if (!key.isEmpty() && jobOwnerByFile.value(key) == itemId) {
        jobOwnerByFile.remove(key);
        waiting = waitingByFile.take(key);
        for (quint64 waiter : std::as_const(waiting))
            inFlightKeys.remove(waiter);
    }
    const QPixmap pixmap = result.image.isNull() ? QPixmap() : QPixmap::fromImage(result.image);
    // A failure is not shared: the file may read next time.
    if (!key.isEmpty() && result.succeeded && !pixmap.isNull()) {
        keepFilePicture(key, result, pixmap);
        if (disk)
            disk->save(key, result);
    }
    for (quint64 waiter : std::as_const(waiting))
        applyResult(waiter, result, pixmap);
}

void PlaylistThumbnailStore::keepFilePicture(const QString& key, const MediaThumbnailResult& facts,
                                             const QPixmap& pixmap)
{
    FileThumbnail picture{facts, pixmap};
    picture.facts.image = QImage();
    byFile.insert(key, picture);
    byFileOrder.append(key);
    while (byFileOrder.size() > kFilePictures)
        byFile.remove(byFileOrder.takeFirst());
}

void PlaylistThumbnailStore::applyResult(quint64 itemId, const MediaThumbnailResult& result, const QPixmap& pixmap)
{
    if (itemId == 0 || !model->item(itemId))
        return;
    // The facts are filed even without a picture; only a picture is announced.
    mediaSizes.insert(itemId, result.mediaSize);
    mediaDescriptions.insert(itemId, result.mediaDescription);
    if (result.durationMs)
        mediaDurations.insert(itemId, *result.durationMs);
    else
        mediaDurations.remove(itemId);
    if (pixmap.isNull())
        return;
    pixmaps.insert(itemId, pixmap);
    sourceKeys.insert(itemId, result.succeeded ? QString() : result.errorMessage);
    emit thumbnailChanged(itemId);
}

void PlaylistThumbnailStore::invalidateThumbnail(quint64 itemId)
{
    cancelInFlight(itemId);
    if (thumbnailer)
        thumbnailer->cancelRequest(itemId);
    pixmaps.remove(itemId);
    sourceKeys.remove(itemId);
    mediaSizes.remove(itemId);
    mediaDurations.remove(itemId);
    mediaDescriptions.remove(itemId);
}

void PlaylistThumbnailStore::onModelReset()
{
    if (thumbnailer)
        thumbnailer->cancelAll();
    waitingByFile.clear();
    jobOwnerByFile.clear();
    inFlightKeys.clear();
    pixmaps.clear();
    sourceKeys.clear();
    mediaSizes.clear();
    mediaDurations.clear();
    mediaDescriptions.clear();
}

void PlaylistThumbnailStore::setDiskCacheFolder(const QString& folder)
{
    disk.reset();
    if (!folder.isEmpty())
        disk = std::make_unique<ThumbnailDiskCache>(folder);
}

void PlaylistThumbnailStore::setPreferAudioAlbumArt(bool prefer)
{
    if (prefer == preferAudioAlbumArt)
        return;
    preferAudioAlbumArt = prefer;
    for (const PlaylistItemRecord& item : model->document().items) {
        if (item.mediaType != PlaylistMediaType::Audio)
            continue;
        invalidateThumbnail(item.id);
        emit thumbnailChanged(item.id);
    }
}

bool PlaylistThumbnailStore::hasThumbnail(quint64 itemId) const
{
    return pixmaps.contains(itemId);
}

QPixmap PlaylistThumbnailStore::thumbnail(quint64 itemId) const
{
    return pixmaps.value(itemId);
}

QString PlaylistThumbnailStore::sourceKey(quint64 itemId) const
{
    return sourceKeys.value(itemId);
}

QSize PlaylistThumbnailStore::mediaSize(quint64 itemId) const
{
    return mediaSizes.value(itemId);
}

std::optional<qint64> PlaylistThumbnailStore::mediaDuration(quint64 itemId) const
{
    const auto found = mediaDurations.constFind(itemId);
    return found == mediaDurations.constEnd() ? std::nullopt : std::optional<qint64>(*found);
}

QString PlaylistThumbnailStore::mediaDescription(quint64 itemId) const
{
    return mediaDescriptions.value(itemId);
}

} // namespace kelmar
