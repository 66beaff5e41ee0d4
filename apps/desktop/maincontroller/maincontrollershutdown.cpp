#include "maincontroller/maincontroller_p.h"

#include "inputs/decklink/decklinkruntime.h"
#include "inputs/network-video/networkvideoruntime.h"

#include "documents/documentimportqueue.h"
#include "edit/control/editsessioncontroller.h"
#include "inputs/audioinputdevicemonitor.h"
#include "inputs/uvcdevicemonitor.h"
#include "inputs/uvcsourcesessionmanager.h"
#include "macros/macrorunner.h"
#include "maincontroller/audiooutputcoordinator.h"
#include "media/mediaimportqueue.h"
#include "media/mediathumbnailer.h"
#include "operations/midicontrolinput.h"
#include "playlist/playlistmodel.h"
#include "playoutcontrol/programplayoutcontroller.h"
#include "runtime/backgroundioqueue.h"
#include "runtime/logger.h"
#include "switchers/switchercontroller.h"
#include "videooutput/ui/viewmenucontroller.h"

#include <QApplication>
#include <QWidget>

// The first close request on either window lands here; the windows close only once everything
// that runs threads, child processes or pipelines has reported that it stopped.
void MainController::Impl::beginShutdown()
{
    if (shuttingDown)
        return;
    // Armed at the first close request, so a capture that never completes still ends the process.
    armShutdownWatchdog(shutdownWatchdogMs);
    if (stillCaptureInProgress) {
        closeAfterStillCapture = true;
        if (controllerWindow)
            controllerWindow->setEnabled(false);
        return;
    }
    shuttingDown = true;
    qInfo() << "SHUTDOWN begun";

    if (midi)
        midi->shutdown();
    if (macroRunner)
        macroRunner->stop();
    if (audioOutputs)
        audioOutputs->shutdown();
    switcher->shutdown();
    switcherStopWait.start();
    if (viewMenu)
        viewMenu->shutdown();

    ++restoreGeneration;
    if (restoreCancelFlag)
        restoreCancelFlag->store(true);

    operations->disable();
    if (controllerWindow)
        controllerWindow->setEnabled(false);

    // Taken before the imports are cancelled: cancelling removes their placeholders, and the files
    // the operator added just before closing belong in the previous session.
    savePreviousSession();

    mediaImports->beginShutdown();
    documentImports->beginShutdown();
    model->beginShutdown();

    thumbnailersToStop.clear();
    if (controllerWindow) {
        const QList<MediaThumbnailer*> thumbnailers = controllerWindow->findChildren<MediaThumbnailer*>();
        for (MediaThumbnailer* thumbnailer : thumbnailers) {
            thumbnailersToStop.append(thumbnailer);
            thumbnailer->beginShutdown();
        }
    }

    uvcDevices->beginShutdown();
    audioInputs->beginShutdown();

    shutdownPollTimer.setInterval(25);
    connect(&shutdownPollTimer, &QTimer::timeout, this, [this] { continueShutdown(); });
    shutdownPollTimer.start();
}

void MainController::Impl::continueShutdown()
{
    // Names the part this tick waits for; logged whenever it changes, so a hung close shows why.
    const auto waitingFor = [this](const char* part) {
        if (shutdownWaitingFor != part) {
            shutdownWaitingFor = part;
            qInfo() << "SHUTDOWN waiting for" << part;
        }
    };
    if (documentImports->isRunning())
        return waitingFor("document import");
    ioQueue->beginShutdown();
    if (!playoutShutdownStarted) {
        playoutShutdownStarted = true;
        playout->shutdown();
        editSession->shutdown();
    }
    if (!playout->isPlayerShutdownComplete())
        return waitingFor("program player");
    if (!editSession->isReleased())
        return waitingFor("EDIT player");

    uvcSessions->beginShutdown();
    if (!uvcSessions->isShutdownComplete())
        return waitingFor("capture sessions");
    if (networkVideo) {
        networkVideo->stop();
        if (!networkVideo->isFinished())
            return waitingFor("network video");
    }
    if (deckLink) {
        deckLink->stop();
        if (!deckLink->isStopped())
            return waitingFor("DeckLink");
    }
    if (!uvcDevices->isShutdownComplete())
        return waitingFor("camera monitor");
    if (!audioInputs->isShutdownComplete())
        return waitingFor("audio input monitor");
    if (audioOutputs && !audioOutputs->isDeviceMonitorIdle())
        return waitingFor("audio output devices");
    if (viewMenu && !viewMenu->isOperatorMonitorIdle())
        return waitingFor("operator monitor");
    if (!mediaImports->isShutdownComplete())
        return waitingFor("media import");
    if (!model->isAvailabilityScanIdle())
        return waitingFor("availability scan");
    if (!ioQueue->isIdle())
        return waitingFor("file operations");
    if (!switcher->isWorkerStopped() && switcherStopWait.isValid()) {
        if (switcherStopWait.elapsed() < switcherStopWaitMs)
            return waitingFor("switcher worker");
        qWarning() << "SHUTDOWN switcher worker did not stop within" << switcherStopWaitMs << "ms";
        switcherStopWait.invalidate();
    }
    for (const QPointer<MediaThumbnailer>& thumbnailer : std::as_const(thumbnailersToStop)) {
        if (thumbnailer && !thumbnailer->isIdle())
            return waitingFor("thumbnails");
    }
    // A modal loop (a settings or file dialog) still runs on the stack; the windows it lives in
    // must not be deleted under it.
    if (QApplication::activeModalWidget())
        return waitingFor("modal dialog");
    beginLoggingShutdown();
    if (!isLogWriterFinished())
        return waitingFor("log writer");

    shutdownPollTimer.stop();
    readyToClose = true;
    if (programVideoWindow)
        programVideoWindow->hide();
    if (controllerWindow)
        controllerWindow->close();
}

// Runs when a top-level window is destroyed and from the destructor; every step tolerates repeats.
void MainController::Impl::shutdownServices()
{
    armShutdownWatchdog(shutdownWatchdogMs);
    if (macroRunner)
        macroRunner->stop();
    if (operations)
        operations->disable();
    if (midi)
        midi->shutdown();
    if (audioOutputs)
        audioOutputs->shutdown();
    if (switcher)
        switcher->shutdown();
    if (viewMenu)
        viewMenu->shutdown();
    if (playout)
        playout->shutdown();
    if (uvcSessions)
        uvcSessions->shutdown();
    if (editSession)
        editSession->shutdownAndRelease();
}
