#pragma once

#include "playlist/playlisttypes.h"

#include <QImage>
#include <QMetaType>
#include <QSize>
#include <QString>

#include <optional>

namespace kelmar {

// One thumbnail job's outcome, handed from the thumbnail pool to the store by value.
struct MediaThumbnailResult {
    QImage image;              // always filled; a failed tile when the job failed
    PlaylistMediaType mediaType = PlaylistMediaType::Unknown; // what it was made for (camera frames: Video)
    bool succeeded = false;
    QString errorMessage;      // empty on success
    QSize mediaSize;           // the source picture's size where known
    std::optional<qint64> durationMs;
    QString mediaDescription;  // a short codec text such as "H.264"
};

} // namespace kelmar

Q_DECLARE_METATYPE(kelmar::MediaThumbnailResult)
