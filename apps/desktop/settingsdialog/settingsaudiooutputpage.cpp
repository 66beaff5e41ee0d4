// The audio output page: the ON AIR and EDIT PFL devices, the default-device fallback and VST.
#include "settingsdialog/controllersettingsdialog_p.h"

#include "audio/audiooutputdevicemonitor.h"
#include "audio/audiooutputdevices.h"
#include "audio/vstservice.h"
#include "runtime/uilanguage.h"
#include "settingsdialog/settingspagekit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace kelmar;
using namespace kelmar::settings_dialog_detail;

namespace {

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

void ControllerSettingsDialog::buildAudioOutputPage()
{
    d->savedProgramDeviceId = programOutputDeviceId();
    d->savedPflDeviceId = editPflOutputDeviceId();
    d->currentProgramDeviceId = d->savedProgramDeviceId;
    d->programStateKey = "settings.output.applied";

    QVBoxLayout* layout = nullptr;
    QVBoxLayout* card = nullptr;
    QWidget* page = createSettingsPage(d->pageStack, {}, {}, &d->audioOutputTitle, &d->audioOutputDescription, &layout);
    layout->addWidget(
        createSettingsCard(page, "settings.category.audio_output", "audioOutputSettingsCard", 12, &card));
    QWidget* cardWidget = card->parentWidget();
    d->programDeviceLabel = new QLabel(cardWidget);
    setSettingsRole(d->programDeviceLabel, "fieldLabel");
    d->programDeviceCombo = namedWidget<QComboBox>(cardWidget, "programOutputDeviceComboBox");
    limitComboWidth(d->programDeviceCombo);
    d->programDeviceLabel->setBuddy(d->programDeviceCombo);
    d->pflDeviceLabel = new QLabel(cardWidget);
    setSettingsRole(d->pflDeviceLabel, "fieldLabel");
    d->pflDeviceCombo = namedWidget<QComboBox>(cardWidget, "editPflOutputDeviceComboBox");
    limitComboWidth(d->pflDeviceCombo);
    d->pflDeviceLabel->setBuddy(d->pflDeviceCombo);
    d->fallbackCheck = namedWidget<QCheckBox>(cardWidget, "defaultAudioFallbackCheckBox");
    d->fallbackCheck->setChecked(useDefaultWhenMissing());
    d->sameDeviceWarning = wrappedRoleLabel(cardWidget, "audioOutputSameDeviceWarning", "error");
    d->programDeviceState = wrappedRoleLabel(cardWidget, "programOutputDeviceState", "status");
    d->outputSaveStatus = wrappedRoleLabel(cardWidget, "audioOutputSaveStatusLabel", "error");
    for (QWidget* widget : std::initializer_list<QWidget*>{d->programDeviceLabel, d->programDeviceCombo,
                                                          d->pflDeviceLabel, d->pflDeviceCombo, d->fallbackCheck,
                                                          d->sameDeviceWarning, d->programDeviceState,
                                                          d->outputSaveStatus})
        card->addWidget(widget);

    QGroupBox* vstCard = createSettingsCard(page, "settings.group.vst", "vstSettingsCard", 10, &card);
    layout->addWidget(vstCard);
    d->vstCheck = namedWidget<QCheckBox>(vstCard, "useVstPluginsCheckBox");
    d->vstCheck->setEnabled(VstService::hostAvailable());
    d->vstCheck->setChecked(VstService::pluginsEnabled());
    d->vstStatus = wrappedRoleLabel(vstCard, "vstAddonStatusLabel", "status");
    card->addWidget(d->vstCheck);
    card->addWidget(d->vstStatus);
    // The card only shows where the plug-in host program is installed.
    vstCard->setVisible(VstService::hostAvailable());
    layout->addStretch(1);
    d->stackPages.insert("audio_output",
                         settings_dialog_detail::wrapInScrollArea(page, "audioOutputSettingsScroll", d->pageStack));

    d->outputMonitor = new AudioOutputDeviceMonitor(this);
    connect(d->outputMonitor, &AudioOutputDeviceMonitor::devicesChanged, this,
            &ControllerSettingsDialog::refreshAudioOutputDevices);
    connect(d->programDeviceCombo, &QComboBox::currentIndexChanged, this, [this] { saveAudioOutputDevice(true); });
    connect(d->pflDeviceCombo, &QComboBox::currentIndexChanged, this, [this] { saveAudioOutputDevice(false); });
    connect(d->fallbackCheck, &QCheckBox::toggled, this, [this](bool checked) {
        if (setUseDefaultWhenMissing(checked)) {
            d->outputSaveStatus->clear();
            return;
        }
        setCheckedQuietly(d->fallbackCheck, !checked);
        d->outputSaveStatus->setText(trId("settings.output.save_failed"));
    });
    connect(d->vstCheck, &QCheckBox::toggled, this, [this](bool checked) {
        if (VstService::instance()->setPluginsEnabled(checked)) {
            d->outputSaveStatus->clear();
            return;
        }
        setCheckedQuietly(d->vstCheck, VstService::pluginsEnabled());
        d->outputSaveStatus->setText(trId("settings.output.save_failed"));
    });
}

void ControllerSettingsDialog::setProgramOutputStatus(const QString& deviceId, const QString& stateTextId)
{
    if (deviceId == d->currentProgramDeviceId && stateTextId == QLatin1String(d->programStateKey))
        return;
    d->currentProgramDeviceId = deviceId;
    d->programStateKey = stateTextId.toLatin1();
    updateAudioOutputStatus();
}

void ControllerSettingsDialog::reloadAudioOutputSettings()
{
    d->savedProgramDeviceId = programOutputDeviceId();
    d->savedPflDeviceId = editPflOutputDeviceId();
    refreshAudioOutputDevices();
}

void ControllerSettingsDialog::showAudioOutputPage()
{
    for (int row = 0; row < d->navigationList->count(); ++row) {
        if (d->navigationList->item(row)->data(Qt::UserRole).toString() == QLatin1String("audio_output")) {
            d->navigationList->setCurrentRow(row);
            break;
        }
    }
    d->programDeviceCombo->setFocus(Qt::OtherFocusReason);
}

void ControllerSettingsDialog::refreshAudioOutputDevices()
{
    if (!d->outputMonitor)
        return;
    const QList<AudioOutputDevice> devices = d->outputMonitor->devices();
    fillAudioOutputDeviceCombo(devices, d->programDeviceCombo, d->savedProgramDeviceId, true);
    fillAudioOutputDeviceCombo(devices, d->pflDeviceCombo, d->savedPflDeviceId, false);
    updateAudioOutputStatus();
}

void ControllerSettingsDialog::fillAudioOutputDeviceCombo(const QList<AudioOutputDevice>& devices, QComboBox* combo,
                                                          const QString& selectedId, bool program)
{
    const QSignalBlocker blocker(combo);
    combo->clear();
    combo->addItem(trId(program ? "settings.output.default" : "settings.output.none"), QString());
    if (!program)
        combo->addItem(trId("settings.output.default"), QLatin1String(kSystemDefaultPflDevice));
    for (const AudioOutputDevice& device : devices)
        combo->addItem(device.name, device.id);
    int index = combo->findData(selectedId, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        combo->addItem(fillPlaceholders(trId("settings.output.unavailable"), {selectedId}), selectedId);
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
}

void ControllerSettingsDialog::updateAudioOutputStatus()
{
    const QString defaultId = d->outputMonitor ? d->outputMonitor->defaultDeviceId() : QString();
    d->sameDeviceWarning->setText(trId("settings.output.same_device"));
    d->sameDeviceWarning->setVisible(isSameAudioOutputDevice(d->savedProgramDeviceId, d->savedPflDeviceId, defaultId)
                                     || isSameAudioOutputDevice(d->currentProgramDeviceId, d->savedPflDeviceId, defaultId));
    const bool followsDefault = d->currentProgramDeviceId.isEmpty();
    const QString lookedUp = followsDefault ? defaultId : d->currentProgramDeviceId;
    QString name = followsDefault ? trId("settings.output.default") : d->currentProgramDeviceId;
    const QList<AudioOutputDevice> devices = d->outputMonitor ? d->outputMonitor->devices() : QList<AudioOutputDevice>();
    for (const AudioOutputDevice& device : devices) {
        if (device.id == lookedUp) {
            name = followsDefault ? trId("settings.output.default") + QStringLiteral(" \u2014 ") + device.name : device.name;
            break;
        }
    }
    d->programDeviceState->setText(fillPlaceholders(trId("settings.output.current_program"), {name}) + QLatin1Char('\n')
                                   + trId(d->programStateKey.constData()));
}

void ControllerSettingsDialog::saveAudioOutputDevice(bool program)
{
    QComboBox* combo = program ? d->programDeviceCombo : d->pflDeviceCombo;
    if (combo->currentIndex() < 0)
        return;
    const QString id = combo->currentData().toString();
    QString& saved = program ? d->savedProgramDeviceId : d->savedPflDeviceId;
    if (id == saved)
        return;
    if (!(program ? setProgramOutputDeviceId(id) : setEditPflOutputDeviceId(id))) {
        d->outputSaveStatus->setText(trId("settings.output.save_failed"));
        refreshAudioOutputDevices();
        return;
    }
    saved = id;
    d->outputSaveStatus->clear();
    if (program) {
        d->programStateKey = "settings.output.pending";
        emit programOutputDeviceChanged(id);
    } else {
        emit editPflOutputDeviceChanged(id);
    }
    updateAudioOutputStatus();
}

void ControllerSettingsDialog::retranslateAudioOutputPage()
{
    d->audioOutputTitle->setText(trId("settings.category.audio_output"));
    d->fallbackCheck->setText(trId("settings.output.fallback_default"));
    d->vstCheck->setText(trId("vst.use"));
    d->vstStatus->setText(trId("vst.addon_ready"));
    d->audioOutputDescription->setText(trId("settings.output.description"));
    d->programDeviceLabel->setText(trId("settings.output.program_device"));
    d->pflDeviceLabel->setText(trId("settings.output.pfl_device"));
    d->programDeviceCombo->setAccessibleName(d->programDeviceLabel->text());
    d->pflDeviceCombo->setAccessibleName(d->pflDeviceLabel->text());
    if (!d->outputSaveStatus->text().isEmpty())
        d->outputSaveStatus->setText(trId("settings.output.save_failed"));
    refreshAudioOutputDevices();
}

void ControllerSettingsDialog::reloadAudioOutputOptions()
{
    VstService::instance()->reloadSettings();
    setCheckedQuietly(d->vstCheck, VstService::pluginsEnabled());
}
