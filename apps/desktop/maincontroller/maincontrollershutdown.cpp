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

namespace kelmar {

// The first close request on either window lands here; the windows close only once everything
// that runs threads, child processes or pipelines has reported that it stopped.
void MainController::Impl::Shutdown::beginShutdown()
{
    if (shuttingDown)
        return;
    // Armed at the first close request, so a capture that never completes still ends the process.
    armShutdownWatchdog(d.shutdownWatchdogMs);
    if (d.still.stillCaptureInProgress) {
        d.still.closeAfterStillCapture = true;
        if (d.controllerWindow)
            d.controllerWindow->setEnabled(false);
        return;
    }
    shuttingDown = true;
    qInfo() << "SHUTDOWN begun";

    if (d.midi)
        d.midi->shutdown();
    if (d.macroRunner)
        d.macroRunner->stop();
    if (d.audioOutputs)
        d.audioOutputs->shutdown();
    d.switcher->shutdown();
    switcherStopWait.start();
    if (d.viewMenu)
        d.viewMenu->shutdown();

    ++d.playlistFiles.restoreGeneration;
    if (d.playlistFiles.restoreCancelFlag)
        d.playlistFiles.restoreCancelFlag->store(true);

    d.operations->disable();
    if (d.controllerWindow)
        d.controllerWindow->setEnabled(false);

    // Taken before the imports are cancelled: cancelling removes their placeholders, and the files
    // the operator added just before closing belong in the previous session.
    d.playlistFiles.savePreviousSession();

    d.mediaImports->beginShutdown();
    d.documentImports->beginShutdown();
    d.model->beginShutdown();

    thumbnailersToStop.clear();
    if (d.controllerWindow) {
        const QList<MediaThumbnailer*> thumbnailers = d.controllerWindow->findChildren<MediaThumbnailer*>();
        for (MediaThumbnailer* thumbnailer : thumbnailers) {
            thumbnailersToStop.append(thumbnailer);
            thumbnailer->beginShutdown();
        }
    }

    d.uvcDevices->beginShutdown();
    d.audioInputs->beginShutdown();

    shutdownPollTimer.setInterval(25);
    QObject::connect(&shutdownPollTimer, &QTimer::timeout, &d, [this] { continueShutdown(); });
    shutdownPollTimer.start();
}

// The players are asked to stop on the first call; names the part still stopping, null once the
// players, the EDIT player and then the capture sessions all have. Calls may repeat.
const char* MainController::Impl::Shutdown::stopPlayers()
{
    if (!playoutShutdownStarted) {
        playoutShutdownStarted = true;
        d.playout->shutdown();
        d.editSession->shutdown();
    }
    if (!d.playout->isPlayerShutdownComplete())
        return "program player";
    if (!d.editSession->isReleased())
        return "EDIT player";
    d.uvcSessions->beginShutdown();
    if (!d.uvcSessions->isShutdownComplete())
        return "capture sessions";
    return nullptr;
}

void MainController::Impl::Shutdown::continueShutdown()
{
    // Names the part this tick waits for; logged whenever it changes, so a hung close shows why.
    const auto waitingFor = [this](const char* part) {
        if (shutdownWaitingFor != part) {
            shutdownWaitingFor = part;
            qInfo() << "SHUTDOWN waiting for" << part;
        }
    };
    if (d.documentImports->isRunning())
        return waitingFor("document import");
    d.ioQueue->beginShutdown();
    if (const char* part = stopPlayers())
        return waitingFor(part);
    if (d.networkVideo) {
        d.networkVideo->stop();
        if (!d.networkVideo->isFinished())
            return waitingFor("network video");
    }
    if (d.deckLink) {
        d.deckLink->stop();
        if (!d.deckLink->isStopped())
            return waitingFor("DeckLink");
    }
    if (!d.uvcDevices->isShutdownComplete())
        return waitingFor("camera monitor");
    if (!d.audioInputs->isShutdownComplete())
        return waitingFor("audio input monitor");
    if (d.audioOutputs && !d.audioOutputs->isDeviceMonitorIdle())
        return waitingFor("audio output devices");
    if (d.viewMenu && !d.viewMenu->isOperatorMonitorIdle())
        return waitingFor("operator monitor");
    if (!d.mediaImports->isShutdownComplete())
        return waitingFor("media import");
    if (!d.model->isAvailabilityScanIdle())
        return waitingFor("availability scan");
    if (!d.ioQueue->isIdle())
        return waitingFor("file operations");
    if (!d.switcher->isWorkerStopped() && switcherStopWait.isValid()) {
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
    if (d.programVideoWindow)
        d.programVideoWindow->hide();
    if (d.controllerWindow)
        d.controllerWindow->close();
}

// Runs when a top-level window is destroyed and from the destructor; every step tolerates repeats.
void MainController::Impl::Shutdown::shutdownServices()
{
    armShutdownWatchdog(d.shutdownWatchdogMs);
    if (d.macroRunner)
        d.macroRunner->stop();
    if (d.operations)
        d.operations->disable();
    if (d.midi)
        d.midi->shutdown();
    if (d.audioOutputs)
        d.audioOutputs->shutdown();
    if (d.switcher)
        d.switcher->shutdown();
    if (d.viewMenu)
        d.viewMenu->shutdown();
    if (d.playout)
        d.playout->shutdown();
    if (d.uvcSessions)
        d.uvcSessions->shutdown();
    if (d.editSession)
        d.editSession->shutdownAndRelease();
}

} // namespace kelmar
