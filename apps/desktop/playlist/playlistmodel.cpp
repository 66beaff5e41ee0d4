#include "playlist/playlistmodel.h"

#include "playlist/macrovalidation.h"
#include "playlist/playlistjsonlimits.h"
#include "playlist/uuidtext.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <memory>

namespace {
// Raises the counter above id; the largest id has no successor.
bool reserveId(quint64 *counter, quint64 id, QString *error)
{
    if (id == kExhaustedPlaylistItemId) {
        setPlaylistError(error, QStringLiteral("The playlist item ID range is exhausted."));
        return false;
    }
    if (*counter <= id)
        *counter = id + 1;
    return true;
}

// Steps tie themselves to a document by its UUID; spellings of one UUID name the same document.
bool reserveMacroIds(quint64 *counter, const QList<MacroDefinition> &macros,
                     const QString &documentId, QString *error)
{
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
            const auto gotoId = target.isString() ? parseDecimalId(target.toString()) : std::nullopt;
            if (!reserveId(counter, gotoId.value_or(0), error))
                return false;
        }
    }
    return true;
}

bool isFileLikeSource(PlaylistSourceType source)
{
    return source == PlaylistSource::File || source == PlaylistSource::PowerPoint
        || source == PlaylistSource::Pdf;
}
} // namespace

struct PlaylistModel::Impl
{
    QHash<quint64, PlaylistItemRecord> items;
    QHash<int, QList<quint64>> playlistItems;
    QHash<int, PlaylistRecord> playlists;
    QList<int> playlistOrder;
    QSet<quint64> offlineItemIds;
    int activePlaylistNumber = 1;
    qint64 manualCrossfadeDurationMs = 1000;
    QString documentId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QList<MacroDefinition> macros;
    quint64 nextItemId = 1;
};

PlaylistModel::PlaylistModel(QObject *parent) : QObject(parent), d(new Impl)
{
    PlaylistRecord first;
    first.number = 1;
    d->playlists.insert(1, first);
    d->playlistOrder.append(1);
    d->playlistItems.insert(1, {});
}

PlaylistModel::~PlaylistModel()
{
    delete d;
}

std::optional<PlaylistItemRecord> PlaylistModel::item(quint64 id) const
{
    const auto it = d->items.constFind(id);
    if (it == d->items.constEnd())
        return std::nullopt;
    return *it;
}

QString PlaylistModel::documentId() const
{
    return d->documentId;
}

QList<MacroDefinition> PlaylistModel::macros() const
{
    return d->macros;
}

PlaylistDocument PlaylistModel::document() const
{
    PlaylistDocument document;
    document.documentId = d->documentId;
    document.macros = d->macros;
    document.nextItemId = d->nextItemId;
    for (const int number : d->playlistOrder)
        document.playlists.append(d->playlists.value(number));
    document.activePlaylistNumber = d->activePlaylistNumber;
    document.manualCrossfadeDurationMs = d->manualCrossfadeDurationMs;
    document.items.reserve(d->items.size());
    for (const int number : d->playlistOrder) {
        for (const quint64 id : d->playlistItems.value(number)) {
            const auto it = d->items.constFind(id);
            if (it != d->items.constEnd())
                document.items.append(*it);
        }
    }
    return document;
}

std::optional<quint64> PlaylistModel::resolveNextItemId(const PlaylistDocument &document,
                                                        QString *error)
{
    if (document.nextItemId == 0) {
        setPlaylistError(error, QStringLiteral("The next playlist item ID must be positive."));
        return std::nullopt;
    }
    quint64 counter = document.nextItemId;
    for (const PlaylistItemRecord &item : document.items)
        if (!reserveId(&counter, item.id, error))
            return std::nullopt;
    if (!reserveMacroIds(&counter, document.macros, document.documentId, error))
        return std::nullopt;
    if (error)
        error->clear();
    return counter;
}

bool PlaylistModel::validateDocument(const PlaylistDocument &document, QString *error)
{
    const auto fail = [error](const QString &text) {
        setPlaylistError(error, text);
        return false;
    };
    if (parseUuidText(document.documentId).isNull())
        return fail(QStringLiteral("Invalid playlist document ID."));
    if (!validateMacros(document.macros, error))
        return false;
    if (!resolveNextItemId(document, error))
        return false;
    if (document.manualCrossfadeDurationMs < 100 || document.manualCrossfadeDurationMs > 60000)
        return fail(QStringLiteral("Invalid manual crossfade duration."));
    if (document.playlists.isEmpty())
        return fail(QStringLiteral("The playlist document contains no playlists."));

    QHash<int, int> countByPlaylist;
    countByPlaylist.reserve(document.playlists.size());
    for (const PlaylistRecord &playlist : document.playlists) {
        if (playlist.number < 1)
            return fail(QStringLiteral("Playlist numbers must be positive."));
        if (countByPlaylist.contains(playlist.number))
            return fail(QStringLiteral("Playlist number %1 is duplicated.").arg(playlist.number));
        if (playlist.mode != PlaylistModes::Standard && playlist.mode != PlaylistModes::Bgm)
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
        const auto count = countByPlaylist.find(item.playlistNumber);
        if (count == countByPlaylist.end())
            return fail(QStringLiteral("Item ID %1 refers to missing playlist %2.")
                            .arg(id, QString::number(item.playlistNumber)));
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
        if (item.sourceType < PlaylistSource::File || item.sourceType > PlaylistSource::Pdf)
            return fail(QStringLiteral("Item ID %1 has an invalid source type.").arg(id));
        if (isFileLikeSource(item.sourceType) && item.filePath.trimmed().isEmpty())
            return fail(QStringLiteral("File item ID %1 has no media file path.").arg(id));
        if (item.sourceType == PlaylistSource::Uvc) {
            if (item.filePath.startsWith(QLatin1String(kLiveAudioUriPrefix))
                && !isValidLiveAudioInput(item.filePath, item.mediaType, item.settings))
                return fail(QStringLiteral("Live audio item ID %1 has invalid input details.").arg(id));
            if (item.filePath.isEmpty() || item.displayName.isEmpty())
                return fail(QStringLiteral("UVC item ID %1 has no device path or display name.").arg(id));
        }
        ids.insert(item.id);
        ++*count;
    }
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

bool PlaylistModel::importDocument(const PlaylistDocument &document, QString *error,
                                   const QSet<quint64> *missingItemIds)
{
    if (!validateDocument(document, error))
        return false;
    const auto next = resolveNextItemId(document, error);
    if (!next)
        return false;

    auto fresh = std::make_unique<Impl>();
    for (const PlaylistRecord &playlist : document.playlists) {
        fresh->playlists.insert(playlist.number, playlist);
        fresh->playlistOrder.append(playlist.number);
        fresh->playlistItems.insert(playlist.number, {});
    }
    fresh->items.reserve(document.items.size());
    for (PlaylistItemRecord item : document.items) {
        if (isFileLikeSource(item.sourceType)) {
            const QFileInfo info(item.filePath);
            item.filePath = info.absoluteFilePath();
            if (item.displayName.isEmpty())
                item.displayName = info.fileName();
            // Without a precomputed set the model never touches the disk here.
            if (missingItemIds && missingItemIds->contains(item.id))
                fresh->offlineItemIds.insert(item.id);
        }
        fresh->playlistItems[item.playlistNumber].append(item.id);
        fresh->items.insert(item.id, item);
    }
    fresh->documentId = document.documentId;
    fresh->macros = document.macros;
    fresh->nextItemId = *next;
    fresh->activePlaylistNumber = document.activePlaylistNumber;
    fresh->manualCrossfadeDurationMs = document.manualCrossfadeDurationMs;
    delete d;
    d = fresh.release();

    emit bulkUndoAvailableChanged(false);
    emit modelReset();
    emit macrosChanged();
    if (error)
        error->clear();
    return true;
}

bool PlaylistModel::setMacros(const QList<MacroDefinition> &macros, QString *error)
{
    if (!validateMacros(macros, error))
        return false;
    quint64 counter = d->nextItemId;
    if (!reserveMacroIds(&counter, macros, d->documentId, error))
        return false;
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
