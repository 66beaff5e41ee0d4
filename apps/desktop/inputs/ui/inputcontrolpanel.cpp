/*
 * Panel for taking stills from preview or program with a set duration, and for adding a live input
 * picked from one combined list. It does neither job itself but emits a signal for the owner to
 * act on. The device setters store their lists and rebuild the combo box from all of them, keeping
 * the chosen entry by its value. Captures go through the shared operations object, and two
 * separate busy flags lock the still buttons and the input row. A language change sets the texts
 * again, refits the widths and refills the list.
 */
#include "inputs/ui/inputcontrolpanel.h"

#include "operations/controlleroperations.h"
#include "playlist/liveaudiouri.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "widgets/hardwarepanelwidget.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace kelmar {

namespace {

int s(int length)
{
    return kelmar::scaledPixels(length);
}

// Holds the plain device name, without the number or translated wording of the visible text; this
// is the name handed on when an input is added.
constexpr int kDisplayNameRole = Qt::UserRole + 1;

// The running number of each repeated name, 0 for a name that occurs once.
template <typename Device>
QList<int> duplicateNumbers(const QList<Device>& devices)
{
    // Needs two passes, because the first of several equal names gets a number too, and that is
    // known only after counting. Cam, Mic, Cam gives 1, 0, 2.
    QHash<QString, int> counts;
    for (const Device& device : devices)
        ++counts[device.displayName];
    QHash<QString, int> seen;
    QList<int> numbers;
    for (const Device& device : devices)
        numbers.append(counts.value(device.displayName) > 1 ? ++seen[device.displayName] : 0);
    return numbers;
}

// Number 2 turns Cam into Cam (2); 0 leaves the text unchanged.
QString withNumber(const QString& text, int number)
{
    // One call fills both places: a device name holding "%2" is left as it stands.
    return number > 0 ? QStringLiteral("%1 (%2)").arg(text, QString::number(number)) : text;
}

// The value must not be empty: the other methods take an entry without one for a placeholder or
// separator and skip it.
void addEntry(QComboBox* combo, const QString& text, const QString& value, const QString& name, const QString& tip)
{
    combo->addItem(text);
    const int index = combo->count() - 1;
    combo->setItemData(index, value, Qt::UserRole);
    combo->setItemData(index, name, kDisplayNameRole);
    combo->setItemData(index, tip, Qt::ToolTipRole);
}

QLabel* moduleTitle(QWidget* module)
{
    auto* title = new QLabel(module);
    title->setObjectName(QStringLiteral("inputControlModuleTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return title;
}

QToolButton* stepButton(QWidget* parent, const char* name, Qt::ArrowType arrow)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setProperty("fadeDurationStepButton", true);
    button->setArrowType(arrow);
    // Held down, a button waits 400 ms and then steps about 12 times a second, which at half a
    // second per step moves the duration by roughly 6 seconds each second.
    button->setAutoRepeat(true);
    button->setAutoRepeatDelay(400);
    button->setAutoRepeatInterval(80);
    button->setFocusPolicy(Qt::StrongFocus);
    // The two arrows share the spin box's height, whatever the text size makes it.
    button->setFixedWidth(s(18));
    button->setMinimumHeight(s(12));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    return button;
}

QPushButton* captureButton(QWidget* parent, const char* name)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setProperty("stillCaptureButton", true);
    button->setMinimumHeight(s(20));
    return button;
}

} // namespace

// Without a dispatcher the panel makes its own as a child, so the capture buttons work either way.
InputControlPanel::InputControlPanel(QWidget* parent, ControllerOperations* dispatcher)
    : QWidget(parent), operations(dispatcher ? dispatcher : new ControllerOperations(this))
{
    setObjectName(QStringLiteral("inputControlPanel"));
    setFixedWidth(s(558));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_StyledBackground);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(s(2), 0, s(2), 0);
    header->setSpacing(s(6));
    titleLabel = new QLabel(this);
    titleLabel->setObjectName(QStringLiteral("inputControlTitle"));
    header->addWidget(titleLabel);
    header->addStretch(1);

    inputModule = new HardwarePanelWidget(0, this);
    inputModule->setObjectName(QStringLiteral("inputUvcModule"));
    inputModule->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* inputLayout = new QVBoxLayout(inputModule);
    inputLayout->setContentsMargins(s(10), s(2), s(10), s(8));
    inputLayout->setSpacing(s(2));
    inputModuleTitle = moduleTitle(inputModule);
    inputLayout->addWidget(inputModuleTitle);
    auto* deviceRow = new QHBoxLayout;
    deviceRow->setContentsMargins(0, 0, 0, 0);
    deviceRow->setSpacing(s(6));
    deviceCombo = new QComboBox(inputModule);
    deviceCombo->setObjectName(QStringLiteral("inputUvcDeviceComboBox"));
    // The width hint follows the 22 characters set below, not the longest entry, so a long device
    // name cannot widen the panel.
    deviceCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    deviceCombo->setMinimumContentsLength(22);
    deviceCombo->setMinimumHeight(s(24));
    addButton = new QPushButton(inputModule);
    addButton->setObjectName(QStringLiteral("inputUvcAddButton"));
    // At least the design size, and as large as its text needs.
    addButton->setMinimumSize(kelmar::scaledSize(72, 20));
    addButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    deviceRow->addStretch(1);
    deviceRow->addWidget(deviceCombo);
    deviceRow->addWidget(addButton);
    deviceRow->addStretch(1);
    inputLayout->addLayout(deviceRow);

    auto* stillModule = new HardwarePanelWidget(0, this);
    stillModule->setObjectName(QStringLiteral("inputStillModule"));
    auto* stillLayout = new QVBoxLayout(stillModule);
    stillLayout->setContentsMargins(s(10), s(2), s(10), s(8));
    stillLayout->setSpacing(s(2));
    stillModuleTitle = moduleTitle(stillModule);
    stillLayout->addWidget(stillModuleTitle);
    previewCaptureButton = captureButton(stillModule, "previewCaptureButton");
    programCaptureButton = captureButton(stillModule, "programCaptureButton");
    durationLabel = new QLabel(stillModule);
    durationLabel->setObjectName(QStringLiteral("stillCaptureDurationLabel"));
    durationSpinBox = new QDoubleSpinBox(stillModule);
    durationSpinBox->setObjectName(QStringLiteral("stillCaptureDuration"));
    durationSpinBox->setProperty("fadeDurationSpinBox", true);
    // The lower bound keeps a still from getting a zero duration; stepping with the arrows stops
    // at either end.
    durationSpinBox->setRange(0.1, 600.0);
    durationSpinBox->setDecimals(1);
    durationSpinBox->setSingleStep(0.5);
    durationSpinBox->setValue(5.0);
    durationSpinBox->setSuffix(QStringLiteral(" s"));
    // While a number is being typed the value stays at the old one, which is why a capture reads
    // the text in first.
    durationSpinBox->setKeyboardTracking(false);
    durationSpinBox->setAlignment(Qt::AlignCenter);
    durationSpinBox->setButtonSymbols(QAbstractSpinBox::NoButtons);
    durationSpinBox->setMinimumSize(kelmar::scaledSize(62, 24));
    durationSpinBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    durationLabel->setBuddy(durationSpinBox);
    QToolButton* increase = stepButton(stillModule, "stillDurationIncrease", Qt::UpArrow);
    QToolButton* decrease = stepButton(stillModule, "stillDurationDecrease", Qt::DownArrow);
    connect(increase, &QToolButton::clicked, durationSpinBox, &QDoubleSpinBox::stepUp);
    connect(decrease, &QToolButton::clicked, durationSpinBox, &QDoubleSpinBox::stepDown);
    auto* steps = new QVBoxLayout;
    steps->setSpacing(0);
    steps->addWidget(increase);
    steps->addWidget(decrease);
    auto* durationGroup = new QHBoxLayout;
    durationGroup->setSpacing(s(1));
    durationGroup->addWidget(durationSpinBox);
    durationGroup->addLayout(steps);
    stillButtonRow = new QHBoxLayout;
    stillButtonRow->setSpacing(s(6));
    stillButtonRow->addStretch(1);
    stillButtonRow->addWidget(previewCaptureButton);
    stillButtonRow->addWidget(programCaptureButton);
    stillButtonRow->addWidget(durationLabel);
    stillButtonRow->addLayout(durationGroup);
    stillButtonRow->addStretch(1);
    stillLayout->addLayout(stillButtonRow);

    bindCaptureAction(ControllerOperations::PreviewCapture, previewCaptureButton, false);
    bindCaptureAction(ControllerOperations::ProgramCapture, programCaptureButton, true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(s(12), s(12), s(12), s(12));
    layout->setSpacing(s(6));
    layout->addLayout(header);
    layout->addWidget(stillModule);
    layout->addWidget(inputModule);
    layout->addStretch(1);

    connect(addButton, &QPushButton::clicked, this, &InputControlPanel::addSelectedInput);
    retranslateUi();
    setUvcDevices({});
    // Tab still reaches these lists, but a mouse click no longer takes the keyboard focus.
    // Editable ones are left out because they need a click to type in, and those without focus
    // stay that way.
    for (QComboBox* combo : findChildren<QComboBox*>())
        if (combo->window() == window() && !combo->isEditable() && combo->focusPolicy() != Qt::NoFocus)
            combo->setFocusPolicy(Qt::TabFocus);
}

InputControlPanel::~InputControlPanel() = default;

// Ties one capture action to this panel and its button. A click goes through the dispatcher
// instead of emitting directly, so the button and any other trigger of the action take the same
// path.
void InputControlPanel::bindCaptureAction(int action, QPushButton* button, bool program)
{
    const auto id = ControllerOperations::Action(action);
    // Reads the flag at the moment it is asked, so it follows setCaptureInProgress without being
    // set again.
    operations->setGuard(id, this, [this] { return !captureInProgress; });
    operations->bind(id, this, [this, program] {
        // Takes in text still being edited, so a shortcut pressed right after typing 8 uses 8
        // seconds and not the previous value.
        durationSpinBox->interpretText();
        // Seconds become whole milliseconds: 5.0 gives 5000. Rounding matters because decimals
        // such as 0.1 are not exact in binary, and cutting off could lose a millisecond.
        emit stillCaptureRequested(program, qlonglong(std::llround(durationSpinBox->value() * 1000.0)));
    });
    connect(button, &QPushButton::clicked, operations, [this, id] { operations->invoke(id, {}); });
}

// Rebuilds the list even when the devices are the same, unlike the other setters; the chosen entry
// survives by its path.
void InputControlPanel::setUvcDevices(const QList<UvcDevice>& devices)
{
    uvcDevices = devices;
    refreshInputDevices();
}

void InputControlPanel::setAudioInputDevices(const QList<AudioInputDevice>& devices)
{
    // An unchanged list leaves the combo box alone, so repeated device scans do not disturb it.
    if (devices == audioInputDevices)
        return;
    audioInputDevices = devices;
    refreshInputDevices();
}

void InputControlPanel::setNetworkVideoSources(const QList<InputSourceEntry>& sources, bool enabled)
{
    // A disabled input kind shows no sources, whatever the caller passes.
    const QList<InputSourceEntry> shown = enabled ? sources : QList<InputSourceEntry>();
    // The flag is compared as well as the list. Enabling the input before any source is found
    // leaves both lists empty, yet the module's title and button texts have to change.
    if (shown == networkVideoSources && enabled == networkVideoInputEnabled)
        return;
    networkVideoSources = shown;
    networkVideoInputEnabled = enabled;
    refreshInputDevices();
    retranslateUi();
}

void InputControlPanel::setDeckLinkSources(const QList<InputSourceEntry>& sources, bool enabled)
{
    // Works like the network setter: off means an empty list, and a change of the flag alone still
    // updates the texts.
    const QList<InputSourceEntry> shown = enabled ? sources : QList<InputSourceEntry>();
    if (shown == deckLinkSources && enabled == deckLinkInputEnabled)
        return;
    deckLinkSources = shown;
    deckLinkInputEnabled = enabled;
    refreshInputDevices();
    retranslateUi();
}

// Sets the flag for the guard and greys out both buttons, so triggers that do not come from a
// button are covered too.
void InputControlPanel::setCaptureInProgress(bool inProgress)
{
    captureInProgress = inProgress;
    previewCaptureButton->setEnabled(!inProgress);
    programCaptureButton->setEnabled(!inProgress);
}

// Locks the device list and the Add button while an input is being added; the still capture
// buttons follow setCaptureInProgress instead.
void InputControlPanel::setStillCaptureBusy(bool busy)
{
    inputAddBusy = busy;
    // With just the placeholder to show, the current entry has no value, so the row stays disabled
    // after the busy state ends.
    const bool usable = !busy && !deviceCombo->currentData(Qt::UserRole).toString().isEmpty();
    deviceCombo->setEnabled(usable);
    addButton->setEnabled(usable);
    addButton->setText(kelmar::trId(busy ? "common.capturing" : "common.add"));
}

void InputControlPanel::addSelectedInput()
{
    const int index = deviceCombo->currentIndex();
    if (index < 0)
        return;
    const QString value = deviceCombo->itemData(index, Qt::UserRole).toString();
    const QString name = deviceCombo->itemData(index, kDisplayNameRole).toString();
    // Entries without a value, such as the placeholder, end here quietly. For an entry shown as
    // Cam (2) the signal carries the name Cam and that camera's own path.
    if (!value.isEmpty() && !name.isEmpty())
        emit uvcAddRequested(name, value);
}

// Refills the combo box from the four stored lists: cameras, audio inputs, network sources,
// DeckLink sources. Then it restores the earlier choice or picks a fallback.
void InputControlPanel::refreshInputDevices()
{
    // Read before the list is cleared, since clearing loses it. The value is remembered and not
    // the index, because devices that come or go shift the rows.
    const QString remembered = deviceCombo->currentData(Qt::UserRole).toString();
    // Clearing and filling move the current index, and listeners would see choices nobody made.
    // The old blocking state is kept and restored at the end, in case the caller had already
    // blocked signals.
    const bool wasBlocked = deviceCombo->blockSignals(true);
    deviceCombo->clear();

    const QList<int> cameraNumbers = duplicateNumbers(uvcDevices);
    for (int i = 0; i < uvcDevices.size(); ++i) {
        const UvcDevice& camera = uvcDevices[i];
        // The path as tooltip helps tell cameras with the same name apart.
        addEntry(deviceCombo, withNumber(camera.displayName, cameraNumbers[i]), camera.devicePath, camera.displayName,
                 camera.devicePath);
    }
    // Network and DeckLink sources do not count here, so the placeholder can stand above them. It
    // has no value, so the selection below passes it over.
    if (uvcDevices.isEmpty() && audioInputDevices.isEmpty()) {
        deviceCombo->addItem(kelmar::trId("input.uvc.none"));
        // Disabling the item keeps it from being picked in the open list.
        if (auto* model = qobject_cast<QStandardItemModel*>(deviceCombo->model()))
            model->item(deviceCombo->count() - 1)->setEnabled(false);
    }
    if (!audioInputDevices.isEmpty()) {
        deviceCombo->insertSeparator(deviceCombo->count());
        const QList<int> audioNumbers = duplicateNumbers(audioInputDevices);
        for (int i = 0; i < audioInputDevices.size(); ++i) {
            const AudioInputDevice& input = audioInputDevices[i];
            // The visible text wraps the numbered name in translated wording, while the stored
            // name stays plain. The URI is built from the device id, so two inputs with equal
            // names keep different values.
            addEntry(deviceCombo,
                     kelmar::trId("input.audio.device").arg(withNumber(input.displayName, audioNumbers[i])),
                     liveAudioUriFromDeviceId(input.id), input.displayName, input.displayName);
        }
    }
    // An input kind that is switched off has an empty list and so leaves no stray separator.
    for (const QList<InputSourceEntry>* sources : {&networkVideoSources, &deckLinkSources}) {
        if (sources->isEmpty())
            continue;
        deviceCombo->insertSeparator(deviceCombo->count());
        for (const InputSourceEntry& entry : *sources)
            addEntry(deviceCombo, entry.label, entry.uri, entry.label, entry.label);
    }

    // Finds the first entry with a value and the first that matches the earlier choice. With
    // camera A at 0, a separator at 1 and microphone M at 2, a remembered M gives 2; once M is
    // unplugged, the choice falls back to A at 0.
    int first = -1;
    int chosen = -1;
    for (int i = 0; i < deviceCombo->count(); ++i) {
        const QString value = deviceCombo->itemData(i, Qt::UserRole).toString();
        // The placeholder and the separators take up an index but carry no value.
        if (value.isEmpty())
            continue;
        if (first < 0)
            first = i;
        if (chosen < 0 && !remembered.isEmpty() && value == remembered)
            chosen = i;
    }
    // Index 0 is the last resort, when no entry has a value and the placeholder is shown.
    deviceCombo->setCurrentIndex(chosen >= 0 ? chosen : first >= 0 ? first : 0);
    deviceCombo->blockSignals(wasBlocked);

    const bool any = !uvcDevices.isEmpty() || !audioInputDevices.isEmpty() || !networkVideoSources.isEmpty() ||
                     !deckLinkSources.isEmpty();
    // A device scan during an add must not unlock the row, so the busy flag is checked here as
    // well.
    deviceCombo->setEnabled(any && !inputAddBusy);
    addButton->setEnabled(any && !inputAddBusy);
}

void InputControlPanel::retranslateUi()
{
    stillModuleTitle->setText(kelmar::trId("input.still.title"));
    previewCaptureButton->setText(kelmar::trId("input.still.preview"));
    programCaptureButton->setText(kelmar::trId("input.still.program"));
    durationLabel->setText(kelmar::trId("input.still.duration_label"));
    // Comes after the capture texts and the duration label are set, because it measures them.
    syncControlWidths();
    const QString duration = kelmar::trId("input.still.duration");
    durationSpinBox->setAccessibleName(duration);
    // The arrow buttons are not kept as members, so they are found again by the object names given
    // in the constructor.
    if (auto* increase = findChild<QToolButton*>(QStringLiteral("stillDurationIncrease")))
        increase->setAccessibleName(kelmar::trId("operator_timer.increase").arg(duration));
    if (auto* decrease = findChild<QToolButton*>(QStringLiteral("stillDurationDecrease")))
        decrease->setAccessibleName(kelmar::trId("operator_timer.decrease").arg(duration));
    setAccessibleName(kelmar::trId("input.accessible"));
    titleLabel->setText(kelmar::trId("input.title"));

    // Holds translation keys, not translated words, so the constants stay valid when the language
    // changes.
    struct ModuleTexts {
        const char* accessible;
        const char* title;
        const char* devices;
        const char* add;
        const char* tooltip;
    };
    static constexpr ModuleTexts kDeckLink{"decklink.input_title", "decklink.input_title", "decklink.input_devices",
                                           "decklink.input_add", "decklink.input_add"};
    static constexpr ModuleTexts kNetworkVideo{"input.network.title", "input.network.title",
                                               "input.network.devices_accessible", "input.network.add",
                                               "input.network.add"};
    static constexpr ModuleTexts kLocal{"input.uvc.accessible", "input.uvc.title", "input.uvc.devices_accessible",
                                        "input.uvc.add_accessible", "input.uvc.add_tooltip"};
    // DeckLink wins over network video, and both over the local texts. This picks the captions
    // only; the list still offers the sources of each enabled kind.
    const ModuleTexts& texts = deckLinkInputEnabled ? kDeckLink : networkVideoInputEnabled ? kNetworkVideo : kLocal;
    inputModule->setAccessibleName(kelmar::trId(texts.accessible));
    inputModuleTitle->setText(kelmar::trId(texts.title));
    deviceCombo->setAccessibleName(kelmar::trId(texts.devices));
    addButton->setAccessibleName(kelmar::trId(texts.add));
    addButton->setToolTip(kelmar::trId(texts.tooltip));
    addButton->setText(kelmar::trId(inputAddBusy ? "common.capturing" : "common.add"));
    // The placeholder and the audio entries contain translated text, so the list is built again;
    // the selection is kept by value.
    refreshInputDevices();
}

// Gives both capture buttons one width and stretches the device list so that its row matches the
// still row above it.
void InputControlPanel::syncControlWidths()
{
    // A style or font change may arrive before the widgets exist, so the pointers are checked
    // first.
    if (!previewCaptureButton || !programCaptureButton)
        return;
    // A size hint is right only after the style and its font have been applied to the widget.
    previewCaptureButton->ensurePolished();
    programCaptureButton->ensurePolished();
    // With a minimum of 88 and hints of 95 and 110, both buttons become 110 wide.
    const int width = std::max({s(88), previewCaptureButton->sizeHint().width(), programCaptureButton->sizeHint().width()});
    previewCaptureButton->setFixedWidth(width);
    programCaptureButton->setFixedWidth(width);
    if (!stillButtonRow || !durationLabel || !deviceCombo || !addButton)
        return;
    durationLabel->ensurePolished();
    // The layout caches its size hint, so it has to forget the one from before the width change.
    stillButtonRow->invalidate();
    // The button's size policy is fixed, so it ends up at its hint or its minimum, whichever is
    // larger.
    const int add = addButton->sizeHint().expandedTo(addButton->minimumSize()).width();
    // The 6 is the device row's spacing and has to change with it. At scale 1, a still row of 420
    // and an Add button of 72 leave 342 for the list, unless the list's own hint is wider.
    deviceCombo->setFixedWidth(std::max(stillButtonRow->sizeHint().width() - s(6) - add, deviceCombo->sizeHint().width()));
}

void InputControlPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // New words need the full update, which also refits the widths; a new font or style leaves the
    // texts as they are and changes just their size.
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    else if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        syncControlWidths();
}

} // namespace kelmar
