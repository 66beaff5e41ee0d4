#include "playlist/playlistitemsettingsjson.h"

#include "playlist/indentedjsonwriter.h"
#include "playlist/playlistjsonlimits.h"

#include <climits>
#include <iterator>

namespace {
constexpr const char *kStartModeNames[] = {"pause", "play"};
constexpr const char *kEndModeNames[] = {"stop", "pause", "repeat", "next", "goto"};
constexpr const char *kRepeatEndModeNames[] = {"stop", "pause", "next", "goto"};

} // namespace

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

QJsonObject fadeToJson(bool enabled, qint64 durationMs)
{
    return QJsonObject{{QStringLiteral("enabled"), enabled},
                       {QStringLiteral("durationMs"), durationMs}};
}

bool readFadeObject(const QJsonObject &object, const QString &key, bool *enabled,
                    qint64 *durationMs, QString *error, const QString &path)
{
    const QJsonValue value = object.value(key);
    if (!value.isObject()) {
        setPlaylistError(error, QStringLiteral("%1.%2 must be an object.").arg(path, key));
        return false;
    }
    const QJsonObject fade = value.toObject();
    const QString fadePath = path + QLatin1Char('.') + key;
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

bool readOptionalFadeObject(const QJsonObject &object, const QString &key, bool *enabled,
                            qint64 *durationMs, QString *error, const QString &path)
{
    if (!object.contains(key))
        return true;
    return readFadeObject(object, key, enabled, durationMs, error, path);
}

bool readPlaylistItemSettings(const QJsonValue &value, PlaylistItemSettings *settings,
                              QString *error, const QString &path)
{
    if (!value.isObject()) {
        setPlaylistError(error, QStringLiteral("%1 must be an object.").arg(path));
        return false;
    }
    PlaylistItemSettings scratch;
    PlaylistItemSettings &s = settings ? *settings : scratch;
    const QJsonObject object = value.toObject();
    constexpr qint64 maxMs = PlaylistJsonLimits::MaxExactJsonInteger;

    if (!readJsonInteger(object, QStringLiteral("inPointMs"), 0, maxMs, &s.inPointMs, error, path))
        return false;
    if (object.value(QStringLiteral("outPointMs")).isNull()) {
        s.outPointMs.reset();
    } else {
        qint64 out = 0;
        if (!readJsonInteger(object, QStringLiteral("outPointMs"), 0, maxMs, &out, error, path))
            return false;
        s.outPointMs = out;
    }
    if (!startModeFromJson(object.value(QStringLiteral("startMode")).toString(), &s.startMode)
        || !object.value(QStringLiteral("startMode")).isString()) {
        if (!readJsonString(object, QStringLiteral("startMode"), nullptr, error, path))
            return false;
        setPlaylistError(error, QStringLiteral("%1.startMode is not supported.").arg(path));
        return false;
    }
    if (!endModeFromJson(object.value(QStringLiteral("endMode")).toString(), &s.endMode)
        || !object.value(QStringLiteral("endMode")).isString()) {
        if (!readJsonString(object, QStringLiteral("endMode"), nullptr, error, path))
            return false;
        setPlaylistError(error, QStringLiteral("%1.endMode is not supported.").arg(path));
        return false;
    }
    if (!readFadeObject(object, QStringLiteral("fadeIn"), &s.fadeIn.enabled, &s.fadeIn.durationMs,
                        error, path)
        || !readFadeObject(object, QStringLiteral("fadeOut"), &s.fadeOut.enabled,
                           &s.fadeOut.durationMs, error, path)
        || !readOptionalFadeObject(object, QStringLiteral("endCrossfade"), &s.endCrossfade.enabled,
                                   &s.endCrossfade.durationMs, error, path))
        return false;

    s.gotoTargetItemId = 0;
    const QJsonValue gotoValue = object.value(QStringLiteral("gotoTargetItemId"));
    if (!gotoValue.isUndefined() && !gotoValue.isNull()) {
        const auto id = gotoValue.isString() ? parseDecimalId(gotoValue.toString()) : std::nullopt;
        if (!id || *id == 0) {
            setPlaylistError(error,
                             QStringLiteral("%1.gotoTargetItemId must be a positive integer string or null.")
                                 .arg(path));
            return false;
        }
        s.gotoTargetItemId = *id;
    }

    s.repeatCount = 0;
    s.repeatEndMode = PlaylistRepeatEndMode::Pause;
    const bool hasCount = object.contains(QStringLiteral("repeatCount"));
    const bool hasEndMode = object.contains(QStringLiteral("repeatEndMode"));
    if (hasCount != hasEndMode) {
        setPlaylistError(error,
                         QStringLiteral("%1.repeatCount and %1.repeatEndMode must be provided together.")
                             .arg(path));
        return false;
    }
    if (hasCount) {
        if (!object.value(QStringLiteral("repeatCount")).isNull()
            && !readJsonInt(object, QStringLiteral("repeatCount"), 1, 9999, &s.repeatCount, error,
                            path))
            return false;
        const QJsonValue mode = object.value(QStringLiteral("repeatEndMode"));
        if (!mode.isNull()
            && !(mode.isString() && repeatEndModeFromJson(mode.toString(), &s.repeatEndMode))) {
            setPlaylistError(error, QStringLiteral("%1.repeatEndMode is not supported.").arg(path));
            return false;
        }
    }

    const struct {
        const char *key;
        int min;
        int max;
        qint32 *field;
    } optionalInts[] = {
        {"nominalEqLowTenthsDb", -150, 150, &s.nominalEqLowTenthsDb},
        {"nominalEqMidTenthsDb", -150, 150, &s.nominalEqMidTenthsDb},
        {"nominalEqHighTenthsDb", -150, 150, &s.nominalEqHighTenthsDb},
        {"nominalAudioDelayFrames", 0, 6, &s.nominalAudioDelayFrames},
    };
    for (const auto &entry : optionalInts) {
        const QString key = QString::fromLatin1(entry.key);
        if (object.contains(key)
            && !readJsonInt(object, key, entry.min, entry.max, entry.field, error, path))
            return false;
    }
    return readJsonInt(object, QStringLiteral("nominalVolumeTenthsDb"), INT_MIN, INT_MAX,
                       &s.nominalVolumeTenthsDb, error, path);
}

QJsonObject writePlaylistItemSettings(const PlaylistItemSettings &s)
{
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
    object.insert(QStringLiteral("outPointMs"),
                  s.outPointMs ? QJsonValue(*s.outPointMs) : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("gotoTargetItemId"),
                  s.gotoTargetItemId ? QJsonValue(QString::number(s.gotoTargetItemId))
                                     : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("repeatCount"),
                  s.repeatCount ? QJsonValue(s.repeatCount) : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("repeatEndMode"), repeatEndModeToJson(s.repeatEndMode));
    return object;
}

void writePlaylistItemSettings(IndentedJsonWriter &w, const PlaylistItemSettings &s)
{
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
    fade("endCrossfade", s.endCrossfade.enabled, s.endCrossfade.durationMs);
    w.key(QLatin1String("endMode"));
    w.value(QLatin1String(enumJsonWord(kEndModeNames, playlistEnumValue(s.endMode), "")));
    fade("fadeIn", s.fadeIn.enabled, s.fadeIn.durationMs);
    fade("fadeOut", s.fadeOut.enabled, s.fadeOut.durationMs);
    w.key(QLatin1String("gotoTargetItemId"));
    if (s.gotoTargetItemId)
        w.value(QLatin1String(QByteArray::number(s.gotoTargetItemId)));
    else
        w.nullValue();
    w.key(QLatin1String("inPointMs"));
    w.value(s.inPointMs);
    w.key(QLatin1String("nominalAudioDelayFrames"));
    w.value(s.nominalAudioDelayFrames);
    w.key(QLatin1String("nominalEqHighTenthsDb"));
    w.value(s.nominalEqHighTenthsDb);
    w.key(QLatin1String("nominalEqLowTenthsDb"));
    w.value(s.nominalEqLowTenthsDb);
    w.key(QLatin1String("nominalEqMidTenthsDb"));
    w.value(s.nominalEqMidTenthsDb);
    w.key(QLatin1String("nominalVolumeTenthsDb"));
    w.value(s.nominalVolumeTenthsDb);
    w.key(QLatin1String("outPointMs"));
    if (s.outPointMs)
        w.value(*s.outPointMs);
    else
        w.nullValue();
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
