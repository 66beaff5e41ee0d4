// The UVC audio mapping page: one row per camera with the audio input that carries its sound.
#include "settingsdialog/settingsuvcaudiopage.h"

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
#include <QVBoxLayout>

namespace kelmar {

// Offers, for each connected camera, a choice of the audio input stored for it. The constructor
// builds the fixed frame: a card with a scroll area and a status line. rebuildMappings fills the
// area from the two monitors and the mapping store, and runs again on each devicesChanged signal.
// A new choice goes to saveMapping, which writes it to the store and rebuilds the rows only when
// the write fails. The constructor itself adds no rows, so they appear with the first
// rebuildMappings, by call or by signal.
UvcAudioSettingsPage::UvcAudioSettingsPage(UvcDeviceMonitor* uvcDevices, AudioInputDeviceMonitor* audioInputs,
                                           UvcAudioMappingStore* mappings, QWidget* parent)
    : QWidget(parent)
    , uvcDevices(uvcDevices)
    , audioInputs(audioInputs)
    , mappings(mappings)
{
    QVBoxLayout* layout = buildSettingsPage(this, &titleLabel, &descriptionLabel);
    QWidget* page = this;
    QGroupBox* card = createSettingsGroup(page, "settings.category.audio");
    card->setObjectName(QStringLiteral("uvcAudioMappingCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(scaledPixels(12), scaledPixels(12), scaledPixels(8), scaledPixels(12));
    cardLayout->setSpacing(scaledPixels(8));
    auto* scroll = namedWidget<QScrollArea>(card, "uvcAudioMappingScrollArea");
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent because setWidget below hands it to the scroll area. Its layout has
    // to be in place before that call; Qt would not show the widget if the layout came later.
    rows = namedWidget<QWidget>(nullptr, "uvcAudioMappingRows");
    rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(scaledPixels(8), scaledPixels(6), scaledPixels(10), scaledPixels(6));
    rowsLayout->setSpacing(scaledPixels(12));
    scroll->setWidget(rows);
    cardLayout->addWidget(scroll, 1);
    statusLabel = namedWidget<QLabel>(card, "uvcAudioMappingStatusLabel");
    setSettingsRole(statusLabel, "status");
    statusLabel->setWordWrap(true);
    cardLayout->addWidget(statusLabel);
    layout->addWidget(card, 1);

    // A null monitor is skipped here and reads as an empty device list in rebuildMappings.
    if (uvcDevices)
        connect(uvcDevices, &UvcDeviceMonitor::devicesChanged, this, &UvcAudioSettingsPage::rebuildMappings);
    if (audioInputs)
        connect(audioInputs, &AudioInputDeviceMonitor::devicesChanged, this, &UvcAudioSettingsPage::rebuildMappings);
}

UvcAudioSettingsPage::~UvcAudioSettingsPage() = default;

void UvcAudioSettingsPage::rebuildMappings()
{
    // The old rows go later: one of their combo boxes may be the sender of the change that got here.
    while (QLayoutItem* item = rowsLayout->takeAt(0)) {
        // takeAt hands over only the layout item, so the widget needs its own removal. The stretch
        // at the end has no widget, and there just the item is deleted.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }

    const QList<UvcDevice> cameras = uvcDevices ? uvcDevices->devices() : QList<UvcDevice>();
    const QList<AudioInputDevice> inputs = audioInputs ? audioInputs->devices() : QList<AudioInputDevice>();
    if (cameras.isEmpty()) {
        auto* empty = namedWidget<QLabel>(rows, "noUvcDevicesLabel");
        empty->setText(trId("settings.audio.no_uvc_devices"));
        setSettingsRole(empty, "emptyState");
        empty->setWordWrap(true);
        rowsLayout->addWidget(empty);
    } else {
        // Names are counted before any label is made, so only shared names get a number: two
        // cameras "Cam" and one "Desk" become "Cam (1)", "Cam (2)" and "Desk".
        QHash<QString, int> occurrences;
        for (const UvcDevice& camera : cameras)
            ++occurrences[camera.displayName];
        QHash<QString, int> numbered;
        for (const UvcDevice& camera : cameras) {
            QString label = camera.displayName;
            if (occurrences.value(camera.displayName) > 1)
                label += QStringLiteral(" (%1)").arg(++numbered[camera.displayName]);
            auto* row = new QWidget(rows);
            auto* rowLayout = new QVBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(scaledPixels(5));
            auto* field = new QLabel(label, row);
            setSettingsRole(field, "fieldLabel");
            field->setToolTip(camera.devicePath);
            auto* combo = namedWidget<QComboBox>(row, "uvcAudioDeviceComboBox");
            limitComboWidth(combo);
            combo->setAccessibleName(fillPlaceholders(trId("settings.audio.input_for"), {label}));
            // saveMapping reads this path back as the key for the store. The label would not do,
            // since its number depends on the order of the camera list.
            combo->setProperty("uvcDevicePath", camera.devicePath);
            combo->addItem(trId("settings.audio.no_audio"), QString());
            for (const AudioInputDevice& input : inputs) {
                combo->addItem(input.displayName, input.id);
                combo->setItemData(combo->count() - 1, input.id, Qt::ToolTipRole);
            }
            const QString mapped = mappings ? mappings->audioDeviceId(camera.devicePath) : QString();
            int index = combo->findData(mapped);
            // A stored input that is not connected keeps an entry of its own, with its id as data.
            // With two inputs the list holds indexes 0 to 2, so this entry becomes 3 and is
            // selected. Without it the row would fall back to index 0 and look as if no audio were
            // chosen.
            if (index < 0 && !mapped.isEmpty()) {
                combo->addItem(fillPlaceholders(trId("settings.audio.unavailable_input"), {mapped}), mapped);
                index = combo->count() - 1;
            }
            combo->setCurrentIndex(std::max(index, 0));
            // Connected only after the items and the index are set, so that filling the row does
            // not call saveMapping.
            connect(combo, &QComboBox::currentIndexChanged, this, [this, combo] { saveMapping(combo); });
            field->setBuddy(combo);
            rowLayout->addWidget(field);
            rowLayout->addWidget(combo);
            rowsLayout->addWidget(row);
        }
    }
    rowsLayout->addStretch();

    // The camera monitor comes first: an input problem is reported only while cameras are watched.
    // A null monitor, or one with an empty error string, gets the general text.
    const bool camerasWatched = uvcDevices && uvcDevices->isAvailable();
    if (camerasWatched && audioInputs && audioInputs->isAvailable()) {
        setStatus(trId("settings.audio.saved_automatically"), false);
    } else if (camerasWatched) {
        const QString error = audioInputs ? audioInputs->errorString() : QString();
        setStatus(error.isEmpty() ? trId("settings.audio.input_monitor_unavailable") : error, true);
    } else {
        const QString error = uvcDevices ? uvcDevices->errorString() : QString();
        setStatus(error.isEmpty() ? trId("settings.audio.uvc_monitor_unavailable") : error, true);
    }
}

// Takes both values from the combo box itself: the camera path from its property, the input id
// from the current item. The first entry passes an empty id.
void UvcAudioSettingsPage::saveMapping(QComboBox* combo)
{
    if (!combo || !mappings)
        return;
    QString error;
    if (mappings->setAudioDeviceId(combo->property("uvcDevicePath").toString(),
                                              combo->currentData().toString(), &error)) {
        setStatus(trId("settings.audio.saved_automatically"), false);
        return;
    }
    // The rows show what the store holds again; the failure stays on the status line.
    rebuildMappings();
    // Has to follow the rebuild, which ends by setting a status of its own and would overwrite the
    // error.
    setStatus(error, true);
}

void UvcAudioSettingsPage::setStatus(const QString& text, bool error)
{
    setSettingsStatus(statusLabel, text, error);
}

// Covers the fixed texts only; the rows and the status line take their language from
// rebuildMappings.
void UvcAudioSettingsPage::retranslate()
{
    titleLabel->setText(trId("settings.audio.title"));
    descriptionLabel->setText(trId("settings.audio.description"));
    statusLabel->setAccessibleName(trId("settings.audio.status_accessible"));
}

} // namespace kelmar
