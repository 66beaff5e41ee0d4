#pragma once

#include "playlist/playlistdocument.h"

#include <QSet>
#include <QString>

#include <atomic>
#include <optional>

namespace kelmar {

// Playlist file work. Blocking: run these as jobs on the background file worker, never on the GUI
// thread; the main thread only sets the cancel flag.
struct PreparedPlaylistFile
{
    PlaylistDocument document;
    QSet<quint64> missingItemIds;
};

std::optional<PlaylistDocument> readPlaylistFile(const QString &path, QString *error,
                                                 const std::atomic<bool> *cancelFlag);
std::optional<PreparedPlaylistFile> preparePlaylistFile(const QString &path, QString *error,
                                                        const std::atomic<bool> *cancelFlag);
bool writePlaylistFile(const QString &path, const PlaylistDocument &document, QString *error);

} // namespace kelmar
