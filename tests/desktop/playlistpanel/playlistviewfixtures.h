#pragma once

// The list and tab bar set up as the playlist panel sets them up, shared by the view tests.
#include "playlistpanel/playlistitemroles.h"
#include "playlistpanel/playlistlistwidget.h"
#include "playlistpanel/playlisttabbar.h"

#include <QColor>

namespace fixtures {

inline constexpr quint64 kFirstId = 101;

// View mode first: it resets the view's own drag and drop settings, which the panel then sets.
inline void configureList(kelmar::PlaylistListWidget* list, bool tiles)
{
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (tiles) {
        list->setViewMode(QListView::IconMode);
        list->setFlow(QListView::LeftToRight);
        list->setWrapping(true);
        list->setResizeMode(QListView::Adjust);
        list->setGridSize(QSize(150, 120));
        list->setSpacing(4);
        list->setUniformItemSizes(true);
    } else {
        list->setSpacing(3);
    }
    list->setProperty("tileView", tiles);
    list->setDragEnabled(true);
    list->setAcceptDrops(true);
    list->viewport()->setAcceptDrops(true);
    list->setDragDropMode(QAbstractItemView::DragDrop);
    list->setDefaultDropAction(Qt::MoveAction);
    list->setDropIndicatorShown(false);
}

// Entries with ids from kFirstId on, tiles smaller than their grid cells so gaps lie between them.
inline void addEntries(kelmar::PlaylistListWidget* list, int rows, bool tiles)
{
    for (int row = 0; row < rows; ++row) {
        auto* entry = new QListWidgetItem(QStringLiteral("clip%1.mp4").arg(row + 1), list);
        entry->setData(kelmar::ItemIdRole, qulonglong(kFirstId + row));
        entry->setSizeHint(tiles ? QSize(120, 90) : QSize(200, 40));
        entry->setBackground(QColor(70, 74, 78));
    }
}

// Three playlists and the tab that creates a playlist.
inline void addPlaylistTabs(kelmar::PlaylistTabBar* tabs)
{
    for (int number : {1, 2, 3}) {
        const int index = tabs->addTab(QStringLiteral("Playlist %1").arg(number));
        tabs->setTabData(index, number);
    }
    tabs->setTabData(tabs->addTab(QStringLiteral("+")), 0);
    tabs->setAcceptDrops(true);
}

} // namespace fixtures
