/*
 * Enforces the document's limits on value count and text length, and reads checked integers,
 * strings, booleans and ids out of Qt's JSON values. The limits have two passes: a cheap bound
 * over the raw bytes, which can only confirm that a document fits, and an exact walk over the
 * parsed tree, which can reject it with an error. Both poll the cancel flag as they count values.
 * The readers share one contract: on failure they set an error and leave the output untouched, and
 * a null output means the value is only validated.
 */
#include "playlist/playlistjsonlimits.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QList>

#include <cmath>
#include <cstring>

namespace kelmar {

using namespace PlaylistJsonLimits;

bool isPlaylistImportCancelled(const std::atomic<bool> *cancelFlag, QString *error)
{
    // A null flag means the import cannot be cancelled. Relaxed order is enough, as no other data
    // is read on the strength of the flag.
    if (cancelFlag && cancelFlag->load(std::memory_order_relaxed)) {
        setPlaylistError(error, QStringLiteral("Playlist import was cancelled."));
        return true;
    }
    return false;
}

bool checkPlaylistJsonStringLength(qint64 &runningTotal, QString *error, const QString &text)
{
    if (text.size() > MaxStringLength) {
        setPlaylistError(error, QStringLiteral("Playlist JSON string exceeds %1 characters.")
                                    .arg(MaxStringLength));
        return false;
    }
    // Lengths are UTF-16 units. The caller keeps the total across calls, so it must start at zero
    // for each document.
    runningTotal += text.size();
    if (runningTotal > MaxTotalStringLength) {
        setPlaylistError(error,
                         QStringLiteral("Playlist JSON strings exceed %1 characters in total.")
                             .arg(MaxTotalStringLength));
        return false;
    }
    return true;
}

// Estimates from above without decoding. A string's bytes are at least as many as its UTF-16
// units: an escape such as \n takes two bytes for one unit, and a four-byte UTF-8 sequence gives
// two. Within therefore holds for the decoded text too, while Unsure sets no error and only means
// that an exact count is needed. For {"a":[1,true]} it finds four values and one byte of text.
PlaylistJsonTextBound boundPlaylistJsonText(const QByteArray &json, QString *error,
                                            const std::atomic<bool> *cancelFlag)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const char *p = json.constData();
    const char *const end = p + json.size();
    qint64 values = 0;
    qint64 text = 0;
    while (p < end) {
        const char c = *p;
        if (c == ' ') {
            // Indentation: eight blanks at a time.
            quint64 word;
            while (end - p >= 8 && (std::memcpy(&word, p, 8), word == 0x2020202020202020ULL))
                p += 8;
            while (p < end && *p == ' ')
                ++p;
            continue;
        }
        if (c == '"') {
            const char *const start = ++p;
            for (;;) { // to the closing quote: one not escaped by an odd run of backslashes
                const void *quote = std::memchr(p, '"', size_t(end - p));
                if (!quote) {
                    p = end;
                    break;
                }
                p = static_cast<const char *>(quote);
                const char *back = p;
                // Counts the backslashes just before the quote, stopping at the string's start.
                // One means the quote is escaped and the search goes on; two are an escaped
                // backslash, so the quote closes the string.
                while (back > start && back[-1] == '\\')
                    --back;
                if ((p - back) % 2 == 0)
                    break;
                ++p;
            }
            const qint64 bytes = p - start;
            if (p < end)
                ++p;
            // The length is tested before it is added, and either excess ends the scan at once.
            if (bytes > MaxStringLength || (text += bytes) > MaxTotalStringLength)
                return PlaylistJsonTextBound::Unsure;
            // A string is a key exactly when a colon follows it, with blanks allowed between, so
            // the scan looks ahead without needing to know which container it is in.
            const char *next = p;
            while (next < end && isBlank(*next))
                ++next;
            if (next < end && *next == ':') { // a key: text, but no value
                p = next + 1;
                continue;
            }
        } else if (c == '{' || c == '[') {
            ++p;
        } else if ((c >= 'a' && c <= 'z') || c == '-' || (c >= '0' && c <= '9')) {
            // true, false, null or a number: one token up to the next delimiter
            while (p < end && !isBlank(*p) && *p != ',' && *p != ']' && *p != '}' && *p != ':')
                ++p;
        } else {
            // Commas, closing brackets and other bytes carry no value, so they skip the count
            // below.
            ++p;
            continue;
        }
        if (isPlaylistImportCancelled(cancelFlag, error))
            return PlaylistJsonTextBound::Cancelled;
        // Strings that are not keys, opening brackets and scalar tokens arrive here, each as one
        // value.
        if (++values > MaxValues)
            return PlaylistJsonTextBound::Unsure;
    }
    return PlaylistJsonTextBound::Within;
}

namespace {
// One container whose children are still to be visited, from the last to the first: the order in
// which a stack of pushed values would hand them out.
struct ScanFrame
{
    // The frame holds its own handle on the container, so the elements visited stay alive while
    // the frame is on the list.
    QJsonArray array;
    QJsonObject object;
    bool isObject = false;
    qsizetype next = -1;
};
} // namespace

bool checkPlaylistJsonValueCount(const QJsonObject &root, QString *error,
                                 const std::atomic<bool> *cancelFlag)
{
    const auto tooMany = [error] {
        setPlaylistError(error, QStringLiteral("Playlist JSON exceeds %1 values.").arg(MaxValues));
        return false;
    };
    // An explicit list replaces recursion, so deep nesting costs heap rather than call stack.
    QList<ScanFrame> frames;
    frames.reserve(16);
    qint64 counted = 0;
    qint64 pending = 0; // values pushed but not yet taken
    qint64 total = 0;

    // Visits one value taken off the stack; containers become frames after their budget test.
    const auto visit = [&](const auto &value) {
        if (isPlaylistImportCancelled(cancelFlag, error))
            return false;
        // The root counts as a value too, so an empty object gives 1.
        if (++counted > MaxValues)
            return tooMany();
        switch (value.type()) {
        case QJsonValue::String:
            return checkPlaylistJsonStringLength(total, error, value.toString());
        case QJsonValue::Array: {
            ScanFrame frame;
            frame.array = value.toArray();
            // Children are charged when their container is met, so an oversized one is refused
            // before any child is visited. With {"a":1,"b":[2,3]}, the root makes counted 1 and
            // pending 2; at b they are 2 and 1, and its two children raise pending to 3. The walk
            // ends with counted 5 and pending 0.
            if (frame.array.size() > MaxValues - pending - counted)
                return tooMany();
            frame.next = frame.array.size() - 1;
            pending += frame.array.size();
            frames.append(std::move(frame));
            return true;
        }
        case QJsonValue::Object: {
            ScanFrame frame;
            frame.isObject = true;
            frame.object = value.toObject();
            if (frame.object.size() > MaxValues - pending - counted)
                return tooMany();
            // Keys add to the text total but are not values, so they are checked here and not
            // through visit.
            for (auto it = frame.object.constBegin(); it != frame.object.constEnd(); ++it) {
                if (!checkPlaylistJsonStringLength(total, error, it.key()))
                    return false;
            }
            frame.next = frame.object.size() - 1;
            pending += frame.object.size();
            frames.append(std::move(frame));
            return true;
        }
        default:
            return true;
        }
    };

    if (!visit(QJsonValue(root)))
        return false;
    while (!frames.isEmpty()) {
        ScanFrame &frame = frames.last();
        if (frame.next < 0) {
            frames.removeLast();
            continue;
        }
        // The frame must be updated before the visit: visiting a container appends to the list,
        // which may move its storage and leave this reference dangling.
        const qsizetype index = frame.next--;
        --pending;
        // Looked at through references: materialising every value would copy every string twice.
        const bool ok = frame.isObject ? visit((frame.object.constBegin() + index).value())
                                       : visit(QJsonValueConstRef(frame.array.constBegin()[index]));
        if (!ok)
            return false;
    }
    return true;
}

bool readJsonInteger(const QJsonObject &object, const QString &key, qint64 min, qint64 max,
                     qint64 *out, QString *error, const QString &path)
{
    // A missing key yields an undefined value, which fails the type test below, so every integer
    // read this way is required.
    return readJsonIntegerValue(object.value(key), key, min, max, out, error, path);
}

bool readJsonIntegerValue(const QJsonValue &value, const QString &key, qint64 min, qint64 max,
                          qint64 *out, QString *error, const QString &path)
{
    if (!value.isDouble()) {
        setPlaylistError(error, QStringLiteral("%1.%2 must be an integer.").arg(path, key));
        return false;
    }
    const double number = value.toDouble();
    // This first test also admits whole numbers written as 1e3 or 5.0, since it looks at the value
    // and not at its spelling.
    if (!std::isfinite(number) || std::trunc(number) != number
        || number < static_cast<double>(min) || number > static_cast<double>(max)) {
        setPlaylistError(error,
                         QStringLiteral("%1.%2 is outside the supported integer range.").arg(path, key));
        return false;
    }
    // Integers parsed without a fraction are held exactly; take them as such.
    const qint64 exact = value.toInteger(static_cast<qint64>(number));
    // The range is tested again because a double rounds large integers. With max 9007199254740992,
    // the text 9007199254740993 rounds to max and passes above, but its exact value is refused
    // here.
    if (exact < min || exact > max) {
        setPlaylistError(error,
                         QStringLiteral("%1.%2 is outside the supported integer range.").arg(path, key));
        return false;
    }
    if (out)
        *out = exact;
    return true;
}

bool readJsonInt(const QJsonObject &object, const QString &key, int min, int max, int *out,
                 QString *error, const QString &path)
{
    qint64 value = 0;
    if (!readJsonInteger(object, key, min, max, &value, error, path))
        return false;
    // The narrowing loses nothing, because min and max are ints and the value lies between them.
    if (out)
        *out = static_cast<int>(value);
    return true;
}

bool readJsonString(const QJsonObject &object, const QString &key, QString *out, QString *error,
                    const QString &path)
{
    const QJsonValue value = object.value(key);
    // An absent key fails here as well; an empty string is accepted.
    if (!value.isString()) {
        setPlaylistError(error, QStringLiteral("%1.%2 must be a string.").arg(path, key));
        return false;
    }
    if (out)
        *out = value.toString();
    return true;
}

bool readJsonBool(const QJsonObject &object, const QString &key, bool *out, QString *error,
                  const QString &path)
{
    const QJsonValue value = object.value(key);
    // No conversion is made, so 0, 1 and the string "true" are all refused.
    if (!value.isBool()) {
        setPlaylistError(error, QStringLiteral("%1.%2 must be true or false.").arg(path, key));
        return false;
    }
    if (out)
        *out = value.toBool();
    return true;
}

namespace {
template <typename Text>
std::optional<quint64> parseDigits(const Text &text)
{
    if (text.empty())
        return std::nullopt;
    quint64 value = 0;
    for (const auto c : text) {
        // Works for both bytes and UTF-16 units: a negative char becomes a large unit and is
        // refused, as are digits from outside ASCII.
        const auto u = char16_t(c);
        if (u < '0' || u > '9')
            return std::nullopt;
        const quint64 digit = u - '0';
        // Tests for overflow before it happens. After 1844674407370955161 a digit 5 is allowed and
        // gives the largest quint64, while for 6 the bound drops to 1844674407370955160 and the
        // text is refused.
        if (value > (18446744073709551615ULL - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}
} // namespace

std::optional<quint64> parseDecimalId(const QString &text)
{
    // Views the string's own UTF-16 units for the length of the call, so nothing is copied.
    return parseDigits(std::u16string_view(reinterpret_cast<const char16_t *>(text.constData()),
                                           size_t(text.size())));
}

std::optional<quint64> parseDecimalId(std::string_view text)
{
    return parseDigits(text);
}

std::optional<quint64> parseCanonicalDecimalId(const QString &text)
{
    const auto value = parseDecimalId(text);
    // Writing the number back shows whether the text was its shortest form: 007 parses to 7, and
    // "7" differs from "007", so it is refused, while "0" passes. Each id thus has one accepted
    // spelling.
    if (!value || QString::number(*value) != text)
        return std::nullopt;
    return value;
}

// Applies the same double and exact tests as readJsonIntegerValue, but a wrong type, a fraction
// and a value out of range all end in one message that states the permitted range.
bool readBoundedInteger(const QJsonValue &value, qint64 min, qint64 max, qint64 *out,
                        const QString &name, QString *error)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (std::isfinite(number) && std::trunc(number) == number
            && number >= static_cast<double>(min) && number <= static_cast<double>(max)) {
            const qint64 exact = value.toInteger(static_cast<qint64>(number));
            if (exact >= min && exact <= max) {
                if (out)
                    *out = exact;
                return true;
            }
        }
    }
    setPlaylistError(error, QStringLiteral("%1 must be an integer from %2 to %3.")
                                .arg(name, QString::number(min), QString::number(max)));
    return false;
}

bool readIdString(const QJsonValue &value, quint64 *out, const QString &name, QString *error,
                  bool allowZero)
{
    // A JSON number is refused even when whole; as a string, an id can use the full quint64 range,
    // which a double could not hold exactly.
    const auto id = value.isString() ? parseCanonicalDecimalId(value.toString()) : std::nullopt;
    // Zero parses as a valid number, so it needs its own test and passes only where the caller
    // permits it.
    if (!id || (*id == 0 && !allowZero)) {
        setPlaylistError(error, QStringLiteral("%1 must be an integer ID string.").arg(name));
        return false;
    }
    if (out)
        *out = *id;
    return true;
}

} // namespace kelmar
