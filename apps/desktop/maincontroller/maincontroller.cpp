/*
 * Builds the controller out of its models, device monitors, panels, sessions, menus and layout,
 * connects them, and takes them down again. compose does the building in one fixed order, because
 * later objects receive pointers to earlier ones. From then on signals carry the work, while the
 * event filter on the two windows handles language changes and holds back closing until the
 * shutdown is ready. The destructor stops running work and saves the session before it removes the
 * services and panels.
 */
#include "maincontroller/maincontroller_p.h"

#include "documents/documentimportqueue.h"
#include "edit/control/editsessioncontroller.h"
#include "edit/ui/editpanel.h"
#include "edit/ui/vstwindow.h"
#include "inputs/audioinputdevicemonitor.h"
#include "inputs/ui/inputcontrolpanel.h"
#include "inputs/uvcaudiomappingstore.h"
#include "inputs/uvcdevicemonitor.h"
#include "inputs/uvcsourcesessionmanager.h"
#include "macros/macrorunner.h"
#include "macros/ui/macroeditorwindow.h"
#include "maincontroller/audiooutputcoordinator.h"
#include "maincontroller/settingsbutton.h"
#include "media/mediadurationprobe.h"
#include "media/mediaimportqueue.h"
#include "operations/controllershortcuts.h"
#include "operations/midicontrolinput.h"
#include "operations/operatornotices.h"
#include "playlist/playlistmodel.h"
#include "playlist/sessionsnapshot.h"
#include "playlistpanel/playlistpanel.h"
#include "playoutcontrol/programplayoutcontroller.h"
#include "programpanel/programpanel.h"
#include "runtime/backgroundioqueue.h"
#include "runtime/startup.h"
#include "runtime/ui/windowplacement.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "runtime/userinfo.h"
#include "services/ui/systemloadwidget.h"
#include "settingsdialog/controllersettingsdialog.h"
#include "settingsdialog/playoutoptions.h"
#include "switchers/switchercontroller.h"
#include "widgets/columnscrollarea.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QVBoxLayout>

namespace kelmar {

namespace {

// The ON AIR control's two calls, as the document import queue asks for them.
class PlayoutConversionHold : public kelmar::PowerPointConversionHold {
public:
    explicit PlayoutConversionHold(kelmar::ProgramPlayoutController* playout) : m_playout(playout) {}
    bool prepareForPowerPointConversion(std::shared_ptr<std::atomic<bool>> cancelFlag, QString* detail,
                                        TranslatableText* message) override
    {
        // The reason goes into detail, which must not be null here; message is left as it was.
        if (!m_playout) {
            *detail = QStringLiteral("PowerPoint conversion preparation is unavailable.");
            return false;
        }
        return m_playout->prepareForPowerPointConversion(std::move(cancelFlag), detail, message);
    }
    void resumeAfterPowerPointConversion() override
    {
        if (m_playout)
            m_playout->resumeAfterPowerPointConversion();
    }

private:
    // Turns null when the playout controller is deleted, so a late resume does nothing and a late
    // prepare fails with a reason.
    QPointer<kelmar::ProgramPlayoutController> m_playout;
};

} // namespace

// compose runs inside make_unique, before d is set, so nothing it calls may go back through
// MainController's own methods.
MainController::MainController(QWidget* programVideoWindow, QWidget* controllerWindow, bool programOutput4k,
                               kelmar::UiLanguageManager* languageManager)
    : d(std::make_unique<Impl>(programVideoWindow, controllerWindow, programOutput4k, languageManager))
{
}

// Defined here, where Impl is a complete type, as the unique_ptr needs for deleting it.
MainController::~MainController() = default;

void MainController::restorePreviousSession()
{
    // A first run has no session to bring back, and no failure to tell of.
    const QString path = Impl::PlaylistFiles::previousSessionFilePath();
    // Either file is enough: if the session file is gone but the kept one exists, the restore
    // still runs.
    if (!path.isEmpty() && (QFileInfo::exists(path) || QFileInfo::exists(keptSessionFilePath(path))))
        d->playlistFiles.restorePreviousSession();
}

QString MainController::saveShowNow()
{
    return d->playlistFiles.saveShowNow();
}

bool MainController::isProgramPlayerAvailable() const
{
    return d->playout && d->playout->isPlayerAvailable();
}

MainController::Impl::Impl(QWidget* programVideo, QWidget* controller, bool output4k,
                           kelmar::UiLanguageManager* languages)
    : programVideoWindow(programVideo), controllerWindow(controller), programOutput4k(output4k),
      languageManager(languages)
{
    // Checked in debug builds only. Both windows are required, as compose uses them without a
    // test.
    Q_ASSERT(programVideo && controller);
    compose();
}

// Keep the order when adding to this. The panels need the model, user info and operations; the
// edit session and playout need the panels and camera sessions; the layout needs the settings
// action from the menus.
void MainController::Impl::compose()
{
    operations = new ControllerOperations(this);
    userInfo = new UserInfoCenter(this);
    model = new PlaylistModel(this);
    mediaImports = new MediaImportQueue(model, this, &probeMediaDuration);
    // A factory set beforehand wins; without one the standard camera provider is used. The audio
    // inputs below follow the same rule.
    uvcDevices = new UvcDeviceMonitor(this, cameraProviderFactory ? cameraProviderFactory
                                                                  : kelmar::kCameraProviderFactory);
    audioInputs = new AudioInputDeviceMonitor(this, audioInputProviderFactory ? audioInputProviderFactory
                                                                              : kelmar::kAudioInputProviderFactory);
    uvcAudioMappings = new UvcAudioMappingStore(this);
    uvcSessions = new UvcSourceSessionManager(programOutput4k, this);
    startNetworkVideo();
    startDeckLink();

    kelmar::connectVstButtonsToService();
    editPanel = new EditPanel(userInfo, controllerWindow, operations);
    editPanel->setObjectName(QStringLiteral("editPanel"));
    playlistPanel = new kelmar::PlaylistPanel(model, controllerWindow, true, userInfo, true, operations);
    playlistPanel->setObjectName(QStringLiteral("playlistPanel"));
    programPanel = new ProgramPanel(controllerWindow, operations);
    programPanel->setObjectName(QStringLiteral("programPanel"));
    inputPanel = new InputControlPanel(controllerWindow, operations);
    inputPanel->setObjectName(QStringLiteral("inputControlPanel"));

    kelmar::EditSessionOptions editOptions;
    editOptions.videoSinkFactory = editVideoSinkForTesting;
    editSession = new kelmar::EditSessionController(editPanel, playlistPanel, model, uvcSessions, uvcAudioMappings,
                                                    this, editOptions);
    playout = new kelmar::ProgramPlayoutController(programVideoWindow, programPanel, playlistPanel, model, userInfo,
                                                   programOutput4k, uvcSessions, uvcAudioMappings, this);
    switcher = new kelmar::SwitcherController(playout, this);
    switcher->setControllerOperations(operations);
    ioQueue = new BackgroundIoQueue(this);
    documentImports = new kelmar::DocumentImportQueue(model, userInfo, ioQueue);
    // The queue gets only a plain pointer to the hold, so the destructor deletes the queue first
    // and the hold after it.
    conversionHold = std::make_unique<PlayoutConversionHold>(playout);
    documentImports->setPowerPointConversionHold(conversionHold.get());
    QObject::connect(documentImports, &kelmar::DocumentImportQueue::powerPointSettingsRemembered, this,
                     [this](kelmar::PowerPointAddSettings settings) { addMedia.rememberedPowerPointAddSettings = settings; });

    connectModelReactions();

    // Sends both windows' events through eventFilter, which is where closing is held back.
    programVideoWindow->installEventFilter(this);
    controllerWindow->installEventFilter(this);

    // Giving the layout its window also installs it there; buildLayout fetches it again from the
    // window.
    auto* root = new QVBoxLayout(controllerWindow);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    menus.menuBar = new QMenuBar(controllerWindow);
    menus.menuBar->setObjectName(QStringLiteral("applicationMenuBar"));
    root->setMenuBar(menus.menuBar);

    menus.buildFileMenu();
    bindWindowActions();
    menus.buildEditMenu(menus.menuBar);
    if (QMenu* playlistMenu = playlistPanel->playlistMenu())
        menus.menuBar->addMenu(playlistMenu);
    menus.buildOnAirMenu(menus.menuBar);
    menus.buildViewMenu(menus.menuBar);
    menus.retranslateMenus();
    menus.buildToolsMenu(menus.menuBar);
    menus.buildHelpMenu(menus.menuBar);
    updates.createUpdateChecker();
    // Repeated because the Tools and Help menus and the update checker did not exist at the first
    // call.
    menus.retranslateMenus();

    operations->setContextProvider([this] { return operationContext(); });
    diagnostics.connectDiagnostics();

    buildLayout();
    // Comes before the panel controls are connected, so the handlers connected below do not run
    // for the stored values.
    applyStoredSettings();

    connectPlaylistControls();
    liveInputs.connectInputControls();
    connectEditControls();
    connectProgramControls();

    shortcuts = std::make_unique<ControllerShortcuts>(controllerWindow, playlistPanel, programPanel, operations,
                                                      menus.addFileAction, menus.exitAction, nullptr);
    // Deleted by hand in the destructor, while operations, which it uses, still exists.
    midi = new kelmar::MidiControlInput(
        operations, [this](const QString& name) { triggerMidiAction(name); }, nullptr);
    midi->setVolumeProvider([this](const QString& name) { return midiVolumeTenthsDb(name); });

    // Either window may be destroyed before this object, and the destructor makes the same call,
    // so shutdownServices has to bear being run more than once.
    connect(controllerWindow, &QObject::destroyed, this, [this] { shutdown.shutdownServices(); });
    connect(programVideoWindow, &QObject::destroyed, this, [this] { shutdown.shutdownServices(); });

    editSession->attachPreviewWindow();
    // A missing player is reported but does not stop the setup.
    if (!playout->isPlayerAvailable())
        userInfo->showError(QStringLiteral("SYSTEM"), "startup.playbin_creation_failed");

    connect(userInfo, &UserInfoCenter::audioSettingsRequested, this, [this] { openSettingsDialog(true); });
    connectVstNotices();
    // Its constructor connects to the edit session, playout and user info straight away, so all
    // three must exist by now.
    audioOutputs = new kelmar::AudioOutputCoordinator(model, editSession, playout, userInfo, this);
    // A fallback to the default device changes the saved choice behind an open dialog, which would
    // otherwise go on showing the old device.
    connect(audioOutputs, &kelmar::AudioOutputCoordinator::savedAudioOutputsChanged, this, [this] {
        if (settingsDialog)
            settingsDialog->reloadAudioOutputSettings();
    });

    // Only the window titles are handled here; the menus follow from the language event in
    // eventFilter.
    if (languageManager) {
        connect(languageManager, &kelmar::UiLanguageManager::languageChanged, this,
                [this] { updateWindowTitles(programVideoWindow, controllerWindow); });
    }

    menus.connectMenuLogging();
    playlistPanel->focusAddButton();
}

void MainController::Impl::buildLayout()
{
    // The cast relies on compose having installed a QVBoxLayout on this window.
    auto* root = static_cast<QVBoxLayout*>(controllerWindow->layout());

    // The columns scroll where the screen is smaller than what they need at the text size in force,
    // so the window keeps inside the screen and no control is squeezed.
    auto* scroll = new kelmar::ContentScrollArea(controllerWindow);
    scroll->setObjectName(QStringLiteral("controllerContentScroll"));
    auto* columns = new QWidget(scroll);
    columns->setObjectName(QStringLiteral("controllerContent"));
    auto* content = new QHBoxLayout(columns);
    content->setAlignment(Qt::AlignHCenter);
    content->setContentsMargins(kelmar::scaledPixels(12), kelmar::scaledPixels(12), kelmar::scaledPixels(12),
                                kelmar::scaledPixels(10));
    content->setSpacing(kelmar::scaledPixels(12));
    // The EDIT column is the tallest: it scrolls on its own, so ON AIR and the playlist stay in view.
    auto* leftScroll = new kelmar::ColumnScrollArea(columns);
    leftScroll->setObjectName(QStringLiteral("editColumnScroll"));
    auto* left = new QWidget(leftScroll);
    left->setObjectName(QStringLiteral("editColumn"));
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(kelmar::scaledPixels(8));
    leftColumn->addWidget(editPanel);
    leftColumn->addWidget(inputPanel);
    // Takes up the spare height, so the two panels stay at the top of the column.
    leftColumn->addStretch();
    leftScroll->setWidget(left);
    // A scroll area fills the widget it holds; the window's own face shows through these.
    left->setAutoFillBackground(false);
    // With no stretch on the three columns, spare width goes to the sides and the group stays
    // centred.
    content->addWidget(leftScroll, 0);
    content->addWidget(playlistPanel, 0);
    content->addWidget(programPanel, 0);
    scroll->setWidget(columns);
    scroll->fitContentToView();
    // Has to follow setWidget, which turns the filling on.
    columns->setAutoFillBackground(false);
    // The only stretch in this layout, so extra window height goes to the columns and not to the
    // trim.
    root->addWidget(scroll, 1);
    macroControls.createMacroStatusBar(root);

    auto* trim = new QWidget(controllerWindow);
    trim->setObjectName(QStringLiteral("controllerWoodTrim"));
    trim->setAttribute(Qt::WA_StyledBackground);
    // As tall as the status text and the gear need at the current text size, at any window size.
    trim->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* trimLayout = new QHBoxLayout(trim);
    trimLayout->setContentsMargins(0, kelmar::scaledPixels(2), kelmar::scaledPixels(12), kelmar::scaledPixels(2));
    trimLayout->setSpacing(0);
    trimLayout->addStretch();
    auto* load = new kelmar::SystemLoadWidget(trim);
    // A child of the load widget, so the timer ends with it. The readout is refreshed once a
    // second.
    auto* fullscreenTimer = new QTimer(load);
    fullscreenTimer->setInterval(1000);
    // The widget belongs to the window and may outlive the playout, so the player is held by a
    // guarded pointer. Once it is gone, zero frames and an empty size are shown.
    const auto refreshFullscreen = [load, player = QPointer<kelmar::ProgramPlayoutController>(playout)] {
        if (player)
            load->updateFullscreenStatus(player->presentedFrameCount(), player->outputFrameSize());
        else
            load->updateFullscreenStatus(0, QSize());
    };
    connect(fullscreenTimer, &QTimer::timeout, load, refreshFullscreen);
    // Fills the readout now instead of after the first second.
    refreshFullscreen();
    fullscreenTimer->start();
    trimLayout->addWidget(load);

    auto* button = new SettingsButton(trim);
    button->setObjectName(QStringLiteral("controllerSettingsButton"));
    // The button can be reached with Tab, but a click does not take the focus from the control in
    // use.
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
    const auto sync = [button, action = QPointer<QAction>(menus.settingsAction)] {
        if (!action)
            return;
        button->setToolTip(action->text());
        button->setAccessibleName(action->text());
        button->setEnabled(action->isEnabled());
    };
    sync();
    // Keeps text and enabled state in step with the menu action, also after a language change.
    // With the button as context, the connection ends before its pointer could go stale.
    connect(menus.settingsAction, &QAction::changed, button, sync);
    // The click goes through the menu action, so both ways of opening the settings run the same
    // code.
    connect(button, &QPushButton::clicked, menus.settingsAction, &QAction::trigger);
    trimLayout->addWidget(button);
    root->addWidget(trim);
}

void MainController::Impl::applyStoredSettings()
{
    applyPlaylistBehaviourSettings(readEditOpensOnSelection() ? 1 : 0, readAutoSelectNextItemAfterOnAir(),
                                   readPreferAudioAlbumArt());
    applyOnAirSettings(readAllowSameItemRetake(), readShowPlaybackRateControls(), readDisableFtbButton(),
                       readOnAirToggleMode());
    if (playout)
        playout->setBgmControlsVisible(readShowBgmPlayerControls());
    applyPlayerBackgroundColor();
}

// Returning true stops an event here. Language events are passed on, and so is a close once the
// shutdown is ready.
bool MainController::Impl::eventFilter(QObject* watched, QEvent* event)
{
    // Both windows are filtered, but only one is answered, so the menus are not translated twice
    // for one change.
    if (event->type() == QEvent::LanguageChange && watched == controllerWindow) {
        menus.retranslateMenus();
        if (userInfo)
            userInfo->republishCurrentMessage();
    } else if (event->type() == QEvent::Close && (watched == controllerWindow || watched == programVideoWindow)) {
        // Ignoring the event is needed as well as returning true, since a close event starts out
        // accepted and the window would still close. A repeated close before the shutdown is ready
        // calls beginShutdown again.
        if (!shutdown.readyToClose) {
            event->ignore();
            shutdown.beginShutdown();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Children of this object are deleted only after this body, by the QObject base. What must go
// earlier, or in a set order, is removed here by hand.
MainController::Impl::~Impl()
{
    // Armed first, so that it covers all the steps below.
    armShutdownWatchdog(shutdownWatchdogMs);
    if (macroRunner)
        macroRunner->stop();
    delete macroControls.macroEditor.data();
    if (mediaImports)
        mediaImports->cancelAll();
    if (documentImports)
        documentImports->beginShutdown();
    // Saved while the model and panels still exist, and before the wait below, so a slow import
    // does not delay it.
    playlistFiles.savePreviousSession();
    if (documentImports)
        documentImports->waitForRunningImport();
    // Must go before the hold is reset, because the queue still has a plain pointer to it.
    delete documentImports;
    documentImports = nullptr;
    conversionHold.reset();
    // The shortcuts were built on the panels, so they go before those are deleted.
    shortcuts.reset();
    // Comes before the panels are deleted, since the edit session and playout were built on them.
    shutdown.shutdownServices();
    // If the controller window has already gone, its panels went with it; the guarded pointers are
    // then null and deleting them does nothing.
    delete editPanel.data();
    delete playlistPanel.data();
    delete programPanel.data();
    delete inputPanel.data();
    qDeleteAll(diagnostics.itemSettingsLogTimers);
    // qDeleteAll leaves the deleted pointers in the container, so it is emptied too.
    diagnostics.itemSettingsLogTimers.clear();
    delete midi;
    midi = nullptr;
}

} // namespace kelmar
