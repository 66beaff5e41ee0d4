// The playlist tabs and the model signals the panel follows.
#include "playlistpanel/playlistpanel.h"

#include "playlist/playlistmodel.h"
#include "playlistpanel/playlistlistwidget.h"
#include "playlistpanel/playlisttabbar.h"
#include "runtime/uilanguage.h"

#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimer>

namespace kelmar {

namespace {
// A normal playlist shows its number alone; number 3 in BGM mode reads "3  BGM".
QString tabText(int playlistNumber, PlaylistMode mode)
{
    return mode == PlaylistMode::Bgm ? QStringLiteral("%1  BGM").arg(playlistNumber) : QString::number(playlistNumber);
}

// An unnamed playlist gets the translated default name with its number, so the tooltip is not
// blank.
QString tabToolTip(int playlistNumber, const QString& name)
{
    return name.isEmpty() ? fillPlaceholders(trId("playlist.default_name"), {QString::number(playlistNumber)}) : name;
}
} // namespace

// Throws all tabs away and builds them again in the model's order, with "+" last. The inner block
// ends the signal blocking before the on-air mark is set; that mark has to be set again because
// the tabs are new.
void PlaylistPanel::rebuildPlaylistTabs()
{
    {
        // Building tabs never activates or creates a playlist.
        const QSignalBlocker blocker(m_tabBar);
        while (m_tabBar->count() > 0)
            m_tabBar->removeTab(m_tabBar->count() - 1);
        if (m_model) {
            for (const PlaylistRecord& playlist : m_model->playlists())
                addPlaylistTab(playlist.number);
        }
        const int plus = m_tabBar->addTab(QStringLiteral("+"));
        // 0 marks the "+" tab. Playlist numbers are positive, so the two cannot be confused, and
        // addPlaylistTab() finds the place for new tabs by it.
        m_tabBar->setTabData(plus, 0);
        m_tabBar->setTabToolTip(plus, trId("playlist.add_tab.tooltip"));
        if (m_model)
            m_tabBar->setCurrentIndex(tabIndexForPlaylist(m_model->activePlaylistNumber()));
    }
    updateOnAirTab();
}

// Adds a tab for a playlist that has none yet; a number that is not positive or already has a tab
// is ignored. When called from rebuildPlaylistTabs() the blocker is nested: it restores the
// blocked state it found, so signals stay off.
void PlaylistPanel::addPlaylistTab(int playlistNumber)
{
    if (playlistNumber <= 0 || tabIndexForPlaylist(playlistNumber) >= 0 || !m_model)
        return;
    const QSignalBlocker blocker(m_tabBar);
    // A new tab goes in front of "+". With tabs 1, 2 and "+" the count is 3, the last tab holds 0,
    // and the new tab goes in at index 2. During a rebuild "+" does not exist yet, so tabs are
    // appended.
    int index = m_tabBar->count();
    if (index > 0 && m_tabBar->tabData(index - 1).toInt() == 0)
        --index;
    index = m_tabBar->insertTab(index, tabText(playlistNumber, m_model->playlistMode(playlistNumber)));
    m_tabBar->setTabData(index, playlistNumber);
    m_tabBar->setTabToolTip(index, tabToolTip(playlistNumber, m_model->playlistName(playlistNumber)));
}

// Tabs are found by their data, since text changes with the mode and position with the order.
// Searching for 0 finds the "+" tab, so callers that write to the tab check for a positive number
// as well.
int PlaylistPanel::tabIndexForPlaylist(int playlistNumber) const
{
    for (int index = 0; index < m_tabBar->count(); ++index) {
        if (m_tabBar->tabData(index).toInt() == playlistNumber)
            return index;
    }
    return -1;
}

// Shows a changed mode in the tab and, for the active playlist, in its rows, which carry the mode
// in BgmPlaylistRole and in their accessible text.
void PlaylistPanel::updatePlaylistTab(int playlistNumber, PlaylistMode mode)
{
    const int index = tabIndexForPlaylist(playlistNumber);
    if (index >= 0 && playlistNumber > 0) {
        const QSignalBlocker blocker(m_tabBar);
        m_tabBar->setTabText(index, tabText(playlistNumber, mode));
    }
    if (m_model && playlistNumber == m_model->activePlaylistNumber()) {
        // The loop walks the map itself, so the refresh methods must not add or remove entries in
        // it.
        for (auto it = m_listItemsById.cbegin(); it != m_listItemsById.cend(); ++it) {
            refreshItemText(it.key());
            refreshItemState(it.key());
        }
    }
}

// The name appears in the tooltip and, for the active playlist, in the edit field. setText() moves
// the cursor to the end, so the field is left alone when it already holds the name, as when the
// change came from typing there.
void PlaylistPanel::updatePlaylistTabName(int playlistNumber, const QString& name)
{
    const int index = tabIndexForPlaylist(playlistNumber);
    if (index >= 0 && playlistNumber > 0) {
        const QSignalBlocker blocker(m_tabBar);
        m_tabBar->setTabToolTip(index, tabToolTip(playlistNumber, name));
    }
    if (m_model && playlistNumber == m_model->activePlaylistNumber() && m_nameEdit->text() != name)
        m_nameEdit->setText(name);
}

// Moves existing tabs into the model's order instead of rebuilding them. Positions up to i are
// right after each step: tabs 1, 2, 3 with the new order 3, 1, 2 need one move, of 3 from index 2
// to 0. "+" has no playlist and ends up last.
void PlaylistPanel::followPlaylistOrder()
{
    if (!m_model)
        return;
    const QSignalBlocker blocker(m_tabBar);
    const QList<PlaylistRecord> playlists = m_model->playlists();
    for (int i = 0; i < playlists.size(); ++i) {
        const int index = tabIndexForPlaylist(playlists.at(i).number);
        if (index >= 0 && index != i)
            m_tabBar->moveTab(index, i);
    }
}

void PlaylistPanel::syncPlaylistNameEdit()
{
    const QString name = m_model ? m_model->playlistName(m_model->activePlaylistNumber()) : QString();
    if (m_nameEdit->text() != name)
        m_nameEdit->setText(name);
}

// Connects each model signal to the narrowest update that covers it: one row where possible, a
// full reload when the set of rows changes. It must run once for a model, because a second run
// would make each handler fire twice.
void PlaylistPanel::connectModelSignals()
{
    if (!m_model)
        return;
    PlaylistModel* model = m_model;
    connect(model, &PlaylistModel::playlistOrderChanged, this, &PlaylistPanel::followPlaylistOrder);
    connect(model, &PlaylistModel::itemAdded, this, [this](qulonglong itemId) {
        const std::optional<PlaylistItemRecord> record = item(itemId);
        // An item added to another playlist has no row here; its row is made when that playlist
        // becomes active.
        if (!record || record->playlistNumber != m_model->activePlaylistNumber())
            return;
        // The new row's texts are written as it goes in; the rows below renumber themselves.
        insertListItem(itemId);
        updateOnAirControls();
    });
    connect(model, &PlaylistModel::itemRemoved, this,
            [this](qulonglong itemId, int previousRow) { removeListItem(itemId, previousRow); });
    connect(model, &PlaylistModel::itemMoved, this,
            [this](qulonglong itemId, int, int currentRow) { moveListItem(itemId, currentRow); });
    connect(model, &PlaylistModel::itemMovedToPlaylist, this,
            [this](qulonglong itemId, int previousPlaylist, int, int currentPlaylist, int) {
                // This comes before the return below: the on-air item can move between two
                // playlists that are both not shown, and its tab mark still has to follow.
                if (itemId == m_model->onAirItemId())
                    updateOnAirTab();
                const int active = m_model->activePlaylistNumber();
                if (previousPlaylist != active && currentPlaylist != active)
                    return;
                // The rows must be reloaded before the item can be made current, because an item
                // arriving in the active playlist has no row until then.
                reloadItems();
                if (currentPlaylist == active)
                    makeCurrentAndShow(itemId);
            });
    connect(model, &PlaylistModel::itemCopiedToPlaylist, this,
            [this](qulonglong, qulonglong copiedItemId, int playlistNumber, int) {
                if (playlistNumber == m_model->activePlaylistNumber())
                    makeCurrentAndShow(copiedItemId);
            });
    connect(model, &PlaylistModel::itemChanged, this, [this](qulonglong itemId) {
        refreshItemText(itemId);
        refreshItemState(itemId);
    });
    connect(model, &PlaylistModel::itemConversionStateChanged, this, [this](qulonglong itemId) {
        refreshItemText(itemId);
        refreshItemState(itemId);
        // A conversion starting or ending changes whether the selected item can be edited, so the
        // buttons are updated even though the selection is the same.
        updateOnAirControls();
        deferEditAfterConversion(itemId);
    });
    connect(model, &PlaylistModel::countChanged, this, &PlaylistPanel::updateItemCount);
    connect(model, &PlaylistModel::onAirStateChanged, this, [this](qulonglong previous, qulonglong current) {
        // The signal can also come with the same item on both sides. Without this test the row's
        // level would drop to 0 and jump back to 1.
        if (previous != current) {
            setItemOnAirLevel(previous, 0.0);
            setItemOnAirLevel(current, 1.0);
        }
        refreshItemState(previous);
        refreshItemState(current);
        // The error is checked after the rows and the tab show the new state; if the selected item
        // is on air, its message is read then.
        updateOnAirTab();
        updateErrorState();
        updateOnAirControls();
    });
    connect(model, &PlaylistModel::cueStateChanged, this, [this](qulonglong previous, qulonglong current) {
        refreshItemState(previous);
        refreshItemState(current);
        updateErrorState();
        updateOnAirControls();
    });
    // Both items are refreshed, since the previous one has to lose its mark. An id of 0 finds no
    // row and does nothing.
    auto refreshBoth = [this](qulonglong previous, qulonglong current) {
        refreshItemState(previous);
        refreshItemState(current);
    };
    connect(model, &PlaylistModel::dskStateChanged, this, refreshBoth);
    connect(model, &PlaylistModel::editStateChanged, this, refreshBoth);
    connect(model, &PlaylistModel::bgmStateChanged, this, [this, refreshBoth](qulonglong previous, qulonglong current) {
        refreshBoth(previous, current);
        updateOnAirControls();
    });
    connect(model, &PlaylistModel::playlistAdded, this, [this] {
        rebuildPlaylistTabs();
        updatePlaylistMenuActions();
    });
    connect(model, &PlaylistModel::playlistRemoved, this, [this](int playlistNumber) {
        // The remembered selection goes with the playlist, so a later playlist with the same
        // number does not inherit it.
        m_selectedItemByPlaylist.remove(playlistNumber);
        rebuildPlaylistTabs();
        updatePlaylistMenuActions();
    });
    connect(model, &PlaylistModel::playlistNameChanged, this, &PlaylistPanel::updatePlaylistTabName);
    connect(model, &PlaylistModel::playlistModeChanged, this, &PlaylistPanel::updatePlaylistTab);
    connect(model, &PlaylistModel::activePlaylistChanged, this, [this](int previous, int current) {
        // The selection has to be stored before reloadItems(), while the list still shows the rows
        // of the previous playlist.
        m_selectedItemByPlaylist.insert(previous, selectedItemId());
        const int index = tabIndexForPlaylist(current);
        // When the user clicked the tab, it is already current. Otherwise the tab follows the
        // model with signals blocked, so the change does not come back as a request to switch
        // playlists.
        if (index >= 0 && index != m_tabBar->currentIndex()) {
            const QSignalBlocker blocker(m_tabBar);
            m_tabBar->setCurrentIndex(index);
        }
        reloadItems();
    });
    connect(model, &PlaylistModel::modelReset, this, [this] {
        // After a reset the remembered ids belong to the old contents, so they are dropped before
        // the tabs and rows are built again.
        m_selectedItemByPlaylist.clear();
        rebuildPlaylistTabs();
        reloadItems();
    });
}

} // namespace kelmar
