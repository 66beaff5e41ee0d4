/*
 * Turns edits from the panel into changes of the loaded item's stored settings. Setters describe
 * their edit as small lambdas and hand them to guardedEdit, which changes a copy of the record's
 * settings, writes it to the model whole and only then lets the player or the live tap hear it. In
 * and Out points go through applyInOutPoint instead, because their refusals each name a reason.
 * refreshEditPanel puts the stored settings back on the panel and reapplies the nominal audio, so
 * it also serves as the undo of a refused edit.
 */
#include "edit/control/editsessioncontroller_p.h"

#include "edit/control/editdisplay.h"

#include "playlist/playlistendmodes.h"
#include "playlist/playlistmodel.h"
#include "playlist/sourcekinds.h"
#include "runtime/uilanguage.h"

#include <QSet>

namespace kelmar {

namespace {

// One decimal, for display only: 1500 ms gives "1.5" and 40 ms gives "0.0".
QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 1);
}

QString onOff(bool on)
{
    return on ? QStringLiteral("ON") : QStringLiteral("OFF");
}

// Shared by both fades and the end crossfade so that their messages read alike: an enabled 1500 ms
// fade gives "ON (1.5 s)". All texts go into a single arg() call, which fills the places in one
// pass; with chained calls a "%1" inside an item name could be replaced too.
QString fadeText(const char* what, const PlaylistFadeSettings& fade, const QString& name)
{
    return QStringLiteral("EDIT %1: %2 (%3 s) | %4").arg(QLatin1String(what), onOff(fade.enabled), seconds(fade.durationMs), name);
}

} // namespace

void EditSessionController::Impl::guardedEdit(Need need, const std::function<bool(const PlaylistItemRecord&)>& ownCondition,
                                              const std::function<void(PlaylistItemSettings&)>& change,
                                              const QString& errorText,
                                              const std::function<void(const PlaylistItemSettings&)>& liveEffect,
                                              const std::function<QString(const PlaylistItemSettings&)>& successText)
{
    if (!panel() || !playlistModel)
        return;
    const std::optional<PlaylistItemRecord> record = loadedRecord();
    const bool media = need == Need::Ready ? ready() : readyOrLive();
    // Tested from left to right: the record comes first because the later tests read it, and the
    // setter's own condition comes last, so it may count on a record, usable media and a non-null
    // model. A refusal here is silent; only a failed write below has an error text.
    if (!record || !media || playlistModel->isItemSettingsLocked(record->id) || (ownCondition && !ownCondition(*record))) {
        refreshEditPanel();
        return;
    }
    // Works on a full copy, so the fields a setter does not touch are written back as they were.
    PlaylistItemSettings settings = record->settings;
    change(settings);
    if (!playlistModel->setItemSettings(record->id, settings)) {
        // Snapped back after every refusal, so the panel never shows what was not saved.
        if (!errorText.isEmpty())
            reportError(errorText);
        refreshEditPanel();
        return;
    }
    // Runs after the model has accepted the settings, so a refused value never reaches the audio
    // through this path.
    if (liveEffect)
        liveEffect(settings);
    if (successText)
        report(successText(settings), false);
    else
        refreshEditPanel();
}

// Needs the player to be ready and also turns away live kinds, so an item that plays live keeps
// the start mode it has.
void EditSessionController::setStartMode(PlaylistStartMode mode)
{
    d->guardedEdit(
        Impl::Need::Ready, [](const PlaylistItemRecord& record) { return !sourceKind(record).playsLive(); },
        [mode](PlaylistItemSettings& s) { s.startMode = mode; }, QStringLiteral("Could not save the Start Mode."), {},
        [this](const PlaylistItemSettings& s) {
            return QStringLiteral("EDIT Start Mode: %1 | %2").arg(startModeText(s.startMode), d->loadedName);
        });
}

// Flips the stored mode rather than what the panel shows: Pause becomes Play, anything else
// becomes Pause. Without a loaded record nothing happens; the remaining checks are left to
// setStartMode.
void EditSessionController::toggleStartMode()
{
    if (const std::optional<PlaylistItemRecord> record = d->loadedRecord())
        setStartMode(record->settings.startMode == PlaylistStartMode::Pause ? PlaylistStartMode::Play
                                                                              : PlaylistStartMode::Pause);
}

void EditSessionController::setEndMode(PlaylistEndMode mode)
{
    d->guardedEdit(
        Impl::Need::Ready, {}, [mode](PlaylistItemSettings& s) { s.endMode = mode; },
        QStringLiteral("Could not save the End Mode."), {}, [this](const PlaylistItemSettings& s) {
            return QStringLiteral("EDIT End Mode: %1 | %2").arg(endModeText(s.endMode), d->loadedName);
        });
}

// The stored end mode must already use a GOTO target, so a caller changing both has to set the end
// mode first. An id of 0 clears the target; another id must belong to an existing item that is not
// offline.
void EditSessionController::setGotoTarget(qulonglong itemId)
{
    d->guardedEdit(
        Impl::Need::Ready,
        [this, itemId](const PlaylistItemRecord& record) {
            if (!endModeUsesGotoTarget(record.settings))
                return false;
            return itemId == 0 || (d->playlistModel->item(itemId) && !d->playlistModel->isItemOffline(itemId));
        },
        [itemId](PlaylistItemSettings& s) { s.gotoTargetItemId = itemId; },
        QStringLiteral("Could not save the GOTO destination."), {}, [this, itemId](const PlaylistItemSettings&) {
            QString label = QStringLiteral("None");
            // "None" stays for id 0 and for a target that cannot be found. Playlist 2, number 7
            // gives "P2-007 | name"; the name is filled in last, so percent signs in it are not
            // taken for places.
            if (const std::optional<PlaylistItemRecord> target = itemId ? d->playlistModel->item(itemId) : std::nullopt)
                label = QStringLiteral("P%1-%2 | %3")
                            .arg(target->playlistNumber)
                            .arg(target->number, 3, 10, QLatin1Char('0'))
                            .arg(target->displayName);
            return QStringLiteral("EDIT GOTO: %1 | %2").arg(label, d->loadedName);
        });
}

// Accepted only while the stored end mode is Repeat. Count and follow-up mode are written
// together, so the model never holds one new and one old value from this call.
void EditSessionController::setRepeatOptions(int count, PlaylistRepeatEndMode endMode)
{
    d->guardedEdit(
        Impl::Need::Ready,
        [](const PlaylistItemRecord& record) { return record.settings.endMode == PlaylistEndMode::Repeat; },
        [count, endMode](PlaylistItemSettings& s) {
            s.repeatCount = count;
            s.repeatEndMode = endMode;
        },
        QStringLiteral("Could not save the repeat options."), {}, [this](const PlaylistItemSettings& s) {
            // A count of 0 is shown as the infinity sign; other counts appear as plain numbers.
            const QString times = s.repeatCount == 0 ? QString(QChar(0x221E)) : QString::number(s.repeatCount);
            return QStringLiteral("EDIT Repeat: %1 | After: %2 | %3").arg(times, repeatEndModeText(s.repeatEndMode), d->loadedName);
        });
}

// Unlike the fade-out, this is also open to live inputs, which have no ready player behind them.
// The switch and the duration replace the stored pair together.
void EditSessionController::setFadeIn(bool enabled, qlonglong durationMs)
{
    d->guardedEdit(
        Impl::Need::ReadyOrLive, {}, [=](PlaylistItemSettings& s) { s.fadeIn = {enabled, durationMs}; },
        QStringLiteral("Could not save the fade-in settings."), {},
        [this](const PlaylistItemSettings& s) { return fadeText("Fade In", s.fadeIn, d->loadedName); });
}

void EditSessionController::setFadeOut(bool enabled, qlonglong durationMs)
{
    d->guardedEdit(
        Impl::Need::Ready, {}, [=](PlaylistItemSettings& s) { s.fadeOut = {enabled, durationMs}; },
        QStringLiteral("Could not save the fade-out settings."), {},
        [this](const PlaylistItemSettings& s) { return fadeText("Fade Out", s.fadeOut, d->loadedName); });
}

// Passes the stored duration along, so switching the fade off and on again keeps its length.
void EditSessionController::toggleFadeOut()
{
    if (const std::optional<PlaylistItemRecord> record = d->loadedRecord())
        setFadeOut(!record->settings.fadeOut.enabled, record->settings.fadeOut.durationMs);
}

// Whether a crossfade is allowed is judged from the stored settings as a whole, before this change
// is applied to them.
void EditSessionController::setEndCrossfade(bool enabled, qlonglong durationMs)
{
    d->guardedEdit(
        Impl::Need::Ready, [](const PlaylistItemRecord& record) { return endModeAllowsCrossfade(record.settings); },
        [=](PlaylistItemSettings& s) { s.endCrossfade = {enabled, durationMs}; },
        QStringLiteral("Could not save the end crossfade settings."), {},
        [this](const PlaylistItemSettings& s) { return fadeText("End Crossfade", s.endCrossfade, d->loadedName); });
}

// Volume is stored in tenths of a decibel: -125 means -12.5 dB. No range is enforced here, so the
// value goes to the model as given.
void EditSessionController::setNominalVolume(int volumeTenthsDb)
{
    d->guardedEdit(
        Impl::Need::ReadyOrLive, {}, [volumeTenthsDb](PlaylistItemSettings& s) { s.nominalVolumeTenthsDb = volumeTenthsDb; },
        QStringLiteral("Could not save the nominal volume."),
        [this](const PlaylistItemSettings& s) {
            // A non-empty livePath decides who plays the sound: the tap takes the whole settings,
            // the file player takes a gain converted from the stored tenths.
            if (!d->livePath.isEmpty())
                d->applyLiveNominalAudio(s);
            else
                d->player->setNominalVolume(gainFromTenthsDb(s.nominalVolumeTenthsDb));
        },
        [this](const PlaylistItemSettings& s) {
            // At -96.0 dB (-960) and below the message shows minus infinity instead of a number.
            const QString level = s.nominalVolumeTenthsDb <= -960
                                      ? QString(QChar(0x2212)) + QChar(0x221E)
                                      : QStringLiteral("%1 dB").arg(QString::number(s.nominalVolumeTenthsDb / 10.0, 'f', 1));
            return QStringLiteral("EDIT Nominal Volume: %1 | %2").arg(level, d->loadedName);
        });
}

// Saves without any message: with neither an error nor a success text, both outcomes end in a
// panel refresh. That refresh sends the stored nominal values to the player once more.
void EditSessionController::setNominalDelayFrames(int frames)
{
    d->guardedEdit(
        Impl::Need::Ready, {}, [frames](PlaylistItemSettings& s) { s.nominalAudioDelayFrames = frames; }, QString(),
        [this](const PlaylistItemSettings& s) { d->player->setNominalDelayFrames(s.nominalAudioDelayFrames); }, {});
}

// The three bands are saved as one edit, and like the delay without messages. They stay integers
// in the settings and become decibels only on the way to the player: -35 is passed as -3.5.
void EditSessionController::setNominalEq(int lowTenthsDb, int midTenthsDb, int highTenthsDb)
{
    d->guardedEdit(
        Impl::Need::ReadyOrLive, {},
        [=](PlaylistItemSettings& s) {
            s.nominalEqLowTenthsDb = lowTenthsDb;
            s.nominalEqMidTenthsDb = midTenthsDb;
            s.nominalEqHighTenthsDb = highTenthsDb;
        },
        QString(),
        [this](const PlaylistItemSettings& s) {
            if (!d->livePath.isEmpty())
                d->applyLiveNominalAudio(s);
            else
                d->player->setNominalEqualizer(s.nominalEqLowTenthsDb / 10.0, s.nominalEqMidTenthsDb / 10.0,
                                               s.nominalEqHighTenthsDb / 10.0);
        },
        {});
}

// Without a position the point is taken from the player's current one; the *Time variants pass a
// position given by the caller, which is checked more strictly against the duration.
void EditSessionController::setInPoint()
{
    d->applyInOutPoint(true, std::nullopt);
}

void EditSessionController::setOutPoint()
{
    d->applyInOutPoint(false, std::nullopt);
}

void EditSessionController::setInPointTime(qlonglong positionMs)
{
    d->applyInOutPoint(true, positionMs);
}

void EditSessionController::setOutPointTime(qlonglong positionMs)
{
    d->applyInOutPoint(false, positionMs);
}

// Checks run from the general to the particular: record, lock, ready player, position, order of
// the points. Nothing is written until they have all passed, and the model may still refuse the
// write. The rule kept is In before Out, and In before the end of the media when its duration is
// known.
void EditSessionController::Impl::applyInOutPoint(bool isIn, std::optional<qint64> positionMs)
{
    EditDisplay* p = panel();
    if (!p || !playlistModel)
        return;
    const auto refuse = [&](const QString& text) {
        reportError(text);
        refreshEditPanel();
    };
    const auto refuseKey = [&](const char* key) {
        p->showStatusKey(TranslatableText(key), true);
        refreshEditPanel();
    };
    const std::optional<PlaylistItemRecord> record = loadedRecord();
    if (!record) {
        refuseKey("edit.error.media_not_loaded");
        return;
    }
    // Asked before ready(), so an item whose points are locked gets the real reason instead of
    // "not loaded". The order of the cases matters as well: on air is named first, then BGM, then
    // a kind that does not play as a file, and the settings lock is what remains.
    if (playlistModel->arePointsLocked(record->id)) {
        if (record->id == playlistModel->onAirItemId())
            refuse(QStringLiteral("The In/Out points of an item currently on air cannot be changed."));
        else if (record->id == playlistModel->bgmItemId())
            refuseKey("edit.error.points_bgm_active");
        else if (!sourceKind(*record).playsAsFile())
            refuseKey("edit.error.points_file_only");
        else
            refuseKey("edit.error.points_settings_locked");
        return;
    }
    if (!ready()) {
        refuseKey("edit.error.media_not_loaded");
        return;
    }
    const qint64 position = positionMs.value_or(player->positionMs());
    const qint64 duration = player->durationMs();
    // A negative position cannot be a place in the media, so it stops here before it is compared
    // with anything.
    if (position < 0) {
        reportError(QStringLiteral("Could not determine the current EDIT position."));
        return;
    }
    // Only a position given by the caller is refused for lying past the end; one read from the
    // player is clamped further down. A negative duration means it is unknown, and the check is
    // skipped.
    if (positionMs && duration >= 0 && position > duration) {
        refuse(QStringLiteral("Set the In/Out point within the media duration."));
        return;
    }
    PlaylistItemSettings settings = record->settings;
    qint64 point = position;
    if (isIn) {
        // Both comparisons are strict: with a 10000 ms file and no Out point, 9999 is accepted and
        // 10000 refused. An unknown duration or an unset Out point sets no limit.
        const bool beforeEnd = duration < 0 || position < duration;
        const bool beforeOut = !settings.outPointMs || position < *settings.outPointMs;
        if (!beforeEnd || !beforeOut) {
            refuse(QStringLiteral("Set the In point before the Out point and the end of the media."));
            return;
        }
        settings.inPointMs = position;
    } else {
        if (position <= settings.inPointMs) {
            refuse(QStringLiteral("Set the Out point after the In point."));
            return;
        }
        // Reached only by a position read from the player: at 10020 ms in a 10000 ms file the Out
        // point becomes 10000.
        if (duration >= 0 && duration < position)
            point = duration; // an Out taken past the end lands on the end
        settings.outPointMs = point;
    }
    if (!playlistModel->setItemSettings(record->id, settings)) {
        refuse(QStringLiteral("Could not save the In/Out point."));
        return;
    }
    report(QStringLiteral("EDIT %1 %2 | %3").arg(isIn ? QStringLiteral("In") : QStringLiteral("Out"), editTimeText(point),
                                                 loadedName),
           false);
}

// Uses the tap without a null check, so callers first make sure that livePath is not empty.
void EditSessionController::Impl::applyLiveNominalAudio(const PlaylistItemSettings& settings)
{
    liveTap->applyNominalAudio(settings);
}

void EditSessionController::Impl::refreshEditPanel()
{
    EditDisplay* p = panel();
    if (!p || !playlistModel)
        return;
    const std::optional<PlaylistItemRecord> record = loadedRecord();
    bool pointsEditable = false;
    bool settingsEditable = false;
    // Both flags stay false until the item has a record and usable media, so the panel is locked
    // while a file is still loading.
    if (record && loadedItemId != 0 && (ready() || !livePath.isEmpty())) {
        pointsEditable = !playlistModel->arePointsLocked(loadedItemId);
        settingsEditable = !playlistModel->isItemSettingsLocked(loadedItemId);
    }
    const QList<PlaylistItemRecord> items = playlistModel->document().items;
    QSet<quint64> offline;
    for (const PlaylistItemRecord& item : items)
        if (playlistModel->isItemOffline(item.id))
            offline.insert(item.id);
    const bool liveInput = record && sourceKind(*record).playsLive();
    // Called even without a record: the empty settings tell the panel that nothing is loaded.
    p->setItemSettings(record ? std::optional<PlaylistItemSettings>(record->settings) : std::nullopt, pointsEditable,
                       settingsEditable, items, offline, liveInput);
    if (!record)
        return;
    // Brings the sound back in line with the stored record, whichever edit or refusal led here. A
    // file that is not ready yet is left alone; tick refreshes again once loading has finished.
    if (!livePath.isEmpty()) {
        applyLiveNominalAudio(record->settings);
    } else if (ready()) {
        player->setNominalVolume(gainFromTenthsDb(record->settings.nominalVolumeTenthsDb));
        player->setNominalDelayFrames(record->settings.nominalAudioDelayFrames);
        player->setNominalEqualizer(record->settings.nominalEqLowTenthsDb / 10.0, record->settings.nominalEqMidTenthsDb / 10.0,
                                    record->settings.nominalEqHighTenthsDb / 10.0);
    }
}

} // namespace kelmar
