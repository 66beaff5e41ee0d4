/*
 * Carries out the operator's transport commands for the loaded EDIT item. Jumps, seeks and frame
 * steps only leave a target in pendingSeek, which the tick hands to the player, so a newer target
 * replaces an older one. The two scans differ: fast-forward is run by the player itself, while
 * rewind keeps the player paused and computes a position from the clock. Every command that moves
 * or restarts playback goes through endScan() first, because that call restores the player and
 * clears pendingSeek and the held position.
 */
#include "edit/control/editsessioncontroller_p.h"

#include "edit/control/editdisplay.h"

#include "playlist/playlistmodel.h"
#include "runtime/logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kelmar {

namespace {

// Media milliseconds per elapsed millisecond: 1500 ms of rewinding moves the position back by 3000
// ms.
constexpr double kRewindSpeed = 2.0;
constexpr double kFastForwardRate = 2.0;
constexpr int kStaleEosTicksAfterFastForward = 8;
// Number of ticks given to holdTicksLeft after a rewind; stepFrames() starts from heldPosition
// only while some are left.
constexpr int kRewindHoldTicks = 10;
// With a duration of 60000 ms, a fast playback notice counts as the end from 59750 ms on.
constexpr qint64 kFastEndToleranceMs = 250;
constexpr qint64 kScanLogLimitBytes = 1024 * 1024; // then the older half moves to ".1"

} // namespace

// Transport: the immediate part; the tick applies the seeks and follows the player.

void EditSessionController::Impl::reportTransportResult(const QString& label, bool success)
{
    // Without a panel nothing is reported, not even a failure.
    if (!panel())
        return;
    if (success)
        report(QStringLiteral("EDIT %1 | %2").arg(label, loadedName), false);
    else
        reportError(QStringLiteral("EDIT %1 failed.").arg(label));
}

// Ignored while livePath is set. A running scan is ended first, and if that fails the command is
// dropped, as endScan() has already reported the error.
void EditSessionController::play()
{
    if (!d->livePath.isEmpty() || !d->endScan(false))
        return;
    d->reportTransportResult(QStringLiteral("Play"), d->player->play());
    // The button state is read back from the player rather than assumed, so a refused play does
    // not show as playing.
    if (EditDisplay* p = d->panel())
        p->setPlaying(d->player->isPlaying());
}

void EditSessionController::pause()
{
    if (!d->livePath.isEmpty() || !d->endScan(false))
        return;
    d->reportTransportResult(QStringLiteral("Pause"), d->player->pause());
    if (EditDisplay* p = d->panel())
        p->setPlaying(d->player->isPlaying());
}

void EditSessionController::stopPlayback()
{
    // The scan ends before the panel is looked up, so a stop ends it even when no panel exists.
    if (!d->livePath.isEmpty() || !d->endScan(false))
        return;
    EditDisplay* p = d->panel();
    if (!p)
        return;
    // On failure the pending seek and the displayed position stay as they are.
    if (!d->player->stop()) {
        d->reportError(QStringLiteral("Failed to stop EDIT."));
        return;
    }
    // Ending a rewind has just set heldPosition. Were it kept, a frame step soon after the stop
    // would start from there instead of from the stopped player.
    d->pendingSeek.reset();
    d->heldPosition.reset();
    d->holdTicksLeft = 0;
    p->setPosition(0);
    p->setPlaying(false);
    d->report(QStringLiteral("EDIT Stop | %1").arg(d->loadedName), false);
}

// Shared path of all four jump commands: clamps the target, queues it for the tick and shows it at
// once, before the player has moved.
void EditSessionController::Impl::jumpTo(qint64 targetMs, const QString& label)
{
    if (!livePath.isEmpty() || !endScan(false) || !panel() || !ready())
        return;
    // A negative duration means it is unknown, and then only the lower bound applies. With 60000
    // ms, a target of 75000 becomes 60000 and one of -5 becomes 0.
    const qint64 duration = player->durationMs();
    if (targetMs < 0)
        targetMs = 0;
    else if (duration >= 0 && targetMs > duration)
        targetMs = duration;
    // Has to follow endScan(), which resets pendingSeek and would discard the target.
    pendingSeek = targetMs;
    pendingSeekAccurate = false;
    panel()->setPosition(targetMs);
    report(QStringLiteral("EDIT %1 | %2").arg(label, loadedName), false);
}

void EditSessionController::jumpToStart()
{
    d->jumpTo(0, QStringLiteral("Go to start"));
}

void EditSessionController::jumpToEnd()
{
    // Tested here as well as in jumpTo(), so that live input does not raise the error about an
    // unknown end.
    if (!d->livePath.isEmpty())
        return;
    const qint64 duration = d->player->durationMs();
    if (duration < 0) {
        d->reportError(QStringLiteral("Could not determine the EDIT end position."));
        return;
    }
    d->jumpTo(duration, QStringLiteral("Go to end"));
}

void EditSessionController::jumpToIn()
{
    if (!d->panel() || !d->playlistModel || !d->ready())
        return;
    // The In point is read from the record at each jump, so a changed point takes effect without
    // reloading. A missing record is reported, whereas a missing panel or model is passed over
    // quietly.
    const std::optional<PlaylistItemRecord> record = d->loadedRecord();
    if (!record) {
        d->reportError(QStringLiteral("Could not go to the EDIT In point."));
        return;
    }
    d->jumpTo(record->settings.inPointMs, QStringLiteral("Go to In point"));
}

void EditSessionController::jumpToOut()
{
    if (!d->panel() || !d->playlistModel || !d->ready())
        return;
    const std::optional<PlaylistItemRecord> record = d->loadedRecord();
    if (!record) {
        d->reportError(QStringLiteral("Could not go to the EDIT Out point."));
        return;
    }
    const qint64 duration = d->player->durationMs();
    // An unset Out point means the end of the media: with no Out point and a duration of 60000 ms
    // the target is 60000. If the duration is unknown too, the target is 0.
    const qint64 target = record->settings.outPointMs.value_or(duration >= 0 ? duration : 0);
    d->jumpTo(target, QStringLiteral("Go to Out point"));
}

// Unlike jumpTo(), takes the position unclamped and neither moves the panel nor reports anything.
void EditSessionController::seek(qlonglong positionMs)
{
    if (!d->livePath.isEmpty() || !d->endScan(false))
        return;
    // Only the last target between two ticks reaches the player.
    d->pendingSeek = positionMs;
    d->pendingSeekAccurate = false;
}

// Scans and frame steps.

void EditSessionController::startScanBackward()
{
    d->startScan(-1);
}

void EditSessionController::startScanForward()
{
    d->startScan(1);
}

// Does nothing when no scan runs, so a repeated release is harmless.
void EditSessionController::stopScan()
{
    d->endScan(false);
}

// Starts a scan, or does nothing if one already runs in that direction. A scan the other way is
// ended first, which brings back its earlier play state, and that state is then picked up again as
// scanResume.
void EditSessionController::Impl::startScan(int direction)
{
    EditDisplay* p = panel();
    if (!p || !ready() || direction == 0)
        return;
    // Reduced to -1 or 1, since scanDirection is compared with it and 0 there means no scan.
    direction = direction < 0 ? -1 : 1;
    if (scanDirection == direction || !endScan(false))
        return;
    const qint64 position = player->positionMs();
    const qint64 duration = player->durationMs();
    if (position < 0 || duration < 1) {
        reportError(QStringLiteral("Could not determine the EDIT scan position."));
        return;
    }
    // Already at the limit: the panel is set to it and the operator told, but no scan starts and
    // the player is left alone.
    if ((direction < 0 && position < 1) || (direction > 0 && position >= duration)) {
        p->setPosition(direction < 0 ? 0 : duration);
        report(QStringLiteral("EDIT %1 | %2").arg(direction < 0 ? QStringLiteral("Start") : QStringLiteral("End"), loadedName),
               false);
        return;
    }
    // Must be read before the pause below, or a rewind would never resume playback.
    scanResume = player->isPlaying();
    pendingSeek.reset();
    heldPosition.reset();
    holdTicksLeft = 0;
    staleEosTicks = 0;
    // Composed before the player is touched, so it records the state found, but written only once
    // the scan has started.
    const QString startRecord = QStringLiteral("start direction=%1 pos=%2 rate=%3 playing=%4 mode=%5")
                                    .arg(direction)
                                    .arg(position)
                                    .arg(QString::number(direction < 0 ? kRewindSpeed : kFastForwardRate, 'f', 1))
                                    .arg(scanResume ? 1 : 0)
                                    .arg(direction < 0 ? QStringLiteral("timeline") : QStringLiteral("video"));
    if (direction < 0) {
        if (scanResume && !player->pause()) {
            scanResume = false;
            reportError(QStringLiteral("Failed to prepare EDIT for rewind."));
            appendScanLog(QStringLiteral("start failed direction=-1"));
            return;
        }
        // Set only after the pause has succeeded; a failed start leaves no scan for endScan() to
        // undo.
        scanDirection = -1;
        rewindOrigin = position;
        rewindPosition = position;
        // rewindStep() measures from this moment and from rewindOrigin.
        scanClockStartMs = nowMs();
        appendScanLog(startRecord);
        resetLevelIndicators();
        report(QStringLiteral("EDIT Rewind (position only) | %1").arg(loadedName), false);
        return;
    }
    if (!player->startFastPlayback(kFastForwardRate)) {
        scanResume = false;
        reportError(QStringLiteral("EDIT scan failed."));
        appendScanLog(QStringLiteral("start failed direction=1"));
        return;
    }
    scanDirection = 1;
    appendScanLog(startRecord);
    report(QStringLiteral("EDIT Fast-forward | %1").arg(loadedName), false);
}

// Ends a running scan and returns true if the player is back to normal, also when there was no
// scan, so callers use it as a guard. With boundary set, the scan ran into the start or end of the
// media and playback does not resume.
bool EditSessionController::Impl::endScan(bool boundary)
{
    if (scanDirection == 0)
        return true;
    // Local copies, because clearScanState() runs before they are last used.
    const int direction = scanDirection;
    const bool resume = scanResume && !boundary;
    qint64 position = -1;
    bool ok = false;
    if (direction < 0) {
        position = boundary ? 0 : rewindPosition.value_or(rewindOrigin);
        // The player stood still during the rewind, so it has to be moved to the computed position
        // now. Play or pause is tried only if that seek succeeds.
        ok = player->seekFast(position) && (resume ? player->play() : player->pause());
    } else {
        ok = player->stopFastPlayback(resume, boundary, &position);
    }
    appendScanLog(QStringLiteral("stop direction=%1 pos=%2 resume=%3 boundary=%4 ok=%5")
                      .arg(direction)
                      .arg(position)
                      .arg(resume ? 1 : 0)
                      .arg(boundary ? 1 : 0)
                      .arg(ok ? 1 : 0));
    staleEosTicks = direction > 0 ? kStaleEosTicksAfterFastForward : 0;
    // Cleared even when the player failed, so the next command finds no scan and can go ahead.
    clearScanState();
    pendingSeek.reset();
    heldPosition.reset();
    holdTicksLeft = 0;
    EditDisplay* p = panel();
    if (position >= 0 && p)
        p->setPosition(position);
    // Keeps the rewound position for some ticks as the base for frame steps, while the player may
    // still report an older one.
    if (direction < 0 && position >= 0) {
        heldPosition = position;
        holdTicksLeft = kRewindHoldTicks;
    }
    if (!ok) {
        if (p)
            reportError(QStringLiteral("Failed to restore normal EDIT playback."));
        return false;
    }
    if (p) {
        resetLevelIndicators();
        const QString label = boundary ? QStringLiteral("Scan boundary")
                              : direction < 0 ? QStringLiteral("Rewind stopped")
                                              : QStringLiteral("Fast-forward stopped");
        report(QStringLiteral("EDIT %1 | %2").arg(label, loadedName), false);
    }
    return true;
}

// One rewind tick; needs a panel. The position is worked out from the origin, not from the
// previous step, so uneven ticks add no error. From 10000 ms, 1500 ms elapsed gives 7000, and 5000
// ms gives 0, which ends the scan as a boundary.
void EditSessionController::Impl::rewindStep()
{
    QString message;
    if (player->takeEvent(&message) == EditPlayer::Event::Error) {
        // Clears the state directly instead of calling endScan(), which would seek and perhaps
        // restart the player that has just failed.
        clearSeekState();
        clearScanState();
        panel()->setTransportEnabled(player->isReady());
        refreshEditPanel();
        panel()->setPendingErrorDetail(message);
        reportError(QStringLiteral("EDIT ERROR | Only EDIT playback was stopped"));
        return;
    }
    const qint64 elapsed = scanClockStartMs ? nowMs() - *scanClockStartMs : 0;
    const qint64 position = std::max<qint64>(rewindOrigin - qint64(kRewindSpeed * double(elapsed)), 0);
    rewindPosition = position;
    panel()->setPosition(position);
    if (position > 0)
        resetLevelIndicators();
    else
        endScan(true);
}

// One fast-forward tick; needs a panel. It handles the player's event first and only then shows
// the player's own position.
void EditSessionController::Impl::fastForwardStep()
{
    QString message;
    const EditPlayer::Event event = player->takeEvent(&message);
    if (event == EditPlayer::Event::Error) {
        qint64 position = -1;
        // Leaves fast playback without resuming. The position stays -1 if the player supplies
        // none, and the panel then keeps its last one.
        const bool ok = player->stopFastPlayback(false, false, &position);
        appendScanLog(QStringLiteral("error direction=1 pos=%1 recovery=%2").arg(position).arg(ok ? 1 : 0));
        clearSeekState();
        clearScanState();
        if (position >= 0)
            panel()->setPosition(position);
        panel()->setTransportEnabled(player->isReady());
        refreshEditPanel();
        panel()->setPendingErrorDetail(message);
        reportError(QStringLiteral("EDIT ERROR | Only EDIT playback was stopped"));
        return;
    }
    // The fast run's end of stream comes as the notice that also follows its seek: near the end it
    // is the end.
    if (event == EditPlayer::Event::EndOfStream || event == EditPlayer::Event::FastPlaybackNotice) {
        // A real end of stream ends the scan wherever it comes; a notice does so only near the
        // end. With 60000 ms, a notice at 1000 is ignored.
        if (event == EditPlayer::Event::EndOfStream ||
            player->positionMs() >= player->durationMs() - kFastEndToleranceMs) {
            appendScanLog(QStringLiteral("boundary direction=1 pos=%1 duration=%2")
                              .arg(player->positionMs())
                              .arg(player->durationMs()));
            endScan(true);
            return;
        }
    }
    // While the operator holds the seek bar, the scan must not pull it away.
    if (!panel()->isSeekBarDown()) {
        const qint64 position = player->positionMs();
        if (position >= 0)
            panel()->setPosition(position);
    }
    resetLevelIndicators();
}

// Moves by a signed number of frames and leaves the player paused. The base is the waiting seek if
// there is one, else the position held after a rewind, else the player's own.
void EditSessionController::stepFrames(int frameCount)
{
    EditDisplay* p = d->panel();
    if (frameCount == 0 || !p || !d->ready() || !d->endScan(false))
        return;
    if (d->player->isPlaying() && !d->player->pause()) {
        d->reportError(QStringLiteral("Failed to pause EDIT for frame stepping."));
        return;
    }
    // Steps in quick succession add up before the player has moved.
    const qint64 base = d->pendingSeek ? *d->pendingSeek
                        : (d->heldPosition && d->holdTicksLeft > 0) ? *d->heldPosition
                                                                    : d->player->positionMs();
    if (base < 0) {
        d->reportError(QStringLiteral("Could not determine the EDIT frame position."));
        return;
    }
    // Kept within 0 and the duration, so steps at either end stay there; an unknown duration sets
    // no upper limit.
    qint64 target = std::max<qint64>(d->player->steppedPositionMs(base, frameCount), 0);
    const qint64 duration = d->player->durationMs();
    if (duration >= 0)
        target = std::min(target, duration);
    d->pendingSeek = target;
    // Jumps and plain seeks set this to false; a step of one frame needs the exact position.
    d->pendingSeekAccurate = true;
    p->setPosition(target);
    p->setPlaying(false);
    d->resetLevelIndicators();
}

// Adds one time-stamped line. Any failure drops the line silently, so logging cannot disturb a
// scan.
void EditSessionController::Impl::appendScanLog(const QString& text) const
{
    // In the log folder, not beside the executable (read-only when installed), and capped.
    const QString folder = scanLogFolder.isEmpty() ? currentLogDirectory() : scanLogFolder;
    if (folder.isEmpty())
        return;
    const QString path = QDir(folder).filePath(QStringLiteral("kelmar-edit-scan.log"));
    const QFileInfo info(path);
    // Only a regular file, or one yet to be created, is written to; links and folders are refused.
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        return;
    // Checked before the append, so the file can pass the limit by one record. The previous ".1"
    // is removed first because QFile::rename() does not overwrite.
    if (info.size() > kScanLogLimitBytes) {
        QFile::remove(path + QStringLiteral(".1"));
        QFile::rename(path, path + QStringLiteral(".1"));
    }
    QFile file(path);
    if (!file.open(QIODevice::Append | QIODevice::Text))
        return;
    file.write((QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + text + QLatin1Char('\n'))
                   .toUtf8());
}

} // namespace kelmar
