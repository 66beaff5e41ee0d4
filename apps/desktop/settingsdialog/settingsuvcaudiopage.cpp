// The UVC audio mapping page: one row per camera with the audio input that carries its sound.
#include "settingsdialog/controllersettingsdialog_p.h"

#include "inputs/audioinputdevicemonitor.h"
#include "inputs/uvcaudiomappingstore.h"
#include "inputs/uvcdevicemonitor.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "settingsdialog/settingspagekit.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace kelmar;
using namespace kelmar::settings_dialog_detail;

void ControllerSettingsDialog::buildUvcAudioPage()
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = createSettingsPage(d->pageStack, {}, {}, &d->uvcTitle, &d->uvcDescription, &layout);
    QGroupBox* card = createSettingsGroup(page, "settings.category.audio");
    card->setObjectName(QStringLiteral("uvcAudioMappingCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(scaledPixels(12), scaledPixels(12), scaledPixels(8), scaledPixels(12));
    cardLayout->setSpacing(scaledPixels(8));
    auto* scroll = namedWidget<QScrollArea>(card, "uvcAudioMappingScrollArea");
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d->uvcRows = namedWidget<QWidget>(nullptr, "uvcAudioMappingRows");
    d->uvcRowsLayout = new QVBoxLayout(d->uvcRows);
    d->uvcRowsLayout->setContentsMargins(scaledPixels(8), scaledPixels(6), scaledPixels(10), scaledPixels(6));
    d->uvcRowsLayout->setSpacing(scaledPixels(12));
    scroll->setWidget(d->uvcRows);
    cardLayout->addWidget(scroll, 1);
    d->uvcStatus = namedWidget<QLabel>(card, "uvcAudioMappingStatusLabel");
    setSettingsRole(d->uvcStatus, "status");
    d->uvcStatus->setWordWrap(true);
    cardLayout->addWidget(d->uvcStatus);
    layout->addWidget(card, 1);
    d->stackPages.insert("uvc_audio", page);

    if (d->uvcDevices)
        connect(d->uvcDevices, &UvcDeviceMonitor::devicesChanged, this, &ControllerSettingsDialog::rebuildUvcAudioMappings);
    if (d->audioInputs)
        connect(d->audioInputs, &AudioInputDeviceMonitor::devicesChanged, this,
                &ControllerSettingsDialog::rebuildUvcAudioMappings);
}

void ControllerSettingsDialog::rebuildUvcAudioMappings()
{
    // The old rows go later: one of their combo boxes may be the sender of the change that got here.
    while (QLayoutItem* item = d->uvcRowsLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }

    const QList<UvcDevice> cameras = d->uvcDevices ? d->uvcDevices->devices() : QList<UvcDevice>();
    const QList<AudioInputDevice> inputs = d->audioInputs ? d->audioInputs->devices() : QList<AudioInputDevice>();
    if (cameras.isEmpty()) {
        auto* empty = namedWidget<QLabel>(d->uvcRows, "noUvcDevicesLabel");
        empty->setText(trId("settings.audio.no_uvc_devices"));
        setSettingsRole(empty, "emptyState");
        empty->setWordWrap(true);
        d->uvcRowsLayout->addWidget(empty);
    } else {
        QHash<QString, int> occurrences;
        for (const UvcDevice& camera : cameras)
            ++occurrences[camera.displayName];
        QHash<QString, int> numbered;
        for (const UvcDevice& camera : cameras) {
            QString label = camera.displayName;
            if (occurrences.value(camera.displayName) > 1)
                label += QStringLiteral(" (%1)").arg(++numbered[camera.displayName]);
            auto* row = new QWidget(d->uvcRows);
            auto* rowLayout = new QVBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(scaledPixels(5));
            auto* field = new QLabel(label, row);
            setSettingsRole(field, "fieldLabel");
            field->setToolTip(camera.devicePath);
            auto* combo = namedWidget<QComboBox>(row, "uvcAudioDeviceComboBox");
            limitComboWidth(combo);
            combo->setAccessibleName(fillPlaceholders(trId("settings.audio.input_for"), {label}));
            combo->setProperty("uvcDevicePath", camera.devicePath);
            combo->addItem(trId("settings.audio.no_audio"), QString());
            for (const AudioInputDevice& input : inputs) {
                combo->addItem(input.displayName, input.id);
                combo->setItemData(combo->count() - 1, input.id, Qt::ToolTipRole);
            }
            const QString mapped = d->uvcAudioMappings ? d->uvcAudioMappings->audioDeviceId(camera.devicePath) : QString();
            int index = combo->findData(mapped);
            if (index < 0 && !mapped.isEmpty()) {
                combo->addItem(fillPlaceholders(trId("settings.audio.unavailable_input"), {mapped}), mapped);
                index = combo->count() - 1;
            }
            combo->setCurrentIndex(std::max(index, 0));
            connect(combo, &QComboBox::currentIndexChanged, this, [this, combo] { saveUvcAudioMapping(combo); });
            field->setBuddy(combo);
            rowLayout->addWidget(field);
            rowLayout->addWidget(combo);
            d->uvcRowsLayout->addWidget(row);
        }
    }
    d->uvcRowsLayout->addStretch();

    const bool camerasWatched = d->uvcDevices && d->uvcDevices->isAvailable();
    if (camerasWatched && d->audioInputs && d->audioInputs->isAvailable()) {
        setUvcAudioMappingStatus(trId("settings.audio.saved_automatically"), false);
    } else if (camerasWatched) {
        const QString error = d->audioInputs ? d->audioInputs->errorString() : QString();
        setUvcAudioMappingStatus(error.isEmpty() ? trId("settings.audio.input_monitor_unavailable") : error, true);
    } else {
        const QString error = d->uvcDevices ? d->uvcDevices->errorString() : QString();
        setUvcAudioMappingStatus(error.isEmpty() ? trId("settings.audio.uvc_monitor_unavailable") : error, true);
    }
}

void ControllerSettingsDialog::saveUvcAudioMapping(QComboBox* combo)
{
    if (!combo || !d->uvcAudioMappings)
        return;
    QString error;
    if (d->uvcAudioMappings->setAudioDeviceId(combo->property("uvcDevicePath").toString(),
                                              combo->currentData().toString(), &error)) {
        setUvcAudioMappingStatus(trId("settings.audio.saved_automatically"), false);
        return;
    }
    // The rows show what the store holds again; the failure stays on the status line.
    rebuildUvcAudioMappings();
    setUvcAudioMappingStatus(error, true);
}

void ControllerSettingsDialog::setUvcAudioMappingStatus(const QString& text, bool error)
{
    setSettingsStatus(d->uvcStatus, text, error);
}

void ControllerSettingsDialog::retranslateUvcAudioPage()
{
    d->uvcTitle->setText(trId("settings.audio.title"));
    d->uvcDescription->setText(trId("settings.audio.description"));
    d->uvcStatus->setAccessibleName(trId("settings.audio.status_accessible"));
}
