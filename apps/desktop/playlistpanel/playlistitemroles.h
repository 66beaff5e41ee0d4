#pragma once

#include <Qt>

namespace kelmar {

// The data roles through which the panel hands an item's id, state and texts to the views.
enum PlaylistItemRole : int {
    ItemIdRole = Qt::UserRole,
    StandbyIndicatorRole,
    ThumbnailRole,
    ThumbnailSourceKeyRole,
    StateFlagsRole,
    OnAirLevelRole,
    ItemNumberRole,
    DisplayNameRole,
    InPointTextRole,
    OutPointTextRole,
    TypeTextRole,
    VolumeTextRole,
    StartModeTextRole,
    EndModeTextRole,
    LiveOrBusyRole,
    ItemColorRole,
    SeparatorBelowRole,
    OfflineRole,
    PowerPointModeRole,
    ConversionActiveRole,
    ConversionProgressRole,
    ConversionStatusRole,
    BgmPlaylistRole,
    ResolutionTextRole,
    DurationTextRole,
};
static_assert(DurationTextRole == 280);

} // namespace kelmar
