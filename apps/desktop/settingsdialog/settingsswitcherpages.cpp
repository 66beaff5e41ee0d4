// The Roland and ATEM switcher pages: one stored copy of the switcher settings, edited model by
// model, saved on every change through one path.
#include "settingsdialog/controllersettingsdialog_p.h"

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
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace kelmar;
using namespace kelmar::settings_dialog_detail;

namespace {

constexpr qint32 kV8HdId = 0;
constexpr qint32 kVr50HdId = 1;
constexpr qint32 kV600UhdId = 2;
constexpr qint32 kV1SdiId = 7;
constexpr qint32 kV1HdId = 8;
constexpr qint32 kVr120HdId = 12;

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
    auto* form = new QFormLayout(*group);
    form->setContentsMargins(0, 0, 0, 0);
    return form;
}

QString withSource(const char* key, int source)
{
    return fillPlaceholders(trId(key), {QString::number(source)});
}

} // namespace

void ControllerSettingsDialog::buildSwitcherPages()
{
    const bool atemInstalled = isAtemAddonInstalled();
    d->switcherSettings = readSwitcherControlSettings();

    // Roland.
    QVBoxLayout* layout = nullptr;
    QVBoxLayout* card = nullptr;
    QWidget* roland = createSettingsPage(nullptr, {}, {}, &d->rolandTitle, &d->rolandDescription, &layout);
    d->switcherExclusiveLabel = roleLabel(roland, "warning", "switcherExclusiveLabel");
    d->switcherExclusiveLabel->setVisible(atemInstalled);
    layout->addWidget(d->switcherExclusiveLabel);
    QGroupBox* rolandCard = createSettingsCard(roland, "settings.group.roland", "switcherSettingsCard", 12, &card);
    layout->addWidget(rolandCard);
    d->rolandEnabledCheck = namedWidget<QCheckBox>(rolandCard, "rolandV8HdEnabledCheckBox");
    d->rolandEnabledCheck->setChecked(d->switcherSettings.rolandEnabled && !d->switcherSettings.atemEnabled);
    card->addWidget(d->rolandEnabledCheck);

    auto* modelRow = new QHBoxLayout;
    d->rolandModelLabel = roleLabel(rolandCard, "fieldLabel");
    d->rolandModelCombo = namedWidget<QComboBox>(rolandCard, "rolandModelComboBox");
    limitComboWidth(d->rolandModelCombo);
    for (const SwitcherModel& model : switcherModels())
        d->rolandModelCombo->addItem(QString(), model.id);
    d->rolandModelLabel->setBuddy(d->rolandModelCombo);
    modelRow->addWidget(d->rolandModelLabel);
    modelRow->addWidget(d->rolandModelCombo, 1);
    card->addLayout(modelRow);

    QFormLayout* lan = formGroup(rolandCard, "rolandLanSettings", &d->rolandLanGroup);
    d->rolandHostLabel = roleLabel(d->rolandLanGroup, "fieldLabel");
    d->rolandHostEdit = namedWidget<QLineEdit>(d->rolandLanGroup, "rolandHostEdit");
    d->rolandHostEdit->setMaxLength(15);
    d->rolandHostEdit->setPlaceholderText(QStringLiteral("192.168.2.1"));
    d->rolandPortLabel = roleLabel(d->rolandLanGroup, "fieldLabel");
    d->rolandPortSpin = namedWidget<QSpinBox>(d->rolandLanGroup, "rolandPortSpinBox");
    d->rolandPortSpin->setRange(1, 65535);
    d->rolandPortSpin->setKeyboardTracking(false);
    d->rolandPasswordLabel = roleLabel(d->rolandLanGroup, "fieldLabel");
    d->rolandPasswordEdit = namedWidget<QLineEdit>(d->rolandLanGroup, "rolandPasswordEdit");
    d->rolandPasswordEdit->setEchoMode(QLineEdit::Password);
    lan->addRow(d->rolandHostLabel, d->rolandHostEdit);
    lan->addRow(d->rolandPortLabel, d->rolandPortSpin);
    lan->addRow(d->rolandPasswordLabel, d->rolandPasswordEdit);
    card->addWidget(d->rolandLanGroup);

    QFormLayout* serial = formGroup(rolandCard, "rolandSerialSettings", &d->rolandSerialGroup);
    d->rolandSerialLabel = roleLabel(d->rolandSerialGroup, "fieldLabel");
    d->rolandSerialEdit = namedWidget<QLineEdit>(d->rolandSerialGroup, "rolandSerialEdit");
    // The device's name, up to 12 characters, with or without "/dev/" in front.
    d->rolandSerialEdit->setMaxLength(17);
    d->rolandSerialEdit->setPlaceholderText(QStringLiteral("ttyUSB0"));
    d->rolandBaudLabel = roleLabel(d->rolandSerialGroup, "fieldLabel");
    d->rolandBaudCombo = namedWidget<QComboBox>(d->rolandSerialGroup, "rolandBaudCombo");
    d->rolandBaudCombo->addItem(QStringLiteral("38400"), 38400);
    d->rolandBaudCombo->addItem(QStringLiteral("115200"), 115200);
    serial->addRow(d->rolandSerialLabel, d->rolandSerialEdit);
    serial->addRow(d->rolandBaudLabel, d->rolandBaudCombo);
    card->addWidget(d->rolandSerialGroup);

    QFormLayout* midi = formGroup(rolandCard, "rolandMidiSettings", &d->rolandMidiGroup);
    d->rolandMidiLabel = roleLabel(d->rolandMidiGroup, "fieldLabel");
    d->rolandMidiSpin = namedWidget<QSpinBox>(d->rolandMidiGroup, "rolandMidiIdSpin");
    d->rolandMidiSpin->setRange(0, 31);
    d->rolandMidiSpin->setDisplayIntegerBase(16);
    d->rolandMidiSpin->setPrefix(QStringLiteral("0x"));
    d->rolandMidiSpin->setKeyboardTracking(false);
    midi->addRow(d->rolandMidiLabel, d->rolandMidiSpin);
    card->addWidget(d->rolandMidiGroup);

    d->rolandHintLabel = roleLabel(rolandCard, "description", "rolandHintLabel");
    card->addWidget(d->rolandHintLabel);
    auto* sourceRow = new QHBoxLayout;
    sourceRow->setContentsMargins(0, 0, 0, 0);
    sourceRow->setSpacing(scaledPixels(10));
    d->rolandSourceLabel = roleLabel(rolandCard, "fieldLabel", "rolandV8HdSourceLabel");
    d->rolandSourceSpin = namedWidget<QSpinBox>(rolandCard, "rolandV8HdSourceSpinBox");
    sourceRow->addWidget(d->rolandSourceLabel);
    sourceRow->addWidget(d->rolandSourceSpin);
    sourceRow->addStretch();
    card->addLayout(sourceRow);
    d->rolandTakeProgramCheck = namedWidget<QCheckBox>(rolandCard, "rolandTakeProgramWhenOnAirCheckBox");
    d->rolandTakeOnAirCheck = namedWidget<QCheckBox>(rolandCard, "rolandTakeOnAirWhenProgramSelectedCheckBox");
    d->rolandFtbCheck = namedWidget<QCheckBox>(rolandCard, "rolandFtbFollowsProgramCheckBox");
    d->rolandConnectionLabel = roleLabel(rolandCard, "connection", "rolandConnectionLabel");
    d->rolandCheckButton = namedWidget<QPushButton>(rolandCard, "rolandCheckButton");
    d->rolandCheckButton->setEnabled(d->switcherController != nullptr);
    for (QWidget* widget : std::initializer_list<QWidget*>{d->rolandTakeProgramCheck, d->rolandTakeOnAirCheck,
                                                          d->rolandFtbCheck, d->rolandConnectionLabel})
        card->addWidget(widget);
    card->addWidget(d->rolandCheckButton, 0, Qt::AlignLeft);
    applySwitcherSettingsToPage(d->switcherSettings);
    d->switcherStatus = roleLabel(roland, "status", "switcherStatusLabel");
    layout->addWidget(d->switcherStatus);
    layout->addStretch(1);
    d->stackPages.insert("switcher", wrapInScrollArea(roland, "switcherSettingsScroll", d->pageStack));

    // ATEM: built in every case, so its values travel through every save; reachable only with the add-on.
    QWidget* atem = createSettingsPage(nullptr, {}, {}, &d->atemTitle, &d->atemDescription, &layout);
    d->atemWarningLabel = roleLabel(atem, "warning");
    layout->addWidget(d->atemWarningLabel);
    QGroupBox* atemCard = createSettingsCard(atem, "settings.group.atem", "atemSwitcherSettingsCard", 12, &card);
    atemCard->setVisible(atemInstalled);
    atemCard->setEnabled(atemInstalled);
    layout->addWidget(atemCard);
    d->atemEnabledCheck = namedWidget<QCheckBox>(atemCard, "atemEnabledCheckBox");
    card->addWidget(d->atemEnabledCheck);
    auto* atemSourceRow = new QHBoxLayout;
    d->atemSourceLabel = roleLabel(atemCard, "fieldLabel", "atemSourceLabel");
    d->atemSourceSpin = namedWidget<QSpinBox>(atemCard, "atemSourceSpinBox");
    d->atemSourceSpin->setRange(1, 40);
    atemSourceRow->addWidget(d->atemSourceLabel);
    atemSourceRow->addWidget(d->atemSourceSpin);
    atemSourceRow->addStretch();
    card->addLayout(atemSourceRow);
    d->atemTakeProgramCheck = namedWidget<QCheckBox>(atemCard, "atemTakeProgramWhenOnAirCheckBox");
    d->atemTakeOnAirCheck = namedWidget<QCheckBox>(atemCard, "atemTakeOnAirWhenProgramSelectedCheckBox");
    d->atemFtbCheck = namedWidget<QCheckBox>(atemCard, "atemFtbFollowsProgramCheckBox");
    d->atemAddonStatus = roleLabel(atemCard, "status", "atemAddonStatusLabel");
    d->atemRuntimeStatus = new AddonRuntimeStatusWidget(AddonRuntimeKind::Atem, atemAddonLibraryPath(), atemCard);
    d->atemConnectionLabel = roleLabel(atemCard, "connection", "atemConnectionLabel");
    for (QWidget* widget : std::initializer_list<QWidget*>{d->atemTakeProgramCheck, d->atemTakeOnAirCheck,
                                                          d->atemFtbCheck, d->atemAddonStatus, d->atemRuntimeStatus,
                                                          d->atemConnectionLabel})
        card->addWidget(widget);
    applyAtemSettingsToPage(d->switcherSettings);
    d->atemSaveStatus = roleLabel(atem, "status", "atemSaveStatusLabel");
    layout->addWidget(d->atemSaveStatus);
    layout->addStretch(1);
    QWidget* atemScroll = wrapInScrollArea(atem, "atemSettingsScroll", d->pageStack);
    if (atemInstalled)
        d->stackPages.insert("atem", atemScroll);
    else
        atemScroll->hide();
}

void ControllerSettingsDialog::connectSwitcherPages()
{
    connect(d->rolandModelCombo, &QComboBox::currentIndexChanged, this, [this] {
        SwitcherControlSettings value = switcherControlSettings();
        value.rolandModelId = d->rolandModelCombo->currentData().toInt();
        applySwitcherSettingsToPage(value);
        saveSwitcherSettings();
    });
    connect(d->rolandEnabledCheck, &QCheckBox::toggled, this, [this](bool on) {
        if (on && d->atemEnabledCheck->isChecked())
            setCheckedQuietly(d->atemEnabledCheck, false);
        saveSwitcherSettings();
    });
    connect(d->atemEnabledCheck, &QCheckBox::toggled, this, [this](bool on) {
        if (!isAtemAddonInstalled())
            return;
        if (on)
            setCheckedQuietly(d->rolandEnabledCheck, false);
        saveSwitcherSettings();
    });
    connect(d->rolandSourceSpin, &QSpinBox::valueChanged, this, [this] {
        updateSwitcherOptionTexts();
        saveSwitcherSettings();
    });
    connect(d->atemSourceSpin, &QSpinBox::valueChanged, this, [this] {
        updateSwitcherOptionTexts();
        saveSwitcherSettings();
    });
    for (QLineEdit* edit : {d->rolandHostEdit, d->rolandPasswordEdit, d->rolandSerialEdit})
        connect(edit, &QLineEdit::editingFinished, this, &ControllerSettingsDialog::saveSwitcherSettings);
    connect(d->rolandPortSpin, &QSpinBox::editingFinished, this, &ControllerSettingsDialog::saveSwitcherSettings);
    connect(d->rolandBaudCombo, &QComboBox::currentIndexChanged, this, &ControllerSettingsDialog::saveSwitcherSettings);
    connect(d->rolandMidiSpin, &QSpinBox::valueChanged, this, &ControllerSettingsDialog::saveSwitcherSettings);
    for (QCheckBox* option : {d->rolandTakeProgramCheck, d->rolandTakeOnAirCheck, d->rolandFtbCheck,
                              d->atemTakeProgramCheck, d->atemTakeOnAirCheck, d->atemFtbCheck})
        connect(option, &QCheckBox::toggled, this, &ControllerSettingsDialog::saveSwitcherSettings);
    connect(d->rolandCheckButton, &QPushButton::clicked, this, [this] {
        QWidget* owner = parentWidget();
        accept();
        showSwitcherCheckWindow(d->switcherController, d->languageManager, owner);
    });
    if (d->switcherController) {
        connect(d->switcherController, &SwitcherController::connectionStateChanged, this,
                &ControllerSettingsDialog::updateSwitcherConnectionLabels);
    }
}

void ControllerSettingsDialog::applySwitcherSettingsToPage(const kelmar::SwitcherControlSettings& settings)
{
    d->switcherSettings = settings;
    const QSignalBlocker model(d->rolandModelCombo);
    const QSignalBlocker source(d->rolandSourceSpin);
    const QSignalBlocker takeProgram(d->rolandTakeProgramCheck);
    const QSignalBlocker takeOnAir(d->rolandTakeOnAirCheck);
    const QSignalBlocker ftb(d->rolandFtbCheck);
    const QSignalBlocker baud(d->rolandBaudCombo);
    const QSignalBlocker midi(d->rolandMidiSpin);

    const SwitcherModel& info = switcherModelById(settings.rolandModelId);
    const SwitcherConnectionProfile profile = selectedSwitcherProfile(settings);
    d->rolandModelCombo->setCurrentIndex(d->rolandModelCombo->findData(info.id));
    d->rolandLanGroup->setVisible(info.transport == Lan);
    d->rolandHostEdit->setText(profile.host);
    d->rolandPortSpin->setValue(profile.port);
    const bool hasPassword = info.passwordLength > 0;
    d->rolandPasswordEdit->setVisible(hasPassword);
    d->rolandPasswordLabel->setVisible(hasPassword);
    d->rolandPasswordEdit->setMaxLength(std::max(1, info.passwordLength));
    d->rolandPasswordEdit->setText(profile.password);
    d->rolandSerialGroup->setVisible(info.transport == Serial);
    d->rolandSerialEdit->setText(profile.serialPort);
    selectItemByData(d->rolandBaudCombo, profile.baudRate);
    d->rolandMidiGroup->setVisible(info.id == kV1HdId);
    d->rolandMidiSpin->setValue(profile.midiDeviceId);
    d->rolandSourceSpin->setRange(1, info.inputCount);
    d->rolandSourceSpin->setValue(profile.sourceNumber);
    d->rolandTakeProgramCheck->setChecked(profile.takeProgramWhenOnAir);
    d->rolandTakeOnAirCheck->setEnabled(info.inputReceive);
    d->rolandTakeOnAirCheck->setChecked(profile.takeOnAirWhenProgramSelected);
    d->rolandFtbCheck->setEnabled(info.fade);
    d->rolandFtbCheck->setChecked(profile.ftbFollowsProgram);
    updateSwitcherOptionTexts();
    refreshSwitcherPage();
}

void ControllerSettingsDialog::applyAtemSettingsToPage(const kelmar::SwitcherControlSettings& settings)
{
    setCheckedQuietly(d->rolandEnabledCheck, settings.rolandEnabled && !settings.atemEnabled);
    setCheckedQuietly(d->atemEnabledCheck, settings.atemEnabled);
    setCheckedQuietly(d->atemTakeProgramCheck, settings.atemTakeProgramWhenOnAir);
    setCheckedQuietly(d->atemTakeOnAirCheck, settings.atemTakeOnAirWhenProgramSelected);
    setCheckedQuietly(d->atemFtbCheck, settings.atemFtbFollowsProgram);
    const QSignalBlocker blocker(d->atemSourceSpin);
    d->atemSourceSpin->setValue(settings.atemSourceNumber);
    updateSwitcherOptionTexts();
}

void ControllerSettingsDialog::updateSwitcherOptionTexts()
{
    const int roland = d->rolandSourceSpin->value();
    d->rolandTakeProgramCheck->setText(withSource("settings.switcher.roland_v8hd.take_program_when_on_air", roland));
    d->rolandTakeOnAirCheck->setText(
        withSource("settings.switcher.roland_v8hd.take_on_air_when_program_selected", roland));
    if (!d->atemSourceSpin)
        return;
    const int atem = d->atemSourceSpin->value();
    d->atemTakeProgramCheck->setText(withSource("settings.switcher.atem.take_program_when_on_air", atem));
    d->atemTakeOnAirCheck->setText(withSource("settings.switcher.atem.take_on_air_when_program_selected", atem));
}

void ControllerSettingsDialog::refreshSwitcherPage()
{
    const SwitcherModel& info = switcherModelById(d->switcherSettings.rolandModelId);
    const auto label = [](QLabel* text, QWidget* field, const QString& value) {
        text->setText(value);
        field->setAccessibleName(value);
    };
    label(d->rolandModelLabel, d->rolandModelCombo, trId("settings.switcher.roland.model"));
    label(d->rolandHostLabel, d->rolandHostEdit, trId("settings.switcher.roland.host"));
    label(d->rolandPortLabel, d->rolandPortSpin, trId("settings.switcher.roland.port"));
    label(d->rolandPasswordLabel, d->rolandPasswordEdit,
          fillPlaceholders(trId("switcher.trial.password"), {QString::number(info.passwordLength)}));
    d->rolandSerialLabel->setText(trId("switcher.trial.serial_port"));
    d->rolandBaudLabel->setText(trId("switcher.trial.baud_rate"));
    d->rolandMidiLabel->setText(trId("switcher.trial.device_id"));
    d->rolandCheckButton->setText(trId("switcher.check.title"));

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
    d->rolandHintLabel->setText(hints.join(QLatin1Char('\n')));
    d->rolandTakeOnAirCheck->setToolTip(info.inputReceive ? QString() : trId("switcher.trial.no_receive"));
    d->rolandFtbCheck->setToolTip(info.fade ? QString() : trId("switcher.trial.no_fade"));

    for (int i = 0; i < d->rolandModelCombo->count(); ++i) {
        const SwitcherModel& model = switcherModelById(d->rolandModelCombo->itemData(i).toInt());
        QString text = QStringLiteral("%1 (%2)").arg(QLatin1String(model.displayName), switcherTransportName(model.transport));
        if (model.id != kV8HdId)
            text += trId("switcher.trial.suffix");
        d->rolandModelCombo->setItemText(i, text);
    }
}

kelmar::SwitcherControlSettings ControllerSettingsDialog::switcherControlSettings() const
{
    SwitcherControlSettings value = d->switcherSettings;
    value.rolandEnabled = d->rolandEnabledCheck->isChecked();
    SwitcherConnectionProfile profile = selectedSwitcherProfile(value);
    profile.host = d->rolandHostEdit->text().trimmed();
    profile.port = d->rolandPortSpin->value();
    profile.password = d->rolandPasswordEdit->text();
    profile.serialPort = d->rolandSerialEdit->text();
    profile.baudRate = d->rolandBaudCombo->currentData().toInt();
    profile.midiDeviceId = d->rolandMidiSpin->value();
    profile.sourceNumber = d->rolandSourceSpin->value();
    profile.takeProgramWhenOnAir = d->rolandTakeProgramCheck->isChecked();
    profile.takeOnAirWhenProgramSelected = d->rolandTakeOnAirCheck->isChecked();
    profile.ftbFollowsProgram = d->rolandFtbCheck->isChecked();
    setSelectedSwitcherProfile(value, profile);
    value.atemEnabled = d->atemEnabledCheck->isChecked();
    value.atemSourceNumber = d->atemSourceSpin ? d->atemSourceSpin->value() : 1;
    value.atemTakeProgramWhenOnAir = d->atemTakeProgramCheck->isChecked();
    value.atemTakeOnAirWhenProgramSelected = d->atemTakeOnAirCheck->isChecked();
    value.atemFtbFollowsProgram = d->atemFtbCheck->isChecked();
    return value;
}

void ControllerSettingsDialog::saveSwitcherSettings()
{
    // The profile rules keep only an IPv4 address and a port name: anything else would be dropped
    // later without a word, so it is refused here and the field shows the stored value again.
    const SwitcherConnectionProfile stored = selectedSwitcherProfile(d->switcherSettings);
    const char* refused = nullptr;
    if (!isValidSwitcherHost(d->rolandHostEdit->text().trimmed())) {
        d->rolandHostEdit->setText(stored.host);
        refused = "settings.switcher.invalid_host";
    } else if (!isValidSwitcherSerialPort(d->rolandSerialEdit->text().trimmed())) {
        d->rolandSerialEdit->setText(stored.serialPort);
        refused = "settings.switcher.invalid_serial_port";
    }
    if (refused) {
        setSwitcherStatus(refused, true);
        return;
    }

    const SwitcherControlSettings value = switcherControlSettings();
    d->switcherSettings = value;
    const bool ok = writeSwitcherControlSettings(value);
    setSwitcherStatus(ok ? "settings.switcher.saved_automatically" : "settings.switcher.save_failed", !ok);
    if (!ok) {
        // The main controller hands this copy to the switcher after the dialog closes: it must be
        // what the file holds.
        const SwitcherControlSettings inFile = readSwitcherControlSettings();
        applySwitcherSettingsToPage(inFile);
        applyAtemSettingsToPage(inFile);
        return;
    }
    emit switcherControlSettingsChanged(value);
    updateSwitcherConnectionLabels(d->switcherController && d->switcherController->isConnectionReady(),
                                   d->switcherController ? d->switcherController->connectionDetail()
                                                         : QStringLiteral("Disabled"));
}

void ControllerSettingsDialog::setSwitcherStatus(const QByteArray& key, bool error)
{
    d->switcherStatusKey = key;
    setSettingsStatus(d->switcherStatus, trId(key.constData()), error);
    setSettingsStatus(d->atemSaveStatus, trId(key.constData()), error);
}

void ControllerSettingsDialog::updateSwitcherConnectionLabels(bool ready, const QString& detail)
{
    if (!d->rolandConnectionLabel || !d->atemConnectionLabel)
        return;
    const auto show = [&](QLabel* label, bool enabled) {
        const bool shownReady = enabled && ready;
        label->setProperty("enabled", enabled);
        label->setProperty("ready", shownReady);
        label->setText(trId(!enabled     ? "settings.switcher.connection.disabled"
                            : shownReady ? "settings.switcher.connection.ready"
                                         : "settings.switcher.connection.no_connection"));
        const bool explain = enabled && !ready && !detail.isEmpty() && detail != QLatin1String("Disabled");
        label->setToolTip(explain ? detail : QString());
        repolishWidget(label);
    };
    show(d->rolandConnectionLabel, d->rolandEnabledCheck->isChecked());
    show(d->atemConnectionLabel, d->atemEnabledCheck->isChecked());
}

void ControllerSettingsDialog::retranslateSwitcherPages()
{
    const bool atemInstalled = isAtemAddonInstalled();
    d->rolandTitle->setText(trId("settings.category.roland"));
    d->rolandDescription->setText(trId("settings.switcher.roland.description"));
    d->switcherExclusiveLabel->setText(trId("settings.switcher.exclusive"));
    d->atemWarningLabel->setText(trId("settings.switcher.exclusive"));
    d->rolandEnabledCheck->setText(trId("settings.switcher.roland_v8hd.enable"));
    d->rolandEnabledCheck->setToolTip(atemInstalled ? trId("settings.switcher.exclusive") : QString());
    d->rolandEnabledCheck->setAccessibleDescription(trId("settings.switcher.roland_v8hd.enable.description"));
    d->rolandSourceLabel->setText(trId("settings.switcher.roland_v8hd.source"));
    d->rolandSourceSpin->setAccessibleName(trId("settings.switcher.roland_v8hd.source.accessible"));
    d->rolandTakeProgramCheck->setAccessibleDescription(
        trId("settings.switcher.roland_v8hd.take_program_when_on_air.description"));
    d->rolandTakeOnAirCheck->setAccessibleDescription(
        trId("settings.switcher.roland_v8hd.take_on_air_when_program_selected.description"));
    d->rolandFtbCheck->setText(trId("settings.switcher.roland_v8hd.ftb_follows"));
    d->rolandFtbCheck->setAccessibleDescription(trId("settings.switcher.roland_v8hd.ftb_follows.description"));

    d->atemTitle->setText(trId("settings.category.atem"));
    d->atemDescription->setText(trId("settings.switcher.atem.description"));
    d->atemEnabledCheck->setText(trId("settings.switcher.atem.enable"));
    d->atemEnabledCheck->setToolTip(trId("settings.switcher.exclusive"));
    d->atemEnabledCheck->setAccessibleDescription(trId("settings.switcher.atem.enable.description"));
    d->atemSourceLabel->setText(trId("settings.switcher.atem.source"));
    d->atemSourceSpin->setAccessibleName(trId("settings.switcher.atem.source.accessible"));
    d->atemTakeProgramCheck->setAccessibleDescription(
        trId("settings.switcher.atem.take_program_when_on_air.description"));
    d->atemTakeOnAirCheck->setAccessibleDescription(
        trId("settings.switcher.atem.take_on_air_when_program_selected.description"));
    d->atemFtbCheck->setText(trId("settings.switcher.atem.ftb_follows"));
    d->atemFtbCheck->setAccessibleDescription(trId("settings.switcher.atem.ftb_follows.description"));
    d->atemAddonStatus->setText(
        trId(atemInstalled ? "settings.switcher.atem.addon_installed" : "settings.switcher.atem.addon_missing"));
    updateSwitcherOptionTexts();
    refreshSwitcherPage();
    d->atemRuntimeStatus->updateStatusDisplay();

    // A shown failure stays until the next successful save, in the new language.
    setSwitcherStatus(d->switcherStatusKey, d->switcherStatus->property("error").toBool());
    for (QLabel* status : {d->switcherStatus, d->atemSaveStatus})
        status->setAccessibleName(trId("settings.switcher.status_accessible"));
    updateSwitcherConnectionLabels(d->switcherController && d->switcherController->isConnectionReady(),
                                   d->switcherController ? d->switcherController->connectionDetail()
                                                         : QStringLiteral("Disabled"));
}
