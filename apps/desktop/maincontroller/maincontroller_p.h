#pragma once

#include "maincontroller/maincontroller.h"

#include "operations/controlleroperations.h"
#include "playlist/playlisttypes.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QElapsedTimer>
#include <QTimer>

#include "documents/documentaddsettings.h"
#include "services/updatechecker.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QBoxLayout;
class QLabel;
class QPushButton;
class QMenu;
class QMenuBar;

namespace kelmar {

class ControllerSettingsDialog;
class MacroEditorWindow;
class MediaImportQueue;
class UserInfoCenter;
class AudioInputDeviceMonitor;
class BackgroundIoQueue;
class ControllerShortcuts;
class EditPanel;
class InputControlPanel;
class MacroRunner;
class MediaThumbnailer;
class PlaylistModel;
class ProgramPanel;
class UvcAudioMappingStore;
class UvcDeviceMonitor;
class UvcSourceSessionManager;
class NetworkVideoRuntime;
class DeckLinkRuntime;
struct PlaylistDocument;
struct PreparedPlaylistFile;
struct UvcDevice;

class AboutWindow;
class AudioOutputCoordinator;
class DocumentImportQueue;
class PowerPointConversionHold;
struct DeckLinkInputChannel;
class EditSessionController;
class MidiControlInput;
class NetworkTimeClock;
class ProgramPlayoutController;
class PlaylistPanel;
class SwitcherController;
class UiLanguageManager;
class UpdateWindow;
class ViewMenuController;

enum class PlaylistRestoreSource : int { ImportFile = 0, PreviousSession = 1 };

// The main controller: the shared services and panels, the operations its parts share, and the parts,
// each with its own state. It filters both top-level windows: the first close request on either
// starts the orderly shutdown instead of closing.
class MainController::Impl : public QObject {
public:
    Impl(QWidget* programVideoWindow, QWidget* controllerWindow, bool programOutput4k,
         kelmar::UiLanguageManager* languageManager);
    ~Impl() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // How long a shutdown may take before the process ends with 124; tests lengthen it, since only
    // the first arming in a process counts.
    static inline qint64 shutdownWatchdogMs = 30000;
    // The device providers of the two input monitors; tests put their scripted one in (null: the
    // system's).
    static inline const char* cameraProviderFactory = nullptr;
    static inline const char* audioInputProviderFactory = nullptr;
    // The EDIT player's video sink; tests put one in whose stop they hold (empty: the program's).
    static inline QString editVideoSinkForTesting;

    // Construction (maincontroller.cpp).
    void compose();
    void buildLayout();
    void applyStoredSettings();

    // Operator actions (maincontrollerbindings.cpp).
    void bindWindowActions();
    void connectPlaylistControls();
    void connectEditControls();
    void connectProgramControls();
    bool requestExit();
    bool transferItem(qulonglong itemId, int targetPlaylistNumber, int targetRow, bool copy);

    // Settings (maincontrollersettings.cpp).
    void openSettingsDialog(bool showAudioOutputPage);
    void applyPlaylistBehaviourSettings(int editActivationMode, bool autoSelectNextItemAfterOnAir,
                                        bool preferAudioAlbumArt);
    void applyOnAirSettings(bool allowSameItemRetake, bool showPlaybackRateControls, bool disableFtbButton,
                            bool onAirToggleMode);
    void applyPlayerBackgroundColor();
    void exportSettings();
    void importSettings();
    bool applyImportedSettings();
    void reportSettingsResult(bool success, const char* successTextId);
    QWidget* settingsFileDialogParent() const;

    // Reactions to the model, the settings and the MIDI input (maincontrollerreactions.cpp).
    void connectModelReactions();
    void connectSettingsSaveNotices();
    QString operationContext() const;
    void connectVstNotices();
    void applyRequestedPlayerBackground(const QColor& color);
    void triggerMidiAction(const QString& actionName);
    int midiVolumeTenthsDb(const QString& actionName) const;

    // Playlist bulk operations and item removal (maincontrollerbulk.cpp). Each returns whether the
    // request was carried out or deferred until EDIT releases an item; false when it was refused.
    bool applyPlaylistBulkOperation(kelmar::PlaylistBulkOperation operation);
    bool undoPlaylistBulkOperation();
    bool clearPlaylistItems(int playlistNumber);
    bool removePlaylistItem(quint64 itemId);
    void runDeferredBulkRequest(int playlistNumber, bool deletePlaylist);
    bool isBgmActive() const;
    int bgmPlaylistNumber() const;

    // The NDI and DeckLink runtimes (maincontrollernetworkvideo.cpp, maincontrollerdecklink.cpp).
    void startNetworkVideo();
    void startDeckLink();

    // The parts of the controller, each with its own state; d is the controller they belong to.

    // The menu bar: File, Edit, ON AIR, View, Tools and Help and the entries reached later
    // (maincontrollermenus.cpp). The menu bar owns the menus and entries.
    struct MenuBar {
        explicit MenuBar(Impl& impl) : d(impl) {}
        void buildFileMenu();
        void buildEditMenu(QMenuBar* bar);
        void buildOnAirMenu(QMenuBar* bar);
        void buildViewMenu(QMenuBar* bar);
        void updateOperatorTimerMenuEntry(const QJsonObject& timer);
        void buildToolsMenu(QMenuBar* bar);
        void buildHelpMenu(QMenuBar* bar);
        QAction* addEditMenuAction(const char* shortcutName, ControllerOperations::Action action,
                                   const QVariantList& arguments);
        QAction* addEditEndModeAction(const char* shortcutName, int endMode);
        QAction* addOnAirMenuAction(const char* shortcutName, ControllerOperations::Action action);
        void requestFromMenu(ControllerOperations::Action action, const QVariantList& arguments);
        void refreshEditMenuChecks();
        void populateTestPatternMenu();
        void retranslateMenus();
        void updateClockSyncAction();
        void connectMenuLogging();

        Impl& d;
        QPointer<QMenuBar> menuBar;
        QMenu* fileMenu = nullptr;
        QMenu* editMenu = nullptr;
        QMenu* onAirMenu = nullptr;
        QMenu* toolsMenu = nullptr;
        QMenu* helpMenu = nullptr;
        QMenu* testPatternMenu = nullptr;
        QAction* addFileAction = nullptr;
        QAction* exportPlaylistAction = nullptr;
        QAction* importPlaylistAction = nullptr;
        QAction* restorePreviousSessionAction = nullptr;
        QAction* settingsAction = nullptr;
        QAction* exportSettingsAction = nullptr;
        QAction* importSettingsAction = nullptr;
        QAction* exitAction = nullptr;
        QAction* clockSyncAction = nullptr;
        QAction* operatorTimerSettingsAction = nullptr;
        QAction* operatorTimerSeparator = nullptr;
        bool manualClockSyncRequested = false;
    };

    // Help's update and about entries, the update check and its windows (maincontrollerupdates.cpp).
    struct Updates {
        explicit Updates(Impl& impl) : d(impl) {}
        void buildUpdateEntries();
        void createUpdateChecker();
        void onUpdateCheckFinished(bool manual, kelmar::UpdateCheckStatus status,
                                   const std::optional<kelmar::UpdateRelease>& release);
        void showPendingUpdate();
        void showAboutWindow();
        void retranslateUpdateEntries();

        Impl& d;
        kelmar::UpdateChecker* updateChecker = nullptr; // a child of the controller
        QAction* checkUpdatesAction = nullptr;
        QAction* aboutAction = nullptr;
        QPointer<kelmar::AboutWindow> aboutWindow;
        QPointer<kelmar::UpdateWindow> updateWindow;
        // An update check's answer waiting until playout is quiet.
        struct PendingUpdate {
            kelmar::UpdateCheckStatus status = kelmar::UpdateCheckStatus::Failed;
            std::optional<kelmar::UpdateRelease> release;
        };
        std::optional<PendingUpdate> pendingUpdate;
        bool pendingUpdateManual = false;
    };

    // Adding media files, with the choices remembered for the next add (maincontrollerfiles.cpp).
    struct AddMedia {
        explicit AddMedia(Impl& impl) : d(impl) {}
        void showAddMediaDialog();
        void showAddMediaDialogFor(int playlistNumber);
        void addMediaFiles(const QStringList& files, bool rememberDirectory, int playlistNumber);

        Impl& d;
        std::optional<qint64> rememberedImageDurationMs;
        std::optional<kelmar::PdfAddSettings> rememberedPdfAddSettings;
        std::optional<kelmar::PowerPointAddSettings> rememberedPowerPointAddSettings;
    };

    // Playlist files and the previous session (maincontrollerplaylists.cpp).
    struct PlaylistFiles {
        struct PendingPlaylistRestore {
            QString path;
            PlaylistRestoreSource source = PlaylistRestoreSource::ImportFile;
            quint64 generation = 0;
            quint64 revision = 0;
            std::shared_ptr<kelmar::PreparedPlaylistFile> prepared;
            QString errorText;
        };

        explicit PlaylistFiles(Impl& impl) : d(impl) {}
        void exportPlaylist();
        void importPlaylist();
        void restorePreviousSession();
        bool restorePlaylistFile(const QString& path, PlaylistRestoreSource source);
        void finishPlaylistRestore(const std::shared_ptr<PendingPlaylistRestore>& restore);
        void savePreviousSession();
        // Marks the session changed and writes its snapshot a little later, so a crash loses seconds.
        void scheduleSessionSnapshot();
        void writeSessionSnapshot();
        QString saveShowNow();
        // Tells the operator when saving the show starts failing and when it works again; an empty
        // failure is a save that landed.
        void noteSessionSaved(const QString& failure);
        static QString previousSessionFilePath();
        bool ensureNoMacroRunning();
        bool hasPendingImports() const;
        void notifyPlaylistActionUnavailable(const char* menuTextId);

        Impl& d;
        quint64 playlistRevision = 0;
        quint64 restoreGeneration = 0;
        std::shared_ptr<std::atomic<bool>> restoreCancelFlag;
        bool previousSessionSaveStarted = false;
        bool sessionChanged = false;
        QTimer sessionSnapshotTimer;
        // How long after the last change the snapshot is written, and how soon a failed write is tried
        // again; tests shorten them.
        static inline int sessionSnapshotDelayMs = 2000;
        static inline int sessionSaveRetryMs = 10000;
        bool sessionSaveFailing = false;
        // The stored session was read (and set aside when it could not be) before the first write.
        bool storedSessionChecked = false;
    };

    // Live input items: the cameras, audio inputs, network video and DeckLink sources offered and
    // kept in step with the playlists (maincontrollerinputs.cpp).
    struct LiveInputs {
        explicit LiveInputs(Impl& impl) : d(impl) {}
        void connectInputControls();
        QList<kelmar::UvcDevice> availableInputs() const;
        void refreshInputSources(bool devicesChanged);
        void syncLiveInputItems();
        void addSelectedInput(const QString& displayName, const QString& devicePath);
        void storeLiveInputThumbnail(const QString& devicePath, const QImage& image, const QString& sourceKey);
        void reportInputSourceError(const QString& devicePath, const QString& detail);
        static QString deckLinkInputLabel(const QList<kelmar::DeckLinkInputChannel>& channels, const QString& uri);

        Impl& d;
        bool uvcDevicesKnown = false;
        QSet<QString> presentInputPaths;
        QSet<quint64> liveInputItemIds; // the live-input items of the last pass over the document
        QTimer* inputPollTimer = nullptr;
    };

    // Still capture of the PROGRAM or EDIT picture into a playlist (maincontrollerstill.cpp).
    struct StillCapture {
        struct StillCaptureResult {
            std::optional<kelmar::PlaylistItemDraft> item;
            QString filePath;
            QString errorKey;
            QString detail;
        };

        explicit StillCapture(Impl& impl) : d(impl) {}
        void captureStill(bool program, qlonglong durationMs);
        static StillCaptureResult saveStillCapture(const std::function<QImage()>& capture, const QString& directory,
                                                   bool program, qlonglong durationMs, int playlistNumber);
        static QString stillCaptureDirectory();
        void finishStillCapture(const std::shared_ptr<StillCaptureResult>& result, int playlistNumber,
                                quint64 generation, const QString& queueError);

        Impl& d;
        bool stillCaptureInProgress = false;
        bool closeAfterStillCapture = false;
        int stillCaptureTargetPlaylist = 0;
    };

    // Macros: the runner's surroundings, the status bar and the editor (maincontrollermacros.cpp).
    struct MacroControls {
        explicit MacroControls(Impl& impl) : d(impl) {}
        void initializeMacros();
        void createMacroStatusBar(QBoxLayout* layout);
        // The macro runner's paired texts are shown in this language.
        bool macroTextsJapanese() const;
        void updateMacroStatus();
        void showMacroEditor();
        bool applyMacroRuntimeSetting(const QString& name, double value);
        // The playlist panel's network time while that clock exists, else the local time.
        static std::function<QDateTime()> macroWallClock(kelmar::NetworkTimeClock* clock);
        static QString macroStatusText(const QString& macroName, const QString& statusText, int stepIndex,
                                       qint64 remainingWaitMs);

        Impl& d;
        QPointer<MacroEditorWindow> macroEditor;
        QPointer<QWidget> macroStatusBar;
        QPointer<QLabel> macroStatusLabel;
        QPointer<QPushButton> macroStopButton;
        QPointer<QAction> macroEditorAction;
        // The runner's wall clock: the playlist panel's network clock while it exists.
        std::function<QDateTime()> macroClock;
    };

    // The orderly shutdown: the first close request starts it, the poll carries it through the
    // services that must stop before the windows close (maincontrollershutdown.cpp).
    struct Shutdown {
        explicit Shutdown(Impl& impl) : d(impl) {}
        void beginShutdown();
        void continueShutdown();
        const char* stopPlayers();
        void shutdownServices();

        Impl& d;
        bool shuttingDown = false;
        bool playoutShutdownStarted = false;
        bool readyToClose = false;
        const char* shutdownWaitingFor = nullptr;
        QTimer shutdownPollTimer;
        // The switcher worker is waited for at most this long: a driver stuck in a call must not hold
        // the program open.
        static inline qint64 switcherStopWaitMs = 3000;
        QElapsedTimer switcherStopWait;
        QList<QPointer<kelmar::MediaThumbnailer>> thumbnailersToStop;
    };

    // Settings change logging, item settings logs and the log's failure notice
    // (maincontrollerreactions.cpp).
    struct Diagnostics {
        explicit Diagnostics(Impl& impl) : d(impl) {}
        void connectDiagnostics();
        void logItemSettings(quint64 itemId);
        void logAllItemSettings();
        void logStateChange(const char* layer, quint64 previousItemId, quint64 currentItemId);
        void logDebugSnapshot(bool enabled);
        void scheduleItemSettingsLog(quint64 itemId);
        // The settings as last logged, and the file's size and times when they were read.
        struct SettingsLogState {
            QJsonObject snapshot;
            qint64 fileSize = -1;
            QDateTime modified;
            QDateTime statusChanged;
            int unreadPolls = 0;
        };
        void logSettingsChanges(SettingsLogState& last);
        void checkLogFailure();

        Impl& d;
        QTimer* settingsLogTimer = nullptr; // a child of the controller
        QHash<quint64, QTimer*> itemSettingsLogTimers;
        SettingsLogState lastLoggedSettings;
        SettingsLogState lastQuitSettings;
        QString lastReportedLogError;
    };

    // Windows and shared services that are not ours.
    QPointer<QWidget> programVideoWindow;
    QPointer<QWidget> controllerWindow;
    bool programOutput4k = false;
    kelmar::UiLanguageManager* languageManager = nullptr;

    // Children of this object, in creation order.
    ControllerOperations* operations = nullptr;
    UserInfoCenter* userInfo = nullptr;
    kelmar::PlaylistModel* model = nullptr;
    MediaImportQueue* mediaImports = nullptr;
    kelmar::UvcDeviceMonitor* uvcDevices = nullptr;
    kelmar::AudioInputDeviceMonitor* audioInputs = nullptr;
    kelmar::UvcAudioMappingStore* uvcAudioMappings = nullptr;
    kelmar::UvcSourceSessionManager* uvcSessions = nullptr;
    // The NDI runtime for the process; its hooks are installed with it.
    std::shared_ptr<kelmar::NetworkVideoRuntime> networkVideo;
    // The DeckLink runtime for the process; null when its worker could not start.
    std::shared_ptr<kelmar::DeckLinkRuntime> deckLink;
    kelmar::EditSessionController* editSession = nullptr;
    kelmar::ProgramPlayoutController* playout = nullptr;
    kelmar::SwitcherController* switcher = nullptr;
    kelmar::BackgroundIoQueue* ioQueue = nullptr;
    kelmar::MacroRunner* macroRunner = nullptr;
    kelmar::AudioOutputCoordinator* audioOutputs = nullptr;
    kelmar::ViewMenuController* viewMenu = nullptr;

    // Owned by this object alone.
    kelmar::DocumentImportQueue* documentImports = nullptr;
    std::unique_ptr<kelmar::ControllerShortcuts> shortcuts;
    kelmar::MidiControlInput* midi = nullptr;

    // Child widgets of the controller window.
    QPointer<kelmar::EditPanel> editPanel;
    QPointer<kelmar::PlaylistPanel> playlistPanel;
    QPointer<kelmar::ProgramPanel> programPanel;
    QPointer<kelmar::InputControlPanel> inputPanel;

    QPointer<ControllerSettingsDialog> settingsDialog;
    // The ON AIR control's hold for presentation conversions, handed to the import queue.
    std::unique_ptr<kelmar::PowerPointConversionHold> conversionHold;

    MenuBar menus{*this};
    Updates updates{*this};
    AddMedia addMedia{*this};
    PlaylistFiles playlistFiles{*this};
    LiveInputs liveInputs{*this};
    StillCapture still{*this};
    MacroControls macroControls{*this};
    Shutdown shutdown{*this};
    Diagnostics diagnostics{*this};
};

} // namespace kelmar
