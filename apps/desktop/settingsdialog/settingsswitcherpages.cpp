// The Roland and ATEM switcher pages: one stored copy of the switcher settings, edited model by
// model, saved on every change through one path.
#include "settingsdialog/settingsswitcherpages.h"

#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "settingsdialog/addonruntimestatuswidget.h"
#include "settingsdialog/settingspagekit.h"
#include "switchers/atemaddon.h"
#include "switchers/switchercontroller.h"
#include "switchers/switchermodels.h"
#include "switchers/ui/switchercheckwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cstring>

namespace kelmar {

namespace {

// Ids from the SwitcherModel table, compared with info.id to choose hints and the MIDI group. They
// are not rows of the model combo: each row carries its id as item data, and the gaps (2, then 7)
// show that counting rows would not work.
constexpr qint32 kV8HdId = 0;
constexpr qint32 kVr50HdId = 1;
constexpr qint32 kV600UhdId = 2;
constexpr qint32 kV1SdiId = 7;
constexpr qint32 kV1HdId = 8;
constexpr qint32 kVr120HdId = 12;

// Makes a label whose look comes from its role. Field labels stay on one line beside their input;
// texts with another role, such as warnings, hints and status lines, may wrap. The role must not
// be null, as strcmp reads it.
QLabel* roleLabel(QWidget* parent, const char* role, const char* objectName = nullptr)
{
    auto* label = new QLabel(parent);
    if (objectName)
        label->setObjectName(QLatin1String(objectName));
    setSettingsRole(label, role);
    if (std::strcmp(role, "fieldLabel") != 0)
        label->setWordWrap(true);
    return label;
}

// A form without margins on a widget of its own, so a whole group can be shown or hidden.
QFormLayout* formGroup(QWidget* parent, const char* objectName, QWidget** group)
{
    *group = namedWidget<QWidget>(parent, objectName);
    // Giving the group to the layout's constructor installs the form on it. Hiding the group
    // therefore takes its labels and fields along, and showSettings() needs one call per
    // transport.
    auto* form = new QFormLayout(*group);
    form->setContentsMargins(0, 0, 0, 0);
    return form;
}

// Puts the source number into a translated text, so an option can name the input it acts on.
QString withSource(const char* key, int source)
{
    return fillPlaceholders(trId(key), {QString::number(source)});
}

// The connection line of a page: disabled, ready or no connection, with the reason as its tool tip.
void showConnectionState(QLabel* label, bool enabled, bool ready, const QString& detail)
{
    // A disabled switcher is never shown as ready, whatever the controller reports: enabled =
    // false with ready = true gives shownReady = false and the disabled text.
    const bool shownReady = enabled && ready;
    // "enabled" is a real QWidget property, so this line also enables or disables the label
    // itself. "ready" is a dynamic property that lives just on this label.
    label->setProperty("enabled", enabled);
    label->setProperty("ready", shownReady);
    label->setText(trId(!enabled     ? "settings.switcher.connection.disabled"
                        : shownReady ? "settings.switcher.connection.ready"
                                     : "settings.switcher.connection.no_connection"));
    // The tool tip appears when there is a reason to explain: the switcher is on, not ready, and
    // the detail is not empty. "Disabled" is left out because showControllerConnection() passes it
    // as a fixed word when there is no controller.
    const bool explain = enabled && !ready && !detail.isEmpty() && detail != QLatin1String("Disabled");
    label->setToolTip(explain ? detail : QString());
    // Style rules that depend on a property are not evaluated again when it changes, so the label
    // has to be polished anew after both properties are set.
    repolishWidget(label);
}

// Callbacks are optional members. Calling an empty std::function throws, so an unset one is
// skipped here.
void call(const std::function<void()>& callback)
{
    if (callback)
        callback();
}

} // namespace

// Builds the widgets first and connects them last, so filling the combos cannot reach a callback.
// The model rows get no text yet; refreshModelTexts() writes it. canCheck decides once whether the
// check button can be used, and the owner passes whether it has a controller.
RolandSwitcherSettingsPage::RolandSwitcherSettingsPage(bool atemInstalled, bool canCheck, QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* layout = buildSettingsPage(this, &titleLabel, &descriptionLabel);
    QVBoxLayout* card = nullptr;
    exclusiveLabel = roleLabel(this, "warning", "switcherExclusiveLabel");
    exclusiveLabel->setVisible(atemInstalled);
    layout->addWidget(exclusiveLabel);
    QGroupBox* rolandCard = createSettingsCard(this, "settings.group.roland", "switcherSettingsCard", 12, &card);
    layout->addWidget(rolandCard);
    enabledCheck = namedWidget<QCheckBox>(rolandCard, "rolandV8HdEnabledCheckBox");
    card->addWidget(enabledCheck);

    auto* modelRow = new QHBoxLayout;
    modelLabel = roleLabel(rolandCard, "fieldLabel");
    modelCombo = namedWidget<QComboBox>(rolandCard, "rolandModelComboBox");
    limitComboWidth(modelCombo);
    // The id goes into the item data, where showSettings() looks it up and the change handler
    // reads it. The text stays empty because it depends on the language.
    for (const SwitcherModel& model : switcherModels())
        modelCombo->addItem(QString(), model.id);
    modelLabel->setBuddy(modelCombo);
    modelRow->addWidget(modelLabel);
    modelRow->addWidget(modelCombo, 1);
    card->addLayout(modelRow);

    QFormLayout* lan = formGroup(rolandCard, "rolandLanSettings", &lanGroup);
    hostLabel = roleLabel(lanGroup, "fieldLabel");
    hostEdit = namedWidget<QLineEdit>(lanGroup, "rolandHostEdit");
    hostEdit->setMaxLength(15);
    hostEdit->setPlaceholderText(QStringLiteral("192.168.2.1"));
    portLabel = roleLabel(lanGroup, "fieldLabel");
    portSpin = namedWidget<QSpinBox>(lanGroup, "rolandPortSpinBox");
    portSpin->setRange(1, 65535);
    // Without keyboard tracking the box does not announce half-typed numbers. The port is saved on
    // editingFinished, that is on Return or when the field loses focus.
    portSpin->setKeyboardTracking(false);
    passwordLabel = roleLabel(lanGroup, "fieldLabel");
    passwordEdit = namedWidget<QLineEdit>(lanGroup, "rolandPasswordEdit");
    passwordEdit->setEchoMode(QLineEdit::Password);
    lan->addRow(hostLabel, hostEdit);
    lan->addRow(portLabel, portSpin);
    lan->addRow(passwordLabel, passwordEdit);
    card->addWidget(lanGroup);

    QFormLayout* serial = formGroup(rolandCard, "rolandSerialSettings", &serialGroup);
    serialLabel = roleLabel(serialGroup, "fieldLabel");
    serialEdit = namedWidget<QLineEdit>(serialGroup, "rolandSerialEdit");
    // The device's name, up to 12 characters, with or without "/dev/" in front.
    serialEdit->setMaxLength(17);
    serialEdit->setPlaceholderText(QStringLiteral("ttyUSB0"));
    baudLabel = roleLabel(serialGroup, "fieldLabel");
    baudCombo = namedWidget<QComboBox>(serialGroup, "rolandBaudCombo");
    // The rate is stored as item data too, so reading and selecting work with the number and not
    // with the shown text.
    baudCombo->addItem(QStringLiteral("38400"), 38400);
    baudCombo->addItem(QStringLiteral("115200"), 115200);
    serial->addRow(serialLabel, serialEdit);
    serial->addRow(baudLabel, baudCombo);
    card->addWidget(serialGroup);

    QFormLayout* midi = formGroup(rolandCard, "rolandMidiSettings", &midiGroup);
    midiLabel = roleLabel(midiGroup, "fieldLabel");
    midiSpin = namedWidget<QSpinBox>(midiGroup, "rolandMidiIdSpin");
    // The value is an ordinary integer from 0 to 31; the base and the prefix change just its
    // display, so 31 reads as 0x1f. Tracking is off because valueChanged saves here, and typing 1f
    // would otherwise save 1 on the way.
    midiSpin->setRange(0, 31);
    midiSpin->setDisplayIntegerBase(16);
    midiSpin->setPrefix(QStringLiteral("0x"));
    midiSpin->setKeyboardTracking(false);
    midi->addRow(midiLabel, midiSpin);
    card->addWidget(midiGroup);

    hintLabel = roleLabel(rolandCard, "description", "rolandHintLabel");
    card->addWidget(hintLabel);
    auto* sourceRow = new QHBoxLayout;
    sourceRow->setContentsMargins(0, 0, 0, 0);
    sourceRow->setSpacing(scaledPixels(10));
    sourceLabel = roleLabel(rolandCard, "fieldLabel", "rolandV8HdSourceLabel");
    sourceSpin = namedWidget<QSpinBox>(rolandCard, "rolandV8HdSourceSpinBox");
    sourceRow->addWidget(sourceLabel);
    sourceRow->addWidget(sourceSpin);
    sourceRow->addStretch();
    card->addLayout(sourceRow);
    takeProgramCheck = namedWidget<QCheckBox>(rolandCard, "rolandTakeProgramWhenOnAirCheckBox");
    takeOnAirCheck = namedWidget<QCheckBox>(rolandCard, "rolandTakeOnAirWhenProgramSelectedCheckBox");
    ftbCheck = namedWidget<QCheckBox>(rolandCard, "rolandFtbFollowsProgramCheckBox");
    connectionLabel = roleLabel(rolandCard, "connection", "rolandConnectionLabel");
    checkButton = namedWidget<QPushButton>(rolandCard, "rolandCheckButton");
    // Set once from the constructor's argument; nothing on this page changes it later.
    checkButton->setEnabled(canCheck);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{takeProgramCheck, takeOnAirCheck, ftbCheck, connectionLabel})
        card->addWidget(widget);
    card->addWidget(checkButton, 0, Qt::AlignLeft);
    statusLabel = roleLabel(this, "status", "switcherStatusLabel");
    layout->addWidget(statusLabel);
    layout->addStretch(1);

    // The page does not switch models by itself. It hands the chosen id to its owner, which stores
    // the fields of the old model and then calls showSettings() for the new one.
    connect(modelCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (onModelChosen)
            onModelChosen(modelCombo->currentData().toInt());
    });
    connect(enabledCheck, &QCheckBox::toggled, this, [this](bool on) {
        if (onEnabledToggled)
            onEnabledToggled(on);
    });
    // The two option texts contain the source number, so they are renewed before the change is
    // reported and saved.
    connect(sourceSpin, &QSpinBox::valueChanged, this, [this] {
        updateOptionTexts();
        changed();
    });
    // editingFinished comes from the user's editing and not from setText(), so showSettings() and
    // refuseInvalidFields() can fill these fields without starting another save.
    for (QLineEdit* edit : {hostEdit, passwordEdit, serialEdit})
        connect(edit, &QLineEdit::editingFinished, this, &RolandSwitcherSettingsPage::changed);
    connect(portSpin, &QSpinBox::editingFinished, this, &RolandSwitcherSettingsPage::changed);
    connect(baudCombo, &QComboBox::currentIndexChanged, this, &RolandSwitcherSettingsPage::changed);
    connect(midiSpin, &QSpinBox::valueChanged, this, &RolandSwitcherSettingsPage::changed);
    for (QCheckBox* option : {takeProgramCheck, takeOnAirCheck, ftbCheck})
        connect(option, &QCheckBox::toggled, this, &RolandSwitcherSettingsPage::changed);
    connect(checkButton, &QPushButton::clicked, this, [this] { call(onCheckRequested); });
}

RolandSwitcherSettingsPage::~RolandSwitcherSettingsPage() = default;

void RolandSwitcherSettingsPage::changed()
{
    call(onChanged);
}

// Fills the page from the profile of the selected model. The blockers cover the widgets whose
// change signals would lead to a save; one fired halfway would read some fields of the new model
// and some of the old. Line edits and the port need none, as they report through editingFinished.
// The enable box is left alone: it belongs to setSwitcherEnabledQuietly(), since it depends on the
// other page as well.
void RolandSwitcherSettingsPage::showSettings(const SwitcherControlSettings& settings)
{
    const QSignalBlocker model(modelCombo);
    const QSignalBlocker source(sourceSpin);
    const QSignalBlocker takeProgram(takeProgramCheck);
    const QSignalBlocker takeOnAir(takeOnAirCheck);
    const QSignalBlocker ftb(ftbCheck);
    const QSignalBlocker baud(baudCombo);
    const QSignalBlocker midi(midiSpin);

    const SwitcherModel& info = switcherModelById(settings.rolandModelId);
    const SwitcherConnectionProfile profile = selectedSwitcherProfile(settings);
    // Kept because refreshModelTexts() also runs on a language change, when no settings are passed
    // in.
    shownModelId = settings.rolandModelId;
    modelCombo->setCurrentIndex(modelCombo->findData(info.id));
    lanGroup->setVisible(info.transport == Lan);
    hostEdit->setText(profile.host);
    portSpin->setValue(profile.port);
    const bool hasPassword = info.passwordLength > 0;
    passwordEdit->setVisible(hasPassword);
    passwordLabel->setVisible(hasPassword);
    // The limit must be set before the text, since a line edit cuts what is too long. Coming from
    // a model with limit 1, a four-character password would shrink to one character and the next
    // save would store that. A model without a password has length 0, which max() raises to 1.
    passwordEdit->setMaxLength(std::max(1, info.passwordLength));
    passwordEdit->setText(profile.password);
    serialGroup->setVisible(info.transport == Serial);
    serialEdit->setText(profile.serialPort);
    selectItemByData(baudCombo, profile.baudRate);
    midiGroup->setVisible(info.id == kV1HdId);
    midiSpin->setValue(profile.midiDeviceId);
    // The range comes before the value for the same reason: with an old range of 1 to 8, a stored
    // source of 12 would be clamped to 8. Any clamping by the new range stays silent because the
    // box is blocked.
    sourceSpin->setRange(1, info.inputCount);
    sourceSpin->setValue(profile.sourceNumber);
    takeProgramCheck->setChecked(profile.takeProgramWhenOnAir);
    // An option the model cannot perform is greyed out but still shows its stored state.
    // readInto() takes the state of greyed boxes too, so the choice survives a save.
    takeOnAirCheck->setEnabled(info.inputReceive);
    takeOnAirCheck->setChecked(profile.takeOnAirWhenProgramSelected);
    ftbCheck->setEnabled(info.fade);
    ftbCheck->setChecked(profile.ftbFollowsProgram);
    // The blocked source box did not trigger its handler, so the texts with the number are updated
    // by hand.
    updateOptionTexts();
    refreshModelTexts();
}

void RolandSwitcherSettingsPage::setSwitcherEnabledQuietly(bool enabled)
{
    // Quiet, so that setting the box from code does not call onEnabledToggled and start a save.
    setCheckedQuietly(enabledCheck, enabled);
}

bool RolandSwitcherSettingsPage::isSwitcherEnabled() const
{
    return enabledCheck->isChecked();
}

// Writes the page into the profile of the model that value has selected. That model must be the
// one on display, or its fields would land in another model's profile; the model id itself is not
// read from the combo. Hidden groups are read as well and give back what showSettings() put there.
void RolandSwitcherSettingsPage::readInto(SwitcherControlSettings& value) const
{
    value.rolandEnabled = enabledCheck->isChecked();
    // Starting from the existing profile keeps whatever members this page has no field for.
    SwitcherConnectionProfile profile = selectedSwitcherProfile(value);
    profile.host = hostEdit->text().trimmed();
    profile.port = portSpin->value();
    profile.password = passwordEdit->text();
    profile.serialPort = serialEdit->text();
    profile.baudRate = baudCombo->currentData().toInt();
    profile.midiDeviceId = midiSpin->value();
    profile.sourceNumber = sourceSpin->value();
    profile.takeProgramWhenOnAir = takeProgramCheck->isChecked();
    profile.takeOnAirWhenProgramSelected = takeOnAirCheck->isChecked();
    profile.ftbFollowsProgram = ftbCheck->isChecked();
    setSelectedSwitcherProfile(value, profile);
}

// Returns the translation key of the first refusal, or nullptr when both fields pass. A refused
// field gets its stored text back, so the next save starts from a value that was accepted before.
// The host is tested first; if it fails, the serial port is not looked at in this call. Both are
// tested for every model, even when their group is hidden.
const char* RolandSwitcherSettingsPage::refuseInvalidFields(const SwitcherConnectionProfile& stored)
{
    if (!isValidSwitcherHost(hostEdit->text().trimmed())) {
        hostEdit->setText(stored.host);
        return "settings.switcher.invalid_host";
    }
    if (!isValidSwitcherSerialPort(serialEdit->text().trimmed())) {
        serialEdit->setText(stored.serialPort);
        return "settings.switcher.invalid_serial_port";
    }
    return nullptr;
}

void RolandSwitcherSettingsPage::setStatus(const QString& text, bool error)
{
    setSettingsStatus(statusLabel, text, error);
}

// The error flag lives on the label, where the owner reads it back when it has to show the same
// status in another language.
bool RolandSwitcherSettingsPage::isStatusError() const
{
    return statusLabel->property("error").toBool();
}

// Reads the enable box at the time of the call, so after the box changes the line is right again
// once this has been called anew.
void RolandSwitcherSettingsPage::showConnection(bool ready, const QString& detail)
{
    showConnectionState(connectionLabel, enabledCheck->isChecked(), ready, detail);
}

void RolandSwitcherSettingsPage::updateOptionTexts()
{
    const int roland = sourceSpin->value();
    takeProgramCheck->setText(withSource("settings.switcher.roland_v8hd.take_program_when_on_air", roland));
    takeOnAirCheck->setText(withSource("settings.switcher.roland_v8hd.take_on_air_when_program_selected", roland));
}

// Writes the texts that depend on both model and language. showSettings() calls it after a model
// change and retranslate() after a language change, so neither has to know what the other needs.
void RolandSwitcherSettingsPage::refreshModelTexts()
{
    const SwitcherModel& info = switcherModelById(shownModelId);
    // Gives the field the same name for screen readers as the label shows.
    const auto label = [](QLabel* text, QWidget* field, const QString& value) {
        text->setText(value);
        field->setAccessibleName(value);
    };
    label(modelLabel, modelCombo, trId("settings.switcher.roland.model"));
    label(hostLabel, hostEdit, trId("settings.switcher.roland.host"));
    label(portLabel, portSpin, trId("settings.switcher.roland.port"));
    label(passwordLabel, passwordEdit,
          fillPlaceholders(trId("switcher.trial.password"), {QString::number(info.passwordLength)}));
    serialLabel->setText(trId("switcher.trial.serial_port"));
    baudLabel->setText(trId("switcher.trial.baud_rate"));
    midiLabel->setText(trId("switcher.trial.device_id"));
    checkButton->setText(trId("switcher.check.title"));

    // Collects one line per remark that applies, and the input range is always among them. For id
    // 7 the list starts with the unverified note, goes on with the range and includes the program
    // mode note; for id 0 the unverified note is missing.
    QStringList hints;
    if (info.id != kV8HdId)
        hints << trId("switcher.trial.unverified");
    hints << switcherInputRangeText(info.id);
    if (info.transport == UsbMidi)
        hints << trId("settings.switcher.roland.midi_help");
    if (info.id == kV1SdiId || info.id == kV1HdId)
        hints << trId("switcher.trial.pgm_mode");
    if (info.transport == Serial)
        hints << trId("switcher.trial.serial_help");
    if (info.id == kVr50HdId)
        hints << trId("settings.switcher.roland.lan_help");
    else if (info.id == kV600UhdId)
        hints << trId("switcher.trial.v600_help");
    else if (info.id == kVr120HdId)
        hints << trId("switcher.trial.vr120_help");
    if (!info.inputReceive)
        hints << trId("switcher.trial.no_receive");
    if (!info.fade)
        hints << trId("switcher.trial.no_fade");
    hintLabel->setText(hints.join(QLatin1Char('\n')));
    takeOnAirCheck->setToolTip(info.inputReceive ? QString() : trId("switcher.trial.no_receive"));
    ftbCheck->setToolTip(info.fade ? QString() : trId("switcher.trial.no_fade"));

    // Changing an item's text leaves the current index as it is, so this loop does not look like a
    // model choice, even when retranslate() runs it without a signal blocker.
    for (int i = 0; i < modelCombo->count(); ++i) {
        const SwitcherModel& model = switcherModelById(modelCombo->itemData(i).toInt());
        QString text = QStringLiteral("%1 (%2)").arg(QLatin1String(model.displayName), switcherTransportName(model.transport));
        if (model.id != kV8HdId)
            text += trId("switcher.trial.suffix");
        modelCombo->setItemText(i, text);
    }
}

// Sets the texts that depend on the language alone, then has the two helpers write those that also
// need the source number or the model. The connection line is not touched here; the owner renews
// it afterwards.
void RolandSwitcherSettingsPage::retranslate(bool atemInstalled)
{
    titleLabel->setText(trId("settings.category.roland"));
    descriptionLabel->setText(trId("settings.switcher.roland.description"));
    exclusiveLabel->setText(trId("settings.switcher.exclusive"));
    enabledCheck->setText(trId("settings.switcher.roland_v8hd.enable"));
    enabledCheck->setToolTip(atemInstalled ? trId("settings.switcher.exclusive") : QString());
    enabledCheck->setAccessibleDescription(trId("settings.switcher.roland_v8hd.enable.description"));
    sourceLabel->setText(trId("settings.switcher.roland_v8hd.source"));
    sourceSpin->setAccessibleName(trId("settings.switcher.roland_v8hd.source.accessible"));
    takeProgramCheck->setAccessibleDescription(
        trId("settings.switcher.roland_v8hd.take_program_when_on_air.description"));
    takeOnAirCheck->setAccessibleDescription(
        trId("settings.switcher.roland_v8hd.take_on_air_when_program_selected.description"));
    ftbCheck->setText(trId("settings.switcher.roland_v8hd.ftb_follows"));
    ftbCheck->setAccessibleDescription(trId("settings.switcher.roland_v8hd.ftb_follows.description"));
    updateOptionTexts();
    refreshModelTexts();
    statusLabel->setAccessibleName(trId("settings.switcher.status_accessible"));
}

QList<QWidget*> RolandSwitcherSettingsPage::tabChain() const
{
    return {enabledCheck, modelCombo, hostEdit, portSpin, sourceSpin, takeProgramCheck, takeOnAirCheck, ftbCheck};
}

// Without the add-on the card is hidden and disabled, but its widgets are still created.
// showSettings(), readInto() and retranslate() therefore work the same in both cases and need no
// null checks.
AtemSwitcherSettingsPage::AtemSwitcherSettingsPage(bool installed, QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* layout = buildSettingsPage(this, &titleLabel, &descriptionLabel);
    QVBoxLayout* card = nullptr;
    warningLabel = roleLabel(this, "warning");
    layout->addWidget(warningLabel);
    QGroupBox* atemCard = createSettingsCard(this, "settings.group.atem", "atemSwitcherSettingsCard", 12, &card);
    atemCard->setVisible(installed);
    atemCard->setEnabled(installed);
    layout->addWidget(atemCard);
    enabledCheck = namedWidget<QCheckBox>(atemCard, "atemEnabledCheckBox");
    card->addWidget(enabledCheck);
    auto* atemSourceRow = new QHBoxLayout;
    sourceLabel = roleLabel(atemCard, "fieldLabel", "atemSourceLabel");
    sourceSpin = namedWidget<QSpinBox>(atemCard, "atemSourceSpinBox");
    sourceSpin->setRange(1, 40);
    atemSourceRow->addWidget(sourceLabel);
    atemSourceRow->addWidget(sourceSpin);
    atemSourceRow->addStretch();
    card->addLayout(atemSourceRow);
    takeProgramCheck = namedWidget<QCheckBox>(atemCard, "atemTakeProgramWhenOnAirCheckBox");
    takeOnAirCheck = namedWidget<QCheckBox>(atemCard, "atemTakeOnAirWhenProgramSelectedCheckBox");
    ftbCheck = namedWidget<QCheckBox>(atemCard, "atemFtbFollowsProgramCheckBox");
    addonStatus = roleLabel(atemCard, "status", "atemAddonStatusLabel");
    runtimeStatus = new AddonRuntimeStatusWidget(AddonRuntimeKind::Atem, atemAddonLibraryPath(), atemCard);
    connectionLabel = roleLabel(atemCard, "connection", "atemConnectionLabel");
    for (QWidget* widget : std::initializer_list<QWidget*>{takeProgramCheck, takeOnAirCheck, ftbCheck, addonStatus,
                                                          runtimeStatus, connectionLabel})
        card->addWidget(widget);
    statusLabel = roleLabel(this, "status", "atemSaveStatusLabel");
    layout->addWidget(statusLabel);
    layout->addStretch(1);

    // Asks for the add-on at the moment of the click instead of using the constructor's argument.
    // If it is not there, the owner hears nothing and no save follows.
    connect(enabledCheck, &QCheckBox::toggled, this, [this](bool on) {
        if (!isAtemAddonInstalled())
            return;
        if (onEnabledToggled)
            onEnabledToggled(on);
    });
    connect(sourceSpin, &QSpinBox::valueChanged, this, [this] {
        updateOptionTexts();
        changed();
    });
    for (QCheckBox* option : {takeProgramCheck, takeOnAirCheck, ftbCheck})
        connect(option, &QCheckBox::toggled, this, &AtemSwitcherSettingsPage::changed);
}

AtemSwitcherSettingsPage::~AtemSwitcherSettingsPage() = default;

void AtemSwitcherSettingsPage::changed()
{
    call(onChanged);
}

// Sets every control without signals, the enable box included. The settings hold one set of ATEM
// values, so there is no model or profile to select as on the Roland page.
void AtemSwitcherSettingsPage::showSettings(const SwitcherControlSettings& settings)
{
    setCheckedQuietly(enabledCheck, settings.atemEnabled);
    setCheckedQuietly(takeProgramCheck, settings.atemTakeProgramWhenOnAir);
    setCheckedQuietly(takeOnAirCheck, settings.atemTakeOnAirWhenProgramSelected);
    setCheckedQuietly(ftbCheck, settings.atemFtbFollowsProgram);
    const QSignalBlocker blocker(sourceSpin);
    sourceSpin->setValue(settings.atemSourceNumber);
    // Needed because the blocked box cannot update the option texts itself.
    updateOptionTexts();
}

void AtemSwitcherSettingsPage::setSwitcherEnabledQuietly(bool enabled)
{
    setCheckedQuietly(enabledCheck, enabled);
}

bool AtemSwitcherSettingsPage::isSwitcherEnabled() const
{
    return enabledCheck->isChecked();
}

// Overwrites the ATEM members and leaves the others as they are, so it can follow the Roland
// page's readInto() on the same value.
void AtemSwitcherSettingsPage::readInto(SwitcherControlSettings& value) const
{
    value.atemEnabled = enabledCheck->isChecked();
    value.atemSourceNumber = sourceSpin->value();
    value.atemTakeProgramWhenOnAir = takeProgramCheck->isChecked();
    value.atemTakeOnAirWhenProgramSelected = takeOnAirCheck->isChecked();
    value.atemFtbFollowsProgram = ftbCheck->isChecked();
}

void AtemSwitcherSettingsPage::setStatus(const QString& text, bool error)
{
    setSettingsStatus(statusLabel, text, error);
}

void AtemSwitcherSettingsPage::showConnection(bool ready, const QString& detail)
{
    showConnectionState(connectionLabel, enabledCheck->isChecked(), ready, detail);
}

void AtemSwitcherSettingsPage::updateOptionTexts()
{
    const int atem = sourceSpin->value();
    takeProgramCheck->setText(withSource("settings.switcher.atem.take_program_when_on_air", atem));
    takeOnAirCheck->setText(withSource("settings.switcher.atem.take_on_air_when_program_selected", atem));
}

void AtemSwitcherSettingsPage::retranslate(bool installed)
{
    titleLabel->setText(trId("settings.category.atem"));
    descriptionLabel->setText(trId("settings.switcher.atem.description"));
    warningLabel->setText(trId("settings.switcher.exclusive"));
    enabledCheck->setText(trId("settings.switcher.atem.enable"));
    enabledCheck->setToolTip(trId("settings.switcher.exclusive"));
    enabledCheck->setAccessibleDescription(trId("settings.switcher.atem.enable.description"));
    sourceLabel->setText(trId("settings.switcher.atem.source"));
    sourceSpin->setAccessibleName(trId("settings.switcher.atem.source.accessible"));
    takeProgramCheck->setAccessibleDescription(trId("settings.switcher.atem.take_program_when_on_air.description"));
    takeOnAirCheck->setAccessibleDescription(
        trId("settings.switcher.atem.take_on_air_when_program_selected.description"));
    ftbCheck->setText(trId("settings.switcher.atem.ftb_follows"));
    ftbCheck->setAccessibleDescription(trId("settings.switcher.atem.ftb_follows.description"));
    addonStatus->setText(
        trId(installed ? "settings.switcher.atem.addon_installed" : "settings.switcher.atem.addon_missing"));
    updateOptionTexts();
    runtimeStatus->updateStatusDisplay();
    statusLabel->setAccessibleName(trId("settings.switcher.status_accessible"));
}

QList<QWidget*> AtemSwitcherSettingsPage::tabChain() const
{
    return {enabledCheck, sourceSpin, takeProgramCheck, takeOnAirCheck, ftbCheck};
}

// Loads the stored settings, fills both pages and connects the callbacks last, so filling cannot
// save. The pages are created without a parent: the widget tree that takes them in owns them, not
// this object.
SwitcherSettingsPages::SwitcherSettingsPages(SwitcherController* controller, QObject* parent)
    : QObject(parent)
    , controller(controller)
    , atemInstalled(isAtemAddonInstalled())
{
    stored = readSwitcherControlSettings();
    roland = new RolandSwitcherSettingsPage(atemInstalled, controller != nullptr, nullptr);
    roland->setSwitcherEnabledQuietly(stored.rolandEnabled && !stored.atemEnabled);
    atem = new AtemSwitcherSettingsPage(atemInstalled, nullptr);
    apply(stored);
    applyIntegrations(stored);

    // The order matters. settings() reads the fields into the old model's profile while stored
    // still names that model; then the id changes, and apply() stores it and shows the new
    // profile. save() collects from stored and the page again, so without apply() the new id would
    // be lost and the old model saved.
    roland->onModelChosen = [this](int modelId) {
        SwitcherControlSettings value = settings();
        value.rolandModelId = modelId;
        apply(value);
        save();
    };
    // At most one switcher can be on. Turning Roland on clears the ATEM box, quietly, so that one
    // click leads to one save and not to a second one from the other page. Turning it off leaves
    // the ATEM box alone.
    roland->onEnabledToggled = [this](bool on) {
        if (on && atem->isSwitcherEnabled())
            atem->setSwitcherEnabledQuietly(false);
        save();
    };
    atem->onEnabledToggled = [this](bool on) {
        if (on)
            roland->setSwitcherEnabledQuietly(false);
        save();
    };
    roland->onChanged = [this] { save(); };
    atem->onChanged = [this] { save(); };
    // The member is read at the moment of the click, so the callback may be set after
    // construction.
    roland->onCheckRequested = [this] { call(onCheckRequested); };
    if (controller) {
        // With this object as context, the connection ends when the object is destroyed.
        connect(controller, &SwitcherController::connectionStateChanged, this,
                [this](bool ready, const QString& detail) { showConnection(ready, detail); });
    }
}

SwitcherSettingsPages::~SwitcherSettingsPages() = default;

RolandSwitcherSettingsPage* SwitcherSettingsPages::rolandPage() const { return roland; }
AtemSwitcherSettingsPage* SwitcherSettingsPages::atemPage() const { return atem; }
// The answer found at construction. retranslate() asks again for its texts.
bool SwitcherSettingsPages::isAtemInstalled() const { return atemInstalled; }

// Replaces the stored copy and shows its selected Roland model. It leaves both enable boxes and
// the ATEM page as they are, which suits a model change; after reading the file,
// applyIntegrations() has to follow.
void SwitcherSettingsPages::apply(const SwitcherControlSettings& settings)
{
    stored = settings;
    roland->showSettings(settings);
}

void SwitcherSettingsPages::applyIntegrations(const SwitcherControlSettings& settings)
{
    // If the settings have both switchers enabled, ATEM wins: the Roland box is shown unchecked,
    // and the next save writes it that way.
    roland->setSwitcherEnabledQuietly(settings.rolandEnabled && !settings.atemEnabled);
    atem->showSettings(settings);
}

// Lays the fields of both pages over a copy of stored. The copy supplies what the pages do not
// show: the selected model id and the profiles of the other models. It relies on stored naming the
// model the Roland page displays, which apply() ensures by setting both together.
SwitcherControlSettings SwitcherSettingsPages::settings() const
{
    SwitcherControlSettings value = stored;
    roland->readInto(value);
    atem->readInto(value);
    return value;
}

// The one way from the pages to the file. It refuses invalid fields before anything is collected,
// then takes over the new values, writes them and reports the result. onSaved is called after a
// successful write and in no other case.
void SwitcherSettingsPages::save()
{
    // The profile rules keep only an IPv4 address and a port name: anything else would be dropped
    // later without a word, so it is refused here and the field shows the stored value again.
    if (const char* refused = roland->refuseInvalidFields(selectedSwitcherProfile(stored))) {
        setStatus(refused, true);
        return;
    }

    const SwitcherControlSettings value = settings();
    // Taken over before the write; if that fails, the branch below replaces it with the file's
    // content.
    stored = value;
    const bool ok = writeSwitcherControlSettings(value);
    setStatus(ok ? "settings.switcher.saved_automatically" : "settings.switcher.save_failed", !ok);
    if (!ok) {
        // The main controller hands this copy to the switcher after the dialog closes: it must be
        // what the file holds.
        const SwitcherControlSettings inFile = readSwitcherControlSettings();
        // Both calls are needed to bring the two pages back to the file's state. They do not touch
        // the status, so the failure message set above stays visible.
        apply(inFile);
        applyIntegrations(inFile);
        return;
    }
    if (onSaved)
        onSaved(value);
    // Comes after onSaved, so the listener has had its turn before the controller is asked, and
    // the lines also follow an enable box that has just changed.
    showControllerConnection();
}

// Drops what the pages show in favour of the file and writes nothing. The neutral key and the
// cleared Roland error flag keep a later retranslate() from bringing back an old failure.
void SwitcherSettingsPages::reload()
{
    const SwitcherControlSettings inFile = readSwitcherControlSettings();
    apply(inFile);
    applyIntegrations(inFile);
    roland->setStatus(QString(), false);
    statusKey = "settings.switcher.saved_automatically";
}

void SwitcherSettingsPages::setStatus(const QByteArray& key, bool error)
{
    // The key is kept rather than the translated text, so retranslate() can show the same message
    // in another language.
    statusKey = key;
    roland->setStatus(trId(key.constData()), error);
    atem->setStatus(trId(key.constData()), error);
}

void SwitcherSettingsPages::showConnection(bool ready, const QString& detail)
{
    roland->showConnection(ready, detail);
    atem->showConnection(ready, detail);
}

// Asks the controller for its present state instead of waiting for its next signal. Without a
// controller the lines show not ready, with no tool tip for an enabled switcher.
void SwitcherSettingsPages::showControllerConnection()
{
    showConnection(controller && controller->isConnectionReady(),
                   controller ? controller->connectionDetail() : QStringLiteral("Disabled"));
}

// The pages come first, then the status from its kept key, with the error flag read back from the
// Roland page. The connection lines come last because their words are set nowhere else.
void SwitcherSettingsPages::retranslate()
{
    const bool installed = isAtemAddonInstalled();
    roland->retranslate(installed);
    atem->retranslate(installed);
    // A shown failure stays until the next successful save, in the new language.
    setStatus(statusKey, roland->isStatusError());
    showControllerConnection();
}

// The Roland fields come before the ATEM fields, in the order each page gives.
QList<QWidget*> SwitcherSettingsPages::tabChain() const
{
    return roland->tabChain() + atem->tabChain();
}

} // namespace kelmar
