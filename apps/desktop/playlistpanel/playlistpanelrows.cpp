// What each row of the list carries: its texts, the field roles the delegate paints and its state.
#include "playlistpanel/playlistpanel.h"

#include "playlist/liveaudiouri.h"
#include "playlist/playlistmodel.h"
#include "playlist/sourcekinds.h"
#include "playlistpanel/playlistitemroles.h"
#include "panelkit/playlistitemtexts.h"
#include "playlistpanel/playlistitemvisuals.h"
#include "playlistpanel/playlistlistwidget.h"
#include "playlistpanel/playlistrowentry.h"
#include "media/playlistthumbnailstore.h"
#include "runtime/uilanguage.h"

#include <QFileInfo>
#include <QLabel>

#include <cmath>

namespace kelmar {

namespace {
// Shown in a field that does not apply to the row or whose value is not known.
const QString kDash = QStringLiteral("\u2014");

// The display name wins; without one the file name is used, so "/media/clip.mov" reads "clip.mov".
QString itemName(const PlaylistItemRecord& record)
{
    return record.displayName.isEmpty() ? QFileInfo(record.filePath).fileName() : record.displayName;
}

// Names the kind of live input by its URI. UVC has no test of its own: it is the answer for each
// path the three tests above it do not recognise, so a new kind of input needs its test before the
// last line.
QString liveInputType(const QString& path)
{
    if (isLiveAudioUri(path))
        return trId("input.audio.live");
    if (isDeckLinkUri(path))
        return trId("decklink.live");
    if (isNetworkVideoUri(path))
        return trId("playlist.item.network_live");
    return trId("playlist.item.uvc_live");
}

// On air outranks the cue state, so an item that is both shows as on air. The cue state is looked
// at only for the standby item; Requested and Loading look the same to the operator, and a state
// not listed leaves the indicator blank.
StandbyIndicator standbyIndicatorFor(bool onAir, bool standby, PlaylistCueState cueState)
{
    if (onAir)
        return StandbyIndicator::OnAir;
    if (!standby)
        return StandbyIndicator::Blank;
    switch (cueState) {
    case PlaylistCueState::Ready:
        return StandbyIndicator::Ready;
    case PlaylistCueState::Failed:
        return StandbyIndicator::Failed;
    case PlaylistCueState::Requested:
    case PlaylistCueState::Loading:
        return StandbyIndicator::Preparing;
    default:
        return StandbyIndicator::Blank;
    }
}
} // namespace

// Rewrites the texts of one row from the model. Items without a row are ignored, so signal
// handlers can pass an id without checking which playlist is shown. State such as on air or cue is
// written separately by refreshItemState().
void PlaylistPanel::refreshItemText(quint64 itemId)
{
    PlaylistRowEntry* entry = m_listItemsById.value(itemId);
    const std::optional<PlaylistItemRecord> found = item(itemId);
    if (!entry || !found)
        return;
    // A row never read yet is filled from the model when it is; only its layout is kept current.
    if (!entry->isFilled()) {
        entry->setData(SeparatorBelowRole, found->separatorBelow);
        noteSeparator(itemId, found->separatorBelow);
        return;
    }
    writeRowTexts(entry, *found, rowSummary(*found));
}

// Builds the point and mode texts that both row writers take, so the visible text and the
// accessible description agree and a caller that runs both can build them once.
PlaylistPanel::RowSummary PlaylistPanel::rowSummary(const PlaylistItemRecord& record) const
{
    return {itemPointsText(record.settings), itemModesText(record.settings, m_model->itemRepeatCounter(record.id))};
}

// Writes every text and field role of the row; a row not in the list yet takes them without a
// signal, so a new row costs the list one insertion.
void PlaylistPanel::writeRowTexts(QListWidgetItem* entry, const PlaylistItemRecord& record,
                                  const RowSummary& summary)
{
    const quint64 itemId = record.id;
    const PlaylistItemSettings& settings = record.settings;
    const QString name = itemName(record);
    const std::optional<PlaylistItemConversionState> conversion = m_model->conversionState(itemId);
    const bool converting = conversion.has_value();
    const SourceKindRow& kind = sourceKind(record);
    const bool file = kind.playsAsFile();
    const bool uvc = kind.playsLive();
    // live and hidden differ only during a conversion. A ready file has both false, a ready source
    // that does not play as a file has both true, and a converting item has live false but hidden
    // true: its fields are dashed without being labelled live.
    const bool live = !converting && !file;
    const bool hidden = converting || !file;
    const bool offline = m_model->isItemOffline(itemId);
    const PowerPointMode powerPointMode = effectivePowerPointMode(record);
    const QString powerPointLabel = powerPointModeLabel(powerPointMode);
    const int repeats = m_model->itemRepeatCounter(itemId);
    const bool bgmPlaylist = m_model->playlistMode(record.playlistNumber) == PlaylistMode::Bgm;

    // The second and third lines of the row. A conversion replaces both, with a dash and its
    // status, whatever the source is; after that the source kind decides.
    const QString third = converting ? kDash : live ? trId("playlist.item.live") : summary.points;
    QString fourth;
    if (converting)
        fourth = conversionStatusText(*conversion);
    else if (kind.kind == SourceKind::Presentation)
        fourth = trId("playlist.item.powerpoint_controls_disabled");
    else if (kind.kind == SourceKind::Pdf)
        fourth = trId("playlist.item.pdf_controls_disabled");
    else if (uvc)
        fourth = startModeText(settings) + QStringLiteral(" | ") + nominalVolumeText(settings);
    else
        fourth = summary.modes;
    // The row puts its number in front when read (PlaylistRowEntry); the rest goes in at once, so a
    // "%1" inside the name stays as it is.
    const QString text = QStringLiteral("%1\n%2\n%3").arg(name, third, fourth);
    entry->setText(text);

    // "clip.mov" gives "MOV"; with a media description "abc" the type below becomes "MOV (abc)". A
    // path without a suffix gives a dash.
    const QString suffix = QFileInfo(record.filePath).suffix().toUpper();
    const QString typeText = suffix.isEmpty() ? kDash : suffix;
    QString type;
    // A live input is named by its URI, since the suffix of such a path says nothing about it.
    if (uvc) {
        type = liveInputType(record.filePath);
    } else {
        const QString description = m_thumbnailStore->mediaDescription(itemId);
        type = hidden || description.isEmpty() ? typeText : QStringLiteral("%1 (%2)").arg(typeText, description);
    }
    // Live inputs count as hidden but do have a volume, so they are let through here, as they are
    // for the start mode below.
    const QString volume = hidden && !uvc
        ? kDash
        : QStringLiteral("%1%").arg(nominalVolumePercent(settings.nominalVolumeTenthsDb));
    // The out point ends the item if set, otherwise the media length does; with neither the dash
    // stays. An in point of 5000 ms and a length of 12000 ms give 7000 ms. An in point beyond the
    // end gives 0, not a negative time.
    QString duration = kDash;
    if (!hidden) {
        const std::optional<qint64> end =
            settings.outPointMs ? settings.outPointMs : m_thumbnailStore->mediaDuration(itemId);
        if (end)
            duration = formatItemTime(std::max<qint64>(*end - settings.inPointMs, 0));
    }
    // Both sides must be positive, so an unknown size shows a dash and not "0x0" or "-1x-1".
    const QSize size = m_thumbnailStore->mediaSize(itemId);
    const QString resolution = !hidden && size.width() > 0 && size.height() > 0
        ? QStringLiteral("%1x%2").arg(size.width()).arg(size.height())
        : kDash;
    // -1 marks an analysis stage, which has no progress figure of its own here; other stages give
    // thousandths, so 250 is a quarter. 0 is also the value for a row without a conversion, so
    // ConversionActiveRole must be read with it.
    int progress = 0;
    if (converting)
        progress = isPlaylistAnalysisStage(conversion->stage) ? -1 : conversion->progressPermille;

    entry->setData(DisplayNameRole, name);
    entry->setData(InPointTextRole, converting ? kDash : live ? trId("playlist.item.live")
                                                               : formatItemTime(settings.inPointMs));
    // Without an out point this shows time 0, while the duration above falls back to the media
    // length.
    entry->setData(OutPointTextRole, hidden ? kDash : formatItemTime(settings.outPointMs.value_or(0)));
    entry->setData(TypeTextRole, type);
    entry->setData(VolumeTextRole, volume);
    entry->setData(StartModeTextRole, !hidden || uvc ? startModeText(settings).toUpper() : kDash);
    entry->setData(EndModeTextRole, hidden ? kDash : formatEndModeLabel(settings, repeats).toUpper());
    entry->setData(LiveOrBusyRole, hidden);
    entry->setData(ItemColorRole, playlistEnumValue(record.color));
    entry->setData(SeparatorBelowRole, record.separatorBelow);
    // Called next to each write of SeparatorBelowRole, here and for unfilled rows in
    // refreshItemText(), so what the panel notes about separators matches the role.
    noteSeparator(itemId, record.separatorBelow);
    entry->setData(OfflineRole, offline);
    entry->setData(PowerPointModeRole, playlistEnumValue(powerPointMode));
    entry->setData(ConversionActiveRole, converting);
    entry->setData(ConversionProgressRole, progress);
    entry->setData(ConversionStatusRole, converting ? conversionStateText(conversion->stage) : QString());
    entry->setData(BgmPlaylistRole, bgmPlaylist);
    entry->setData(ResolutionTextRole, resolution);
    entry->setData(DurationTextRole, duration);

    // Screen readers get the visible text plus the values the delegate paints from the roles. The
    // four values go in with one arg() call, so a percent sign in one of them is not taken for a
    // placeholder.
    QString accessible = text
        + QStringLiteral("\nRES %1  DUR %2  VOL %3  TYPE %4").arg(resolution, duration, volume, type);
    if (!powerPointLabel.isEmpty())
        accessible += QLatin1Char('\n') + trId("playlist.item.powerpoint_mode").arg(powerPointLabel);
    if (offline)
        accessible += QStringLiteral("\nMEDIA OFFLINE");
    if (bgmPlaylist)
        accessible += QLatin1Char('\n') + trId("playlist.item.bgm_mode");
    entry->setData(Qt::AccessibleTextRole, accessible);
}

// Refreshes flags, indicator, font and description of one row. Rows not filled yet are left alone.
// If the row exists but its record does not, the state is still written, with an empty summary.
void PlaylistPanel::refreshItemState(quint64 itemId)
{
    PlaylistRowEntry* entry = m_listItemsById.value(itemId);
    if (!entry || !entry->isFilled() || !m_model)
        return;
    const std::optional<PlaylistItemRecord> record = item(itemId);
    writeRowState(entry, itemId, record, record ? rowSummary(*record) : RowSummary());
}

// The accessible description is built in a fixed order: a text for the conversion or source kind,
// replaced by the on-air or cue state if there is one, then the suffixes. Suffixes added before
// the replacement would be lost.
void PlaylistPanel::writeRowState(QListWidgetItem* entry, quint64 itemId,
                                  const std::optional<PlaylistItemRecord>& record, const RowSummary& summary)
{
    const bool onAir = itemId == m_model->onAirItemId();
    const bool dsk = itemId == m_model->dskItemId();
    const bool edit = itemId == m_model->editItemId();
    const bool bgm = itemId == m_model->bgmItemId();
    // One bit for each role an item can hold at the same time: on air and in edit gives 1 + 4 = 5.
    // Readers of StateFlagsRole depend on these values.
    const int flags = (onAir ? 1 : 0) | (dsk ? 2 : 0) | (edit ? 4 : 0) | (bgm ? 8 : 0);
    // Written only on change, so repeated refreshes do not repaint the row.
    if (entry->data(StateFlagsRole).toInt() != flags)
        entry->setData(StateFlagsRole, flags);
    const StandbyIndicator indicator = standbyIndicatorFor(onAir, itemId == m_model->cueItemId(), m_model->cueState());
    // The icon is replaced only when the role changes, so the two must be written together or the
    // icon would stay behind.
    if (entry->data(StandbyIndicatorRole).toInt() != int(indicator)) {
        entry->setData(StandbyIndicatorRole, int(indicator));
        entry->setIcon(standbyIndicatorIcon(indicator));
    }
    QFont font = entry->font();
    // On air, DSK, edit and a ready cue make the row bold; background music alone does not.
    font.setWeight(onAir || dsk || edit || indicator == StandbyIndicator::Ready ? QFont::Bold : QFont::Normal);
    entry->setFont(font);

    const std::optional<PlaylistItemConversionState> conversion = m_model->conversionState(itemId);
    // Without a record the File row merely gives the reference something to bind to; the tests on
    // record below then lead to the general description.
    const SourceKindRow& kind = record ? sourceKind(*record) : sourceKindRow(SourceKind::File);
    QString description;
    if (conversion)
        description = conversionStatusText(*conversion);
    else if (record && kind.kind == SourceKind::Presentation)
        description = trId("playlist.item.powerpoint_description");
    else if (record && kind.kind == SourceKind::Pdf)
        description = trId("playlist.item.pdf_description");
    else if (record && kind.playsLive())
        description = trId("playlist.item.uvc_description");
    else
        description = trId("playlist.item.description");
    // A blank indicator matches none of these branches and keeps the text chosen above.
    if (onAir)
        description = trId("playlist.state.on_air");
    else if (indicator == StandbyIndicator::Ready)
        description = trId("playlist.state.cue_ready");
    else if (indicator == StandbyIndicator::Preparing)
        description = trId("playlist.state.cue_pending");
    else if (indicator == StandbyIndicator::Failed)
        description = trId("playlist.state.cue_failed");

    // An item can be on air, in DSK and in edit at once, while the description names one state;
    // the suffix therefore lists all three that apply.
    QStringList words;
    if (onAir)
        words << trId("playlist.on_air");
    if (dsk)
        words << QStringLiteral("DSK");
    if (edit)
        words << QStringLiteral("EDIT");
    if (!words.isEmpty())
        description += trId("playlist.item.state_suffix").arg(words.join(QStringLiteral(", ")));

    if (record) {
        const QString powerPointLabel = powerPointModeLabel(effectivePowerPointMode(*record));
        if (!powerPointLabel.isEmpty())
            description += QLatin1Char(' ') + trId("playlist.item.powerpoint_mode").arg(powerPointLabel);
        // Points and modes are left out during a conversion, as they are in the visible row.
        if (!conversion) {
            if (!kind.playsAsFile())
                description += QStringLiteral(" LIVE");
            else
                description += QLatin1Char(' ') + summary.points + QLatin1Char(' ') + summary.modes;
        }
        if (record->color != PlaylistItemColor::Default)
            description += trId("playlist.item.color_suffix").arg(playlistItemColorLabel(record->color));
        if (record->separatorBelow)
            description += trId("playlist.item.separator_below_suffix");
    }
    entry->setData(Qt::AccessibleDescriptionRole, description);
}

// Counts the items of the active playlist; without a model the label shows 0.
void PlaylistPanel::updateItemCount()
{
    m_itemCountLabel->setText(fillPlaceholders(
        trId("playlist.item_count"), {QString::number(m_model ? m_model->activePlaylistItemCount() : 0)}));
}

// Stores how strongly the delegate paints the row as on air, from 0 to 1. Ids without a row are
// ignored, which covers 0 and items of a playlist not shown.
void PlaylistPanel::setItemOnAirLevel(quint64 itemId, double level)
{
    QListWidgetItem* entry = m_listItemsById.value(itemId);
    if (!entry)
        return;
    level = std::clamp(level, 0.0, 1.0);
    const double stored = entry->data(OnAirLevelRole).toDouble();
    // A relative comparison that skips writes caused by rounding. Stored 0.5 and a new level 1e-13
    // higher give 0.1 <= 0.5, so nothing is written. If one side is 0 the right side is 0, so each
    // real step away from 0 or down to it is written.
    if (std::abs(stored - level) * 1e12 <= std::min(std::abs(stored), std::abs(level)))
        return;
    entry->setData(OnAirLevelRole, level);
}

} // namespace kelmar
