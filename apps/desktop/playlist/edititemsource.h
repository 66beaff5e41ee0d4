#pragma once

#include "playlist/playlistitemaction.h"
#include "playlist/playlisttypes.h"

#include <functional>
#include <optional>

class QObject;

namespace kelmar {

// What the EDIT session asks of the playlist side: the selected item, and whether an item may be
// used now (an item being converted may not; the playlist side tells the operator why). The
// playlist panel implements it.
class EditItemSource {
public:
    virtual ~EditItemSource() = default;
    virtual std::optional<PlaylistItemRecord> selectedItem() const = 0;
    virtual bool allowItemAction(quint64 itemId, PlaylistItemAction action) = 0;
};

// What the ON AIR control adds: the selection and its changes, the TAKE crossfade the operator
// chose, the next item to select, and the ON AIR level shown on an item.
class OnAirItemSource : public EditItemSource {
public:
    virtual quint64 selectedItemId() const = 0;
    // Selects the next playable item after afterItemId; false when none was selected.
    virtual bool selectNextPlayableItem(quint64 afterItemId) = 0;
    virtual bool isCrossfadeEnabled() const = 0;
    virtual qint64 crossfadeDurationMs() const = 0;
    virtual void setItemOnAirLevel(quint64 itemId, double level) = 0;
    // Calls handler on every selection change for as long as receiver lives.
    virtual void connectSelectionChanged(QObject* receiver, std::function<void()> handler) = 0;
};

} // namespace kelmar
