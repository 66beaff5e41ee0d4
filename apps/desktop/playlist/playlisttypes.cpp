#include "playlist/playlisttypes.h"

#include "playlist/liveaudiouri.h"

namespace {
bool inRange(qint64 value, qint64 low, qint64 high)
{
    return value >= low && value <= high;
}
bool validFade(const PlaylistFadeSettings &fade)
{
    return inRange(fade.durationMs, 100, 60000);
}
} // namespace

bool isValidItemSettings(const PlaylistItemSettings &s)
{
    return inRange(s.nominalEqLowTenthsDb, -150, 150) && inRange(s.nominalEqMidTenthsDb, -150, 150)
        && inRange(s.nominalEqHighTenthsDb, -150, 150) && inRange(s.nominalAudioDelayFrames, 0, 6)
        && s.inPointMs >= 0 && (!s.outPointMs || *s.outPointMs > s.inPointMs)
        && validFade(s.fadeIn) && validFade(s.fadeOut) && validFade(s.endCrossfade)
        && inRange(s.repeatCount, 0, 9999) && inRange(playlistEnumValue(s.repeatEndMode), 0, 3)
        && inRange(s.nominalVolumeTenthsDb, -960, 60);
}

bool isValidItemColor(qint32 color)
{
    return inRange(color, 0, 4);
}

bool isValidMediaType(qint32 mediaType)
{
    return inRange(mediaType, 0, 5);
}

bool isValidPowerPointMode(qint32 mode, qint32 sourceValue, qint32 mediaValue)
{
    // Source and media are only compared, so any raw value may stand in their types.
    const auto source = static_cast<PlaylistSourceType>(sourceValue);
    const auto media = static_cast<PlaylistMediaType>(mediaValue);
    const std::optional<PowerPointMode> known = playlistEnumFromValue<PowerPointMode>(mode);
    if (!known)
        return false;
    switch (*known) {
    case PowerPointMode::None:
        return (source == PlaylistSourceType::Pdf && media == PlaylistMediaType::Pdf)
            || (source != PlaylistSourceType::Pdf && media != PlaylistMediaType::Pdf);
    case PowerPointMode::Native:
        return source == PlaylistSourceType::PowerPoint && media == PlaylistMediaType::Presentation;
    case PowerPointMode::Video:
        return source == PlaylistSourceType::File && media == PlaylistMediaType::Video;
    case PowerPointMode::PngSequence:
        return source == PlaylistSourceType::File && media == PlaylistMediaType::StillImage;
    }
    return false;
}

bool isValidLiveAudioInput(const QString &path, PlaylistMediaType mediaType,
                           const PlaylistItemSettings &settings)
{
    return !liveAudioDeviceIdFromUri(path).isEmpty() && mediaType == PlaylistMediaType::Audio
        && settings.inPointMs == 0 && !settings.outPointMs;
}

bool isLiveInputPseudoUrl(const QString &path)
{
    return path.startsWith(QLatin1String(kLiveAudioUriPrefix))
        || path.startsWith(QLatin1String(kNetworkVideoUriPrefix))
        || path.startsWith(QLatin1String(kDeckLinkUriPrefix));
}

bool isValidItemSource(const PlaylistItemDraft &draft, const QFileInfo &fileInfo)
{
    switch (draft.sourceType) {
    case PlaylistSourceType::File:
    case PlaylistSourceType::PowerPoint:
    case PlaylistSourceType::Pdf:
        return !draft.filePath.isEmpty() && !isLiveInputPseudoUrl(draft.filePath)
            && fileInfo.exists() && fileInfo.isFile();
    case PlaylistSourceType::Uvc:
        if (draft.filePath.startsWith(QLatin1String(kLiveAudioUriPrefix)))
            return !draft.displayName.isEmpty()
                && isValidLiveAudioInput(draft.filePath, draft.mediaType, draft.settings);
        return !draft.filePath.isEmpty() && !draft.displayName.isEmpty();
    default:
        return false;
    }
}
