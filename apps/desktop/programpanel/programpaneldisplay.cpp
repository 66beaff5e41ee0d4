// The ON AIR panel's playout display: transport state, remaining time, end mode, file line, seek
// bar, playback rate and the transport summary.
#include "panelkit/audiodelaycontrol.h"
#include "panelkit/equalizereditor.h"
#include "panelkit/panelrules.h"
#include "panelkit/playlistitemtexts.h"
#include "programpanel/programpanel.h"
#include "programpanel/programpanel_p.h"
#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"
#include "runtime/uilanguage.h"
#include "runtime/userinfo.h"
#include "widgets/hardwarepanelwidget.h"
#include "widgets/rangemarkerslider.h"

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

#include <cmath>

namespace kelmar {

namespace {

// The em dash marks a missing value, in the end mode label and in the transport summary alike.
const QString kDash = QString(QChar(0x2014));

void setTextIfChanged(QLabel* label, const QString& text)
{
    // Writing only a changed text spares the label a repaint and layout pass when an update brings
    // the same text again.
    if (label->text() != text)
        label->setText(text);
}

void setAccessibleNameIfChanged(QWidget* widget, const QString& name)
{
    if (widget->accessibleName() != name)
        widget->setAccessibleName(name);
}

} // namespace

// Cuts to whole centiseconds instead of rounding, and treats a negative time as zero. For example,
// 3725678 ms gives 372567 centiseconds, 3725 seconds and 62 minutes, so the result is 01:02:05.67.
// Hours are not wrapped at 24.
QString formatRemainingTime(qint64 ms)
{
    const qint64 centiseconds = std::max<qint64>(ms, 0) / 10;
    const qint64 seconds = centiseconds / 100;
    const qint64 minutes = seconds / 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return QStringLiteral("%1:%2:%3.%4").arg(two(minutes / 60), two(minutes % 60), two(seconds % 60), two(centiseconds % 100));
}

// Play and pause need media and no document on show. updateDocumentNavigation applies the same
// rule when the document side changes, so the two calls may come in either order; a change to the
// rule belongs in both.
void ProgramPanel::setPlaybackState(bool hasMedia, bool playing)
{
    d->audio.itemEqButton->setEnabled(hasMedia);
    d->audio.itemDelay->spinBox()->setEnabled(hasMedia);
    // The equalizer window may not exist yet, unlike the button and spin box above.
    if (d->eq.itemWindow)
        d->eq.itemWindow->setEnabled(hasMedia);
    // The play button's active property doubles as the record of the last playing state. The test
    // therefore has to run before the properties and hasMedia are overwritten below, or no change
    // would be logged.
    if (hasMedia != d->hasMedia || d->transport.play->property("active").toBool() != (hasMedia && playing))
        qInfo("STATE PROGRAM playback hasMedia= %s playing= %s", hasMedia ? "true" : "false",
              playing ? "true" : "false");
    d->hasMedia = hasMedia;
    d->transport.offAir->setEnabled(hasMedia);
    d->transport.pause->setEnabled(hasMedia && !d->navigation.shown);
    d->transport.play->setEnabled(hasMedia && !d->navigation.shown);
    setActiveProperty(d->transport.offAir, false);
    setActiveProperty(d->transport.pause, hasMedia && !playing);
    setActiveProperty(d->transport.play, hasMedia && playing);
}

void ProgramPanel::setRemainingTime(qint64 ms)
{
    d->remaining.ms = ms;
    d->remaining.live = false;
    updateRemainingTime();
}

// Keeps the last time in ms; a plain setRemainingTime ends the live display again.
void ProgramPanel::setRemainingTimeLive()
{
    d->remaining.live = true;
    updateRemainingTime();
}

// totalKnown and totalInfinite are never both set by these setters; with both false there is no
// total. Each setter returns early when its state already holds, so repeated calls cost no label
// update.
void ProgramPanel::setRemainingTotal(qint64 ms)
{
    const qint64 total = std::max<qint64>(ms, 0);
    if (d->remaining.totalKnown && !d->remaining.totalInfinite && d->remaining.totalMs == total)
        return;
    d->remaining.totalMs = total;
    d->remaining.totalKnown = true;
    d->remaining.totalInfinite = false;
    updateRemainingTime();
}

void ProgramPanel::setRemainingTotalInfinite()
{
    if (d->remaining.totalInfinite && !d->remaining.totalKnown)
        return;
    d->remaining.totalInfinite = true;
    d->remaining.totalKnown = false;
    updateRemainingTime();
}

void ProgramPanel::clearRemainingTotal()
{
    if (!d->remaining.totalKnown && !d->remaining.totalInfinite)
        return;
    d->remaining.totalKnown = false;
    d->remaining.totalInfinite = false;
    updateRemainingTime();
}

bool ProgramPanel::isRemainingTotalMode() const { return d->remaining.isTotalMode(); }

// The checked button is itself the stored mode, which isTotalMode reads back. A missing setting
// counts as off.
void ProgramPanel::loadRemainingTotalMode()
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    d->remaining.totalModeButton->setChecked(settings.value(QLatin1String(kelmar::SettingsKey::RemainingTotal), false).toBool());
}

void ProgramPanel::updateRemainingTime()
{
    d->remaining.update(d->rate.rate);
}

bool ProgramRemainingModule::isTotalMode() const
{
    return totalModeButton && totalModeButton->isChecked();
}

void ProgramRemainingModule::update(double playbackRate)
{
    // With the button checked but no total known or infinite, the display falls back to the
    // current item's time.
    const bool totalMode = isTotalMode() && (totalKnown || totalInfinite);
    qint64 value = 0;
    bool infinite = false;
    bool showLive = false;
    if (totalMode) {
        // The total is shown as it was given; only the item time below is divided by the playback
        // rate.
        value = totalMs;
        infinite = totalInfinite;
    } else {
        // Media time runs faster than the clock at a raised rate; rounded up to a whole millisecond.
        value = qint64(std::ceil(double(std::max<qint64>(ms, 0)) / playbackRate));
        // At rate 1.5, 10000 ms of media become 6667 ms on the clock. Live replaces the item time
        // only, so a total stays readable during a live item.
        showLive = live;
    }
    const QString text = infinite ? QString(QChar(0x221E)) : showLive ? kelmar::trId("common.live") : formatRemainingTime(value);
    setTextIfChanged(timeLabel, text);
    setAccessibleNameIfChanged(
        timeLabel,
        kelmar::fillPlaceholders(
            kelmar::trId(totalMode ? "program.remaining.total_accessible" : "program.remaining.accessible"), {text}));
    // Judged on the displayed value, from 1 to 5000 ms: at double rate the warning starts with
    // 10000 ms of media left. Zero does not count as ending.
    const bool endingSoon = !showLive && !infinite && value >= 1 && value <= 5000;
    // An unset property also reads as false, so the validity test makes the first call set it and
    // restyle the label.
    if (timeLabel->property("endingSoon").toBool() != endingSoon ||
        !timeLabel->property("endingSoon").isValid()) {
        timeLabel->setProperty("endingSoon", endingSoon);
        repolish(timeLabel);
    }
}

void ProgramPanel::setEndModeSettings(const PlaylistItemSettings& settings, int repeatsDone)
{
    d->endMode.settings = settings;
    d->endMode.known = true;
    d->endMode.repeatsDone = std::max(repeatsDone, 0);
    d->endMode.update();
}

// The old settings stay in place; known keeps them from being shown.
void ProgramPanel::clearEndMode()
{
    d->endMode.known = false;
    d->endMode.repeatsDone = 0;
    d->endMode.update();
}

void ProgramEndModeModule::update()
{
    const QString text =
        known ? kelmar::formatEndModeLabel(settings, repeatsDone).toUpper() : kDash;
    setTextIfChanged(value, text);
    setAccessibleNameIfChanged(value,
                               kelmar::fillPlaceholders(kelmar::trId("program.end_mode.accessible"), {text}));
}

// A new file line also drops any error on display, so showError has to follow this call, not
// precede it.
void ProgramPanel::setOnAirFile(const QString& text, const QString& detail)
{
    d->file.text = text;
    d->file.detail = detail;
    d->file.errorShown = false;
    d->file.errorText.clear();
    updateFileLabel();
}

void ProgramPanel::clearOnAirFile() { setOnAirFile(QString(), QString()); }

// Leaves the file text alone, which lets clearError bring the file line back.
void ProgramPanel::showError(const QString& message)
{
    d->file.errorShown = true;
    d->file.errorText = message;
    updateFileLabel();
}

void ProgramPanel::clearError()
{
    d->file.errorShown = false;
    d->file.errorText.clear();
    updateFileLabel();
}

void ProgramPanel::updateFileLabel()
{
    // paintEvent draws the monitor's glow depending on the file text, so the panel itself needs a
    // repaint as well as the label.
    update();
    d->file.update();
}

void ProgramFileLine::update()
{
    if (errorShown) {
        // The label names the affected file when there is one; the message itself goes to the
        // tooltip and the accessible name.
        label->setText(text.isEmpty()
                           ? kelmar::trId("program.error.label")
                           : kelmar::fillPlaceholders(kelmar::trId("program.error.file_label"), {text}));
        label->setToolTip(kelmar::plainToolTip(errorText));
        label->setAccessibleName(kelmar::fillPlaceholders(kelmar::trId("program.error.accessible"), {errorText}));
    } else if (text.isEmpty()) {
        label->setText(kelmar::trId("program.file.none"));
        label->setToolTip(QString());
        label->setAccessibleName(kelmar::trId("program.file.none_accessible"));
    } else {
        label->setText(text);
        label->setToolTip(kelmar::plainToolTip(detail));
        label->setAccessibleName(
            kelmar::fillPlaceholders(kelmar::trId("program.file.current_accessible"), {text}));
    }
    label->setProperty("fault", errorShown);
    repolish(label);
}

void ProgramPanel::setSeekDuration(qint64 ms) { d->seekBar->setDuration(ms); }
void ProgramPanel::setSeekPosition(qint64 ms) { d->seekBar->setPosition(ms); }
// A missing in point becomes 0, the start, while a missing out point is passed on as missing.
void ProgramPanel::setSeekMarkers(std::optional<qint64> inMs, std::optional<qint64> outMs)
{
    d->seekBar->setMarkers(inMs.value_or(0), outMs);
}
void ProgramPanel::clearSeekMarkers() { d->seekBar->clearMarkers(); }
qint64 ProgramPanel::seekBarPosition() const { return d->seekBar->position(); }
bool ProgramPanel::isSeekBarDragging() const { return d->seekBar->isSliderDown(); }

// NaN, infinite, zero and negative rates are ignored and the old rate stays, because the remaining
// time is divided by this value.
void ProgramPanel::setPlaybackRate(double rate)
{
    if (!std::isfinite(rate) || rate <= 0.0)
        return;
    d->rate.rate = rate;
    // The small tolerance lets a rate match its button despite floating-point rounding.
    for (QPushButton* button : d->rate.buttons)
        button->setChecked(std::abs(button->property("playbackRate").toDouble() - rate) < 0.0001);
    updateRemainingTime();
}

void ProgramPanel::setPlaybackRateButtonsEnabled(bool enabled)
{
    for (QPushButton* button : d->rate.buttons)
        button->setEnabled(enabled);
}

void ProgramPanel::setPlaybackRateControlsVisible(bool visible)
{
    if (d->rate.module)
        d->rate.module->setVisible(visible);
}

// Returns five entries in fixed order: remaining time, file, modes, rate and pages. Without media
// the first four are dashes and the last is empty.
QStringList ProgramPanel::transportSummary() const
{
    if (!d->hasMedia)
        return {kDash, kDash, kDash, kDash, QString()};
    QString modes = kDash;
    if (d->endMode.known) {
        modes = kelmar::trId(d->endMode.settings.startMode == PlaylistStartMode::Play ? "common.play" : "common.pause") +
                QStringLiteral(" / ") + kelmar::formatEndModeLabel(d->endMode.settings, d->endMode.repeatsDone);
    }
    QString pages;
    if (d->navigation.shown && d->navigation.position >= 1 && d->navigation.count >= 1)
        pages = QStringLiteral("%1 / %2").arg(d->navigation.count).arg(d->navigation.position);
    // The time is read from the label, so it follows the total or live mode on display. Three
    // significant digits turn a rate of 1.25 into "1.25×" and 1.0 into "1×".
    return {d->remaining.timeLabel->text(), d->file.text, modes,
            QString::number(d->rate.rate, 'g', 3) + QChar(0x00D7), pages};
}

} // namespace kelmar
