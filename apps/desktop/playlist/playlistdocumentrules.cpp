/*
 * Decides whether a whole playlist document is acceptable and works out the next item id it may
 * hand out. Validation goes from the document's identity and macros through the id counter to the
 * playlists and then the items; it stops at the first problem and puts the text into the error
 * string. The id resolver walks the items itself and leaves the macro steps to the macro
 * reservation, and both raise one counter that never moves down. The document is only read, so
 * taking over a raised id is up to the caller.
 */
#include "playlist/playlistdocumentrules.h"

#include "playlist/macrovalidation.h"
#include "playlist/playlistjsonlimits.h"
#include "playlist/sourcekinds.h"
#include "playlist/uuidtext.h"

#include <QHash>
#include <QSet>
#include <QUuid>

namespace kelmar {

namespace {
// Raises the counter above id; the largest id has no successor.
bool reserveId(quint64 *counter, quint64 id, QString *error)
{
    if (id == kExhaustedPlaylistItemId) {
        setPlaylistError(error, QStringLiteral("The playlist item ID range is exhausted."));
        return false;
    }
    // Ids may arrive in any order: with the counter at 5, id 7 raises it to 8, while id 3 leaves
    // it at 5.
    if (*counter <= id)
        *counter = id + 1;
    return true;
}
} // namespace

// Steps tie themselves to a document by its UUID; spellings of one UUID name the same document.
bool reserveMacroItemIds(quint64 *counter, const QList<MacroDefinition> &macros,
                     const QString &documentId, QString *error)
{
    // A document id that does not parse ties no step to it, so the call succeeds with the counter
    // untouched. Without this exit, steps whose own id does not parse would compare equal to the
    // null UUID.
    const QUuid document = parseUuidText(documentId);
    if (document.isNull())
        return true;
    for (const MacroDefinition &macro : macros) {
        for (const MacroStep &step : macro.steps) {
            if (parseUuidText(step.documentId) != document)
                continue;
            if (!reserveId(counter, step.itemId, error))
                return false;
            const QJsonValue target = step.settingsPatch.value(QStringLiteral("gotoTargetItemId"));
            // A target that is absent, not a string or not a decimal id counts as 0. Reserving 0
            // changes nothing here, because step.itemId has already raised the counter to at least
            // 1.
            const auto gotoId = target.isString() ? parseDecimalId(target.toString()) : std::nullopt;
            if (!reserveId(counter, gotoId.value_or(0), error))
                return false;
        }
    }
    return true;
}

bool isFileLikeSource(PlaylistSourceType source)
{
    return sourceKind(source).fileBacked;
}

std::optional<quint64> resolvePlaylistNextItemId(const PlaylistDocument &document, QString *error)
{
    if (document.nextItemId == 0) {
        setPlaylistError(error, QStringLiteral("The next playlist item ID must be positive."));
        return std::nullopt;
    }
    // Counts on a copy, so the stored value stays as it is. A stored 4 with items 2 and 9 gives
    // 10; a stored 20 with the same items stays 20.
    quint64 counter = document.nextItemId;
    for (const PlaylistItemRecord &item : document.items)
        if (!reserveId(&counter, item.id, error))
            return std::nullopt;
    if (!reserveMacroItemIds(&counter, document.macros, document.documentId, error))
        return std::nullopt;
    if (error)
        error->clear();
    return counter;
}

bool validatePlaylistDocument(const PlaylistDocument &document, QString *error)
{
    const auto fail = [error](const QString &text) {
        setPlaylistError(error, text);
        return false;
    };
    if (parseUuidText(document.documentId).isNull())
        return fail(QStringLiteral("Invalid playlist document ID."));
    if (!validateMacros(document.macros, error))
        return false;
    // Only success matters here and the resolved id is dropped. The call makes a document invalid
    // when its next id is 0 or when an id in use leaves no room for a successor.
    if (!resolvePlaylistNextItemId(document, error))
        return false;
    if (document.manualCrossfadeDurationMs < 100 || document.manualCrossfadeDurationMs > 60000)
        return fail(QStringLiteral("Invalid manual crossfade duration."));
    if (document.playlists.isEmpty())
        return fail(QStringLiteral("The playlist document contains no playlists."));

    // Maps each playlist number to the items seen so far in that playlist. The same table finds
    // duplicate numbers, a missing active playlist and items that point to no playlist.
    QHash<int, int> countByPlaylist;
    countByPlaylist.reserve(document.playlists.size());
    for (const PlaylistRecord &playlist : document.playlists) {
        if (playlist.number < 1)
            return fail(QStringLiteral("Playlist numbers must be positive."));
        if (countByPlaylist.contains(playlist.number))
            return fail(QStringLiteral("Playlist number %1 is duplicated.").arg(playlist.number));
        if (playlist.mode != PlaylistMode::Standard && playlist.mode != PlaylistMode::Bgm)
            return fail(QStringLiteral("Playlist %1 has an invalid mode.").arg(playlist.number));
        countByPlaylist.insert(playlist.number, 0);
    }
    if (!countByPlaylist.contains(document.activePlaylistNumber))
        return fail(QStringLiteral("The active playlist number does not exist."));

    QSet<quint64> ids;
    ids.reserve(document.items.size());
    for (const PlaylistItemRecord &item : document.items) {
        const QString id = QString::number(item.id);
        if (item.id == 0)
            return fail(QStringLiteral("Playlist item ID 0 is invalid."));
        if (ids.contains(item.id))
            return fail(QStringLiteral("Playlist item ID %1 is duplicated.").arg(id));
        // The iterator stays valid until the count is raised at the end of the pass, because the
        // table gets no new entries in this loop.
        const auto count = countByPlaylist.find(item.playlistNumber);
        if (count == countByPlaylist.end())
            return fail(QStringLiteral("Item ID %1 refers to missing playlist %2.")
                            .arg(id, QString::number(item.playlistNumber)));
        // Items of one playlist must be numbered 1, 2, 3 and so on in document order, though
        // playlists may be interleaved. After two items the next must carry 3; a 2 or a 4 is
        // refused.
        if (item.number != *count + 1)
            return fail(QStringLiteral("Playlist %1 has an invalid item order at ID %2.")
                            .arg(QString::number(item.playlistNumber), id));
        if (!isValidItemSettings(item.settings))
            return fail(QStringLiteral("Item ID %1 contains invalid settings.").arg(id));
        if (!isValidItemColor(item.color))
            return fail(QStringLiteral("Item ID %1 has an invalid display color.").arg(id));
        if (!isValidPowerPointMode(item.powerPointMode, item.sourceType, item.mediaType))
            return fail(QStringLiteral("Item ID %1 has an invalid PowerPoint mode.").arg(id));
        if (!isValidMediaType(item.mediaType))
            return fail(QStringLiteral("Item ID %1 has an invalid media type.").arg(id));
        const SourceKindRow &kind = sourceKind(item);
        if (kind.kind == SourceKind::Unknown)
            return fail(QStringLiteral("Item ID %1 has an invalid source type.").arg(id));
        if (kind.fileBacked && item.filePath.trimmed().isEmpty())
            return fail(QStringLiteral("File item ID %1 has no media file path.").arg(id));
        // A live audio input has to pass its own check first, and then the one all live kinds
        // share: neither the path nor the display name may be empty.
        if (kind.playsLive()) {
            if (kind.kind == SourceKind::LiveAudio
                && !isValidLiveAudioInput(item.filePath, item.mediaType, item.settings))
                return fail(QStringLiteral("Live audio item ID %1 has invalid input details.").arg(id));
            if (item.filePath.isEmpty() || item.displayName.isEmpty())
                return fail(QStringLiteral("UVC item ID %1 has no device path or display name.").arg(id));
        }
        ids.insert(item.id);
        ++*count;
    }
    // Needs a second pass because a target may stand later in the list than the item that names
    // it. 0 means no target; an item in another playlist is a valid one.
    for (const PlaylistItemRecord &item : document.items) {
        const quint64 target = item.settings.gotoTargetItemId;
        if (target != 0 && !ids.contains(target))
            return fail(QStringLiteral("Item ID %1 refers to missing GOTO target %2.")
                            .arg(QString::number(item.id), QString::number(target)));
    }
    if (error)
        error->clear();
    return true;
}

} // namespace kelmar
