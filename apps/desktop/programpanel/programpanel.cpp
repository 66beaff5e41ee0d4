#include "programpanel/programpanel.h"

#include "panelkit/audiodelaycontrol.h"
#include "panelkit/panelrules.h"
#include "operations/controlleroperations.h"
#include "programpanel/programpanel_p.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "widgets/audiofaderwidget.h"
#include "widgets/audiometerwidget.h"
#include "widgets/hardwarepanelwidget.h"
#include "widgets/rangemarkerslider.h"
#include "widgets/textroom.h"
#include "widgets/wrappingrow.h"

#include <QAction>
#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

int s(int length) { return kelmar::scaledPixels(length); }

QPushButton* makeButton(const char* name, const QString& text = QString(), QWidget* parent = nullptr)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text = QString())
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

QWidget* makeActionPanel(QWidget* parent, const char* name, const char* accessibleKey, QSizePolicy::Policy horizontal)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setAccessibleName(kelmar::trId(accessibleKey));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setSizePolicy(horizontal, QSizePolicy::Fixed);
    return panel;
}

// A module frame with its vertical layout (margins 10, 2, 10, 8 and spacing 2 unless given).
QVBoxLayout* moduleLayout(HardwarePanelWidget* module, QMargins margins = {10, 2, 10, 8}, int spacing = 2)
{
    auto* layout = new QVBoxLayout(module);
    layout->setContentsMargins(s(margins.left()), s(margins.top()), s(margins.right()), s(margins.bottom()));
    layout->setSpacing(s(spacing));
    return layout;
}

HardwarePanelWidget* makeModule(QWidget* parent, const char* name)
{
    auto* module = new HardwarePanelWidget(0, parent);
    module->setObjectName(QLatin1String(name));
    module->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return module;
}

QLabel* moduleTitle(QWidget* module, bool fixedHeight = true)
{
    QLabel* title = makeLabel(module, "programControlModuleTitle");
    title->setAlignment(Qt::AlignCenter);
    if (fixedHeight)
        kelmar::growFromDesignHeight(title, 15);
    return title;
}

QFont timeFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(22.0 * kelmar::uiScale());
    font.setWeight(QFont::DemiBold);
    return font;
}

// The rates as the buttons show them: the shortest general form.
QString rateText(double rate) { return QString::number(rate, 'g', 6); }

} // namespace

ProgramPanelAudioSeam::ProgramPanelAudioSeam(ProgramPanel* panel) : kelmar::ProgramAudioPanel(panel), m_panel(panel)
{
}

double ProgramPanelAudioSeam::itemVolume() const { return m_panel->itemVolume(); }
double ProgramPanelAudioSeam::masterVolume() const { return m_panel->masterVolume(); }
kelmar::ProgramAudioPanel::EqGains ProgramPanelAudioSeam::masterEq() const { return m_panel->masterEq(); }
bool ProgramPanelAudioSeam::isMasterFaderAtMinimum() const { return m_panel->isMasterFaderAtMinimum(); }
void ProgramPanelAudioSeam::setMasterMuteState(bool explicitlyMuted, bool effectivelyMuted)
{
    m_panel->setMasterMuteState(explicitlyMuted, effectivelyMuted);
}
void ProgramPanelAudioSeam::setItemInputSignalState(bool active, bool clipped)
{
    m_panel->setItemInputSignalState(active, clipped);
}
bool ProgramPanelAudioSeam::setItemMeterLevels(double leftDb, double rightDb, bool clipped)
{
    return m_panel->setItemMeterLevels(leftDb, rightDb, clipped);
}
bool ProgramPanelAudioSeam::setMasterMeterLevels(double leftDb, double rightDb, bool clipped)
{
    return m_panel->setMasterMeterLevels(leftDb, rightDb, clipped);
}
bool ProgramPanelAudioSeam::setBgmMeterLevels(double leftDb, double rightDb, bool clipped)
{
    return m_panel->setBgmMeterLevels(leftDb, rightDb, clipped);
}
void ProgramPanelAudioSeam::resetAudioMeters() { m_panel->resetAudioMeters(); }

ProgramPanel::ProgramPanel(QWidget* parent, ControllerOperations* operations)
    : QWidget(parent), d(std::make_unique<Impl>())
{
    d->operations = operations;
    d->seam = new ProgramPanelAudioSeam(this);
    // The seam carries the seven signals the program audio controller listens to.
    connect(this, &ProgramPanel::itemDelayChanged, d->seam, &kelmar::ProgramAudioPanel::itemDelayChanged);
    connect(this, &ProgramPanel::masterDelayChanged, d->seam, &kelmar::ProgramAudioPanel::masterDelayChanged);
    connect(this, &ProgramPanel::itemEqChanged, d->seam, &kelmar::ProgramAudioPanel::itemEqChanged);
    connect(this, &ProgramPanel::masterEqChanged, d->seam, &kelmar::ProgramAudioPanel::masterEqChanged);
    connect(this, &ProgramPanel::masterVolumeChanged, d->seam, &kelmar::ProgramAudioPanel::masterVolumeChanged);
    connect(this, &ProgramPanel::itemVolumeChanged, d->seam, &kelmar::ProgramAudioPanel::itemVolumeChanged);
    connect(this, &ProgramPanel::masterMuteChanged, d->seam, &kelmar::ProgramAudioPanel::masterMuteChanged);

    d->monitor = new QWidget(this);
    d->monitor->setObjectName(QStringLiteral("onAirMonitor"));
    setObjectName(QStringLiteral("programControlPanel"));
    setAttribute(Qt::WA_StyledBackground);
    // No fixed width: the monitor holds the design width, larger text widens the panel beyond it; where
    // the window is short of width it narrows to the least its modules need, the playback speeds wrapping.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Expanding);
    d->monitor->setAttribute(Qt::WA_NativeWindow);
    d->monitor->setFixedSize(kelmar::scaledSize(592, 333));
    d->monitor->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    buildHeaderAndMenu();
    d->fileLabel = makeLabel(this, "onAirFileLabel", kelmar::trId("program.file.none"));
    // File names are outside text: never rendered as markup.
    d->fileLabel->setTextFormat(Qt::PlainText);
    d->fileLabel->setAccessibleName(kelmar::trId("program.file.none_accessible"));
    d->fileLabel->setAlignment(Qt::AlignCenter);
    d->fileLabel->setMinimumHeight(s(22));
    d->fileLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buildActionBar();
    d->seekBar = new RangeMarkerSlider(this);
    d->seekBar->setObjectName(QStringLiteral("programSeekBar"));
    d->seekBar->setAccessibleName(kelmar::trId("program.seek.accessible"));
    d->seekBar->setSeekBarStyle(true, 0);
    d->seekBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buildModules();
    buildAudioStrip();
    buildOperatorTimer();
    layOut();
    // The program picture is placed in the monitor's native window; made once the monitor sits in
    // its final place, so the native window is never moved to another parent.
    d->monitor->winId();

    connectControls();
    if (!d->operations)
        d->operations = new ControllerOperations(this);
    registerOperations();
    setKeyboardOrder();

    setPlaybackState(false, false);
    setFtbActive(false);
    updateDskState();
    setMasterMuteState(false, isMasterFaderAtMinimum());
    setItemInputSignalState(false, false);
    resetAudioMeters();
    retranslateUi();
    useTabFocusForButtons(this);
}

ProgramPanel::~ProgramPanel()
{
    // The animation may still step a fader while the children go.
    stopManualFade();
}

ControllerOperations* ProgramPanel::operations() const { return d->operations; }
kelmar::ProgramAudioPanel* ProgramPanel::audioPanel() const { return d->seam; }
QWidget* ProgramPanel::onAirMonitor() const { return d->monitor; }

void ProgramPanel::connectRequests(QObject* receiver, const kelmar::OnAirDisplayRequests& requests)
{
    const auto connectIfSet = [this, receiver](auto signal, const auto& handler) {
        if (handler)
            connect(this, signal, receiver, handler);
    };
    connectIfSet(&ProgramPanel::seekRequested, requests.seek);
    connectIfSet(&ProgramPanel::playbackRateRequested, requests.playbackRate);
    connectIfSet(&ProgramPanel::powerPointNextRequested, requests.documentNext);
    connectIfSet(&ProgramPanel::powerPointPreviousRequested, requests.documentPrevious);
    connectIfSet(&ProgramPanel::bgmVolumeChanged, requests.bgmVolume);
    connectIfSet(&ProgramPanel::bgmStopRequested, requests.bgmStop);
    connectIfSet(&ProgramPanel::bgmPlayRequested, requests.bgmPlay);
    connectIfSet(&ProgramPanel::bgmPauseRequested, requests.bgmPause);
}

void ProgramPanel::buildHeaderAndMenu()
{
    d->sectionTitle = makeLabel(this, "programSectionTitle", kelmar::trId("program.section"));
    d->backgroundColorButton = new QToolButton(this);
    d->backgroundColorButton->setObjectName(QStringLiteral("programBackgroundColorButton"));
    d->backgroundColorButton->setFixedSize(kelmar::scaledSize(42, 22));
    d->backgroundColorButton->setIconSize(kelmar::scaledSize(22, 12));
    d->backgroundColorButton->setFocusPolicy(Qt::StrongFocus);
    d->backgroundColorButton->setPopupMode(QToolButton::InstantPopup);
    d->backgroundColorMenu = new QMenu(d->backgroundColorButton);
    d->backgroundColorMenu->setObjectName(QStringLiteral("programBackgroundColorMenu"));
    d->backgroundColorButton->setMenu(d->backgroundColorMenu);

    d->backgroundTitleAction = d->backgroundColorMenu->addAction(QString());
    d->backgroundTitleAction->setObjectName(QStringLiteral("programBackgroundColorTitle"));
    d->backgroundTitleAction->setEnabled(false);
    QFont bold = d->backgroundTitleAction->font();
    bold.setBold(true);
    d->backgroundTitleAction->setFont(bold);
    static const QColor kColors[4] = {Qt::black, QColor(0x00, 0xff, 0x00), QColor(0x00, 0x00, 0xff), Qt::white};
    for (int i = 0; i < 4; ++i) {
        QAction* action = d->backgroundColorMenu->addAction(QString());
        action->setCheckable(true);
        action->setData(kColors[i]);
        d->colorActions[i] = action;
        connect(action, &QAction::triggered, this, [this, color = kColors[i]] {
            // The check marks follow the colour in force, which changes only once it is applied.
            updateBackgroundColorButton();
            emit playerBackgroundRequested(color);
        });
    }
    d->otherColorAction = d->backgroundColorMenu->addAction(QString());
    connect(d->otherColorAction, &QAction::triggered, this, [this] { chooseOtherBackgroundColor(); });
}

void ProgramPanel::chooseOtherBackgroundColor()
{
    const QColor chosen =
        QColorDialog::getColor(d->playerBackgroundColor, this, kelmar::trId("settings.background.picker"));
    if (chosen.isValid())
        emit playerBackgroundRequested(chosen);
}

void ProgramPanel::buildActionBar()
{
    d->actionPanel = makeActionPanel(this, "programActionPanel", "program.actions.accessible", QSizePolicy::Expanding);
    d->actionPanel->setAttribute(Qt::WA_StyledBackground, false);
    d->transportPanel = makeActionPanel(d->actionPanel, "programTransportActionPanel", "program.transport.accessible",
                                        QSizePolicy::Expanding);
    d->ftbPanel = makeActionPanel(d->actionPanel, "programFtbActionPanel", "program.ftb.accessible", QSizePolicy::Fixed);
    d->effectsPanel =
        makeActionPanel(this, "programEffectsActionPanel", "program.effects.accessible", QSizePolicy::Expanding);

    d->offAir = makeButton("offAirButton");
    d->play = makeButton("programPlayButton");
    d->pause = makeButton("programPauseButton");
    d->ftb = makeButton("ftbButton", QStringLiteral("FTB"));
    d->dskOnButton = makeButton("dskOnButton", QStringLiteral("DSK"));
    d->dskOnButton->setCheckable(true);
    d->dskOnButton->setProperty("modeButton", true);
    d->dskPlayButton = makeButton("dskPlayButton");
    d->dskPauseButton = makeButton("dskPauseButton");
    for (QPushButton* button : {d->offAir, d->ftb, d->dskOnButton, d->dskPlayButton, d->dskPauseButton, d->pause, d->play})
        kelmar::growFromDesignSize(button, 100, 24);

    auto* bar = new QHBoxLayout(d->actionPanel);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(s(6));
    bar->addWidget(d->transportPanel, 1);
    bar->addWidget(d->ftbPanel, 0);
    auto* transport = new QHBoxLayout(d->transportPanel);
    transport->setContentsMargins(s(10), s(12), s(10), s(12));
    transport->addWidget(d->offAir);
    transport->addStretch(1);
    transport->addWidget(d->play);
    transport->addStretch(1);
    transport->addWidget(d->pause);
    auto* ftb = new QHBoxLayout(d->ftbPanel);
    ftb->setContentsMargins(s(10), s(12), s(10), s(12));
    ftb->addWidget(d->ftb);
    auto* effects = new QHBoxLayout(d->effectsPanel);
    effects->setContentsMargins(s(10), s(6), s(10), s(6));
    effects->setSpacing(s(6));
    effects->setAlignment(Qt::AlignHCenter);
    effects->addWidget(d->dskOnButton);
    effects->addWidget(d->dskPlayButton);
    effects->addWidget(d->dskPauseButton);
}

void ProgramPanel::buildModules()
{
    d->remainingModule = makeModule(this, "programRemainingModule");
    QVBoxLayout* remaining = moduleLayout(d->remainingModule);
    auto* header = new QWidget(d->remainingModule);
    header->setObjectName(QStringLiteral("programRemainingHeader"));
    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(0);
    auto* spacer = new QWidget(header);
    spacer->setFixedWidth(s(48));
    headerLayout->addWidget(spacer);
    QLabel* remainingTitle = moduleTitle(header, false);
    kelmar::growFromDesignHeight(remainingTitle, 19);
    headerLayout->addWidget(remainingTitle, 1);
    d->totalModeButton = makeButton("programRemainingTotalModeButton", QString(), header);
    d->totalModeButton->setProperty("remainingModeButton", true);
    d->totalModeButton->setCheckable(true);
    kelmar::growFromDesignSize(d->totalModeButton, 48, 19);
    headerLayout->addWidget(d->totalModeButton);
    connect(d->totalModeButton, &QPushButton::toggled, this, [this] { updateRemainingTime(); });
    remaining->addWidget(header);
    d->remainingTime = makeLabel(d->remainingModule, "programRemainingTime");
    d->remainingTime->setAlignment(Qt::AlignCenter);
    d->remainingTime->setFont(timeFont());
    kelmar::growFromDesignHeight(d->remainingTime, 44, QSizePolicy::Expanding);
    remaining->addWidget(d->remainingTime);
    loadRemainingTotalMode();
    setRemainingTime(0);

    d->endModeModule = makeModule(this, "programEndModeModule");
    QVBoxLayout* endMode = moduleLayout(d->endModeModule);
    endMode->addWidget(moduleTitle(d->endModeModule));
    d->endModeValue = makeLabel(d->endModeModule, "programEndModeValue");
    d->endModeValue->setAlignment(Qt::AlignCenter);
    d->endModeValue->setMinimumHeight(s(30));
    d->endModeValue->setWordWrap(true);
    d->endModeValue->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    endMode->addWidget(d->endModeValue);
    clearEndMode();

    d->rateModule = makeModule(this, "programPlaybackRateModule");
    d->rateModule->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // Narrow side margins: the row of seven buttons is the widest thing left of the strip.
    QVBoxLayout* rate = moduleLayout(d->rateModule, {7, 2, 7, 8});
    rate->addWidget(moduleTitle(d->rateModule));
    // Close together: seven buttons sized to their words, the strip beside them, in the monitor's width;
    // where larger text leaves too little width they go on in a second line.
    auto* rateRow = new kelmar::WrappingRowLayout(kelmar::WrappingRowLayout::Lines::Centred, 4);
    static constexpr const char* kRateNames[7] = {
        "programPlaybackRate050Button", "programPlaybackRate075Button", "programPlaybackRate100Button",
        "programPlaybackRate125Button", "programPlaybackRate150Button", "programPlaybackRate200Button",
        "programPlaybackRate300Button"};
    for (std::size_t i = 0; i < kPlaybackRates.size(); ++i) {
        QPushButton* button = makeButton(kRateNames[i], rateText(kPlaybackRates[i]), d->rateModule);
        // Checkable but not auto-exclusive: the check shows the rate in force, never just the click.
        button->setCheckable(true);
        button->setProperty("playbackRateButton", true);
        button->setProperty("modeButton", true);
        button->setProperty("playbackRate", kPlaybackRates[i]);
        button->setFocusPolicy(Qt::StrongFocus);
        kelmar::growFromDesignSize(button, 38, 20);
        rateRow->addWidget(button);
        d->rateButtons[i] = button;
    }
    rate->addLayout(rateRow);
    setPlaybackRate(1.0);
    setPlaybackRateButtonsEnabled(false);

    d->bgmModule = makeModule(this, "programBgmControlModule");
    QVBoxLayout* bgm = moduleLayout(d->bgmModule, {8, 3, 8, 5}, 4);
    auto* bgmTop = new QHBoxLayout;
    bgmTop->setContentsMargins(0, 0, 0, 0);
    bgmTop->setSpacing(s(5));
    bgmTop->addWidget(moduleTitle(d->bgmModule, false));
    d->bgmItemLabel = makeLabel(d->bgmModule, "programBgmItemLabel");
    // Item names are outside text: never rendered as markup.
    d->bgmItemLabel->setTextFormat(Qt::PlainText);
    d->bgmItemLabel->setMinimumWidth(0);
    d->bgmItemLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    d->bgmItemLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bgmTop->addWidget(d->bgmItemLabel, 1);
    d->bgmSignal = makeLabel(d->bgmModule, "programBgmSignalIndicator", QStringLiteral("SIG"));
    d->bgmSignal->setProperty("active", false);
    d->bgmSignal->setProperty("clipped", false);
    d->bgmSignal->setAlignment(Qt::AlignCenter);
    kelmar::growFromDesignSize(d->bgmSignal, 28, 18);
    bgmTop->addWidget(d->bgmSignal);
    bgm->addLayout(bgmTop);
    auto* bgmButtons = new QHBoxLayout;
    bgmButtons->setContentsMargins(0, 0, 0, 0);
    bgmButtons->setSpacing(s(6));
    bgmButtons->addStretch(1);
    d->bgmStop = makeButton("programBgmStopButton", QString(), d->bgmModule);
    d->bgmPlay = makeButton("programBgmPlayButton", QString(), d->bgmModule);
    d->bgmPause = makeButton("programBgmPauseButton", QString(), d->bgmModule);
    for (QPushButton* button : {d->bgmStop, d->bgmPlay, d->bgmPause}) {
        button->setProperty("bgmTransportButton", true);
        kelmar::growFromDesignSize(button, 64, 20);
        bgmButtons->addWidget(button);
    }
    d->bgmFaderButton = makeButton("programBgmFaderButton", QString(), d->bgmModule);
    d->bgmFaderButton->setCheckable(true);
    d->bgmFaderButton->setProperty("bgmTransportButton", true);
    kelmar::growFromDesignSize(d->bgmFaderButton, 0, 20);
    d->bgmFaderButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bgmButtons->addWidget(d->bgmFaderButton);
    bgmButtons->addStretch(1);
    bgm->addLayout(bgmButtons);
    d->bgmFadeIn = makeFadeControl(QStringLiteral("programBgmFadeIn"), QStringLiteral("F/I"), d->bgmModule);
    d->bgmFadeOut = makeFadeControl(QStringLiteral("programBgmFadeOut"), QStringLiteral("F/O"), d->bgmModule);
    for (const FadeControlWidgets* group : {&d->bgmFadeIn, &d->bgmFadeOut})
        kelmar::growFromDesignSize(group->button, 34, 20);
    d->bgmBlinkTimer = new QTimer(this);
    d->bgmBlinkTimer->setObjectName(QStringLiteral("programBgmFadeBlinkTimer"));
    d->bgmBlinkTimer->setInterval(300);
    connect(d->bgmBlinkTimer, &QTimer::timeout, this, [this] {
        d->bgmBlinkPhase = !d->bgmBlinkPhase;
        updateBgmFadeButtons();
    });

    d->navigationPanel = makeModule(this, "powerPointNavigationPanel");
    QVBoxLayout* navigation = moduleLayout(d->navigationPanel);
    navigation->addWidget(moduleTitle(d->navigationPanel));
    auto* navigationRow = new QHBoxLayout;
    navigationRow->setContentsMargins(0, 0, 0, 0);
    navigationRow->setSpacing(s(6));
    d->navigationPrevious = makeButton("powerPointPreviousButton", QString(), d->navigationPanel);
    d->navigationPosition = makeLabel(d->navigationPanel, "powerPointPositionLabel", QStringLiteral("0 / 0"));
    d->navigationPosition->setAlignment(Qt::AlignCenter);
    d->navigationPosition->setMinimumWidth(s(68));
    d->navigationNext = makeButton("powerPointNextButton", QString(), d->navigationPanel);
    for (QPushButton* button : {d->navigationPrevious, d->navigationNext})
        button->setMinimumHeight(s(24));
    navigationRow->addWidget(d->navigationPrevious);
    navigationRow->addWidget(d->navigationPosition);
    navigationRow->addWidget(d->navigationNext);
    navigation->addLayout(navigationRow);

    d->bgmModule->hide();
    d->navigationPanel->hide();
}

ProgramPanel::FadeControlWidgets ProgramPanel::makeFadeControl(const QString& prefix, const QString& text,
                                                               QWidget* parent)
{
    FadeControlWidgets group;
    group.container = new QWidget(parent);
    group.container->setObjectName(prefix + QStringLiteral("Control"));
    group.container->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(group.container);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(s(4));
    group.button = new QPushButton(text, group.container);
    group.button->setObjectName(prefix + QStringLiteral("Button"));
    group.button->setProperty("programFadeButton", true);
    kelmar::growFromDesignSize(group.button, 34, 24);
    row->addWidget(group.button);

    group.durationControl = new QWidget(group.container);
    group.durationControl->setObjectName(prefix + QStringLiteral("DurationControl"));
    group.durationControl->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* durationRow = new QHBoxLayout(group.durationControl);
    durationRow->setContentsMargins(0, 0, 0, 0);
    durationRow->setSpacing(s(1));
    group.spinBox = new QDoubleSpinBox(group.durationControl);
    group.spinBox->setObjectName(prefix + QStringLiteral("DurationSpinBox"));
    group.spinBox->setProperty("fadeDurationSpinBox", true);
    group.spinBox->setButtonSymbols(QAbstractSpinBox::NoButtons);
    group.spinBox->setDecimals(1);
    group.spinBox->setRange(0.1, 60.0);
    group.spinBox->setSingleStep(0.1);
    group.spinBox->setValue(3.0);
    group.spinBox->setSuffix(QStringLiteral(" s"));
    kelmar::growFromDesignSize(group.spinBox, 41, 24);
    group.spinBox->setKeyboardTracking(false);
    durationRow->addWidget(group.spinBox);
    auto* column = new QWidget(group.durationControl);
    column->setFixedSize(kelmar::scaledSize(18, 24));
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    group.increaseButton = createStepButton(column, Qt::UpArrow, prefix + QStringLiteral("DurationIncreaseButton"));
    group.decreaseButton = createStepButton(column, Qt::DownArrow, prefix + QStringLiteral("DurationDecreaseButton"));
    columnLayout->addWidget(group.increaseButton);
    columnLayout->addWidget(group.decreaseButton);
    durationRow->addWidget(column);
    connect(group.increaseButton, &QToolButton::clicked, group.spinBox, &QDoubleSpinBox::stepUp);
    connect(group.decreaseButton, &QToolButton::clicked, group.spinBox, &QDoubleSpinBox::stepDown);
    row->addWidget(group.durationControl);
    return group;
}

void ProgramPanel::buildOperatorTimer()
{
    d->timerModule = new HardwarePanelWidget(0, this);
    d->timerModule->setObjectName(QStringLiteral("operatorTimerControlModule"));
    d->timerModule->setFixedWidth(s(224));
    d->timerModule->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QVBoxLayout* layout = moduleLayout(d->timerModule);
    d->timerTitle = makeLabel(d->timerModule, "operatorTimerTitle");
    d->timerTitle->setAlignment(Qt::AlignCenter);
    kelmar::growFromDesignHeight(d->timerTitle, 15);
    layout->addWidget(d->timerTitle);
    auto* grid = new QGridLayout;
    grid->setSpacing(s(4));
    for (int column = 0; column < 3; ++column)
        grid->setColumnStretch(column, 1);
    d->timerRemaining = makeLabel(d->timerModule, "operatorTimerRemaining", QStringLiteral("05:00"));
    // The timer text comes from the operator's own settings.
    d->timerRemaining->setTextFormat(Qt::PlainText);
    d->timerRemaining->setFixedSize(kelmar::scaledSize(132, 28));
    d->timerRemaining->setFont(d->remainingTime->font());
    d->timerRemaining->setAlignment(Qt::AlignCenter);
    grid->addWidget(d->timerRemaining, 0, 0, 1, 2, Qt::AlignLeft);
    d->timerSettings = makeButton("operatorTimerSettingsButton", QString(), d->timerModule);
    d->timerStart = makeButton("operatorTimerStart", QString(), d->timerModule);
    d->timerPause = makeButton("operatorTimerPause", QString(), d->timerModule);
    d->timerReset = makeButton("operatorTimerReset", QString(), d->timerModule);
    for (QPushButton* button : {d->timerSettings, d->timerStart, d->timerPause, d->timerReset}) {
        button->setProperty("operatorTimerButton", true);
        button->setAutoDefault(false);
        kelmar::growFromDesignHeight(button, 20);
    }
    grid->addWidget(d->timerSettings, 0, 2);
    grid->addWidget(d->timerStart, 1, 0);
    grid->addWidget(d->timerPause, 1, 1);
    grid->addWidget(d->timerReset, 1, 2);
    layout->addLayout(grid);
    d->timerModule->hide();
}

void ProgramPanel::layOut()
{
    auto* panelLayout = new QVBoxLayout(this);
    // The side margins round as one, so a panel at its least is as wide as its design at every scale.
    panelLayout->setContentsMargins(s(12), s(12), s(24) - s(12), s(12));
    panelLayout->setSpacing(s(6));
    auto* header = new QHBoxLayout;
    header->setContentsMargins(2, 0, 2, 0);
    header->setSpacing(s(6));
    header->addWidget(d->sectionTitle);
    header->addStretch(1);
    header->addWidget(d->backgroundColorButton);
    panelLayout->addLayout(header);
    // At the left edge: the native window keeps its place when larger text widens the panel.
    panelLayout->addWidget(d->monitor, 0, Qt::AlignLeft);
    panelLayout->addWidget(d->fileLabel);
    panelLayout->addWidget(d->seekBar);

    auto* main = new QHBoxLayout;
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(s(12));
    auto* left = new QVBoxLayout;
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(s(6));
    for (QWidget* module : {static_cast<QWidget*>(d->remainingModule), static_cast<QWidget*>(d->endModeModule),
                            static_cast<QWidget*>(d->rateModule), static_cast<QWidget*>(d->bgmModule),
                            static_cast<QWidget*>(d->navigationPanel)})
        left->addWidget(module);
    left->addStretch(1);
    left->addWidget(d->effectsPanel);
    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(s(6));
    right->addWidget(d->strip, 1);
    right->addWidget(d->timerModule);
    main->addLayout(left, 1);
    main->addLayout(right, 0);
    panelLayout->addLayout(main, 1);
    panelLayout->addWidget(d->actionPanel);
    panelLayout->activate();

    d->fadeAnimation = new QVariantAnimation(this);
    d->fadeAnimation->setObjectName(QStringLiteral("programManualFadeAnimation"));
    d->fadeAnimation->setEasingCurve(QEasingCurve::Linear);
}

void ProgramPanel::connectControls()
{
    const auto forward = [this](QPushButton* button, void (ProgramPanel::*signal)()) {
        connect(button, &QPushButton::clicked, this, [this, signal] { emit(this->*signal)(); });
    };
    forward(d->offAir, &ProgramPanel::offAirRequested);
    forward(d->play, &ProgramPanel::playRequested);
    forward(d->pause, &ProgramPanel::pauseRequested);
    forward(d->ftb, &ProgramPanel::ftbRequested);
    forward(d->dskOnButton, &ProgramPanel::dskToggleRequested);
    forward(d->dskPlayButton, &ProgramPanel::dskPlayRequested);
    forward(d->dskPauseButton, &ProgramPanel::dskPauseRequested);
    forward(d->navigationPrevious, &ProgramPanel::powerPointPreviousRequested);
    forward(d->navigationNext, &ProgramPanel::powerPointNextRequested);
    forward(d->bgmStop, &ProgramPanel::bgmStopRequested);
    forward(d->bgmPlay, &ProgramPanel::bgmPlayRequested);
    forward(d->bgmPause, &ProgramPanel::bgmPauseRequested);
    forward(d->timerStart, &ProgramPanel::operatorTimerStartRequested);
    forward(d->timerPause, &ProgramPanel::operatorTimerPauseRequested);
    forward(d->timerReset, &ProgramPanel::operatorTimerResetRequested);
    forward(d->timerSettings, &ProgramPanel::operatorTimerSettingsRequested);

    for (QPushButton* button : d->rateButtons) {
        connect(button, &QPushButton::clicked, this, [this, button] {
            const double rate = button->property("playbackRate").toDouble();
            if (std::abs(rate - d->playbackRate) >= 0.0001)
                emit playbackRateRequested(rate);
            // A click never shows a rate by itself: the checks follow the rate in force.
            setPlaybackRate(d->playbackRate);
        });
    }
    connect(d->fadeAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (d->manualFadeTarget == ManualFadeTarget::ItemFader)
            d->itemFader->setLinearGain(value.toDouble());
        else if (d->manualFadeTarget == ManualFadeTarget::MasterFader)
            d->masterFader->setLinearGain(value.toDouble());
    });
    connect(d->fadeAnimation, &QVariantAnimation::finished, this, [this] {
        if (d->manualFadeButton)
            setActiveProperty(d->manualFadeButton, false);
        d->manualFadeButton = nullptr;
        d->manualFadeTarget = ManualFadeTarget::None;
    });
    // The handle's own value: a drag reports where it is now, not where it was a move before.
    connect(d->seekBar, &QAbstractSlider::sliderMoved, this,
            [this](int value) { emit seekRequested(d->seekBar->positionForSliderValue(value)); });
    connect(d->seekBar, &QAbstractSlider::sliderReleased, this, [this] { emit seekRequested(d->seekBar->position()); });
}

void ProgramPanel::setKeyboardOrder()
{
    const auto chain = [](std::initializer_list<QWidget*> widgets) {
        QWidget* previous = nullptr;
        for (QWidget* w : widgets) {
            if (previous)
                QWidget::setTabOrder(previous, w);
            previous = w;
        }
    };
    chain({d->dskOnButton, d->dskPlayButton, d->dskPauseButton, d->offAir, d->play, d->pause, d->ftb});
    chain({d->timerSettings, d->timerStart, d->timerPause, d->timerReset, d->offAir});
    QList<QWidget*> order{d->seekBar, d->totalModeButton};
    for (QPushButton* button : d->rateButtons)
        order << button;
    order << d->bgmStop << d->bgmPlay << d->bgmPause << d->bgmFaderButton << d->bgmFader;
    const auto addGroup = [&order](const FadeControlWidgets& group) {
        order << group.button << group.spinBox << group.increaseButton << group.decreaseButton;
    };
    addGroup(d->bgmFadeOut);
    addGroup(d->bgmFadeIn);
    order << d->navigationPrevious << d->navigationNext << d->itemFader << d->masterFader << d->mute
          << d->masterEqButton;
    addGroup(d->itemFadeIn);
    addGroup(d->masterFadeIn);
    addGroup(d->itemFadeOut);
    addGroup(d->masterFadeOut);
    order << d->dskOnButton;
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order.at(i - 1), order.at(i));
}
