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

namespace {

const QString kDash = QString(QChar(0x2014));

void setTextIfChanged(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}

void setAccessibleNameIfChanged(QWidget* widget, const QString& name)
{
    if (widget->accessibleName() != name)
        widget->setAccessibleName(name);
}

} // namespace

QString formatRemainingTime(qint64 ms)
{
    const qint64 centiseconds = std::max<qint64>(ms, 0) / 10;
    const qint64 seconds = centiseconds / 100;
    const qint64 minutes = seconds / 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return QStringLiteral("%1:%2:%3.%4").arg(two(minutes / 60), two(minutes % 60), two(seconds % 60), two(centiseconds % 100));
}

void ProgramPanel::setPlaybackState(bool hasMedia, bool playing)
{
    d->itemEqButton->setEnabled(hasMedia);
    d->itemDelay->spinBox()->setEnabled(hasMedia);
    if (d->itemEqWindow)
        d->itemEqWindow->setEnabled(hasMedia);
    if (hasMedia != d->hasMedia || d->play->property("active").toBool() != (hasMedia && playing))
        qInfo("STATE PROGRAM playback hasMedia= %s playing= %s", hasMedia ? "true" : "false",
              playing ? "true" : "false");
    d->hasMedia = hasMedia;
    d->offAir->setEnabled(hasMedia);
    d->pause->setEnabled(hasMedia && !d->documentNavigationShown);
    d->play->setEnabled(hasMedia && !d->documentNavigationShown);
    setActiveProperty(d->offAir, false);
    setActiveProperty(d->pause, hasMedia && !playing);
    setActiveProperty(d->play, hasMedia && playing);
}

void ProgramPanel::setRemainingTime(qint64 ms)
{
    d->remainingMs = ms;
    d->remainingLive = false;
    updateRemainingTime();
}

void ProgramPanel::setRemainingTimeLive()
{
    d->remainingLive = true;
    updateRemainingTime();
}

void ProgramPanel::setRemainingTotal(qint64 ms)
{
    const qint64 total = std::max<qint64>(ms, 0);
    if (d->totalRemainingKnown && !d->totalRemainingInfinite && d->totalRemainingMs == total)
        return;
    d->totalRemainingMs = total;
    d->totalRemainingKnown = true;
    d->totalRemainingInfinite = false;
    updateRemainingTime();
}

void ProgramPanel::setRemainingTotalInfinite()
{
    if (d->totalRemainingInfinite && !d->totalRemainingKnown)
        return;
    d->totalRemainingInfinite = true;
    d->totalRemainingKnown = false;
    updateRemainingTime();
}

void ProgramPanel::clearRemainingTotal()
{
    if (!d->totalRemainingKnown && !d->totalRemainingInfinite)
        return;
    d->totalRemainingKnown = false;
    d->totalRemainingInfinite = false;
    updateRemainingTime();
}

bool ProgramPanel::isRemainingTotalMode() const { return d->totalModeButton && d->totalModeButton->isChecked(); }

void ProgramPanel::loadRemainingTotalMode()
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    d->totalModeButton->setChecked(settings.value(QLatin1String(kelmar::SettingsKey::RemainingTotal), false).toBool());
}

void ProgramPanel::updateRemainingTime()
{
    const bool totalMode = isRemainingTotalMode() && (d->totalRemainingKnown || d->totalRemainingInfinite);
    qint64 value = 0;
    bool infinite = false;
    bool live = false;
    if (totalMode) {
        value = d->totalRemainingMs;
        infinite = d->totalRemainingInfinite;
    } else {
        // Media time runs faster than the clock at a raised rate; rounded up to a whole millisecond.
        value = qint64(std::ceil(double(std::max<qint64>(d->remainingMs, 0)) / d->playbackRate));
        live = d->remainingLive;
    }
    const QString text = infinite ? QString(QChar(0x221E)) : live ? kelmar::trId("common.live") : formatRemainingTime(value);
    setTextIfChanged(d->remainingTime, text);
    setAccessibleNameIfChanged(
        d->remainingTime,
        kelmar::fillPlaceholders(
            kelmar::trId(totalMode ? "program.remaining.total_accessible" : "program.remaining.accessible"), {text}));
    const bool endingSoon = !live && !infinite && value >= 1 && value <= 5000;
    if (d->remainingTime->property("endingSoon").toBool() != endingSoon ||
        !d->remainingTime->property("endingSoon").isValid()) {
        d->remainingTime->setProperty("endingSoon", endingSoon);
        repolish(d->remainingTime);
    }
}

void ProgramPanel::setEndModeSettings(const PlaylistItemSettings& settings, int repeatsDone)
{
    d->endModeSettings = settings;
    d->endModeSettingsKnown = true;
    d->repeatsDone = std::max(repeatsDone, 0);
    updateEndModeDisplay();
}

void ProgramPanel::clearEndMode()
{
    d->endModeSettingsKnown = false;
    d->repeatsDone = 0;
    updateEndModeDisplay();
}

void ProgramPanel::updateEndModeDisplay()
{
    const QString text =
        d->endModeSettingsKnown ? kelmar::formatEndModeLabel(d->endModeSettings, d->repeatsDone).toUpper() : kDash;
    setTextIfChanged(d->endModeValue, text);
    setAccessibleNameIfChanged(d->endModeValue,
                               kelmar::fillPlaceholders(kelmar::trId("program.end_mode.accessible"), {text}));
}

void ProgramPanel::setOnAirFile(const QString& text, const QString& detail)
{
    d->onAirFileText = text;
    d->onAirFileDetail = detail;
    d->errorShown = false;
    d->errorText.clear();
    updateFileLabel();
}

void ProgramPanel::clearOnAirFile() { setOnAirFile(QString(), QString()); }

void ProgramPanel::showError(const QString& message)
{
    d->errorShown = true;
    d->errorText = message;
    updateFileLabel();
}

void ProgramPanel::clearError()
{
    d->errorShown = false;
    d->errorText.clear();
    updateFileLabel();
}

void ProgramPanel::updateFileLabel()
{
    update();
    QLabel* label = d->fileLabel;
    if (d->errorShown) {
        label->setText(d->onAirFileText.isEmpty()
                           ? kelmar::trId("program.error.label")
                           : kelmar::fillPlaceholders(kelmar::trId("program.error.file_label"), {d->onAirFileText}));
        label->setToolTip(kelmar::plainToolTip(d->errorText));
        label->setAccessibleName(kelmar::fillPlaceholders(kelmar::trId("program.error.accessible"), {d->errorText}));
    } else if (d->onAirFileText.isEmpty()) {
        label->setText(kelmar::trId("program.file.none"));
        label->setToolTip(QString());
        label->setAccessibleName(kelmar::trId("program.file.none_accessible"));
    } else {
        label->setText(d->onAirFileText);
        label->setToolTip(kelmar::plainToolTip(d->onAirFileDetail));
        label->setAccessibleName(
            kelmar::fillPlaceholders(kelmar::trId("program.file.current_accessible"), {d->onAirFileText}));
    }
    label->setProperty("fault", d->errorShown);
    repolish(label);
}

void ProgramPanel::setSeekDuration(qint64 ms) { d->seekBar->setDuration(ms); }
void ProgramPanel::setSeekPosition(qint64 ms) { d->seekBar->setPosition(ms); }
void ProgramPanel::setSeekMarkers(std::optional<qint64> inMs, std::optional<qint64> outMs)
{
    d->seekBar->setMarkers(inMs.value_or(0), outMs);
}
void ProgramPanel::clearSeekMarkers() { d->seekBar->clearMarkers(); }
qint64 ProgramPanel::seekBarPosition() const { return d->seekBar->position(); }
bool ProgramPanel::isSeekBarDragging() const { return d->seekBar->isSliderDown(); }

void ProgramPanel::setPlaybackRate(double rate)
{
    if (!std::isfinite(rate) || rate <= 0.0)
        return;
    d->playbackRate = rate;
    for (QPushButton* button : d->rateButtons)
        button->setChecked(std::abs(button->property("playbackRate").toDouble() - rate) < 0.0001);
    updateRemainingTime();
}

void ProgramPanel::setPlaybackRateButtonsEnabled(bool enabled)
{
    for (QPushButton* button : d->rateButtons)
        button->setEnabled(enabled);
}

void ProgramPanel::setPlaybackRateControlsVisible(bool visible)
{
    if (d->rateModule)
        d->rateModule->setVisible(visible);
}

QStringList ProgramPanel::transportSummary() const
{
    if (!d->hasMedia)
        return {kDash, kDash, kDash, kDash, QString()};
    QString modes = kDash;
    if (d->endModeSettingsKnown) {
        modes = kelmar::trId(d->endModeSettings.startMode == PlaylistStartMode::Play ? "common.play" : "common.pause") +
                QStringLiteral(" / ") + kelmar::formatEndModeLabel(d->endModeSettings, d->repeatsDone);
    }
    QString pages;
    if (d->documentNavigationShown && d->documentPosition >= 1 && d->documentCount >= 1)
        pages = QStringLiteral("%1 / %2").arg(d->documentCount).arg(d->documentPosition);
    return {d->remainingTime->text(), d->onAirFileText, modes,
            QString::number(d->playbackRate, 'g', 3) + QChar(0x00D7), pages};
}
