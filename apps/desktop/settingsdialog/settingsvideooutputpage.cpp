// The video output page: the view menu's video output controls and the GPU group.
#include "settingsdialog/settingsvideooutputpage.h"

#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "settingsdialog/settingspagekit.h"
#include "videooutput/gpuadapters.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QSettings>
#include <QVBoxLayout>

namespace kelmar {

namespace {

// Shows the GPU choice and the software decoding switch, keeps both in the settings file, and
// places the controls passed to setControls on the same page. A user change runs saveGpuSettings,
// which writes both values together and then calls refreshGpuAdapters. That method fills the group
// from the stored preferences, the application properties that describe the running GPU, and the
// startup preferences. The constructor leaves the adapter list empty until refreshGpuAdapters
// runs, directly or through retranslate.
QLabel* wrappedRoleLabel(QWidget* parent, const char* objectName, const char* role)
{
    auto* label = namedWidget<QLabel>(parent, objectName);
    setSettingsRole(label, role);
    label->setWordWrap(true);
    return label;
}

// The adapters the page offers: the render nodes, and the display's own renderer while the
// program output runs on it (a machine without a hardware GPU).
QList<GpuAdapterInfo> offeredAdapters()
{
    QList<GpuAdapterInfo> adapters = enumerateGpuAdapters();
    if (qApp->property(kGpuActiveAdapterIdProperty).toString() == QLatin1String(kDisplayRendererAdapterId)) {
        // Put together by hand from the fixed id and LUID. The active name belongs to this
        // renderer, because the active id has just matched.
        GpuAdapterInfo display;
        display.id = QLatin1String(kDisplayRendererAdapterId);
        display.name = qApp->property(kGpuActiveNameProperty).toString();
        display.luid = kDisplayRendererLuid;
        adapters.append(display);
    }
    return adapters;
}

} // namespace

VideoOutputSettingsPage::VideoOutputSettingsPage(QWidget* parent)
    : QWidget(parent)
{
    pageLayout = buildSettingsPage(this, &titleLabel, &descriptionLabel);
    gpuGroup = createSettingsGroup(this, "settings.gpu.title");
    gpuGroup->setObjectName(QStringLiteral("gpuSettingsGroup"));
    auto* group = new QVBoxLayout(gpuGroup);
    group->setSpacing(scaledPixels(10));
    gpuFieldLabel = new QLabel(gpuGroup);
    setSettingsRole(gpuFieldLabel, "fieldLabel");
    gpuAdapterCombo = namedWidget<QComboBox>(gpuGroup, "gpuAdapterComboBox");
    limitComboWidth(gpuAdapterCombo);
    gpuFieldLabel->setBuddy(gpuAdapterCombo);
    softwareDecodingCheck = namedWidget<QCheckBox>(gpuGroup, "softwareDecodingCheckBox");
    gpuRuntimeLabel = wrappedRoleLabel(gpuGroup, "gpuRuntimeLabel", "status");
    gpuRestartLabel = wrappedRoleLabel(gpuGroup, "gpuRestartLabel", "description");
    gpuSaveStatus = wrappedRoleLabel(gpuGroup, "gpuSaveStatusLabel", "error");
    for (QWidget* widget : std::initializer_list<QWidget*>{gpuFieldLabel, gpuAdapterCombo, softwareDecodingCheck,
                                                          gpuRuntimeLabel, gpuRestartLabel, gpuSaveStatus})
        group->addWidget(widget);
    pageLayout->addWidget(gpuGroup);
    pageLayout->addStretch(1);

    // activated comes only from the user, but toggled also fires when code calls setChecked, which
    // is why refreshGpuAdapters blocks signals.
    connect(gpuAdapterCombo, &QComboBox::activated, this, &VideoOutputSettingsPage::saveGpuSettings);
    connect(softwareDecodingCheck, &QCheckBox::toggled, this, &VideoOutputSettingsPage::saveGpuSettings);
}

VideoOutputSettingsPage::~VideoOutputSettingsPage() = default;

void VideoOutputSettingsPage::setControls(QWidget* controls)
{
    if (!controls)
        return;
    QVBoxLayout* page = pageLayout;
    // Controls with a layout take the GPU group in as their last entry, and the group becomes
    // their child. They then go in at count() - 1, just before the page's closing stretch: with
    // three items left on the page, that is index 2.
    if (auto* controlsLayout = controls->layout()) {
        page->removeWidget(gpuGroup);
        controlsLayout->addWidget(gpuGroup);
        page->insertWidget(page->count() - 1, controls);
        // Set after the insertion, since Qt links the tab order only between widgets of one
        // window. Focus then runs from full screen to the adapter list to the decoding switch.
        if (auto* fullScreen = controls->findChild<QCheckBox*>(QStringLiteral("videoOutputControllerFullScreenCheckBox"))) {
            QWidget::setTabOrder(fullScreen, gpuAdapterCombo);
            QWidget::setTabOrder(gpuAdapterCombo, softwareDecodingCheck);
        }
        return;
    }
    // Controls without a layout go above the group instead: with the group at index 2, the
    // controls take 2, the spacing 3 and the group moves to 4.
    const int at = page->indexOf(gpuGroup);
    page->insertWidget(at, controls);
    page->insertSpacing(at + 1, scaledPixels(8));
}

void VideoOutputSettingsPage::refreshGpuAdapters()
{
    // Held until the method returns. Without the block, setChecked could call saveGpuSettings,
    // which would start this refresh again from within itself.
    const QSignalBlocker comboBlocker(gpuAdapterCombo);
    const QSignalBlocker checkBlocker(softwareDecodingCheck);
    const GpuPreferences stored = readGpuPreferences(*openSettingsFile());

    gpuFieldLabel->setText(trId("settings.gpu.device"));
    gpuAdapterCombo->setAccessibleName(trId("settings.gpu.device"));
    gpuAdapterCombo->clear();
    gpuAdapterCombo->addItem(trId("settings.gpu.auto"), QString());
    for (const GpuAdapterInfo& adapter : offeredAdapters())
        gpuAdapterCombo->addItem(adapter.name, adapter.id);
    int index = gpuAdapterCombo->findData(stored.adapterId);
    // A stored adapter that is no longer offered stays selectable under its old id.
    // saveGpuSettings writes both values at once, so switching only the decoding keeps that id in
    // the file. With two adapters offered, this entry gets index 3.
    if (index < 0) {
        gpuAdapterCombo->addItem(trId("settings.gpu.missing_choice"), stored.adapterId);
        index = gpuAdapterCombo->count() - 1;
    }
    gpuAdapterCombo->setCurrentIndex(index);

    softwareDecodingCheck->setText(trId("settings.gpu.software"));
    softwareDecodingCheck->setChecked(stored.softwareDecoding);

    const QString activeName = qApp->property(kGpuActiveNameProperty).toString();
    QString runtime;
    if (activeName.isEmpty()) {
        runtime = trId("settings.gpu.not_started");
    } else {
        const bool software = qApp->property(kGpuActiveSoftwareDecodingProperty).toBool();
        runtime = fillPlaceholders(trId("settings.gpu.current"),
                                   {activeName, trId(software ? "settings.gpu.mode_software" : "settings.gpu.mode_hardware")});
        if (qApp->property(kGpuRequestedAdapterMissingProperty).toBool())
            runtime += QLatin1Char('\n') + trId("settings.gpu.fallback");
    }
    gpuRuntimeLabel->setText(runtime);

    // Compares with the preferences read at startup, not with the previous choice: going from A to
    // B shows the pending text, and going back to A shows the plain note again.
    const GpuPreferences startup = startupGpuPreferences();
    const bool inForce = stored.adapterId == startup.adapterId && stored.softwareDecoding == startup.softwareDecoding;
    gpuRestartLabel->setText(trId(inForce ? "settings.gpu.restart_note" : "settings.gpu.restart_pending"));
}

void VideoOutputSettingsPage::saveGpuSettings()
{
    GpuPreferences preferences;
    preferences.adapterId = gpuAdapterCombo->currentData().toString();
    preferences.softwareDecoding = softwareDecodingCheck->isChecked();
    const bool ok = writeGpuPreferences(*openSettingsFile(), preferences);
    // refreshGpuAdapters leaves this label alone, so a failure stays visible while the controls
    // are loaded again from the settings file.
    gpuSaveStatus->setText(ok ? QString() : trId("settings.gpu.save_failed"));
    refreshGpuAdapters();
}

void VideoOutputSettingsPage::retranslate()
{
    titleLabel->setText(trId("settings.category.video_output"));
    descriptionLabel->setText(trId("settings.video_output.description"));
    // The only text this label ever gets is the save failure, so any content can be replaced by
    // the same message in the new language.
    if (!gpuSaveStatus->text().isEmpty())
        gpuSaveStatus->setText(trId("settings.gpu.save_failed"));
    refreshGpuAdapters();
}

} // namespace kelmar
