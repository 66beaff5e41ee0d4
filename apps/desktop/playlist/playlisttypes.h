#pragma once

#include <QFileInfo>
#include <QMetaType>
#include <QString>

#include <optional>

// Item and playlist values the playlist model takes in and hands out. Plain values, always copied.

using PlaylistSourceType = qint32;
using PlaylistMediaType = qint32;
using PowerPointMode = qint32;
using PlaylistStartMode = qint32;
using PlaylistEndMode = qint32;
using PlaylistRepeatEndMode = qint32;
using PlaylistItemColor = qint32;
using PlaylistMode = qint32;

namespace PlaylistSource {
enum : qint32 { File = 0, Uvc = 1, PowerPoint = 2, Pdf = 3 };
}
namespace PlaylistMedia {
enum : qint32 { Unknown = 0, Video = 1, Audio = 2, StillImage = 3, Presentation = 4, Pdf = 5 };
}
namespace PowerPoint {
enum : qint32 { None = 0, Native = 1, Video = 2, PngSequence = 3 };
}
namespace StartMode {
enum : qint32 { Pause = 0, Play = 1 };
}
namespace EndMode {
enum : qint32 { Stop = 0, Pause = 1, Repeat = 2, Next = 3, Goto = 4 };
}
namespace RepeatEndMode {
enum : qint32 { Stop = 0, Pause = 1, Next = 2, Goto = 3 };
}
namespace ItemColor {
enum : qint32 { Default = 0, Red = 1, Yellow = 2, Blue = 3, Green = 4 };
}
namespace PlaylistModes {
enum : qint32 { Standard = 0, Bgm = 1 };
}

enum class PlaylistBulkOperation : qint32 {
    PlayOnce = 0,
    RepeatAll = 1,
    Shuffle = 2,
    SetBgmMode = 3,
    ClearBgmMode = 4,
    ClearPlaylist = 5,
    Undo = 6,
    DeletePlaylist = 7,
};
Q_DECLARE_METATYPE(PlaylistBulkOperation)

// The largest id an item may carry: the counter must always be able to name the id after it.
inline constexpr quint64 kMaxPlaylistItemId = 18446744073709551614ULL;
inline constexpr quint64 kExhaustedPlaylistItemId = 18446744073709551615ULL;
inline constexpr char kLiveAudioUriPrefix[] = "live-audio://";
inline constexpr char kNetworkVideoUriPrefix[] = "network-video://";
inline constexpr char kDeckLinkUriPrefix[] = "decklink://";

struct PlaylistFadeSettings
{
    bool enabled = false;
    qint64 durationMs = 1000;

    friend bool operator==(const PlaylistFadeSettings &, const PlaylistFadeSettings &) = default;
};

struct PlaylistItemSettings
{
    qint64 inPointMs = 0;
    std::optional<qint64> outPointMs;
    PlaylistStartMode startMode = StartMode::Pause;
    PlaylistEndMode endMode = EndMode::Pause;
    PlaylistFadeSettings fadeIn;
    PlaylistFadeSettings fadeOut;
    PlaylistFadeSettings endCrossfade;
    quint64 gotoTargetItemId = 0;
    qint32 repeatCount = 0;
    PlaylistRepeatEndMode repeatEndMode = RepeatEndMode::Pause;
    qint32 nominalVolumeTenthsDb = 0;
    qint32 nominalAudioDelayFrames = 0;
    qint32 nominalEqLowTenthsDb = 0;
    qint32 nominalEqMidTenthsDb = 0;
    qint32 nominalEqHighTenthsDb = 0;

    friend bool operator==(const PlaylistItemSettings &, const PlaylistItemSettings &) = default;
};

struct PlaylistItemRecord
{
    quint64 id = 0;
    qint32 number = 0;
    qint32 playlistNumber = 0;
    QString filePath;
    QString displayName;
    PlaylistSourceType sourceType = PlaylistSource::File;
    PlaylistMediaType mediaType = PlaylistMedia::Unknown;
    PowerPointMode powerPointMode = PowerPoint::None;
    PlaylistItemColor color = ItemColor::Default;
    bool separatorBelow = false;
    PlaylistItemSettings settings;

    friend bool operator==(const PlaylistItemRecord &, const PlaylistItemRecord &) = default;
};

struct PlaylistItemConversionState
{
    qint32 stage = 0;
    qint32 progressPermille = 0;

    friend bool operator==(const PlaylistItemConversionState &,
                           const PlaylistItemConversionState &) = default;
};

struct PlaylistItemDraft
{
    QString filePath;
    QString displayName;
    PlaylistSourceType sourceType = PlaylistSource::File;
    PlaylistMediaType mediaType = PlaylistMedia::Unknown;
    PowerPointMode powerPointMode = PowerPoint::None;
    PlaylistItemColor color = ItemColor::Default;
    bool separatorBelow = false;
    PlaylistItemSettings settings;
    qint32 playlistNumber = 0;
    std::optional<PlaylistItemConversionState> conversionState;
};

struct PlaylistRecord
{
    qint32 number = 0;
    QString name;
    PlaylistMode mode = PlaylistModes::Standard;
    bool manualCrossfadeEnabled = false;

    friend bool operator==(const PlaylistRecord &, const PlaylistRecord &) = default;
};

Q_DECLARE_METATYPE(PlaylistItemSettings)

// The item rules every added item, settings change and imported document must meet.
bool isValidItemSettings(const PlaylistItemSettings &settings);
bool isValidItemColor(qint32 color);
bool isValidMediaType(qint32 mediaType);
bool isValidPowerPointMode(qint32 mode, qint32 sourceType, qint32 mediaType);
bool isValidItemSource(const PlaylistItemDraft &draft, const QFileInfo &fileInfo);

// The live-audio conditions shared by the source rule and document validation.
bool isValidLiveAudioInput(const QString &path, PlaylistMediaType mediaType,
                           const PlaylistItemSettings &settings);
// Live inputs name a device or a pseudo-URL where a file path would stand; never a file.
bool isLiveInputPseudoUrl(const QString &path);
