#pragma once

#include "playlist/playlistdocument.h"

#include <optional>

namespace kelmar {

// The rules a whole playlist document keeps, shared by the model, the reader and the file layer.
// They read no model state and may run on any thread.
bool validatePlaylistDocument(const PlaylistDocument &document, QString *error);
// The next item id the document may hand out: above every item and every id its macros aim at.
std::optional<quint64> resolvePlaylistNextItemId(const PlaylistDocument &document, QString *error);
// Raises *counter above the item ids the macros' steps aim at in the document named documentId.
bool reserveMacroItemIds(quint64 *counter, const QList<MacroDefinition> &macros,
                         const QString &documentId, QString *error);
// Items that name a file on disk (media, presentations, PDF documents).
bool isFileLikeSource(PlaylistSourceType source);

} // namespace kelmar
