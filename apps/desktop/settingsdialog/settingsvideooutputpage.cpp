// The video output page: the view menu's video output controls and the GPU group.
#include "settingsdialog/controllersettingsdialog_p.h"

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
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace kelmar;
using namespace kelmar::settings_dialog_detail;

namespace {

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
        GpuAdapterInfo display;
        display.id = QLatin1String(kDisplayRendererAdapterId);
        display.name = qApp->property(kGpuActiveNameProperty).toString();
        display.luid = kDisplayRendererLuid;
        adapters.append(display);
    }
    return adapters;
}

} // namespace

void ControllerSettingsDialog::buildVideoOutputPage()
{
    QVBoxLayout* layout = nullptr;
    d->videoOutputPage =
        createSettingsPage(d->pageStack, {}, {}, &d->videoOutputTitle, &d->videoOutputDescription, &layout);
    d->videoOutputLayout = layout;
    d->gpuGroup = new QGroupBox(QStringLiteral("GPU"), d->videoOutputPage);
    d->gpuGroup->setObjectName(QStringLiteral("gpuSettingsGroup"));
    auto* group = new QVBoxLayout(d->gpuGroup);
    group->setSpacing(scaledPixels(10));
    d->gpuFieldLabel = new QLabel(d->gpuGroup);
    setSettingsRole(d->gpuFieldLabel, "fieldLabel");
    d->gpuAdapterCombo = namedWidget<QComboBox>(d->gpuGroup, "gpuAdapterComboBox");
    limitComboWidth(d->gpuAdapterCombo);
    d->gpuFieldLabel->setBuddy(d->gpuAdapterCombo);
    d->softwareDecodingCheck = namedWidget<QCheckBox>(d->gpuGroup, "softwareDecodingCheckBox");
    d->gpuRuntimeLabel = wrappedRoleLabel(d->gpuGroup, "gpuRuntimeLabel", "status");
    d->gpuRestartLabel = wrappedRoleLabel(d->gpuGroup, "gpuRestartLabel", "description");
    d->gpuSaveStatus = wrappedRoleLabel(d->gpuGroup, "gpuSaveStatusLabel", "error");
    for (QWidget* widget : std::initializer_list<QWidget*>{d->gpuFieldLabel, d->gpuAdapterCombo, d->softwareDecodingCheck,
                                                          d->gpuRuntimeLabel, d->gpuRestartLabel, d->gpuSaveStatus})
        group->addWidget(widget);
    layout->addWidget(d->gpuGroup);
    layout->addStretch(1);
    // With the window controls the page is taller than the dialog at larger text sizes: it scrolls
    // rather than squeezing its rows onto each other.
    d->stackPages.insert("video_output",
                         wrapInScrollArea(d->videoOutputPage, "videoOutputSettingsScroll", d->pageStack));

    connect(d->gpuAdapterCombo, &QComboBox::activated, this, &ControllerSettingsDialog::saveGpuSettings);
    connect(d->softwareDecodingCheck, &QCheckBox::toggled, this, &ControllerSettingsDialog::saveGpuSettings);
}

QWidget* ControllerSettingsDialog::videoOutputPage() const
{
    return d->videoOutputPage;
}

void ControllerSettingsDialog::setVideoOutputControls(QWidget* controls)
{
    if (!controls)
        return;
    QVBoxLayout* page = d->videoOutputLayout;
    if (auto* controlsLayout = controls->layout()) {
        page->removeWidget(d->gpuGroup);
        controlsLayout->addWidget(d->gpuGroup);
        page->insertWidget(page->count() - 1, controls);
        if (auto* fullScreen = controls->findChild<QCheckBox*>(QStringLiteral("videoOutputControllerFullScreenCheckBox"))) {
            QWidget::setTabOrder(fullScreen, d->gpuAdapterCombo);
            QWidget::setTabOrder(d->gpuAdapterCombo, d->softwareDecodingCheck);
        }
        return;
    }
    const int at = page->indexOf(d->gpuGroup);
    page->insertWidget(at, controls);
    page->insertSpacing(at + 1, scaledPixels(8));
}

void ControllerSettingsDialog::refreshGpuAdapters()
{
    if (!d->gpuAdapterCombo)
        return;
    const QSignalBlocker comboBlocker(d->gpuAdapterCombo);
    const QSignalBlocker checkBlocker(d->softwareDecodingCheck);
    const GpuPreferences stored = readGpuPreferences(*openSettingsFile());

    d->gpuFieldLabel->setText(trId("settings.gpu.device"));
    d->gpuAdapterCombo->setAccessibleName(trId("settings.gpu.device"));
    d->gpuAdapterCombo->clear();
    d->gpuAdapterCombo->addItem(trId("settings.gpu.auto"), QString());
    for (const GpuAdapterInfo& adapter : offeredAdapters())
        d->gpuAdapterCombo->addItem(adapter.name, adapter.id);
    int index = d->gpuAdapterCombo->findData(stored.adapterId);
    if (index < 0) {
        d->gpuAdapterCombo->addItem(trId("settings.gpu.missing_choice"), stored.adapterId);
        index = d->gpuAdapterCombo->count() - 1;
    }
    d->gpuAdapterCombo->setCurrentIndex(index);

    d->softwareDecodingCheck->setText(trId("settings.gpu.software"));
    d->softwareDecodingCheck->setChecked(stored.softwareDecoding);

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
    d->gpuRuntimeLabel->setText(runtime);

    const GpuPreferences startup = startupGpuPreferences();
    const bool inForce = stored.adapterId == startup.adapterId && stored.softwareDecoding == startup.softwareDecoding;
    d->gpuRestartLabel->setText(trId(inForce ? "settings.gpu.restart_note" : "settings.gpu.restart_pending"));
}

void ControllerSettingsDialog::saveGpuSettings()
{
    GpuPreferences preferences;
    preferences.adapterId = d->gpuAdapterCombo->currentData().toString();
    preferences.softwareDecoding = d->softwareDecodingCheck->isChecked();
    const bool ok = writeGpuPreferences(*openSettingsFile(), preferences);
    d->gpuSaveStatus->setText(ok ? QString() : trId("settings.gpu.save_failed"));
    refreshGpuAdapters();
}

void ControllerSettingsDialog::retranslateVideoOutputPage()
{
    d->videoOutputTitle->setText(trId("settings.category.video_output"));
    d->videoOutputDescription->setText(trId("settings.video_output.description"));
    if (!d->gpuSaveStatus->text().isEmpty())
        d->gpuSaveStatus->setText(trId("settings.gpu.save_failed"));
    refreshGpuAdapters();
}
