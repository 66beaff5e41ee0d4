/*
 * Checks the values of playlist items before they are accepted: trim points, fades, levels,
 * colours, media types, modes and sources. The raw-number rules take values that may name no
 * enumerator and refuse those outside the range. isValidItemSource picks the draft's row from the
 * source kind table and then applies the file, live-audio or general live rule. The functions only
 * answer yes or no and change nothing, and isValidItemSource does not cover the draft's general
 * settings, colour or mode.
 */
#include "playlist/playlisttypes.h"

#include "playlist/liveaudiouri.h"
#include "playlist/sourcekinds.h"

namespace kelmar {

namespace {
bool inRange(qint64 value, qint64 low, qint64 high)
{
    return value >= low && value <= high;
}
bool validFade(const PlaylistFadeSettings &fade)
{
    // The length is checked even when the fade is disabled, so a switched-off fade must still
    // carry 100 to 60000 ms.
    return inRange(fade.durationMs, 100, 60000);
}
} // namespace

bool isValidItemSettings(const PlaylistItemSettings &s)
{
    // An out point must lie strictly after the in point: in 2000 with out 2000 is refused, while
    // no out point at all passes.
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
    // An unknown number must be turned away here, before the switch below relies on a named mode.
    const std::optional<PowerPointMode> known = playlistEnumFromValue<PowerPointMode>(mode);
    if (!known)
        return false;
    switch (*known) {
    case PowerPointMode::None:
        // PDF source and PDF media go only with each other: File with Audio passes, File with Pdf
        // does not.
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
    // A live input has no timeline to trim, so the in point must be 0 and the out point unset.
    return !liveAudioDeviceIdFromUri(path).isEmpty() && mediaType == PlaylistMediaType::Audio
        && settings.inPointMs == 0 && !settings.outPointMs;
}

bool isLiveInputPseudoUrl(const QString &path)
{
    return sourceKindForUri(path) != nullptr;
}

bool isValidItemSource(const PlaylistItemDraft &draft, const QFileInfo &fileInfo)
{
    const SourceKindRow &kind = sourceKind(draft);
    if (kind.fileBacked)
        return !draft.filePath.isEmpty() && !isLiveInputPseudoUrl(draft.filePath)
            && fileInfo.exists() && fileInfo.isFile();
    // Must come before the playsLive() test: the live-audio row plays live too and would otherwise
    // pass on a path and a name alone.
    if (kind.kind == SourceKind::LiveAudio)
        return !draft.displayName.isEmpty()
            && isValidLiveAudioInput(draft.filePath, draft.mediaType, draft.settings);
    if (kind.playsLive())
        return !draft.filePath.isEmpty() && !draft.displayName.isEmpty();
    // The Unknown row ends here, being neither file-backed nor live.
    return false;
}

} // namespace kelmar
