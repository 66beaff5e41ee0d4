#pragma once

#include <QStyledItemDelegate>

class QListView;

namespace kelmar::playlist_view {

// Draws every playlist item as a wide row (list view) or a card (tile view) from its data roles:
// thumbnail, number, title, fields, mode chips, the ON AIR, DSK, EDIT and BGM states, the operator
// colour, offline media and a running conversion. It keeps no state of its own.
class PlaylistItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit PlaylistItemDelegate(QListView* parent);
    ~PlaylistItemDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Where a list row shows its number: the one piece of a row that changes when rows go in or
    // out above it. Empty in tile view.
    QRect numberRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

PlaylistItemDelegate* createPlaylistItemDelegate(QListView* list);

} // namespace kelmar::playlist_view
