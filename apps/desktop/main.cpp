// The controller's entry: brings the process up in a fixed order and takes it down in reverse.
#include "addon-manager/lib/addonrestart.h"
#include "addon-manager/lib/addonstate.h"
#include "display/displaysleepguard.h"
#include "documents/documentthumbnailrenderers.h"
#include "maincontroller/maincontroller.h"
#include "operations/operatornotices.h"
#include "process/terminationsignals.h"
#include "runtime/controllercommandline.h"
#include "runtime/displayloss.h"
#include "runtime/gstreamerruntime.h"
#include "runtime/heaptrim.h"
#include "runtime/logbridge.h"
#include "runtime/logger.h"
#include "runtime/productprofile.h"
#include "runtime/profilelock.h"
#include "runtime/runsentinel.h"
#include "runtime/startup.h"
#include "runtime/startupdiagnostics.h"
#include "runtime/ui/controllerwindowscaling.h"
#include "runtime/ui/startupui.h"
#include "runtime/ui/windowplacement.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "shm/staleobjects.h"
#include "switchers/switcherprofile.h"
#include "videooutput/gpustartuppreferences.h"
#include "videooutput/virtualcamerafeed.h"
#include "widgets/runtimemissingwindow.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QPointer>
#include <QDir>
#include <QIcon>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>

#include <gst/gst.h>

#include <memory>
#include <optional>

using namespace kelmar;

namespace {

// Start-up steps that belong to the services around the frame; each runs at its place in main().
void startLogging() { initializeLogging(QString()); }

QFont g_scaledApplicationFont;

void applyTextSizeAndUiScale(QApplication& application)
{
    g_scaledApplicationFont = applyStartupTextSizeAndUiScale(application);
}

void applyControllerSkin(QApplication& application)
{
    applyIconTheme();
    applyStoredControllerSkin(application);
}

void applyMenuFonts()
{
    QApplication::setFont(g_scaledApplicationFont, "QMenuBar");
    QApplication::setFont(g_scaledApplicationFont, "QMenu");
}

std::optional<int> runAddonRestartHandOff()
{
    AddonRestartServices services;
    services.stateDirectory = addonManagerStateDirectory;
    services.pendingJobs = pendingAddonJobIds;
    services.isRestartLocked = isAddonRestartLocked;
    services.startRestartManager = startAddonRestartManager;
    return handOffToAddonManager(QCoreApplication::arguments(), kelmar::executableFolder(), services);
}

void startControllerWindowScaling(QWidget* window)
{
    // Parented to the window; it lives as long as the window does.
    new kelmar::ControllerWindowScaling(window);
}

// A controller that died left its shared memory behind; nothing else unlinks it.
void removeStaleSharedObjects()
{
    for (const std::string& name : kelmar::platform::removeStaleTaggedObjects({"KELMAR-EDIT-PFL-", "KelmarVst-"}))
        qInfo().noquote() << "STARTUP removed stale shared object" << QString::fromStdString(name);
}

void writeControllerReadyDiagnostics() { logStartupDiagnostics(QLatin1String(kelmar::kStartupPhaseControllerReady)); }
void stopLogging() { shutdownLogging(); }

// Keeps the system and the display awake while the controller runs.
class DisplayActivityGuard : public QAbstractNativeEventFilter {
public:
    explicit DisplayActivityGuard(QCoreApplication* application) : m_application(application)
    {
        QStringList failures;
        const QStringList held =
            m_sleepGuard.engage(QCoreApplication::applicationName(), QStringLiteral("Live playout"), &failures);
        if (held.isEmpty()) {
            m_failure = failures.join(QStringLiteral("; "));
            qWarning().noquote() << "DISPLAY_ACTIVITY no means kept the display awake:" << m_failure;
        } else {
            qInfo().noquote() << "DISPLAY_ACTIVITY held by" << held.join(QStringLiteral(", "));
            if (!failures.isEmpty())
                qDebug().noquote() << "DISPLAY_ACTIVITY not held by" << failures.join(QStringLiteral("; "));
        }
        if (m_application)
            m_application->installNativeEventFilter(this);
    }

    ~DisplayActivityGuard() override
    {
        if (m_application)
            m_application->removeNativeEventFilter(this);
        m_sleepGuard.release();
    }

    // Why nothing kept the display awake; empty when something did.
    QString failure() const { return m_failure; }

    // X11 and Wayland deliver no screen-saver command to the application (the holds above cover
    // it), so every native event passes.
    bool nativeEventFilter(const QByteArray&, void*, qintptr*) override { return false; }

private:
    QCoreApplication* m_application = nullptr;
    kelmar::platform::DisplaySleepGuard m_sleepGuard;
    QString m_failure;
};

// A run without its log file tells the operator once the window is up; the records go to stderr.
void tellWhenTheLogGoesToStandardError(QWidget* window)
{
    const QString reason = logFallbackReason();
    if (reason.isEmpty())
        return;
    auto* notice = new QMessageBox(QMessageBox::Warning, kelmar::trId("window.controller.title"),
                                   kelmar::fillPlaceholders(kelmar::trId("startup.log_unavailable"), {reason}),
                                   QMessageBox::Ok, window);
    notice->setObjectName(QStringLiteral("logUnavailableNotice"));
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->setModal(false);
    notice->show();
}

// Answers every open modal dialog with a rejection, innermost first, so their loops return and
// the controller window can close.
void closeModalDialogs()
{
    for (int guard = 0; guard < 32; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        if (QApplication::activeModalWidget() == modal)
            modal->hide();
    }
}

// One controller per profile: a second start tells the operator that the profile is in use and
// ends before it touches the show or the settings of the running one.
std::optional<int> refuseWhenTheProfileIsInUse(std::unique_ptr<kelmar::ProfileLock>& lock)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    lock = std::make_unique<kelmar::ProfileLock>(folder);
    // The add-on manager's relaunch may come while the run it took over is still ending.
    const bool relaunched = QCoreApplication::arguments().contains(QStringLiteral("--addon-restart-complete"));
    switch (lock->acquire(relaunched ? 15000 : 1000)) {
    case kelmar::ProfileLock::Outcome::Held:
        return std::nullopt;
    case kelmar::ProfileLock::Outcome::Unavailable:
        qWarning().noquote() << "STARTUP no profile lock:" << lock->failure();
        return std::nullopt;
    case kelmar::ProfileLock::Outcome::InUse:
        break;
    }
    const QString text = kelmar::fillPlaceholders(kelmar::trId("startup.profile_in_use"), {folder});
    qWarning().noquote() << "STARTUP profile in use by" << lock->holder() << "-" << text;
    const QByteArray line = text.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        QMessageBox notice(QMessageBox::Warning, kelmar::trId("window.controller.title"), text, QMessageBox::Ok);
        notice.setObjectName(QStringLiteral("profileInUseNotice"));
        notice.exec();
    }
    return kelmar::kExitCodeProfileInUse;
}

// A display that goes away ends the run in order: the show saved, the log written out, and exit
// code 4, without the exit handlers that would run under the threads still at work.
void endInOrderWhenTheDisplayGoes()
{
    kelmar::installDisplayLossMessageHandler();
}

// What such an end does besides: the show (while a main controller runs), the run marker.
void armDisplayLossEnd(MainController* controller, kelmar::RunSentinel* sentinel)
{
    kelmar::setDisplayLossWork([controller, sentinel] {
        const QString failure = controller ? controller->saveShowNow() : QString();
        if (!failure.isEmpty())
            kelmar::logRecordSynchronously(QStringLiteral("WARN"), QStringLiteral("SHUTDOWN"),
                                           QStringLiteral("Could not save the previous session: ") + failure);
        if (sentinel)
            sentinel->end();
    });
}

void disarmDisplayLossEnd()
{
    kelmar::setDisplayLossWork({});
}

// The output windows are X11 windows: in a Wayland session the controller runs through XWayland
// unless the operator chose a platform.
void preferX11InAWaylandSession()
{
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

QIcon buildApplicationIcon()
{
    QIcon icon;
    for (int size : kelmar::kIconSizes)
        icon.addFile(QString::fromLatin1(kelmar::kIconResourcePattern).arg(size), QSize(), QIcon::Normal, QIcon::Off);
    return icon;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread starts: memory stays flat over a show without trims.
    kelmar::configureProcessHeaps();
    if (const std::optional<int> answered = kelmar::answerControllerCommandLine(argc, argv))
        return *answered;
    preferX11InAWaylandSession();
    // Before the display connection opens: a write to a gone server must not end the run.
    kelmar::surviveWritesToGoneConnections();
    auto app = std::make_unique<QApplication>(argc, argv);
    // The installed .desktop file's name, so the desktop matches the windows to it.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.kelmar.Kelmar"));
    const QIcon icon = buildApplicationIcon();
    QApplication::setWindowIcon(icon);
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(currentProductProfileName());
    // No display name for the toolkit: it would append " — KELMAR" to every window title, and the
    // controller's titles name the program already ("KELMAR Controller").
    QCoreApplication::setApplicationVersion(QLatin1String(kelmar::kApplicationVersion));

    configurePortableMode();

    const QString cacheFolder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!cacheFolder.isEmpty() && QDir().mkpath(cacheFolder))
        qputenv("GST_REGISTRY_1_0", QDir(cacheFolder).filePath(QStringLiteral("gstreamer-registry.bin")).toLocal8Bit());

    freezeStartupGpuPreferences();
    kelmar::setSwitcherProfilesLogFilter(&kelmar::removeSwitcherProfilePasswords);
    endInOrderWhenTheDisplayGoes();
    startLogging();
    if (!kelmar::installCrashRecorder(currentLogDirectory()))
        qWarning() << "STARTUP crash records unavailable in" << currentLogDirectory();

    // A logout or a service stop ends every kind of run through its teardown, so the log is closed
    // also on the early paths (the add-on notices, the runtime-missing window).
    auto termination = std::make_unique<kelmar::platform::TerminationSignals>();
    bool terminationRequested = false;
    // Set while the controller window runs under its main controller: a signal then asks for the
    // orderly shutdown instead of ending the loop at once.
    QPointer<QWidget> orderlyShutdownWindow;
    QObject::connect(termination.get(), &kelmar::platform::TerminationSignals::terminationRequested, app.get(),
                     [&terminationRequested, &orderlyShutdownWindow](int number) {
                         qInfo() << "SHUTDOWN requested by signal" << number;
                         terminationRequested = true;
                         if (orderlyShutdownWindow) {
                             closeModalDialogs();
                             orderlyShutdownWindow->close();
                             return;
                         }
                         // quit() closes the windows as a logout would; exit() also ends a modal
                         // notice's own loop, which quit() leaves running before the main loop runs.
                         QCoreApplication::quit();
                         QCoreApplication::exit(0);
                     });

    auto languageManager = std::make_unique<kelmar::UiLanguageManager>(app.get());
    QString languageError;
    if (!languageManager->applyStoredLanguage(&languageError))
        qWarning().noquote() << languageError;

    applyTextSizeAndUiScale(*app);
    applyControllerSkin(*app);
    applyMenuFonts();

    int exitCode = 0;
    std::unique_ptr<kelmar::ProfileLock> profileLock;
    if (const std::optional<int> handOff = runAddonRestartHandOff()) {
        exitCode = *handOff;
    } else if (terminationRequested) {
        // Asked to stop while the add-on notice was open: the run ends before any window exists.
    } else if (const std::optional<int> refused = refuseWhenTheProfileIsInUse(profileLock)) {
        // A start that hands off to the add-on manager above runs no show; one that would is refused.
        exitCode = *refused;
    } else if (!configureGStreamerRuntime()) {
        exitCode = runRuntimeMissingWindow();
    } else {
        gst_init(&argc, &argv);
        installGStreamerLogBridge();
        installDocumentThumbnailRenderers();

        auto parser = std::make_unique<QCommandLineParser>();
        kelmar::addControllerOptions(*parser);
        parser->process(*app);

        const bool programOutput4k = resolveProgramOutput4k(parser->isSet(QStringLiteral("program-output-4k")));
        auto guard = std::make_unique<DisplayActivityGuard>(app.get());
        VirtualCameraFeed* feed = nullptr;
        VirtualCameraFeed::create(feed);

        auto programVideoWindow = std::make_unique<QWidget>();
        programVideoWindow->setWindowTitle(kelmar::trId("window.player.title"));
        programVideoWindow->setWindowFlag(Qt::FramelessWindowHint);
        programVideoWindow->setObjectName(QStringLiteral("programVideoWindow"));
        programVideoWindow->setCursor(Qt::BlankCursor);
        programVideoWindow->setAttribute(Qt::WA_NativeWindow);
        programVideoWindow->winId();

        auto* controllerWindow = new QWidget;
        controllerWindow->setObjectName(QStringLiteral("controllerWindow"));
        controllerWindow->setAttribute(Qt::WA_StyledBackground);
        controllerWindow->setAttribute(Qt::WA_DeleteOnClose);
        controllerWindow->setWindowTitle(kelmar::trId("window.controller.title"));
        controllerWindow->setMinimumWidth(kelmar::scaledPixels(664));

        showOnScreen(programVideoWindow.get(), selectProgramOutputScreen());

        removeStaleSharedObjects();
        kelmar::RunSentinel sentinel(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
        const int uncleanRuns = sentinel.begin();
        auto mainController = std::make_unique<MainController>(programVideoWindow.get(), controllerWindow,
                                                               programOutput4k, languageManager.get());
        armDisplayLossEnd(mainController.get(), &sentinel);
        if (!guard->failure().isEmpty())
            kelmar::OperatorNotices::instance().postWarning(
                QStringLiteral("SYSTEM"), TranslatableText("startup.display_sleep_not_prevented").arg(guard->failure()),
                QString());
        // Among the start's other notices it would be gone before it is read: it stays until closed.
        if (uncleanRuns > 0)
            kelmar::OperatorNotices::instance().postWarningUntilClosed(
                QStringLiteral("SYSTEM"), TranslatableText("startup.unclean_end"), QString());
        // The add-on manager relaunched us after the orderly end of the run it took over.
        if (parser->isSet(QStringLiteral("addon-restart-complete")))
            QTimer::singleShot(0, controllerWindow, [&mainController] { mainController->restorePreviousSession(); });
        if (!mainController->isProgramPlayerAvailable())
            programVideoWindow->hide();

        QObject::connect(controllerWindow, &QObject::destroyed, app.get(), &QCoreApplication::quit);
        orderlyShutdownWindow = controllerWindow;

        fitControllerWindow(controllerWindow);
        QTimer::singleShot(0, controllerWindow, [controllerWindow] { startControllerWindowScaling(controllerWindow); });
        tellWhenTheLogGoesToStandardError(controllerWindow);
        writeControllerReadyDiagnostics();

        // A signal that came while the window was being built still takes the orderly road.
        if (terminationRequested)
            controllerWindow->close();
        exitCode = QApplication::exec();

        orderlyShutdownWindow = nullptr;
        armDisplayLossEnd(nullptr, &sentinel);
        mainController.reset();
        sentinel.end();
        disarmDisplayLossEnd();
        programVideoWindow.reset();
        VirtualCameraFeed::destroy(feed);
        guard.reset();
        parser.reset();
    }

    termination.reset();
    languageManager.reset();
    stopLogging();
    app.reset();
    return exitCode;
}
