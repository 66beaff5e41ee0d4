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
        && inRange(s.repeatCount, 0, 9999) && inRange(s.repeatEndMode, 0, 3)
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

bool isValidPowerPointMode(qint32 mode, qint32 source, qint32 media)
{
    switch (mode) {
    case PowerPoint::None:
        return (source == PlaylistSource::Pdf && media == PlaylistMedia::Pdf)
            || (source != PlaylistSource::Pdf && media != PlaylistMedia::Pdf);
    case PowerPoint::Native:
        return source == PlaylistSource::PowerPoint && media == PlaylistMedia::Presentation;
    case PowerPoint::Video:
        return source == PlaylistSource::File && media == PlaylistMedia::Video;
    case PowerPoint::PngSequence:
        return source == PlaylistSource::File && media == PlaylistMedia::StillImage;
    default:
        return false;
    }
}

bool isValidLiveAudioInput(const QString &path, PlaylistMediaType mediaType,
                           const PlaylistItemSettings &settings)
{
    return !liveAudioDeviceIdFromUri(path).isEmpty() && mediaType == PlaylistMedia::Audio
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
    case PlaylistSource::File:
    case PlaylistSource::PowerPoint:
    case PlaylistSource::Pdf:
        return !draft.filePath.isEmpty() && !isLiveInputPseudoUrl(draft.filePath)
            && fileInfo.exists() && fileInfo.isFile();
    case PlaylistSource::Uvc:
        if (draft.filePath.startsWith(QLatin1String(kLiveAudioUriPrefix)))
            return !draft.displayName.isEmpty()
                && isValidLiveAudioInput(draft.filePath, draft.mediaType, draft.settings);
        return !draft.filePath.isEmpty() && !draft.displayName.isEmpty();
    default:
        return false;
    }
}
