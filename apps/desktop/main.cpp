// The controller's entry: brings the process up in a fixed order and takes it down in reverse.
#include "maincontroller/maincontroller.h"
#include "process/terminationsignals.h"
#include "runtime/gstreamerruntime.h"
#include "runtime/logbridge.h"
#include "runtime/logger.h"
#include "runtime/productprofile.h"
#include "runtime/startup.h"
#include "runtime/startupdiagnostics.h"
#include "runtime/uilanguage.h"
#include "videooutput/gpustartuppreferences.h"
#include "videooutput/virtualcamerafeed.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <gst/gst.h>

#include <memory>
#include <optional>

namespace {

// Start-up steps that belong to the services around the frame; each runs at its place in main().
void startLogging() { initializeLogging(QString()); }
void applyTextSizeAndUiScale(QApplication&) {}
void applyControllerSkin(QApplication&) {}
void applyMenuFonts() {}
std::optional<int> runAddonRestartHandOff() { return std::nullopt; }
void startControllerWindowScaling(QWidget*) {}
void writeControllerReadyDiagnostics() { logStartupDiagnostics(QLatin1String(kelmar::kStartupPhaseControllerReady)); }
void stopLogging() { shutdownLogging(); }

class DisplayActivityGuard {
public:
    explicit DisplayActivityGuard(QCoreApplication*) {}
};

QIcon buildApplicationIcon()
{
    QIcon icon;
    for (int size : kelmar::kIconSizes)
        icon.addFile(QString::fromLatin1(kelmar::kIconResourcePattern).arg(size), QSize(), QIcon::Normal, QIcon::Off);
    return icon;
}

int runRuntimeMissingWindow()
{
    QWidget window;
    window.setObjectName(QStringLiteral("controllerWindow"));
    window.setAttribute(Qt::WA_StyledBackground);
    window.setWindowTitle(kelmar::trId("window.controller.title"));
    window.setMinimumWidth(760);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(new QLabel(kelmar::trId("startup.gstreamer_runtime_missing"), &window));
    fitControllerWindow(&window);
    QApplication::exec();
    // Closing the window is not a successful run.
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    auto app = std::make_unique<QApplication>(argc, argv);
    const QIcon icon = buildApplicationIcon();
    QApplication::setWindowIcon(icon);
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(currentProductProfileName());
    QGuiApplication::setApplicationDisplayName(QLatin1String(kelmar::kApplicationDisplayName));
    QCoreApplication::setApplicationVersion(QLatin1String(kelmar::kApplicationVersion));

    configurePortableMode();

    const QString cacheFolder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!cacheFolder.isEmpty() && QDir().mkpath(cacheFolder))
        qputenv("GST_REGISTRY_1_0", QDir(cacheFolder).filePath(QStringLiteral("gstreamer-registry.bin")).toLocal8Bit());

    freezeStartupGpuPreferences();
    startLogging();

    auto languageManager = std::make_unique<kelmar::UiLanguageManager>(app.get());
    QString languageError;
    if (!languageManager->applyStoredLanguage(&languageError))
        qWarning().noquote() << languageError;

    applyTextSizeAndUiScale(*app);
    applyControllerSkin(*app);
    applyMenuFonts();

    int exitCode = 0;
    if (const std::optional<int> handOff = runAddonRestartHandOff()) {
        exitCode = *handOff;
    } else if (!configureGStreamerRuntime()) {
        exitCode = runRuntimeMissingWindow();
    } else {
        gst_init(&argc, &argv);
        installGStreamerLogBridge();

        auto parser = std::make_unique<QCommandLineParser>();
        parser->setApplicationDescription(kelmar::trId("application.description"));
        parser->addHelpOption();
        QCommandLineOption restartComplete(QStringLiteral("addon-restart-complete"));
        restartComplete.setFlags(QCommandLineOption::HiddenFromHelp);
        QCommandLineOption restartError(QStringLiteral("addon-restart-error"), QString(), QStringLiteral("detail"));
        restartError.setFlags(QCommandLineOption::HiddenFromHelp);
        const QCommandLineOption portable(
            QStringLiteral("portable"),
            QStringLiteral("Use config/<product profile>/user.ini beside the executable (Windows)."));
        const QCommandLineOption output4k(QStringLiteral("program-output-4k"),
                                          kelmar::trId("application.option.program_output_4k"));
        parser->addOptions({restartComplete, restartError, portable, output4k});
        parser->process(*app);

        const bool programOutput4k = resolveProgramOutput4k(parser->isSet(output4k));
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
        controllerWindow->setMinimumWidth(664);

        showOnScreen(programVideoWindow.get(), selectProgramOutputScreen());

        auto mainController = std::make_unique<MainController>(programVideoWindow.get(), controllerWindow,
                                                               programOutput4k, languageManager.get());
        if (!mainController->isProgramPlayerAvailable())
            programVideoWindow->hide();

        QObject::connect(controllerWindow, &QObject::destroyed, app.get(), &QCoreApplication::quit);
        QWidget* programWindow = programVideoWindow.get();
        QObject::connect(languageManager.get(), &kelmar::UiLanguageManager::languageChanged, controllerWindow,
                         [programWindow, controllerWindow] { updateWindowTitles(programWindow, controllerWindow); });

        kelmar::platform::TerminationSignals termination;
        QObject::connect(&termination, &kelmar::platform::TerminationSignals::terminationRequested, app.get(),
                         [](int number) {
                             qInfo() << "SHUTDOWN requested by signal" << number;
                             QCoreApplication::quit();
                         });

        fitControllerWindow(controllerWindow);
        QTimer::singleShot(0, controllerWindow, [controllerWindow] { startControllerWindowScaling(controllerWindow); });
        writeControllerReadyDiagnostics();

        exitCode = QApplication::exec();

        mainController.reset();
        programVideoWindow.reset();
        VirtualCameraFeed::destroy(feed);
        guard.reset();
        parser.reset();
    }

    languageManager.reset();
    stopLogging();
    app.reset();
    return exitCode;
}
