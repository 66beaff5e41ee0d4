/*
 * Holds a whole playlist document as a plain value and declares its conversion to and from JSON
 * bytes, along with the words used for its enums. Playlists and items are two separate lists,
 * joined by the playlist number each item carries. Reading returns an empty optional on failure or
 * cancellation.
 */
#pragma once

#include "playlist/macrodefinition.h"
#include "playlist/playlisttypes.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <optional>

namespace kelmar {

// The whole playlist document as one value: what the model snapshots and imports, and what the
// playlist files hold.
struct PlaylistDocument
{
    PlaylistDocument();

    QList<PlaylistRecord> playlists;
    QList<PlaylistItemRecord> items;
    // A default document names playlist 1 as active but has no playlists yet. The tree reader
    // accepts a document only if the active number belongs to a playlist in it.
    int activePlaylistNumber = 1;
    // The tree reader accepts 100 to 60000 for this.
    qint64 manualCrossfadeDurationMs = 1000;
    QString documentId;
    QList<MacroDefinition> macros;
    quint64 nextItemId = 1;

    // The document ID takes part, so two separately default-built documents are unequal, while a
    // copy equals its source.
    friend bool operator==(const PlaylistDocument &a, const PlaylistDocument &b)
    {
        return a.playlists == b.playlists && a.items == b.items
            && a.activePlaylistNumber == b.activePlaylistNumber
            && a.manualCrossfadeDurationMs == b.manualCrossfadeDurationMs
            && a.documentId == b.documentId && a.macros == b.macros
            && a.nextItemId == b.nextItemId;
    }
};

std::optional<PlaylistDocument> readPlaylistDocumentJson(const QByteArray &json, QString *error,
                                                         const std::atomic<bool> *cancelFlag);
QByteArray writePlaylistDocumentJson(const PlaylistDocument &document);

QString playlistModeToJson(PlaylistMode mode);
bool playlistModeFromJson(const QString &text, PlaylistMode *mode);
QString sourceTypeToJson(PlaylistSourceType type);
bool sourceTypeFromJson(const QString &text, PlaylistSourceType *type);
QString mediaTypeToJson(PlaylistMediaType type);
bool mediaTypeFromJson(const QString &text, PlaylistMediaType *type);
QString powerPointModeToJson(PowerPointMode mode);
bool powerPointModeFromJson(const QString &text, PowerPointMode *mode);
QString itemColorToJson(PlaylistItemColor color);
bool itemColorFromJson(const QString &text, PlaylistItemColor *color);

bool powerPointModeMatches(PowerPointMode mode, PlaylistSourceType source, PlaylistMediaType media);
// The mode a reader assumes when an item carries no "powerPointMode".
PowerPointMode derivedPowerPointMode(PlaylistSourceType source, PlaylistMediaType media);

} // namespace kelmar
