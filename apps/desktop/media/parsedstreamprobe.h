#pragma once

#include "media/mediadurationprobe.h"

#include <chrono>
#include <optional>

typedef struct _GstElement GstElement;

namespace kelmar {

// A file's streams and duration read from its demuxers and parsers alone, no frame decoded: the
// pipeline stops where a decoder would be plugged (so a decoder must exist for each stream) and
// prerolls on the parsed data. It answers only what it can tell as the discoverer would: a video or
// audio file with a duration of at least 1 ms. Where no container states the duration (a stream read
// straight from the file, whose parser only estimates it from the bit rate) or none is told, the
// parsed streams are read to their end, still without decoding, and their span is the duration.
// Anything else (an error, a missing plug-in, a picture, subtitle or data stream, no duration, no
// preroll or end within the bound) yields nothing and is left to the discoverer, so those files keep
// its checks and messages.
// A file that shows what keeps it from playout (see below) is refused with that reason.
std::optional<MediaDurationProbeResult> probeParsedStreams(const QString& filePath,
                                                           std::chrono::milliseconds prerollBound = std::chrono::seconds(2));

// Whether the duration a prerolled pipeline gives is only its parser's estimate from the bit rate:
// no container states it (no demuxer but for tags) and no stream header counts it (FLAC). Players
// that show a length then take the one this probe measures.
bool durationOnlyEstimated(GstElement* pipeline);

// More streams than this are not played: a playbin builds a chain for each, and takes minutes
// for thousands.
inline constexpr int kMaxPlayableStreams = 256;

// What keeps a file from playout, read the same way: more streams than playout takes, or a video
// or picture stream whose frame is larger than the outputs show (the limits of a still). Seen as
// the streams appear, without a frame decoded. Empty when nothing does, and when the file cannot
// be told within the bound (the preparation then decides). A verdict is kept for the file while it
// stays as it is. Blocks; any thread.
QString parsedStreamsProblem(const QString& filePath, std::chrono::milliseconds bound);

} // namespace kelmar
