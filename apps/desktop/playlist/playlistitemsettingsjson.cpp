/*
 * Converts the settings of a playlist item between their struct and JSON. Reading works on Qt's
 * JSON tree, checks the members in a fixed order and stores values as it goes, so a read that
 * fails may leave the target partly changed. The path serves error messages only, and callers
 * without one can pass a null pointer. Of the two writers, one builds a tree and the other streams
 * text; both put out the same members, so a change to one needs the same change in the other and
 * in the reader.
 */
#include "playlist/playlistitemsettingsjson.h"

#include "playlist/indentedjsonwriter.h"
#include "playlist/playlistjsonlimits.h"
#include "playlist/playlistjsonnames.h"

#include <climits>
#include <iterator>
#include <string>
#include <utility>

namespace kelmar {

using namespace PlaylistJsonNames;

// The position of the matching name becomes the enum value, so each table has to follow the order
// of its enum: a match at index 2 yields 2. The comparison is case-sensitive, and without a match
// *out stays untouched.
bool enumFromJsonName(const QString &text, const char *const *names, int count, qint32 *out)
{
    for (int i = 0; i < count; ++i) {
        if (text == QLatin1String(names[i])) {
            if (out)
                *out = i;
            return true;
        }
    }
    return false;
}

QString startModeToJson(PlaylistStartMode mode)
{
    return enumJsonName(kStartModeNames, playlistEnumValue(mode), "");
}
bool startModeFromJson(const QString &text, PlaylistStartMode *mode)
{
    return enumFromJsonName(text, kStartModeNames, mode);
}
QString endModeToJson(PlaylistEndMode mode)
{
    return enumJsonName(kEndModeNames, playlistEnumValue(mode), "");
}
bool endModeFromJson(const QString &text, PlaylistEndMode *mode)
{
    return enumFromJsonName(text, kEndModeNames, mode);
}
QString repeatEndModeToJson(PlaylistRepeatEndMode mode)
{
    return enumJsonName(kRepeatEndModeNames, playlistEnumValue(mode), "pause");
}
bool repeatEndModeFromJson(const QString &text, PlaylistRepeatEndMode *mode)
{
    return enumFromJsonName(text, kRepeatEndModeNames, mode);
}

// This is the shape readFade takes back. The duration is written even when the fade is disabled,
// so switching it off does not lose the length.
QJsonObject fadeToJson(bool enabled, qint64 durationMs)
{
    return QJsonObject{{QStringLiteral("enabled"), enabled},
                       {QStringLiteral("durationMs"), durationMs}};
}

namespace {
const QString &orNoPath(const QString *path)
{
    // Static because a reference is returned; an empty string local to the call would be gone
    // before the caller used it.
    static const QString noPath;
    return path ? *path : noPath;
}

bool readFade(const QJsonObject &object, const QString &key, bool *enabled, qint64 *durationMs,
              QString *error, const QString *pathOrNull, bool optional = false)
{
    const QString &path = orNoPath(pathOrNull);
    const QJsonValue value = object.value(key);
    // An optional fade may be absent, and the caller's values then stay as they are. An explicit
    // null is not absence and is refused below as a non-object.
    if (optional && value.isUndefined())
        return true;
    if (!value.isObject()) {
        setPlaylistError(error, QStringLiteral("%1.%2 must be an object.").arg(path, key));
        return false;
    }
    const QJsonObject fade = value.toObject();
    // Extends the path for messages about the inner members: path "a" with key "fadeIn" gives
    // "a.fadeIn". Without a path the joined string is not built at all.
    const QString fadePath = pathOrNull ? path + QLatin1Char('.') + key : QString();
    // Both members are read into locals first, so the caller gets either the complete fade or no
    // change.
    bool on = false;
    qint64 duration = 0;
    if (!readJsonBool(fade, QStringLiteral("enabled"), &on, error, fadePath)
        || !readJsonInteger(fade, QStringLiteral("durationMs"), 0,
                            PlaylistJsonLimits::MaxExactJsonInteger, &duration, error, fadePath))
        return false;
    if (enabled)
        *enabled = on;
    if (durationMs)
        *durationMs = duration;
    return true;
}
} // namespace

bool readFadeObject(const QJsonObject &object, const QString &key, bool *enabled,
                    qint64 *durationMs, QString *error, const QString &path)
{
    return readFade(object, key, enabled, durationMs, error, &path);
}

bool readOptionalFadeObject(const QJsonObject &object, const QString &key, bool *enabled,
                            qint64 *durationMs, QString *error, const QString &path)
{
    // A missing key succeeds and leaves *enabled and *durationMs untouched; a key that is present
    // has to hold a valid fade, so null fails.
    if (!object.contains(key))
        return true;
    return readFadeObject(object, key, enabled, durationMs, error, path);
}

bool readPlaylistItemSettings(const QJsonValue &value, PlaylistItemSettings *settings,
                              QString *error, const QString &path)
{
    // Passing the address selects the pointer overload, which does the work. The pointer stays
    // valid because the caller's string outlives this call.
    return readPlaylistItemSettings(value, settings, error, &path);
}

bool readPlaylistItemSettings(const QJsonValue &value, PlaylistItemSettings *settings,
                              QString *error, const QString *pathOrNull)
{
    const QString &path = orNoPath(pathOrNull);
    if (!value.isObject()) {
        setPlaylistError(error, QStringLiteral("%1 must be an object.").arg(path));
        return false;
    }
    PlaylistItemSettings scratch;
    // Without a target the values go into a scratch object, so the same code can serve purely as a
    // check.
    PlaylistItemSettings &s = settings ? *settings : scratch;
    const QJsonObject object = value.toObject();
    constexpr qint64 maxMs = PlaylistJsonLimits::MaxExactJsonInteger;

    if (!readJsonInteger(object, QStringLiteral("inPointMs"), 0, maxMs, &s.inPointMs, error, path))
        return false;
    // Null means that there is no out point and clears an earlier one. An absent member is not
    // null and goes on to the integer check.
    const QJsonValue outPoint = object.value(QStringLiteral("outPointMs"));
    if (outPoint.isNull()) {
        s.outPointMs.reset();
    } else {
        qint64 out = 0;
        if (!readJsonIntegerValue(outPoint, QStringLiteral("outPointMs"), 0, maxMs, &out, error,
                                  path))
            return false;
        s.outPointMs = out;
    }
    // Each member is looked up once; a non-string gets the string message, an unknown word its own.
    const auto readMode = [&](const QString &key, auto fromJson, auto *out) {
        const QJsonValue mode = object.value(key);
        if (mode.isString() && fromJson(mode.toString(), out))
            return true;
        setPlaylistError(error, mode.isString()
                                    ? QStringLiteral("%1.%2 is not supported.").arg(path, key)
                                    : QStringLiteral("%1.%2 must be a string.").arg(path, key));
        return false;
    };
    if (!readMode(QStringLiteral("startMode"), startModeFromJson, &s.startMode)
        || !readMode(QStringLiteral("endMode"), endModeFromJson, &s.endMode))
        return false;
    // Only endCrossfade is optional here. When it is missing, the target keeps the crossfade it
    // already had, so a caller that wants defaults has to pass fresh settings.
    if (!readFade(object, QStringLiteral("fadeIn"), &s.fadeIn.enabled, &s.fadeIn.durationMs, error,
                  pathOrNull)
        || !readFade(object, QStringLiteral("fadeOut"), &s.fadeOut.enabled, &s.fadeOut.durationMs,
                     error, pathOrNull)
        || !readFade(object, QStringLiteral("endCrossfade"), &s.endCrossfade.enabled,
                     &s.endCrossfade.durationMs, error, pathOrNull, true))
        return false;

    // Reset first, so that an absent or null member means no target instead of keeping an old one.
    s.gotoTargetItemId = 0;
    const QJsonValue gotoValue = object.value(QStringLiteral("gotoTargetItemId"));
    if (!gotoValue.isUndefined() && !gotoValue.isNull()) {
        // Ids travel as decimal strings because a JSON number held as a double is exact only up to
        // 2^53, while an id has 64 bits. "0" is refused since 0 in the struct already stands for
        // no target.
        const auto id = gotoValue.isString() ? parseDecimalId(gotoValue.toString()) : std::nullopt;
        if (!id || *id == 0) {
            setPlaylistError(error,
                             QStringLiteral("%1.gotoTargetItemId must be a positive integer string or null.")
                                 .arg(path));
            return false;
        }
        s.gotoTargetItemId = *id;
    }

    // Defaults for settings that carry neither repeat member: no limit on the passes, and Pause.
    s.repeatCount = 0;
    s.repeatEndMode = PlaylistRepeatEndMode::Pause;
    const QJsonValue count = object.value(QStringLiteral("repeatCount"));
    const QJsonValue mode = object.value(QStringLiteral("repeatEndMode"));
    const bool hasCount = !count.isUndefined();
    const bool hasEndMode = !mode.isUndefined();
    // The two members come together or not at all. Null counts as present here, so a null count
    // beside a missing end mode is still refused.
    if (hasCount != hasEndMode) {
        setPlaylistError(error,
                         QStringLiteral("%1.repeatCount and %1.repeatEndMode must be provided together.")
                             .arg(path));
        return false;
    }
    if (hasCount) {
        // A null count leaves 0, which stands for repeating without limit; a literal 0 is outside
        // the range of 1 to 9999 and fails.
        qint64 repeat = 0;
        if (!count.isNull()) {
            if (!readJsonIntegerValue(count, QStringLiteral("repeatCount"), 1, 9999, &repeat, error,
                                      path))
                return false;
            s.repeatCount = qint32(repeat);
        }
        // Null keeps the Pause set above. A non-string and an unknown word share one message here,
        // unlike startMode and endMode.
        if (!mode.isNull()
            && !(mode.isString() && repeatEndModeFromJson(mode.toString(), &s.repeatEndMode))) {
            setPlaylistError(error, QStringLiteral("%1.repeatEndMode is not supported.").arg(path));
            return false;
        }
    }

    // Integers that may be missing, each with its range and its field. The equaliser values are in
    // tenths, so -150 to 150 means -15.0 to 15.0 dB.
    const struct {
        const char16_t *key;
        int min;
        int max;
        qint32 *field;
    } optionalInts[] = {
        {u"nominalEqLowTenthsDb", -150, 150, &s.nominalEqLowTenthsDb},
        {u"nominalEqMidTenthsDb", -150, 150, &s.nominalEqMidTenthsDb},
        {u"nominalEqHighTenthsDb", -150, 150, &s.nominalEqHighTenthsDb},
        {u"nominalAudioDelayFrames", 0, 6, &s.nominalAudioDelayFrames},
    };
    for (const auto &entry : optionalInts) {
        // Static text, looked up without a copy.
        const QString key = QString::fromRawData(reinterpret_cast<const QChar *>(entry.key),
                                                 qsizetype(std::char_traits<char16_t>::length(entry.key)));
        const QJsonValue number = object.value(key);
        qint64 exact = 0;
        // An absent member leaves its field as it was. Null is not absent and goes on to the
        // integer check.
        if (number.isUndefined())
            continue;
        if (!readJsonIntegerValue(number, key, entry.min, entry.max, &exact, error, path))
            return false;
        *entry.field = qint32(exact);
    }
    // The volume gets no narrower range here than its 32-bit field can hold.
    return readJsonInt(object, QStringLiteral("nominalVolumeTenthsDb"), INT_MIN, INT_MAX,
                       &s.nominalVolumeTenthsDb, error, path);
}

QJsonObject writePlaylistItemSettings(const PlaylistItemSettings &s)
{
    // QJsonObject keeps its keys sorted, so the order of these inserts does not affect the result.
    QJsonObject object;
    object.insert(QStringLiteral("inPointMs"), s.inPointMs);
    object.insert(QStringLiteral("startMode"), startModeToJson(s.startMode));
    object.insert(QStringLiteral("endMode"), endModeToJson(s.endMode));
    object.insert(QStringLiteral("fadeIn"), fadeToJson(s.fadeIn.enabled, s.fadeIn.durationMs));
    object.insert(QStringLiteral("fadeOut"), fadeToJson(s.fadeOut.enabled, s.fadeOut.durationMs));
    object.insert(QStringLiteral("endCrossfade"),
                  fadeToJson(s.endCrossfade.enabled, s.endCrossfade.durationMs));
    object.insert(QStringLiteral("nominalVolumeTenthsDb"), s.nominalVolumeTenthsDb);
    object.insert(QStringLiteral("nominalAudioDelayFrames"), s.nominalAudioDelayFrames);
    object.insert(QStringLiteral("nominalEqLowTenthsDb"), s.nominalEqLowTenthsDb);
    object.insert(QStringLiteral("nominalEqMidTenthsDb"), s.nominalEqMidTenthsDb);
    object.insert(QStringLiteral("nominalEqHighTenthsDb"), s.nominalEqHighTenthsDb);
    // Written as null and not left out, because the reader takes only null as the sign for no out
    // point.
    object.insert(QStringLiteral("outPointMs"),
                  s.outPointMs ? QJsonValue(*s.outPointMs) : QJsonValue(QJsonValue::Null));
    // Target 42 is written as the string "42" and 0 as null, the two forms the reader accepts.
    object.insert(QStringLiteral("gotoTargetItemId"),
                  s.gotoTargetItemId ? QJsonValue(QString::number(s.gotoTargetItemId))
                                     : QJsonValue(QJsonValue::Null));
    // 0 has to become null, since the reader's range starts at 1. Both repeat members are written
    // every time, which keeps the reader's rule that they come together.
    object.insert(QStringLiteral("repeatCount"),
                  s.repeatCount ? QJsonValue(s.repeatCount) : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("repeatEndMode"), repeatEndModeToJson(s.repeatEndMode));
    return object;
}

void writePlaylistItemSettings(IndentedJsonWriter &w, const PlaylistItemSettings &s)
{
    // The inner members are sorted as well: durationMs comes before enabled.
    const auto fade = [&w](const char *key, bool enabled, qint64 durationMs) {
        w.key(QLatin1String(key));
        w.beginObject();
        w.key(QLatin1String("durationMs"));
        w.value(durationMs);
        w.key(QLatin1String("enabled"));
        w.value(enabled);
        w.endObject();
    };
    // Members in the ascending order of their keys, as the tree form keeps them.
    w.beginObject();
    // The writer is given the members in exactly this sequence, so a new one belongs at its sorted
    // place and not at the end.
    fade("endCrossfade", s.endCrossfade.enabled, s.endCrossfade.durationMs);
    w.key(QLatin1String("endMode"));
    w.value(QLatin1String(enumJsonWord(kEndModeNames, playlistEnumValue(s.endMode), "")));
    fade("fadeIn", s.fadeIn.enabled, s.fadeIn.durationMs);
    fade("fadeOut", s.fadeOut.enabled, s.fadeOut.durationMs);
    w.key(QLatin1String("gotoTargetItemId"));
    // QLatin1String only points into the temporary QByteArray, which lives until the call to
    // value() has returned.
    if (s.gotoTargetItemId)
        w.value(QLatin1String(QByteArray::number(s.gotoTargetItemId)));
    else
        w.nullValue();
    // These six keys sort between gotoTargetItemId and outPointMs, and so can share one loop.
    // Among the equaliser keys the order is High, Low, Mid.
    for (const auto &[key, number] : {std::pair<const char *, qint64>{"inPointMs", s.inPointMs},
                                      {"nominalAudioDelayFrames", s.nominalAudioDelayFrames},
                                      {"nominalEqHighTenthsDb", s.nominalEqHighTenthsDb},
                                      {"nominalEqLowTenthsDb", s.nominalEqLowTenthsDb},
                                      {"nominalEqMidTenthsDb", s.nominalEqMidTenthsDb},
                                      {"nominalVolumeTenthsDb", s.nominalVolumeTenthsDb}}) {
        w.key(QLatin1String(key));
        w.value(number);
    }
    w.key(QLatin1String("outPointMs"));
    if (s.outPointMs)
        w.value(*s.outPointMs);
    else
        w.nullValue();
    // The same null rule as in the tree writer: an unlimited count of 0 must not appear as a
    // number.
    w.key(QLatin1String("repeatCount"));
    if (s.repeatCount)
        w.value(s.repeatCount);
    else
        w.nullValue();
    w.key(QLatin1String("repeatEndMode"));
    w.value(QLatin1String(
        enumJsonWord(kRepeatEndModeNames, playlistEnumValue(s.repeatEndMode), "pause")));
    w.key(QLatin1String("startMode"));
    w.value(QLatin1String(enumJsonWord(kStartModeNames, playlistEnumValue(s.startMode), "")));
    w.endObject();
}

} // namespace kelmar
