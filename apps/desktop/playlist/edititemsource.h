#pragma once

#include "playlist/playlistitemaction.h"
#include "playlist/playlisttypes.h"

#include <optional>

// What the EDIT session asks of the playlist side: the selected item, and whether an item may be
// used now (an item being converted may not; the playlist side tells the operator why). The
// playlist panel implements it.
class EditItemSource {
public:
    virtual ~EditItemSource() = default;
    virtual std::optional<PlaylistItemRecord> selectedItem() const = 0;
    virtual bool allowItemAction(quint64 itemId, PlaylistItemAction action) = 0;
};
