/*
 * Reads a playlist document from JSON text in one forward pass, filling the records as their keys
 * turn up. readRoot descends through readPlaylists, readPlaylist, readItem and readSettings, all
 * drawing on one cursor. Each object reader pairs a key table with an enum in the same order,
 * switches on the index, and checks the required keys when the object ends. A Reading carries the
 * document along with the playlist numbers and item ids, which can be tested for twins only after
 * the whole text is read. The result is a complete document or nothing.
 */
#include "playlist/playlistdocumentreaders.h"

#include "playlist/macrodefinition.h"
#include "playlist/playlistdocumentrules.h"
#include "playlist/playlistjsoncursor.h"
#include "playlist/playlistjsonlimits.h"
#include "playlist/playlistjsonnames.h"
#include "playlist/uuidtext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUuid>

#include <algorithm>
#include <climits>
#include <string_view>
#include <vector>

// Every check of the tree road is made here too; where one fails, or the text is anything but
// plain, the read gives up and the tree road reads the document again to name the problem. So
// nothing here builds a message.

namespace kelmar {

namespace {
using namespace PlaylistJsonLimits;
using namespace PlaylistJsonNames;
using Step = PlaylistJsonCursor::Step;

constexpr qint64 kMaxMs = MaxExactJsonInteger;

// The members of one object: each key one the object knows, each at most once (Qt's tree would
// keep only the last of twins, and count it once).
template <std::size_t N>
class Members
{
public:
    // Keeps a reference to the table, not a copy, so the table must outlive this object; the
    // callers use static tables.
    explicit Members(const std::string_view (&keys)[N]) : m_keys(keys) {}

    // The index of the next member's key in the table, -1 at the end of the object; false for
    // text that fails and for a key unknown or seen before.
    bool next(PlaylistJsonCursor &cursor, int *index)
    {
        std::string_view key;
        const Step step = cursor.nextMember(&key);
        // The end of the object is reported as true with index -1, a failure as false. Callers
        // rely on this to tell a finished object from a broken one.
        if (step != Step::Next) {
            *index = -1;
            return step == Step::End;
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (m_keys[i] == key) {
                // Each key owns the bit of its table index. The key at index 2 sets bit value 4,
                // and meeting it again finds that bit set and refuses the object.
                if (m_seen & (1u << i))
                    return false;
                m_seen |= 1u << i;
                *index = int(i);
                return true;
            }
        }
        return false;
    }
    bool has(int index) const { return m_seen & (1u << index); }
    bool hasAll(std::initializer_list<int> indices) const
    {
        return std::all_of(indices.begin(), indices.end(), [this](int i) { return has(i); });
    }

private:
    const std::string_view (&m_keys)[N];
    // One bit per key, so a table can hold at most 32 keys. The longest here, for the settings,
    // has 15.
    quint32 m_seen = 0;
};

template <typename E, std::size_t N>
bool readName(PlaylistJsonCursor &cursor, const char *const (&names)[N], E *out)
{
    std::string_view word;
    if (!cursor.readWord(&word))
        return false;
    // The position of a word in its table is passed on as the number of the enum value, so the
    // order of a name table carries meaning and cannot be changed freely.
    for (std::size_t i = 0; i < N; ++i) {
        if (word == names[i]) {
            *out = *playlistEnumFromValue<E>(qint32(i));
            return true;
        }
    }
    return false;
}

// The cursor enforces the range and the cast to T is not checked again, so min and max must lie
// within what T can hold.
template <typename T>
bool readInteger(PlaylistJsonCursor &cursor, qint64 min, qint64 max, T *out)
{
    qint64 value = 0;
    if (!cursor.readInteger(min, max, &value))
        return false;
    *out = T(value);
    return true;
}

// A decimal id string as parseDecimalId reads it, above zero; canonical refuses leading zeros too.
bool readId(PlaylistJsonCursor &cursor, bool canonical, quint64 *out)
{
    std::string_view digits;
    if (!cursor.readWord(&digits))
        return false;
    const auto id = parseDecimalId(digits);
    // "007" is read as 7 when canonical is false and refused when it is true.
    if (!id || *id == 0 || (canonical && digits.front() == '0'))
        return false;
    *out = *id;
    return true;
}

bool readFade(PlaylistJsonCursor &cursor, PlaylistFadeSettings *fade)
{
    enum { Enabled, DurationMs };
    static constexpr std::string_view keys[] = {"enabled", "durationMs"};
    if (!cursor.beginObject())
        return false;
    Members members(keys);
    // Success is returned only from inside this loop, when the key is -1. Leaving the loop means
    // that next() failed, which is why the line after it returns false. The other object readers
    // follow the same form.
    for (int key; members.next(cursor, &key);) {
        if (key < 0)
            return members.hasAll({Enabled, DurationMs});
        const bool ok = key == Enabled ? cursor.readBool(&fade->enabled)
                                       : readInteger(cursor, 0, kMaxMs, &fade->durationMs);
        if (!ok)
            return false;
    }
    return false;
}

bool readSettings(PlaylistJsonCursor &cursor, PlaylistItemSettings *s)
{
    // The values index the key table below, so an entry added or moved in one has to be added or
    // moved in the other.
    enum {
        InPoint,
        OutPoint,
        StartMode,
        EndMode,
        FadeIn,
        FadeOut,
        EndCrossfade,
        GotoTarget,
        RepeatCount,
        RepeatEndMode,
        EqLow,
        EqMid,
        EqHigh,
        AudioDelay,
        Volume,
    };
    static constexpr std::string_view keys[] = {
        "inPointMs",        "outPointMs",           "startMode",
        "endMode",          "fadeIn",               "fadeOut",
        "endCrossfade",     "gotoTargetItemId",     "repeatCount",
        "repeatEndMode",    "nominalEqLowTenthsDb", "nominalEqMidTenthsDb",
        "nominalEqHighTenthsDb", "nominalAudioDelayFrames", "nominalVolumeTenthsDb",
    };
    if (!cursor.beginObject())
        return false;
    Members members(keys);
    for (int key; members.next(cursor, &key);) {
        // The keys not required here leave their fields at the record's defaults. The repeat count
        // and repeat end mode must be given both or not at all.
        if (key < 0)
            return members.hasAll({InPoint, OutPoint, StartMode, EndMode, FadeIn, FadeOut, Volume})
                && members.has(RepeatCount) == members.has(RepeatEndMode);
        // Looks at the next character without consuming it. Only the out point, goto target,
        // repeat count and repeat end mode use the answer and accept null, which leaves the field
        // as it was.
        const bool isNull = cursor.peek() == 'n';
        bool ok = false;
        switch (key) {
        case InPoint:
            ok = readInteger(cursor, 0, kMaxMs, &s->inPointMs);
            break;
        case OutPoint: {
            qint64 out = 0;
            ok = isNull ? cursor.readNull() : readInteger(cursor, 0, kMaxMs, &out);
            // With null the field stays untouched; storing the local 0 would turn a missing out
            // point into one at the very start.
            if (!isNull)
                s->outPointMs = out;
            break;
        }
        case StartMode:
            ok = readName(cursor, kStartModeNames, &s->startMode);
            break;
        case EndMode:
            ok = readName(cursor, kEndModeNames, &s->endMode);
            break;
        case FadeIn:
            ok = readFade(cursor, &s->fadeIn);
            break;
        case FadeOut:
            ok = readFade(cursor, &s->fadeOut);
            break;
        case EndCrossfade:
            ok = readFade(cursor, &s->endCrossfade);
            break;
        case GotoTarget:
            ok = isNull ? cursor.readNull() : readId(cursor, false, &s->gotoTargetItemId);
            break;
        case RepeatCount:
            ok = isNull ? cursor.readNull() : readInteger(cursor, 1, 9999, &s->repeatCount);
            break;
        case RepeatEndMode:
            ok = isNull ? cursor.readNull() : readName(cursor, kRepeatEndModeNames, &s->repeatEndMode);
            break;
        case EqLow:
            ok = readInteger(cursor, -150, 150, &s->nominalEqLowTenthsDb);
            break;
        case EqMid:
            ok = readInteger(cursor, -150, 150, &s->nominalEqMidTenthsDb);
            break;
        case EqHigh:
            ok = readInteger(cursor, -150, 150, &s->nominalEqHighTenthsDb);
            break;
        case AudioDelay:
            ok = readInteger(cursor, 0, 6, &s->nominalAudioDelayFrames);
            break;
        case Volume:
            // No narrower limit is applied to the volume here than the range of an int.
            ok = readInteger(cursor, INT_MIN, INT_MAX, &s->nominalVolumeTenthsDb);
            break;
        }
        if (!ok)
            return false;
    }
    return false;
}

bool readItem(PlaylistJsonCursor &cursor, PlaylistItemRecord *item)
{
    enum { Id, FilePath, DisplayName, SourceType, MediaType, PowerPoint, Color, Separator, Settings };
    static constexpr std::string_view keys[] = {"id",        "filePath",       "displayName",
                                                "sourceType", "mediaType",     "powerPointMode",
                                                "color",      "separatorBelow", "settings"};
    if (!cursor.beginObject())
        return false;
    Members members(keys);
    for (int key; members.next(cursor, &key);) {
        if (key < 0) {
            // Color, separator and PowerPoint mode may be missing; the first two then keep their
            // defaults.
            if (!members.hasAll({Id, FilePath, DisplayName, SourceType, MediaType, Settings}))
                return false;
            // The mode depends on the source and media types, which may follow it in the text. So
            // it is derived, and a given one compared with them, only when the object has ended.
            if (!members.has(PowerPoint))
                item->powerPointMode = derivedPowerPointMode(item->sourceType, item->mediaType);
            return powerPointModeMatches(item->powerPointMode, item->sourceType, item->mediaType);
        }
        bool ok = false;
        switch (key) {
        case Id:
            ok = readId(cursor, false, &item->id);
            break;
        case FilePath:
            ok = cursor.readString(&item->filePath);
            break;
        case DisplayName:
            ok = cursor.readString(&item->displayName);
            break;
        case SourceType:
            ok = readName(cursor, kSourceNames, &item->sourceType);
            break;
        case MediaType:
            ok = readName(cursor, kMediaNames, &item->mediaType);
            break;
        case PowerPoint:
            ok = readName(cursor, kPowerPointNames, &item->powerPointMode);
            break;
        case Color:
            ok = readName(cursor, kColorNames, &item->color);
            break;
        case Separator:
            ok = cursor.readBool(&item->separatorBelow);
            break;
        case Settings:
            ok = readSettings(cursor, &item->settings);
            break;
        }
        if (!ok)
            return false;
    }
    return false;
}

bool isCancelled(const std::atomic<bool> *cancelFlag)
{
    // A null flag means that the read cannot be cancelled. Relaxed order is enough because the
    // flag announces no other data.
    return cancelFlag && cancelFlag->load(std::memory_order_relaxed);
}

// The counts the limit checks take of a value that Qt parsed: every value, every string and key.
bool addTreeCounts(PlaylistJsonCursor &cursor, const QJsonValue &value)
{
    // Adds up recursively, with containers counted as values too. For [{"a":"bc"}] that is three
    // values (array, object, string) and two texts, of lengths 1 and 2. A false from addText ends
    // the whole walk.
    cursor.addValue();
    switch (value.type()) {
    case QJsonValue::String:
        return cursor.addText(value.toString().size());
    case QJsonValue::Array:
        for (const QJsonValue element : value.toArray())
            if (!addTreeCounts(cursor, element))
                return false;
        return true;
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            if (!cursor.addText(it.key().size()) || !addTreeCounts(cursor, it.value()))
                return false;
        return true;
    }
    default:
        return true;
    }
}

// Macros are few and hold free-form patches: Qt parses their text, and the tree road's reader
// reads the tree.
bool readMacros(PlaylistJsonCursor &cursor, QList<MacroDefinition> *out)
{
    std::string_view text;
    // Macros must be an array. The cursor steps over it as a whole and hands back its text, so
    // reading goes on behind it whatever the macros contain.
    if (cursor.peek() != '[' || !cursor.skipContainer(&text))
        return false;
    QJsonParseError parseError;
    // fromRawData wraps the text without copying it, so the JSON buffer has to stay alive during
    // the parse.
    const QJsonDocument parsed = QJsonDocument::fromJson(
        QByteArray::fromRawData(text.data(), qsizetype(text.size())), &parseError);
    if (parseError.error != QJsonParseError::NoError || !parsed.isArray())
        return false;
    const QJsonValue macros(parsed.array());
    // These counts join the cursor's own, so the check of valueCount at the end covers the macros
    // as well.
    if (!addTreeCounts(cursor, macros))
        return false;
    // No error target is passed, as no message is wanted from this reader.
    auto read = readMacroDocument(macros, nullptr);
    if (!read)
        return false;
    *out = std::move(*read);
    return true;
}

struct Reading
{
    PlaylistDocument document;
    // Playlist numbers and item ids are gathered in reading order, for the active playlist lookup
    // and the search for twins at the end.
    std::vector<int> numbers;
    std::vector<quint64> itemIds;
    const std::atomic<bool> *cancelFlag = nullptr;
};

bool readPlaylist(PlaylistJsonCursor &cursor, Reading &r)
{
    enum { Items, ManualCrossfade, Mode, Name, Number };
    static constexpr std::string_view keys[] = {"items", "manualCrossfadeEnabled", "mode", "name",
                                                "number"};
    if (!cursor.beginObject())
        return false;
    PlaylistRecord playlist;
    // Items of all playlists share one flat list, and this marks where those of the present
    // playlist begin.
    const qsizetype firstItem = r.document.items.size();
    Members members(keys);
    for (int key; members.next(cursor, &key);) {
        if (key < 0) {
            if (!members.hasAll({Items, Name, Number}))
                return false;
            // The number may follow the items in the text.
            for (qsizetype i = firstItem; i < r.document.items.size(); ++i)
                r.document.items[i].playlistNumber = playlist.number;
            // Reached only when the object is complete, so numbers and playlists grow together.
            r.numbers.push_back(playlist.number);
            r.document.playlists.append(playlist);
            return true;
        }
        bool ok = false;
        switch (key) {
        case Items: {
            if (!cursor.beginArray())
                return false;
            Step step;
            while ((step = cursor.nextElement()) == Step::Next) {
                // Tested before an item is added, so the flat list never passes MaxItems, counted
                // over all playlists. Cancelling takes effect between items.
                if (isCancelled(r.cancelFlag) || r.document.items.size() == MaxItems)
                    return false;
                // The reference holds only until the next emplaceBack, which may move the list.
                // readItem fills the record and adds nothing to the list.
                PlaylistItemRecord &item = r.document.items.emplaceBack();
                // Rows count from 1 within their own playlist: with five earlier items firstItem
                // is 5, the size is now 6, and the number is 1.
                item.number = int(r.document.items.size() - firstItem);
                if (!readItem(cursor, &item))
                    return false;
                r.itemIds.push_back(item.id);
            }
            // The loop also ends on broken text, and only a proper end of the array counts as
            // success.
            ok = step == Step::End;
            break;
        }
        case ManualCrossfade:
            ok = cursor.readBool(&playlist.manualCrossfadeEnabled);
            break;
        case Mode:
            ok = readName(cursor, kModeNames, &playlist.mode);
            break;
        case Name:
            ok = cursor.readString(&playlist.name);
            break;
        case Number:
            ok = readInteger(cursor, 1, INT_MAX, &playlist.number);
            break;
        }
        if (!ok)
            return false;
    }
    return false;
}

bool readPlaylists(PlaylistJsonCursor &cursor, Reading &r)
{
    if (!cursor.beginArray())
        return false;
    Step step;
    while ((step = cursor.nextElement()) == Step::Next) {
        // The cap is tested before the next playlist is read, so an array with more than
        // MaxPlaylists entries fails at the first one too many.
        if (isCancelled(r.cancelFlag) || r.document.playlists.size() == MaxPlaylists
            || !readPlaylist(cursor, r))
            return false;
    }
    return step == Step::End;
}

bool readRoot(PlaylistJsonCursor &cursor, Reading &r)
{
    enum { Format, Version, NextItemId, DocumentId, Macros, CrossfadeDuration, ActivePlaylist, Playlists };
    static constexpr std::string_view keys[] = {
        "format", "version", "nextItemId", "documentId", "macros", "manualCrossfadeDurationMs",
        "activePlaylistNumber", "playlists"};
    PlaylistDocument &document = r.document;
    if (!cursor.beginObject())
        return false;
    Members members(keys);
    for (int key; members.next(cursor, &key);) {
        // The next item id, document id, macros and crossfade duration are optional and otherwise
        // keep the document's defaults. Keys may come in any order, so nothing here relies on the
        // format or version having been read first.
        if (key < 0)
            return members.hasAll({Format, Version, ActivePlaylist, Playlists});
        bool ok = false;
        switch (key) {
        case Format: {
            std::string_view format;
            ok = cursor.readWord(&format) && format == "kelmar-playlist";
            break;
        }
        case Version: {
            qint64 version = 0;
            // A range of 1 to 1 accepts version 1 alone.
            ok = cursor.readInteger(1, 1, &version);
            break;
        }
        case NextItemId:
            ok = readId(cursor, true, &document.nextItemId);
            break;
        case DocumentId: {
            QString text;
            // A string that cannot be read and one that is no UUID both end as a null UUID, which
            // refuses the document below.
            const QUuid uuid = cursor.readString(&text) ? parseUuidText(text) : QUuid();
            // Kept in one spelling, as the tree road keeps it.
            document.documentId = uuid.toString(QUuid::WithoutBraces);
            ok = !uuid.isNull();
            break;
        }
        case Macros:
            ok = readMacros(cursor, &document.macros);
            break;
        case CrossfadeDuration:
            ok = readInteger(cursor, 100, 60000, &document.manualCrossfadeDurationMs);
            break;
        case ActivePlaylist:
            ok = readInteger(cursor, 1, INT_MAX, &document.activePlaylistNumber);
            break;
        case Playlists:
            ok = readPlaylists(cursor, r);
            break;
        }
        if (!ok)
            return false;
    }
    return false;
}

// Takes its own copy because sorting changes the order. Sorting brings equal values together: [4,
// 7, 4] becomes [4, 4, 7], and the neighbours match.
bool hasTwins(std::vector<quint64> values)
{
    std::sort(values.begin(), values.end());
    return std::adjacent_find(values.begin(), values.end()) != values.end();
}
} // namespace

std::optional<PlaylistDocument> readPlaylistDocumentJsonDirect(const QByteArray &json,
                                                               const std::atomic<bool> *cancelFlag)
{
    // Size is checked before any parsing or reserving, so too large a text costs no work.
    if (isCancelled(cancelFlag) || json.size() > MaxJsonBytes)
        return std::nullopt;
    PlaylistJsonCursor cursor(json.constData(), json.constData() + json.size());
    Reading r;
    r.cancelFlag = cancelFlag;
    // Room for the items of a document written by ours: some hundreds of bytes each.
    r.document.items.reserve(qMin<qsizetype>(json.size() / 256 + 1, MaxItems));
    // Given the same room as the item list, since one id is pushed for each item read. A text of
    // 25,600 bytes makes room for at least 101, unless MaxItems is lower.
    r.itemIds.reserve(size_t(r.document.items.capacity()));
    // atEnd refuses anything left over behind the root object. The value count is compared once
    // here, after the macros have added theirs.
    if (!readRoot(cursor, r) || !cursor.atEnd() || cursor.valueCount() > MaxValues)
        return std::nullopt;
    PlaylistDocument &document = r.document;
    // The active number must belong to a playlist that was read, which can only be told now
    // because it may precede the playlists in the text. Twin ids are searched for across the whole
    // document, not per playlist. The id list is moved away in the last test and is not used after
    // it.
    if (document.playlists.isEmpty()
        || std::find(r.numbers.begin(), r.numbers.end(), document.activePlaylistNumber)
            == r.numbers.end()
        || hasTwins(std::vector<quint64>(r.numbers.begin(), r.numbers.end()))
        || hasTwins(std::move(r.itemIds)))
        return std::nullopt;
    // Runs once all items are known and their ids are distinct; without a usable next id the whole
    // read is given up.
    const auto next = resolvePlaylistNextItemId(document, nullptr);
    if (!next)
        return std::nullopt;
    document.nextItemId = *next;
    // The name is a reference into the Reading, so without the move the return would copy the
    // document.
    return std::move(document);
}

} // namespace kelmar
