/*
 * Turns a PlaylistDocument into JSON bytes and back. Reading first tries a direct reader over the
 * bytes and, when that yields nothing, starts again with the tree reader, which checks the root
 * members, then each playlist and its items, and words the refusal. Writing streams indented JSON
 * from the records and switches to a compact tree when the result is over the size limit. Items
 * sit in one flat list and are tied to their playlist by number, so both writers regroup them
 * first. Readers and writers share the same name tables, which keeps the words they use in step.
 */
#include "playlist/playlistdocument.h"

#include "playlist/indentedjsonwriter.h"
#include "playlist/playlistdocumentreaders.h"
#include "playlist/playlistdocumentrules.h"
#include "playlist/playlistitemsettingsjson.h"
#include "playlist/playlistjsonlimits.h"
#include "playlist/playlistjsonnames.h"
#include "playlist/sourcekinds.h"
#include "playlist/uuidtext.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QUuid>

#include <climits>
#include <iterator>

namespace kelmar {

using namespace PlaylistJsonLimits;
using namespace PlaylistJsonNames;

namespace {
// A present member must be a string naming a table entry; a missing one keeps the default.
template <typename E, std::size_t N>
bool readOptionalName(const QJsonObject &object, const QString &key, const char *const (&names)[N],
                      E *out, QString *error, const QString &path)
{
    const auto found = object.constFind(key);
    if (found == object.constEnd())
        return true;
    const QJsonValue value = found.value();
    // A JSON null counts as present and is not a string, so it is refused like an unknown word;
    // only leaving the member out keeps the value already in *out.
    if (value.isString() && enumFromJsonName(value.toString(), names, out))
        return true;
    setPlaylistError(error, QStringLiteral("%1.%2 is not supported.").arg(path, key));
    return false;
}

template <typename E, std::size_t N>
bool readRequiredName(const QJsonObject &object, const QString &key, const char *const (&names)[N],
                      E *out, QString *error, const QString &path)
{
    QString text;
    // The error and path go along with this call, so a failure here returns without adding a
    // message. Only a string that names no table entry is reported below.
    if (!readJsonString(object, key, &text, error, path))
        return false;
    if (enumFromJsonName(text, names, out))
        return true;
    setPlaylistError(error, QStringLiteral("%1.%2 is not supported.").arg(path, key));
    return false;
}

// path is null when the caller wants no message (error is null then too): the common, valid item
// is read without building the texts that name its place.
bool readItem(const QJsonObject &object, const QString *pathOrNull, PlaylistItemRecord *item,
              QSet<quint64> *seenIds, QString *error)
{
    // Gives the reference below something to bind to when there is no path. Both sides of the
    // choice are const lvalues, so no string is copied for the items read without a path.
    static const QString noPath;
    const QString &path = pathOrNull ? *pathOrNull : noPath;
    QString idText;
    if (!readJsonString(object, QStringLiteral("id"), &idText, error, path))
        return false;
    // An ID is carried as text, not as a JSON number. Text that does not parse and the value 0 end
    // in the same refusal, so an accepted item ID is at least 1.
    const auto id = parseDecimalId(idText);
    if (!id || *id == 0) {
        setPlaylistError(error, QStringLiteral("%1.id must be a positive integer string.").arg(path));
        return false;
    }
    // The caller passes one set through all playlists, so an ID must be unique in the whole
    // document, not just within its own playlist.
    if (seenIds->contains(*id)) {
        setPlaylistError(error, QStringLiteral("Playlist item ID %1 is duplicated.").arg(*id));
        return false;
    }
    // From here on the record is filled step by step, so after a false return it may be half
    // written and the caller has to drop it.
    item->id = *id;
    if (!readJsonString(object, QStringLiteral("filePath"), &item->filePath, error, path)
        || !readJsonString(object, QStringLiteral("displayName"), &item->displayName, error, path)
        || !readRequiredName(object, QStringLiteral("sourceType"), kSourceNames, &item->sourceType,
                             error, path)
        || !readRequiredName(object, QStringLiteral("mediaType"), kMediaNames, &item->mediaType,
                             error, path))
        return false;
    // Must come after the source and media types are read and before the optional member:
    // readOptionalName leaves the value alone when the key is missing, so the derived mode then
    // stands. Swapping the two steps would overwrite a mode the document states.
    item->powerPointMode = derivedPowerPointMode(item->sourceType, item->mediaType);
    if (!readOptionalName(object, QStringLiteral("powerPointMode"), kPowerPointNames,
                          &item->powerPointMode, error, path))
        return false;
    // A stated mode can be a known word and still not fit this item's types, which the name lookup
    // alone cannot tell.
    if (!powerPointModeMatches(item->powerPointMode, item->sourceType, item->mediaType)) {
        setPlaylistError(error,
                         QStringLiteral("%1.powerPointMode does not match its source and media types.")
                             .arg(path));
        return false;
    }
    if (!readOptionalName(object, QStringLiteral("color"), kColorNames, &item->color, error, path))
        return false;
    // Optional, with the record's own default kept when missing. The type is tested by hand
    // because toBool() would turn a string or number into false without complaint.
    const auto separator = object.constFind(QStringLiteral("separatorBelow"));
    if (separator != object.constEnd()) {
        const QJsonValue value = separator.value();
        if (!value.isBool()) {
            setPlaylistError(error,
                             QStringLiteral("%1.%2 must be true or false.").arg(path, QStringLiteral("separatorBelow")));
            return false;
        }
        item->separatorBelow = value.toBool();
    }
    // The settings reader follows the same convention as this function: a null path means no
    // message is wanted, and the longer path is not built for it.
    const QString settingsPath = pathOrNull ? path + QStringLiteral(".settings") : QString();
    if (!readPlaylistItemSettings(object.value(QStringLiteral("settings")), &item->settings, error,
                                  pathOrNull ? &settingsPath : nullptr))
        return false;
    // Taken once the item has passed, so that reading a refused item again finds the same state.
    seenIds->insert(*id);
    return true;
}
} // namespace

namespace {
// The document as a tree, for its compact form.
QJsonObject documentTree(const PlaylistDocument &document)
{
    // Groups items by playlist number, keeping the order they have in document.items within each
    // group. An item whose number matches no playlist record stays in the hash and is not written.
    QHash<int, QJsonArray> itemsByPlaylist;
    for (const PlaylistItemRecord &item : document.items) {
        QJsonObject object;
        // The reader demands a string here. Text also keeps large 64-bit IDs exact for programs
        // that hold JSON numbers as doubles, where 9007199254740993 would become 9007199254740992.
        object.insert(QStringLiteral("id"), QString::number(item.id));
        object.insert(QStringLiteral("filePath"), item.filePath);
        object.insert(QStringLiteral("displayName"), item.displayName);
        object.insert(QStringLiteral("sourceType"), sourceTypeToJson(item.sourceType));
        object.insert(QStringLiteral("mediaType"), mediaTypeToJson(item.mediaType));
        object.insert(QStringLiteral("color"), itemColorToJson(item.color));
        object.insert(QStringLiteral("separatorBelow"), item.separatorBelow);
        object.insert(QStringLiteral("settings"), writePlaylistItemSettings(item.settings));
        // Written whenever a reader would not derive it, so a presentation kept at none stays none.
        if (item.powerPointMode != derivedPowerPointMode(item.sourceType, item.mediaType))
            object.insert(QStringLiteral("powerPointMode"), powerPointModeToJson(item.powerPointMode));
        itemsByPlaylist[item.playlistNumber].append(object);
    }
    QJsonArray playlists;
    for (const PlaylistRecord &playlist : document.playlists) {
        // For a playlist without items, value() returns an empty array, so "items" is still
        // written; the tree reader refuses a playlist where it is not an array.
        playlists.append(QJsonObject{
            {QStringLiteral("number"), playlist.number},
            {QStringLiteral("name"), playlist.name},
            {QStringLiteral("mode"), playlistModeToJson(playlist.mode)},
            {QStringLiteral("manualCrossfadeEnabled"), playlist.manualCrossfadeEnabled},
            {QStringLiteral("items"), itemsByPlaylist.value(playlist.number)},
        });
    }
    // QJsonObject keeps its keys sorted, so the order of these inserts has no effect on the
    // output.
    QJsonObject root;
    root.insert(QStringLiteral("format"), QStringLiteral("kelmar-playlist"));
    root.insert(QStringLiteral("version"), 1);
    root.insert(QStringLiteral("documentId"), document.documentId);
    root.insert(QStringLiteral("nextItemId"), QString::number(document.nextItemId));
    root.insert(QStringLiteral("macros"), writeMacroDocument(document.macros));
    root.insert(QStringLiteral("activePlaylistNumber"), document.activePlaylistNumber);
    root.insert(QStringLiteral("playlists"), playlists);
    root.insert(QStringLiteral("manualCrossfadeDurationMs"), document.manualCrossfadeDurationMs);
    return root;
}
} // namespace

// A new document starts with a fresh random ID. The tree reader also starts from this constructor,
// so a file without "documentId" receives a different one each time it is read.
PlaylistDocument::PlaylistDocument() : documentId(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

QString playlistModeToJson(PlaylistMode mode)
{
    return enumJsonName(kModeNames, playlistEnumValue(mode), "standard");
}
// Looks the word up in the same table playlistModeToJson writes from. The result must be checked,
// since false means the text names no mode.
bool playlistModeFromJson(const QString &text, PlaylistMode *mode)
{
    return enumFromJsonName(text, kModeNames, mode);
}
QString sourceTypeToJson(PlaylistSourceType type)
{
    return enumJsonName(kSourceNames, playlistEnumValue(type), "");
}
bool sourceTypeFromJson(const QString &text, PlaylistSourceType *type)
{
    return enumFromJsonName(text, kSourceNames, type);
}
QString mediaTypeToJson(PlaylistMediaType type)
{
    return enumJsonName(kMediaNames, playlistEnumValue(type), "");
}
bool mediaTypeFromJson(const QString &text, PlaylistMediaType *type)
{
    return enumFromJsonName(text, kMediaNames, type);
}
QString powerPointModeToJson(PowerPointMode mode)
{
    return enumJsonName(kPowerPointNames, playlistEnumValue(mode), "");
}
bool powerPointModeFromJson(const QString &text, PowerPointMode *mode)
{
    return enumFromJsonName(text, kPowerPointNames, mode);
}
QString itemColorToJson(PlaylistItemColor color)
{
    return enumJsonName(kColorNames, playlistEnumValue(color), "");
}
bool itemColorFromJson(const QString &text, PlaylistItemColor *color)
{
    return enumFromJsonName(text, kColorNames, color);
}

bool powerPointModeMatches(PowerPointMode mode, PlaylistSourceType source, PlaylistMediaType media)
{
    return isValidPowerPointMode(mode, source, media);
}

PowerPointMode derivedPowerPointMode(PlaylistSourceType source, PlaylistMediaType media)
{
    // The table row for a source names one media type and the mode that goes with it. An item with
    // that same media type derives the row's mode; the same source with another media type derives
    // None.
    const SourceKindRow &own = sourceKind(source);
    return media == own.mediaType ? own.powerPointMode : PowerPointMode::None;
}

// Gives the indented form when it fits the size limit and the compact form otherwise. Both carry
// the same members, so a new member has to be added here and in documentTree, or it would vanish
// from large documents only.
QByteArray writePlaylistDocumentJson(const PlaylistDocument &document)
{
    // Written straight from the records; the bytes are those of the indented tree form.
    QHash<int, QList<const PlaylistItemRecord *>> itemsByPlaylist;
    // The hash holds pointers into document.items, not copies. They stay valid because the
    // document is const here and the hash does not outlive the call.
    itemsByPlaylist.reserve(document.playlists.size());
    for (const PlaylistItemRecord &item : document.items)
        itemsByPlaylist[item.playlistNumber].append(&item);

    IndentedJsonWriter w(document.items.size() * 1024 + 4096);
    const auto key = [&w](const char *name) { w.key(QLatin1String(name)); };
    // Keys are written in sorted order at every level, because that is how QJsonObject orders them
    // and the bytes are meant to equal the tree form. A new member belongs at its sorted place:
    // "macros" comes before "manualCrossfadeDurationMs" since 'c' sorts before 'n'.
    w.beginObject();
    key("activePlaylistNumber");
    w.value(document.activePlaylistNumber);
    key("documentId");
    w.value(document.documentId);
    key("format");
    w.value(QLatin1String("kelmar-playlist"));
    key("macros");
    // An empty list is written as an empty array directly. Otherwise the macros are the one part
    // still built as a tree: QJsonDocument renders them as text of their own, which is then placed
    // inside this document.
    if (document.macros.isEmpty()) {
        w.beginArray();
        w.endArray();
    } else {
        w.indentedValue(escapeByteOrderMarks(
            QJsonDocument(writeMacroDocument(document.macros)).toJson(QJsonDocument::Indented)));
    }
    key("manualCrossfadeDurationMs");
    w.value(document.manualCrossfadeDurationMs);
    key("nextItemId");
    w.value(QLatin1String(QByteArray::number(document.nextItemId)));
    key("playlists");
    w.beginArray();
    for (const PlaylistRecord &playlist : document.playlists) {
        w.beginObject();
        key("items");
        w.beginArray();
        // value() yields an empty list for a playlist without items, so the loop is skipped and an
        // empty array remains. Only items of listed playlists are reached, as in documentTree.
        for (const PlaylistItemRecord *item : itemsByPlaylist.value(playlist.number)) {
            w.beginObject();
            key("color");
            w.value(QLatin1String(enumJsonWord(kColorNames, playlistEnumValue(item->color), "")));
            key("displayName");
            w.value(item->displayName);
            key("filePath");
            w.value(item->filePath);
            key("id");
            w.value(QLatin1String(QByteArray::number(item->id)));
            key("mediaType");
            w.value(QLatin1String(enumJsonWord(kMediaNames, playlistEnumValue(item->mediaType), "")));
            // Written whenever a reader would not derive it, so a presentation kept at none stays none.
            if (item->powerPointMode != derivedPowerPointMode(item->sourceType, item->mediaType)) {
                // Its place between "mediaType" and "separatorBelow" follows the sorted key order,
                // so the optional member does not disturb it.
                key("powerPointMode");
                w.value(QLatin1String(
                    enumJsonWord(kPowerPointNames, playlistEnumValue(item->powerPointMode), "")));
            }
            key("separatorBelow");
            w.value(item->separatorBelow);
            key("settings");
            // The settings go straight into the same writer, whereas documentTree uses the
            // overload that returns a JSON value.
            writePlaylistItemSettings(w, item->settings);
            key("sourceType");
            w.value(QLatin1String(enumJsonWord(kSourceNames, playlistEnumValue(item->sourceType), "")));
            w.endObject();
        }
        w.endArray();
        key("manualCrossfadeEnabled");
        w.value(playlist.manualCrossfadeEnabled);
        key("mode");
        w.value(QLatin1String(enumJsonWord(kModeNames, playlistEnumValue(playlist.mode), "standard")));
        key("name");
        w.value(playlist.name);
        key("number");
        w.value(playlist.number);
        w.endObject();
    }
    w.endArray();
    key("version");
    w.value(1);
    w.endObject();
    // The size can only be judged on the finished bytes, so the indented text is complete before
    // the compact form is considered. A result of exactly MaxJsonBytes is kept, matching the
    // reader, which refuses only larger input.
    QByteArray bytes = w.take();
    // The reader refuses a file past its limit; the compact form of a document the model holds
    // stays within it.
    if (bytes.size() > PlaylistJsonLimits::MaxJsonBytes)
        bytes = escapeByteOrderMarks(QJsonDocument(documentTree(document)).toJson(QJsonDocument::Compact));
    return bytes;
}

std::optional<PlaylistDocument> readPlaylistDocumentJson(const QByteArray &json, QString *error,
                                                         const std::atomic<bool> *cancelFlag)
{
    // The common document is read straight from its bytes; the tree road decides everything else.
    if (auto document = kelmar::readPlaylistDocumentJsonDirect(json, cancelFlag)) {
        // Success leaves an empty message, so text from an earlier attempt in the same string
        // cannot be taken for a failure of this one.
        if (error)
            error->clear();
        return document;
    }
    // The direct reader is given no error to fill, so its empty result carries no reason. Starting
    // over from the bytes lets the tree reader either accept the document or say why not, and it
    // tests the cancel flag before doing any work.
    return kelmar::readPlaylistDocumentJsonTree(json, error, cancelFlag);
}

std::optional<PlaylistDocument> readPlaylistDocumentJsonTree(const QByteArray &json,
                                                             QString *error,
                                                             const std::atomic<bool> *cancelFlag)
{
    // QJsonDocument::fromJson cannot be interrupted, so the flag is tested right before and right
    // after it. After a cancel during parsing, the cancellation is reported rather than a parse
    // error.
    if (isPlaylistImportCancelled(cancelFlag, error))
        return std::nullopt;
    // Tested before parsing, so that oversized input costs neither the time nor the memory of a
    // tree.
    if (json.size() > MaxJsonBytes) {
        setPlaylistError(error, QStringLiteral("Playlist JSON exceeds %1 bytes.").arg(MaxJsonBytes));
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument parsed = QJsonDocument::fromJson(json, &parseError);
    if (isPlaylistImportCancelled(cancelFlag, error))
        return std::nullopt;
    if (parseError.error != QJsonParseError::NoError) {
        setPlaylistError(error, QStringLiteral("Invalid JSON at offset %1: %2")
                                    .arg(QString::number(parseError.offset),
                                         parseError.errorString()));
        return std::nullopt;
    }
    if (!parsed.isObject()) {
        setPlaylistError(error, QStringLiteral("The playlist document root must be an object."));
        return std::nullopt;
    }
    const QJsonObject root = parsed.object();
    // The bound from the text settles the common document without walking the tree.
    const PlaylistJsonTextBound bound = boundPlaylistJsonText(json, error, cancelFlag);
    // Cancelled ends the read at once. Unsure means the text alone did not settle the bound, so
    // the values in the tree are counted and may still be refused. With any other answer the
    // short-circuit skips that count.
    if (bound == PlaylistJsonTextBound::Cancelled
        || (bound == PlaylistJsonTextBound::Unsure
            && !checkPlaylistJsonValueCount(root, error, cancelFlag)))
        return std::nullopt;
    const QString rootPath = QStringLiteral("root");

    // A missing or non-string "format" becomes an empty string through toString(), so it fails
    // this comparison and gets the same message as a foreign document.
    if (root.value(QStringLiteral("format")).toString() != QLatin1String("kelmar-playlist")) {
        setPlaylistError(error, QStringLiteral("This is not a KELMAR playlist document."));
        return std::nullopt;
    }
    int version = 0;
    // The range is wider than the one supported version on purpose of the message: version 2
    // passes here and is then named as unsupported below, while 0 is already out of range.
    if (!readJsonInt(root, QStringLiteral("version"), 1, INT_MAX, &version, error, rootPath))
        return std::nullopt;
    if (version != 1) {
        setPlaylistError(error, QStringLiteral("Playlist document version %1 is not supported.").arg(version));
        return std::nullopt;
    }

    PlaylistDocument document;
    // Optional; without it the default of 1 goes into resolvePlaylistNextItemId at the end. When
    // present it must parse as a canonical ID and not be 0.
    if (root.contains(QStringLiteral("nextItemId"))) {
        QString text;
        if (!readJsonString(root, QStringLiteral("nextItemId"), &text, error, rootPath))
            return std::nullopt;
        const auto next = parseCanonicalDecimalId(text);
        if (!next || *next == 0) {
            setPlaylistError(error, QStringLiteral("root.nextItemId must be a positive integer ID string."));
            return std::nullopt;
        }
        document.nextItemId = *next;
    }
    if (root.contains(QStringLiteral("documentId"))) {
        const QJsonValue value = root.value(QStringLiteral("documentId"));
        // A value that is not a string is mapped to a null UUID, so it meets the same refusal as
        // text that does not give a usable one.
        const QUuid uuid = value.isString() ? parseUuidText(value.toString()) : QUuid();
        if (uuid.isNull()) {
            setPlaylistError(error, QStringLiteral("root.documentId must be a UUID."));
            return std::nullopt;
        }
        // Kept in one spelling, so macro steps that name it are matched whatever was written.
        document.documentId = uuid.toString(QUuid::WithoutBraces);
    }
    // A missing member is passed on as an undefined value, so readMacroDocument decides what that
    // means. It also receives the error, hence the bare return below.
    auto macros = readMacroDocument(root.value(QStringLiteral("macros")), error);
    if (!macros)
        return std::nullopt;
    document.macros = std::move(*macros);
    // Optional: the default stays when the member is missing, but a value that is present must lie
    // within 100 to 60000.
    if (root.contains(QStringLiteral("manualCrossfadeDurationMs"))
        && !readJsonInteger(root, QStringLiteral("manualCrossfadeDurationMs"), 100, 60000,
                            &document.manualCrossfadeDurationMs, error, rootPath))
        return std::nullopt;
    // Required, and only its range can be checked here. Whether such a playlist exists is known
    // once all playlists have been read, near the end.
    if (!readJsonInt(root, QStringLiteral("activePlaylistNumber"), 1, INT_MAX,
                     &document.activePlaylistNumber, error, rootPath))
        return std::nullopt;

    const QJsonValue playlistsValue = root.value(QStringLiteral("playlists"));
    if (!playlistsValue.isArray()) {
        setPlaylistError(error, QStringLiteral("root.playlists must be an array."));
        return std::nullopt;
    }
    const QJsonArray playlists = playlistsValue.toArray();
    if (playlists.size() > MaxPlaylists) {
        setPlaylistError(error, QStringLiteral("Playlist document exceeds %1 playlists.").arg(MaxPlaylists));
        return std::nullopt;
    }
    // These three run across the whole loop below: the playlist numbers seen, the item IDs seen in
    // any playlist, and the items counted so far.
    QSet<int> numbers;
    QSet<quint64> itemIds;
    qsizetype itemTotal = 0;
    document.playlists.reserve(playlists.size());
    {
        // Room for the items up front; the counts are checked below, playlist by playlist.
        qsizetype expected = 0;
        // toObject() and toArray() give empty results for values of the wrong type, so malformed
        // entries count as 0 here and are refused in the main loop. The cap keeps an overfull
        // document from reserving more than MaxItems places.
        for (const QJsonValue playlistValue : playlists)
            expected += playlistValue.toObject().value(QStringLiteral("items")).toArray().size();
        expected = qMin<qsizetype>(expected, MaxItems);
        document.items.reserve(expected);
        itemIds.reserve(expected);
    }
    for (qsizetype i = 0; i < playlists.size(); ++i) {
        if (isPlaylistImportCancelled(cancelFlag, error))
            return std::nullopt;
        const QString path = QStringLiteral("root.playlists[%1]").arg(i);
        const QJsonValue playlistValue = playlists.at(i);
        if (!playlistValue.isObject()) {
            setPlaylistError(error, QStringLiteral("%1 must be an object.").arg(path));
            return std::nullopt;
        }
        const QJsonObject object = playlistValue.toObject();
        PlaylistRecord playlist;
        // The chain stops at the first failure, so the message belongs to that member. The
        // crossfade flag is optional through the contains() test and "mode" through its reader,
        // while "number" and "name" are required.
        if ((object.contains(QStringLiteral("manualCrossfadeEnabled"))
             && !readJsonBool(object, QStringLiteral("manualCrossfadeEnabled"),
                              &playlist.manualCrossfadeEnabled, error, path))
            || !readJsonInt(object, QStringLiteral("number"), 1, INT_MAX, &playlist.number, error, path)
            || !readJsonString(object, QStringLiteral("name"), &playlist.name, error, path)
            || !readOptionalName(object, QStringLiteral("mode"), kModeNames, &playlist.mode, error,
                                 path))
            return std::nullopt;
        // Items refer to their playlist by this number alone. Two playlists sharing one would have
        // their items merged when the writers group them.
        if (numbers.contains(playlist.number)) {
            setPlaylistError(error, QStringLiteral("Playlist number %1 is duplicated.").arg(playlist.number));
            return std::nullopt;
        }
        numbers.insert(playlist.number);
        document.playlists.append(playlist);

        const QJsonValue itemsValue = object.value(QStringLiteral("items"));
        if (!itemsValue.isArray()) {
            setPlaylistError(error, QStringLiteral("%1.items must be an array.").arg(path));
            return std::nullopt;
        }
        const QJsonArray items = itemsValue.toArray();
        // Compares with the room left. itemTotal never passes MaxItems, so the difference is not
        // negative: if 4 of 10 places were taken, 6 more items would pass and 7 would be refused.
        // The whole playlist is judged before its first item is read.
        if (items.size() > MaxItems - itemTotal) {
            setPlaylistError(error, QStringLiteral("Playlist document exceeds %1 items.").arg(MaxItems));
            return std::nullopt;
        }
        itemTotal += items.size();
        for (qsizetype j = 0; j < items.size(); ++j) {
            if (isPlaylistImportCancelled(cancelFlag, error))
                return std::nullopt;
            // A lambda, so the text is built only when a message needs it. Indexes in paths count
            // from 0: the third item of the first playlist is root.playlists[0].items[2].
            const auto itemPath = [&path, j] {
                return QStringLiteral("%1.items[%2]").arg(path, QString::number(j));
            };
            const QJsonValue itemValue = items.at(j);
            if (!itemValue.isObject()) {
                setPlaylistError(error, QStringLiteral("%1 must be an object.").arg(itemPath()));
                return std::nullopt;
            }
            const QJsonObject itemObject = itemValue.toObject();
            // Read in place: the list has room for every item already.
            PlaylistItemRecord &item = document.items.emplaceBack();
            // The number comes from the position in the array, counted from 1, so j = 2 gives 3.
            // Neither this nor playlistNumber is written with an item; nesting and order in the
            // JSON carry them.
            item.number = int(j + 1);
            item.playlistNumber = playlist.number;
            if (!readItem(itemObject, nullptr, &item, &itemIds, nullptr)) {
                // Read again with its place named, for the message.
                const QString place = itemPath();
                PlaylistItemRecord scratch;
                // The result is ignored because the first pass already settled the refusal; this
                // run only fills the error. It relies on the ID not having been recorded,
                // otherwise an item with, say, bad settings would be reported as a duplicate of
                // itself.
                readItem(itemObject, &place, &scratch, &itemIds, error);
                return std::nullopt;
            }
        }
    }
    if (document.playlists.isEmpty()) {
        setPlaylistError(error, QStringLiteral("The playlist document contains no playlists."));
        return std::nullopt;
    }
    // Has to wait until the loop has collected all the numbers, since the active playlist may be
    // any of them.
    if (!numbers.contains(document.activePlaylistNumber)) {
        setPlaylistError(error, QStringLiteral("The active playlist number does not exist."));
        return std::nullopt;
    }
    // Runs last because it takes the complete document, with all items and the "nextItemId" read
    // earlier. Its answer replaces that value, and it can still refuse the document.
    const auto next = resolvePlaylistNextItemId(document, error);
    if (!next)
        return std::nullopt;
    document.nextItemId = *next;
    if (error)
        error->clear();
    return document;
}

} // namespace kelmar
