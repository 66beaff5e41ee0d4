// Slide and page steps of the ON AIR document: one step at a time, repeated every 100 ms while
// the document source answers "pending", given up after 300 repetitions.

#include "playoutcontrol/programplayoutcontroller_p.h"

#include "operations/controlleroperations.h"

namespace kelmar {

namespace {

constexpr int kStepNext = 0;
constexpr int kStepPrevious = 1;
constexpr int kMaxStepRetries = 300;

} // namespace

void ProgramPlayoutController::Impl::connectDocumentSteps()
{
    QObject::connect(&documentStepTimer, &QTimer::timeout, q, [this] { documentStepTick(); });
    ControllerOperations* operations = programPanel ? programPanel->operations() : nullptr;
    if (!operations)
        return;
    operations->bindMember(ControllerOperations::DocumentNext, q, &ProgramPlayoutController::nextPowerPointSlide);
    operations->bindMember(ControllerOperations::DocumentPrevious, q,
                           &ProgramPlayoutController::previousPowerPointSlide);
    OnAirDisplayRequests requests;
    requests.documentNext = [operations] { operations->invoke(ControllerOperations::DocumentNext, {}); };
    requests.documentPrevious = [operations] { operations->invoke(ControllerOperations::DocumentPrevious, {}); };
    programPanel->connectRequests(q, requests);
}

void ProgramPlayoutController::Impl::requestDocumentStep(int direction)
{
    if (documentStepPending)
        return;
    pendingDocumentStep = direction;
    documentStepPending = true;
    documentStepRetries = 0;
    stepDocument(direction);
}

void ProgramPlayoutController::Impl::stepDocument(int direction)
{
    DocumentStepResult result;
    if (player.onAirPdfState().active) {
        result = direction == kStepNext ? player.nextPdfPage() : player.previousPdfPage();
    } else {
        result = direction == kStepNext ? player.nextPowerPointSlide() : player.previousPowerPointSlide();
        if (result.status == int(DocumentStepStatus::Failed) && result.message.isEmpty())
            result.message = QStringLiteral("No PowerPoint item is ON AIR.");
    }
    if (result.status == int(DocumentStepStatus::Pending) && documentStepRetries < kMaxStepRetries) {
        ++documentStepRetries;
        pendingDocumentStep = direction;
        documentStepPending = true;
        if (!documentStepTimer.isActive())
            documentStepTimer.start();
        refreshDocumentNavigation();
        return;
    }
    stopDocumentStepping();
    refreshDocumentNavigation();
    if (result.status == int(DocumentStepStatus::Failed) || result.status == int(DocumentStepStatus::Pending))
        q->showProgramWarning(result.message.isEmpty() ? QStringLiteral("Document navigation failed.")
                                                       : result.message);
}

void ProgramPlayoutController::Impl::documentStepTick()
{
    if (!documentStepPending) {
        documentStepTimer.stop();
        return;
    }
    stepDocument(pendingDocumentStep);
}

void ProgramPlayoutController::Impl::stopDocumentStepping()
{
    if (documentStepPending)
        player.discardDocumentStepRequests();
    documentStepTimer.stop();
    documentStepPending = false;
    documentStepRetries = 0;
}

void ProgramPlayoutController::Impl::refreshDocumentNavigation()
{
    if (!programPanel)
        return;
    const PdfDeckStatus pdf = player.onAirPdfState();
    // One set of navigation controls: the slide show's while one is ON AIR, else the PDF's.
    const PowerPointDeckStatus slides = player.onAirPowerPointState();
    if (slides.active && !pdf.active)
        programPanel->setPowerPointNavigation(true, slides.canGoPrevious, slides.canGoNext, slides.currentSlide,
                                              slides.slideCount, slides.busy || documentStepPending);
    else
        programPanel->setPdfNavigation(pdf.active, pdf.canGoPrevious, pdf.canGoNext, pdf.currentPage, pdf.pageCount,
                                       pdf.busy || documentStepPending);
}

void ProgramPlayoutController::nextPowerPointSlide()
{
    d->requestDocumentStep(kStepNext);
}

void ProgramPlayoutController::previousPowerPointSlide()
{
    d->requestDocumentStep(kStepPrevious);
}

bool ProgramPlayoutController::isDocumentStepPendingForTesting() const
{
    return d->documentStepPending;
}

bool ProgramPlayoutController::isDocumentStepTimerRunningForTesting() const
{
    return d->documentStepTimer.isActive();
}

int ProgramPlayoutController::documentStepRetriesForTesting() const
{
    return d->documentStepRetries;
}

void ProgramPlayoutController::documentStepTickForTesting()
{
    d->documentStepTick();
}

} // namespace kelmar
