#pragma once

// The model's state, shared by the files that implement PlaylistModel and included by no other.

#include "playlist/playlistdocumentrules.h"
#include "playlist/playlistmodel.h"
#include "playlist/sourcekinds.h"

#include <QFileInfo>
#include <QHash>
#include <QUuid>

#include <algorithm>
#include <utility>

namespace kelmar {

enum class PlaylistModel::Role : int { OnAir, Cue, Dsk, Edit, Bgm };

struct PlaylistModel::Impl
{
    // Which items each playout role takes and what it announces. Only the BGM player may hold an
    // item whose conversion still runs.
    struct RoleRule
    {
        quint64 Impl::*itemId;
        bool takesConvertingItem;
        void (PlaylistModel::*changed)(qulonglong previousItemId, qulonglong currentItemId);
    };
    static const RoleRule &roleRule(Role role);

    QHash<quint64, PlaylistItemRecord> items;
    QHash<quint64, PlaylistItemConversionState> conversionStates;
    QHash<quint64, qint64> mediaDurations;
    QHash<quint64, qint32> repeatCounters;
    QHash<int, QList<quint64>> playlistItems;
    // Per playlist, the first row whose items may carry an old number (see renumber).
    QHash<int, qsizetype> staleNumbersFrom;
    QHash<int, PlaylistRecord> playlists;
    QList<int> playlistOrder;
    QSet<quint64> settingsLocked;
    quint64 nextItemId = 1;
    int activePlaylistNumber = 1;
    qint64 manualCrossfadeDurationMs = 1000;
    quint64 onAirItemId = 0;
    QString onAirMessage;
    quint64 cueItemId = 0;
    PlaylistCueState cueState = PlaylistCueState::Clear;
    QString cueMessage;
    quint64 dskItemId = 0;
    quint64 editItemId = 0;
    quint64 bgmItemId = 0;
    QString documentId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QList<MacroDefinition> macros;
    std::optional<PlaylistBulkUndoState> bulkUndo;

    Impl()
    {
        PlaylistRecord first;
        first.number = 1;
        playlists.insert(1, first);
        playlistOrder.append(1);
        playlistItems.insert(1, {});
    }

    // Rewrites number = row + 1 from row `from` to row `to` (inclusive). Without `to` the rows from
    // `from` to the end are only marked: an insertion at the top of a long playlist would otherwise
    // rewrite every item below it, and a number is read far less often than the list changes.
    void renumber(int playlistNumber, qsizetype from, qsizetype to = -1)
    {
        from = std::max<qsizetype>(from, 0);
        if (to < 0) {
            const auto stale = staleNumbersFrom.find(playlistNumber);
            if (stale == staleNumbersFrom.end())
                staleNumbersFrom.insert(playlistNumber, from);
            else
                *stale = std::min(*stale, from);
            return;
        }
        const QList<quint64> &ids = playlistItems[playlistNumber];
        to = std::min<qsizetype>(to, ids.size() - 1);
        for (qsizetype row = from; row <= to; ++row) {
            auto it = items.find(ids.at(row));
            if (it != items.end())
                it->number = int(row + 1);
        }
    }

    // The item's number made current: a number that names the item's own row is right as it
    // stands; any other is looked for outward from the row it names, as the rows above an item
    // change by a few at a time, so reading the rows in order after a change stays linear.
    int currentNumber(PlaylistItemRecord &record)
    {
        if (!staleNumbersFrom.contains(record.playlistNumber))
            return record.number;
        const auto list = playlistItems.constFind(record.playlistNumber);
        if (list == playlistItems.constEnd() || list->isEmpty())
            return record.number;
        const qsizetype size = list->size();
        const qsizetype hint = std::clamp<qsizetype>(record.number - 1, 0, size - 1);
        for (qsizetype distance = 0; hint + distance < size || hint - distance >= 0; ++distance) {
            for (const qsizetype row : {hint + distance, hint - distance}) {
                if (row >= 0 && row < size && list->at(row) == record.id) {
                    record.number = int(row + 1);
                    return record.number;
                }
            }
        }
        return record.number;
    }

    // Every marked number rewritten, for readers that walk all items.
    void settleNumbers()
    {
        const QHash<int, qsizetype> stale = std::exchange(staleNumbersFrom, {});
        for (auto it = stale.cbegin(); it != stale.cend(); ++it) {
            const QList<quint64> &ids = playlistItems[it.key()];
            for (qsizetype row = it.value(); row < ids.size(); ++row) {
                auto item = items.find(ids.at(row));
                if (item != items.end())
                    item->number = int(row + 1);
            }
        }
    }

    int targetPlaylist(const PlaylistItemDraft &draft) const
    {
        return playlists.contains(draft.playlistNumber) ? draft.playlistNumber : activePlaylistNumber;
    }

    quint64 idsLeft() const { return kExhaustedPlaylistItemId - nextItemId; }

    // The complete item check, against the items that exist now.
    bool acceptsDraft(const PlaylistItemDraft &draft) const
    {
        return isValidItemSource(draft, QFileInfo(draft.filePath)) && isValidItemSettings(draft.settings)
            && isValidItemColor(draft.color) && isValidMediaType(draft.mediaType)
            && isValidPowerPointMode(draft.powerPointMode, draft.sourceType, draft.mediaType)
            && (draft.settings.gotoTargetItemId == 0 || items.contains(draft.settings.gotoTargetItemId));
    }

    PlaylistItemRecord recordFrom(const PlaylistItemDraft &draft, quint64 id, int playlistNumber,
                                  int number) const
    {
        PlaylistItemRecord record;
        record.id = id;
        record.number = number;
        record.playlistNumber = playlistNumber;
        record.sourceType = draft.sourceType;
        record.mediaType = draft.mediaType;
        record.powerPointMode = draft.powerPointMode;
        record.color = draft.color;
        record.separatorBelow = draft.separatorBelow;
        record.settings = draft.settings;
        if (sourceKind(draft).playsLive()) {
            record.filePath = draft.filePath;
            record.displayName = draft.displayName;
            record.settings.startMode = PlaylistStartMode::Play;
        } else {
            const QFileInfo info(draft.filePath);
            record.filePath = info.absoluteFilePath();
            record.displayName = draft.displayName.isEmpty() ? info.fileName() : draft.displayName;
        }
        return record;
    }

    // Id 0 always passes: it clears the role.
    bool roleTakes(Role role, quint64 id) const
    {
        return id == 0
            || (items.contains(id) && (roleRule(role).takesConvertingItem || !conversionStates.contains(id)));
    }

    bool isSettingsLocked(quint64 id) const
    {
        if (settingsLocked.contains(id))
            return true;
        const auto it = items.constFind(id);
        return it != items.constEnd() && sourceKind(*it).convertible;
    }

    // Forgets everything kept beside an item's record (its offline mark lives in the monitor).
    void dropItemState(quint64 id)
    {
        mediaDurations.remove(id);
        conversionStates.remove(id);
        repeatCounters.remove(id);
    }
};

} // namespace kelmar
