// The ON AIR panel's audio controls: gains, the BGM fader mode, manual and automatic fades, meters,
// mute, the item delay and the item and master equaliser windows.
#include "panelkit/audiodelaycontrol.h"
#include "panelkit/equalizereditor.h"
#include "panelkit/panelrules.h"
#include "panelkit/vstbutton.h"
#include "programpanel/programpanel.h"
#include "programpanel/programpanel_p.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "widgets/audiofaderwidget.h"
#include "widgets/audiometerwidget.h"
#include "widgets/hardwarepanelwidget.h"

#include <QDoubleSpinBox>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kelmar {

namespace {

qint64 durationMs(double seconds) { return qint64(kelmar::roundHalfAway(seconds * 1000.0)); }

// Gives a plus sign to gains above zero: 3 reads +3.0 dB, 0 reads 0.0 dB and -1.5 reads -1.5 dB,
// with the locale's decimal separator.
QString masterGainText(double db, const QLocale& locale)
{
    return (db > 0.0 ? QStringLiteral("+") : QString()) + locale.toString(db, 'f', 1) + QStringLiteral(" dB");
}

} // namespace

double ProgramPanel::itemVolume() const { return d->audio.itemFader->linearGain(); }
double ProgramPanel::bgmVolume() const { return d->audio.bgmFader->linearGain(); }
double ProgramPanel::masterVolume() const { return d->audio.masterFader->linearGain(); }

kelmar::ProgramAudioPanel::EqGains ProgramPanel::masterEq() const
{
    return {d->eq.masterDb[0], d->eq.masterDb[1], d->eq.masterDb[2]};
}

// The earlier block state is restored rather than cleared, so a caller that had already blocked
// the fader keeps its block.
void ProgramPanel::setBgmVolume(double linearGain)
{
    const bool wasBlocked = d->audio.bgmFader->blockSignals(true);
    d->audio.bgmFader->setLinearGain(linearGain);
    d->audio.bgmFader->blockSignals(wasBlocked);
}

// The ITEM fade ends first, as its next step would overwrite the new level; a MASTER fade goes on.
// The remembered gain is read back from the fader after the move, so later fade factors scale the
// level the fader took.
void ProgramPanel::setItemFaderLevel(int tenthsDb)
{
    if (d->fade.target == ManualFadeTarget::ItemFader)
        stopManualFade();
    d->fade.itemLevelOverridden = false;
    d->audio.itemFader->setValue(tenthsDb);
    d->fade.rememberedItemGain = d->audio.itemFader->linearGain();
}

// Each factor applies to the remembered gain, not to the current one, so repeated calls do not
// compound: with 0.8 remembered, 0.5 gives 0.4 and a following 0.25 gives 0.2. Factors above 1
// count as 1.
void ProgramPanel::setItemFadeFactor(double factor)
{
    if (d->fade.itemLevelOverridden)
        return;
    d->audio.itemFader->setLinearGain(std::clamp(factor, 0.0, 1.0) * d->fade.rememberedItemGain);
}

bool ProgramPanel::isMasterFaderAtMinimum() const { return d->audio.masterFader->value() == d->audio.masterFader->minimum(); }

// The check mark follows the explicit mute, and both states go to the style as properties. Qt does
// not restyle on a property change by itself, hence the repolish.
void ProgramPanel::setMasterMuteState(bool explicitlyMuted, bool effectivelyMuted)
{
    d->audio.mute->setChecked(explicitlyMuted);
    d->audio.mute->setProperty("effectivelyMuted", effectivelyMuted);
    d->audio.mute->setProperty("explicitlyMuted", explicitlyMuted);
    repolish(d->audio.mute);
}

void ProgramPanel::setBgmFaderModeAvailable(bool available)
{
    // Changed before the button, so a slot run by the uncheck already gets false from
    // isBgmFaderModeActive.
    d->bgm.faderModeAvailable = available;
    if (!available)
        d->bgm.faderButton->setChecked(false);
    d->bgm.faderButton->setVisible(available);
    d->bgm.module->setVisible(available);
}

bool ProgramPanel::isBgmFaderModeActive() const { return d->bgm.faderModeAvailable && d->audio.bgmFaderModeActive; }

qint64 ProgramPanel::bgmFadeInDurationMs() const { return durationMs(d->bgm.fadeIn.durationSeconds); }
qint64 ProgramPanel::bgmFadeOutDurationMs() const { return durationMs(d->bgm.fadeOut.durationSeconds); }

bool ProgramPanel::setItemMeterLevels(double leftDb, double rightDb, bool clipped)
{
    return d->audio.itemMeter->setLevels(leftDb, rightDb, clipped);
}

bool ProgramPanel::setMasterMeterLevels(double leftDb, double rightDb, bool clipped)
{
    return d->audio.masterMeter->setLevels(leftDb, rightDb, clipped);
}

bool ProgramPanel::setBgmMeterLevels(double leftDb, double rightDb, bool clipped)
{
    return d->audio.bgmMeter->setLevels(leftDb, rightDb, clipped);
}

void ProgramPanel::resetAudioMeters()
{
    d->audio.bgmMeter->reset();
    d->audio.itemMeter->reset();
    d->audio.masterMeter->reset();
    setItemInputSignalState(false, false);
}

void ProgramPanel::setItemInputSignalState(bool active, bool clipped)
{
    d->audio.itemSignalActive = active;
    d->audio.itemSignalClipped = clipped;
    d->audio.itemInputSignal->setProperty("signalActive", active);
    d->audio.itemInputSignal->setProperty("signalClipped", clipped);
    repolish(d->audio.itemInputSignal);
    d->audio.itemInputSignal->setAccessibleDescription(
        kelmar::trId(clipped ? "audio.input.clipping" : active ? "audio.input.detected" : "audio.input.none"));
}

void ProgramPanel::setItemDelayFrames(int frames)
{
    QSpinBox* spin = d->audio.itemDelay->spinBox();
    const bool wasBlocked = spin->blockSignals(true);
    spin->setValue(frames);
    spin->blockSignals(wasBlocked);
}

int ProgramPanel::itemDelayFrames() const { return d->audio.itemDelay->spinBox()->value(); }

void ProgramPanel::setItemEq(const std::array<int, 3>& tenthsDb)
{
    d->eq.itemTenthsDb = tenthsDb;
    updateEqButtonState(d->audio.itemEqButton, tenthsDb.data(), "item.eq.title");
    if (d->eq.itemWindow)
        d->eq.itemWindow->setBandValues(tenthsDb);
}

std::array<int, 3> ProgramPanel::itemEq() const { return d->eq.itemTenthsDb; }

// Swaps which set of controls the ITEM side of the strip shows. Visibility changes and levels do
// not, so the hidden fader keeps its gain; the MASTER side stays as it is.
void ProgramPanel::applyBgmFaderMode(bool checked)
{
    d->audio.bgmFaderModeActive = checked;
    d->audio.itemFaderLabel->setText(checked ? QStringLiteral("BGM") : kelmar::trId("program.item"));
    d->bgm.faderButton->setText(kelmar::trId(checked ? "program.bgm.show_item_fader" : "program.bgm.show_fader"));
    for (QWidget* w : {static_cast<QWidget*>(d->audio.bgmFader), static_cast<QWidget*>(d->audio.bgmMeter),
                       d->bgm.fadeIn.container, d->bgm.fadeOut.container})
        w->setVisible(checked);
    for (QWidget* w : {static_cast<QWidget*>(d->audio.itemFader), d->audio.itemMeterContainer,
                       d->audio.itemFadeIn.container, d->audio.itemFadeOut.container,
                       static_cast<QWidget*>(d->audio.itemEqButton), static_cast<QWidget*>(d->audio.itemDelay)})
        w->setVisible(!checked);
}

// The filter runs before the fader handles the press, so the fade has ended by the time the fader
// reacts. A double click is checked too, because its second press arrives as a separate event
// type.
bool ProgramPanel::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == d->audio.itemFader || watched == d->audio.masterFader) &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        takeOverFader(static_cast<QWidget*>(watched));
    return QWidget::eventFilter(watched, event);
}

// Both faders share one animation, so this ends a fade on either of them. For ITEM it also shuts
// out setItemFadeFactor, until setItemFaderLevel sets a new level.
void ProgramPanel::takeOverFader(QWidget* fader)
{
    stopManualFade();
    if (fader == d->audio.itemFader)
        d->fade.itemLevelOverridden = true;
}

// Leaves the fader at the gain the fade had reached. It may be called with no fade running, and
// the button pointer clears itself if the button is deleted.
void ProgramPanel::stopManualFade()
{
    if (d->fade.animation)
        d->fade.animation->stop();
    if (d->fade.button)
        setActiveProperty(d->fade.button, false);
    d->fade.target = ManualFadeTarget::None;
    d->fade.button = nullptr;
}

// Runs from the fader's present gain to endGain, so the fade starts without a jump, and takes the
// full duration however short the distance. The widget passed must be an AudioFaderWidget, because
// the cast is unchecked.
void ProgramPanel::startManualFade(QWidget* fader, QPushButton* button, double durationSeconds, double endGain,
                                   ManualFadeTarget target)
{
    stopManualFade();
    d->fade.target = target;
    d->fade.button = button;
    setActiveProperty(button, true);
    // Set at the start, so automatic factors do not pull against the fade.
    if (target == ManualFadeTarget::ItemFader)
        d->fade.itemLevelOverridden = true;
    auto* slider = static_cast<AudioFaderWidget*>(fader);
    {
        // A stopped animation keeps its time: each new value set at it would move the fader first.
        const QSignalBlocker quiet(d->fade.animation);
        d->fade.animation->setCurrentTime(0);
        d->fade.animation->setStartValue(slider->linearGain());
        d->fade.animation->setEndValue(endGain);
        // Bounds the fade to 0.1 to 60 seconds: 0 becomes 100 ms and 90 becomes 60000 ms.
        d->fade.animation->setDuration(int(durationMs(std::clamp(durationSeconds, 0.1, 60.0))));
    }
    // Starts after the blocker's scope has ended; otherwise the animation's value signals would
    // reach no one.
    d->fade.animation->start();
}

// The windows are hidden, not deleted, so the built-in gains and editors are still there if the
// plug-ins are switched off later. Both buttons are refreshed in either case.
void ProgramPanel::followVstService()
{
    if (kelmar::VstButtonHost::instance()->pluginsEnabled()) {
        if (d->eq.itemWindow)
            d->eq.itemWindow->hide();
        if (d->eq.masterWindow)
            d->eq.masterWindow->hide();
    }
    updateEqButtonState(d->audio.itemEqButton, d->eq.itemTenthsDb.data(), "item.eq.title");
    updateMasterEqState();
}

void ProgramPanel::showItemEqWindow()
{
    if (openVstWindow(d->audio.itemEqButton, 1))
        return;
    if (!d->eq.itemWindow) {
        d->eq.itemWindow = new kelmar::EqualizerEditor(
            this, QStringLiteral("programItemEq"), "item.eq.title", [this](kelmar::EqualizerEditor::Bands bands) {
                // Changes are dropped without media. Otherwise the bands are stored before the
                // signal goes out, so a receiver that calls itemEq gets the new ones.
                if (!d->hasMedia)
                    return;
                setItemEq(bands);
                emit itemEqChanged(bands[0] / 10.0, bands[1] / 10.0, bands[2] / 10.0);
            });
        d->eq.itemWindow->setEnabled(d->hasMedia);
    }
    d->eq.itemWindow->setBandValues(d->eq.itemTenthsDb);
    d->eq.itemWindow->showEditor();
}

void ProgramPanel::showMasterEqWindow()
{
    if (openVstWindow(d->audio.masterEqButton, 2))
        return;
    if (!d->eq.masterWindow) {
        auto* window = new kelmar::MasterEqWindow(this, kelmar::kEqWindowFlags);
        window->setObjectName(QStringLiteral("programMasterEqWindow"));
        QVBoxLayout* layout = kelmar::makeEqWindowLayout(window);
        // Bands are added from index 2 down to 0, HIGH before LOW, and the tab order below
        // follows.
        for (int band = 2; band >= 0; --band) {
            const QLatin1String name(kelmar::kEqBands[band].name);
            const kelmar::EqBandWidgets widgets =
                kelmar::addEqBand(window, layout,
                                  QStringLiteral("%1  /  %2").arg(name, QLatin1String(kelmar::kEqBands[band].frequency)),
                                  QStringLiteral("programMasterEq%1Dial").arg(name));
            // The dial counts half decibels, so 1.5 dB sets it to 3. It is set before the
            // connection is made, so building the window emits no masterEqChanged.
            widgets.dial->setValue(kelmar::roundHalfAway(2.0 * d->eq.masterDb[band]));
            d->eq.masterDials[band] = widgets.dial;
            d->eq.masterValueLabels[band] = widgets.valueLabel;
            connect(widgets.dial, &QDial::valueChanged, this, [this, band](int v) {
                d->eq.masterDb[band] = v * 0.5;
                updateMasterEqState();
                emit masterEqChanged(d->eq.masterDb[0], d->eq.masterDb[1], d->eq.masterDb[2]);
            });
        }
        d->eq.masterResetButton = new QPushButton(window);
        d->eq.masterResetButton->setObjectName(QStringLiteral("programMasterEqResetButton"));
        d->eq.masterResetButton->setAutoDefault(false);
        d->eq.masterResetButton->setMinimumSize(kelmar::scaledSize(176, 24));
        layout->addWidget(d->eq.masterResetButton);
        // The dials move with their signals blocked, so receivers get one change to flat and not a
        // further one for each dial that moves.
        connect(d->eq.masterResetButton, &QPushButton::clicked, this, [this] {
            d->eq.masterDb = {0.0, 0.0, 0.0};
            for (kelmar::MasterEqDial* dial : d->eq.masterDials) {
                const bool wasBlocked = dial->blockSignals(true);
                dial->setValue(0);
                dial->blockSignals(wasBlocked);
            }
            updateMasterEqState();
            emit masterEqChanged(0.0, 0.0, 0.0);
        });
        QWidget::setTabOrder(d->eq.masterDials[2], d->eq.masterDials[1]);
        QWidget::setTabOrder(d->eq.masterDials[1], d->eq.masterDials[0]);
        QWidget::setTabOrder(d->eq.masterDials[0], d->eq.masterResetButton);
        // Ties the window to its layout's size, so the user cannot resize it and it follows longer
        // texts.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        // Assigned last: updateMasterEqState takes a non-null window as the sign that dials,
        // labels and reset button exist.
        d->eq.masterWindow = window;
    }
    updateMasterEqState();
    d->eq.masterWindow->showNormal();
    d->eq.masterWindow->raise();
    d->eq.masterWindow->activateWindow();
}

void ProgramPanel::updateMasterEqState()
{
    // On a nonzero result the flat or adjusted state is left unwritten and the built-in window is
    // hidden.
    if (updateVstButton(d->audio.masterEqButton) != 0) {
        if (d->eq.masterWindow)
            d->eq.masterWindow->hide();
        return;
    }
    // A NaN gain counts as adjusted.
    const bool adjusted = std::any_of(d->eq.masterDb.begin(), d->eq.masterDb.end(), [](double db) { return !(db == 0.0); });
    const QString text = kelmar::trId(adjusted ? "program.eq.adjusted" : "program.eq.flat");
    d->audio.masterEqButton->setToolTip(text);
    d->audio.masterEqButton->setAccessibleName(text);
    const QVariant current = d->audio.masterEqButton->property("eqAdjusted");
    // This method runs on each dial step, so restyling is limited to the first call and to a
    // change between flat and adjusted.
    if (!current.isValid() || current.toBool() != adjusted) {
        d->audio.masterEqButton->setProperty("eqAdjusted", adjusted);
        repolish(d->audio.masterEqButton);
    }
    if (!d->eq.masterWindow)
        return;
    d->eq.masterWindow->setWindowTitle(kelmar::trId("program.eq.title"));
    d->eq.masterResetButton->setText(kelmar::trId("program.eq.reset"));
    for (int band = 0; band < 3; ++band) {
        const QString value = masterGainText(d->eq.masterDb[band], d->eq.masterWindow->locale());
        d->eq.masterValueLabels[band]->setText(value);
        d->eq.masterDials[band]->setToolTip(value);
        d->eq.masterDials[band]->setAccessibleDescription(value);
    }
}

} // namespace kelmar
