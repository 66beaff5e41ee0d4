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

namespace kelmar {

namespace {

// Builds the audio strip as a grid of three columns: the item side, with BGM sharing its place, a
// vertical line, and the master side. Small helpers make the fader and meter groups, labels and
// bottom rows, and buildAudioStrip() places them and connects their signals. A moved fader leaves
// the panel as a linear gain, a changed delay as the spin box's integer. The BGM fade controls and
// the BGM fader button are used here but not created, so they must exist before buildAudioStrip()
// runs.
int s(int length) { return kelmar::scaledPixels(length); }

// Returns an empty group that carries its own horizontal layout. The caller fills it through
// layout()->addWidget(), and the order of those calls is the order from left to right.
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

// The item, BGM and master meters all come from here, so they share one header and alignment
// setting. The three faders get setCompactHeader(true) too; change it on both sides together, or
// meter and fader no longer match.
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
    // The meter was created with the fader group as parent and moves into the container here,
    // which then owns it. From now on the row must hold the container and not the meter itself.
    meter->setParent(container);
    // Only the meter has a stretch factor, so extra height goes to it while the band below keeps
    // the height of its small widget.
    column->addWidget(meter, 1, Qt::AlignHCenter);
    auto* band = new QWidget(container);
    band->setObjectName(QStringLiteral("transparentOverlay"));
    auto* bandLayout = new QVBoxLayout(band);
    bandLayout->setContentsMargins(0, 0, 0, s(9));
    bandLayout->setSpacing(0);
    // The SIG label and the MUTE button are created without a parent; this gives them their owner,
    // so they are deleted with the strip.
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

// The layout has no parent yet. The caller must hand it to grid->addLayout(), which takes
// ownership; the button and the delay control are already children of the panel.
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
    d->audio.panel = new HardwarePanelWidget(1, this);
    d->audio.panel->setObjectName(QStringLiteral("programMasterAudioStrip"));
    d->audio.panel->setAccessibleName(kelmar::trId("program.audio.accessible"));
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // such a background could be missing.
    d->audio.panel->setAttribute(Qt::WA_StyledBackground);
    d->audio.panel->setMinimumHeight(s(400));
    // The width follows the size hint, so the strip widens only when its contents ask for it,
    // while the height takes what the panel's layout offers.
    d->audio.panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto* grid = new QGridLayout(d->audio.panel);
    grid->setContentsMargins(s(5), s(3), s(5), s(4));
    grid->setHorizontalSpacing(s(4));
    grid->setVerticalSpacing(s(4));

    d->audio.itemFaderLabel = faderLabel(d->audio.panel, "itemFaderLabel", "program.item");
    grid->addWidget(d->audio.itemFaderLabel, 0, 0);
    QWidget* itemGroup = faderMeterGroup(d->audio.panel, "programItemFaderMeterGroup");
    d->audio.itemFader = new AudioFaderWidget(AudioFaderWidget::Item, itemGroup);
    d->audio.itemFader->setObjectName(QStringLiteral("programItemFader"));
    d->audio.itemFader->setCompactHeader(true);
    // BGM uses the same fader kind as the item. It starts hidden in the same group, next to the
    // fader it takes turns with.
    d->audio.bgmFader = new AudioFaderWidget(AudioFaderWidget::Item, itemGroup);
    d->audio.bgmFader->setObjectName(QStringLiteral("programBgmFader"));
    d->audio.bgmFader->setProperty("blueFaderCap", true);
    d->audio.bgmFader->setAccessibleName(QStringLiteral("BGM"));
    d->audio.bgmFader->setCompactHeader(true);
    d->audio.bgmFader->hide();
    // The slider's integer argument is ignored; linearGain() is read from the fader, so receivers
    // get a gain and not a slider position. The item and master faders are connected the same way
    // at the end.
    connect(d->audio.bgmFader, &QAbstractSlider::valueChanged, this,
            [this] { emit bgmVolumeChanged(d->audio.bgmFader->linearGain()); });
    d->audio.itemMeter = alignedMeter(itemGroup, "programItemAudioMeter");
    d->audio.itemMeter->setAccessibleName(kelmar::trId("program.item_meter.accessible"));
    d->audio.itemInputSignal = new QLabel(QStringLiteral("SIG"));
    d->audio.itemInputSignal->setObjectName(QStringLiteral("programItemInputSignal"));
    d->audio.itemInputSignal->setAccessibleName(kelmar::trId("program.input_signal.accessible"));
    kelmar::growFromDesignSize(d->audio.itemInputSignal, 25, 22);
    d->audio.itemInputSignal->setAlignment(Qt::AlignCenter);
    d->audio.itemMeterContainer =
        meterContainer(itemGroup, "programItemMeterContainer", d->audio.itemMeter, d->audio.itemInputSignal);
    d->audio.bgmMeter = alignedMeter(itemGroup, "programBgmAudioMeter");
    d->audio.bgmMeter->setAccessibleName(kelmar::trId("program.bgm.meter.accessible"));
    d->audio.bgmMeter->setToolTip(kelmar::trId("program.bgm.meter.accessible"));
    // The BGM meter sits in the row without a container, so nothing else holds its width; it is
    // fixed here.
    d->audio.bgmMeter->setFixedWidth(s(25));
    d->audio.bgmMeter->hide();
    // The casts give the braced list one element type, which the loop needs. The hidden BGM fader
    // and meter take no room in the row until they are shown.
    for (QWidget* w : {static_cast<QWidget*>(d->audio.itemFader), static_cast<QWidget*>(d->audio.bgmFader),
                       d->audio.itemMeterContainer, static_cast<QWidget*>(d->audio.bgmMeter)})
        itemGroup->layout()->addWidget(w);
    grid->addWidget(itemGroup, 1, 0);

    d->audio.itemFadeIn = makeFadeControl(QStringLiteral("programItemFadeIn"), QStringLiteral("F/I"), d->audio.panel);
    d->audio.itemFadeOut = makeFadeControl(QStringLiteral("programItemFadeOut"), QStringLiteral("F/O"), d->audio.panel);
    grid->addWidget(d->audio.itemFadeIn.container, 2, 0, Qt::AlignHCenter);
    // The BGM fade controls go into the same grid cells as the item ones. A grid does not keep
    // cell contents apart, so only one set may be visible at a time; the BGM set is hidden just
    // below.
    grid->addWidget(d->bgm.fadeIn.container, 2, 0, Qt::AlignHCenter);
    grid->addWidget(d->audio.itemFadeOut.container, 3, 0, Qt::AlignHCenter);
    grid->addWidget(d->bgm.fadeOut.container, 3, 0, Qt::AlignHCenter);
    d->bgm.fadeIn.container->hide();
    d->bgm.fadeOut.container->hide();

    auto* separator = new QFrame(d->audio.panel);
    separator->setObjectName(QStringLiteral("faderSeparator"));
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Plain);
    // Starts at row 0 and spans five rows and one column: label, faders, fade in, fade out, and
    // the equaliser row. A row added to the strip needs a larger span here.
    grid->addWidget(separator, 0, 1, 5, 1);
    d->audio.masterFaderLabel = faderLabel(d->audio.panel, "masterFaderLabel", "program.master");
    grid->addWidget(d->audio.masterFaderLabel, 0, 2);
    QWidget* masterGroup = faderMeterGroup(d->audio.panel, "programMasterFaderMeterGroup");
    d->audio.masterFader = new AudioFaderWidget(AudioFaderWidget::Master, masterGroup);
    d->audio.masterFader->setObjectName(QStringLiteral("programMasterFader"));
    d->audio.masterFader->setCompactHeader(true);
    d->audio.masterMeter = alignedMeter(masterGroup, "programAudioMeter");
    d->audio.masterMeter->setAccessibleName(kelmar::trId("program.master_meter.accessible"));
    d->audio.mute = new QPushButton(kelmar::trId("program.mute"));
    d->audio.mute->setObjectName(QStringLiteral("programMasterMute"));
    d->audio.mute->setCheckable(true);
    kelmar::growFromDesignSize(d->audio.mute, 25, 22);
    QWidget* masterMeterContainer =
        meterContainer(masterGroup, "programMasterMeterContainer", d->audio.masterMeter, d->audio.mute);
    masterGroup->layout()->addWidget(d->audio.masterFader);
    masterGroup->layout()->addWidget(masterMeterContainer);
    grid->addWidget(masterGroup, 1, 2);
    d->audio.masterFadeIn = makeFadeControl(QStringLiteral("programMasterFadeIn"), QStringLiteral("F/I"), d->audio.panel);
    d->audio.masterFadeOut = makeFadeControl(QStringLiteral("programMasterFadeOut"), QStringLiteral("F/O"), d->audio.panel);
    grid->addWidget(d->audio.masterFadeIn.container, 2, 2, Qt::AlignHCenter);
    grid->addWidget(d->audio.masterFadeOut.container, 3, 2, Qt::AlignHCenter);
    // Only the four fades made in this method are sized here. The BGM pair is made elsewhere and
    // is not touched.
    for (const FadeControlWidgets* group :
         {&d->audio.itemFadeIn, &d->audio.itemFadeOut, &d->audio.masterFadeIn, &d->audio.masterFadeOut})
        kelmar::growFromDesignSize(group->button, 34, 20);

    d->audio.masterEqButton = new QPushButton(QStringLiteral("EQ"), d->audio.panel);
    d->audio.masterEqButton->setObjectName(QStringLiteral("programMasterEqButton"));
    d->audio.masterEqButton->setProperty("programFadeButton", true);
    kelmar::growFromDesignSize(d->audio.masterEqButton, 34, 20);
    d->audio.masterDelay = makeAudioDelayControl(d->audio.panel, QStringLiteral("programMasterDelaySpin"), "audio.delay.master");
    d->audio.itemEqButton = new QPushButton(QStringLiteral("EQ"), d->audio.panel);
    d->audio.itemEqButton->setObjectName(QStringLiteral("programItemEqButton"));
    d->audio.itemEqButton->setProperty("programFadeButton", true);
    kelmar::growFromDesignSize(d->audio.itemEqButton, 34, 20);
    // The item equaliser button and item delay start disabled, while the master pair is left as
    // created.
    d->audio.itemEqButton->setEnabled(false);
    d->audio.itemDelay = makeAudioDelayControl(d->audio.panel, QStringLiteral("programItemDelaySpin"), "audio.delay.item");
    d->audio.itemDelay->spinBox()->setEnabled(false);
    grid->addLayout(eqRow(d->audio.itemEqButton, d->audio.itemDelay), 4, 0, Qt::AlignHCenter);
    grid->addLayout(eqRow(d->audio.masterEqButton, d->audio.masterDelay), 4, 2, Qt::AlignHCenter);
    bindVstButton(d->audio.itemEqButton, 1);
    bindVstButton(d->audio.masterEqButton, 2);
    // Passing this as context ends the connection when the panel is destroyed, so the shared host
    // cannot call into a deleted panel.
    connect(kelmar::VstButtonHost::instance(), &kelmar::VstButtonHost::changed, this, [this] { followVstService(); });
    connect(d->bgm.faderButton, &QPushButton::toggled, this, [this](bool checked) { applyBgmFaderMode(checked); });
    // The two outer columns share spare width equally and the separator column gets none. With s()
    // returning its argument, the least width is 102 + 102 for the columns, 4 + 4 for the gaps and
    // 5 + 5 for the margins: 222 plus the separator.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
    // The design width of the strip is the least; its columns grow with their words.
    grid->setColumnMinimumWidth(0, s(102));
    grid->setColumnMinimumWidth(2, s(102));
    // The fader row alone takes extra height; labels, fades and equaliser buttons keep theirs.
    grid->setRowStretch(1, 1);

    connect(d->audio.itemFader, &QAbstractSlider::valueChanged, this,
            [this] { emit itemVolumeChanged(d->audio.itemFader->linearGain()); });
    connect(d->audio.masterFader, &QAbstractSlider::valueChanged, this,
            [this] { emit masterVolumeChanged(d->audio.masterFader->linearGain()); });
    connect(d->audio.itemDelay->spinBox(), &QSpinBox::valueChanged, this, &ProgramPanel::itemDelayChanged);
    connect(d->audio.masterDelay->spinBox(), &QSpinBox::valueChanged, this, &ProgramPanel::masterDelayChanged);
    // The panel's eventFilter() now sees events of these two faders before the faders do. The BGM
    // fader gets no filter here.
    d->audio.itemFader->installEventFilter(this);
    d->audio.masterFader->installEventFilter(this);
}

} // namespace kelmar
