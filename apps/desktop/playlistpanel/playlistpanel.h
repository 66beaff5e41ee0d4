/*
 * Mirrors the active playlist in a list widget and turns selection into operations and edit
 * requests. reloadItems rebuilds every row from the model, while the insert, remove and move
 * methods touch one row and keep the selected item where they can. Rows go in nearly empty and get
 * their texts when first read, and thumbnails are asked for only around the visible rows. A
 * selection made in the list is passed to ControllerOperations as SelectItem; one that comes from
 * an operation raises m_selectionFromOperation first, so it is not sent round again.
 */
#pragma once

#include "operations/controllershortcuts.h"
#include "playlist/edititemsource.h"
#include "playlist/playlistitemaction.h"
#include "playlist/playlisttypes.h"

#include <QColor>
#include <QHash>
#include <QSet>
#include <QImage>
#include <QTimeZone>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QTimer;
class QToolButton;

namespace kelmar {

class ControllerOperations;
class UserInfoCenter;

class PlaylistModel;
class PlaylistThumbnailStore;

class NetworkTimeClock;
class PlaylistContextMenu;
class PlaylistItemOperations;
class PlaylistListWidget;
class PlaylistRowEntry;
class PlaylistTabBar;

// The playlist column of the controller window: the playlists as tabs, the active playlist's items
// as a list or tiles, the item and bulk controls, ON AIR, the manual crossfade and the clock. It
// follows the model through its signals; every wish leaves as one of its signals or as a request
// to the dispatcher.
class PlaylistPanel : public QWidget, public OnAirItemSource, public PlaylistPanelShortcutHints {
    Q_OBJECT
public:
    PlaylistPanel(PlaylistModel* model, QWidget* parent = nullptr, bool createThumbnailer = true,
                  UserInfoCenter* userInfoCenter = nullptr, bool createClock = true,
                  ControllerOperations* operations = nullptr);
    ~PlaylistPanel() override;

    quint64 selectedItemId() const override;
    std::optional<PlaylistItemRecord> selectedItem() const override;
    std::optional<PlaylistItemRecord> item(quint64 itemId) const;
    // Stores the next item as its playlist's remembered selection before any switch, because the
    // reload of another playlist restores the selection from there. Returns false when the model
    // offers no other item than afterItemId.
    bool selectNextPlayableItem(quint64 afterItemId) override;
    qint64 crossfadeDurationMs() const override;
    bool isCrossfadeEnabled() const override;
    bool allowItemAction(quint64 itemId, PlaylistItemAction action) override;
    QMenu* playlistMenu() const { return m_playlistMenu; }
    NetworkTimeClock* clock() const { return m_clock; }
    void focusAddButton();
    void applyClockSettings();
    void setBulkUndoAvailable(bool available);
    void setEditActivationMode(int mode);
    void setOnAirToggleMode(bool enabled);
    void setPreferAudioAlbumArt(bool prefer);
    void setShortcutHints(const QString& editKeys, const QString& onAirKeys) override;
    void setTileView(bool tiles);
    void storeThumbnail(quint64 itemId, const QImage& image, const QString& sourceKey);
    void setItemOnAirLevel(quint64 itemId, double level) override;
    // The receiver is also the connection's context, so Qt drops the connection when that object
    // is destroyed and the handler cannot outlive it.
    void connectSelectionChanged(QObject* receiver, std::function<void()> handler) override
    {
        connect(this, &PlaylistPanel::selectionChanged, receiver, std::move(handler));
    }

    PlaylistItemOperations* itemOperations() const { return m_itemOperations; }
    PlaylistContextMenu* contextMenu() const { return m_contextMenu; }
    kelmar::PlaylistThumbnailStore* thumbnailStore() const { return m_thumbnailStore; }
    QTimeZone clockTimeZone() const;

signals:
    void addRequested();
    void moveUpRequested(qulonglong itemId);
    void moveDownRequested(qulonglong itemId);
    void moveRequested(qulonglong itemId, int targetRow);
    void itemDropRequested(qulonglong itemId, int targetPlaylistNumber, int targetInsertionRow, bool copy);
    void filesDropped(QStringList paths);
    void removeRequested(qulonglong itemId);
    void bulkOperationRequested(PlaylistBulkOperation operation);
    void onAirRequested();
    void offAirRequested();
    // Also emitted when the selected item stays the same: after each reload, and when a failed
    // presentation standby is chosen again. Receivers must not skip it just because the id is
    // unchanged.
    void selectionChanged();
    // Carries no id, so it refers to the current selection. It is held back while the selected
    // item is converting.
    void editRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The list and tile patterns in the colours of the skin in force.
    void refreshViewModeIcons();
    // Construction and texts (playlistpanel.cpp).
    void buildUi();
    QWidget* createStepperControl(QDoubleSpinBox* spinBox, const QString& baseName, QWidget* parent);
    void buildPlaylistMenu();
    void connectInputs();
    void installViewCallbacks();
    void retranslateUi();
    void rebuildBulkComboBox();
    void updateStepButtonTexts();
    void applySelectedBulkOperation();
    bool handleSelectionKey(QObject* watched, QEvent* event);

    // Tabs, list and selection (playlistpaneltabs.cpp, playlistpanellist.cpp).
    void connectModelSignals();
    void rebuildPlaylistTabs();
    void addPlaylistTab(int playlistNumber);
    int tabIndexForPlaylist(int playlistNumber) const;
    void updatePlaylistTab(int playlistNumber, PlaylistMode mode);
    void updatePlaylistTabName(int playlistNumber, const QString& name);
    void followPlaylistOrder();
    void syncPlaylistNameEdit();
    void reloadItems();
    // Ignores an unknown item, one of another playlist and one already listed. The position is
    // clamped to the list: item number 5 arriving in a list of 3 rows goes in at row 3, the end.
    void insertListItem(quint64 itemId);
    // If the removed item was selected, the row that moves into its place is selected, or the new
    // last row. Removing row 4 of five rows leaves four, so min(3, 4) selects row 3.
    void removeListItem(quint64 itemId, int previousRow);
    // Taking a row out can move the current item elsewhere, so the earlier selection is set again
    // with the list's signals blocked.
    void moveListItem(quint64 itemId, int currentRow);
    // Leaves a row that has not been filled yet alone, since filling it later reads the thumbnail
    // anyway.
    void updateItemThumbnail(quint64 itemId);
    void scheduleThumbnailsInView();
    // With 200 rows and rows 50 to 69 visible, the margin of 30 gives rows 20 to 99. The store is
    // told which ids are still wanted before the new requests go out.
    void requestThumbnailsInView();
    void handleSelectionChanged();
    void handleItemClicked();
    // Checks everything twice, now and again in the next event loop pass, because the selection or
    // the mode may change in between.
    void deferEditAfterConversion(quint64 itemId);
    void makeCurrentAndShow(quint64 itemId);
    void scrollToItemSoon(quint64 itemId);
    bool isEditActivatable(const std::optional<PlaylistItemRecord>& record) const;

    // Row texts and state (playlistpanelrows.cpp).
    void refreshItemText(quint64 itemId);
    void refreshItemState(quint64 itemId);
    // The points and modes texts a row shows in its lines and its description.
    struct RowSummary {
        QString points;
        QString modes;
    };
    // Computed once per refresh and handed to both row writers, so texts and state come from the
    // same summary.
    RowSummary rowSummary(const PlaylistItemRecord& record) const;
    void writeRowTexts(QListWidgetItem* entry, const PlaylistItemRecord& record, const RowSummary& summary);
    void writeRowState(QListWidgetItem* entry, quint64 itemId, const std::optional<PlaylistItemRecord>& record,
                       const RowSummary& summary);
    void writeRowThumbnail(QListWidgetItem* entry, const PlaylistItemRecord& record);
    void fillRow(PlaylistRowEntry& row);
    // Recomputes the uniform height setting only when the row's separator really changed.
    void noteSeparator(quint64 itemId, bool separatorBelow);
    void updateUniformRows();
    void updateItemCount();

    // Bound actions and guards (playlistpanelactions.cpp).
    void bindSelectionOperations();
    quint64 relativeItemId(int delta) const;
    bool canRemoveSelectedItem() const;
    bool canApplyBulkOperation(PlaylistBulkOperation operation) const;
    bool copySelectedState();
    bool pasteSelectedState();
    bool selectItemFromOperation(quint64 itemId);

    // ON AIR controls, errors and clock (playlistpanelonair.cpp).
    void updateOnAirControls();
    void updatePlaylistMenuActions();
    void updateErrorState();
    void showBlockedActionMessage(PlaylistItemAction action);
    void updateOnAirTab();
    void updateClock();

    ControllerOperations* m_operations = nullptr;
    bool m_onAirToggleMode = false;
    // True only while selectItemFromOperation sets the current row. Without it
    // handleSelectionChanged would invoke SelectItem again from inside SelectItem.
    bool m_selectionFromOperation = false;
    // The item whose selection last triggered editing. The click that follows the selection change
    // finds the same id here and does not request EDIT a second time; a reload resets it to 0.
    quint64 m_lastEditActivatedItemId = 0;
    PlaylistModel* m_model = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    PlaylistTabBar* m_tabBar = nullptr;
    QToolButton* m_listViewButton = nullptr;
    QToolButton* m_tileViewButton = nullptr;
    std::pair<QColor, QColor> m_viewModeIconPens;
    PlaylistListWidget* m_list = nullptr;
    QLabel* m_itemCountLabel = nullptr;
    QPushButton* m_moveUpButton = nullptr;
    QPushButton* m_moveDownButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QMenu* m_playlistMenu = nullptr;
    QComboBox* m_bulkComboBox = nullptr;
    QPushButton* m_bulkApplyButton = nullptr;
    QPushButton* m_editButton = nullptr;
    QPushButton* m_addButton = nullptr;
    QCheckBox* m_crossfadeCheckBox = nullptr;
    QWidget* m_crossfadeDurationControl = nullptr;
    QDoubleSpinBox* m_crossfadeSpinBox = nullptr;
    QToolButton* m_crossfadeIncreaseButton = nullptr;
    QToolButton* m_crossfadeDecreaseButton = nullptr;
    QPushButton* m_onAirButton = nullptr;
    QLabel* m_powerPointCueStatus = nullptr;
    // Holds rows of the active playlist only. The list widget owns the entries, so an id must
    // leave this map whenever its row is deleted, or the pointer dangles.
    QHash<quint64, PlaylistRowEntry*> m_listItemsById;
    QSet<quint64> m_rowsWithSeparator;
    // Rows receive the address of this member, not a copy, so it has to stay in place as long as
    // rows may still be filled.
    std::function<void(PlaylistRowEntry&)> m_rowFiller;
    // Keyed by playlist number; 0 means nothing was selected, which is also what a lookup of an
    // unknown playlist yields.
    QHash<int, quint64> m_selectedItemByPlaylist;
    kelmar::PlaylistThumbnailStore* m_thumbnailStore = nullptr;
    PlaylistItemOperations* m_itemOperations = nullptr;
    PlaylistContextMenu* m_contextMenu = nullptr;
    UserInfoCenter* m_userInfoCenter = nullptr;
    NetworkTimeClock* m_clock = nullptr;
    QWidget* m_clockRow = nullptr;
    QLabel* m_clockTitle = nullptr;
    QLabel* m_currentTime = nullptr;
    QTimer* m_clockTimer = nullptr;
    QTimer* m_thumbnailTimer = nullptr;
    // Nonzero while a scroll is pending. Further calls only replace the target, so the last item
    // asked for wins.
    quint64 m_scrollTargetItemId = 0;
    QString m_lastErrorText;
    QString m_editShortcutText;
    QString m_onAirShortcutText;
    bool m_bulkUndoAvailable = false;
    // Only the value 1 makes selecting an item request EDIT.
    int m_editActivationMode = 0;
};

} // namespace kelmar
