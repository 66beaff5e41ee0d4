// The audio output page: the ON AIR and EDIT PFL devices, the default-device fallback and VST.
#include "settingsdialog/settingsaudiooutputpage.h"

#include "audio/audiooutputdevicemonitor.h"
#include "audio/audiooutputdevices.h"
#include "audio/vstservice.h"
#include "runtime/uilanguage.h"
#include "settingsdialog/settingspagekit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace kelmar {

namespace {

// Makes a label that wraps, for messages whose length varies; a null object name leaves it
// unnamed.
QLabel* wrappedRoleLabel(QWidget* parent, const char* objectName, const char* role)
{
    auto* label = new QLabel(parent);
    if (objectName)
        label->setObjectName(QLatin1String(objectName));
    setSettingsRole(label, role);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Sets the check boxes before connecting them, so building the page writes nothing. The device
// boxes stay empty until refreshDevices runs, which retranslate and reloadSettings both do.
AudioOutputSettingsPage::AudioOutputSettingsPage(QWidget* parent)
    : QWidget(parent)
{
    savedProgramDeviceId = programOutputDeviceId();
    savedPflDeviceId = editPflOutputDeviceId();
    // Until setProgramOutputStatus reports otherwise, the saved device is taken as the one in use.
    // The two ids are kept apart because a saved choice may not be in effect yet.
    currentProgramDeviceId = savedProgramDeviceId;
    programStateKey = "settings.output.applied";

    QVBoxLayout* layout = buildSettingsPage(this, &titleLabel, &descriptionLabel);
    QVBoxLayout* card = nullptr;
    QWidget* page = this;
    layout->addWidget(
        createSettingsCard(page, "settings.category.audio_output", "audioOutputSettingsCard", 12, &card));
    QWidget* cardWidget = card->parentWidget();
    programDeviceLabel = new QLabel(cardWidget);
    setSettingsRole(programDeviceLabel, "fieldLabel");
    programDeviceCombo = namedWidget<QComboBox>(cardWidget, "programOutputDeviceComboBox");
    limitComboWidth(programDeviceCombo);
    programDeviceLabel->setBuddy(programDeviceCombo);
    pflDeviceLabel = new QLabel(cardWidget);
    setSettingsRole(pflDeviceLabel, "fieldLabel");
    pflDeviceCombo = namedWidget<QComboBox>(cardWidget, "editPflOutputDeviceComboBox");
    limitComboWidth(pflDeviceCombo);
    pflDeviceLabel->setBuddy(pflDeviceCombo);
    fallbackCheck = namedWidget<QCheckBox>(cardWidget, "defaultAudioFallbackCheckBox");
    fallbackCheck->setChecked(useDefaultWhenMissing());
    sameDeviceWarning = wrappedRoleLabel(cardWidget, "audioOutputSameDeviceWarning", "error");
    programDeviceState = wrappedRoleLabel(cardWidget, "programOutputDeviceState", "status");
    saveStatus = wrappedRoleLabel(cardWidget, "audioOutputSaveStatusLabel", "error");
    for (QWidget* widget : std::initializer_list<QWidget*>{programDeviceLabel, programDeviceCombo,
                                                          pflDeviceLabel, pflDeviceCombo, fallbackCheck,
                                                          sameDeviceWarning, programDeviceState,
                                                          saveStatus})
        card->addWidget(widget);

    QGroupBox* vstCard = createSettingsCard(page, "settings.group.vst", "vstSettingsCard", 10, &card);
    layout->addWidget(vstCard);
    vstCheck = namedWidget<QCheckBox>(vstCard, "useVstPluginsCheckBox");
    vstCheck->setEnabled(VstService::hostAvailable());
    vstCheck->setChecked(VstService::pluginsEnabled());
    vstStatus = wrappedRoleLabel(vstCard, "vstAddonStatusLabel", "status");
    card->addWidget(vstCheck);
    card->addWidget(vstStatus);
    // The card only shows where the plug-in host program is installed.
    vstCard->setVisible(VstService::hostAvailable());
    layout->addStretch(1);

    // The monitor is a child of the page; each change in the device list refills both boxes.
    outputMonitor = new AudioOutputDeviceMonitor(this);
    connect(outputMonitor, &AudioOutputDeviceMonitor::devicesChanged, this,
            &AudioOutputSettingsPage::refreshDevices);
    connect(programDeviceCombo, &QComboBox::currentIndexChanged, this, [this] { saveDevice(true); });
    connect(pflDeviceCombo, &QComboBox::currentIndexChanged, this, [this] { saveDevice(false); });
    connect(fallbackCheck, &QCheckBox::toggled, this, [this](bool checked) {
        if (setUseDefaultWhenMissing(checked)) {
            saveStatus->clear();
            return;
        }
        // The stored value did not change, so the box goes back to the opposite of the click. It
        // is done quietly, or toggled would start another save.
        setCheckedQuietly(fallbackCheck, !checked);
        saveStatus->setText(trId("settings.output.save_failed"));
    });
    connect(vstCheck, &QCheckBox::toggled, this, [this](bool checked) {
        if (VstService::instance()->setPluginsEnabled(checked)) {
            saveStatus->clear();
            return;
        }
        // The box takes the state the service reports, whatever the failed call left behind.
        setCheckedQuietly(vstCheck, VstService::pluginsEnabled());
        saveStatus->setText(trId("settings.output.save_failed"));
    });
}

AudioOutputSettingsPage::~AudioOutputSettingsPage() = default;

// Receives the device ON AIR really uses and its state. The state is kept as a text id, not as
// translated text, so updateStatus can show it again after a language change. A repeated report
// changes nothing and returns early.
void AudioOutputSettingsPage::setProgramOutputStatus(const QString& deviceId, const QString& stateTextId)
{
    if (deviceId == currentProgramDeviceId && stateTextId == QLatin1String(programStateKey))
        return;
    currentProgramDeviceId = deviceId;
    programStateKey = stateTextId.toLatin1();
    updateStatus();
}

// Takes the stored ids again, for when they were changed outside this page, and shows them without
// saving or calling the callbacks.
void AudioOutputSettingsPage::reloadSettings()
{
    savedProgramDeviceId = programOutputDeviceId();
    savedPflDeviceId = editPflOutputDeviceId();
    refreshDevices();
}

void AudioOutputSettingsPage::focusProgramDevice()
{
    programDeviceCombo->setFocus(Qt::OtherFocusReason);
}

QList<QWidget*> AudioOutputSettingsPage::tabChain() const
{
    return {programDeviceCombo, pflDeviceCombo};
}

void AudioOutputSettingsPage::refreshDevices()
{
    if (!outputMonitor)
        return;
    const QList<AudioOutputDevice> devices = outputMonitor->devices();
    // The boxes show the saved choices; the device in use appears only in the status text.
    fillDeviceCombo(devices, programDeviceCombo, savedProgramDeviceId, true);
    fillDeviceCombo(devices, pflDeviceCombo, savedPflDeviceId, false);
    updateStatus();
}

// Rebuilds one box and selects the saved device. With two devices, the PFL box has none in row 0,
// the system default in row 1 and the devices in rows 2 and 3; a saved device that is not
// connected is added as row 4. The ON AIR box has no such second row, as its empty id already
// means the default.
void AudioOutputSettingsPage::fillDeviceCombo(const QList<AudioOutputDevice>& devices, QComboBox* combo,
                                              const QString& selectedId, bool program)
{
    // Clearing and filling move the current index, which would otherwise reach saveDevice and
    // overwrite the saved choice.
    const QSignalBlocker blocker(combo);
    combo->clear();
    combo->addItem(trId(program ? "settings.output.default" : "settings.output.none"), QString());
    if (!program)
        combo->addItem(trId("settings.output.default"), QLatin1String(kSystemDefaultPflDevice));
    for (const AudioOutputDevice& device : devices)
        combo->addItem(device.name, device.id);
    // Ids are compared whole and with case, so ids that differ only in case stay separate devices.
    int index = combo->findData(selectedId, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        // Keeping a missing device selected under its own id means unplugging it does not change
        // the setting; once it is back, the next refill selects it as a normal entry.
        combo->addItem(fillPlaceholders(trId("settings.output.unavailable"), {selectedId}), selectedId);
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
}

void AudioOutputSettingsPage::updateStatus()
{
    const QString defaultId = outputMonitor ? outputMonitor->defaultDeviceId() : QString();
    sameDeviceWarning->setText(trId("settings.output.same_device"));
    // PFL is compared with both the saved and the current ON AIR device, since the two can differ
    // while a change is pending. The default id is passed along because either choice may stand
    // for the system default.
    sameDeviceWarning->setVisible(isSameAudioOutputDevice(savedProgramDeviceId, savedPflDeviceId, defaultId)
                                     || isSameAudioOutputDevice(currentProgramDeviceId, savedPflDeviceId, defaultId));
    const bool followsDefault = currentProgramDeviceId.isEmpty();
    const QString lookedUp = followsDefault ? defaultId : currentProgramDeviceId;
    // Without a match in the list, the text falls back to the word for default or to the bare
    // device id.
    QString name = followsDefault ? trId("settings.output.default") : currentProgramDeviceId;
    const QList<AudioOutputDevice> devices = outputMonitor ? outputMonitor->devices() : QList<AudioOutputDevice>();
    for (const AudioOutputDevice& device : devices) {
        if (device.id == lookedUp) {
            // When following the default, the real device is named too, for example "Default —
            // Speakers".
            name = followsDefault ? trId("settings.output.default") + QStringLiteral(" \u2014 ") + device.name : device.name;
            break;
        }
    }
    programDeviceState->setText(fillPlaceholders(trId("settings.output.current_program"), {name}) + QLatin1Char('\n')
                                   + trId(programStateKey.constData()));
}

// Stores the choice of one box, ON AIR for true and PFL for false, and then tells the caller. The
// saved id changes only after the write succeeded, so a failure can restore the box from it.
void AudioOutputSettingsPage::saveDevice(bool program)
{
    QComboBox* combo = program ? programDeviceCombo : pflDeviceCombo;
    // A box without a selection has no id to save.
    if (combo->currentIndex() < 0)
        return;
    const QString id = combo->currentData().toString();
    QString& saved = program ? savedProgramDeviceId : savedPflDeviceId;
    if (id == saved)
        return;
    if (!(program ? setProgramOutputDeviceId(id) : setEditPflOutputDeviceId(id))) {
        saveStatus->setText(trId("settings.output.save_failed"));
        // Refilling selects the saved id again, which undoes the choice that could not be stored.
        refreshDevices();
        return;
    }
    saved = id;
    saveStatus->clear();
    if (program) {
        // The pending state is set before the callback, so a state reported from within the
        // callback is not overwritten. currentProgramDeviceId is left alone: the status names the
        // old device until setProgramOutputStatus brings the new one.
        programStateKey = "settings.output.pending";
        if (onProgramDeviceSaved)
            onProgramDeviceSaved(id);
    } else if (onPflDeviceSaved) {
        onPflDeviceSaved(id);
    }
    updateStatus();
}

void AudioOutputSettingsPage::retranslate()
{
    titleLabel->setText(trId("settings.category.audio_output"));
    fallbackCheck->setText(trId("settings.output.fallback_default"));
    vstCheck->setText(trId("vst.use"));
    vstStatus->setText(trId("vst.addon_ready"));
    descriptionLabel->setText(trId("settings.output.description"));
    programDeviceLabel->setText(trId("settings.output.program_device"));
    pflDeviceLabel->setText(trId("settings.output.pfl_device"));
    programDeviceCombo->setAccessibleName(programDeviceLabel->text());
    pflDeviceCombo->setAccessibleName(pflDeviceLabel->text());
    // This label only ever holds the save failure, so any text can be replaced by its translation.
    if (!saveStatus->text().isEmpty())
        saveStatus->setText(trId("settings.output.save_failed"));
    // The default, none and unavailable entries and the status text are translated too; refilling
    // renews them all and keeps the saved selection.
    refreshDevices();
}

void AudioOutputSettingsPage::reloadOptions()
{
    // The service must read its settings again first, or the box would show its earlier state.
    VstService::instance()->reloadSettings();
    setCheckedQuietly(vstCheck, VstService::pluginsEnabled());
}

void AudioOutputSettingsPage::reloadFallback()
{
    // Set quietly, so that showing the stored value does not write it back.
    setCheckedQuietly(fallbackCheck, useDefaultWhenMissing());
}

} // namespace kelmar
