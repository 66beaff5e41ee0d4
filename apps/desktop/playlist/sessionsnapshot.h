#pragma once

#include "playlist/playlistfiles.h"

#include <QString>

#include <atomic>
#include <optional>

// The previous-session file and the copy kept of the last one that held a show. Blocking: run
// these on the background file worker.

// Whether a document holds anything an operator would miss: an item or a macro.
bool sessionHoldsShow(const PlaylistDocument &document);
// "previous-session.json" -> "previous-session.1.json", beside it.
QString keptSessionFilePath(const QString &sessionPath);
// Writes the session; a session that holds no show first moves a stored one that does aside to the
// kept file, so an empty run never takes the show away.
bool storeSessionSnapshot(const QString &sessionPath, const PlaylistDocument &document, QString *error);
// The stored session, or the kept one when the newer holds no show or cannot be read.
std::optional<PreparedPlaylistFile> prepareSessionRestore(const QString &sessionPath, QString *error,
                                                          const std::atomic<bool> *cancelFlag);
