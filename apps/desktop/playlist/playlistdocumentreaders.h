#pragma once

#include "playlist/playlistdocument.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <optional>

// The two roads readPlaylistDocumentJson takes, here for the tests that hold them side by side.
namespace kelmar {

// Reads the document straight from its bytes, without Qt's tree. It answers only for a document it
// reads exactly as the tree road does and that the tree road accepts; for anything else (a refusal,
// a cancellation, JSON it does not read as strictly) it returns nothing and leaves the document to
// the tree road, which decides and names the problem.
std::optional<PlaylistDocument> readPlaylistDocumentJsonDirect(const QByteArray &json,
                                                               const std::atomic<bool> *cancelFlag);

// Parses the document into Qt's tree and reads it from there: every document, every message.
std::optional<PlaylistDocument> readPlaylistDocumentJsonTree(const QByteArray &json, QString *error,
                                                             const std::atomic<bool> *cancelFlag);

} // namespace kelmar
