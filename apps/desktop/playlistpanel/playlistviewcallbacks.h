#pragma once

#include "playlistpanel/playlistlistwidget.h"
#include "playlistpanel/playlisttabbar.h"

namespace kelmar {

// The effects the panel gives its list and tab bar; an empty callback does nothing.
struct PlaylistViewCallbacks {
    PlaylistListWidget::ItemDropHandler listItemDropped;
    PlaylistListWidget::FilesDropHandler filesDropped;
    PlaylistListWidget::ContextMenuHandler contextMenuRequested;
    PlaylistListWidget::TileClickHandler tileClicked;
    PlaylistTabBar::ItemDropHandler tabItemDropped;
};

// The first four go to the list, the fifth to the tab bar, each replacing the one held before.
inline void installPlaylistViewCallbacks(PlaylistListWidget* list, PlaylistTabBar* tabBar,
                                         PlaylistViewCallbacks callbacks)
{
    list->setItemDropHandler(std::move(callbacks.listItemDropped));
    list->setFilesDropHandler(std::move(callbacks.filesDropped));
    list->setContextMenuHandler(std::move(callbacks.contextMenuRequested));
    list->setTileClickHandler(std::move(callbacks.tileClicked));
    tabBar->setItemDropHandler(std::move(callbacks.tabItemDropped));
}

} // namespace kelmar
