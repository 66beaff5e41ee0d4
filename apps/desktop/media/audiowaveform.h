#pragma once

#include "media/mediathumbnailresult.h"

#include <atomic>
#include <optional>

typedef struct _GstTagList GstTagList;

namespace kelmar {

// Audio thumbnails: embedded cover art (when preferred), a waveform of the decoded sound, or the
// plain "AUDIO" tile for audio known to run longer than two hours.

inline constexpr qint64 kLongestWaveformMs = 7'200'000;

// The embedded cover fitted on black, with the stream's codec text and discovered duration.
std::optional<MediaThumbnailResult> findAudioAlbumArt(const QString& filePath, QSize size,
                                                      const std::atomic<bool>* cancel);
// The "image" or else the "preview-image" picture of the tags fitted on black; null when none fits.
QImage albumArtFromTags(const GstTagList* tags, QSize size);
// The decode rate that keeps a waveform near 16,000,000 samples: 48,000 Hz down to 2,000 Hz.
int waveformSampleRate(std::optional<qint64> knownDurationMs);

} // namespace kelmar
