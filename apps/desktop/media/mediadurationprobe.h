#pragma once

#include "playlist/playlisttypes.h"

#include <QString>

#include <optional>

typedef struct _GstDiscovererInfo GstDiscovererInfo;

namespace kelmar {

// What a local media file holds and how long it plays.
struct MediaDurationProbeResult {
    bool succeeded = false;      // a video or audio file with a duration, or a still image
    bool stillImage = false;
    PlaylistMediaType mediaType = PlaylistMediaType::Unknown;
    std::optional<qint64> durationMs;
    QString errorMessage;        // never empty when not succeeded
};

// A still picture format is told from its header alone (and refused when too large to show); a video
// or audio file from its parsed streams without decoding; anything else is asked of GStreamer's
// discoverer. Each look has a 5 s time-out. Blocks; any thread may call it, several at once (each
// call has its pipeline or discoverer to itself; discoverers are kept afterwards for the next call).
MediaDurationProbeResult probeMediaDuration(const QString& filePath);

// The discoverer's look alone, which decodes a frame of each stream.
MediaDurationProbeResult probeWithDiscoverer(const QString& filePath);

// Moving pictures make a video (sound or not), else sound makes audio, else an image stream a still.
PlaylistMediaType classifyDiscoveredMedia(GstDiscovererInfo* info);

// The text for a GstDiscovererResult code, used when GStreamer gives no message of its own.
QString mediaProbeErrorMessage(int resultCode);

// The local path as a fully percent-encoded file URI, as GStreamer takes it.
QByteArray encodedFileUri(const QString& filePath);

} // namespace kelmar
