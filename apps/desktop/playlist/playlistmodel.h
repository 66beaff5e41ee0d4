/*
 * Declares the playlist model that the user interface and playout share, along with the cue states
 * and the record of what a bulk undo must restore. Callers hold item ids, not pointers: queries
 * return copies, and signals name the ids and rows that changed. Methods report refusal through
 * false, 0 or an empty list. The state itself is hidden behind Impl, while play order and media
 * availability are left to two helper objects owned by the model.
 */
#pragma once

#include "playlist/macrodefinition.h"
#include "playlist/playlistdocument.h"
#include "playlist/playlistsequenceresolver.h"
#include "playlist/playlisttypes.h"

#include <QList>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace kelmar {

// The standby (CUE) state stored with the cue item: the ON AIR playout control writes it, the
// playlist shows it.
enum class PlaylistCueState : qint32 { Clear = 0, Requested = 1, Loading = 2, Ready = 3, Failed = 4 };

// What undoing the most recent bulk operation must give back.
struct PlaylistBulkSettingsChange
{
    // replaceItem looks for this id to tell whether the pending undo concerns the item being
    // replaced.
    quint64 itemId = 0;
    PlaylistItemSettings before;
    PlaylistItemSettings after;
};

struct PlaylistBulkOrderChange
{
    // The playlist whose order and mode the two pairs below describe.
    int playlistNumber = 0;
    PlaylistMode modeBefore = PlaylistMode::Standard;
    PlaylistMode modeAfter = PlaylistMode::Standard;
    // Both lists may be equal, for instance when only the mode changed, so compare them before
    // treating this as a reordering.
    QList<quint64> itemIdsBefore;
    QList<quint64> itemIdsAfter;
};

struct PlaylistBulkUndoState
{
    // Empty unless a playlist was deleted. While it is set, createPlaylist steps over its number
    // so the two can't collide.
    std::optional<PlaylistRecord> deletedPlaylist;
    // Has a meaning only together with deletedPlaylist.
    int deletedPlaylistIndex = 0;
    QList<PlaylistBulkSettingsChange> settingsChanges;
    QList<PlaylistBulkOrderChange> orderChanges;
    QList<PlaylistItemRecord> deletedItems;
    // Filled by replaceItem: ids that still exist but have held other content since the bulk
    // operation.
    QSet<quint64> replacedItemIds;
};

// The in-memory playlist document with the per-item state playout needs. Lives on the main
// thread; every change is announced synchronously after it has been stored. The static document
// checks use no model state and may run on any thread.
class MediaAvailabilityMonitor;

class PlaylistModel : public QObject
{
    Q_OBJECT

public:
    using MediaExists = std::function<bool(const QString &)>;

    explicit PlaylistModel(QObject *parent = nullptr);
    // mediaExists decides whether a path counts as present, so a caller can replace the disk
    // check. A negative timeout is taken as 0.
    PlaylistModel(QObject *parent, MediaExists mediaExists, int checkTimeoutMs);
    ~PlaylistModel() override;

    // Playlists.
    int createPlaylist();
    // For empty playlists only, and never the last one.
    bool removePlaylist(int playlistNumber);
    bool renamePlaylist(int playlistNumber, const QString &name);
    // index is the final position, from 0 to the number of playlists minus 1.
    bool movePlaylist(int playlistNumber, int index);
    bool setActivePlaylist(int playlistNumber);
    int activePlaylistNumber() const;
    QList<PlaylistRecord> playlists() const;
    // An unknown number gives a default value, not an error; check playlists() where the
    // difference matters.
    QString playlistName(int playlistNumber) const;
    PlaylistMode playlistMode(int playlistNumber) const;
    qint64 manualCrossfadeDurationMs() const;
    // Clamped to 100 to 60000 ms, and no signal follows.
    void setManualCrossfadeDuration(qint64 durationMs);
    bool isPlaylistManualCrossfadeEnabled(int playlistNumber) const;
    void setPlaylistManualCrossfadeEnabled(int playlistNumber, bool enabled);

    // Items.
    QList<quint64> addItems(const QList<PlaylistItemDraft> &drafts);
    // Skips drafts it can't accept, where addItems would refuse the whole batch. The result holds
    // only the ids that were added.
    QList<quint64> addItemsSkippingInvalid(const QList<PlaylistItemDraft> &drafts);
    // Adds a file item in the analysis-waiting state; replaceItem can later swap in the finished
    // content under the same id.
    quint64 addPendingFileItem(const QString &path, int playlistNumber, PlaylistSourceType source);
    bool removeItem(quint64 itemId);
    // row is the final row here, but an insertion point in moveItemToPlaylist and
    // copyItemToPlaylist, where it may equal the item count.
    bool moveItem(quint64 itemId, int row);
    // step must be -1 or 1.
    bool moveItemBy(quint64 itemId, int step);
    bool moveItemToPlaylist(quint64 itemId, int playlistNumber, int row);
    quint64 copyItemToPlaylist(quint64 itemId, int playlistNumber, int row);
    // The first draft takes over itemId and the others get new ids, in row order. An empty result
    // means nothing was changed, for example because the item holds a role.
    QList<quint64> replaceItem(quint64 itemId, const QList<PlaylistItemDraft> &drafts);
    bool setItemDisplayName(quint64 itemId, const QString &name);
    bool setItemColor(quint64 itemId, PlaylistItemColor color);
    bool setItemSeparatorBelow(quint64 itemId, bool separatorBelow);
    // A copy: changing it does not change the model, and it does not follow later edits.
    std::optional<PlaylistItemRecord> item(quint64 itemId) const;
    // 0 when the playlist or the row does not exist.
    quint64 itemIdAt(int playlistNumber, int row) const;
    quint64 activePlaylistItemIdAt(int row) const;
    // Searches the playlist; -1 for an unknown item.
    int rowOf(quint64 itemId) const;
    // The item's number in its playlist (its row + 1), without searching; 0 for an unknown item.
    int itemNumber(quint64 itemId) const;
    int itemCount(int playlistNumber) const;
    int activePlaylistItemCount() const;

    // Roles, states and locks.
    quint64 onAirItemId() const;
    quint64 cueItemId() const;
    quint64 dskItemId() const;
    quint64 editItemId() const;
    quint64 bgmItemId() const;
    QString onAirMessage() const;
    QString cueMessage() const;
    PlaylistCueState cueState() const;
    void setOnAirItem(quint64 itemId);
    void setOnAirMessage(const QString &message);
    void setCueItem(quint64 itemId, PlaylistCueState state, const QString &message);
    void setDskItem(quint64 itemId);
    void setEditItem(quint64 itemId);
    void setBgmItem(quint64 itemId);
    void clearOnAirItem();
    void clearCueItem();
    void clearDskItem();
    void clearEditItem();
    void clearBgmItem();
    qint32 itemRepeatCounter(quint64 itemId) const;
    void setItemRepeatCounter(quint64 itemId, qint32 counter);
    bool isItemConverting(quint64 itemId) const;
    std::optional<PlaylistItemConversionState> conversionState(quint64 itemId) const;
    // progressPermille counts thousandths, so 250 is a quarter done.
    bool setItemConversionState(quint64 itemId, qint32 stage, qint32 progressPermille);
    bool completeMediaAnalysis(quint64 itemId, PlaylistMediaType mediaType,
                               std::optional<qint64> durationMs);
    bool completeDocumentConversion(quint64 itemId);
    void setItemMediaDuration(quint64 itemId, qint64 durationMs);
    bool pointsFitMediaDuration(quint64 itemId, const PlaylistItemSettings &settings) const;
    bool isItemSettingsLocked(quint64 itemId) const;
    void setItemSettingsLocked(quint64 itemId, bool locked);
    bool arePointsLocked(quint64 itemId) const;
    bool setItemSettings(quint64 itemId, const PlaylistItemSettings &settings);

    // Offline marks of items whose media is missing.
    bool isItemOffline(quint64 itemId) const;
    void markMediaOffline(quint64 itemId);
    void setDeviceSourceAvailable(const QString &devicePath, bool available);
    void requestMediaAvailabilityScan();
    void beginShutdown();
    bool isAvailabilityScanIdle() const;

    // Snapshot, validation and import.
    PlaylistDocument document() const;
    // error may be left null by callers that need only the result.
    bool importDocument(const PlaylistDocument &document, QString *error = nullptr,
                        const QSet<quint64> *missingItemIds = nullptr);
    QString documentId() const;
    QList<MacroDefinition> macros() const;
    bool setMacros(const QList<MacroDefinition> &macros, QString *error = nullptr);

    // Bulk operations with one level of undo.
    bool applyBulkOperation(int playlistNumber, PlaylistBulkOperation operation);
    void recordBulkUndo(const PlaylistDocument &before, int playlistNumber);
    bool hasBulkUndo() const;
    bool undoBulkOperation(QString *error = nullptr, bool *keptLaterChanges = nullptr);
    bool setPlaylistMode(int playlistNumber, PlaylistMode mode);
    // Clearing and deleting check first and always leave an undo for what they removed.
    bool clearPlaylist(int playlistNumber);
    bool deletePlaylist(int playlistNumber);

    // The play sequence resolver.
    quint64 nextPlayableItemId(quint64 itemId, quint64 excludedItemId) const;
    quint64 endActionTarget(quint64 itemId, PlaylistEndMode action, quint64 excludedItemId) const;
    PlaySequence playSequence(quint64 itemId, std::optional<CurrentPlaybackProgress> current,
                              bool currentItemOnly) const;
    RemainingTotalEstimate estimateRemainingTotal(quint64 itemId, CurrentPlaybackProgress current);

    static bool validateDocument(const PlaylistDocument &document, QString *error);
    static std::optional<quint64> resolveNextItemId(const PlaylistDocument &document, QString *error);

signals:
    void mediaAvailabilityCheckRequested();
    void itemAdded(qulonglong itemId);
    // previousRow is the row before removal; by now another item may stand there.
    void itemRemoved(qulonglong itemId, int previousRow);
    void itemMoved(qulonglong itemId, int previousRow, int currentRow);
    // Both rows are positions in the stored lists, not insertion points. Nothing is sent through
    // this signal for a move within one playlist; itemMoved covers that.
    void itemMovedToPlaylist(qulonglong itemId, int previousPlaylistNumber, int previousRow,
                             int currentPlaylistNumber, int currentRow);
    // Follows itemAdded for the same copy, so the copy is already known when its origin is named.
    void itemCopiedToPlaylist(qulonglong sourceItemId, qulonglong copiedItemId, int playlistNumber,
                              int currentRow);
    void itemChanged(qulonglong itemId);
    void itemMediaAvailabilityChanged(qulonglong itemId, bool offline);
    // Also sent for items whose go-to target was cleared because the target was removed.
    void itemSettingsChanged(qulonglong itemId, PlaylistItemSettings settings);
    // Removing or replacing a locked item sends this with false.
    void itemSettingsLockChanged(qulonglong itemId, bool locked);
    void itemConversionStateChanged(qulonglong itemId);
    // The id is unchanged but its content is new, so anything remembered about the item should be
    // read again.
    void itemReplaced(qulonglong retainedItemId);
    // The count is that of the active playlist, and it can repeat the previous value after a
    // switch.
    void countChanged(int count);
    void onAirStateChanged(qulonglong previousItemId, qulonglong currentItemId);
    void cueStateChanged(qulonglong previousItemId, qulonglong currentItemId);
    void dskStateChanged(qulonglong previousItemId, qulonglong currentItemId);
    void editStateChanged(qulonglong previousItemId, qulonglong currentItemId);
    void bgmStateChanged(qulonglong previousItemId, qulonglong currentItemId);
    void playlistAdded(int playlistNumber);
    void playlistOrderChanged();
    void playlistRemoved(int playlistNumber);
    void playlistNameChanged(int playlistNumber, QString name);
    void playlistModeChanged(int playlistNumber, PlaylistMode mode);
    // Removing the active playlist sends this before playlistRemoved, when the previous number is
    // no longer in the model.
    void activePlaylistChanged(int previousPlaylistNumber, int currentPlaylistNumber);
    void modelReset();
    void macrosChanged();
    void bulkUndoAvailableChanged(bool available);

private:
    // Gives the monitor access to forEachItem, which stays private to others.
    friend class MediaAvailabilityMonitor;
    void forEachItem(const std::function<void(const PlaylistItemRecord &)> &visit) const;

    // The fixed underlying type allows this declaration without the enumerators.
    enum class Role : int;
    void assignRole(Role role, quint64 itemId);
    void finishConversion(quint64 itemId);
    bool emptyPlaylistWithUndo(int playlistNumber, bool removeThePlaylist);

    // Incomplete here, so the destructor has to be defined where Impl is known; unique_ptr can't
    // delete it otherwise.
    struct Impl;
    std::unique_ptr<PlaylistSequenceResolver> m_resolver;
    std::unique_ptr<MediaAvailabilityMonitor> m_monitor;
    // Declared last and so destroyed first. The destructor therefore drops the monitor by hand
    // before the members go; keep that in mind when reordering these.
    std::unique_ptr<Impl> d;
};

} // namespace kelmar
