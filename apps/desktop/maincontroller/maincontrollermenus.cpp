/*
 * Builds the controller's menu bar and keeps its captions, ticks and enabled states in step with
 * the language, the edited playlist item, the operator timer and the network clock. Many entries
 * only forward a ControllerOperations action through requestFromMenu(), which marks the menu as
 * its source; others call the controller's parts directly. Numerous entries start blank and get
 * their text from retranslateMenus(), which also runs the refresh helpers. The View menu should be
 * built before Tools, which reads the timer state from it, and connectMenuLogging() belongs last
 * because it covers only entries that already exist.
 */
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

namespace kelmar {

namespace {

// Keys of dynamic properties set on the actions. The two text keys hold a translation id that
// retranslateMenus() reads back, and the third holds the end mode that refreshEditMenuChecks()
// compares with the edited item.
const char* const kEditTextId = "editTextId";
const char* const kOnAirTextId = "onAirTextId";
const char* const kEditEndMode = "editEndMode";

// Puts text in double quotes and escapes whatever would end the value early or break the log line.
// For example, the three characters a, quote, b become "a\"b", and a line feed becomes a backslash
// followed by n.
QString quoted(const QString& text)
{
    QString out;
    // Room for the text and its two quotes; escapes can make the result longer, and the string
    // then grows by itself.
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

void MainController::Impl::MenuBar::requestFromMenu(ControllerOperations::Action action, const QVariantList& arguments)
{
    // Marks the operation as coming from the menu for as long as invoke() runs. The result is not
    // passed on, so a menu entry gets no answer about whether its request was accepted.
    OperationSourceScope scope("Menu");
    d.operations->invoke(action, arguments);
}

// Needs menuBar to be set. The entries are created without text, and retranslateMenus() later
// fills them in without null checks, so an action added or removed here must be matched there.
void MainController::Impl::MenuBar::buildFileMenu()
{
    fileMenu = menuBar->addMenu(QString());
    fileMenu->setObjectName(QStringLiteral("fileMenu"));

    addFileAction = fileMenu->addAction(QString());
    QObject::connect(addFileAction, &QAction::triggered, &d,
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
    QObject::connect(exportSettingsAction, &QAction::triggered, &d, [this] { d.exportSettings(); });
    importSettingsAction = fileMenu->addAction(QString());
    importSettingsAction->setObjectName(QStringLiteral("importSettingsAction"));
    QObject::connect(importSettingsAction, &QAction::triggered, &d, [this] { d.importSettings(); });
    fileMenu->addSeparator();
    settingsAction = fileMenu->addAction(QString());
    settingsAction->setObjectName(QStringLiteral("settingsAction"));
    // Holding down the entry's shortcut triggers it once instead of repeating the request to open
    // the settings.
    settingsAction->setAutoRepeat(false);
    QObject::connect(settingsAction, &QAction::triggered, &d,
            [this] { requestFromMenu(ControllerOperations::OpenSettings, {}); });
    fileMenu->addSeparator();
    exitAction = fileMenu->addAction(QString());
    QObject::connect(exitAction, &QAction::triggered, &d, [this] { requestFromMenu(ControllerOperations::Exit, {}); });

    QObject::connect(exportPlaylistAction, &QAction::triggered, &d, [this] { d.playlistFiles.exportPlaylist(); });
    QObject::connect(importPlaylistAction, &QAction::triggered, &d, [this] { d.playlistFiles.importPlaylist(); });
    QObject::connect(restorePreviousSessionAction, &QAction::triggered, &d, [this] { d.playlistFiles.restorePreviousSession(); });
}

// Derives both the translation id and the object name from shortcutName: "EditReset" gives the id
// "settings.shortcuts.EditReset" and the name "editMenuEditReset". The id is kept on the action so
// that the text can be looked up again after a language change.
QAction* MainController::Impl::MenuBar::addEditMenuAction(const char* shortcutName, ControllerOperations::Action action,
                                                 const QVariantList& arguments)
{
    const QByteArray textId = QByteArray("settings.shortcuts.") + shortcutName;
    QAction* entry = editMenu->addAction(kelmar::trId(textId.constData()));
    entry->setObjectName(QStringLiteral("editMenu") + QLatin1String(shortcutName));
    entry->setProperty(kEditTextId, textId);
    // The action and its arguments are captured by value because the entry is triggered long after
    // this call has returned.
    QObject::connect(entry, &QAction::triggered, &d, [this, action, arguments] { requestFromMenu(action, arguments); });
    return entry;
}

QAction* MainController::Impl::MenuBar::addEditEndModeAction(const char* shortcutName, int endMode)
{
    // The mode travels in two forms: as a PlaylistEndMode in the operation's arguments, and as a
    // plain int in the property used for the tick.
    const QVariantList arguments{QVariant::fromValue(static_cast<PlaylistEndMode>(endMode))};
    QAction* entry = addEditMenuAction(shortcutName, ControllerOperations::EditEndMode, arguments);
    entry->setCheckable(true);
    entry->setProperty(kEditEndMode, endMode);
    return entry;
}

void MainController::Impl::MenuBar::buildEditMenu(QMenuBar* bar)
{
    editMenu = bar->addMenu(QString());
    editMenu->setObjectName(QStringLiteral("editMenu"));
    addEditMenuAction("EditToggleStartMode", ControllerOperations::EditToggleStartMode, {});
    editMenu->addSeparator();
    // These numbers are cast to PlaylistEndMode and compared with the stored mode, so they must
    // stay equal to the enum's values.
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
    // Qt flips a checkable entry when it is clicked, whatever becomes of the request. Working out
    // the ticks again before each showing brings them back to what the model holds.
    QObject::connect(editMenu, &QMenu::aboutToShow, &d, [this] { refreshEditMenuChecks(); });
}

void MainController::Impl::MenuBar::refreshEditMenuChecks()
{
    std::optional<PlaylistItemRecord> record;
    // Id 0 means that no item is being edited. The record then stays empty, as it does when the
    // model has no such item, and the ticks below are all cleared.
    if (d.model && d.model->editItemId() != 0)
        record = d.model->item(d.model->editItemId());
    const QList<QAction*> entries = editMenu->actions();
    for (QAction* entry : entries) {
        // This name is the prefix "editMenu" joined to the name given in buildEditMenu(); changing
        // either one stops the fade-out tick from being updated.
        if (entry->objectName() == QLatin1String("editMenuEditToggleFadeOut")) {
            entry->setChecked(record && record->settings.fadeOut.enabled);
            continue;
        }
        // Separators and ordinary entries lack this property. Validity is tested rather than the
        // number, because a missing value would also convert to 0, which is a real end mode.
        const QVariant mode = entry->property(kEditEndMode);
        if (!mode.isValid())
            continue;
        // At most one of the four entries matches: a stored mode of 2 ticks EditEndRepeat and
        // clears the other three.
        entry->setChecked(record && playlistEnumValue(record->settings.endMode) == mode.toInt());
    }
}

// The counterpart of addEditMenuAction() for operations without arguments. "OffAir" gives the id
// "menu.on_air.OffAir" and the name "onAirMenuOffAir", with the id kept under a separate property
// key.
QAction* MainController::Impl::MenuBar::addOnAirMenuAction(const char* shortcutName, ControllerOperations::Action action)
{
    const QByteArray textId = QByteArray("menu.on_air.") + shortcutName;
    QAction* entry = onAirMenu->addAction(kelmar::trId(textId.constData()));
    entry->setObjectName(QStringLiteral("onAirMenu") + QLatin1String(shortcutName));
    entry->setProperty(kOnAirTextId, textId);
    QObject::connect(entry, &QAction::triggered, &d, [this, action] { requestFromMenu(action, {}); });
    return entry;
}

void MainController::Impl::MenuBar::buildOnAirMenu(QMenuBar* bar)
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
void MainController::Impl::MenuBar::buildViewMenu(QMenuBar* bar)
{
    d.viewMenu = new kelmar::ViewMenuController(bar, d.programVideoWindow, d.controllerWindow, &d);
    d.viewMenu->bindOperations(d.operations);
    // The provider is kept by the view menu and may be called after the panel is gone, in which
    // case it returns an empty list.
    d.viewMenu->setOperatorMonitorFieldsProvider([panel = QPointer<ProgramPanel>(d.programPanel)] {
        return panel ? panel->transportSummary() : QStringList();
    });
    if (d.programPanel) {
        QObject::connect(d.viewMenu, &kelmar::ViewMenuController::operatorTimerChanged, d.programPanel,
                &ProgramPanel::updateOperatorTimer);
        // The signal reports only later changes, so the panel is given the present timer state
        // once by hand.
        d.programPanel->updateOperatorTimer(d.viewMenu->operatorTimerPresentation());
    }
    QObject::connect(d.viewMenu, &kelmar::ViewMenuController::operatorTimerChanged, &d,
            [this](const QJsonObject& timer) { updateOperatorTimerMenuEntry(timer); });
    QObject::connect(d.viewMenu, &kelmar::ViewMenuController::operatorMonitorUnavailable, &d,
            [this] { d.userInfo->showWarning(QStringLiteral("RETURN MONITOR"), "operator_monitor.unavailable"); });
}

// The Tools menu offers the timer settings only while the timer is switched on.
void MainController::Impl::MenuBar::updateOperatorTimerMenuEntry(const QJsonObject& timer)
{
    // A missing "enabled" value counts as false, so an empty object hides both entries. The
    // pointers are checked because the timer signal is connected before the Tools menu is built.
    const bool enabled = timer.value(QStringLiteral("enabled")).toBool();
    if (operatorTimerSettingsAction)
        operatorTimerSettingsAction->setVisible(enabled);
    if (operatorTimerSeparator)
        operatorTimerSeparator->setVisible(enabled);
}

void MainController::Impl::MenuBar::buildToolsMenu(QMenuBar* bar)
{
    toolsMenu = bar->addMenu(QString());
    toolsMenu->setObjectName(QStringLiteral("toolsMenu"));
    // Has to follow the creation of toolsMenu, to which it adds the macro editor entry; its
    // position here also puts that entry at the top of the menu.
    d.macroControls.initializeMacros();
    operatorTimerSettingsAction = toolsMenu->addAction(QString());
    operatorTimerSettingsAction->setObjectName(QStringLiteral("operatorTimerSettingsAction"));
    QObject::connect(operatorTimerSettingsAction, &QAction::triggered, &d,
            [this] { requestFromMenu(ControllerOperations::OperatorTimerSettings, {}); });
    operatorTimerSeparator = toolsMenu->addSeparator();
    // Sets the first visibility from the View menu's timer. If no View menu exists yet, the timer
    // entries start hidden.
    updateOperatorTimerMenuEntry(d.viewMenu ? d.viewMenu->operatorTimerPresentation() : QJsonObject());

    testPatternMenu = toolsMenu->addMenu(QString());
    testPatternMenu->setObjectName(QStringLiteral("testPatternMenu"));
    populateTestPatternMenu();
    toolsMenu->addSeparator();
    clockSyncAction = toolsMenu->addAction(QString());
    clockSyncAction->setObjectName(QStringLiteral("clockSyncAction"));
    QObject::connect(clockSyncAction, &QAction::triggered, &d, [this] {
        // The clock is looked up again on each click, and a click during a running synchronization
        // is ignored, so that run is not mistaken for a manual one.
        kelmar::NetworkTimeClock* clock = d.playlistPanel ? d.playlistPanel->clock() : nullptr;
        if (!clock || clock->isSynchronizing())
            return;
        // Set before the call so that the finish handler recognizes the run as manual even if it
        // ends before synchronize() returns.
        manualClockSyncRequested = true;
        clock->synchronize();
    });
    if (kelmar::NetworkTimeClock* clock = d.playlistPanel ? d.playlistPanel->clock() : nullptr) {
        QObject::connect(clock, &kelmar::NetworkTimeClock::synchronizationStarted, &d, [this] { updateClockSyncAction(); });
        QObject::connect(clock, &kelmar::NetworkTimeClock::synchronizationFinished, &d, [this, clock](bool succeeded) {
            updateClockSyncAction();
            // Runs that were not started from this menu update the entry silently. A manual run is
            // reported to the operator once, and the flag is cleared so that the next automatic
            // run stays quiet.
            if (!manualClockSyncRequested)
                return;
            manualClockSyncRequested = false;
            // On failure the message depends on whether the clock still counts as synchronized
            // from before: it either keeps that time or falls back to local time.
            if (succeeded)
                d.userInfo->showSuccess(QStringLiteral("SYSTEM"), "clock.sync.succeeded");
            else
                d.userInfo->showWarning(QStringLiteral("SYSTEM"), clock->isSynchronized() ? "clock.sync.failed_keep_time"
                                                                                         : "clock.sync.failed_local_time");
        });
    }
    updateClockSyncAction();
}

void MainController::Impl::MenuBar::buildHelpMenu(QMenuBar* bar)
{
    helpMenu = bar->addMenu(QString());
    helpMenu->setObjectName(QStringLiteral("helpMenu"));
    kelmar::installLogViewer(helpMenu, d.controllerWindow, d.languageManager, d.ioQueue);
    d.updates.buildUpdateEntries();
}

// Rebuilds the submenu from the settings file, so it can be called again at any time after the
// submenu exists. Clearing first keeps the entries from being doubled.
void MainController::Impl::MenuBar::populateTestPatternMenu()
{
    if (!testPatternMenu)
        return;
    testPatternMenu->clear();
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    const QStringList entries = readTestPatternEntries(settings);
    for (const QString& entry : entries) {
        // Entries that do not resolve to a path are left out of the menu.
        const QString path = resolveTestPatternEntry(entry);
        if (path.isEmpty())
            continue;
        QString text = QFileInfo(path).fileName();
        // Qt reads a single ampersand in a menu text as a shortcut marker, so "A&B.png" must be
        // passed as "A&&B.png" to be displayed unchanged.
        text.replace(QLatin1Char('&'), QLatin1String("&&"));
        QAction* action = testPatternMenu->addAction(text);
        action->setToolTip(QDir::toNativeSeparators(path));
        QObject::connect(action, &QAction::triggered, &d, [this, path] { d.addMedia.addMediaFiles({path}, false, 0); });
    }
    // With nothing to offer, a disabled line tells the operator so instead of an empty submenu
    // opening.
    if (testPatternMenu->isEmpty()) {
        QAction* empty = testPatternMenu->addAction(kelmar::trId("test_patterns.empty"));
        empty->setEnabled(false);
    }
}

void MainController::Impl::MenuBar::updateClockSyncAction()
{
    if (!clockSyncAction)
        return;
    kelmar::NetworkTimeClock* clock = d.playlistPanel ? d.playlistPanel->clock() : nullptr;
    const bool synchronizing = clock && clock->isSynchronizing();
    // The entry can be used only when a clock exists and is idle. Without a clock it keeps its
    // normal caption but is greyed out.
    clockSyncAction->setEnabled(clock && !synchronizing);
    clockSyncAction->setText(kelmar::trId(synchronizing ? "clock.sync.in_progress" : "clock.sync.action"));
}

void MainController::Impl::MenuBar::retranslateMenus()
{
    // The File menu stands for the whole set: without it nothing is translated. The other menus
    // are checked one by one, while the File actions further down rely on buildFileMenu() having
    // created them together.
    if (!fileMenu)
        return;
    fileMenu->setTitle(kelmar::trId("menu.file"));
    if (toolsMenu)
        toolsMenu->setTitle(kelmar::trId("menu.tools"));
    if (helpMenu)
        helpMenu->setTitle(kelmar::trId("menu.help"));
    d.macroControls.updateMacroStatus();
    d.updates.retranslateUpdateEntries();
    if (operatorTimerSettingsAction)
        operatorTimerSettingsAction->setText(kelmar::trId("operator_timer.settings"));
    if (testPatternMenu) {
        testPatternMenu->setTitle(kelmar::trId("menu.tools.test_pattern"));
        // The submenu is filled again because its placeholder line is translated text.
        populateTestPatternMenu();
    }
    if (editMenu) {
        editMenu->setTitle(kelmar::trId("menu.edit"));
        for (QAction* entry : editMenu->actions()) {
            // Separators carry no id and give an empty byte array, so they are skipped.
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
    if (d.viewMenu)
        d.viewMenu->retranslateUi();
    updateClockSyncAction();
}

QString mainControllerLogQuote(const QString& text);

// Every entry that exists now below the menu bar, in the order a recursive search finds them; the
// playlist panel's own menu is not ours to log.
void MainController::Impl::MenuBar::connectMenuLogging()
{
    if (!menuBar)
        return;
    QMenu* playlistMenu = d.playlistPanel ? d.playlistPanel->playlistMenu() : nullptr;
    const QList<QAction*> entries = menuBar->findChildren<QAction*>();
    for (QAction* entry : entries) {
        // Actions whose parent is the playlist menu itself are recognized by the first comparison.
        if (playlistMenu && (entry->parent() == playlistMenu || playlistMenu->isAncestorOf(
                                                                   qobject_cast<QWidget*>(entry->parent()))))
            continue;
        // Name and text are read at the moment of the click, so the log shows the caption in the
        // language then in use. The entry is also the sender, so the connection ends with it and
        // the captured pointer is not used afterwards. Entries that cannot be checked are logged
        // as checked=false.
        QObject::connect(entry, &QAction::triggered, &d, [entry](bool checked) {
            qInfo().noquote() << "MENU" << mainControllerLogQuote(entry->objectName())
                              << mainControllerLogQuote(entry->text()) << (checked ? "checked=true" : "checked=false");
        });
    }
}

} // namespace kelmar
