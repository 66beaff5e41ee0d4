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
// 0 none, 1 standby preparing, 2 ready, 3 failed, 4 ON AIR; any other kind gives the empty icon.
const QIcon& standbyIndicatorIcon(int kind);
// Shown while an item's thumbnail is being made.
QPixmap generatingThumbnail(const PlaylistItemRecord& record);

} // namespace kelmar
