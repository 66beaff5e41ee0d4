#pragma once

#include <QFileInfo>
#include <QMetaType>
#include <QString>

#include <optional>
#include <type_traits>

namespace kelmar {

// Item and playlist values the playlist model takes in and hands out. Plain values, always copied.

// Every enumeration is held and passed as a signed 32-bit value; the values are stored in documents.
// A value outside the enumerators can still be held: the item rules are what refuse it.
enum class PlaylistSourceType : qint32 { File = 0, Uvc = 1, PowerPoint = 2, Pdf = 3 };
enum class PlaylistMediaType : qint32 {
    Unknown = 0,
    Video = 1,
    Audio = 2,
    StillImage = 3,
    Presentation = 4,
    Pdf = 5,
};
enum class PowerPointMode : qint32 { None = 0, Native = 1, Video = 2, PngSequence = 3 };
enum class PlaylistStartMode : qint32 { Pause = 0, Play = 1 };
enum class PlaylistEndMode : qint32 { Stop = 0, Pause = 1, Repeat = 2, Next = 3, Goto = 4 };
enum class PlaylistRepeatEndMode : qint32 { Stop = 0, Pause = 1, Next = 2, Goto = 3 };
enum class PlaylistItemColor : qint32 { Default = 0, Red = 1, Yellow = 2, Blue = 3, Green = 4 };
enum class PlaylistMode : qint32 { Standard = 0, Bgm = 1 };

} // namespace kelmar

Q_DECLARE_METATYPE(kelmar::PlaylistSourceType)
Q_DECLARE_METATYPE(kelmar::PlaylistMediaType)
Q_DECLARE_METATYPE(kelmar::PowerPointMode)
Q_DECLARE_METATYPE(kelmar::PlaylistStartMode)
Q_DECLARE_METATYPE(kelmar::PlaylistEndMode)
Q_DECLARE_METATYPE(kelmar::PlaylistRepeatEndMode)
Q_DECLARE_METATYPE(kelmar::PlaylistItemColor)
Q_DECLARE_METATYPE(kelmar::PlaylistMode)

namespace kelmar {

// The highest value of each enumeration; documents and the item rules check raw values against it.
template <typename E>
inline constexpr qint32 kPlaylistEnumLast = -1;
template <>
inline constexpr qint32 kPlaylistEnumLast<PlaylistSourceType> = 3;
template <>
inline constexpr qint32 kPlaylistEnumLast<PlaylistMediaType> = 5;
template <>
inline constexpr qint32 kPlaylistEnumLast<PowerPointMode> = 3;
template <>
inline constexpr qint32 kPlaylistEnumLast<PlaylistStartMode> = 1;
template <>
inline constexpr qint32 kPlaylistEnumLast<PlaylistEndMode> = 4;
template <>
inline constexpr qint32 kPlaylistEnumLast<PlaylistRepeatEndMode> = 3;
template <>
inline constexpr qint32 kPlaylistEnumLast<PlaylistItemColor> = 4;
template <>
inline constexpr qint32 kPlaylistEnumLast<PlaylistMode> = 1;

template <typename E>
constexpr qint32 playlistEnumValue(E value)
{
    static_assert(std::is_same_v<std::underlying_type_t<E>, qint32>);
    return static_cast<qint32>(value);
}

// A raw value becomes an enumerator only when it names one.
template <typename E>
constexpr std::optional<E> playlistEnumFromValue(qint32 value)
{
    static_assert(kPlaylistEnumLast<E> >= 0, "not a playlist enumeration");
    if (value < 0 || value > kPlaylistEnumLast<E>)
        return std::nullopt;
    return static_cast<E>(value);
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

} // namespace kelmar

Q_DECLARE_METATYPE(kelmar::PlaylistBulkOperation)

namespace kelmar {

// The largest id an item may carry: the counter must always be able to name the id after it.
inline constexpr quint64 kMaxPlaylistItemId = 18446744073709551614ULL;
inline constexpr quint64 kExhaustedPlaylistItemId = 18446744073709551615ULL;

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
    PlaylistStartMode startMode = PlaylistStartMode::Pause;
    PlaylistEndMode endMode = PlaylistEndMode::Pause;
    PlaylistFadeSettings fadeIn;
    PlaylistFadeSettings fadeOut;
    PlaylistFadeSettings endCrossfade;
    quint64 gotoTargetItemId = 0;
    qint32 repeatCount = 0;
    PlaylistRepeatEndMode repeatEndMode = PlaylistRepeatEndMode::Pause;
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
    PlaylistSourceType sourceType = PlaylistSourceType::File;
    PlaylistMediaType mediaType = PlaylistMediaType::Unknown;
    PowerPointMode powerPointMode = PowerPointMode::None;
    PlaylistItemColor color = PlaylistItemColor::Default;
    bool separatorBelow = false;
    PlaylistItemSettings settings;

    friend bool operator==(const PlaylistItemRecord &, const PlaylistItemRecord &) = default;
};

// The stages a conversion state passes: 0 to 4 convert a document, 5 and 6 analyse a newly added
// file. The state keeps the plain number, so a stage the table does not know stays as given.
enum class PlaylistConversionStage : qint32 {
    Waiting = 0, Preparing = 1, ExportingSlides = 2, RenderingPages = 3, EncodingVideo = 4,
    AnalysisWaiting = 5, Analysing = 6
};

inline bool isPlaylistAnalysisStage(qint32 stage)
{
    return stage == qint32(PlaylistConversionStage::AnalysisWaiting)
        || stage == qint32(PlaylistConversionStage::Analysing);
}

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
    PlaylistSourceType sourceType = PlaylistSourceType::File;
    PlaylistMediaType mediaType = PlaylistMediaType::Unknown;
    PowerPointMode powerPointMode = PowerPointMode::None;
    PlaylistItemColor color = PlaylistItemColor::Default;
    bool separatorBelow = false;
    PlaylistItemSettings settings;
    qint32 playlistNumber = 0;
    std::optional<PlaylistItemConversionState> conversionState;
};

struct PlaylistRecord
{
    qint32 number = 0;
    QString name;
    PlaylistMode mode = PlaylistMode::Standard;
    bool manualCrossfadeEnabled = false;

    friend bool operator==(const PlaylistRecord &, const PlaylistRecord &) = default;
};

} // namespace kelmar

Q_DECLARE_METATYPE(kelmar::PlaylistItemSettings)

namespace kelmar {

// The item rules every added item, settings change and imported document must meet.
bool isValidItemSettings(const PlaylistItemSettings &settings);
bool isValidItemColor(qint32 color);
bool isValidMediaType(qint32 mediaType);
bool isValidPowerPointMode(qint32 mode, qint32 sourceType, qint32 mediaType);
inline bool isValidItemColor(PlaylistItemColor color)
{
    return isValidItemColor(playlistEnumValue(color));
}
inline bool isValidMediaType(PlaylistMediaType mediaType)
{
    return isValidMediaType(playlistEnumValue(mediaType));
}
inline bool isValidPowerPointMode(PowerPointMode mode, PlaylistSourceType sourceType,
                                  PlaylistMediaType mediaType)
{
    return isValidPowerPointMode(playlistEnumValue(mode), playlistEnumValue(sourceType),
                                 playlistEnumValue(mediaType));
}
bool isValidItemSource(const PlaylistItemDraft &draft, const QFileInfo &fileInfo);

// The live-audio conditions shared by the source rule and document validation.
bool isValidLiveAudioInput(const QString &path, PlaylistMediaType mediaType,
                           const PlaylistItemSettings &settings);
// Live inputs name a device or a pseudo-URL where a file path would stand; never a file.
bool isLiveInputPseudoUrl(const QString &path);

} // namespace kelmar
