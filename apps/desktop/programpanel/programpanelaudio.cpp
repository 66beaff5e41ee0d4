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

namespace {

qint64 durationMs(double seconds) { return qint64(kelmar::roundHalfAway(seconds * 1000.0)); }

QString masterGainText(double db, const QLocale& locale)
{
    return (db > 0.0 ? QStringLiteral("+") : QString()) + locale.toString(db, 'f', 1) + QStringLiteral(" dB");
}

} // namespace

double ProgramPanel::itemVolume() const { return d->itemFader->linearGain(); }
double ProgramPanel::bgmVolume() const { return d->bgmFader->linearGain(); }
double ProgramPanel::masterVolume() const { return d->masterFader->linearGain(); }

kelmar::ProgramAudioPanel::EqGains ProgramPanel::masterEq() const
{
    return {d->masterEqDb[0], d->masterEqDb[1], d->masterEqDb[2]};
}

void ProgramPanel::setBgmVolume(double linearGain)
{
    const bool wasBlocked = d->bgmFader->blockSignals(true);
    d->bgmFader->setLinearGain(linearGain);
    d->bgmFader->blockSignals(wasBlocked);
}

void ProgramPanel::setItemFaderLevel(int tenthsDb)
{
    if (d->manualFadeTarget == ManualFadeTarget::ItemFader)
        stopManualFade();
    d->itemLevelOverridden = false;
    d->itemFader->setValue(tenthsDb);
    d->rememberedItemGain = d->itemFader->linearGain();
}

void ProgramPanel::setItemFadeFactor(double factor)
{
    if (d->itemLevelOverridden)
        return;
    d->itemFader->setLinearGain(std::clamp(factor, 0.0, 1.0) * d->rememberedItemGain);
}

bool ProgramPanel::isMasterFaderAtMinimum() const { return d->masterFader->value() == d->masterFader->minimum(); }

void ProgramPanel::setMasterMuteState(bool explicitlyMuted, bool effectivelyMuted)
{
    d->mute->setChecked(explicitlyMuted);
    d->mute->setProperty("effectivelyMuted", effectivelyMuted);
    d->mute->setProperty("explicitlyMuted", explicitlyMuted);
    repolish(d->mute);
}

void ProgramPanel::setBgmFaderModeAvailable(bool available)
{
    d->bgmFaderModeAvailable = available;
    if (!available)
        d->bgmFaderButton->setChecked(false);
    d->bgmFaderButton->setVisible(available);
    d->bgmModule->setVisible(available);
}

bool ProgramPanel::isBgmFaderModeActive() const { return d->bgmFaderModeAvailable && d->bgmFaderModeActive; }

qint64 ProgramPanel::bgmFadeInDurationMs() const { return durationMs(d->bgmFadeIn.durationSeconds); }
qint64 ProgramPanel::bgmFadeOutDurationMs() const { return durationMs(d->bgmFadeOut.durationSeconds); }

bool ProgramPanel::setItemMeterLevels(double leftDb, double rightDb, bool clipped)
{
    return d->itemMeter->setLevels(leftDb, rightDb, clipped);
}

bool ProgramPanel::setMasterMeterLevels(double leftDb, double rightDb, bool clipped)
{
    return d->masterMeter->setLevels(leftDb, rightDb, clipped);
}

bool ProgramPanel::setBgmMeterLevels(double leftDb, double rightDb, bool clipped)
{
    return d->bgmMeter->setLevels(leftDb, rightDb, clipped);
}

void ProgramPanel::resetAudioMeters()
{
    d->bgmMeter->reset();
    d->itemMeter->reset();
    d->masterMeter->reset();
    setItemInputSignalState(false, false);
}

void ProgramPanel::setItemInputSignalState(bool active, bool clipped)
{
    d->itemSignalActive = active;
    d->itemSignalClipped = clipped;
    d->itemInputSignal->setProperty("signalActive", active);
    d->itemInputSignal->setProperty("signalClipped", clipped);
    repolish(d->itemInputSignal);
    d->itemInputSignal->setAccessibleDescription(
        kelmar::trId(clipped ? "audio.input.clipping" : active ? "audio.input.detected" : "audio.input.none"));
}

void ProgramPanel::setItemDelayFrames(int frames)
{
    QSpinBox* spin = d->itemDelay->spinBox();
    const bool wasBlocked = spin->blockSignals(true);
    spin->setValue(frames);
    spin->blockSignals(wasBlocked);
}

int ProgramPanel::itemDelayFrames() const { return d->itemDelay->spinBox()->value(); }

void ProgramPanel::setItemEq(const std::array<int, 3>& tenthsDb)
{
    d->itemEqTenthsDb = tenthsDb;
    updateEqButtonState(d->itemEqButton, tenthsDb.data(), "item.eq.title");
    if (d->itemEqWindow)
        d->itemEqWindow->setBandValues(tenthsDb);
}

std::array<int, 3> ProgramPanel::itemEq() const { return d->itemEqTenthsDb; }

void ProgramPanel::applyBgmFaderMode(bool checked)
{
    d->bgmFaderModeActive = checked;
    d->itemFaderLabel->setText(checked ? QStringLiteral("BGM") : kelmar::trId("program.item"));
    d->bgmFaderButton->setText(kelmar::trId(checked ? "program.bgm.show_item_fader" : "program.bgm.show_fader"));
    for (QWidget* w : {static_cast<QWidget*>(d->bgmFader), static_cast<QWidget*>(d->bgmMeter), d->bgmFadeIn.container,
                       d->bgmFadeOut.container})
        w->setVisible(checked);
    for (QWidget* w : {static_cast<QWidget*>(d->itemFader), d->itemMeterContainer, d->itemFadeIn.container,
                       d->itemFadeOut.container, static_cast<QWidget*>(d->itemEqButton),
                       static_cast<QWidget*>(d->itemDelay)})
        w->setVisible(!checked);
}

bool ProgramPanel::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == d->itemFader || watched == d->masterFader) &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        takeOverFader(static_cast<QWidget*>(watched));
    return QWidget::eventFilter(watched, event);
}

void ProgramPanel::takeOverFader(QWidget* fader)
{
    stopManualFade();
    if (fader == d->itemFader)
        d->itemLevelOverridden = true;
}

void ProgramPanel::stopManualFade()
{
    if (d->fadeAnimation)
        d->fadeAnimation->stop();
    if (d->manualFadeButton)
        setActiveProperty(d->manualFadeButton, false);
    d->manualFadeTarget = ManualFadeTarget::None;
    d->manualFadeButton = nullptr;
}

void ProgramPanel::startManualFade(QWidget* fader, QPushButton* button, double durationSeconds, double endGain,
                                   ManualFadeTarget target)
{
    stopManualFade();
    d->manualFadeTarget = target;
    d->manualFadeButton = button;
    setActiveProperty(button, true);
    if (target == ManualFadeTarget::ItemFader)
        d->itemLevelOverridden = true;
    auto* slider = static_cast<AudioFaderWidget*>(fader);
    {
        // A stopped animation keeps its time: each new value set at it would move the fader first.
        const QSignalBlocker quiet(d->fadeAnimation);
        d->fadeAnimation->setCurrentTime(0);
        d->fadeAnimation->setStartValue(slider->linearGain());
        d->fadeAnimation->setEndValue(endGain);
        d->fadeAnimation->setDuration(int(durationMs(std::clamp(durationSeconds, 0.1, 60.0))));
    }
    d->fadeAnimation->start();
}

void ProgramPanel::followVstService()
{
    if (kelmar::VstButtonHost::instance()->pluginsEnabled()) {
        if (d->itemEqWindow)
            d->itemEqWindow->hide();
        if (d->masterEqWindow)
            d->masterEqWindow->hide();
    }
    updateEqButtonState(d->itemEqButton, d->itemEqTenthsDb.data(), "item.eq.title");
    updateMasterEqState();
}

void ProgramPanel::showItemEqWindow()
{
    if (openVstWindow(d->itemEqButton, 1))
        return;
    if (!d->itemEqWindow) {
        d->itemEqWindow = new kelmar::EqualizerEditor(
            this, QStringLiteral("programItemEq"), "item.eq.title", [this](kelmar::EqualizerEditor::Bands bands) {
                if (!d->hasMedia)
                    return;
                setItemEq(bands);
                emit itemEqChanged(bands[0] / 10.0, bands[1] / 10.0, bands[2] / 10.0);
            });
        d->itemEqWindow->setEnabled(d->hasMedia);
    }
    d->itemEqWindow->setBandValues(d->itemEqTenthsDb);
    d->itemEqWindow->showEditor();
}

void ProgramPanel::showMasterEqWindow()
{
    if (openVstWindow(d->masterEqButton, 2))
        return;
    if (!d->masterEqWindow) {
        auto* window = new kelmar::MasterEqWindow(this, kelmar::kEqWindowFlags);
        window->setObjectName(QStringLiteral("programMasterEqWindow"));
        QVBoxLayout* layout = kelmar::makeEqWindowLayout(window);
        for (int band = 2; band >= 0; --band) {
            const QLatin1String name(kelmar::kEqBands[band].name);
            const kelmar::EqBandWidgets widgets =
                kelmar::addEqBand(window, layout,
                                  QStringLiteral("%1  /  %2").arg(name, QLatin1String(kelmar::kEqBands[band].frequency)),
                                  QStringLiteral("programMasterEq%1Dial").arg(name));
            widgets.dial->setValue(kelmar::roundHalfAway(2.0 * d->masterEqDb[band]));
            d->masterDials[band] = widgets.dial;
            d->masterValueLabels[band] = widgets.valueLabel;
            connect(widgets.dial, &QDial::valueChanged, this, [this, band](int v) {
                d->masterEqDb[band] = v * 0.5;
                updateMasterEqState();
                emit masterEqChanged(d->masterEqDb[0], d->masterEqDb[1], d->masterEqDb[2]);
            });
        }
        d->masterResetButton = new QPushButton(window);
        d->masterResetButton->setObjectName(QStringLiteral("programMasterEqResetButton"));
        d->masterResetButton->setAutoDefault(false);
        d->masterResetButton->setMinimumSize(kelmar::scaledSize(176, 24));
        layout->addWidget(d->masterResetButton);
        connect(d->masterResetButton, &QPushButton::clicked, this, [this] {
            d->masterEqDb = {0.0, 0.0, 0.0};
            for (kelmar::MasterEqDial* dial : d->masterDials) {
                const bool wasBlocked = dial->blockSignals(true);
                dial->setValue(0);
                dial->blockSignals(wasBlocked);
            }
            updateMasterEqState();
            emit masterEqChanged(0.0, 0.0, 0.0);
        });
        QWidget::setTabOrder(d->masterDials[2], d->masterDials[1]);
        QWidget::setTabOrder(d->masterDials[1], d->masterDials[0]);
        QWidget::setTabOrder(d->masterDials[0], d->masterResetButton);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        d->masterEqWindow = window;
    }
    updateMasterEqState();
    d->masterEqWindow->showNormal();
    d->masterEqWindow->raise();
    d->masterEqWindow->activateWindow();
}

void ProgramPanel::updateMasterEqState()
{
    if (updateVstButton(d->masterEqButton) != 0) {
        if (d->masterEqWindow)
            d->masterEqWindow->hide();
        return;
    }
    // A NaN gain counts as adjusted.
    const bool adjusted = std::any_of(d->masterEqDb.begin(), d->masterEqDb.end(), [](double db) { return !(db == 0.0); });
    const QString text = kelmar::trId(adjusted ? "program.eq.adjusted" : "program.eq.flat");
    d->masterEqButton->setToolTip(text);
    d->masterEqButton->setAccessibleName(text);
    const QVariant current = d->masterEqButton->property("eqAdjusted");
    if (!current.isValid() || current.toBool() != adjusted) {
        d->masterEqButton->setProperty("eqAdjusted", adjusted);
        repolish(d->masterEqButton);
    }
    if (!d->masterEqWindow)
        return;
    d->masterEqWindow->setWindowTitle(kelmar::trId("program.eq.title"));
    d->masterResetButton->setText(kelmar::trId("program.eq.reset"));
    for (int band = 0; band < 3; ++band) {
        const QString value = masterGainText(d->masterEqDb[band], d->masterEqWindow->locale());
        d->masterValueLabels[band]->setText(value);
        d->masterDials[band]->setToolTip(value);
        d->masterDials[band]->setAccessibleDescription(value);
    }
}
