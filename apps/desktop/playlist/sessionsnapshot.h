#pragma once

#include "playlist/playlistfiles.h"

#include <QString>

#include <atomic>
#include <optional>

namespace kelmar {

// The previous-session file and the copy kept of the last one that held a show. Blocking: run
// these on the background file worker.

// Whether a document holds anything an operator would miss: an item or a macro.
bool sessionHoldsShow(const PlaylistDocument &document);
// "previous-session.json" -> "previous-session.1.json", beside it.
QString keptSessionFilePath(const QString &sessionPath);
// Moves a stored session this build cannot read (cut short, of a newer version, no regular file)
// aside, beside it, under a name that says so ("previous-session.unreadable-<time>.json"), so that
// nothing is ever written over it. True when there was nothing to move or it was moved (*movedTo
// then names where); false with the error when it could not be moved, and then nothing may be
// written in its place.
bool setAsideUnreadableSession(const QString &sessionPath, QString *movedTo, QString *error);
// Writes the session; a session that holds no show first moves a stored one that does aside to the
// kept file, so an empty run never takes the show away.
bool storeSessionSnapshot(const QString &sessionPath, const PlaylistDocument &document, QString *error);
// The stored session, or the kept one when the newer holds no show or cannot be read.
std::optional<PreparedPlaylistFile> prepareSessionRestore(const QString &sessionPath, QString *error,
                                                          const std::atomic<bool> *cancelFlag);

} // namespace kelmar
