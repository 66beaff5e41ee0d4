#pragma once

#include "playlist/playlisttypes.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstddef>

namespace kelmar {

// The item "settings" object of the playlist document.
bool readPlaylistItemSettings(const QJsonValue &value, PlaylistItemSettings *settings,
                              QString *error, const QString &path);
// The same; a null path builds no place texts and is only for a null error.
bool readPlaylistItemSettings(const QJsonValue &value, PlaylistItemSettings *settings,
                              QString *error, const QString *pathOrNull);
QJsonObject writePlaylistItemSettings(const PlaylistItemSettings &settings);
class IndentedJsonWriter;
// The same object written straight into a document's text.
void writePlaylistItemSettings(IndentedJsonWriter &writer, const PlaylistItemSettings &settings);

bool readFadeObject(const QJsonObject &object, const QString &key, bool *enabled,
                    qint64 *durationMs, QString *error, const QString &path);
bool readOptionalFadeObject(const QJsonObject &object, const QString &key, bool *enabled,
                            qint64 *durationMs, QString *error, const QString &path);
QJsonObject fadeToJson(bool enabled, qint64 durationMs);

QString startModeToJson(PlaylistStartMode mode);
bool startModeFromJson(const QString &text, PlaylistStartMode *mode);
QString endModeToJson(PlaylistEndMode mode);
bool endModeFromJson(const QString &text, PlaylistEndMode *mode);
QString repeatEndModeToJson(PlaylistRepeatEndMode mode);
bool repeatEndModeFromJson(const QString &text, PlaylistRepeatEndMode *mode);

// The word of a value in a value-ordered name table, or the fallback for a value outside it.
template <std::size_t N>
QString enumJsonName(const char *const (&names)[N], qint32 value, const char *fallback)
{
    if (value >= 0 && static_cast<std::size_t>(value) < N)
        return QString::fromLatin1(names[value]);
    return QString::fromLatin1(fallback);
}

// The same word as Latin-1 text, for writing it without a QString.
template <std::size_t N>
const char *enumJsonWord(const char *const (&names)[N], qint32 value, const char *fallback)
{
    return value >= 0 && static_cast<std::size_t>(value) < N ? names[value] : fallback;
}

// Looks a word up in a value-ordered name table; shared by every enumeration of the document.
bool enumFromJsonName(const QString &text, const char *const *names, int count, qint32 *out);

// The typed look-up: the table holds one word per enumerator, so a found word always names one.
template <typename E, std::size_t N>
bool enumFromJsonName(const QString &text, const char *const (&names)[N], E *out)
{
    static_assert(N == std::size_t(kPlaylistEnumLast<E>) + 1, "one word per enumerator");
    qint32 value = 0;
    if (!enumFromJsonName(text, names, int(N), &value))
        return false;
    if (out)
        *out = *playlistEnumFromValue<E>(value);
    return true;
}

} // namespace kelmar
