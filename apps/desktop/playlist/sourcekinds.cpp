/*
 * Maps a playlist item to the table row that says what its source is and allows. The source type
 * gives a first row, which the media type or the address prefix may then refine, and the record
 * and draft overloads feed their fields into that lookup. The rows are static constants, so the
 * returned references and pointers stay valid for the whole run.
 */
#include "playlist/sourcekinds.h"

namespace kelmar {

namespace {
constexpr bool rowsFollowKinds()
{
    for (qsizetype i = 0; i < qsizetype(std::size(kSourceKindRows)); ++i) {
        if (qint32(kSourceKindRows[i].kind) != i)
            return false;
    }
    return true;
}
// sourceKindRow() uses the kind's number as an index, so a row out of order would hand back
// another kind's rules; this stops the build instead.
static_assert(rowsFollowKinds(), "rows are indexed by their kind");
static_assert(sourceKindRow(SourceKind::Unknown).kind == SourceKind::Unknown);
} // namespace

std::span<const SourceKindRow> sourceKindRows()
{
    return kSourceKindRows;
}

const SourceKindRow &sourceKind(PlaylistSourceType type)
{
    switch (type) {
    case PlaylistSourceType::File:
        return sourceKindRow(SourceKind::File);
    case PlaylistSourceType::Uvc:
        return sourceKindRow(SourceKind::Camera);
    case PlaylistSourceType::PowerPoint:
        return sourceKindRow(SourceKind::Presentation);
    case PlaylistSourceType::Pdf:
        return sourceKindRow(SourceKind::Pdf);
    }
    // Reached by a held value that names no enumerator, since the switch has no default.
    return sourceKindRow(SourceKind::Unknown);
}

const SourceKindRow &sourceKind(PlaylistSourceType type, PlaylistMediaType media, const QString &path)
{
    const SourceKindRow &own = sourceKind(type);
    if (own.kind == SourceKind::File && media == PlaylistMediaType::StillImage)
        return sourceKindRow(SourceKind::Still);
    if (own.playsLive()) {
        if (const SourceKindRow *family = sourceKindForUri(path))
            return *family;
    }
    return own;
}

const SourceKindRow &sourceKind(const PlaylistItemRecord &item)
{
    return sourceKind(item.sourceType, item.mediaType, item.filePath);
}

const SourceKindRow &sourceKind(const PlaylistItemDraft &draft)
{
    return sourceKind(draft.sourceType, draft.mediaType, draft.filePath);
}

const SourceKindRow *sourceKindForUri(const QString &text)
{
    for (const SourceKindRow &row : kSourceKindRows) {
        // Rows without a prefix are skipped because every text starts with an empty string, and
        // the File row would match first.
        if (row.hasUriPrefix() && text.startsWith(QLatin1String(row.uriPrefix)))
            return &row;
    }
    return nullptr;
}

void applySourceKind(PlaylistItemDraft &draft, SourceKind kind)
{
    // The path, name and settings of the draft are left as they are.
    const SourceKindRow &row = sourceKindRow(kind);
    draft.sourceType = row.sourceType;
    draft.mediaType = row.mediaType;
    draft.powerPointMode = row.powerPointMode;
}

} // namespace kelmar
