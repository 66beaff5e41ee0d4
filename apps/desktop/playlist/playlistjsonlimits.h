#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <atomic>
#include <optional>
#include <string_view>

namespace kelmar {

// Bounds on playlist documents, which come from files the operator picks: checked before any
// content is trusted. Every limit is inclusive.
namespace PlaylistJsonLimits {
inline constexpr qint64 MaxJsonBytes = 16777216;
inline constexpr qint64 MaxFileBytes = 16777216;
inline constexpr qint64 MaxValues = 500000;
inline constexpr qint64 MaxStringLength = 4096;
inline constexpr qint64 MaxTotalStringLength = 8388608;
inline constexpr int MaxPlaylists = 128;
inline constexpr int MaxItems = 10000;
inline constexpr qint64 MaxExactJsonInteger = 9007199254740991LL;
} // namespace PlaylistJsonLimits

// Stores "Playlist import was cancelled." and returns true when the flag is set.
bool isPlaylistImportCancelled(const std::atomic<bool> *cancelFlag, QString *error);

// The value and text pre-scan of a parsed document.
bool checkPlaylistJsonValueCount(const QJsonObject &root, QString *error,
                                 const std::atomic<bool> *cancelFlag);
bool checkPlaylistJsonStringLength(qint64 &runningTotal, QString *error, const QString &text);

// A bound of the pre-scan's counts taken from the text of a document that parsed: every value of
// the tree has a token in the text and no string is longer than its bytes. Within means the
// pre-scan would pass, so its walk of the tree can be left out; Unsure calls for the walk, which
// decides and names the problem. Cancelled stores the cancellation message.
enum class PlaylistJsonTextBound { Within, Unsure, Cancelled };
PlaylistJsonTextBound boundPlaylistJsonText(const QByteArray &json, QString *error,
                                            const std::atomic<bool> *cancelFlag);

// Typed member readers; messages name the place as "<path>.<key>". On failure out is untouched.
bool readJsonInteger(const QJsonObject &object, const QString &key, qint64 min, qint64 max,
                     qint64 *out, QString *error, const QString &path);
// readJsonInteger on a member's value already looked up.
bool readJsonIntegerValue(const QJsonValue &value, const QString &key, qint64 min, qint64 max,
                          qint64 *out, QString *error, const QString &path);
bool readJsonInt(const QJsonObject &object, const QString &key, int min, int max, int *out,
                 QString *error, const QString &path);
bool readJsonString(const QJsonObject &object, const QString &key, QString *out, QString *error,
                    const QString &path);
bool readJsonBool(const QJsonObject &object, const QString &key, bool *out, QString *error,
                  const QString &path);

// Readers of a bare value; messages name it as name.
bool readBoundedInteger(const QJsonValue &value, qint64 min, qint64 max, qint64 *out,
                        const QString &name, QString *error);
bool readIdString(const QJsonValue &value, quint64 *out, const QString &name, QString *error,
                  bool allowZero);

// Base-10 digits only (no sign, no blanks), at most the unsigned 64-bit range. Leading zeros pass.
std::optional<quint64> parseDecimalId(const QString &text);
std::optional<quint64> parseDecimalId(std::string_view text);
// The same, but only the canonical text (no leading zeros) passes.
std::optional<quint64> parseCanonicalDecimalId(const QString &text);

// A U+FEFF in a string, written as the escape "\ufeff": Qt's reader drops it raw at the start of a
// string. The character stands only inside strings in JSON, so every raw one is replaced.
inline QByteArray escapeByteOrderMarks(QByteArray json)
{
    return json.replace("\xEF\xBB\xBF", "\\ufeff");
}

// Stores text in *error when error is not null.
inline void setPlaylistError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace kelmar
