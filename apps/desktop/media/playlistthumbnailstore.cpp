#include "media/playlistthumbnailstore.h"

#include "media/mediathumbnailer.h"
#include "media/placeholdertiles.h"
#include "playlist/playlistmodel.h"

namespace {
const QSize kLiveAudioPictureSize(240, 136);
}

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
        if (offline)
            invalidateThumbnail(itemId);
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
    if (item->sourceType == PlaylistSourceType::Uvc) {
        // Cameras and network inputs get their pictures from the live-input side.
        if (item->filePath.startsWith(QLatin1String("live-audio://")))
            storeThumbnail(itemId, renderLiveAudioPlaceholder(kLiveAudioPictureSize), QString());
        return;
    }
    if (!thumbnailer)
        return;
    const bool audio = item->mediaType == PlaylistMediaType::Audio;
    thumbnailer->requestThumbnail(itemId, item->filePath, int(item->mediaType), item->settings.outPointMs,
                                  preferAudioAlbumArt && audio);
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
    if (!model->item(itemId))
        return;
    mediaSizes.insert(itemId, result.mediaSize);
    mediaDescriptions.insert(itemId, result.mediaDescription);
    if (result.durationMs)
        mediaDurations.insert(itemId, *result.durationMs);
    else
        mediaDurations.remove(itemId);
    storeThumbnail(itemId, result.image, result.succeeded ? QString() : result.errorMessage);
}

void PlaylistThumbnailStore::invalidateThumbnail(quint64 itemId)
{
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
    pixmaps.clear();
    sourceKeys.clear();
    mediaSizes.clear();
    mediaDurations.clear();
    mediaDescriptions.clear();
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
