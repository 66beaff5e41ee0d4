// The ON AIR panel's texts, set at construction and again on every language change.
#include "panelkit/audiodelaycontrol.h"
#include "panelkit/panelrules.h"
#include "programpanel/programpanel.h"
#include "programpanel/programpanel_p.h"
#include "runtime/uilanguage.h"
#include "widgets/audiometerwidget.h"
#include "widgets/hardwarepanelwidget.h"
#include "widgets/rangemarkerslider.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

namespace kelmar {

namespace {

// Writes the panel's translated texts into widgets that already exist. changeEvent() reacts to a
// language change by calling retranslateUi(), which sets fixed texts directly and then has the
// update functions rebuild texts that depend on state, passing them the values the panel already
// holds. Small helpers find widgets by object name or set only some of a button's texts.
QString tx(const char* key) { return kelmar::trId(key); }

// Searches all descendants of root by object name. A missing label is skipped silently, so a
// renamed object simply keeps its old text.
void setLabel(QWidget* root, const char* name, const QString& text)
{
    if (auto* label = root->findChild<QLabel*>(QLatin1String(name)))
        label->setText(text);
}

void setAccessible(QWidget* root, const char* name, const char* key)
{
    if (auto* widget = root->findChild<QWidget*>(QLatin1String(name)))
        widget->setAccessibleName(tx(key));
}

// The modules' title labels share one object name, so the search must start at the module;
// starting at the panel would find the same title for each of them.
void setModuleTitle(QWidget* module, const QString& text)
{
    if (!module)
        return;
    if (auto* title = module->findChild<QLabel*>(QStringLiteral("programControlModuleTitle")))
        title->setText(text);
}

// A null QString means "leave this as it is", while an empty but non-null one clears the text. For
// example, setButton(button, QString(), name) changes the accessible name and keeps the caption
// and tooltip.
void setButton(QAbstractButton* button, const QString& text, const QString& accessible = QString(),
               const QString& tooltip = QString())
{
    if (!text.isNull())
        button->setText(text);
    if (!accessible.isNull())
        button->setAccessibleName(accessible);
    if (!tooltip.isNull())
        button->setToolTip(tooltip);
}

} // namespace

// Uses the members of d without null checks, so it may run only once the whole panel is built. It
// can be repeated at any time after that, as it creates no widgets.
void ProgramPanel::retranslateUi()
{
    // These keys match the ones given to makeAudioDelayControl() when the strip is built; change
    // them in both places.
    applyDelayControlTexts(d->audio.itemDelay->spinBox(), "audio.delay.item");
    applyDelayControlTexts(d->audio.masterDelay->spinBox(), "audio.delay.master");
    updateEqButtonState(d->audio.itemEqButton, d->eq.itemTenthsDb.data(), "item.eq.title");
    updateMasterEqState();

    d->timer.title->setText(tx("operator_timer.title"));
    setButton(d->timer.settings, tx("settings.title"), QString(), tx("operator_timer.settings"));
    d->timer.start->setText(tx("operator_timer.start"));
    d->timer.pause->setText(tx("common.pause"));
    d->timer.reset->setText(tx("operator_timer.reset"));
    d->timer.remaining->setAccessibleName(tx("operator_monitor.remaining"));
    // The timer is given its own stored state again, which renews the texts derived from it
    // without starting a new state.
    updateOperatorTimer(d->timer.state);

    d->background.titleAction->setText(tx("settings.background.color"));
    // Keys and actions are paired by index, so the order here must follow the order of
    // colorActions: index 1, for example, puts the green text on the second action.
    static constexpr const char* kColorKeys[4] = {"settings.background.black", "settings.background.green",
                                                  "settings.background.blue", "settings.background.white"};
    for (int i = 0; i < 4; ++i)
        d->background.colorActions[i]->setText(tx(kColorKeys[i]));
    d->background.otherAction->setText(tx("settings.background.other"));
    d->background.menu->setTitle(tx("settings.category.player_background"));
    d->background.update();

    setLabel(this, "programSectionTitle", tx("program.section"));
    setAccessible(this, "programActionPanel", "program.actions.accessible");
    setAccessible(this, "programEffectsActionPanel", "program.effects.accessible");
    setAccessible(this, "programTransportActionPanel", "program.transport.accessible");
    setAccessible(this, "programFtbActionPanel", "program.ftb.accessible");
    d->audio.itemMeter->setAccessibleName(tx("program.item_meter.accessible"));
    d->audio.masterMeter->setAccessibleName(tx("program.master_meter.accessible"));
    d->audio.bgmMeter->setAccessibleName(tx("program.bgm.meter.accessible"));
    d->audio.bgmMeter->setToolTip(tx("program.bgm.meter.accessible"));
    setButton(d->transport.offAir, tx("program.off_air"));
    setButton(d->transport.ftb, QStringLiteral("FTB"));
    setButton(d->dsk.onButton, QStringLiteral("DSK"));
    setButton(d->dsk.playButton, tx("common.play").toUpper(), tx("program.dsk.play.tooltip"), tx("program.dsk.play.tooltip"));
    setButton(d->dsk.pauseButton, tx("common.pause").toUpper(), tx("program.dsk.pause.tooltip"),
              tx("program.dsk.pause.tooltip"));
    setButton(d->transport.pause, tx("common.pause").toUpper());
    setButton(d->transport.play, tx("common.play").toUpper());
    // The captions were set above; the null first argument keeps them while the accessible names
    // are added.
    setButton(d->transport.offAir, QString(), tx("program.off_air.accessible"));
    setButton(d->transport.ftb, QString(), tx("program.ftb.accessible"));
    setButton(d->transport.pause, QString(), tx("program.pause.accessible"));
    setButton(d->transport.play, QString(), tx("program.play.accessible"));
    d->seekBar->setAccessibleName(tx("program.seek.accessible"));

    setButton(d->remaining.totalModeButton, tx("program.remaining.total_mode"), tx("program.remaining.total_mode.accessible"),
              tx("program.remaining.total_mode.tooltip"));
    d->remaining.module->setAccessibleName(tx("program.remaining.panel_accessible"));
    setModuleTitle(d->remaining.module, tx("program.remaining.title"));
    d->endMode.module->setAccessibleName(tx("program.end_mode.panel_accessible"));
    setModuleTitle(d->endMode.module, tx("edit.end_mode.title"));

    d->rate.module->setAccessibleName(tx("program.playback_rate.panel_accessible"));
    setModuleTitle(d->rate.module, tx("program.playback_rate.title"));
    for (QPushButton* button : d->rate.buttons) {
        // The rate is taken from the button's own caption, which stays untouched. A button showing
        // 0.5, say, has 0.5 filled into the translated sentence, which then serves as both
        // accessible name and tooltip.
        const QString text = kelmar::fillPlaceholders(tx("program.playback_rate.button.accessible"), {button->text()});
        setButton(button, QString(), text, text);
    }

    d->bgm.module->setAccessibleName(tx("program.bgm.panel_accessible"));
    setModuleTitle(d->bgm.module, tx("program.bgm.title"));
    setButton(d->bgm.stop, tx("common.stop").toUpper(), tx("program.bgm.stop.accessible"));
    setButton(d->bgm.play, tx("common.play").toUpper(), tx("program.bgm.play.accessible"));
    setButton(d->bgm.pause, tx("common.pause").toUpper(), tx("program.bgm.pause.accessible"));
    d->bgm.signal->setAccessibleName(tx("program.bgm.signal.accessible"));
    d->bgm.showSignal();
    const QString bgm = QStringLiteral("BGM");
    retranslateFadeControl(d->bgm.fadeIn, bgm, tx("edit.fade_in"));
    retranslateFadeControl(d->bgm.fadeOut, bgm, tx("edit.fade_out"));

    // All six arguments are the values last stored, so the navigation texts are renewed while its
    // position and availability stay the same.
    updateDocumentNavigation(d->navigation.shown, d->navigation.previousAvailable, d->navigation.nextAvailable,
                             d->navigation.position, d->navigation.count, d->navigation.busy);

    d->audio.panel->setAccessibleName(tx("program.audio.accessible"));
    d->audio.itemInputSignal->setText(QStringLiteral("SIG"));
    d->audio.itemInputSignal->setAccessibleName(tx("program.input_signal.accessible"));
    setButton(d->audio.mute, tx("program.mute"), tx("program.mute.accessible"), tx("program.mute.tooltip"));
    // The label names the fader on show, the button names the one it would switch to. When
    // checked, the label reads BGM and the button offers the item fader; when unchecked, the label
    // reads item and the button offers BGM.
    const bool bgmMode = d->bgm.faderButton->isChecked();
    d->audio.itemFaderLabel->setText(bgmMode ? bgm : tx("program.item"));
    d->bgm.faderButton->setText(tx(bgmMode ? "program.bgm.show_item_fader" : "program.bgm.show_fader"));
    d->audio.masterFaderLabel->setText(tx("program.master"));
    retranslateFadeControl(d->audio.itemFadeIn, tx("program.item"), tx("edit.fade_in"));
    retranslateFadeControl(d->audio.itemFadeOut, tx("program.item"), tx("edit.fade_out"));
    retranslateFadeControl(d->audio.masterFadeIn, tx("program.master"), tx("edit.fade_in"));
    retranslateFadeControl(d->audio.masterFadeOut, tx("program.master"), tx("edit.fade_out"));

    // With a shortcut set, the tooltip has to mention it, so the hint function writes it; the
    // plain tooltip is used only when there is no shortcut text.
    if (d->transport.playPauseShortcutText.isEmpty())
        d->transport.play->setToolTip(tx("program.play.tooltip"));
    else
        setPlayPauseShortcutHint(d->transport.playPauseShortcutText);

    updateFileLabel();
    updateRemainingTime();
    d->endMode.update();
    d->dsk.update();
    // The stored flags are passed back in, so a language change does not reset the signal lamp.
    setItemInputSignalState(d->audio.itemSignalActive, d->audio.itemSignalClipped);
    d->bgm.update();
}

// Names the button, the duration box and its two step buttons from one target and direction. If
// the target is BGM and the direction reads "Fade in", the button is called "BGM Fade in".
void ProgramPanel::retranslateFadeControl(const FadeControlWidgets& group, const QString& target,
                                          const QString& direction)
{
    // Both values are filled in by one arg() call, so a percent sign with a digit inside the
    // target is not taken for a placeholder.
    const QString name = QStringLiteral("%1 %2").arg(target, direction);
    setButton(group.button, QString(), name, name);
    group.spinBox->setAccessibleName(kelmar::fillPlaceholders(tx("program.manual_fade_duration.accessible"), {target, direction}));
    // Must come after the spin box has its new accessible name, because the step buttons' texts
    // are built from it; earlier, they would still carry the previous language.
    for (const auto& [button, key] : {std::pair{group.increaseButton, "edit.duration.increase.accessible"},
                                      std::pair{group.decreaseButton, "edit.duration.decrease.accessible"}}) {
        const QString text = kelmar::fillPlaceholders(tx(key), {group.spinBox->accessibleName()});
        setButton(button, QString(), text, text);
    }
}

void ProgramPanel::changeEvent(QEvent* event)
{
    // The base class handles each change first, then only a language change rewrites the texts;
    // style, font and enabled changes pass through without that work.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
}

} // namespace kelmar
