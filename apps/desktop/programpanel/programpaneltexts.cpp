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

namespace {

QString tx(const char* key) { return kelmar::trId(key); }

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

void setModuleTitle(QWidget* module, const QString& text)
{
    if (!module)
        return;
    if (auto* title = module->findChild<QLabel*>(QStringLiteral("programControlModuleTitle")))
        title->setText(text);
}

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

void ProgramPanel::retranslateUi()
{
    applyDelayControlTexts(d->itemDelay->spinBox(), "audio.delay.item");
    applyDelayControlTexts(d->masterDelay->spinBox(), "audio.delay.master");
    updateEqButtonState(d->itemEqButton, d->itemEqTenthsDb.data(), "item.eq.title");
    updateMasterEqState();

    d->timerTitle->setText(tx("operator_timer.title"));
    setButton(d->timerSettings, tx("settings.title"), QString(), tx("operator_timer.settings"));
    d->timerStart->setText(tx("operator_timer.start"));
    d->timerPause->setText(tx("common.pause"));
    d->timerReset->setText(tx("operator_timer.reset"));
    d->timerRemaining->setAccessibleName(tx("operator_monitor.remaining"));
    updateOperatorTimer(d->operatorTimerState);

    d->backgroundTitleAction->setText(tx("settings.background.color"));
    static constexpr const char* kColorKeys[4] = {"settings.background.black", "settings.background.green",
                                                  "settings.background.blue", "settings.background.white"};
    for (int i = 0; i < 4; ++i)
        d->colorActions[i]->setText(tx(kColorKeys[i]));
    d->otherColorAction->setText(tx("settings.background.other"));
    d->backgroundColorMenu->setTitle(tx("settings.category.player_background"));
    updateBackgroundColorButton();

    setLabel(this, "programSectionTitle", tx("program.section"));
    setAccessible(this, "programActionPanel", "program.actions.accessible");
    setAccessible(this, "programEffectsActionPanel", "program.effects.accessible");
    setAccessible(this, "programTransportActionPanel", "program.transport.accessible");
    setAccessible(this, "programFtbActionPanel", "program.ftb.accessible");
    d->itemMeter->setAccessibleName(tx("program.item_meter.accessible"));
    d->masterMeter->setAccessibleName(tx("program.master_meter.accessible"));
    setButton(d->offAir, tx("program.off_air"));
    setButton(d->ftb, QStringLiteral("FTB"));
    setButton(d->dskOnButton, QStringLiteral("DSK"));
    setButton(d->dskPlayButton, tx("common.play").toUpper(), tx("program.dsk.play.tooltip"), tx("program.dsk.play.tooltip"));
    setButton(d->dskPauseButton, tx("common.pause").toUpper(), tx("program.dsk.pause.tooltip"),
              tx("program.dsk.pause.tooltip"));
    setButton(d->pause, tx("common.pause").toUpper());
    setButton(d->play, tx("common.play").toUpper());
    setButton(d->offAir, QString(), tx("program.off_air.accessible"));
    setButton(d->ftb, QString(), tx("program.ftb.accessible"));
    setButton(d->pause, QString(), tx("program.pause.accessible"));
    setButton(d->play, QString(), tx("program.play.accessible"));
    d->seekBar->setAccessibleName(tx("program.seek.accessible"));

    setButton(d->totalModeButton, tx("program.remaining.total_mode"), tx("program.remaining.total_mode.accessible"),
              tx("program.remaining.total_mode.tooltip"));
    d->remainingModule->setAccessibleName(tx("program.remaining.panel_accessible"));
    setModuleTitle(d->remainingModule, tx("program.remaining.title"));
    d->endModeModule->setAccessibleName(tx("program.end_mode.panel_accessible"));
    setModuleTitle(d->endModeModule, tx("edit.end_mode.title"));

    d->rateModule->setAccessibleName(tx("program.playback_rate.panel_accessible"));
    setModuleTitle(d->rateModule, tx("program.playback_rate.title"));
    for (QPushButton* button : d->rateButtons) {
        const QString text = kelmar::fillPlaceholders(tx("program.playback_rate.button.accessible"), {button->text()});
        setButton(button, QString(), text, text);
    }

    d->bgmModule->setAccessibleName(tx("program.bgm.panel_accessible"));
    setModuleTitle(d->bgmModule, tx("program.bgm.title"));
    setButton(d->bgmStop, tx("common.stop").toUpper(), tx("program.bgm.stop.accessible"));
    setButton(d->bgmPlay, tx("common.play").toUpper(), tx("program.bgm.play.accessible"));
    setButton(d->bgmPause, tx("common.pause").toUpper(), tx("program.bgm.pause.accessible"));
    d->bgmSignal->setAccessibleName(tx("program.bgm.signal.accessible"));
    const QString bgm = QStringLiteral("BGM");
    retranslateFadeControl(d->bgmFadeIn, bgm, tx("edit.fade_in"));
    retranslateFadeControl(d->bgmFadeOut, bgm, tx("edit.fade_out"));

    updateDocumentNavigation(d->documentNavigationShown, d->documentPreviousAvailable, d->documentNextAvailable,
                             d->documentPosition, d->documentCount, d->documentNavigationBusy);

    d->strip->setAccessibleName(tx("program.audio.accessible"));
    d->itemInputSignal->setText(QStringLiteral("SIG"));
    d->itemInputSignal->setAccessibleName(tx("program.input_signal.accessible"));
    setButton(d->mute, tx("program.mute"), tx("program.mute.accessible"), tx("program.mute.tooltip"));
    const bool bgmMode = d->bgmFaderButton->isChecked();
    d->itemFaderLabel->setText(bgmMode ? bgm : tx("program.item"));
    d->bgmFaderButton->setText(tx(bgmMode ? "program.bgm.show_item_fader" : "program.bgm.show_fader"));
    d->masterFaderLabel->setText(tx("program.master"));
    retranslateFadeControl(d->itemFadeIn, tx("program.item"), tx("edit.fade_in"));
    retranslateFadeControl(d->itemFadeOut, tx("program.item"), tx("edit.fade_out"));
    retranslateFadeControl(d->masterFadeIn, tx("program.master"), tx("edit.fade_in"));
    retranslateFadeControl(d->masterFadeOut, tx("program.master"), tx("edit.fade_out"));

    if (d->playPauseShortcutText.isEmpty())
        d->play->setToolTip(tx("program.play.tooltip"));
    else
        setPlayPauseShortcutHint(d->playPauseShortcutText);

    updateFileLabel();
    updateRemainingTime();
    updateEndModeDisplay();
    updateDskState();
    setItemInputSignalState(d->itemSignalActive, d->itemSignalClipped);
    updateBgmState();
}

void ProgramPanel::retranslateFadeControl(const FadeControlWidgets& group, const QString& target,
                                          const QString& direction)
{
    const QString name = QStringLiteral("%1 %2").arg(target, direction);
    setButton(group.button, QString(), name, name);
    group.spinBox->setAccessibleName(kelmar::fillPlaceholders(tx("program.manual_fade_duration.accessible"), {target, direction}));
    for (const auto& [button, key] : {std::pair{group.increaseButton, "edit.duration.increase.accessible"},
                                      std::pair{group.decreaseButton, "edit.duration.decrease.accessible"}}) {
        const QString text = kelmar::fillPlaceholders(tx(key), {group.spinBox->accessibleName()});
        setButton(button, QString(), text, text);
    }
}

void ProgramPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
}
