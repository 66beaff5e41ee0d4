#pragma once

#include <QMetaType>

namespace kelmar {

// The item uses that an item still being analysed or converted may refuse; carried by the panel's
// availability question and its refusal signal.
enum class PlaylistItemAction : qint32 {
    OnAir = 0,
    Edit = 1,
    Dsk = 2,
    CopyItem = 3,
    CopyState = 4,
    PasteState = 5,
};

} // namespace kelmar

Q_DECLARE_METATYPE(kelmar::PlaylistItemAction)
