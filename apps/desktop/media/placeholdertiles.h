#pragma once

#include "media/mediathumbnailresult.h"

#include <QImage>
#include <QSize>
#include <QString>

namespace kelmar {

// Labelled tiles for media that has no picture to show, the live-audio picture and the short codec
// texts shown beside thumbnails. MediaThumbnailer::renderPlaceholderTile draws the tiles.

// A failed result carrying a dark red "Failed" tile of `size`.
MediaThumbnailResult failedThumbnailResult(const QString& filePath, PlaylistMediaType mediaType, QSize size,
                                           const QString& message);

// The picture standing for a live audio input; null for an empty size.
QImage renderLiveAudioPlaceholder(QSize size);

// GStreamer's codec text shortened for display ("H.264 (High Profile)" gives "H.264").
QString describeCodec(const QString& codecText);

// The tile label of a PlaylistMediaType value; empty for values without one.
QString placeholderTileLabel(PlaylistMediaType mediaType);

} // namespace kelmar
