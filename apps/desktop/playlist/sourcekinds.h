#pragma once

#include "playlist/playlisttypes.h"

#include <span>

namespace kelmar {

// What each kind of playlist source is and allows: one row per kind or address family. Code that
// asks what an item may do asks its row; the engines keep their own code per kind.

enum class SourceKind : qint32 {
    File,         // a video or audio file
    Still,        // a still-image file
    Presentation, // a presentation shown by the presentation program
    Pdf,          // a PDF shown page by page
    Camera,       // a capture device named by its path
    LiveAudio,    // an audio capture device, by address
    NetworkVideo, // a network video source, by address
    DeckLink,     // a DeckLink input, by address
    Unknown,      // a held source type value that names no enumerator
};

// How an item of the kind is found offline.
enum class SourceOffline : qint32 {
    PathCheck,   // its path is checked by the availability monitor and when playback misses it
    InputReport, // the live-input side reports its device gone or back; never checked as a path
};

// The deck kind that plays the kind; the values are the deck's own.
enum class SourceDeck : qint32 { None = -1, MediaFile = 0, LiveInput = 1, PowerPoint = 2, Pdf = 3 };

struct SourceKindRow
{
    SourceKind kind;
    PlaylistSourceType sourceType; // the type its items carry
    const char *uriPrefix;         // the address family's prefix (case-sensitive); empty for paths
    PlaylistMediaType mediaType;   // the media its items are added with
    PowerPointMode powerPointMode; // the mode its items have on that media
    bool fileBacked;               // names a file on disk that must exist
    bool convertible;              // a document: import may turn it into video or stills
    bool thumbnailed;              // its picture is read from its path by the thumbnailer
    bool namedByBaseName;          // its default name is the file name without extension
    SourceOffline offline;
    SourceDeck deck;

    constexpr bool playsAsFile() const { return deck == SourceDeck::MediaFile; }
    constexpr bool playsLive() const { return deck == SourceDeck::LiveInput; }
    constexpr bool hasUriPrefix() const { return uriPrefix[0] != '\0'; }
};

// Rows in the order of SourceKind. An unknown type value is treated as today's code treats it:
// nothing is allowed, yet it is not a live input (its path is checked, its picture is asked for).
inline constexpr SourceKindRow kSourceKindRows[] = {
    {SourceKind::File, PlaylistSourceType::File, "", PlaylistMediaType::Unknown, PowerPointMode::None,
     true, false, true, false, SourceOffline::PathCheck, SourceDeck::MediaFile},
    {SourceKind::Still, PlaylistSourceType::File, "", PlaylistMediaType::StillImage, PowerPointMode::None,
     true, false, true, false, SourceOffline::PathCheck, SourceDeck::MediaFile},
    {SourceKind::Presentation, PlaylistSourceType::PowerPoint, "", PlaylistMediaType::Presentation,
     PowerPointMode::Native, true, true, true, false, SourceOffline::PathCheck, SourceDeck::PowerPoint},
    {SourceKind::Pdf, PlaylistSourceType::Pdf, "", PlaylistMediaType::Pdf, PowerPointMode::None,
     true, true, true, true, SourceOffline::PathCheck, SourceDeck::Pdf},
    {SourceKind::Camera, PlaylistSourceType::Uvc, "", PlaylistMediaType::Video, PowerPointMode::None,
     false, false, false, false, SourceOffline::InputReport, SourceDeck::LiveInput},
    {SourceKind::LiveAudio, PlaylistSourceType::Uvc, "live-audio://", PlaylistMediaType::Audio,
     PowerPointMode::None, false, false, false, false, SourceOffline::InputReport, SourceDeck::LiveInput},
    {SourceKind::NetworkVideo, PlaylistSourceType::Uvc, "network-video://", PlaylistMediaType::Video,
     PowerPointMode::None, false, false, false, false, SourceOffline::InputReport, SourceDeck::LiveInput},
    {SourceKind::DeckLink, PlaylistSourceType::Uvc, "decklink://", PlaylistMediaType::Video,
     PowerPointMode::None, false, false, false, false, SourceOffline::InputReport, SourceDeck::LiveInput},
    {SourceKind::Unknown, PlaylistSourceType(-1), "", PlaylistMediaType::Unknown, PowerPointMode::None,
     false, false, true, false, SourceOffline::PathCheck, SourceDeck::None},
};

constexpr const SourceKindRow &sourceKindRow(SourceKind kind)
{
    return kSourceKindRows[qint32(kind)];
}

inline constexpr const char *kLiveAudioUriPrefix = sourceKindRow(SourceKind::LiveAudio).uriPrefix;
inline constexpr const char *kNetworkVideoUriPrefix = sourceKindRow(SourceKind::NetworkVideo).uriPrefix;
inline constexpr const char *kDeckLinkUriPrefix = sourceKindRow(SourceKind::DeckLink).uriPrefix;

std::span<const SourceKindRow> sourceKindRows();
// The row a type's items have when nothing else is known (a live input is a camera); Unknown for
// a value outside the enumerators.
const SourceKindRow &sourceKind(PlaylistSourceType type);
// An item's row: a file's media tells a still, a live input's address tells its family.
const SourceKindRow &sourceKind(PlaylistSourceType type, PlaylistMediaType media, const QString &path);
const SourceKindRow &sourceKind(const PlaylistItemRecord &item);
const SourceKindRow &sourceKind(const PlaylistItemDraft &draft);
// The address family the text starts with; null for a path or any other text.
const SourceKindRow *sourceKindForUri(const QString &text);

// Gives a new item the type, media and mode that items of the kind are added with.
void applySourceKind(PlaylistItemDraft &draft, SourceKind kind);

} // namespace kelmar
