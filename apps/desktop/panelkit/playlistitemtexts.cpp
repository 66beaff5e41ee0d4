/*
 * Turns a playlist item's settings, states and enumeration values into the translated texts its
 * views show. Small helpers each give one word or number, and formatEndModeLabel, itemModesText
 * and itemPointsText join them through translated patterns. The functions keep no state, so a text
 * has to be asked for again after a setting or the language changes. Values outside a known range
 * fall back to an empty text, a default word or a fixed stage.
 */
#include "panelkit/playlistitemtexts.h"

#include "playlist/playlistdocument.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"

#include <cmath>

namespace kelmar {

namespace {
// -96.0 dB stands for silence. It is matched by equality, so -959 is still an ordinary gain.
constexpr qint32 kSilenceTenthsDb = -960;

// At least two digits, zero-padded.
void appendTwoDigits(QString& text, qint64 value)
{
    // Expects a value of zero or more; numbers above 99 keep all their digits.
    if (value < 10)
        text += QLatin1Char('0');
    text += QString::number(value);
}

QString endModeWord(PlaylistEndMode mode)
{
    switch (mode) {
    case PlaylistEndMode::Stop:
        return trId("common.stop");
    case PlaylistEndMode::Pause:
        return trId("common.pause");
    case PlaylistEndMode::Repeat:
        return trId("common.repeat");
    case PlaylistEndMode::Next:
        return trId("common.next");
    case PlaylistEndMode::Goto:
        return trId("common.goto");
    }
    // Reached only by a number that is none of the enumerators; the label then starts with an
    // empty word.
    return {};
}

QString repeatEndModeWord(PlaylistRepeatEndMode mode)
{
    switch (mode) {
    case PlaylistRepeatEndMode::Stop:
        return trId("common.stop");
    case PlaylistRepeatEndMode::Pause:
        return trId("common.pause");
    case PlaylistRepeatEndMode::Next:
        return trId("common.next");
    case PlaylistRepeatEndMode::Goto:
        return trId("common.goto");
    }
    return {};
}
} // namespace

QString formatItemTime(qint64 milliseconds)
{
    // Negative times count as zero, and the last millisecond digit is cut off, not rounded. For
    // example 3723456 ms gives 372345 hundredths and 3723 seconds, shown as 01:02:03.45.
    const qint64 hundredths = std::max<qint64>(milliseconds, 0) / 10;
    const qint64 seconds = hundredths / 100;
    QString text;
    text.reserve(12);
    // Hours are not wrapped at a day, so 100 hours shows three digits here.
    appendTwoDigits(text, seconds / 3600);
    text += QLatin1Char(':');
    appendTwoDigits(text, seconds / 60 % 60);
    text += QLatin1Char(':');
    appendTwoDigits(text, seconds % 60);
    text += QLatin1Char('.');
    appendTwoDigits(text, hundredths % 100);
    return text;
}

QString nominalVolumeText(const PlaylistItemSettings& settings)
{
    // Silence shows a true minus sign and the infinity sign, without a unit.
    if (settings.nominalVolumeTenthsDb == kSilenceTenthsDb)
        return QStringLiteral("\u2212\u221e");
    // Dividing by 10.0 keeps the tenth: -35 becomes "-3.5 dB". No plus sign is added to a gain
    // above zero.
    return QStringLiteral("%1 dB").arg(settings.nominalVolumeTenthsDb / 10.0, 0, 'f', 1);
}

int nominalVolumePercent(qint32 tenthsDb)
{
    if (tenthsDb == kSilenceTenthsDb)
        return 0;
    // Tenths of a decibel over 200 is decibels over 20, the exponent of an amplitude ratio: 0
    // gives 100, -60 gives 10^-0.3 or 50, and +60 gives 200. The result is not capped at 100.
    return roundHalfAway(std::pow(10.0, tenthsDb / 200.0) * 100.0);
}

QString startModeName(PlaylistStartMode mode)
{
    switch (mode) {
    case PlaylistStartMode::Pause:
        return trId("common.pause");
    case PlaylistStartMode::Play:
        return trId("common.play");
    }
    return {};
}

QString startModeText(const PlaylistItemSettings& settings)
{
    QString text = startModeName(settings.startMode);
    // No separator is put in here, so the translated suffix has to bring its own; the suffixes in
    // formatEndModeLabel work the same way.
    if (settings.fadeIn.enabled)
        text += trId("playlist.item.fade_in");
    return text;
}

QString formatEndModeLabel(const PlaylistItemSettings& settings, int repeatsDone)
{
    QString label = endModeWord(settings.endMode);
    if (settings.endMode == PlaylistEndMode::Repeat) {
        // A negative counter is shown as no repeats done.
        const int done = std::max(repeatsDone, 0);
        // A repeat count of 0 means repeating without end, so that text has neither a total nor a
        // word for what comes afterwards.
        if (settings.repeatCount != 0)
            label += trId("playlist.item.repeat_finite").arg(QString::number(done), QString::number(settings.repeatCount),
                                       repeatEndModeWord(settings.repeatEndMode));
        else
            label += trId("playlist.item.repeat_infinite").arg(QString::number(done));
    }
    if (settings.fadeOut.enabled)
        label += trId("playlist.item.fade_out");
    // A crossfade is named only where the mode leads on to more playing. After Stop or Pause it is
    // left out even when its setting is enabled.
    const bool followed = settings.endMode == PlaylistEndMode::Repeat || settings.endMode == PlaylistEndMode::Next
        || settings.endMode == PlaylistEndMode::Goto;
    if (followed && settings.endCrossfade.enabled)
        label += trId("playlist.item.end_crossfade");
    return label;
}

QString itemModesText(const PlaylistItemSettings& settings, int repeatCounter)
{
    // The three-argument form of arg fills all places in one pass, so a percent sign inside one
    // text is not taken for a place marker.
    return trId("playlist.item.modes").arg(startModeText(settings),
                                                          formatEndModeLabel(settings, repeatCounter),
                                                          nominalVolumeText(settings));
}

QString itemPointsText(const PlaylistItemSettings& settings)
{
    // An item without an out point shows 00:00:00.00 in its place.
    return trId("playlist.item.points").arg(formatItemTime(settings.inPointMs), formatItemTime(settings.outPointMs.value_or(0)));
}

QString mediaTypeText(PlaylistMediaType mediaType)
{
    switch (mediaType) {
    case PlaylistMediaType::Video:
        return trId("media.video");
    case PlaylistMediaType::Audio:
        return trId("media.audio");
    case PlaylistMediaType::StillImage:
        return trId("media.image");
    case PlaylistMediaType::Presentation:
        return trId("media.powerpoint");
    case PlaylistMediaType::Pdf:
        return trId("media.pdf");
    default:
        return trId("media.unknown");
    }
}

QString conversionStateText(int stage)
{
    static const char* const keys[] = {"playlist.conversion.waiting",   "playlist.conversion.preparing",
                                       "playlist.conversion.exporting", "playlist.conversion.rendering",
                                       "playlist.conversion.encoding",  "playlist.analysis.waiting",
                                       "playlist.analysis.analyzing"};
    // The stage number indexes the table directly, so the keys must stay in the order of
    // PlaylistConversionStage. A number outside the range is shown as preparing.
    if (stage < 0 || stage > qint32(PlaylistConversionStage::Analysing))
        stage = qint32(PlaylistConversionStage::Preparing);
    return trId(keys[stage]);
}

QString conversionStatusText(const PlaylistItemConversionState& state)
{
    const QString stageText = conversionStateText(state.stage);
    // Analysis stages show their word alone, without a percentage.
    if (isPlaylistAnalysisStage(state.stage))
        return stageText;
    // Adding 5 before the division rounds permille to the nearest percent: 454 gives 45, 455 gives
    // 46, and 995 already gives 100.
    return trId("playlist.conversion.item_status").arg(stageText, QString::number((state.progressPermille + 5) / 10));
}

QString playlistItemColorLabel(PlaylistItemColor color)
{
    switch (color) {
    case PlaylistItemColor::Red:
        return trId("playlist.context.color.red");
    case PlaylistItemColor::Yellow:
        return trId("playlist.context.color.yellow");
    case PlaylistItemColor::Blue:
        return trId("playlist.context.color.blue");
    case PlaylistItemColor::Green:
        return trId("playlist.context.color.green");
    default:
        return trId("playlist.context.color.default");
    }
}

QString playlistMapNoteText(PlaySequenceStop stop)
{
    static const char* const keys[] = {nullptr,
                                       "playlist.map.note.start_pause",
                                       "playlist.map.note.destination_pause",
                                       "playlist.map.note.live_or_unknown",
                                       "playlist.map.note.infinite_repeat",
                                       "playlist.map.note.loop",
                                       "playlist.map.note.destination_unavailable",
                                       "playlist.map.note.destination_bgm"};
    const int index = int(stop);
    // Entry 0 has no key and must not reach trId, so the lower bound is 1. A new stop reason needs
    // both a key and a higher upper bound, otherwise its note stays empty.
    if (index < 1 || index > 7)
        return {};
    return trId(keys[index]);
}

PowerPointMode effectivePowerPointMode(const PlaylistItemRecord& record)
{
    // A mode stored in the record wins; only None is worked out from the source and media types.
    if (record.powerPointMode != PowerPointMode::None)
        return record.powerPointMode;
    return derivedPowerPointMode(record.sourceType, record.mediaType);
}

QString powerPointModeLabel(PowerPointMode mode)
{
    switch (mode) {
    case PowerPointMode::Native:
        return trId("playlist.thumbnail.powerpoint.native");
    case PowerPointMode::Video:
        return trId("playlist.thumbnail.powerpoint.mp4");
    case PowerPointMode::PngSequence:
        return trId("playlist.thumbnail.powerpoint.png");
    // None and other modes have no label, so callers get an empty text.
    default:
        return {};
    }
}

} // namespace kelmar
