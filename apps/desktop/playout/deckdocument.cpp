// PDF documents on a deck: the session a PDF manager runs for the deck, whose pipeline the deck
// points its compositor layer at while the item is prepared or ON AIR.

#include "playout/decksourcesession.h"

#include "videooutput/programgpuoutput.h"

#include <QDebug>

namespace kelmar {

bool DeckSourceSession::preparePdf(const QString& path)
{
    return prepareDocument(Pdf, path);
}

bool DeckSourceSession::preparePowerPoint(const QString& path)
{
    return prepareDocument(PowerPoint, path);
}

// Both kinds of document start a session of their manager for this deck.
bool DeckSourceSession::prepareDocument(Kind kind, const QString& path)
{
    const bool powerPoint = kind == PowerPoint;
    if (path.isEmpty() || (powerPoint ? !m_powerPointSessions : !m_pdfSessions)) {
        m_lastError = powerPoint ? QStringLiteral("PowerPoint playback is unavailable.")
                                 : QStringLiteral("PDF playback is unavailable.");
        return false;
    }
    if (!beginSource(kind))
        return false;
    if (m_gpuOutput)
        m_gpuOutput->clearDeckLayer(m_index);
    QString error;
    const bool started = powerPoint ? m_powerPointSessions->startSession(m_index, path, &error)
                                    : m_pdfSessions->startSession(m_index, path, &error);
    if (!started) {
        m_status = Failed;
        m_lastError = error;
        return false;
    }
    m_documentLayerAttached = false;
    (powerPoint ? m_powerPointPath : m_pdfPath) = path;
    (powerPoint ? m_powerPointErrorSerial : m_pdfErrorSerial) = 0;
    m_hasVideo = false;
    m_hasAudio = false;
    m_inMs = 0;
    m_outMs = -1;
    m_status = Preparing;
    m_lastError.clear();
    return true;
}

// No deadline: a document is ready once its first page or slide is in the compositor (a slide show
// once it reported its slide), or fails through its session's error channel.
void DeckSourceSession::advanceDocument()
{
    const bool powerPoint = m_kind == PowerPoint;
    if (powerPoint ? !m_powerPointSessions : !m_pdfSessions) {
        m_status = Failed;
        m_lastError = powerPoint ? QStringLiteral("PowerPoint source manager is unavailable.")
                                 : QStringLiteral("PDF source manager is unavailable.");
        return;
    }
    if (!m_documentLayerAttached) {
        const DocumentDeckElements elements =
            powerPoint ? m_powerPointSessions->deckElements(m_index) : m_pdfSessions->deckElements(m_index);
        if (!elements.pipeline || !elements.sink)
            return;
        if (!m_gpuOutput || !m_gpuOutput->attachDeckLayer(m_index, elements.pipeline, elements.sink)) {
            m_status = Failed;
            m_lastError = powerPoint ? QStringLiteral("Could not prepare PowerPoint for ON AIR.")
                                     : QStringLiteral("Could not prepare PDF for ON AIR.");
            return;
        }
        m_documentLayerAttached = true;
        m_gpuOutput->setDeckLayerVisible(m_index, true);
    }
    if (powerPoint && !m_powerPointSessions->isDeckNativeReady(m_index))
        return;
    if (!m_gpuOutput->deckLayerHasFrame(m_index))
        return;
    m_hasVideo = true;
    m_hasAudio = false;
    m_status = Ready;
}

// The layer goes back to the deck's own sink first: the compositor must not read the session's
// sink once the manager may free it.
bool DeckSourceSession::detachPdf(bool wait, const QString& reason)
{
    if (m_documentLayerAttached && !attachOwnLayer(wait))
        return false;
    m_documentLayerAttached = false;
    return releasePdfOwnership(reason);
}

// The layer goes back to the deck's own sink before the session is let go; a session the manager
// refuses to release is only logged.
bool DeckSourceSession::detachPowerPoint(bool wait, const QString& refusal)
{
    if (m_documentLayerAttached && !attachOwnLayer(wait))
        return false;
    m_documentLayerAttached = false;
    if (!m_powerPointSessions || !m_powerPointSessions->releaseDeck(m_index))
        qWarning().noquote() << refusal << m_index;
    return true;
}

DocumentStepResult DeckSourceSession::nextPowerPointSlide()
{
    if (m_kind != PowerPoint || !m_powerPointSessions)
        return {int(DocumentStepStatus::Failed), QString()};
    return m_powerPointSessions->nextSlide(m_index);
}

DocumentStepResult DeckSourceSession::previousPowerPointSlide()
{
    if (m_kind != PowerPoint || !m_powerPointSessions)
        return {int(DocumentStepStatus::Failed), QString()};
    return m_powerPointSessions->previousSlide(m_index);
}

PowerPointDeckStatus DeckSourceSession::powerPointStatus() const
{
    if (m_kind != PowerPoint || !m_powerPointSessions)
        return {};
    return m_powerPointSessions->deckStatus(m_index);
}

bool DeckSourceSession::releasePdfOwnership(const QString& reason)
{
    if (m_pdfSessions && m_pdfSessions->releaseDeck(m_index))
        return true;
    qWarning().noquote() << reason << "could not release PDF ownership for deck" << m_index;
    return false;
}

DocumentStepResult DeckSourceSession::nextPdfPage()
{
    if (m_kind != Pdf || !m_pdfSessions)
        return {int(DocumentStepStatus::Failed), QString()};
    return m_pdfSessions->nextPage(m_index);
}

DocumentStepResult DeckSourceSession::previousPdfPage()
{
    if (m_kind != Pdf || !m_pdfSessions)
        return {int(DocumentStepStatus::Failed), QString()};
    return m_pdfSessions->previousPage(m_index);
}

PdfDeckStatus DeckSourceSession::pdfStatus() const
{
    if (m_kind != Pdf || !m_pdfSessions)
        return {};
    return m_pdfSessions->deckStatus(m_index);
}

} // namespace kelmar
