/*
 * Edits which MIDI message triggers which action, and which input device is listened to. Changes
 * go into workingBindings, an in-memory copy; the table is redrawn from it, and only save
 * validates it and writes it to the settings file. The editor widgets show the binding of the
 * selected row, and their change signals commit straight back, so updatingEditor must be set
 * whenever code fills them. Incoming messages feed a throttled display and, while learning is on,
 * fill the editor and commit in one step. Device enumeration runs separately and is collected by a
 * polling timer.
 */
#include "settingsdialog/midicontrolsettingspage.h"

#include "operations/midicontrolsettings.h"
#include "operations/mididevicediscovery.h"
#include "operations/shortcutsettings.h"
#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "settingsdialog/settingspagekit.h"
#include "settingsdialog/settingssnapshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace kelmar {

namespace {

// The received text is redrawn at most about 30 times a second, however fast a controller sends.
constexpr int kReceivedDisplayMs = 33;
constexpr int kDiscoveryPollMs = 50;
// For this long after a note, other message types do not replace it in the display.
constexpr qint64 kNoteHoldMs = 1000;
constexpr int kRowHeight = 32;

// These strings are both the stored mode values and the tails of the "midi.mode." translation ids.
// The first one is also what selectData falls back to for an unknown mode.
const char* const kCcModes[] = {"absolute", "twos-complement", "binary-offset", "signed-bit", "signed-bit-2"};

// The key that can never be rebound for this action, or null for every other action.
const QKeySequence* fixedKeyOf(const QString& name)
{
    // The returned pointer points into the table that midiFixedKeyActions hands out, so it is
    // usable only as long as that table lives.
    for (const auto& fixed : midiFixedKeyActions()) {
        if (fixed.first == name)
            return &fixed.second;
    }
    return nullptr;
}

QString midiActionLabel(const QString& name)
{
    // Fixed-key and volume actions have their own "midi." texts; the remaining names are labelled
    // as ordinary shortcuts.
    if (fixedKeyOf(name) || isMidiVolumeAction(name))
        return trId(QByteArray("midi." + name.toUtf8()).constData());
    return shortcutSettings::shortcutActionLabel(name);
}

// Removes the bindings that listen to the same type, channel and number as the given one, except
// that of the spared action, and returns the names of the actions that lost theirs. If CC 7 on
// channel 1 is learned for one action, another action holding CC 7 on channel 1 is removed, while
// one on channel 2 or on note 7 stays.
QStringList takeConflictingBindings(QJsonObject& bindings, const QString& spared, const QJsonObject& binding)
{
    QStringList taken;
    for (auto it = bindings.begin(); it != bindings.end();) {
        const QJsonObject other = it.value().toObject();
        if (it.key() != spared && other.value("type") == binding.value("type")
            && other.value("channel") == binding.value("channel") && other.value("number") == binding.value("number")) {
            taken << it.key();
            // erase returns the next valid iterator, so the loop advances only in the other
            // branch.
            it = bindings.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

// Keeps the widget's space reserved while it is hidden, so the layout does not move when it
// disappears.
void retainSizeWhenHidden(QWidget* widget)
{
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

// Data that is not in the list selects the first entry, so each combo's first item has to be a
// sensible default: unassigned, absolute or no device.
void selectData(QComboBox* combo, const QString& data)
{
    const int index = combo->findData(data);
    combo->setCurrentIndex(index < 0 ? 0 : index);
}

} // namespace

MidiControlSettingsPage::MidiControlSettingsPage(QWidget* parent)
    : QWidget(parent)
    , actionNames(midiBindableActions())
{
    setObjectName(QStringLiteral("midiControlSettingsPage"));
    setSettingsRole(this, "page");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(scaledPixels(10));

    titleLabel = new QLabel(this);
    setSettingsRole(titleLabel, "pageTitle");
    layout->addWidget(titleLabel);
    descriptionLabel = new QLabel(this);
    descriptionLabel->setWordWrap(true);
    setSettingsRole(descriptionLabel, "description");
    layout->addWidget(descriptionLabel);
    enableCheck = new QCheckBox(this);
    enableCheck->setObjectName(QStringLiteral("midiEnabled"));
    layout->addWidget(enableCheck);

    auto* deviceRow = new QHBoxLayout;
    deviceLabel = new QLabel(this);
    deviceCombo = new QComboBox(this);
    deviceCombo->setObjectName(QStringLiteral("midiInputDevice"));
    deviceLabel->setBuddy(deviceCombo);
    refreshButton = new QPushButton(this);
    deviceRow->addWidget(deviceLabel);
    deviceRow->addWidget(deviceCombo, 1);
    deviceRow->addWidget(refreshButton);
    layout->addLayout(deviceRow);

    deviceDiscovery = std::make_shared<MidiDeviceDiscovery>(&MidiDeviceDiscovery::enumerateDevices);
    // Runs as long as the page exists and picks up the result of whichever enumeration has
    // finished, whether it was started by the button, by load or by a language change.
    auto* pollTimer = new QTimer(this);
    pollTimer->setInterval(kDiscoveryPollMs);
    connect(pollTimer, &QTimer::timeout, this, &MidiControlSettingsPage::pollDeviceDiscovery);
    pollTimer->start();

    deviceStatusLabel = new QLabel(this);
    deviceStatusLabel->setWordWrap(true);
    setSettingsRole(deviceStatusLabel, "status");
    layout->addWidget(deviceStatusLabel);
    lastReceivedLabel = new QLabel(this);
    lastReceivedLabel->setObjectName(QStringLiteral("midiLastReceived"));
    layout->addWidget(lastReceivedLabel);

    // Single-shot: the first message starts it, later ones only replace pendingReceivedText, and
    // the label gets the latest text when it fires.
    receivedDisplayTimer = new QTimer(this);
    receivedDisplayTimer->setSingleShot(true);
    receivedDisplayTimer->setInterval(kReceivedDisplayMs);
    connect(receivedDisplayTimer, &QTimer::timeout, this,
            [this] { lastReceivedLabel->setText(pendingReceivedText); });

    bindingsTable = new QTableWidget(int(actionNames.size()), 3, this);
    bindingsTable->setObjectName(QStringLiteral("midiBindingsTable"));
    bindingsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    bindingsTable->setSelectionMode(QAbstractItemView::SingleSelection);
    bindingsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    bindingsTable->verticalHeader()->hide();
    bindingsTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    bindingsTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    bindingsTable->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    // The cells are created once here, because refreshBindingsTable dereferences item() without
    // checking for null. The row number equals the index in actionNames, so the table must not be
    // sorted.
    for (int row = 0; row < actionNames.size(); ++row) {
        for (int column = 0; column < 3; ++column)
            bindingsTable->setItem(row, column, new QTableWidgetItem);
        bindingsTable->setRowHeight(row, scaledPixels(kRowHeight));
    }
    layout->addWidget(bindingsTable, 1);

    auto* editorRow = new QHBoxLayout;
    typeCombo = new QComboBox(this);
    typeCombo->setObjectName(QStringLiteral("midiMessageType"));
    // The entry with empty data means no binding. It must stay at index 0, where the remove
    // button, retranslateUi and the fallback of selectData expect it.
    typeCombo->addItem(QString(), QString());
    typeCombo->addItem(QStringLiteral("Note"), QStringLiteral("note"));
    typeCombo->addItem(QStringLiteral("CC"), QStringLiteral("cc"));
    channelSpin = new QSpinBox(this);
    channelSpin->setObjectName(QStringLiteral("midiChannel"));
    channelSpin->setRange(1, 16);
    channelSpin->setPrefix(QStringLiteral("Ch "));
    numberSpin = new QSpinBox(this);
    numberSpin->setObjectName(QStringLiteral("midiNumber"));
    numberSpin->setRange(0, 127);
    numberSpin->setPrefix(QStringLiteral("# "));
    learnButton = new QPushButton(this);
    learnButton->setObjectName(QStringLiteral("midiLearnButton"));
    learnButton->setCheckable(true);
    clearButton = new QPushButton(this);
    editorRow->addWidget(typeCombo);
    editorRow->addWidget(channelSpin);
    editorRow->addWidget(numberSpin);
    editorRow->addWidget(learnButton);
    editorRow->addWidget(clearButton);
    layout->addLayout(editorRow);

    auto* modeRow = new QHBoxLayout;
    ccModeCombo = new QComboBox(this);
    ccModeCombo->setObjectName(QStringLiteral("midiCcMode"));
    // The item texts stay empty until retranslateUi derives them from the item data.
    for (const char* mode : kCcModes)
        ccModeCombo->addItem(QString(), QString::fromLatin1(mode));
    pickupCheck = new QCheckBox(this);
    pickupCheck->setObjectName(QStringLiteral("midiPickup"));
    reverseCheck = new QCheckBox(this);
    modeRow->addWidget(ccModeCombo, 1);
    modeRow->addWidget(pickupCheck);
    modeRow->addWidget(reverseCheck);
    layout->addLayout(modeRow);

    auto* rangeRow = new QHBoxLayout;
    rangeLabel = new QLabel(this);
    minimumSpin = new QDoubleSpinBox(this);
    maximumSpin = new QDoubleSpinBox(this);
    // The limits are in decibels, while the bindings store tenths of a decibel, so this range
    // corresponds to -960 to 60.
    for (QDoubleSpinBox* spin : {minimumSpin, maximumSpin}) {
        spin->setRange(-96.0, 6.0);
        spin->setDecimals(1);
        spin->setSuffix(QStringLiteral(" dB"));
    }
    rangeRow->addWidget(rangeLabel);
    rangeRow->addWidget(minimumSpin);
    rangeRow->addWidget(maximumSpin);
    rangeRow->addStretch();
    layout->addLayout(rangeRow);
    // These rows come and go with the selected action; reserving their space keeps the table from
    // resizing on each selection.
    for (QWidget* widget : volumeOnlyWidgets())
        retainSizeWhenHidden(widget);

    settingsStatusLabel = new QLabel(this);
    settingsStatusLabel->setObjectName(QStringLiteral("midiSettingsStatus"));
    settingsStatusLabel->setWordWrap(true);
    settingsStatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Room for three lines is fixed in advance, so a long or a cleared message does not shift the
    // widgets around it.
    settingsStatusLabel->setFixedHeight(settingsStatusLabel->fontMetrics().lineSpacing() * 3);
    setSettingsRole(settingsStatusLabel, "status");
    layout->addWidget(settingsStatusLabel);

    auto* saveRow = new QHBoxLayout;
    saveButton = new QPushButton(this);
    saveButton->setObjectName(QStringLiteral("midiSaveButton"));
    setSettingsRole(saveButton, "primaryButton");
    saveRow->addStretch();
    saveRow->addWidget(saveButton);
    layout->addLayout(saveRow);

    connect(refreshButton, &QPushButton::clicked, this, &MidiControlSettingsPage::refreshDevices);
    // The handler reloads the editor because the learn button is enabled only with a device
    // chosen. Code that rebuilds the list blocks this signal.
    connect(deviceCombo, &QComboBox::currentIndexChanged, this, [this] {
        stopLearning();
        if (midiInput)
            midiInput->setSettingsDevice(deviceCombo->currentData().toString());
        loadBindingEditor();
    });
    connect(bindingsTable, &QTableWidget::currentCellChanged, this, &MidiControlSettingsPage::loadBindingEditor);
    // Passing false marks the change as a manual edit, which ends learning and leaves other
    // actions' bindings alone. The value ranges are set before these connections, so clamping
    // during construction commits nothing.
    const auto commit = [this] { commitBindingEditor(false); };
    connect(typeCombo, &QComboBox::currentIndexChanged, this, commit);
    connect(channelSpin, &QSpinBox::valueChanged, this, commit);
    connect(numberSpin, &QSpinBox::valueChanged, this, commit);
    connect(ccModeCombo, &QComboBox::currentIndexChanged, this, commit);
    connect(pickupCheck, &QCheckBox::toggled, this, commit);
    connect(reverseCheck, &QCheckBox::toggled, this, commit);
    connect(minimumSpin, &QDoubleSpinBox::valueChanged, this, commit);
    connect(maximumSpin, &QDoubleSpinBox::valueChanged, this, commit);
    connect(learnButton, &QPushButton::toggled, this, &MidiControlSettingsPage::setLearning);
    // Selecting the unassigned entry is enough: the change signal runs the commit, which removes
    // the binding.
    connect(clearButton, &QPushButton::clicked, this, [this] { typeCombo->setCurrentIndex(0); });
    connect(saveButton, &QPushButton::clicked, this, &MidiControlSettingsPage::save);

    // load fills the bindings and the device selection first; retranslateUi then supplies the
    // texts and redraws the table from that data.
    load();
    retranslateUi();
}

// A running enumeration keeps only the discovery's shared state; its result is dropped.
MidiControlSettingsPage::~MidiControlSettingsPage() = default;

void MidiControlSettingsPage::hideEvent(QHideEvent* event)
{
    // Ends learning, so a control moved while the page is out of sight is not bound to an action.
    stopLearning();
    QWidget::hideEvent(event);
}

void MidiControlSettingsPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
}

void MidiControlSettingsPage::retranslateUi()
{
    titleLabel->setText(trId("midi.title"));
    descriptionLabel->setText(trId("midi.description"));
    enableCheck->setText(trId("midi.enable"));
    deviceLabel->setText(trId("midi.device"));
    refreshButton->setText(trId("midi.refresh"));
    bindingsTable->setHorizontalHeaderLabels(
        {trId("settings.shortcuts.action"), trId("settings.category.shortcuts"), trId("midi.assignment")});
    typeCombo->setItemText(0, trId("midi.unassigned"));
    typeCombo->setAccessibleName(trId("midi.type"));
    channelSpin->setAccessibleName(trId("midi.channel"));
    numberSpin->setAccessibleName(trId("midi.number"));
    learnButton->setText(trId("midi.learn"));
    clearButton->setText(trId("midi.remove"));
    ccModeCombo->setAccessibleName(trId("midi.cc_mode"));
    for (int i = 0; i < ccModeCombo->count(); ++i)
        ccModeCombo->setItemText(i, trId(QByteArray("midi.mode." + ccModeCombo->itemData(i).toString().toUtf8()).constData()));
    pickupCheck->setText(trId("midi.pickup"));
    pickupCheck->setToolTip(trId("midi.pickup.help"));
    reverseCheck->setText(trId("midi.reverse"));
    rangeLabel->setText(trId("midi.range"));
    minimumSpin->setAccessibleName(trId("midi.minimum"));
    maximumSpin->setAccessibleName(trId("midi.maximum"));
    saveButton->setText(trId("settings.shortcuts.save"));
    // The waiting text only fills an empty label, so a message that was already received stays
    // visible.
    if (lastReceivedLabel->text().isEmpty())
        lastReceivedLabel->setText(trId("midi.waiting"));
    // The keys must be read before the table is redrawn, since its second column comes from
    // shortcutBindings. Reading them again here also picks up shortcuts changed in the file.
    readShortcutKeys();
    refreshBindingsTable();
    // The new enumeration ends in populateDevices, which rebuilds the translated first entry of
    // the device list.
    refreshDevices();
    updateDeviceStatus();
}

void MidiControlSettingsPage::refreshDevices()
{
    // Stays disabled until pollDeviceDiscovery takes a result, so the button cannot start a second
    // enumeration meanwhile.
    refreshButton->setEnabled(false);
    deviceDiscovery->start();
}

void MidiControlSettingsPage::pollDeviceDiscovery()
{
    // No value means there is nothing to collect yet. An empty list is a real result: it still
    // rebuilds the combo and enables the button again.
    if (std::optional<MidiDeviceDiscovery::Devices> devices = deviceDiscovery->takeDevices()) {
        refreshButton->setEnabled(true);
        populateDevices(*devices);
    }
}

// Rebuilds the device list around the current selection. The selected id survives even if that
// device is not in the new list, so unplugging a device does not lose the choice.
void MidiControlSettingsPage::populateDevices(const QList<MidiControlInput::Device>& devices)
{
    const QString selected = deviceCombo->currentData().toString();
    {
        // Without the blocker, clearing and refilling would run the change handler, which stops
        // learning and passes intermediate devices to the input.
        const QSignalBlocker blocker(deviceCombo);
        deviceCombo->clear();
        deviceCombo->addItem(trId("midi.select_device"), QString());
        for (const MidiControlInput::Device& device : devices)
            deviceCombo->addItem(device.name, device.id);
        // The identifier is read as a JSON array whose first element is the device name, so ["Pad
        // 8"] is shown as Pad 8. Anything that is not such an array gets the generic device label,
        // while the unchanged id stays in the item data.
        if (!selected.isEmpty() && deviceCombo->findData(selected) < 0) {
            const QJsonDocument identifier = QJsonDocument::fromJson(selected.toUtf8());
            const QString name = identifier.isArray() ? identifier.array().at(0).toString() : QString();
            deviceCombo->addItem(fillPlaceholders(trId("midi.saved_device"),
                                                  {name.isEmpty() ? trId("midi.device") : name}),
                                 selected);
        }
        selectData(deviceCombo, selected);
    }
    // The blocked signal did not reach the input, so it is told about the selection here.
    if (midiInput)
        midiInput->setSettingsDevice(selected);
}

void MidiControlSettingsPage::updateDeviceStatus()
{
    // Without an input object there is no connection to report, so the status reads as disabled.
    if (!midiInput) {
        deviceStatusLabel->setText(trId("midi.disabled"));
        return;
    }
    const QString key = midiInput->statusKey();
    QString text = trId(key.toUtf8().constData());
    // This is the one status whose text gets the input's detail filled in.
    if (key == QLatin1String("midi.open_failed"))
        text = fillPlaceholders(text, {midiInput->statusDetail()});
    deviceStatusLabel->setText(text);
}

void MidiControlSettingsPage::readShortcutKeys()
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    shortcutBindings = shortcutSettings::loadShortcutBindings(settings);
}

// Redraws all rows from shortcutBindings and workingBindings. It reads no editor widget, so a
// change must be committed to workingBindings before it shows up here.
void MidiControlSettingsPage::refreshBindingsTable()
{
    for (int row = 0; row < actionNames.size(); ++row) {
        const QString& name = actionNames[row];
        bindingsTable->item(row, 0)->setText(midiActionLabel(name));

        QStringList keys;
        // Keys are stored in the portable form and converted to the platform's notation for
        // display.
        for (const QJsonValue& key : shortcutBindings.value(name).toArray())
            keys << QKeySequence::fromString(key.toString(), QKeySequence::PortableText).toString(QKeySequence::NativeText);
        if (const QKeySequence* fixed = fixedKeyOf(name))
            keys << fixed->toString(QKeySequence::NativeText);
        bindingsTable->item(row, 1)->setText(keys.join(QStringLiteral(" / ")));

        const QJsonObject binding = workingBindings.value(name).toObject();
        QString assignment = trId("midi.unassigned");
        // A bound row reads like "CC  Ch 1  #7".
        if (!binding.isEmpty()) {
            assignment = QStringLiteral("%1  Ch %2  #%3")
                             .arg(binding.value("type").toString() == QLatin1String("cc") ? QStringLiteral("CC")
                                                                                         : QStringLiteral("Note"))
                             .arg(binding.value("channel").toInt(0))
                             .arg(binding.value("number").toInt(0));
        }
        bindingsTable->item(row, 2)->setText(assignment);
    }
}

// Copies the selected action's binding into the editor. An action without one gets the defaults:
// unassigned, channel 1, number 0, absolute mode and the full range from -96.0 to 6.0 dB.
void MidiControlSettingsPage::loadBindingEditor()
{
    stopLearning();
    // Each setter below can emit a change signal. Without this flag the first one would commit a
    // mix of the new row's values and the previous row's, overwriting the binding being loaded.
    updatingEditor = true;
    const QString action = selectedAction();
    const QJsonObject binding = workingBindings.value(action).toObject();
    selectData(typeCombo, binding.value("type").toString());
    channelSpin->setValue(binding.value("channel").toInt(1));
    numberSpin->setValue(binding.value("number").toInt(0));
    selectData(ccModeCombo, binding.value("mode").toString(QStringLiteral("absolute")));
    pickupCheck->setChecked(binding.value("pickup").toBool(false));
    reverseCheck->setChecked(binding.value("reverse").toBool(false));
    // Stored tenths are turned back into decibels: -125 shows as -12.5.
    minimumSpin->setValue(binding.value("minimum").toDouble(-960) / 10.0);
    maximumSpin->setValue(binding.value("maximum").toDouble(60) / 10.0);
    const bool volume = isMidiVolumeAction(action);
    for (QWidget* widget : volumeOnlyWidgets())
        widget->setVisible(volume);
    updatePickupAvailability();
    // Learning needs an input to receive from, a row to bind and a chosen device.
    learnButton->setEnabled(midiInput && !action.isEmpty() && !deviceCombo->currentData().toString().isEmpty());
    updatingEditor = false;
}

// Writes the editor's state into workingBindings for the selected action. With learned set,
// bindings that use the same message are taken from other actions, and the names of those actions
// are returned; otherwise the result is empty.
QStringList MidiControlSettingsPage::commitBindingEditor(bool learned)
{
    const QString action = selectedAction();
    if (updatingEditor || action.isEmpty())
        return {};
    // A manual change takes over from learning, so a later message cannot overwrite what was just
    // entered.
    if (learning && !learned)
        stopLearning();

    const bool volume = isMidiVolumeAction(action);
    QString type = typeCombo->currentData().toString();
    // A volume follows a continuous value, so note is switched to CC. The flag is raised around
    // the change because it would otherwise re-enter this method through the combo's signal.
    if (volume && type == QLatin1String("note")) {
        updatingEditor = true;
        selectData(typeCombo, QStringLiteral("cc"));
        updatingEditor = false;
        type = QStringLiteral("cc");
    }

    QStringList displaced;
    if (type.isEmpty()) {
        workingBindings.remove(action);
    } else {
        QJsonObject binding{{"type", type}, {"channel", channelSpin->value()}, {"number", numberSpin->value()}};
        if (volume) {
            binding.insert("scale", "fader");
            binding.insert("mode", ccModeCombo->currentData().toString());
            binding.insert("pickup", pickupCheck->isChecked());
            binding.insert("reverse", reverseCheck->isChecked());
            // Stored as tenths, rounded to whole numbers so that floating-point noise stays out of
            // the file: -12.5 dB becomes -125.
            binding.insert("minimum", roundHalfAway(minimumSpin->value() * 10.0));
            binding.insert("maximum", roundHalfAway(maximumSpin->value() * 10.0));
        }
        // Only a learned message displaces others. If manual edits did too, stepping the number
        // from 5 to 7 would delete another action's binding on 6 along the way. A clash entered by
        // hand stays until save validates the bindings.
        if (learned)
            displaced = takeConflictingBindings(workingBindings, action, binding);
        workingBindings.insert(action, binding);
    }
    updatePickupAvailability();
    refreshBindingsTable();
    // So far only the in-memory copy has changed; nothing reaches the settings file before save.
    settingsStatusLabel->setText(trId("midi.pending"));
    return displaced;
}

void MidiControlSettingsPage::setLearning(bool on)
{
    learning = on;
    // The accepted type is fixed when learning starts: CC for volume actions or when the editor
    // already shows CC, otherwise note, which includes an unassigned action.
    learnType = isMidiVolumeAction(selectedAction()) || typeCombo->currentData().toString() == QLatin1String("cc")
        ? QStringLiteral("cc")
        : QStringLiteral("note");
    if (!on)
        settingsStatusLabel->clear();
    else
        settingsStatusLabel->setText(trId(learnType == QLatin1String("note") ? "midi.learning_note" : "midi.learning"));
}

// Unchecking the button ends learning through setLearning, which also clears the learning message.
void MidiControlSettingsPage::stopLearning()
{
    // An already unchecked button emits no signal, so calling this while not learning leaves the
    // status message alone.
    learning = false;
    learnButton->setChecked(false);
}

// Handles a message in two independent steps: first the throttled display, then learning. A
// message held back from the display can still be learned.
void MidiControlSettingsPage::onMidiReceived(const QString& type, int channel, int number, int value, bool pressed)
{
    const bool note = type == QLatin1String("note");
    // Notes are always shown, and other messages only once the last note is 1000 ms old, so a
    // stream of controller values does not hide it. After a note at 0 ms, a CC at 400 ms is
    // skipped and one at 1000 ms is shown. Before the first note the clock is invalid and nothing
    // is held back.
    if (note || !noteHoldClock.isValid() || noteHoldClock.elapsed() >= kNoteHoldMs) {
        const QString kind = type == QLatin1String("cc") ? QStringLiteral("CC")
            : pressed                                    ? QStringLiteral("Note On")
                                                         : QStringLiteral("Note Off");
        pendingReceivedText = fillPlaceholders(trId("midi.received"), {kind, QString::number(channel),
                                                                       QString::number(number), QString::number(value)});
        if (note)
            noteHoldClock.restart();
        // A running timer is not restarted, because a steady stream would then keep postponing the
        // update. Messages at 0, 10 and 20 ms give one update at about 33 ms, showing the last of
        // them.
        if (!receivedDisplayTimer->isActive())
            receivedDisplayTimer->start();
    }

    // A note's release is ignored, so letting go of a pad after pressing the learn button binds
    // nothing.
    if (!learning || (note && !pressed) || type != learnType)
        return;
    // The three fields are filled under the flag and committed once. Separate commits would count
    // as manual edits and end learning after the first field.
    updatingEditor = true;
    selectData(typeCombo, type);
    channelSpin->setValue(channel);
    numberSpin->setValue(number);
    updatingEditor = false;
    const QStringList displaced = commitBindingEditor(true);
    // Unchecking runs setLearning(false), which clears the status, so the result message has to be
    // set after it.
    learnButton->setChecked(false);
    if (displaced.isEmpty()) {
        settingsStatusLabel->setText(trId("midi.learned"));
        return;
    }
    QStringList labels;
    for (const QString& name : displaced)
        labels << midiActionLabel(name);
    // Names the actions that lost their binding as well as the one that received it.
    settingsStatusLabel->setText(fillPlaceholders(
        trId("midi.reassigned"), {labels.join(QStringLiteral(" / ")), midiActionLabel(selectedAction())}));
}

QList<QWidget*> MidiControlSettingsPage::volumeOnlyWidgets() const
{
    // The constructor uses this list to reserve space and loadBindingEditor to show or hide, so a
    // new volume-only widget belongs here.
    return {ccModeCombo, pickupCheck, reverseCheck, minimumSpin, maximumSpin, rangeLabel};
}

// Pickup means waiting for an absolute control to reach the volume; relative modes never jump.
void MidiControlSettingsPage::updatePickupAvailability()
{
    // Disabling keeps the check mark, and the commit stores it in any mode, so switching back to
    // absolute restores the choice.
    pickupCheck->setEnabled(ccModeCombo->currentData().toString() == QLatin1String("absolute"));
}

QString MidiControlSettingsPage::selectedAction() const
{
    // The row is -1 while no cell is current. Callers treat the empty name as no selection.
    const int row = bindingsTable->currentRow();
    return row >= 0 && row < actionNames.size() ? actionNames[row] : QString();
}

void MidiControlSettingsPage::setMidiInput(MidiControlInput* input)
{
    // The old input is disconnected first, so its messages no longer reach this page and setting
    // the same input again does not double the connections.
    if (midiInput)
        disconnect(midiInput, nullptr, this, nullptr);
    midiInput = input;
    if (input) {
        connect(input, &MidiControlInput::received, this, &MidiControlSettingsPage::onMidiReceived);
        connect(input, &MidiControlInput::connectionChanged, this, &MidiControlSettingsPage::updateDeviceStatus);
        // The device may have been chosen before the input existed, so the current selection is
        // passed on now.
        input->setSettingsDevice(deviceCombo->currentData().toString());
    }
    updateDeviceStatus();
    // Whether learning is available depends on the input, and the editor reload works that out
    // again.
    loadBindingEditor();
}

// Replaces the page's state with the stored settings; unsaved edits in workingBindings are
// dropped.
void MidiControlSettingsPage::load()
{
    stopLearning();
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    const QJsonObject stored = loadMidiControlSettings(settings);
    enableCheck->setChecked(stored.value("enabled").toBool(false));
    workingBindings = stored.value("bindings").toObject();
    {
        // populateDevices takes the selection from the combo, so the saved id is first planted
        // there as a lone untitled entry. The call with an empty list turns it into a readable
        // saved-device entry at once, before the enumeration delivers the real list.
        const QSignalBlocker blocker(deviceCombo);
        deviceCombo->clear();
        deviceCombo->addItem(QString(), stored.value("device").toString());
    }
    populateDevices({});
    refreshDevices();
    readShortcutKeys();
    refreshBindingsTable();
    const int row = bindingsTable->currentRow();
    // The current row is kept, or the first one chosen if there was none. If the row does not
    // change, no signal comes, so the editor is reloaded explicitly to show the new bindings.
    bindingsTable->setCurrentCell(row < 0 ? 0 : row, 0);
    loadBindingEditor();
    settingsStatusLabel->clear();
}

// Checks the candidate before anything is written: first the bindings, then the device. On each
// early return the edits stay in the page, so the user can correct them and save again.
void MidiControlSettingsPage::save()
{
    const QJsonObject candidate{{"enabled", enableCheck->isChecked()},
                                {"device", deviceCombo->currentData().toString()},
                                {"bindings", workingBindings}};
    const QString error = validateMidiControlSettings(candidate);
    if (!error.isEmpty()) {
        // The validation error contains internal action names, which are replaced by the labels
        // shown in the table.
        QString shown = error;
        for (const QString& name : std::as_const(actionNames))
            shown.replace(name, midiActionLabel(name), Qt::CaseSensitive);
        // The separator in the raw error selects the message. The test uses error rather than
        // shown, because a translated label could contain the same characters.
        const char* id = error.contains(QStringLiteral(" / ")) ? "midi.duplicate" : "midi.conflict";
        settingsStatusLabel->setText(fillPlaceholders(trId(id), {shown}));
        return;
    }
    // A device is required only when MIDI is enabled; a disabled setup can be stored without one.
    if (candidate.value("enabled").toBool() && candidate.value("device").toString().isEmpty()) {
        settingsStatusLabel->setText(trId("midi.select_device"));
        return;
    }
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    // The current settings are captured as a whole and only the MIDI entry is replaced, so the
    // other captured values go back unchanged.
    QJsonObject snapshot = captureSettingsSnapshot(settings);
    snapshot.insert(QLatin1String(SettingsKey::MidiControl), candidate);
    // On failure saved is not emitted, so listeners are not told about values that were not
    // stored.
    if (!applySettingsSnapshot(settings, snapshot)) {
        settingsStatusLabel->setText(trId("settings.manage.failed"));
        return;
    }
    // Ending learning can clear the status label, so the success message is set last.
    stopLearning();
    emit saved();
    settingsStatusLabel->setText(trId("midi.saved"));
}

} // namespace kelmar
