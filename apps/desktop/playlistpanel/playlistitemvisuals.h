#pragma once

#include "playlist/playlisttypes.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace kelmar {

// The colours, icons and placeholder pictures every view of a playlist item shares.
QColor powerPointModeColor(PowerPointMode mode);
// The operator colour's translucent tint; invalid for the default colour (no tint).
QColor playlistItemColorTint(PlaylistItemColor color);
QIcon playlistItemColorIcon(PlaylistItemColor color);
QIcon viewModeIcon(bool tile);
// The same pattern drawn in the colour of the button's words in each state: off while unchecked, on
// while checked, so it shows on every skin's face.
QIcon viewModeIcon(bool tile, const QColor& off, const QColor& on);
// The mark beside a row: its standby preparation or that it is ON AIR.
enum class StandbyIndicator : int { Blank = 0, Preparing = 1, Ready = 2, Failed = 3, OnAir = 4 };
// Any value outside the enumerators gives the blank icon.
const QIcon& standbyIndicatorIcon(StandbyIndicator kind);
// Shown while an item's thumbnail is being made.
QPixmap generatingThumbnail(const PlaylistItemRecord& record);

} // namespace kelmar
