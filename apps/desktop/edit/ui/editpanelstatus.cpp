// The EDIT panel's status displays: file label and monitor glow, monitor pages, transport and PFL
// highlights, meter and input indicator, and the EDIT errors the operator is told about.
#include "edit/ui/editpanel.h"
#include "edit/ui/editpanel_p.h"
#include "panelkit/editcontrolmodule.h"
#include "panelkit/panelrules.h"
#include "widgets/audiometerwidget.h"
#include "widgets/rangemarkerslider.h"
#include "runtime/uilanguage.h"
#include "runtime/userinfo.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QtGlobal>

namespace kelmar {

namespace {

// The source name handed over with each error this panel reports.
const QString kSource = QStringLiteral("EDIT");

// Pairs an exact status text with its translation key. The text is matched character for
// character, so rewording a message where it is produced without changing it here leaves it
// untranslated.
struct StatusKey {
    const char* text;
    const char* key;
};
// The EDIT session's English status texts that the operator sees translated; whole texts only.
constexpr StatusKey kStatusKeys[] = {
    {"Could not create the EDIT player (ON AIR will continue)", "edit.error.player_create"},
    {"Could not unload the item from EDIT.", "edit.error.unload"},
    {"Could not go to the EDIT In point.", "edit.error.go_in"},
    {"Could not go to the EDIT Out point.", "edit.error.go_out"},
    {"Could not determine the EDIT end position.", "edit.error.end_position"},
    {"The EDIT player is unavailable (ON AIR will continue)", "edit.error.player_unavailable"},
    {"The file to load into EDIT could not be found.", "edit.error.file_missing"},
    {"Failed to load the file into EDIT.", "edit.error.load"},
    {"The In/Out points of an item currently on air cannot be changed.", "edit.error.points_locked"},
    {"Could not determine the current EDIT position.", "edit.error.current_position"},
    {"Set the In/Out point within the media duration.", "edit.error.point_outside_media"},
    {"Set the In point before the Out point and the end of the media.", "edit.error.in_order"},
    {"Set the Out point after the In point.", "edit.error.out_order"},
    {"Could not save the In/Out point.", "edit.error.save_points"},
    {"Could not save the Start Mode.", "edit.error.save_start_mode"},
    {"Could not save the End Mode.", "edit.error.save_end_mode"},
    {"Could not save the GOTO destination.", "edit.error.save_goto_target"},
    {"Could not save the repeat options.", "edit.error.save_repeat_options"},
    {"Could not save the fade-in settings.", "edit.error.save_fade_in"},
    {"Could not save the fade-out settings.", "edit.error.save_fade_out"},
    {"Could not save the end crossfade settings.", "edit.error.save_end_crossfade"},
    {"Could not save the nominal volume.", "edit.error.save_nominal"},
    {"EDIT Play failed.", "edit.error.play"},
    {"EDIT Pause failed.", "edit.error.pause"},
    {"Failed to stop EDIT.", "edit.error.stop"},
    {"Could not determine the EDIT scan position.", "edit.error.scan_position"},
    {"Failed to prepare EDIT for rewind.", "edit.error.prepare_rewind"},
    {"EDIT scan failed.", "edit.error.scan"},
    {"Failed to restore normal EDIT playback.", "edit.error.restore_playback"},
    {"EDIT seek failed.", "edit.error.seek"},
    {"EDIT ERROR | Only EDIT playback was stopped", "edit.error.playback_only_stopped"},
};

} // namespace

// The name also decides whether the monitor glows; an empty one counts as no file, just as after
// clearCurrentFile.
void EditPanel::setCurrentFile(const QString& name, const QString& toolTip)
{
    d->file.name = name;
    d->file.toolTip = toolTip;
    refreshFileLabel();
}

void EditPanel::clearCurrentFile()
{
    d->file.name.clear();
    d->file.toolTip.clear();
    refreshFileLabel();
}

// An empty name shows the "none" text and drops the tooltip, so nothing of the previous item
// remains. The accessible name is set in both cases because it says more than the visible label.
void EditFileLine::update()
{
    if (name.isEmpty()) {
        label->setText(kelmar::trId("program.file.none"));
        label->setToolTip(QString());
        label->setAccessibleName(kelmar::trId("edit.file.none_accessible"));
        return;
    }
    label->setText(name);
    label->setToolTip(kelmar::plainToolTip(toolTip));
    label->setAccessibleName(kelmar::fillPlaceholders(kelmar::trId("edit.file.current_accessible"), {name}));
}

void EditPanel::refreshFileLabel()
{
    update(); // the monitor's glow follows the file
    d->file.update();
}

// A widget paints beneath its children, so the glow drawn here shows around the monitor and not
// over the picture. Nothing is drawn without a loaded file.
void EditPanel::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!d->videoSurface || d->file.name.isEmpty())
        return;
    QWidget* monitor = d->videoSurface->parentWidget();
    QPainter painter(this);
    // The monitor may be nested in other widgets, so its corner is mapped into the panel's
    // coordinates first.
    paintPanelShadow(painter, QRectF(QRect(monitor->mapTo(this, QPoint(0, 0)), monitor->size())),
                     QColor(0x5f, 0xc3, 0x6a));
}

QWidget* EditPanel::videoSurface() const { return d->videoSurface; }

void EditPanel::showVideoSurface()
{
    // Dropping the image releases the last preview frame, so it cannot reappear when the preview
    // page is next shown.
    d->livePreview->setImage(QImage());
    d->monitorStack->setCurrentWidget(d->videoSurface);
}

void EditPanel::showLivePreviewImage(const QImage& image)
{
    // The image is set before the page is switched, so the page never opens on an older one.
    d->livePreview->setImage(image);
    d->monitorStack->setCurrentWidget(d->livePreview);
}

void EditTransportRow::setEnabled(bool enabled)
{
    for (QPushButton* button : buttons)
        button->setEnabled(enabled);
    if (!enabled) {
        setActiveProperty(rewind, false);
        setActiveProperty(forward, false);
    }
}

// The play button's "active" property doubles as the record of the last state shown. It must be
// read before it is set, so that the log gets a line only when the state changes.
void EditTransportRow::showPlaying(bool playing)
{
    if (play->property("active").toBool() != playing)
        qInfo("STATE EDIT playing= %s", playing ? "true" : "false");
    setActiveProperty(play, playing);
    // Pause is lit only when it is enabled and nothing plays, so a disabled row shows neither
    // highlight.
    setActiveProperty(pause, !playing && pause->isEnabled());
}

// The row must be enabled or disabled before setPlaying runs, because showPlaying looks at whether
// pause is enabled. Enabling therefore ends with pause lit, disabling with both dark.
void EditPanel::setTransportEnabled(bool enabled)
{
    d->seekBar->setEnabled(enabled);
    d->transport.setEnabled(enabled);
    setPlaying(false);
}

void EditPanel::setPlaying(bool playing) { d->transport.showPlaying(playing); }

// Takes over the reported PFL state, replacing what a local toggle assumed. Signals are blocked so
// that showing it is not taken for an operator's action.
void EditNominalStrip::showPfl(bool active, bool available, const QString& statusText)
{
    pflActive = active;
    pflAvailable = available;
    {
        const bool wasBlocked = pflButton->blockSignals(true);
        pflButton->setChecked(active);
        pflButton->setEnabled(available);
        pflButton->setToolTip(statusText);
        pflButton->setAccessibleName(QStringLiteral("PFL %1").arg(kelmar::trId(active ? "common.on" : "common.off")));
        pflButton->setAccessibleDescription(statusText);
        pflButton->blockSignals(wasBlocked);
    }
    // A style sheet does not re-evaluate a changed property by itself, hence the repolish. It is
    // skipped when the state is unchanged, as it costs a restyle.
    if (pflButton->property("pflActive").toBool() != active) {
        pflButton->setProperty("pflActive", active);
        repolish(pflButton);
    }
}

// Brings the checked state in line with pflActive, whether the toggle came from a click, which may
// already have flipped the button, or from another invocation.
void EditNominalStrip::showPflChecked()
{
    const bool wasBlocked = pflButton->blockSignals(true);
    pflButton->setChecked(pflActive);
    pflButton->blockSignals(wasBlocked);
}

// Keeps the levels as well as showing them. The description gives one decimal, so -12.34 reads as
// -12.3, with a suffix added only while clipping.
void EditNominalStrip::showMeterLevels(double leftDb, double rightDb, bool clipping)
{
    meterLeftDb = leftDb;
    meterRightDb = rightDb;
    meterClipping = clipping;
    meter->setLevels(leftDb, rightDb, clipping);
    meter->setAccessibleDescription(kelmar::fillPlaceholders(
        kelmar::trId("edit.audio_level.accessible"),
        {QString::number(leftDb, 'f', 1), QString::number(rightDb, 'f', 1),
         clipping ? kelmar::trId("audio.clipping_suffix") : QString()}));
}

void EditNominalStrip::showInputSignal(bool active, bool clipped)
{
    inputSignalActive = active;
    inputSignalClipped = clipped;
    inputSignal->setProperty("signalActive", active);
    inputSignal->setProperty("signalClipped", clipped);
    repolish(inputSignal);
    // Clipping takes precedence: with both flags set, the description speaks of clipping and not
    // merely of a detected signal.
    inputSignal->setAccessibleDescription(
        kelmar::trId(clipped ? "audio.input.clipping" : active ? "audio.input.detected" : "audio.input.none"));
}

void EditPanel::setPflActive(bool active, bool available, const QString& statusText)
{
    d->nominal.showPfl(active, available, statusText);
}

void EditPanel::setMeterLevels(double leftDb, double rightDb, bool clipping)
{
    d->nominal.showMeterLevels(leftDb, rightDb, clipping);
}

// The meter is reset first, then the kept values, the description and the signal lamp are brought
// back to the same idle state the strip starts with, -60 dB on both sides.
void EditPanel::resetMeter()
{
    d->nominal.meter->reset();
    setMeterLevels(-60.0, -60.0, false);
    setInputSignal(false, false);
}

void EditPanel::setInputSignal(bool active, bool clipped) { d->nominal.showInputSignal(active, clipped); }

// The detail belongs to the next status only. Both showStatusKey and setEditStatus clear it, even
// when they show no error, so it must be set just before the error it explains.
void EditPanel::setPendingErrorDetail(const QString& detail) { d->pendingErrorDetail = detail; }

void EditPanel::showStatusKey(const TranslatableText& text, bool error)
{
    if (error && d->userInfo)
        d->userInfo->showError(kSource, text, d->pendingErrorDetail);
    d->pendingErrorDetail.clear();
}

// Only errors reach the operator. A known text is shown translated through its key; any other is
// shown as it came, less its EDIT prefix.
void EditPanel::setEditStatus(const QString& text, bool error)
{
    if (!error || !d->userInfo) {
        d->pendingErrorDetail.clear();
        return;
    }
    for (const StatusKey& entry : kStatusKeys) {
        if (text == QLatin1String(entry.text)) {
            // showStatusKey uses the pending detail and clears it, so this path needs no clearing
            // of its own.
            showStatusKey(TranslatableText(entry.key), true);
            return;
        }
    }
    QString shown = text;
    // The order matters, and only the first match is removed. Were "EDIT " tried first, "EDIT
    // ERROR | x" would be shown as "ERROR | x" instead of "x".
    for (const char* prefix : {"EDIT ERROR | ", "EDIT | ", "EDIT "}) {
        if (shown.startsWith(QLatin1String(prefix))) {
            shown.remove(0, qsizetype(qstrlen(prefix)));
            break;
        }
    }
    d->userInfo->showErrorText(kSource, shown, d->pendingErrorDetail);
    d->pendingErrorDetail.clear();
}

void EditPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Texts set from code do not follow a language change by themselves, so they are set again
    // here.
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
}

} // namespace kelmar
