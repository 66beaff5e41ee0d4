/*
 * Turns the model's state into a document and replaces the whole state from one, and also manages
 * the macros. An import validates first, builds a separate Impl and swaps it in only when nothing
 * can be refused any more, so a rejected document leaves the model as it was. Macros share the
 * item id counter, which is why setting them can move nextItemId.
 */
#include "playlist/playlistmodel.h"

#include "playlist/macrovalidation.h"
#include "playlist/mediaavailabilitymonitor.h"
#include "playlist/playlistjsonlimits.h"
#include "playlist/playlistmodel_p.h"

#include <memory>

namespace kelmar {

QString PlaylistModel::documentId() const
{
    return d->documentId;
}

QList<MacroDefinition> PlaylistModel::macros() const
{
    return d->macros;
}

// Lists items playlist by playlist and row by row; importDocument relies on that order, as it
// rebuilds the rows by appending. Roles, locks and repeat counters are not written.
PlaylistDocument PlaylistModel::document() const
{
    PlaylistDocument document;
    document.documentId = d->documentId;
    document.macros = d->macros;
    document.nextItemId = d->nextItemId;
    document.playlists = playlists();
    document.activePlaylistNumber = d->activePlaylistNumber;
    document.manualCrossfadeDurationMs = d->manualCrossfadeDurationMs;
    document.items.reserve(d->items.size());
    // Must precede the copying, or records marked by renumber would go out with old numbers.
    d->settleNumbers();
    for (const int number : d->playlistOrder) {
        for (const quint64 id : d->playlistItems.value(number)) {
            const auto it = d->items.constFind(id);
            if (it != d->items.constEnd())
                document.items.append(*it);
        }
    }
    return document;
}

// Refused while a role is filled, a conversion runs or an existing item is locked, since the swap
// would discard the state these depend on.
bool PlaylistModel::importDocument(const PlaylistDocument &document, QString *error,
                                   const QSet<quint64> *missingItemIds)
{
    bool locked = false;
    // A lock left behind for an id that is no longer in the model does not block the import.
    for (const quint64 id : std::as_const(d->settingsLocked))
        locked = locked || d->items.contains(id);
    if (d->onAirItemId || d->cueItemId || d->dskItemId || d->editItemId || d->bgmItemId || locked
        || !d->conversionStates.isEmpty()) {
        setPlaylistError(error,
                         QStringLiteral("Playback references must be released before importing a playlist."));
        return false;
    }
    if (!validateDocument(document, error))
        return false;
    const auto next = resolveNextItemId(document, error);
    if (!next)
        return false;

    auto fresh = std::make_unique<Impl>();
    // A new Impl already contains playlist 1, which must not mix with those of the document.
    fresh->playlists.clear();
    fresh->playlistOrder.clear();
    fresh->playlistItems.clear();
    for (const PlaylistRecord &playlist : document.playlists) {
        fresh->playlists.insert(playlist.number, playlist);
        fresh->playlistOrder.append(playlist.number);
        fresh->playlistItems.insert(playlist.number, {});
    }
    fresh->items.reserve(document.items.size());
    QSet<quint64> offline;
    for (PlaylistItemRecord item : document.items) {
        // Live input addresses are left alone, because making them absolute as file paths would
        // change them.
        if (isFileLikeSource(item.sourceType) && !isLiveInputPseudoUrl(item.filePath)) {
            const QFileInfo info(item.filePath);
            item.filePath = info.absoluteFilePath();
            if (item.displayName.isEmpty())
                item.displayName = info.fileName();
            // Without a set prepared off the GUI thread the model never touches the disk here.
            if (missingItemIds && missingItemIds->contains(item.id))
                offline.insert(item.id);
        }
        fresh->playlistItems[item.playlistNumber].append(item.id);
        fresh->items.insert(item.id, item);
    }
    fresh->documentId = document.documentId;
    fresh->macros = document.macros;
    fresh->nextItemId = *next;
    fresh->activePlaylistNumber = document.activePlaylistNumber;
    fresh->manualCrossfadeDurationMs = document.manualCrossfadeDurationMs;
    // Destroys the old Impl along with its bulk undo, media durations and on-air message;
    // iterators or references into it are invalid from here on.
    d = std::move(fresh);
    // Replaced before the signals, so slots on modelReset do not see offline marks of the old
    // items. Without missingItemIds the set starts empty.
    m_monitor->replaceOfflineSet(std::move(offline));

    emit bulkUndoAvailableChanged(false);
    emit modelReset();
    emit macrosChanged();
    // Nothing was checked on this thread; the monitor looks at the files in the background.
    if (!missingItemIds)
        m_monitor->startScan();
    if (error)
        error->clear();
    return true;
}

bool PlaylistModel::setMacros(const QList<MacroDefinition> &macros, QString *error)
{
    if (!validateMacros(macros, error))
        return false;
    // Ids are reserved on a copy, so a failure leaves the model's counter unchanged.
    quint64 counter = d->nextItemId;
    if (!reserveMacroItemIds(&counter, macros, d->documentId, error))
        return false;
    // Equal macros succeed without a signal and without storing the advanced counter.
    if (macros == d->macros) {
        if (error)
            error->clear();
        return true;
    }
    d->nextItemId = counter;
    d->macros = macros;
    emit macrosChanged();
    if (error)
        error->clear();
    return true;
}

std::optional<quint64> PlaylistModel::resolveNextItemId(const PlaylistDocument &document, QString *error)
{
    return resolvePlaylistNextItemId(document, error);
}

bool PlaylistModel::validateDocument(const PlaylistDocument &document, QString *error)
{
    return validatePlaylistDocument(document, error);
}

} // namespace kelmar
