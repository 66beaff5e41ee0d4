#pragma once

// Small documents and JSON edits shared by the playlist tests.

#include "playlist/macrodefinition.h"
#include "playlist/playlistdocument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace fixtures {

inline constexpr char kDocumentId[] = "6f1c2a4e-8d3b-4c59-9e7a-1b2c3d4e5f60";
inline constexpr char kMacroId[] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
inline constexpr char kStepId[] = "11111111-2222-4333-8444-555555555555";

inline QJsonObject settingsJson()
{
    return QJsonObject{
        {"inPointMs", 0},
        {"outPointMs", QJsonValue::Null},
        {"startMode", "pause"},
        {"endMode", "pause"},
        {"fadeIn", QJsonObject{{"enabled", false}, {"durationMs", 1000}}},
        {"fadeOut", QJsonObject{{"enabled", false}, {"durationMs", 1000}}},
        {"nominalVolumeTenthsDb", 0},
    };
}

inline QJsonObject itemJson(const QString &id, const QString &path = QStringLiteral("/media/a.mp4"))
{
    return QJsonObject{{"id", id},
                       {"filePath", path},
                       {"displayName", "a.mp4"},
                       {"sourceType", "file"},
                       {"mediaType", "video"},
                       {"settings", settingsJson()}};
}

inline QJsonObject stepJson()
{
    return QJsonObject{{"id", kStepId},
                       {"enabled", true},
                       {"type", "cue"},
                       {"itemId", "1"},
                       {"documentId", kDocumentId},
                       {"label", ""},
                       {"scheduledAt", QJsonValue::Null},
                       {"durationMs", 1000},
                       {"requireReady", false},
                       {"crossfade", false},
                       {"crossfadeDurationMs", 1000},
                       {"settingsPatch", QJsonObject()},
                       {"operation", ""},
                       {"value", 0}};
}

inline QJsonObject macroJson()
{
    return QJsonObject{{"version", 1},
                       {"id", kMacroId},
                       {"name", "Opening"},
                       {"steps", QJsonArray{stepJson()}}};
}

// Two playlists, three items and one macro: every member the reader looks at is present.
inline QJsonObject documentJson()
{
    return QJsonObject{
        {"format", "kelmar-playlist"},
        {"version", 1},
        {"nextItemId", "4"},
        {"documentId", kDocumentId},
        {"macros", QJsonArray{macroJson()}},
        {"manualCrossfadeDurationMs", 1000},
        {"activePlaylistNumber", 1},
        {"playlists",
         QJsonArray{QJsonObject{{"number", 1},
                                {"name", "Main"},
                                {"mode", "standard"},
                                {"manualCrossfadeEnabled", false},
                                {"items", QJsonArray{itemJson("1"), itemJson("2")}}},
                    QJsonObject{{"number", 2},
                                {"name", "Music"},
                                {"items", QJsonArray{itemJson("3")}}}}},
    };
}

// Sets (or, with an undefined value, removes) the member at a path such as
// "playlists/0/items/1/settings/startMode".
inline QJsonValue setAt(const QJsonValue &node, QStringList parts, const QJsonValue &value)
{
    const QString head = parts.takeFirst();
    if (node.isArray()) {
        QJsonArray array = node.toArray();
        const int index = head.toInt();
        if (parts.isEmpty()) {
            if (value.isUndefined())
                array.removeAt(index);
            else
                array[index] = value;
        } else {
            array[index] = setAt(array.at(index), parts, value);
        }
        return array;
    }
    QJsonObject object = node.toObject();
    if (parts.isEmpty()) {
        if (value.isUndefined())
            object.remove(head);
        else
            object.insert(head, value);
    } else {
        object.insert(head, setAt(object.value(head), parts, value));
    }
    return object;
}

inline QByteArray withChange(const QString &path, const QJsonValue &value)
{
    QJsonObject root = documentJson();
    if (!path.isEmpty())
        root = setAt(root, path.split(QLatin1Char('/')), value).toObject();
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

inline QJsonValue removed()
{
    return QJsonValue(QJsonValue::Undefined);
}

// A valid document value: one playlist with n file items.
inline PlaylistDocument document(int itemCount = 2)
{
    PlaylistDocument doc;
    doc.documentId = QString::fromLatin1(kDocumentId);
    PlaylistRecord playlist;
    playlist.number = 1;
    playlist.name = QStringLiteral("Main");
    doc.playlists.append(playlist);
    for (int i = 0; i < itemCount; ++i) {
        PlaylistItemRecord item;
        item.id = quint64(i + 1);
        item.number = i + 1;
        item.playlistNumber = 1;
        item.filePath = QStringLiteral("/media/clip%1.mp4").arg(i + 1);
        item.displayName = QStringLiteral("clip%1.mp4").arg(i + 1);
        item.mediaType = PlaylistMedia::Video;
        doc.items.append(item);
    }
    doc.nextItemId = quint64(itemCount + 1);
    return doc;
}

} // namespace fixtures
