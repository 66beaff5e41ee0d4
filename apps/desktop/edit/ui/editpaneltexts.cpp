// The EDIT panel's texts, set at construction and again on every language change.
#include "edit/ui/editpanel.h"
#include "edit/ui/editpanel_p.h"
#include "panelkit/editcontrolmodule.h"
#include "panelkit/panelrules.h"
#include "widgets/audiometerwidget.h"
#include "widgets/rangemarkerslider.h"
#include "runtime/uilanguage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

namespace kelmar {

namespace {

// Writes translated captions, accessible names and tooltips into widgets the EDIT panel already
// holds. Constant tables match translation keys to widgets by array position, and apply() and
// applyDurationStepTexts() turn keys into text in the current language. EditPanel::retranslateUi()
// drives it all and can be run repeatedly: it overwrites the texts, fills the two selection lists
// again and replays the stored meter and signal state. Order matters for the fades, where the step
// buttons' texts are built from the spin boxes' accessible names.
struct Texts {
    const char* accessible;
    const char* tooltip;
};

// Keys are resolved when this runs, so the language in force at that moment decides the text. A
// null key leaves that property of the widget as it was.
void apply(QWidget* widget, const Texts& texts)
{
    if (texts.accessible)
        widget->setAccessibleName(kelmar::trId(texts.accessible));
    if (texts.tooltip)
        widget->setToolTip(kelmar::trId(texts.tooltip));
}

// In row order of the transport buttons.
constexpr Texts kTransportTexts[8] = {
    {"edit.jump_start.accessible", "edit.jump_start.tooltip"},
    {"edit.jump_in.accessible", "edit.jump_in.tooltip"},
    {"edit.rewind.accessible", "edit.rewind.tooltip"},
    {"edit.pause.accessible", "common.pause"},
    {"edit.play.accessible", "common.play"},
    {"edit.forward.accessible", "edit.forward.tooltip"},
    {"edit.jump_out.accessible", "edit.jump_out.tooltip"},
    {"edit.jump_end.accessible", "edit.jump_end.tooltip"},
};

// The caption key is kept apart from the other two because captions are upper-cased when set,
// which apply() does not do.
struct ModeTexts {
    const char* caption;
    Texts texts;
};
constexpr ModeTexts kStartModeTexts[2] = {
    {"common.pause", {"edit.start_pause.accessible", "edit.start_pause.tooltip"}},
    {"common.play", {"edit.start_play.accessible", "edit.start_play.tooltip"}},
};
// Row i belongs to endButtons[i], so moving a row gives a button another mode's texts. The loops
// in retranslateUi() use the literal sizes 2 and 5, which have to change together with these
// tables and the button arrays.
constexpr ModeTexts kEndModeTexts[5] = {
    {"common.stop", {"edit.end_stop.accessible", "edit.end_stop.tooltip"}},
    {"common.pause", {"edit.end_pause.accessible", "edit.end_pause.tooltip"}},
    {"common.repeat", {"edit.end_repeat.accessible", "edit.end_repeat.tooltip"}},
    {"common.next", {"edit.end_next.accessible", "edit.end_next.tooltip"}},
    {"common.goto", {"edit.end_goto.accessible", "edit.end_goto.tooltip"}},
};

struct FadeTexts {
    const char* caption;
    const char* accessible;
    const char* tooltip;
    const char* durationAccessible;
};
constexpr FadeTexts kFadeTexts[3] = {
    {"edit.fade_in", "edit.fade_in.accessible", "edit.fade_in.tooltip", "edit.fade_in_duration.accessible"},
    {"edit.fade_out", "edit.fade_out.accessible", "edit.fade_out.tooltip", "edit.fade_out_duration.accessible"},
    {"edit.end_crossfade", "edit.end_crossfade.accessible", "edit.end_crossfade.tooltip",
     "edit.end_crossfade_duration.accessible"},
};

// Builds the texts of a duration field's two step buttons around the field's own accessible name,
// which tells the buttons of the different fades apart. The name is read from the spin box, so it
// must already be in the current language.
void applyDurationStepTexts(const QWidget* spinBox, QWidget* increase, QWidget* decrease)
{
    for (const auto& [button, key] : {std::pair{increase, "edit.duration.increase.accessible"},
                                      std::pair{decrease, "edit.duration.decrease.accessible"}}) {
        const QString text = kelmar::fillPlaceholders(kelmar::trId(key), {spinBox->accessibleName()});
        button->setAccessibleName(text);
        button->setToolTip(text);
    }
}

} // namespace

void EditPanel::retranslateUi()
{
    applyDelayControlTexts(d->nominal.delaySpin, "audio.delay.nominal");
    updateEqButtonState(d->nominal.eqButton, d->nominal.eq, "edit.eq.title");

    if (auto* monitor = findChild<QWidget*>(QStringLiteral("editMonitor")))
        monitor->setAccessibleName(kelmar::trId("edit.monitor_accessible"));
    d->nominal.meter->setAccessibleName(kelmar::trId("edit.meter_accessible"));
    d->seekBar->setAccessibleName(kelmar::trId("edit.seek_accessible"));
    refreshFileLabel();

    d->sectionTitle->setText(kelmar::trId("edit.section"));
    d->transport.module->setAccessibleName(kelmar::trId("edit.transport.accessible"));
    retitleEditControlModule(this, "editPointsModule", "edit.points.title", "edit.points.accessible");
    retitleEditControlModule(this, "editStartModeModule", "edit.start_mode.title", "edit.start_mode.accessible");
    retitleEditControlModule(this, "editEndModeModule", "edit.end_mode.title", "edit.end_mode.accessible");

    // The button count bounds this loop, so kTransportTexts needs a row for each button; a ninth
    // button without a ninth row would read past the table.
    for (std::size_t i = 0; i < d->transport.buttons.size(); ++i)
        apply(d->transport.buttons[i], kTransportTexts[i]);
    d->points.setIn->setText(kelmar::trId("edit.set_in"));
    apply(d->points.setIn, {"edit.set_in.accessible", "edit.set_in.tooltip"});
    d->points.setOut->setText(kelmar::trId("edit.set_out"));
    apply(d->points.setOut, {"edit.set_out.accessible", "edit.set_out.tooltip"});
    apply(d->points.inTime, {"edit.in_time.accessible", "edit.in_time.tooltip"});
    apply(d->points.outTime, {"edit.out_time.accessible", "edit.out_time.tooltip"});

    // Upper-casing is applied to the translated text here and not in the translations, because
    // keys such as common.pause also serve elsewhere as written, for example as the transport
    // button's tooltip.
    for (int i = 0; i < 2; ++i)
        d->modes.startButtons[i]->setText(kelmar::trId(kStartModeTexts[i].caption).toUpper());
    for (int i = 0; i < 5; ++i)
        d->modes.endButtons[i]->setText(kelmar::trId(kEndModeTexts[i].caption).toUpper());
    for (int i = 0; i < 2; ++i)
        apply(d->modes.startButtons[i], kStartModeTexts[i].texts);
    for (int i = 0; i < 5; ++i)
        apply(d->modes.endButtons[i], kEndModeTexts[i].texts);

    for (int i = 0; i < 3; ++i)
        d->modes.fades[i].checkBox->setText(kelmar::trId(kFadeTexts[i].caption));
    for (int i = 0; i < 3; ++i)
        d->modes.fades[i].checkBox->setAccessibleName(kelmar::trId(kFadeTexts[i].accessible));
    // Must come before the step buttons' texts below, which read these names back; in the other
    // order the buttons would carry the field name from before this call.
    for (int i = 0; i < 3; ++i)
        d->modes.fades[i].spinBox->setAccessibleName(kelmar::trId(kFadeTexts[i].durationAccessible));
    for (const EditFadeControl& fade : d->modes.fades)
        applyDurationStepTexts(fade.spinBox, fade.stepper.increaseButton, fade.stepper.decreaseButton);
    for (int i = 0; i < 3; ++i)
        d->modes.fades[i].checkBox->setToolTip(kelmar::trId(kFadeTexts[i].tooltip));

    d->gotoTarget.label->setText(kelmar::trId("edit.goto_target"));
    apply(d->gotoTarget.combo, {"edit.goto_target.accessible", "edit.goto_target.tooltip"});
    d->gotoTarget.rowsShown = false; // the rows' texts are in the new language
    d->gotoTarget.populate(d->settings ? d->settings->gotoTargetItemId : 0);

    d->repeat.optionLabel->setText(kelmar::trId("edit.repeat_option"));
    d->repeat.countLabel->setText(kelmar::trId("edit.repeat_count"));
    d->repeat.endModeLabel->setText(kelmar::trId("edit.repeat_end_mode"));
    apply(d->repeat.count, {"edit.repeat_count.accessible", "edit.repeat_count.tooltip"});
    // The step buttons show their accessible name as the tooltip too, hence the same key twice.
    apply(d->repeat.stepper.increaseButton,
          {"edit.repeat_count.increase.accessible", "edit.repeat_count.increase.accessible"});
    apply(d->repeat.stepper.decreaseButton,
          {"edit.repeat_count.decrease.accessible", "edit.repeat_count.decrease.accessible"});
    apply(d->repeat.endMode, {"edit.repeat_end_mode.accessible", "edit.repeat_end_mode.tooltip"});
    // The saved end mode is handed over again, or 1 when there are no settings.
    d->repeat.populateEndModes(d->settings ? playlistEnumValue(d->settings->repeatEndMode) : 1);

    d->nominal.panel->setAccessibleName(kelmar::trId("edit.nominal_strip.accessible"));
    d->nominal.inputSignal->setAccessibleName(kelmar::trId("edit.input_signal.accessible"));
    d->nominal.title->setText(kelmar::trId("edit.nominal_volume"));

    // The accessible descriptions of the In and Out buttons are translated texts chosen by state,
    // so the state is evaluated again to get them in the new language.
    refreshPointIndicators();
    // The stored levels and flags are fed back unchanged, so the reading stays the same while the
    // setters run again under the new language.
    setMeterLevels(d->nominal.meterLeftDb, d->nominal.meterRightDb, d->nominal.meterClipping);
    setInputSignal(d->nominal.inputSignalActive, d->nominal.inputSignalClipped);
}

} // namespace kelmar
