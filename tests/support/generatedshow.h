#pragma once

// A show for the suites that run the built controller: a playlist of generated clips, written as a
// playlist file (an export, a previous session). Links the playlist model and the test media.

#include "playlist/playlistfiles.h"
#include "playlist/playlistmodel.h"
#include "support/generatedmedia.h"

#include <QTemporaryDir>

namespace kelmar::test {

// Two one-second clips, "first.mp4" and "second.mp4" in media, in one playlist written to path;
// the document, or an empty one when a clip or the file could not be written.
inline PlaylistDocument writeTwoClipShow(const QTemporaryDir& media, const QString& path)
{
    GeneratedClip clip;
    clip.width = 160;
    clip.height = 90;
    clip.durationMs = 1000;
    PlaylistModel model;
    QList<PlaylistItemDraft> drafts;
    for (const QString& name : {QStringLiteral("first.mp4"), QStringLiteral("second.mp4")}) {
        PlaylistItemDraft draft;
        draft.filePath = media.filePath(name);
        draft.mediaType = PlaylistMediaType::Video;
        if (!writeClip(draft.filePath, clip))
            return {};
        drafts << draft;
    }
    model.addItems(drafts);
    const PlaylistDocument document = model.document();
    return writePlaylistFile(path, document, nullptr) ? document : PlaylistDocument();
}

} // namespace kelmar::test
