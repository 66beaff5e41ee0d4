// The audio strip of the ON AIR panel: ITEM (and BGM) and MASTER faders with their meters, fades,
// equaliser buttons, delays and mute.
#include "panelkit/audiodelaycontrol.h"
#include "panelkit/vstbutton.h"
#include "programpanel/programpanel.h"
#include "programpanel/programpanel_p.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "widgets/audiofaderwidget.h"
#include "widgets/audiometerwidget.h"
#include "widgets/hardwarepanelwidget.h"
#include "widgets/textroom.h"

#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

int s(int length) { return kelmar::scaledPixels(length); }

QWidget* faderMeterGroup(QWidget* parent, const char* name)
{
    auto* group = new QWidget(parent);
    group->setObjectName(QLatin1String(name));
    group->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(0, 0, 0, 0);
    // Close: a long MUTE word under the meter already keeps the two apart.
    row->setSpacing(s(4));
    row->setAlignment(Qt::AlignHCenter);
    return group;
}

AudioMeterWidget* alignedMeter(QWidget* parent, const char* name)
{
    auto* meter = new AudioMeterWidget(parent);
    meter->setObjectName(QLatin1String(name));
    meter->setFaderAligned(true);
    meter->setCompactHeader(true);
    return meter;
}

// A meter with one small widget under it in the fader's bottom band (the signal lamp or MUTE); the
// column is as wide as that widget needs, the meter keeps its width in the middle.
QWidget* meterContainer(QWidget* parent, const char* name, AudioMeterWidget* meter, QWidget* bottom)
{
    auto* container = new QWidget(parent);
    container->setObjectName(QLatin1String(name));
    container->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(container);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    meter->setParent(container);
    column->addWidget(meter, 1, Qt::AlignHCenter);
    auto* band = new QWidget(container);
    band->setObjectName(QStringLiteral("transparentOverlay"));
    auto* bandLayout = new QVBoxLayout(band);
    bandLayout->setContentsMargins(0, 0, 0, s(9));
    bandLayout->setSpacing(0);
    bottom->setParent(band);
    bandLayout->addWidget(bottom, 0, Qt::AlignHCenter);
    column->addWidget(band);
    return container;
}

QLabel* faderLabel(QWidget* parent, const char* name, const char* key)
{
    auto* label = new QLabel(kelmar::trId(key), parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    kelmar::growFromDesignHeight(label, 16);
    return label;
}

QHBoxLayout* eqRow(QPushButton* eq, QWidget* delay)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(s(4));
    row->addWidget(eq);
    row->addWidget(delay);
    return row;
}

} // namespace

void ProgramPanel::buildAudioStrip()
{
    d->strip = new HardwarePanelWidget(1, this);
    d->strip->setObjectName(QStringLiteral("programMasterAudioStrip"));
    d->strip->setAccessibleName(kelmar::trId("program.audio.accessible"));
    d->strip->setAttribute(Qt::WA_StyledBackground);
    d->strip->setMinimumHeight(s(400));
    d->strip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto* grid = new QGridLayout(d->strip);
    grid->setContentsMargins(s(5), s(3), s(5), s(4));
    grid->setHorizontalSpacing(s(4));
    grid->setVerticalSpacing(s(4));

    d->itemFaderLabel = faderLabel(d->strip, "itemFaderLabel", "program.item");
    grid->addWidget(d->itemFaderLabel, 0, 0);
    QWidget* itemGroup = faderMeterGroup(d->strip, "programItemFaderMeterGroup");
    d->itemFader = new AudioFaderWidget(AudioFaderWidget::Item, itemGroup);
    d->itemFader->setObjectName(QStringLiteral("programItemFader"));
    d->itemFader->setCompactHeader(true);
    d->bgmFader = new AudioFaderWidget(AudioFaderWidget::Item, itemGroup);
    d->bgmFader->setObjectName(QStringLiteral("programBgmFader"));
    d->bgmFader->setProperty("blueFaderCap", true);
    d->bgmFader->setAccessibleName(QStringLiteral("BGM"));
    d->bgmFader->setCompactHeader(true);
    d->bgmFader->hide();
    connect(d->bgmFader, &QAbstractSlider::valueChanged, this,
            [this] { emit bgmVolumeChanged(d->bgmFader->linearGain()); });
    d->itemMeter = alignedMeter(itemGroup, "programItemAudioMeter");
    d->itemMeter->setAccessibleName(kelmar::trId("program.item_meter.accessible"));
    d->itemInputSignal = new QLabel(QStringLiteral("SIG"));
    d->itemInputSignal->setObjectName(QStringLiteral("programItemInputSignal"));
    d->itemInputSignal->setAccessibleName(kelmar::trId("program.input_signal.accessible"));
    kelmar::growFromDesignSize(d->itemInputSignal, 25, 22);
    d->itemInputSignal->setAlignment(Qt::AlignCenter);
    d->itemMeterContainer = meterContainer(itemGroup, "programItemMeterContainer", d->itemMeter, d->itemInputSignal);
    d->bgmMeter = alignedMeter(itemGroup, "programBgmAudioMeter");
    d->bgmMeter->setAccessibleName(QStringLiteral("BGM Post-Fader"));
    d->bgmMeter->setToolTip(QStringLiteral("BGM Post-Fader"));
    d->bgmMeter->setFixedWidth(s(25));
    d->bgmMeter->hide();
    for (QWidget* w : {static_cast<QWidget*>(d->itemFader), static_cast<QWidget*>(d->bgmFader), d->itemMeterContainer,
                       static_cast<QWidget*>(d->bgmMeter)})
        itemGroup->layout()->addWidget(w);
    grid->addWidget(itemGroup, 1, 0);

    d->itemFadeIn = makeFadeControl(QStringLiteral("programItemFadeIn"), QStringLiteral("F/I"), d->strip);
    d->itemFadeOut = makeFadeControl(QStringLiteral("programItemFadeOut"), QStringLiteral("F/O"), d->strip);
    grid->addWidget(d->itemFadeIn.container, 2, 0, Qt::AlignHCenter);
    grid->addWidget(d->bgmFadeIn.container, 2, 0, Qt::AlignHCenter);
    grid->addWidget(d->itemFadeOut.container, 3, 0, Qt::AlignHCenter);
    grid->addWidget(d->bgmFadeOut.container, 3, 0, Qt::AlignHCenter);
    d->bgmFadeIn.container->hide();
    d->bgmFadeOut.container->hide();

    auto* separator = new QFrame(d->strip);
    separator->setObjectName(QStringLiteral("faderSeparator"));
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Plain);
    grid->addWidget(separator, 0, 1, 5, 1);
    d->masterFaderLabel = faderLabel(d->strip, "masterFaderLabel", "program.master");
    grid->addWidget(d->masterFaderLabel, 0, 2);
    QWidget* masterGroup = faderMeterGroup(d->strip, "programMasterFaderMeterGroup");
    d->masterFader = new AudioFaderWidget(AudioFaderWidget::Master, masterGroup);
    d->masterFader->setObjectName(QStringLiteral("programMasterFader"));
    d->masterFader->setCompactHeader(true);
    d->masterMeter = alignedMeter(masterGroup, "programAudioMeter");
    d->masterMeter->setAccessibleName(kelmar::trId("program.master_meter.accessible"));
    d->mute = new QPushButton(kelmar::trId("program.mute"));
    d->mute->setObjectName(QStringLiteral("programMasterMute"));
    d->mute->setCheckable(true);
    kelmar::growFromDesignSize(d->mute, 25, 22);
    QWidget* masterMeterContainer =
        meterContainer(masterGroup, "programMasterMeterContainer", d->masterMeter, d->mute);
    masterGroup->layout()->addWidget(d->masterFader);
    masterGroup->layout()->addWidget(masterMeterContainer);
    grid->addWidget(masterGroup, 1, 2);
    d->masterFadeIn = makeFadeControl(QStringLiteral("programMasterFadeIn"), QStringLiteral("F/I"), d->strip);
    d->masterFadeOut = makeFadeControl(QStringLiteral("programMasterFadeOut"), QStringLiteral("F/O"), d->strip);
    grid->addWidget(d->masterFadeIn.container, 2, 2, Qt::AlignHCenter);
    grid->addWidget(d->masterFadeOut.container, 3, 2, Qt::AlignHCenter);
    for (const FadeControlWidgets* group : {&d->itemFadeIn, &d->itemFadeOut, &d->masterFadeIn, &d->masterFadeOut})
        kelmar::growFromDesignSize(group->button, 34, 20);

    d->masterEqButton = new QPushButton(QStringLiteral("EQ"), d->strip);
    d->masterEqButton->setObjectName(QStringLiteral("programMasterEqButton"));
    d->masterEqButton->setProperty("programFadeButton", true);
    kelmar::growFromDesignSize(d->masterEqButton, 34, 20);
    d->masterDelay = makeAudioDelayControl(d->strip, QStringLiteral("programMasterDelaySpin"), "audio.delay.master");
    d->itemEqButton = new QPushButton(QStringLiteral("EQ"), d->strip);
    d->itemEqButton->setObjectName(QStringLiteral("programItemEqButton"));
    d->itemEqButton->setProperty("programFadeButton", true);
    kelmar::growFromDesignSize(d->itemEqButton, 34, 20);
    d->itemEqButton->setEnabled(false);
    d->itemDelay = makeAudioDelayControl(d->strip, QStringLiteral("programItemDelaySpin"), "audio.delay.item");
    d->itemDelay->spinBox()->setEnabled(false);
    grid->addLayout(eqRow(d->itemEqButton, d->itemDelay), 4, 0, Qt::AlignHCenter);
    grid->addLayout(eqRow(d->masterEqButton, d->masterDelay), 4, 2, Qt::AlignHCenter);
    bindVstButton(d->itemEqButton, 1);
    bindVstButton(d->masterEqButton, 2);
    connect(kelmar::VstButtonHost::instance(), &kelmar::VstButtonHost::changed, this, [this] { followVstService(); });
    connect(d->bgmFaderButton, &QPushButton::toggled, this, [this](bool checked) { applyBgmFaderMode(checked); });
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
    // The design width of the strip is the least; its columns grow with their words.
    grid->setColumnMinimumWidth(0, s(102));
    grid->setColumnMinimumWidth(2, s(102));
    grid->setRowStretch(1, 1);

    connect(d->itemFader, &QAbstractSlider::valueChanged, this,
            [this] { emit itemVolumeChanged(d->itemFader->linearGain()); });
    connect(d->masterFader, &QAbstractSlider::valueChanged, this,
            [this] { emit masterVolumeChanged(d->masterFader->linearGain()); });
    connect(d->itemDelay->spinBox(), &QSpinBox::valueChanged, this, &ProgramPanel::itemDelayChanged);
    connect(d->masterDelay->spinBox(), &QSpinBox::valueChanged, this, &ProgramPanel::masterDelayChanged);
    d->itemFader->installEventFilter(this);
    d->masterFader->installEventFilter(this);
}
