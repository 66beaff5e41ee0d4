// Slide and page steps of the ON AIR document, and their actions on the program panel's dispatcher.

#include "playoutcontrol/documentstepper.h"

#include "operations/controlleroperations.h"
#include "operations/onairdisplay.h"
#include "playout/dualdeckplayer.h"
#include "playoutcontrol/programplayoutcontroller_p.h"
#include "runtime/uilanguage.h"

namespace kelmar {

namespace {

// Carries slide and page steps from the program panel to the player and repeats a step while the
// document source is still busy with it. A panel request passes through the dispatcher to the
// playout controller and on to requestDocumentStep(), which makes the first attempt at once. While
// the answer is pending, the timer calls stepDocument() again; any other answer, or running out of
// retries, ends the step and clears the pending state. The panel's controls are refreshed after
// each attempt and show busy as long as a step is pending.
constexpr int kMaxStepRetries = 300;

} // namespace

DocumentStepper::DocumentStepper(DualDeckPlayer& player_, OnAirDisplay* programPanel_,
                                 std::function<void(const QString&)> showWarning_)
    : player(player_), programPanel(programPanel_), showWarning(std::move(showWarning_))
{
    documentStepTimer.setInterval(100);
    connect(&documentStepTimer, &QTimer::timeout, this, [this] { documentStepTick(); });
}

void ProgramPlayoutController::Impl::connectDocumentSteps()
{
    ControllerOperations* operations = programPanel ? programPanel->operations() : nullptr;
    if (!operations)
        return;
    // The operations are bound before the requests are connected, because the panel's requests
    // only invoke them. The lambdas keep the plain dispatcher pointer, so it must outlive them.
    operations->bindMember(ControllerOperations::DocumentNext, q, &ProgramPlayoutController::nextPowerPointSlide);
    operations->bindMember(ControllerOperations::DocumentPrevious, q,
                           &ProgramPlayoutController::previousPowerPointSlide);
    OnAirDisplayRequests requests;
    requests.documentNext = [operations] { operations->invoke(ControllerOperations::DocumentNext, {}); };
    requests.documentPrevious = [operations] { operations->invoke(ControllerOperations::DocumentPrevious, {}); };
    programPanel->connectRequests(q, requests);
}

void DocumentStepper::requestDocumentStep(Direction direction)
{
    // A request made during a pending step is dropped, not queued, so repeated clicks do not add
    // up.
    if (documentStepPending)
        return;
    pendingDocumentStep = direction;
    documentStepPending = true;
    documentStepRetries = 0;
    stepDocument(direction);
}

void DocumentStepper::stepDocument(Direction direction)
{
    DocumentStepResult result;
    // The source is looked up again on each attempt, so a retry goes to whatever is ON AIR by
    // then. The PowerPoint branch also serves when no document is active, hence its fallback
    // message.
    if (player.onAirPdfState().active) {
        result = direction == Next ? player.nextPdfPage() : player.previousPdfPage();
    } else {
        result = direction == Next ? player.nextPowerPointSlide() : player.previousPowerPointSlide();
        if (result.status == int(DocumentStepStatus::Failed) && result.message.isEmpty())
            result.message = trId("program.warning.no_powerpoint_on_air");
    }
    // The first attempt and 300 timer ticks make 301 calls, about 30 seconds at 100 ms, before a
    // step still pending is given up.
    if (result.status == int(DocumentStepStatus::Pending) && documentStepRetries < kMaxStepRetries) {
        ++documentStepRetries;
        pendingDocumentStep = direction;
        documentStepPending = true;
        if (!documentStepTimer.isActive())
            documentStepTimer.start();
        refreshDocumentNavigation();
        return;
    }
    // Stopping comes before the refresh, which reads documentStepPending and would otherwise leave
    // the controls busy.
    stopDocumentStepping();
    refreshDocumentNavigation();
    // Pending gets here only when the retries have run out, so it is reported like a failure.
    if (result.status == int(DocumentStepStatus::Failed) || result.status == int(DocumentStepStatus::Pending))
        showWarning(result.message.isEmpty() ? trId("program.warning.document_navigation_failed")
                                                       : result.message);
}

void DocumentStepper::documentStepTick()
{
    if (!documentStepPending) {
        documentStepTimer.stop();
        return;
    }
    stepDocument(pendingDocumentStep);
}

void DocumentStepper::stopDocumentStepping()
{
    // Requests are discarded only if a step was pending, so calling this when idle leaves the
    // player alone.
    if (documentStepPending)
        player.discardDocumentStepRequests();
    documentStepTimer.stop();
    documentStepPending = false;
    documentStepRetries = 0;
}

void DocumentStepper::refreshDocumentNavigation()
{
    if (!programPanel)
        return;
    const PdfDeckStatus pdf = player.onAirPdfState();
    // One set of navigation controls: the slide show's while one is ON AIR, else the PDF's.
    const PowerPointDeckStatus slides = player.onAirPowerPointState();
    // An active PDF wins, matching the choice in stepDocument(). With neither document active, the
    // PDF call passes an inactive state.
    if (slides.active && !pdf.active)
        programPanel->setPowerPointNavigation(true, slides.canGoPrevious, slides.canGoNext, slides.currentSlide,
                                              slides.slideCount, slides.busy || documentStepPending);
    else
        programPanel->setPdfNavigation(pdf.active, pdf.canGoPrevious, pdf.canGoNext, pdf.currentPage, pdf.pageCount,
                                       pdf.busy || documentStepPending);
}

void ProgramPlayoutController::nextPowerPointSlide()
{
    d->documents.requestDocumentStep(DocumentStepper::Next);
}

void ProgramPlayoutController::previousPowerPointSlide()
{
    d->documents.requestDocumentStep(DocumentStepper::Previous);
}

bool ProgramPlayoutController::isDocumentStepPendingForTesting() const
{
    return d->documents.isStepPending();
}

bool ProgramPlayoutController::isDocumentStepTimerRunningForTesting() const
{
    return d->documents.isTimerRunning();
}

int ProgramPlayoutController::documentStepRetriesForTesting() const
{
    return d->documents.retries();
}

void ProgramPlayoutController::documentStepTickForTesting()
{
    d->documents.documentStepTick();
}

} // namespace kelmar
