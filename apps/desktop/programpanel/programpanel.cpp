/*
 * Builds the on-air control panel and turns its clicks and drags into signals, leaving the work
 * behind them to whoever listens. The constructor creates the widgets area by area, lays them out,
 * connects them and sets the tab order, because the later steps use what the earlier ones made.
 * Widgets and state sit in the private Impl object, grouped by area. State comes back through
 * setters such as setPlaybackRate, so the rate buttons show what is in force and not what was
 * clicked. Audio calls and signals also pass through a seam object that speaks for the panel.
 */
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

namespace kelmar {

namespace {

int s(int length) { return kelmar::scaledPixels(length); }

// Without a parent the button has no owner until it is added to a layout that is set on a widget.
// The action bar counts on this; the modules pass their own widget instead.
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

// The height stays at the size hint, and only the width policy differs between callers. That is
// how the FTB panel stays narrow while the transport panel beside it stretches.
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
    // Margins and spacing arrive in design units and are scaled here. A caller that scaled them
    // beforehand would get the scale applied twice.
    layout->setContentsMargins(s(margins.left()), s(margins.top()), s(margins.right()), s(margins.bottom()));
    layout->setSpacing(s(spacing));
    return layout;
}

// Takes the width on offer and keeps its hinted height. The rate and BGM modules replace this
// policy with a vertical Minimum, so they may become taller when their button rows wrap.
HardwarePanelWidget* makeModule(QWidget* parent, const char* name)
{
    auto* module = new HardwarePanelWidget(0, parent);
    module->setObjectName(QLatin1String(name));
    module->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return module;
}

// The titles share one object name, so a lookup by name cannot tell the modules apart. With
// fixedHeight false the height is left to the caller: the remaining-time header then asks for 19
// units instead of 15.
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
    // In a fixed-width font the digits are equally wide, so the time does not shift sideways as it
    // counts. The size is 22 points at scale 1 and 33 points at scale 1.5.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(22.0 * kelmar::uiScale());
    font.setWeight(QFont::DemiBold);
    return font;
}

// The rates as the buttons show them: the shortest general form.
QString rateText(double rate) { return QString::number(rate, 'g', 6); }

} // namespace

// Gives the panel's audio side the ProgramAudioPanel interface without the panel having to inherit
// from it. It holds a plain pointer to the panel and no audio state of its own, so it must not be
// used after the panel is gone.
ProgramPanelAudioSeam::ProgramPanelAudioSeam(ProgramPanel* panel) : kelmar::ProgramAudioPanel(panel), m_panel(panel)
{
}

// The getters ask the panel on each call, so there is no second copy of a volume or mute state to
// keep in step.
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
    // The caller may pass null. The fallback is created only after the controls are connected, so
    // code that runs earlier in this constructor cannot count on operations being set.
    d->operations = operations;
    d->seam = new ProgramPanelAudioSeam(this);
    // The seam carries the seven signals the program audio controller listens to.
    connect(this, &ProgramPanel::itemDelayChanged, d->seam, &kelmar::ProgramAudioPanel::itemDelayChanged);
    // These are signal-to-signal connections: what the panel emits comes out of the seam with the
    // same arguments and no handler in between. A further audio signal comes out of the seam only
    // if it is connected in the same way.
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
    // The monitor gets a platform window of its own, with a handle that video can be drawn into.
    // Qt makes its ancestors native as well unless it is told not to.
    d->monitor->setAttribute(Qt::WA_NativeWindow);
    // 592 by 333 is exactly 16:9, being 37 times 16 and 37 times 9. Change both numbers together
    // to keep the shape.
    d->monitor->setFixedSize(kelmar::scaledSize(592, 333));
    d->monitor->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // The builders only create widgets and store them in d; apart from the layouts inside their
    // own modules they place nothing. layOut then arranges the finished modules, so a builder
    // moved behind it would leave it with pointers that are not set yet.
    buildHeaderAndMenu();
    d->file.label = makeLabel(this, "onAirFileLabel", kelmar::trId("program.file.none"));
    // File names are outside text: never rendered as markup.
    d->file.label->setTextFormat(Qt::PlainText);
    d->file.label->setAccessibleName(kelmar::trId("program.file.none_accessible"));
    d->file.label->setAlignment(Qt::AlignCenter);
    d->file.label->setMinimumHeight(s(22));
    d->file.label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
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

    // This has to follow layOut, which creates the fade animation that connectControls attaches
    // its handlers to.
    connectControls();
    // A panel built without shared operations makes its own, in time for registerOperations.
    if (!d->operations)
        d->operations = new ControllerOperations(this);
    registerOperations();
    setKeyboardOrder();

    // The initial state is set through the same setters that are used later, once the widgets
    // exist. The panel therefore starts as stopped, with FTB off, no input signal and reset
    // meters.
    setPlaybackState(false, false);
    setFtbActive(false);
    d->dsk.update();
    // The second argument is the effective mute. A master fader that already stands at its minimum
    // counts as muted even though nobody pressed the mute button.
    setMasterMuteState(false, isMasterFaderAtMinimum());
    setItemInputSignalState(false, false);
    resetAudioMeters();
    // Many titles, buttons and menu actions were created with empty text, so this pass has to come
    // after the last of them has been built.
    retranslateUi();
    useTabFocusForButtons(this);
}

// The member d is destroyed before the QWidget base deletes the child widgets, and the animation's
// handlers read d. The fade therefore has to end in this body, while both still exist.
ProgramPanel::~ProgramPanel()
{
    // The animation may still step a fader while the children go.
    stopManualFade();
}

ControllerOperations* ProgramPanel::operations() const { return d->operations; }
kelmar::ProgramAudioPanel* ProgramPanel::audioPanel() const { return d->seam; }
QWidget* ProgramPanel::onAirMonitor() const { return d->monitor; }

// Connects the handlers that are set and skips the empty ones, so a receiver can supply just the
// requests it serves. The receiver is the context object: the connections end when it is
// destroyed. A second call adds a second set of connections, and each request would then arrive
// twice.
void ProgramPanel::connectRequests(QObject* receiver, const kelmar::OnAirDisplayRequests& requests)
{
    // The auto parameters let one lambda take signals and handlers with different argument lists.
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
    d->background.button = new QToolButton(this);
    d->background.button->setObjectName(QStringLiteral("programBackgroundColorButton"));
    d->background.button->setFixedSize(kelmar::scaledSize(42, 22));
    d->background.button->setIconSize(kelmar::scaledSize(22, 12));
    d->background.button->setFocusPolicy(Qt::StrongFocus);
    // The menu opens as soon as the button is pressed. The button has no action of its own, so
    // nothing is connected to its click.
    d->background.button->setPopupMode(QToolButton::InstantPopup);
    // QToolButton::setMenu does not take ownership, so the menu is given the button as its parent
    // and is deleted with it.
    d->background.menu = new QMenu(d->background.button);
    d->background.menu->setObjectName(QStringLiteral("programBackgroundColorMenu"));
    d->background.button->setMenu(d->background.menu);

    d->background.titleAction = d->background.menu->addAction(QString());
    d->background.titleAction->setObjectName(QStringLiteral("programBackgroundColorTitle"));
    // A disabled action serves as a heading: it is visible in the menu but cannot be chosen.
    d->background.titleAction->setEnabled(false);
    QFont bold = d->background.titleAction->font();
    bold.setBold(true);
    d->background.titleAction->setFont(bold);
    // The position in this array is also the index in colorActions, so reordering the colours
    // moves their actions as well.
    static const QColor kColors[4] = {Qt::black, QColor(0x00, 0xff, 0x00), QColor(0x00, 0x00, 0xff), Qt::white};
    for (int i = 0; i < 4; ++i) {
        QAction* action = d->background.menu->addAction(QString());
        // A checkable action flips its own check when it is triggered. That is why the handler
        // below refreshes the marks before it asks for the new colour.
        action->setCheckable(true);
        action->setData(kColors[i]);
        d->background.colorActions[i] = action;
        connect(action, &QAction::triggered, this, [this, color = kColors[i]] {
            // The check marks follow the colour in force, which changes only once it is applied.
            d->background.update();
            emit playerBackgroundRequested(color);
        });
    }
    d->background.otherAction = d->background.menu->addAction(QString());
    connect(d->background.otherAction, &QAction::triggered, this, [this] { chooseOtherBackgroundColor(); });
}

// The dialog opens on the colour in force. Cancel returns an invalid colour, and then nothing is
// emitted. A valid choice is only a request: d->background.color is not changed here.
void ProgramPanel::chooseOtherBackgroundColor()
{
    const QColor chosen =
        QColorDialog::getColor(d->background.color, this, kelmar::trId("settings.background.picker"));
    if (chosen.isValid())
        emit playerBackgroundRequested(chosen);
}

void ProgramPanel::buildActionBar()
{
    d->transport.actionPanel =
        makeActionPanel(this, "programActionPanel", "program.actions.accessible", QSizePolicy::Expanding);
    // makeActionPanel switched the styled background on. This outer panel merely groups the
    // transport and FTB panels, so it is switched off again and the two inner panels keep theirs.
    d->transport.actionPanel->setAttribute(Qt::WA_StyledBackground, false);
    d->transport.transportPanel = makeActionPanel(d->transport.actionPanel, "programTransportActionPanel",
                                                  "program.transport.accessible", QSizePolicy::Expanding);
    d->transport.ftbPanel = makeActionPanel(d->transport.actionPanel, "programFtbActionPanel", "program.ftb.accessible",
                                            QSizePolicy::Fixed);
    d->dsk.effectsPanel =
        makeActionPanel(this, "programEffectsActionPanel", "program.effects.accessible", QSizePolicy::Expanding);

    // These buttons start without a parent. The row layouts further down are set on the panels, so
    // adding a button to one makes that panel its owner.
    d->transport.offAir = makeButton("offAirButton");
    d->transport.play = makeButton("programPlayButton");
    d->transport.pause = makeButton("programPauseButton");
    d->transport.ftb = makeButton("ftbButton", QStringLiteral("FTB"));
    d->dsk.onButton = makeButton("dskOnButton", QStringLiteral("DSK"));
    // A click flips this check by itself, before connectControls passes the click on as
    // dskToggleRequested. The check alone therefore does not prove that the request was carried
    // out.
    d->dsk.onButton->setCheckable(true);
    d->dsk.onButton->setProperty("modeButton", true);
    d->dsk.playButton = makeButton("dskPlayButton");
    d->dsk.pauseButton = makeButton("dskPauseButton");
    for (QPushButton* button : {d->transport.offAir, d->transport.ftb, d->dsk.onButton, d->dsk.playButton,
                                d->dsk.pauseButton, d->transport.pause, d->transport.play})
        kelmar::growFromDesignSize(button, 100, 24);

    auto* bar = new QHBoxLayout(d->transport.actionPanel);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(s(6));
    // Stretch 1 against 0 gives spare width to the transport panel and leaves the FTB panel at its
    // own width.
    bar->addWidget(d->transport.transportPanel, 1);
    bar->addWidget(d->transport.ftbPanel, 0);
    auto* transport = new QHBoxLayout(d->transport.transportPanel);
    transport->setContentsMargins(s(10), s(12), s(10), s(12));
    // The two equal stretches hold the off-air button at the left edge and pause at the right
    // edge, with play midway between them.
    transport->addWidget(d->transport.offAir);
    transport->addStretch(1);
    transport->addWidget(d->transport.play);
    transport->addStretch(1);
    transport->addWidget(d->transport.pause);
    auto* ftb = new QHBoxLayout(d->transport.ftbPanel);
    ftb->setContentsMargins(s(10), s(12), s(10), s(12));
    ftb->addWidget(d->transport.ftb);
    auto* effects = new QHBoxLayout(d->dsk.effectsPanel);
    effects->setContentsMargins(s(10), s(6), s(10), s(6));
    effects->setSpacing(s(6));
    effects->setAlignment(Qt::AlignHCenter);
    effects->addWidget(d->dsk.onButton);
    effects->addWidget(d->dsk.playButton);
    effects->addWidget(d->dsk.pauseButton);
}

// Builds the modules of the left column and leaves placing them to layOut. The setters for
// remaining time, end mode and playback rate are called as soon as their own module is complete,
// so they must not touch a module that is built further down.
void ProgramPanel::buildModules()
{
    d->remaining.module = makeModule(this, "programRemainingModule");
    QVBoxLayout* remaining = moduleLayout(d->remaining.module);
    auto* header = new QWidget(d->remaining.module);
    header->setObjectName(QStringLiteral("programRemainingHeader"));
    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(0);
    // The empty spacer has the same design width, 48, as the mode button on the other side.
    // Without it the title would be centred in the space left of the button and not in the module.
    auto* spacer = new QWidget(header);
    spacer->setFixedWidth(s(48));
    headerLayout->addWidget(spacer);
    QLabel* remainingTitle = moduleTitle(header, false);
    kelmar::growFromDesignHeight(remainingTitle, 19);
    headerLayout->addWidget(remainingTitle, 1);
    d->remaining.totalModeButton = makeButton("programRemainingTotalModeButton", QString(), header);
    d->remaining.totalModeButton->setProperty("remainingModeButton", true);
    d->remaining.totalModeButton->setCheckable(true);
    kelmar::growFromDesignSize(d->remaining.totalModeButton, 48, 19);
    headerLayout->addWidget(d->remaining.totalModeButton);
    // The signal is toggled and not clicked, so a change of the check made by code refreshes the
    // time too.
    connect(d->remaining.totalModeButton, &QPushButton::toggled, this, [this] { updateRemainingTime(); });
    remaining->addWidget(header);
    d->remaining.timeLabel = makeLabel(d->remaining.module, "programRemainingTime");
    d->remaining.timeLabel->setAlignment(Qt::AlignCenter);
    d->remaining.timeLabel->setFont(timeFont());
    kelmar::growFromDesignHeight(d->remaining.timeLabel, 44, QSizePolicy::Expanding);
    remaining->addWidget(d->remaining.timeLabel);
    // If loading the stored mode changes the check, the toggled handler runs at once. The time
    // label therefore has to be in place before this call.
    loadRemainingTotalMode();
    setRemainingTime(0);

    d->endMode.module = makeModule(this, "programEndModeModule");
    QVBoxLayout* endMode = moduleLayout(d->endMode.module);
    endMode->addWidget(moduleTitle(d->endMode.module));
    d->endMode.value = makeLabel(d->endMode.module, "programEndModeValue");
    d->endMode.value->setAlignment(Qt::AlignCenter);
    d->endMode.value->setMinimumHeight(s(30));
    d->endMode.value->setWordWrap(true);
    d->endMode.value->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    endMode->addWidget(d->endMode.value);
    clearEndMode();

    d->rate.module = makeModule(this, "programPlaybackRateModule");
    d->rate.module->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // Narrow side margins: the row of seven buttons is the widest thing left of the strip.
    QVBoxLayout* rate = moduleLayout(d->rate.module, {7, 2, 7, 8});
    rate->addWidget(moduleTitle(d->rate.module));
    // Close together: seven buttons sized to their words, the strip beside them, in the monitor's width;
    // where larger text leaves too little width they go on in a second line.
    auto* rateRow = new kelmar::WrappingRowLayout(kelmar::WrappingRowLayout::Lines::Centred, 4);
    static constexpr const char* kRateNames[7] = {
        "programPlaybackRate050Button", "programPlaybackRate075Button", "programPlaybackRate100Button",
        "programPlaybackRate125Button", "programPlaybackRate150Button", "programPlaybackRate200Button",
        "programPlaybackRate300Button"};
    // kPlaybackRates sets the number of buttons, and the names and d->rate.buttons are read with
    // the same index. A rate added to it needs a name and a slot at the same position, or the loop
    // runs past their ends.
    for (std::size_t i = 0; i < kPlaybackRates.size(); ++i) {
        QPushButton* button = makeButton(kRateNames[i], rateText(kPlaybackRates[i]), d->rate.module);
        // Checkable but not auto-exclusive: the check shows the rate in force, never just the click.
        button->setCheckable(true);
        button->setProperty("playbackRateButton", true);
        button->setProperty("modeButton", true);
        // The rate travels with the button as a property, which the click handler in
        // connectControls reads back. The text on the button is never parsed for it.
        button->setProperty("playbackRate", kPlaybackRates[i]);
        button->setFocusPolicy(Qt::StrongFocus);
        kelmar::growFromDesignSize(button, 38, 20);
        rateRow->addWidget(button);
        d->rate.buttons[i] = button;
    }
    rate->addLayout(rateRow);
    // Normal speed is the rate in force at the start, and the buttons stay disabled until a later
    // call enables them.
    setPlaybackRate(1.0);
    setPlaybackRateButtonsEnabled(false);

    d->bgm.module = makeModule(this, "programBgmControlModule");
    d->bgm.module->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    QVBoxLayout* bgm = moduleLayout(d->bgm.module, {8, 3, 8, 5}, 4);
    auto* bgmTop = new QHBoxLayout;
    bgmTop->setContentsMargins(0, 0, 0, 0);
    bgmTop->setSpacing(s(5));
    bgmTop->addWidget(moduleTitle(d->bgm.module, false));
    d->bgm.itemLabel = new BgmItemLabel(d->bgm.module);
    d->bgm.itemLabel->setObjectName(QStringLiteral("programBgmItemLabel"));
    // Item names are outside text: never rendered as markup.
    d->bgm.itemLabel->setTextFormat(Qt::PlainText);
    d->bgm.itemLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    d->bgm.itemLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bgmTop->addWidget(d->bgm.itemLabel, 1);
    d->bgm.signal = makeLabel(d->bgm.module, "programBgmSignalIndicator", QStringLiteral("SIG"));
    // Both properties get a value here, so whatever looks at them before the first signal state
    // arrives finds false and not an unset value.
    d->bgm.signal->setProperty("active", false);
    d->bgm.signal->setProperty("clipped", false);
    d->bgm.signal->setAlignment(Qt::AlignCenter);
    kelmar::growFromDesignSize(d->bgm.signal, 28, 18);
    bgmTop->addWidget(d->bgm.signal);
    bgm->addLayout(bgmTop);
    // In one line where the column's width allows; larger text sends the fader's button to a second.
    auto* bgmButtons = new kelmar::WrappingRowLayout(kelmar::WrappingRowLayout::Lines::Centred, 6);
    d->bgm.stop = makeButton("programBgmStopButton", QString(), d->bgm.module);
    d->bgm.play = makeButton("programBgmPlayButton", QString(), d->bgm.module);
    d->bgm.pause = makeButton("programBgmPauseButton", QString(), d->bgm.module);
    for (QPushButton* button : {d->bgm.stop, d->bgm.play, d->bgm.pause}) {
        button->setProperty("bgmTransportButton", true);
        kelmar::growFromDesignSize(button, 64, 20);
        bgmButtons->addWidget(button);
    }
    d->bgm.faderButton = makeButton("programBgmFaderButton", QString(), d->bgm.module);
    d->bgm.faderButton->setCheckable(true);
    d->bgm.faderButton->setProperty("bgmTransportButton", true);
    kelmar::growFromDesignSize(d->bgm.faderButton, 0, 20);
    d->bgm.faderButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bgmButtons->addWidget(d->bgm.faderButton);
    bgm->addLayout(bgmButtons);
    d->bgm.fadeIn = makeFadeControl(QStringLiteral("programBgmFadeIn"), QStringLiteral("F/I"), d->bgm.module);
    d->bgm.fadeOut = makeFadeControl(QStringLiteral("programBgmFadeOut"), QStringLiteral("F/O"), d->bgm.module);
    // makeFadeControl asked for a height of 24 units. The buttons of this module are 20 high, so
    // the two fade buttons are sized again to match.
    for (const FadeControlWidgets* group : {&d->bgm.fadeIn, &d->bgm.fadeOut})
        kelmar::growFromDesignSize(group->button, 34, 20);
    // Each timeout flips the phase, so a full on and off cycle takes 600 ms. The timer is only
    // prepared here and does not run yet.
    d->bgm.blinkTimer = new QTimer(this);
    d->bgm.blinkTimer->setObjectName(QStringLiteral("programBgmFadeBlinkTimer"));
    d->bgm.blinkTimer->setInterval(300);
    connect(d->bgm.blinkTimer, &QTimer::timeout, this, [this] {
        d->bgm.blinkPhase = !d->bgm.blinkPhase;
        d->bgm.updateFadeButtons();
    });

    d->navigation.panel = makeModule(this, "powerPointNavigationPanel");
    QVBoxLayout* navigation = moduleLayout(d->navigation.panel);
    navigation->addWidget(moduleTitle(d->navigation.panel));
    auto* navigationRow = new QHBoxLayout;
    navigationRow->setContentsMargins(0, 0, 0, 0);
    navigationRow->setSpacing(s(6));
    d->navigation.previous = makeButton("powerPointPreviousButton", QString(), d->navigation.panel);
    d->navigation.positionLabel = makeLabel(d->navigation.panel, "powerPointPositionLabel", QStringLiteral("0 / 0"));
    d->navigation.positionLabel->setAlignment(Qt::AlignCenter);
    // The least width keeps the two buttons from moving when a short position text changes length,
    // for instance from 9 / 12 to 10 / 12.
    d->navigation.positionLabel->setMinimumWidth(s(68));
    d->navigation.next = makeButton("powerPointNextButton", QString(), d->navigation.panel);
    for (QPushButton* button : {d->navigation.previous, d->navigation.next})
        button->setMinimumHeight(s(24));
    navigationRow->addWidget(d->navigation.previous);
    navigationRow->addWidget(d->navigation.positionLabel);
    navigationRow->addWidget(d->navigation.next);
    navigation->addLayout(navigationRow);

    // Hidden widgets take no room in the column. Since they are hidden explicitly, showing the
    // panel does not bring them back; each needs its own call to show it.
    d->bgm.module->hide();
    d->navigation.panel->hide();
}

// Builds a fade button, a duration box and two step buttons in one container. The result is a
// struct of plain pointers: copying it shares the widgets, which Qt deletes with their parent. The
// prefix makes the object names, so programBgmFadeIn yields programBgmFadeInButton and
// programBgmFadeInDurationSpinBox.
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
    // The box's own arrows are off because the two step buttons in the column beside it do the
    // stepping.
    group.spinBox->setButtonSymbols(QAbstractSpinBox::NoButtons);
    // Decimals come first, since the spin box rounds its range and value to the decimals in force.
    // The lower bound of 0.1 means a duration of zero cannot be entered.
    group.spinBox->setDecimals(1);
    group.spinBox->setRange(0.1, 60.0);
    group.spinBox->setSingleStep(0.1);
    group.spinBox->setValue(3.0);
    group.spinBox->setSuffix(QStringLiteral(" s"));
    kelmar::growFromDesignSize(group.spinBox, 41, 24);
    // With tracking off, typing 12.5 does not report 1 and 12 on the way. The value is reported on
    // Enter, when the focus leaves, or on a step.
    group.spinBox->setKeyboardTracking(false);
    durationRow->addWidget(group.spinBox);
    auto* column = new QWidget(group.durationControl);
    // The column has the same design height as the spin box, 24, and the two step buttons share
    // it.
    column->setFixedSize(kelmar::scaledSize(18, 24));
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    group.increaseButton = createStepButton(column, Qt::UpArrow, prefix + QStringLiteral("DurationIncreaseButton"));
    group.decreaseButton = createStepButton(column, Qt::DownArrow, prefix + QStringLiteral("DurationDecreaseButton"));
    columnLayout->addWidget(group.increaseButton);
    columnLayout->addWidget(group.decreaseButton);
    durationRow->addWidget(column);
    // stepUp and stepDown keep to the range: at 60.0 s another step up changes nothing.
    connect(group.increaseButton, &QToolButton::clicked, group.spinBox, &QDoubleSpinBox::stepUp);
    connect(group.decreaseButton, &QToolButton::clicked, group.spinBox, &QDoubleSpinBox::stepDown);
    row->addWidget(group.durationControl);
    return group;
}

// Builds the timer module and leaves it hidden. It does not use makeModule, because its width is
// fixed and does not follow the column. The grid has the time over two columns with the settings
// button beside it, and start, pause and reset in the row below.
void ProgramPanel::buildOperatorTimer()
{
    d->timer.module = new HardwarePanelWidget(0, this);
    d->timer.module->setObjectName(QStringLiteral("operatorTimerControlModule"));
    d->timer.module->setFixedWidth(s(224));
    d->timer.module->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QVBoxLayout* layout = moduleLayout(d->timer.module);
    d->timer.title = makeLabel(d->timer.module, "operatorTimerTitle");
    d->timer.title->setAlignment(Qt::AlignCenter);
    kelmar::growFromDesignHeight(d->timer.title, 15);
    layout->addWidget(d->timer.title);
    auto* grid = new QGridLayout;
    grid->setSpacing(s(4));
    for (int column = 0; column < 3; ++column)
        grid->setColumnStretch(column, 1);
    // This text is only what the label shows until a real time is set; no countdown is configured
    // here.
    d->timer.remaining = makeLabel(d->timer.module, "operatorTimerRemaining", QStringLiteral("05:00"));
    // The timer text comes from the operator's own settings.
    d->timer.remaining->setTextFormat(Qt::PlainText);
    // A fixed size keeps the grid still while the text counts down or changes length.
    d->timer.remaining->setFixedSize(kelmar::scaledSize(132, 28));
    // The font is taken from the remaining-time label so that both times look alike. buildModules
    // must have run before this.
    d->timer.remaining->setFont(d->remaining.timeLabel->font());
    d->timer.remaining->setAlignment(Qt::AlignCenter);
    grid->addWidget(d->timer.remaining, 0, 0, 1, 2, Qt::AlignLeft);
    d->timer.settings = makeButton("operatorTimerSettingsButton", QString(), d->timer.module);
    d->timer.start = makeButton("operatorTimerStart", QString(), d->timer.module);
    d->timer.pause = makeButton("operatorTimerPause", QString(), d->timer.module);
    d->timer.reset = makeButton("operatorTimerReset", QString(), d->timer.module);
    for (QPushButton* button : {d->timer.settings, d->timer.start, d->timer.pause, d->timer.reset}) {
        button->setProperty("operatorTimerButton", true);
        // Push buttons inside a dialog become auto-default, and Enter could then press one. This
        // keeps Enter from starting or resetting the timer by accident.
        button->setAutoDefault(false);
        kelmar::growFromDesignHeight(button, 20);
    }
    grid->addWidget(d->timer.settings, 0, 2);
    grid->addWidget(d->timer.start, 1, 0);
    grid->addWidget(d->timer.pause, 1, 1);
    grid->addWidget(d->timer.reset, 1, 2);
    layout->addLayout(grid);
    d->timer.module->hide();
}

void ProgramPanel::layOut()
{
    // The right margin is what s(24) leaves after s(12). If lengths round to the nearest pixel,
    // scale 1.3 makes s(12) 16 and s(24) 31, so the margins are 16 and 15. Two separate s(12)
    // margins would add up to 32, one pixel too wide.
    auto* panelLayout = new QVBoxLayout(this);
    // The side margins round as one, so a panel at its least is as wide as its design at every scale.
    panelLayout->setContentsMargins(s(12), s(12), s(24) - s(12), s(12));
    panelLayout->setSpacing(s(6));
    auto* header = new QHBoxLayout;
    header->setContentsMargins(2, 0, 2, 0);
    header->setSpacing(s(6));
    header->addWidget(d->sectionTitle);
    header->addStretch(1);
    header->addWidget(d->background.button);
    panelLayout->addLayout(header);
    // At the left edge: the native window keeps its place when larger text widens the panel.
    panelLayout->addWidget(d->monitor, 0, Qt::AlignLeft);
    panelLayout->addWidget(d->file.label);
    panelLayout->addWidget(d->seekBar);

    auto* main = new QHBoxLayout;
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(s(12));
    auto* left = new QVBoxLayout;
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(s(6));
    // The casts give the list one element type. Its order is the order of the modules on the
    // screen, from top to bottom.
    for (QWidget* module : {static_cast<QWidget*>(d->remaining.module), static_cast<QWidget*>(d->endMode.module),
                            static_cast<QWidget*>(d->rate.module), static_cast<QWidget*>(d->bgm.module),
                            static_cast<QWidget*>(d->navigation.panel)})
        left->addWidget(module);
    // The stretch takes up the spare height, including the room of hidden modules, so the effects
    // panel stays at the bottom of the column.
    left->addStretch(1);
    left->addWidget(d->dsk.effectsPanel);
    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(s(6));
    // The audio panel takes the spare height of the right column, and the timer below it keeps its
    // own. When the timer is hidden, the audio panel gets that room as well.
    right->addWidget(d->audio.panel, 1);
    right->addWidget(d->timer.module);
    main->addLayout(left, 1);
    main->addLayout(right, 0);
    panelLayout->addLayout(main, 1);
    panelLayout->addWidget(d->transport.actionPanel);
    // Applies the layout now and not at the next pass of the event loop, so the monitor already
    // has its place when the constructor asks for its native window.
    panelLayout->activate();

    // One animation serves both the item and the master fader, so only one manual fade can run at
    // a time. The curve is linear in gain, not in decibels: halfway from 0 to 1 the gain is 0.5,
    // about 6 dB down.
    d->fade.animation = new QVariantAnimation(this);
    d->fade.animation->setObjectName(QStringLiteral("programManualFadeAnimation"));
    d->fade.animation->setEasingCurve(QEasingCurve::Linear);
}

// Wires the controls to the panel's signals and must run only once, since a second run would make
// each click emit twice.
void ProgramPanel::connectControls()
{
    // Takes the signal as a member pointer, so one helper serves the signals without arguments.
    // The lambda also drops the checked flag that clicked carries.
    const auto forward = [this](QPushButton* button, void (ProgramPanel::*signal)()) {
        connect(button, &QPushButton::clicked, this, [this, signal] { emit(this->*signal)(); });
    };
    forward(d->transport.offAir, &ProgramPanel::offAirRequested);
    forward(d->transport.play, &ProgramPanel::playRequested);
    forward(d->transport.pause, &ProgramPanel::pauseRequested);
    forward(d->transport.ftb, &ProgramPanel::ftbRequested);
    forward(d->dsk.onButton, &ProgramPanel::dskToggleRequested);
    forward(d->dsk.playButton, &ProgramPanel::dskPlayRequested);
    forward(d->dsk.pauseButton, &ProgramPanel::dskPauseRequested);
    forward(d->navigation.previous, &ProgramPanel::powerPointPreviousRequested);
    forward(d->navigation.next, &ProgramPanel::powerPointNextRequested);
    forward(d->bgm.stop, &ProgramPanel::bgmStopRequested);
    forward(d->bgm.play, &ProgramPanel::bgmPlayRequested);
    forward(d->bgm.pause, &ProgramPanel::bgmPauseRequested);
    forward(d->timer.start, &ProgramPanel::operatorTimerStartRequested);
    forward(d->timer.pause, &ProgramPanel::operatorTimerPauseRequested);
    forward(d->timer.reset, &ProgramPanel::operatorTimerResetRequested);
    forward(d->timer.settings, &ProgramPanel::operatorTimerSettingsRequested);

    for (QPushButton* button : d->rate.buttons) {
        connect(button, &QPushButton::clicked, this, [this, button] {
            const double rate = button->property("playbackRate").toDouble();
            // The tolerance holds back a request for the rate already in force: at 1.5, a click on
            // 1.5 differs by 0 and emits nothing. The check is set again in both cases. A receiver
            // that applies the rate during the emit has already changed d->rate.rate by then;
            // otherwise the old button is checked again.
            if (std::abs(rate - d->rate.rate) >= 0.0001)
                emit playbackRateRequested(rate);
            // A click never shows a rate by itself: the checks follow the rate in force.
            setPlaybackRate(d->rate.rate);
        });
    }
    // The target decides which fader a step moves, so it has to be set before the animation
    // starts. With the target None a step changes nothing.
    connect(d->fade.animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (d->fade.target == ManualFadeTarget::ItemFader)
            d->audio.itemFader->setLinearGain(value.toDouble());
        else if (d->fade.target == ManualFadeTarget::MasterFader)
            d->audio.masterFader->setLinearGain(value.toDouble());
    });
    // Qt emits finished when the animation reaches its end, not when it is stopped early. This
    // clean-up therefore covers only fades that run their full length. Clearing the target also
    // keeps a late step from moving a fader.
    connect(d->fade.animation, &QVariantAnimation::finished, this, [this] {
        if (d->fade.button)
            setActiveProperty(d->fade.button, false);
        d->fade.button = nullptr;
        d->fade.target = ManualFadeTarget::None;
    });
    // The handle's own value: a drag reports where it is now, not where it was a move before.
    connect(d->seekBar, &QAbstractSlider::sliderMoved, this,
            [this](int value) { emit seekRequested(d->seekBar->positionForSliderValue(value)); });
    // Letting go sends the bar's position once more, so the last request matches where the handle
    // came to rest, even if it was pressed and never moved.
    connect(d->seekBar, &QAbstractSlider::sliderReleased, this, [this] { emit seekRequested(d->seekBar->position()); });
}

// setTabOrder(a, b) moves b to the place right after a. For a widget named in several calls the
// last one wins, so the order of the two chains and the long list matters: swapping them changes
// where Tab goes.
void ProgramPanel::setKeyboardOrder()
{
    // The first widget has no predecessor, so a chain of seven makes six calls.
    const auto chain = [](std::initializer_list<QWidget*> widgets) {
        QWidget* previous = nullptr;
        for (QWidget* w : widgets) {
            if (previous)
                QWidget::setTabOrder(previous, w);
            previous = w;
        }
    };
    chain({d->dsk.onButton, d->dsk.playButton, d->dsk.pauseButton, d->transport.offAir, d->transport.play,
           d->transport.pause, d->transport.ftb});
    chain({d->timer.settings, d->timer.start, d->timer.pause, d->timer.reset, d->transport.offAir});
    // Hidden and disabled widgets can stand in this list, because Tab passes over them. The BGM
    // and navigation controls thus have their place before their modules are first shown.
    QList<QWidget*> order{d->seekBar, d->remaining.totalModeButton};
    for (QPushButton* button : d->rate.buttons)
        order << button;
    order << d->bgm.stop << d->bgm.play << d->bgm.pause << d->bgm.faderButton << d->audio.bgmFader;
    // Within a group Tab goes from the fade button to its duration and then to the two step
    // buttons.
    const auto addGroup = [&order](const FadeControlWidgets& group) {
        order << group.button << group.spinBox << group.increaseButton << group.decreaseButton;
    };
    addGroup(d->bgm.fadeOut);
    addGroup(d->bgm.fadeIn);
    order << d->navigation.previous << d->navigation.next << d->audio.itemFader << d->audio.masterFader << d->audio.mute
          << d->audio.masterEqButton;
    // The groups go by direction and not by fader: both fade-ins come first, then both fade-outs.
    addGroup(d->audio.itemFadeIn);
    addGroup(d->audio.masterFadeIn);
    addGroup(d->audio.itemFadeOut);
    addGroup(d->audio.masterFadeOut);
    order << d->dsk.onButton;
    // Starts at 1 because each step links an entry to the one before it.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order.at(i - 1), order.at(i));
}

} // namespace kelmar
