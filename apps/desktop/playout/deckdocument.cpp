// PDF documents on a deck: the session a PDF manager runs for the deck, whose pipeline the deck
// points its compositor layer at while the item is prepared or ON AIR.

#include "playout/decksourcesession.h"

#include "videooutput/programgpuoutput.h"

#include <QDebug>

namespace kelmar {

bool DeckSourceSession::preparePdf(const QString& path)
{
    if (path.isEmpty() || !m_pdfSessions) {
        m_lastError = QStringLiteral("PDF playback is unavailable.");
        return false;
    }
    if (!beginSource(Pdf))
        return false;
    if (m_gpuOutput)
        m_gpuOutput->clearDeckLayer(m_index);
    QString error;
    if (!m_pdfSessions->startSession(m_index, path, &error)) {
        m_status = Failed;
        m_lastError = error;
        return false;
    }
    m_documentLayerAttached = false;
    m_pdfPath = path;
    m_pdfErrorSerial = 0;
    m_hasVideo = false;
    m_hasAudio = false;
    m_inMs = 0;
    m_outMs = -1;
    m_status = Preparing;
    m_lastError.clear();
    return true;
}

// No deadline: a document is ready once its first page is in the compositor, or fails through
// its session's error channel.
void DeckSourceSession::advanceDocument()
{
    if (!m_pdfSessions) {
        m_status = Failed;
        m_lastError = QStringLiteral("PDF source manager is unavailable.");
        return;
    }
    if (!m_documentLayerAttached) {
        const DocumentDeckElements elements = m_pdfSessions->deckElements(m_index);
        if (!elements.pipeline || !elements.sink)
            return;
        if (!m_gpuOutput || !m_gpuOutput->attachDeckLayer(m_index, elements.pipeline, elements.sink)) {
            m_status = Failed;
            m_lastError = QStringLiteral("Could not prepare PDF for ON AIR.");
            return;
        }
        m_documentLayerAttached = true;
        m_gpuOutput->setDeckLayerVisible(m_index, true);
    }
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
