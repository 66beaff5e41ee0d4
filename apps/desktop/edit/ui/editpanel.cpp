/*
 * Builds the EDIT column's widgets, arranges them and turns the operator's gestures into the
 * panel's signals. The constructor sets the order: the build methods create widgets and loose
 * layouts and keep them in the shared Impl, layOut joins these and has the nominal strip built,
 * and connectControls then wires everything by index. Default values are set before that wiring,
 * so building the fades and repeat options sends no requests. Names, buttons, fades and signals
 * are matched purely by array position, so the tables here, the Impl arrays and the playlist enums
 * must keep the same order.
 */
#include "edit/ui/editpanel.h"

#include "audio/vstservice.h"
#include "edit/ui/editpanel_p.h"
#include "edit/ui/vstwindow.h"
#include "panelkit/equalizereditor.h"
#include "panelkit/editcontrolmodule.h"
#include "panelkit/panelrules.h"
#include "panelkit/vstbutton.h"
#include "operations/controlleroperations.h"
#include "widgets/audiofaderwidget.h"
#include "widgets/audiometerwidget.h"
#include "widgets/rangemarkerslider.h"
#include "widgets/textroom.h"
#include "widgets/wrappingrow.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedLayout>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kelmar {

namespace {

// An IN or OUT point field: as wide as a whole time needs in the font in force, so no digit is cut
// at a larger text size.
class TimeField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

    // Works out the text area first and lets the style add its frame around it. The wider of the
    // template time and the present text wins, so an entry longer than the template's 11
    // characters still gets its room. The result depends on the current font, so it must be
    // computed at each call and not stored.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics = fontMetrics();
        const QMargins text = textMargins();
        const QMargins frame = contentsMargins();
        // QLineEdit keeps two pixels free at each side of its text, and one above and below.
        const int width = std::max(metrics.horizontalAdvance(QStringLiteral("00:00:00.00")),
                                   metrics.horizontalAdvance(this->text()))
            + 4 + text.left() + text.right() + frame.left() + frame.right();
        // The text height never counts as less than 14 pixels. A font 16 pixels high gives 16 + 2
        // = 18 before margins, and one of 11 pixels gives 14 + 2 = 16.
        const int height = std::max(metrics.height(), 14) + 2 + text.top() + text.bottom() + frame.top() + frame.bottom();
        // The option carries the widget's own state and frame width, so the style adds the border
        // and padding that it will really draw.
        QStyleOptionFrame option;
        initStyleOption(&option);
        return style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, height), this);
    }
    // A plain QLineEdit accepts a much smaller minimum. Returning the full hint keeps a layout
    // that is short of room from squeezing the field until digits are cut.
    QSize minimumSizeHint() const override { return sizeHint(); }
};

int s(int length) { return kelmar::scaledPixels(length); }

// The margins are zero because these rows sit inside modules that bring their own padding. The
// layout has no parent yet: it belongs to nobody until it is added to another layout, which then
// takes it over.
QHBoxLayout* row(int spacing = 6)
{
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(s(spacing));
    return layout;
}

// An equal stretch at each end takes up the spare width, so the widgets keep their size and stay
// in the middle when the panel widens.
QHBoxLayout* centredRow(std::initializer_list<QWidget*> widgets)
{
    QHBoxLayout* layout = row();
    layout->addStretch();
    for (QWidget* w : widgets)
        layout->addWidget(w);
    layout->addStretch();
    return layout;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption = QString())
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

// The text is looked up once, here. A label does not follow a later change of language by itself;
// its text has to be set again.
QLabel* makeLabel(QWidget* parent, const char* name, const char* key)
{
    auto* label = new QLabel(kelmar::trId(key), parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// Object name and caption of one transport button. The captions are plain symbols, used as they
// are and not looked up as translations.
struct TransportSpec {
    const char* name;
    const char* caption;
};
// Row order: pause before play.
constexpr TransportSpec kTransport[8] = {
    {"editJumpToStartButton", "|<"}, {"editJumpToInButton", "IN<"}, {"editRewindButton", "<<"},
    {"editPauseButton", "||"},       {"editPlayButton", ">"},       {"editForwardButton", ">>"},
    {"editJumpToOutButton", ">OUT"}, {"editJumpToEndButton", ">|"},
};

// Object names for one fade. The base is handed to the stepper builder as the name stem for the
// parts it makes around the spin box.
struct FadeSpec {
    const char* checkName;
    const char* base;
    const char* spinName;
};
// The order is a contract: buildPointsAndModes fills the fades by this index, the layout picks
// them by FadeIn, FadeOut and EndCrossfade, and connectControls pairs them with kFadeSignals by
// the same index. Moving one entry alone would make a check box send another fade's request.
constexpr FadeSpec kFades[3] = {
    {"editFadeInCheckBox", "editFadeInDuration", "editFadeInDurationSpinBox"},
    {"editFadeOutCheckBox", "editFadeOutDuration", "editFadeOutDurationSpinBox"},
    {"editEndCrossfadeCheckBox", "editEndCrossfadeDuration", "editEndCrossfadeDurationSpinBox"},
};

// The position of a name is also the number that connectControls casts to PlaylistStartMode, so a
// new or moved entry must match that enum.
constexpr const char* kStartModeNames[2] = {"editStartModePauseButton", "editStartModePlayButton"};
// As with the start modes, the position becomes the PlaylistEndMode value when the button is
// clicked. Inserting a name in the middle would shift the meaning of each button after it.
constexpr const char* kEndModeNames[5] = {"editEndModeStopButton", "editEndModePauseButton",
                                          "editEndModeRepeatButton", "editEndModeNextButton",
                                          "editEndModeGotoButton"};

} // namespace

// Rounds to the nearest millisecond instead of cutting off, because tenths such as 0.1 have no
// exact binary form and a product just under a whole number would lose a millisecond. The spin
// boxes' range of 0.1 to 60.0 seconds gives 100 to 60000.
qint64 fadeDurationMs(double seconds)
{
    return qint64(std::llround(seconds * 1000.0));
}

EditPanel::EditPanel(UserInfoCenter* userInfo, QWidget* parent, ControllerOperations* operations)
    : QWidget(parent), d(std::make_unique<Impl>())
{
    // Impl is filled before the first build step because those methods read from it. Meter and
    // fader are made here, ahead of the strip that will hold them; buildNominalStrip later moves
    // them into its own columns.
    d->userInfo = userInfo;
    d->operations = operations;
    d->nominal.meter = new AudioMeterWidget(this);
    d->nominal.fader = new AudioFaderWidget(AudioFaderWidget::Nominal, this);
    setObjectName(QStringLiteral("editControlPanel"));
    setAttribute(Qt::WA_StyledBackground);
    // Shrinks to the least its words need where the window is short of room.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Expanding);

    // The build steps depend on each other. layOut uses the monitor, the seek bar, the file label
    // and the rows left by buildTransport and buildPointsAndModes, so it must come after all of
    // them.
    buildMonitor();

    d->nominal.meter->setObjectName(QStringLiteral("editAudioMeter"));
    d->nominal.meter->setAccessibleName(kelmar::trId("edit.meter_accessible"));
    d->nominal.meter->setFaderAligned(true);
    d->nominal.fader->setObjectName(QStringLiteral("editNominalVolumeFader"));
    d->nominal.fader->setAccessibleName(kelmar::trId("audio_fader.nominal_name"));
    d->nominal.fader->setEnabled(false);
    // No fixed width: the monitor holds the design width, larger text widens the panel beyond it.

    d->seekBar = new RangeMarkerSlider(this);
    d->seekBar->setObjectName(QStringLiteral("editSeekBar"));
    d->seekBar->setAccessibleName(kelmar::trId("edit.seek_accessible"));
    d->seekBar->setSeekBarStyle(true, 1);
    d->seekBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    d->seekBar->setEnabled(false);

    d->file.label = makeLabel(this, "editFileLabel", "program.file.none");
    // File names are outside text: never rendered as markup.
    d->file.label->setTextFormat(Qt::PlainText);
    d->file.label->setAccessibleName(kelmar::trId("edit.file.none_accessible"));
    d->file.label->setAlignment(Qt::AlignCenter);
    d->file.label->setMinimumHeight(s(22));
    d->file.label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // connectControls must follow layOut, since the delay and PFL widgets of the strip exist only
    // from then on, and so do the final parents of the widgets put in order by setKeyboardOrder.
    buildTransport();
    buildPointsAndModes();
    layOut();
    // The EDIT player renders into a native child of the surface, so both handles exist from the start;
    // made once the monitor sits in its final place, so the native windows are never moved.
    d->videoSurface->winId();
    d->monitor->winId();
    connectControls();
    registerOperations();
    setKeyboardOrder();

    // Puts meter and signal lamp in their resting state. Both belong to the strip that layOut
    // builds, so these calls cannot move above it.
    setMeterLevels(-60.0, -60.0, false);
    setInputSignal(false, false);
    retranslateUi();
    useTabFocusForButtons(this);
    // With Tab focus a combo box can still be reached from the keyboard, but a mouse click no
    // longer takes the focus from where it was. Editable boxes are left out because they need a
    // click to place the cursor, boxes without focus stay that way, and the window test skips
    // boxes that sit in a separate window owned by the panel.
    for (auto* combo : findChildren<QComboBox*>()) {
        if (combo->window() == window() && !combo->isEditable() && combo->focusPolicy() != Qt::NoFocus)
            combo->setFocusPolicy(Qt::TabFocus);
    }
}

// Defined here and not in the header, because unique_ptr can delete Impl only where that type is
// complete.
EditPanel::~EditPanel() = default;

// Wires the PFL request if one was supplied; an empty entry leaves the signal unconnected. The
// receiver is the context of the connection, so it ends when that object is destroyed. A second
// call adds a second connection, and each PFL request would then arrive twice.
void EditPanel::connectRequests(QObject* receiver, const kelmar::EditDisplayRequests& requests)
{
    if (requests.pfl)
        connect(this, &EditPanel::pflRequested, receiver, requests.pfl);
}

// Makes the picture area as a stack of two pages, the video surface and the live preview, of which
// one shows at a time. The fixed size keeps the surface steady while the rest of the panel grows
// with its text.
void EditPanel::buildMonitor()
{
    d->monitor = new QWidget(this);
    d->monitor->setObjectName(QStringLiteral("editMonitor"));
    d->monitor->setAccessibleName(kelmar::trId("edit.monitor_accessible"));
    d->monitor->setAttribute(Qt::WA_NativeWindow);
    d->monitor->setFixedSize(kelmar::scaledSize(534, 300));
    d->monitor->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    d->monitorStack = new QStackedLayout(d->monitor);
    // One pixel on each side stays free, so the monitor's own edge remains visible around the
    // picture. At a scale of 1 the pages get 532 by 298 of the 534 by 300 pixels.
    d->monitorStack->setContentsMargins(1, 1, 1, 1);

    d->videoSurface = new QWidget(d->monitor);
    d->videoSurface->setObjectName(QStringLiteral("edit-video-surface"));
    d->videoSurface->setFocusPolicy(Qt::NoFocus);
    d->videoSurface->setAttribute(Qt::WA_NativeWindow);
    // Mouse events pass through the surface to the monitor, where the event filter installed at
    // the end of this method sees them.
    d->videoSurface->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The surface paints itself black, so the monitor is dark and not in the window colour while
    // no picture is drawn on it.
    d->videoSurface->setAutoFillBackground(true);
    QPalette black = d->videoSurface->palette();
    black.setColor(QPalette::All, QPalette::Window, Qt::black);
    d->videoSurface->setPalette(black);
    d->monitorStack->addWidget(d->videoSurface);

    d->livePreview = new EditLivePreviewWidget(d->monitor);
    d->monitorStack->addWidget(d->livePreview);
    d->monitorStack->setCurrentWidget(d->videoSurface);
    d->monitor->installEventFilter(this);
}

// Creates the transport buttons from kTransport and leaves them disabled. The table needs an entry
// for each slot of the buttons array, since the loop runs over the array's size.
void EditPanel::buildTransport()
{
    auto* transport = row();
    transport->setAlignment(Qt::AlignHCenter);
    for (std::size_t i = 0; i < d->transport.buttons.size(); ++i) {
        d->transport.buttons[i] = makeButton(this, kTransport[i].name, QLatin1String(kTransport[i].caption));
        transport->addWidget(d->transport.buttons[i]);
    }
    // Named pointers to the same buttons, tied to the table by position. If kTransport is
    // reordered these indices must change with it, or a caption would sit on a button that does
    // something else.
    d->transport.jumpToStart = d->transport.buttons[0];
    d->transport.jumpToIn = d->transport.buttons[1];
    d->transport.rewind = d->transport.buttons[2];
    d->transport.pause = d->transport.buttons[3];
    d->transport.play = d->transport.buttons[4];
    d->transport.forward = d->transport.buttons[5];
    d->transport.jumpToOut = d->transport.buttons[6];
    d->transport.jumpToEnd = d->transport.buttons[7];
    for (QPushButton* button : d->transport.buttons) {
        kelmar::growFromDesignSize(button, 42, 20);
        button->setEnabled(false);
    }
    // The row has no parent yet; layOut puts it into the transport module, which then owns it.
    d->transport.row = transport;
}

// Creates the IN and OUT fields, the mode buttons, the fades, and the goto and repeat options, all
// disabled at first. It ends with three loose layouts, for points, start mode and end mode, which
// layOut wraps into modules.
void EditPanel::buildPointsAndModes()
{
    auto* points = row();
    points->setAlignment(Qt::AlignHCenter);
    d->points.setIn = makeButton(this, "editSetInButton", kelmar::trId("edit.set_in"));
    d->points.inTime = new TimeField(this);
    d->points.inTime->setObjectName(QStringLiteral("editInPointTimeEdit"));
    d->points.outTime = new TimeField(this);
    d->points.outTime->setObjectName(QStringLiteral("editOutPointTimeEdit"));
    d->points.setOut = makeButton(this, "editSetOutButton", kelmar::trId("edit.set_out"));
    for (QPushButton* button : {d->points.setIn, d->points.setOut}) {
        kelmar::growFromDesignSize(button, 80, 20);
        button->setEnabled(false);
    }
    for (QLineEdit* field : {d->points.inTime, d->points.outTime}) {
        field->setAlignment(Qt::AlignCenter);
        // Leaves four characters more than a time written as 00:00:00.00 needs, while still
        // bounding what can be typed.
        field->setMaxLength(15);
        kelmar::growFromDesignSize(field, 100, 24);
        field->setEnabled(false);
    }
    points->addWidget(d->points.setIn);
    points->addWidget(d->points.inTime);
    points->addWidget(d->points.outTime);
    points->addWidget(d->points.setOut);
    d->points.row = points;

    for (int i = 0; i < 2; ++i)
        d->modes.startButtons[i] = makeButton(this, kStartModeNames[i]);
    for (int i = 0; i < 5; ++i)
        d->modes.endButtons[i] = makeButton(this, kEndModeNames[i]);
    const auto setUpMode = [](QPushButton* button, int designWidth) {
        button->setProperty("modeButton", true);
        button->setCheckable(true);
        kelmar::growFromDesignSize(button, designWidth, 20);
        button->setEnabled(false);
    };
    for (QPushButton* button : d->modes.startButtons)
        setUpMode(button, 88);
    for (QPushButton* button : d->modes.endButtons)
        setUpMode(button, 70);
    // Each group starts with one button down, the first start mode and the second end mode. An
    // exclusive group never lets a click release its checked button, but it does not check one by
    // itself, so without these lines no mode would show as chosen.
    d->modes.startButtons[0]->setChecked(true);
    d->modes.endButtons[1]->setChecked(true);
    d->modes.startGroup = new QButtonGroup(this);
    d->modes.startGroup->setExclusive(true);
    for (QPushButton* button : d->modes.startButtons)
        d->modes.startGroup->addButton(button);
    d->modes.endGroup = new QButtonGroup(this);
    d->modes.endGroup->setExclusive(true);
    for (QPushButton* button : d->modes.endButtons)
        d->modes.endGroup->addButton(button);

    // Sets up the three fades alike: a check box for on or off and a spin box in steps of a tenth
    // of a second, starting at 1.0. The lower limit of 0.1 means that a fade is turned off by its
    // check box and never by a length of zero.
    for (int i = 0; i < 3; ++i) {
        EditFadeControl& fade = d->modes.fades[i];
        fade.checkBox = new QCheckBox(this);
        fade.checkBox->setObjectName(QLatin1String(kFades[i].checkName));
        fade.spinBox = new QDoubleSpinBox(this);
        fade.spinBox->setObjectName(QLatin1String(kFades[i].spinName));
        fade.spinBox->setDecimals(1);
        fade.spinBox->setRange(0.1, 60.0);
        fade.spinBox->setSingleStep(0.1);
        fade.spinBox->setValue(1.0);
        fade.spinBox->setSuffix(QStringLiteral(" s"));
        kelmar::growFromDesignSize(fade.spinBox, 41, 24);
        // Typed values count only when the entry is finished. Typing 12.5 sends one request, not
        // further ones for 1 and 12 on the way.
        fade.spinBox->setKeyboardTracking(false);
        fade.stepper = buildSpinBoxStepper(fade.spinBox, QLatin1String(kFades[i].base), this);
        fade.checkBox->setEnabled(false);
        // Box and stepper are disabled separately because they are enabled separately: the stepper
        // also depends on the box being checked, as connectControls shows.
        fade.stepper.container->setEnabled(false);
    }

    d->gotoTarget.label = makeLabel(this, "editGotoTargetLabel", "edit.goto_target");
    d->gotoTarget.label->setEnabled(false);
    d->gotoTarget.combo = new QComboBox(this);
    d->gotoTarget.combo->setObjectName(QStringLiteral("editGotoTargetComboBox"));
    kelmar::growFromDesignHeight(d->gotoTarget.combo, 24);
    // The width follows these 24 characters and not the longest entry, so a long item name in the
    // list cannot widen the whole panel.
    d->gotoTarget.combo->setMinimumContentsLength(24);
    d->gotoTarget.combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    d->gotoTarget.combo->setEnabled(false);
    d->repeat.optionLabel = makeLabel(this, "editRepeatOptionLabel", "edit.repeat_option");
    d->repeat.countLabel = makeLabel(this, "editRepeatCountLabel", "edit.repeat_count");
    d->repeat.count = new QSpinBox(this);
    d->repeat.count->setObjectName(QStringLiteral("editRepeatCountSpinBox"));
    d->repeat.count->setRange(0, 9999);
    // A spin box shows its special text at its minimum, so a count of 0 appears as the infinity
    // sign while the value sent is still 0. Raising the minimum would move the sign to another
    // number.
    d->repeat.count->setSpecialValueText(QString(QChar(0x221E)));
    d->repeat.count->setAlignment(Qt::AlignCenter);
    kelmar::growFromDesignSize(d->repeat.count, 36, 24);
    d->repeat.count->setKeyboardTracking(false);
    d->repeat.stepper = buildSpinBoxStepper(d->repeat.count, QStringLiteral("editRepeatCount"), this);
    d->repeat.endModeLabel = makeLabel(this, "editRepeatEndModeLabel", "edit.repeat_end_mode");
    d->repeat.endMode = new QComboBox(this);
    d->repeat.endMode->setObjectName(QStringLiteral("editRepeatEndModeComboBox"));
    kelmar::growFromDesignHeight(d->repeat.endMode, 24);
    d->repeat.endMode->setMinimumContentsLength(7);
    d->repeat.endMode->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    d->repeat.setEnabled(false);

    auto* start = new QVBoxLayout;
    start->setContentsMargins(0, 0, 0, 0);
    start->setSpacing(s(4));
    start->addLayout(centredRow({d->modes.startButtons[0], d->modes.startButtons[1]}));
    start->addLayout(centredRow({d->modes.fades[FadeIn].checkBox, d->modes.fades[FadeIn].stepper.container}));
    d->modes.startContent = start;

    auto* end = new QVBoxLayout;
    end->setContentsMargins(0, 0, 0, 0);
    end->setSpacing(s(4));
    end->addLayout(centredRow({d->modes.endButtons[0], d->modes.endButtons[1], d->modes.endButtons[2],
                               d->modes.endButtons[3], d->modes.endButtons[4]}));
    end->addLayout(centredRow({d->modes.fades[FadeOut].checkBox, d->modes.fades[FadeOut].stepper.container}));
    end->addLayout(centredRow({d->modes.fades[EndCrossfade].checkBox, d->modes.fades[EndCrossfade].stepper.container}));
    // The widest rows of the modules: where the panel is short of width (larger text, a smaller
    // screen) the destination goes under its label and the repeat options onto a second line.
    auto* gotoRow = new kelmar::WrappingRowLayout(kelmar::WrappingRowLayout::Lines::Filled);
    gotoRow->addWidget(d->gotoTarget.label);
    // Only the horizontal policy changes, so the box fills its line; the vertical one is read back
    // and kept.
    d->gotoTarget.combo->setSizePolicy(QSizePolicy::Expanding, d->gotoTarget.combo->sizePolicy().verticalPolicy());
    gotoRow->addWidget(d->gotoTarget.combo);
    end->addLayout(gotoRow);
    auto* repeatRow = new kelmar::WrappingRowLayout(kelmar::WrappingRowLayout::Lines::Filled);
    // Count and end mode are two inner rows, so that the wrapping row can break only between them.
    // Each label stays beside its own control.
    QHBoxLayout* repeatCount = row(4);
    repeatCount->addWidget(d->repeat.optionLabel);
    repeatCount->addWidget(d->repeat.countLabel);
    repeatCount->addWidget(d->repeat.stepper.container);
    repeatRow->addLayout(repeatCount);
    QHBoxLayout* afterRepeat = row(4);
    afterRepeat->addWidget(d->repeat.endModeLabel);
    d->repeat.endMode->setSizePolicy(QSizePolicy::Expanding, d->repeat.endMode->sizePolicy().verticalPolicy());
    afterRepeat->addWidget(d->repeat.endMode, 1);
    repeatRow->addLayout(afterRepeat);
    end->addLayout(repeatRow);
    d->modes.endContent = end;
}

// Builds the strip with fader, meter, PFL, lamp, EQ and delay. It is called from layOut, which
// needs the finished strip to give it a height. The grid uses row 0 for fader and meter, row 1 for
// PFL and lamp, row 2 as an empty gap and row 3 for EQ and delay.
void EditPanel::buildNominalStrip()
{
    d->nominal.panel = new HardwarePanelWidget(0, this);
    d->nominal.panel->setObjectName(QStringLiteral("editNominalVolumeStrip"));
    d->nominal.panel->setAccessibleName(kelmar::trId("edit.nominal_strip.accessible"));
    d->nominal.panel->setAttribute(Qt::WA_StyledBackground);
    d->nominal.panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* strip = new QVBoxLayout(d->nominal.panel);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(0);

    // The title takes a row of its own above the fader; a long one wraps rather than widen the strip.
    auto* titleRow = new QWidget(d->nominal.panel);
    titleRow->setObjectName(QStringLiteral("transparentOverlay"));
    // The title only shows text, so mouse events over it go on to the strip behind.
    titleRow->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(s(5), s(2), s(5), 0);
    titleLayout->setSpacing(0);
    d->nominal.title = makeLabel(titleRow, "editNominalVolumeLabel", "edit.nominal_volume");
    d->nominal.title->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    d->nominal.title->setWordWrap(true);
    // A label that wraps can be squeezed very narrow and grow tall in exchange. The minimum width
    // stops that.
    d->nominal.title->setMinimumWidth(s(87));
    titleLayout->addWidget(d->nominal.title);
    strip->addWidget(titleRow);

    auto* content = new QWidget(d->nominal.panel);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(s(5), 0, s(5), s(2));
    grid->setSpacing(s(1));
    d->nominal.fader->setCompactHeader(true);
    d->nominal.meter->setCompactHeader(true);

    // Fader and meter share one row, so the meter's scale lines up with the fader's groove; PFL and
    // the signal lamp sit in the row under them.
    auto* faderColumn = new QWidget(content);
    auto* faderLayout = new QVBoxLayout(faderColumn);
    faderLayout->setContentsMargins(0, 0, 0, 0);
    // Adding the fader to this layout moves it from the panel into the column. Its stretch, like
    // the meter's below, takes the height that the other rows leave.
    faderLayout->addWidget(d->nominal.fader, 1);
    grid->addWidget(faderColumn, 0, 0);
    auto* meterColumn = new QWidget(content);
    meterColumn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto* meterLayout = new QVBoxLayout(meterColumn);
    meterLayout->setContentsMargins(0, 0, 0, 0);
    meterLayout->addWidget(d->nominal.meter, 1, Qt::AlignHCenter);
    grid->addWidget(meterColumn, 0, 1);

    d->nominal.pflButton = makeButton(content, "editPflButton", QStringLiteral("PFL"));
    d->nominal.pflButton->setCheckable(true);
    d->nominal.pflButton->setProperty("pflActive", false);
    kelmar::growFromDesignSize(d->nominal.pflButton, 44, 22);
    // PFL and the lamp share one row under fader and meter, so a lamp wider than the meter's column
    // does not widen the strip; the lamp keeps to the right, under the meter.
    auto* lampRow = new QHBoxLayout;
    lampRow->setSpacing(s(1));
    lampRow->addWidget(d->nominal.pflButton, 0, Qt::AlignLeft);
    lampRow->addStretch(1);
    auto* meterOverlay = new QWidget(content);
    meterOverlay->setObjectName(QStringLiteral("transparentOverlay"));
    auto* meterOverlayLayout = new QVBoxLayout(meterOverlay);
    meterOverlayLayout->setContentsMargins(0, 0, 0, 0);
    meterOverlayLayout->setSpacing(0);
    d->nominal.inputSignal = new QLabel(QStringLiteral("SIG"), meterOverlay);
    d->nominal.inputSignal->setObjectName(QStringLiteral("editInputSignal"));
    kelmar::growFromDesignSize(d->nominal.inputSignal, 25, 22);
    d->nominal.inputSignal->setAlignment(Qt::AlignCenter);
    meterOverlayLayout->addWidget(d->nominal.inputSignal, 0, Qt::AlignHCenter);
    lampRow->addWidget(meterOverlay, 0, Qt::AlignVCenter);
    grid->addLayout(lampRow, 1, 0, 1, 2);
    grid->setRowMinimumHeight(2, s(6));

    // EQ above the delay: side by side they would be wider than fader and meter.
    auto* audioRow = new QVBoxLayout;
    audioRow->setSpacing(s(2));
    d->nominal.eqButton = makeButton(content, "editNominalEqButton", QStringLiteral("EQ"));
    d->nominal.eqButton->setProperty("programFadeButton", true);
    kelmar::growFromDesignSize(d->nominal.eqButton, 34, 20);
    d->nominal.eqButton->setEnabled(false);
    audioRow->addWidget(d->nominal.eqButton, 0, Qt::AlignHCenter);
    d->nominal.delayControl = new kelmar::AudioDelayControl(content, QStringLiteral("editNominalDelaySpin"));
    // The spin box belongs to the delay control. The extra pointer is kept so that text, enabling
    // and the connection below can address it directly.
    d->nominal.delaySpin = d->nominal.delayControl->spinBox();
    applyDelayControlTexts(d->nominal.delaySpin, "audio.delay.nominal");
    d->nominal.delaySpin->setEnabled(false);
    audioRow->addWidget(d->nominal.delayControl, 0, Qt::AlignHCenter);
    grid->addLayout(audioRow, 3, 0, 1, 2, Qt::AlignHCenter);
    strip->addWidget(content, 1);

    // One signal is passed straight on to the other. valueChanged also fires when code sets a new
    // value, so showing a stored delay sends a request too unless the spin box's signals are
    // blocked meanwhile.
    connect(d->nominal.delaySpin, &QSpinBox::valueChanged, this, &EditPanel::nominalDelayRequested);
    kelmar::connectVstButtonsToService();
    bindVstButton(d->nominal.eqButton, 0);
    // The panel is the context object, so the service, which is shared, stops calling it once the
    // panel is destroyed.
    connect(kelmar::VstService::instance(), &kelmar::VstService::changed, this, [this] { followVstService(); });
}

// Joins the parts made so far into the column. Rows and contents are handed to their modules here,
// which gives them their owners, so this method can run only once.
void EditPanel::layOut()
{
    d->transport.module = new HardwarePanelWidget(0, this);
    d->transport.module->setObjectName(QStringLiteral("editTransportModule"));
    d->transport.module->setAccessibleName(kelmar::trId("edit.transport.accessible"));
    d->transport.module->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* transportLayout = new QVBoxLayout(d->transport.module);
    transportLayout->setContentsMargins(s(10), s(8), s(10), s(8));
    transportLayout->addLayout(d->transport.row);
    QWidget* points = buildEditControlModule(kelmar::trId("edit.points.title"), QStringLiteral("editPointsModule"),
                                             kelmar::trId("edit.points.accessible"), d->points.row, this);
    QWidget* start = buildEditControlModule(kelmar::trId("edit.start_mode.title"),
                                            QStringLiteral("editStartModeModule"),
                                            kelmar::trId("edit.start_mode.accessible"), d->modes.startContent, this);
    QWidget* end = buildEditControlModule(kelmar::trId("edit.end_mode.title"), QStringLiteral("editEndModeModule"),
                                          kelmar::trId("edit.end_mode.accessible"), d->modes.endContent, this);
    // As tall as its rows are where they wrap, not held at one line's height.
    end->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);

    // The title stands above the column in a row of its own; the stretch keeps it at the left.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(s(2), 0, s(2), 0);
    header->setSpacing(s(6));
    d->sectionTitle = makeLabel(this, "editSectionTitle", "edit.section");
    header->addWidget(d->sectionTitle);
    header->addStretch();

    auto* column = new QWidget(this);
    // May shrink below the modules' preferred width to the least their words need, and grows as tall
    // as the END MODE rows take when they wrap.
    column->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Minimum);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    // At the left edge: the native window keeps its place when larger text widens the panel.
    columnLayout->addWidget(d->monitor, 0, Qt::AlignLeft);
    columnLayout->addSpacing(s(10));
    columnLayout->addWidget(d->seekBar);
    columnLayout->addWidget(d->file.label);

    // Must come before the strip's height is set and before the strip is added to the bottom row.
    buildNominalStrip();

    // The four modules stand one above the other, and the stretch at the end collects spare height
    // below them. The strip's height is this stack's preferred one: at a scale of 1, modules of
    // 40, 60, 90 and 160 pixels with three gaps of 5 would give 365.
    auto* modules = new QVBoxLayout;
    modules->setContentsMargins(0, 0, 0, 0);
    modules->setSpacing(s(5));
    modules->addWidget(d->transport.module);
    modules->addWidget(points);
    modules->addWidget(start);
    modules->addWidget(end);
    modules->addStretch();
    // Taken once: later changes of the modules' contents do not resize the strip.
    d->nominal.panel->setFixedHeight(modules->sizeHint().height());

    // The modules take the spare width, while the strip keeps its own and stays at the top right.
    // If the end mode rows wrap, the modules grow downwards past the strip.
    auto* bottom = row(10);
    bottom->addLayout(modules, 1);
    bottom->addWidget(d->nominal.panel, 0, Qt::AlignRight | Qt::AlignTop);
    columnLayout->addSpacing(s(6));
    columnLayout->addLayout(bottom);

    // The right margin is what the left one leaves of the scaled 24. If 12 scales to 15 and 24 to
    // 31, the sides get 15 and 16, where two separate roundings would give only 30.
    auto* panelLayout = new QVBoxLayout(this);
    // The side margins round as one, so a panel at its least is as wide as its design at every scale.
    panelLayout->setContentsMargins(s(12), s(12), s(24) - s(12), s(12));
    panelLayout->setSpacing(s(6));
    panelLayout->addLayout(header);
    panelLayout->addWidget(column);
    panelLayout->addStretch();
}

// Connects the controls to the panel's signals. Buttons report clicks, so checking one from code
// sends nothing, whereas check boxes, spin boxes, combo boxes and the fader report each change of
// value, including those made by code, unless their signals are blocked.
void EditPanel::connectControls()
{
    // Takes the signal as a member pointer, so one lambda serves all plain buttons; the checked
    // flag that comes with the click is dropped.
    const auto connectClick = [this](QPushButton* button, void (EditPanel::*signal)()) {
        connect(button, &QPushButton::clicked, this, [this, signal] { emit(this->*signal)(); });
    };
    // Scanning lasts as long as the button is down. Qt also reports a release when the pointer
    // slides off a held button and a new press when it returns, so the scan stops and starts again
    // with it.
    const auto connectHold = [this](QPushButton* button, void (EditPanel::*pressSignal)()) {
        connect(button, &QPushButton::pressed, this, [this, button, pressSignal] {
            emit(this->*pressSignal)();
            setActiveProperty(button, true);
        });
        connect(button, &QPushButton::released, this, [this, button] {
            emit scanStopRequested();
            setActiveProperty(button, false);
        });
    };
    connectClick(d->transport.jumpToStart, &EditPanel::jumpToStartRequested);
    connectClick(d->transport.jumpToIn, &EditPanel::jumpToInRequested);
    connectHold(d->transport.rewind, &EditPanel::scanBackwardRequested);
    connectClick(d->transport.pause, &EditPanel::pauseRequested);
    connectClick(d->transport.play, &EditPanel::playRequested);
    connectHold(d->transport.forward, &EditPanel::scanForwardRequested);
    connectClick(d->transport.jumpToOut, &EditPanel::jumpToOutRequested);
    connectClick(d->transport.jumpToEnd, &EditPanel::jumpToEndRequested);
    const EditTransportRow& transport = d->transport;
    // A second connection on the same click. Qt calls connections in the order they were made, so
    // the jump is requested first and the flash follows.
    for (QPushButton* button : {transport.jumpToStart, transport.jumpToIn, transport.jumpToOut, transport.jumpToEnd})
        connect(button, &QPushButton::clicked, this, [button] { flashButton(button); });
    connectClick(d->points.setIn, &EditPanel::setInRequested);
    connectClick(d->points.setOut, &EditPanel::setOutRequested);
    // editingFinished comes on Enter and also when the field loses focus, so leaving the field
    // commits its text as well. The flag tells commitPointText which of the two points is meant.
    connect(d->points.inTime, &QLineEdit::editingFinished, this, [this] { commitPointText(d->points.inTime, true); });
    connect(d->points.outTime, &QLineEdit::editingFinished, this,
            [this] { commitPointText(d->points.outTime, false); });

    // The index is cast directly to the mode. Clicking the mode that is already chosen still emits
    // its request, because the group only prevents it from being unchecked.
    for (int i = 0; i < 2; ++i)
        connect(d->modes.startButtons[i], &QPushButton::clicked, this,
                [this, i] { emit startModeRequested(PlaylistStartMode(i)); });
    for (int i = 0; i < 5; ++i)
        connect(d->modes.endButtons[i], &QPushButton::clicked, this,
                [this, i] { emit endModeRequested(PlaylistEndMode(i)); });
    // Filling or emptying the list can change the index too, and an empty list reports -1, so
    // chooseGotoTarget has to expect values that are no entry.
    connect(d->gotoTarget.combo, &QComboBox::currentIndexChanged, this, [this](int index) { chooseGotoTarget(index); });
    // Both repeat controls send the complete pair, the changed value and the other one as it
    // stands. The end mode is read from the entry's data and not from its position, so the entries
    // may be sorted freely.
    connect(d->repeat.count, &QSpinBox::valueChanged, this, [this](int count) {
        emit repeatOptionsRequested(count, PlaylistRepeatEndMode(d->repeat.endMode->currentData().toInt()));
    });
    connect(d->repeat.endMode, &QComboBox::currentIndexChanged, this, [this](int index) {
        emit repeatOptionsRequested(d->repeat.count->value(),
                                    PlaylistRepeatEndMode(d->repeat.endMode->itemData(index).toInt()));
    });

    // Same order as kFades and the fades array; the loop below pairs them by index.
    static constexpr void (EditPanel::*kFadeSignals[3])(bool, qlonglong) = {
        &EditPanel::fadeInRequested, &EditPanel::fadeOutRequested, &EditPanel::endCrossfadeRequested};
    for (int i = 0; i < 3; ++i) {
        // The lambdas keep a reference to this array element, not to the loop's variable. It stays
        // valid because the array lives inside Impl, as long as the panel does.
        EditFadeControl& fade = d->modes.fades[i];
        const auto signal = kFadeSignals[i];
        connect(fade.checkBox, &QCheckBox::toggled, this, [this, &fade, signal](bool checked) {
            // A checked but disabled box must not open its duration for editing, so both
            // conditions count. This runs on toggling alone: code that enables the box later has
            // to update the stepper as well.
            fade.stepper.container->setEnabled(fade.checkBox->isEnabled() && checked);
            // The duration goes along even when the fade is switched off. Checking a box set to
            // 2.5 sends true and 2500, and unchecking it sends false and 2500.
            emit(this->*signal)(checked, fadeDurationMs(fade.spinBox->value()));
        });
        connect(fade.spinBox, &QDoubleSpinBox::valueChanged, this, [this, &fade, signal](double seconds) {
            emit(this->*signal)(fade.checkBox->isChecked(), fadeDurationMs(seconds));
        });
    }

    connect(d->nominal.fader, &QAbstractSlider::valueChanged, this, &EditPanel::nominalVolumeRequested);
    // The handle's own value: a drag reports where it is now, not where it was a move before.
    connect(d->seekBar, &QAbstractSlider::sliderMoved, this,
            [this](int value) { emit seekRequested(d->seekBar->positionForSliderValue(value)); });
    // The release sends the bar's final position once more, which also covers a press and release
    // without any drag between them.
    connect(d->seekBar, &QAbstractSlider::sliderReleased, this, [this] { emit seekRequested(d->seekBar->position()); });
}

// Sets the Tab order of the start and end mode controls, following the layout from top to bottom.
// setTabOrder needs widgets that share a window, so this runs after layOut.
void EditPanel::setKeyboardOrder()
{
    QList<QWidget*> chain{d->modes.startButtons[0], d->modes.startButtons[1]};
    const auto addFade = [&chain](const EditFadeControl& fade) {
        chain << fade.checkBox << fade.spinBox << fade.stepper.increaseButton << fade.stepper.decreaseButton;
    };
    addFade(d->modes.fades[FadeIn]);
    for (QPushButton* button : d->modes.endButtons)
        chain << button;
    addFade(d->modes.fades[FadeOut]);
    addFade(d->modes.fades[EndCrossfade]);
    chain << d->gotoTarget.combo << d->repeat.count << d->repeat.stepper.increaseButton
          << d->repeat.stepper.decreaseButton
          << d->repeat.endMode;
    // Each call puts one widget directly behind its predecessor, so the pairs must be set from
    // front to back: first B after A, then C after B.
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
}

} // namespace kelmar
