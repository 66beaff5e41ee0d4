#pragma once

#include "playlist/playlistsequenceresolver.h"
#include "playlist/playlisttypes.h"

#include <QString>

namespace kelmar {

// The short texts every view of a playlist item shows, so the rows, the map and the program
// panel agree.
QString formatItemTime(qint64 milliseconds);
QString nominalVolumeText(const PlaylistItemSettings& settings);
QString startModeName(PlaylistStartMode mode);
QString startModeText(const PlaylistItemSettings& settings);
QString formatEndModeLabel(const PlaylistItemSettings& settings, int repeatsDone);
QString itemModesText(const PlaylistItemSettings& settings, int repeatCounter);
QString itemPointsText(const PlaylistItemSettings& settings);
QString mediaTypeText(PlaylistMediaType mediaType);
QString conversionStateText(int stage);
QString conversionStatusText(const PlaylistItemConversionState& state);
QString playlistItemColorLabel(PlaylistItemColor color);
QString playlistMapNoteText(PlaySequenceStop stop);

PowerPointMode effectivePowerPointMode(const PlaylistItemRecord& record);
QString powerPointModeLabel(PowerPointMode mode);

// The shown percentage of a nominal volume in tenths of a decibel: 0 for silence (-960).
int nominalVolumePercent(qint32 tenthsDb);

} // namespace kelmar
