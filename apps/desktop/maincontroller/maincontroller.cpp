#include "maincontroller/maincontroller.h"

#include "inputs/audioinputdevicemonitor.h"
#include "inputs/uvcaudiomappingstore.h"
#include "inputs/uvcdevicemonitor.h"
#include "operations/controlleroperations.h"
#include "operations/controllershortcuts.h"
#include "runtime/controllerskins.h"
#include "runtime/productprofile.h"
#include "runtime/startup.h"
#include "runtime/uilanguage.h"
#include "settingsdialog/controllersettingsdialog.h"
#include "settingsdialog/settingssnapshot.h"
#include "videooutput/virtualcamerafeed.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QSettings>
#include <QVBoxLayout>

struct MainController::Impl {
    QPointer<QWidget> programVideoWindow;
    QPointer<QWidget> controllerWindow;
    bool programOutput4k = false;
    kelmar::UiLanguageManager* languageManager = nullptr;
    QLabel* placeholder = nullptr;
    ControllerOperations* operations = nullptr;
    UvcDeviceMonitor* uvcDevices = nullptr;
    AudioInputDeviceMonitor* audioInputs = nullptr;
    UvcAudioMappingStore* uvcAudioMappings = nullptr;
    std::unique_ptr<ControllerShortcuts> shortcuts;
    QPointer<ControllerSettingsDialog> settingsDialog;

    bool openSettingsDialog(bool showAudioOutput);
    void exportSettings();
    void importSettings();
    bool applyImportedSettings();
    void reportSettingsResult(bool ok, const char* successKey);
    QWidget* fileDialogParent() const;
};

MainController::MainController(QWidget* programVideoWindow, QWidget* controllerWindow, bool programOutput4k,
                               kelmar::UiLanguageManager* languageManager)
    : d(std::make_unique<Impl>())
{
    d->programVideoWindow = programVideoWindow;
    d->controllerWindow = controllerWindow;
    d->programOutput4k = programOutput4k;
    d->languageManager = languageManager;

    // The panels are not composed yet: the window shows the product name so it is not blank.
    auto* layout = new QVBoxLayout(controllerWindow);
    d->placeholder = new QLabel(QStringLiteral("KELMAR"), controllerWindow);
    d->placeholder->setObjectName(QStringLiteral("controllerPlaceholder"));
    d->placeholder->setAlignment(Qt::AlignCenter);
    layout->addWidget(d->placeholder);

    d->operations = new ControllerOperations(this);
    d->uvcDevices = new UvcDeviceMonitor(this);
    d->audioInputs = new AudioInputDeviceMonitor(this);
    d->uvcAudioMappings = new UvcAudioMappingStore(this);
    d->operations->bind(ControllerOperations::OpenSettings, this, [this] { return d->openSettingsDialog(false); });
    d->shortcuts = std::make_unique<ControllerShortcuts>(controllerWindow, nullptr, nullptr, d->operations, nullptr,
                                                         nullptr, nullptr);

    if (languageManager) {
        connect(languageManager, &kelmar::UiLanguageManager::languageChanged, this, [this] {
            updateWindowTitles(d->programVideoWindow, d->controllerWindow);
        });
    }
}

MainController::~MainController() = default;

bool MainController::isProgramPlayerAvailable() const
{
    // No program playout controller exists yet.
    return false;
}

bool MainController::Impl::openSettingsDialog(bool showAudioOutput)
{
    if (!controllerWindow || settingsDialog)
        return false;
    QElapsedTimer total;
    total.start();
    // No MIDI control input runs yet, so there is nothing to tell it.
    const qint64 midiMs = 0;

    QElapsedTimer build;
    build.start();
    // Held by a guarded pointer: the controller window owns it and may go first.
    auto* dialog = new ControllerSettingsDialog(uvcDevices, audioInputs, uvcAudioMappings, nullptr, languageManager,
                                                controllerWindow);
    const QPointer<ControllerSettingsDialog> guard(dialog);
    settingsDialog = dialog;
    dialog->setMidiControlInput(nullptr);
    connect(dialog, &ControllerSettingsDialog::exportSettingsRequested, dialog, [this] { exportSettings(); });
    connect(dialog, &ControllerSettingsDialog::importSettingsRequested, dialog, [this] { importSettings(); });
    connect(dialog, &ControllerSettingsDialog::settingsReplaced, dialog, [this] { applyImportedSettings(); });
    connect(dialog, &ControllerSettingsDialog::shortcutsChanged, dialog, [this] {
        if (shortcuts)
            shortcuts->reloadBindings();
    });
    if (showAudioOutput)
        dialog->showAudioOutputPage();
    const qint64 dialogMs = build.elapsed();
    qInfo() << "SETTINGS_OPEN_TIMING midiMs=" << midiMs << "dialogMs=" << dialogMs << "totalMs=" << total.elapsed();

    dialog->exec();
    settingsDialog = nullptr;
    delete guard.data();
    return true;
}

QWidget* MainController::Impl::fileDialogParent() const
{
    if (settingsDialog)
        return settingsDialog;
    return controllerWindow;
}

void MainController::Impl::exportSettings()
{
    QFileDialog dialog(fileDialogParent(), kelmar::trId("menu.file.export_settings"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(kelmar::trId("settings.manage.filter"));
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.selectFile(QStringLiteral("kelmar-settings-%1.json")
                          .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.sync();
    reportSettingsResult(exportSettingsFile(settings, dialog.selectedFiles().constFirst()), "settings.export.succeeded");
}

void MainController::Impl::importSettings()
{
    const QString path = QFileDialog::getOpenFileName(fileDialogParent(), kelmar::trId("menu.file.import_settings"),
                                                      QString(), kelmar::trId("settings.manage.filter"));
    if (path.isEmpty())
        return;
    {
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        if (!importSettingsFile(settings, path)) {
            reportSettingsResult(false, nullptr);
            return;
        }
    }
    const bool applied = applyImportedSettings();
    if (settingsDialog)
        settingsDialog->reloadFromSettings();
    if (applied)
        reportSettingsResult(true, "settings.import.succeeded");
}

// Makes the running parts follow the settings file; the parts not composed yet pick the file up
// when they are built.
bool MainController::Impl::applyImportedSettings()
{
    loadVirtualCameraEnabled();
    if (shortcuts)
        shortcuts->reloadBindings();
    QString error;
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    const bool skinApplied =
        application && kelmar::applyControllerSkin(*application, kelmar::storedControllerSkinKey(), &error);
    if (!skinApplied)
        qWarning().noquote() << "SETTINGS skin not applied:" << error;
    const bool languageApplied = !languageManager || languageManager->applyStoredLanguage(&error);
    if (!languageApplied)
        qWarning().noquote() << "SETTINGS language not applied:" << error;
    if (skinApplied && languageApplied)
        return true;
    reportSettingsResult(false, nullptr);
    return false;
}

void MainController::Impl::reportSettingsResult(bool ok, const char* successKey)
{
    const QString text = kelmar::trId(ok ? successKey : "settings.manage.failed");
    if (settingsDialog)
        settingsDialog->setManagementStatusText(text);
    if (ok)
        qInfo().noquote() << "SETTINGS" << text;
    else
        qWarning().noquote() << "SETTINGS" << text;
}
