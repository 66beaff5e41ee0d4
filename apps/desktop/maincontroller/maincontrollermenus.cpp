#include "maincontroller/maincontroller_p.h"

#include "playlist/playlistmodel.h"
#include "playlistpanel/playlistpanel.h"
#include "programpanel/programpanel.h"
#include "runtime/backgroundioqueue.h"
#include "runtime/productprofile.h"
#include "runtime/uilanguage.h"
#include "runtime/userinfo.h"
#include "services/networktimeclock.h"
#include "settingsdialog/testpatterns.h"
#include "videooutput/ui/viewmenucontroller.h"
#include "widgets/logviewer.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>

namespace {

const char* const kEditTextId = "editTextId";
const char* const kOnAirTextId = "onAirTextId";
const char* const kEditEndMode = "editEndMode";

QString quoted(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c == QLatin1Char('\n')) {
            out += QLatin1String("\\n");
        } else if (c == QLatin1Char('\r')) {
            out += QLatin1String("\\r");
        } else if (c == QLatin1Char('\t')) {
            out += QLatin1String("\\t");
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

} // namespace

// Quoted text values of the diagnostic lines; shared with the other diagnostic writers.
QString mainControllerLogQuote(const QString& text)
{
    return quoted(text);
}

void MainController::Impl::requestFromMenu(ControllerOperations::Action action, const QVariantList& arguments)
{
    OperationSourceScope scope("Menu");
    operations->invoke(action, arguments);
}

void MainController::Impl::buildFileMenu()
{
    fileMenu = menuBar->addMenu(QString());
    fileMenu->setObjectName(QStringLiteral("fileMenu"));

    addFileAction = fileMenu->addAction(QString());
    connect(addFileAction, &QAction::triggered, this,
            [this] { requestFromMenu(ControllerOperations::AddFilesDialog, {}); });
    fileMenu->addSeparator();
    exportPlaylistAction = fileMenu->addAction(QString());
    exportPlaylistAction->setObjectName(QStringLiteral("exportPlaylistAction"));
    importPlaylistAction = fileMenu->addAction(QString());
    importPlaylistAction->setObjectName(QStringLiteral("importPlaylistAction"));
    restorePreviousSessionAction = fileMenu->addAction(QString());
    restorePreviousSessionAction->setObjectName(QStringLiteral("restorePreviousSessionAction"));
    fileMenu->addSeparator();
    exportSettingsAction = fileMenu->addAction(QString());
    exportSettingsAction->setObjectName(QStringLiteral("exportSettingsAction"));
    connect(exportSettingsAction, &QAction::triggered, this, [this] { exportSettings(); });
    importSettingsAction = fileMenu->addAction(QString());
    importSettingsAction->setObjectName(QStringLiteral("importSettingsAction"));
    connect(importSettingsAction, &QAction::triggered, this, [this] { importSettings(); });
    fileMenu->addSeparator();
    settingsAction = fileMenu->addAction(QString());
    settingsAction->setObjectName(QStringLiteral("settingsAction"));
    settingsAction->setAutoRepeat(false);
    connect(settingsAction, &QAction::triggered, this,
            [this] { requestFromMenu(ControllerOperations::OpenSettings, {}); });
    fileMenu->addSeparator();
    exitAction = fileMenu->addAction(QString());
    connect(exitAction, &QAction::triggered, this, [this] { requestFromMenu(ControllerOperations::Exit, {}); });

    connect(exportPlaylistAction, &QAction::triggered, this, [this] { exportPlaylist(); });
    connect(importPlaylistAction, &QAction::triggered, this, [this] { importPlaylist(); });
    connect(restorePreviousSessionAction, &QAction::triggered, this, [this] { restorePreviousSession(); });
}

QAction* MainController::Impl::addEditMenuAction(const char* shortcutName, ControllerOperations::Action action,
                                                 const QVariantList& arguments)
{
    const QByteArray textId = QByteArray("settings.shortcuts.") + shortcutName;
    QAction* entry = editMenu->addAction(kelmar::trId(textId.constData()));
    entry->setObjectName(QStringLiteral("editMenu") + QLatin1String(shortcutName));
    entry->setProperty(kEditTextId, textId);
    connect(entry, &QAction::triggered, this, [this, action, arguments] { requestFromMenu(action, arguments); });
    return entry;
}

QAction* MainController::Impl::addEditEndModeAction(const char* shortcutName, int endMode)
{
    const QVariantList arguments{QVariant::fromValue(static_cast<PlaylistEndMode>(endMode))};
    QAction* entry = addEditMenuAction(shortcutName, ControllerOperations::EditEndMode, arguments);
    entry->setCheckable(true);
    entry->setProperty(kEditEndMode, endMode);
    return entry;
}

void MainController::Impl::buildEditMenu(QMenuBar* bar)
{
    editMenu = bar->addMenu(QString());
    editMenu->setObjectName(QStringLiteral("editMenu"));
    addEditMenuAction("EditToggleStartMode", ControllerOperations::EditToggleStartMode, {});
    editMenu->addSeparator();
    addEditEndModeAction("EditEndStop", 0);
    addEditEndModeAction("EditEndPause", 1);
    addEditEndModeAction("EditEndRepeat", 2);
    addEditEndModeAction("EditEndNext", 3);
    addEditMenuAction("EditToggleFadeOut", ControllerOperations::EditToggleFadeOut, {})->setCheckable(true);
    editMenu->addSeparator();
    addEditMenuAction("EditReset", ControllerOperations::EditReset, {});
    editMenu->addSeparator();
    addEditMenuAction("EditSetIn", ControllerOperations::EditSetIn, {});
    addEditMenuAction("EditSetOut", ControllerOperations::EditSetOut, {});
    connect(editMenu, &QMenu::aboutToShow, this, [this] { refreshEditMenuChecks(); });
}

void MainController::Impl::refreshEditMenuChecks()
{
    std::optional<PlaylistItemRecord> record;
    if (model && model->editItemId() != 0)
        record = model->item(model->editItemId());
    const QList<QAction*> entries = editMenu->actions();
    for (QAction* entry : entries) {
        if (entry->objectName() == QLatin1String("editMenuEditToggleFadeOut")) {
            entry->setChecked(record && record->settings.fadeOut.enabled);
            continue;
        }
        const QVariant mode = entry->property(kEditEndMode);
        if (!mode.isValid())
            continue;
        entry->setChecked(record && playlistEnumValue(record->settings.endMode) == mode.toInt());
    }
}

QAction* MainController::Impl::addOnAirMenuAction(const char* shortcutName, ControllerOperations::Action action)
{
    const QByteArray textId = QByteArray("menu.on_air.") + shortcutName;
    QAction* entry = onAirMenu->addAction(kelmar::trId(textId.constData()));
    entry->setObjectName(QStringLiteral("onAirMenu") + QLatin1String(shortcutName));
    entry->setProperty(kOnAirTextId, textId);
    connect(entry, &QAction::triggered, this, [this, action] { requestFromMenu(action, {}); });
    return entry;
}

void MainController::Impl::buildOnAirMenu(QMenuBar* bar)
{
    onAirMenu = bar->addMenu(QString());
    onAirMenu->setObjectName(QStringLiteral("onAirMenu"));
    addOnAirMenuAction("TakeOnAir", ControllerOperations::TakeSelectedOnAir);
    addOnAirMenuAction("OffAir", ControllerOperations::OffAir);
    addOnAirMenuAction("ToggleFtb", ControllerOperations::ToggleFtb);
    addOnAirMenuAction("ToggleOnAirPlayback", ControllerOperations::ProgramTogglePlayback);
    onAirMenu->addSeparator();
    addOnAirMenuAction("MasterFadeIn", ControllerOperations::MasterFadeIn);
    addOnAirMenuAction("MasterFadeOut", ControllerOperations::MasterFadeOut);
    addOnAirMenuAction("ItemFadeIn", ControllerOperations::ItemFadeIn);
    addOnAirMenuAction("ItemFadeOut", ControllerOperations::ItemFadeOut);
    addOnAirMenuAction("BgmFadeIn", ControllerOperations::BgmFadeInConfigured);
    addOnAirMenuAction("BgmFadeOut", ControllerOperations::BgmFadeOutConfigured);
    onAirMenu->addSeparator();
    addOnAirMenuAction("ToggleDsk", ControllerOperations::ToggleDsk);
}

// Right after the On Air menu: the output windows, the operator monitor and the operator timer.
void MainController::Impl::buildViewMenu(QMenuBar* bar)
{
    viewMenu = new kelmar::ViewMenuController(bar, programVideoWindow, controllerWindow, this);
    viewMenu->bindOperations(operations);
    viewMenu->setOperatorMonitorFieldsProvider([panel = QPointer<ProgramPanel>(programPanel)] {
        return panel ? panel->transportSummary() : QStringList();
    });
    if (programPanel) {
        connect(viewMenu, &kelmar::ViewMenuController::operatorTimerChanged, programPanel,
                &ProgramPanel::updateOperatorTimer);
        programPanel->updateOperatorTimer(viewMenu->operatorTimerPresentation());
    }
    connect(viewMenu, &kelmar::ViewMenuController::operatorTimerChanged, this,
            [this](const QJsonObject& timer) { updateOperatorTimerMenuEntry(timer); });
    connect(viewMenu, &kelmar::ViewMenuController::operatorMonitorUnavailable, this,
            [this] { userInfo->showWarning(QStringLiteral("RETURN MONITOR"), "operator_monitor.unavailable"); });
}

// The Tools menu offers the timer settings only while the timer is switched on.
void MainController::Impl::updateOperatorTimerMenuEntry(const QJsonObject& timer)
{
    const bool enabled = timer.value(QStringLiteral("enabled")).toBool();
    if (operatorTimerSettingsAction)
        operatorTimerSettingsAction->setVisible(enabled);
    if (operatorTimerSeparator)
        operatorTimerSeparator->setVisible(enabled);
}

void MainController::Impl::buildToolsMenu(QMenuBar* bar)
{
    toolsMenu = bar->addMenu(QString());
    toolsMenu->setObjectName(QStringLiteral("toolsMenu"));
    initializeMacros();
    operatorTimerSettingsAction = toolsMenu->addAction(QString());
    operatorTimerSettingsAction->setObjectName(QStringLiteral("operatorTimerSettingsAction"));
    connect(operatorTimerSettingsAction, &QAction::triggered, this,
            [this] { requestFromMenu(ControllerOperations::OperatorTimerSettings, {}); });
    operatorTimerSeparator = toolsMenu->addSeparator();
    updateOperatorTimerMenuEntry(viewMenu ? viewMenu->operatorTimerPresentation() : QJsonObject());

    testPatternMenu = toolsMenu->addMenu(QString());
    testPatternMenu->setObjectName(QStringLiteral("testPatternMenu"));
    populateTestPatternMenu();
    toolsMenu->addSeparator();
    clockSyncAction = toolsMenu->addAction(QString());
    clockSyncAction->setObjectName(QStringLiteral("clockSyncAction"));
    connect(clockSyncAction, &QAction::triggered, this, [this] {
        kelmar::NetworkTimeClock* clock = playlistPanel ? playlistPanel->clock() : nullptr;
        if (!clock || clock->isSynchronizing())
            return;
        manualClockSyncRequested = true;
        clock->synchronize();
    });
    if (kelmar::NetworkTimeClock* clock = playlistPanel ? playlistPanel->clock() : nullptr) {
        connect(clock, &kelmar::NetworkTimeClock::synchronizationStarted, this, [this] { updateClockSyncAction(); });
        connect(clock, &kelmar::NetworkTimeClock::synchronizationFinished, this, [this, clock](bool succeeded) {
            updateClockSyncAction();
            if (!manualClockSyncRequested)
                return;
            manualClockSyncRequested = false;
            if (succeeded)
                userInfo->showSuccess(QStringLiteral("SYSTEM"), "clock.sync.succeeded");
            else
                userInfo->showWarning(QStringLiteral("SYSTEM"), clock->isSynchronized() ? "clock.sync.failed_keep_time"
                                                                                         : "clock.sync.failed_local_time");
        });
    }
    updateClockSyncAction();
}

void MainController::Impl::buildHelpMenu(QMenuBar* bar)
{
    helpMenu = bar->addMenu(QString());
    helpMenu->setObjectName(QStringLiteral("helpMenu"));
    kelmar::installLogViewer(helpMenu, controllerWindow, languageManager, ioQueue);
    buildUpdateEntries();
}

void MainController::Impl::populateTestPatternMenu()
{
    if (!testPatternMenu)
        return;
    testPatternMenu->clear();
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    const QStringList entries = readTestPatternEntries(settings);
    for (const QString& entry : entries) {
        const QString path = resolveTestPatternEntry(entry);
        if (path.isEmpty())
            continue;
        QString text = QFileInfo(path).fileName();
        text.replace(QLatin1Char('&'), QLatin1String("&&"));
        QAction* action = testPatternMenu->addAction(text);
        action->setToolTip(QDir::toNativeSeparators(path));
        connect(action, &QAction::triggered, this, [this, path] { addMediaFiles({path}, false, 0); });
    }
    if (testPatternMenu->isEmpty()) {
        QAction* empty = testPatternMenu->addAction(kelmar::trId("test_patterns.empty"));
        empty->setEnabled(false);
    }
}

void MainController::Impl::updateClockSyncAction()
{
    if (!clockSyncAction)
        return;
    kelmar::NetworkTimeClock* clock = playlistPanel ? playlistPanel->clock() : nullptr;
    const bool synchronizing = clock && clock->isSynchronizing();
    clockSyncAction->setEnabled(clock && !synchronizing);
    clockSyncAction->setText(kelmar::trId(synchronizing ? "clock.sync.in_progress" : "clock.sync.action"));
}

void MainController::Impl::retranslateMenus()
{
    if (!fileMenu)
        return;
    fileMenu->setTitle(kelmar::trId("menu.file"));
    if (toolsMenu)
        toolsMenu->setTitle(kelmar::trId("menu.tools"));
    if (helpMenu)
        helpMenu->setTitle(kelmar::trId("menu.help"));
    updateMacroStatus();
    retranslateUpdateEntries();
    if (operatorTimerSettingsAction)
        operatorTimerSettingsAction->setText(kelmar::trId("operator_timer.settings"));
    if (testPatternMenu) {
        testPatternMenu->setTitle(kelmar::trId("menu.tools.test_pattern"));
        populateTestPatternMenu();
    }
    if (editMenu) {
        editMenu->setTitle(kelmar::trId("menu.edit"));
        for (QAction* entry : editMenu->actions()) {
            const QByteArray id = entry->property(kEditTextId).toByteArray();
            if (!id.isEmpty())
                entry->setText(kelmar::trId(id.constData()));
        }
    }
    if (onAirMenu) {
        onAirMenu->setTitle(kelmar::trId("menu.on_air"));
        for (QAction* entry : onAirMenu->actions()) {
            const QByteArray id = entry->property(kOnAirTextId).toByteArray();
            if (!id.isEmpty())
                entry->setText(kelmar::trId(id.constData()));
        }
    }
    addFileAction->setText(kelmar::trId("menu.file.add"));
    exportPlaylistAction->setText(kelmar::trId("menu.file.export_playlist"));
    importPlaylistAction->setText(kelmar::trId("menu.file.import_playlist"));
    restorePreviousSessionAction->setText(kelmar::trId("menu.file.restore_previous_session"));
    settingsAction->setText(kelmar::trId("menu.file.settings"));
    exportSettingsAction->setText(kelmar::trId("menu.file.export_settings"));
    importSettingsAction->setText(kelmar::trId("menu.file.import_settings"));
    exitAction->setText(kelmar::trId("menu.file.exit"));
    if (viewMenu)
        viewMenu->retranslateUi();
    updateClockSyncAction();
}

QString mainControllerLogQuote(const QString& text);

// Every entry that exists now below the menu bar, in the order a recursive search finds them; the
// playlist panel's own menu is not ours to log.
void MainController::Impl::connectMenuLogging()
{
    if (!menuBar)
        return;
    QMenu* playlistMenu = playlistPanel ? playlistPanel->playlistMenu() : nullptr;
    const QList<QAction*> entries = menuBar->findChildren<QAction*>();
    for (QAction* entry : entries) {
        if (playlistMenu && (entry->parent() == playlistMenu || playlistMenu->isAncestorOf(
                                                                   qobject_cast<QWidget*>(entry->parent()))))
            continue;
        connect(entry, &QAction::triggered, this, [entry](bool checked) {
            qInfo().noquote() << "MENU" << mainControllerLogQuote(entry->objectName())
                              << mainControllerLogQuote(entry->text()) << (checked ? "checked=true" : "checked=false");
        });
    }
}
