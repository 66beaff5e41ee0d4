#pragma once

#include <QPoint>
#include <QPointF>
#include <QStringList>
#include <Qt>

class QMimeData;

namespace kelmar {

// The drag format of one playlist item: its id as decimal digits.
extern const char playlistItemMimeType[];

// New drag data for one item, marked as coming from this process.
QMimeData* createPlaylistItemMimeData(quint64 itemId);
bool hasPlaylistItemMime(const QMimeData* data);
// The dragged item's id; 0 without the format, for a payload that is not a decimal id, and for a
// drag that another process started (ids name items only within one document).
quint64 playlistItemIdFromMime(const QMimeData* data);
// The local paths among the dragged URLs, in order.
QStringList localFilePathsFromMime(const QMimeData* data);

// Ctrl copies, anything else moves.
inline Qt::DropAction dropActionFor(Qt::KeyboardModifiers modifiers)
{
    return modifiers.testFlag(Qt::ControlModifier) ? Qt::CopyAction : Qt::MoveAction;
}

// An event position as a whole point, each coordinate rounded half away from zero.
QPoint eventPoint(const QPointF& position);

} // namespace kelmar
