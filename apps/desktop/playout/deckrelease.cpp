// Taking a deck's source out of use: OFF AIR, the standby's replacement and the previous ON AIR
// deck after a TAKE. A release that cannot finish leaves the source fields for a later retry.

#include "playout/decksourcesession.h"

#include "inputs/uvcsourcesessionmanager.h"
#include "videooutput/programgpuoutput.h"

#include <QDebug>

namespace kelmar {

void DeckSourceSession::drainBus()
{
    if (!m_bus)
        return;
    while (GstMessage* message = gst_bus_pop(m_bus))
        gst_message_unref(message);
}

bool DeckSourceSession::releaseForOffAir()
{
    clearDeferred();
    if (m_kind == File)
        return replaceFilePipeline();
    if (isPreparing())
        return false;
    bool ok = true;
    if (m_playbin) {
        if (gst_element_set_state(m_playbin, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE) {
            ok = false;
            qWarning().noquote() << "OFF AIR completed, but deck rejected GST_STATE_NULL for deck" << m_index;
        }
        g_object_set(m_playbin, "uri", nullptr, nullptr);
    }
    if (m_kind == LiveInput && !releaseLiveVideo()) {
        ok = false;
        qWarning().noquote() << "OFF AIR completed, but UVC deck detach failed for deck" << m_index;
    }
    if (m_kind == Pdf && m_pdfSessions) {
        m_pdfSessions->stopOutput(m_index);
        if (!detachPdf(true, QStringLiteral("OFF AIR"))) {
            ok = false;
            qWarning().noquote() << "OFF AIR completed, but PDF deck detach failed for deck" << m_index;
        }
    }
    if (m_kind == PowerPoint
        && (!m_powerPointSessions
            || !detachPowerPoint(true, QStringLiteral("OFF AIR completed, but PowerPoint deck teardown did not confirm for deck")))) {
        ok = false;
        qWarning().noquote() << "OFF AIR completed, but PowerPoint deck detach failed for deck" << m_index;
    }
    if (!releaseUvcAudio()) {
        ok = false;
        qWarning().noquote() << "OFF AIR completed, but mapped UVC audio teardown did not confirm for deck" << m_index;
    }
    if (m_gpuOutput)
        m_gpuOutput->clearDeckLayer(m_index);
    m_hasVideo = false;
    m_hasAudio = false;
    if (!ok) {
        qWarning().noquote() << "OFF AIR retained deck ownership for cleanup retry on deck" << m_index;
        return false;
    }
    resetSourceFields();
    return true;
}

bool DeckSourceSession::releaseSource(bool fileFollows)
{
    clearDeferred();
    if (m_kind == File)
        return replaceFilePipeline(fileFollows);
    if (isPreparing())
        return false;
    m_preparation.reset();
    if (!m_playbin || gst_element_set_state(m_playbin, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE)
        return false;
    if (m_kind == LiveInput && (!m_gpuOutput || !m_uvcSessions || !releaseLiveVideo()))
        return false;
    if (m_kind == Pdf && (!m_gpuOutput || !m_pdfSessions || !detachPdf(true, QStringLiteral("CUE deck replacement"))))
        return false;
    if (m_kind == PowerPoint
        && (!m_gpuOutput || !m_powerPointSessions
            || !detachPowerPoint(true, QStringLiteral("PowerPoint deck teardown did not confirm for deck"))))
        return false;
    if (!releaseUvcAudio())
        return false;
    resetSourceFields();
    if (m_gpuOutput) {
        m_gpuOutput->setDeckLayerVisible(m_index, true);
        m_gpuOutput->clearDeckLayer(m_index);
    }
    g_object_set(m_playbin, "uri", nullptr, nullptr);
    return true;
}

bool DeckSourceSession::releaseAfterTake()
{
    if (m_kind == File)
        return replaceFilePipeline();
    bool released = m_kind == Idle;
    if (m_kind == LiveInput && releaseLiveVideo() && releaseUvcAudio()) {
        m_livePath.clear();
        m_liveErrorSerial = 0;
        m_livePaused = false;
        released = true;
    }
    if (m_kind == Pdf && m_pdfSessions) {
        m_pdfSessions->stopOutput(m_index);
        // The session goes only once the layer reads the deck's own sink again; until then it is
        // kept for the next release, and the TAKE itself is complete.
        if (detachPdf(false, QStringLiteral("TAKE standby"))) {
            m_pdfPath.clear();
            m_pdfErrorSerial = 0;
            m_documentLayerAttached = false;
            m_kind = Idle;
            m_hasVideo = false;
        } else {
            qWarning().noquote() << "TAKE completed, but PDF deck detach remains pending for deck" << m_index;
        }
        released = true;
    }
    if (m_kind == PowerPoint) {
        released = m_powerPointSessions
                   && detachPowerPoint(true, QStringLiteral("PowerPoint standby teardown did not confirm for deck"));
        m_powerPointPath.clear();
        m_powerPointErrorSerial = 0;
        if (released) {
            m_kind = Idle;
            m_hasVideo = false;
        }
    }
    if (released && m_gpuOutput)
        m_gpuOutput->clearDeckLayer(m_index);
    return released;
}

// The compositor's layer goes back to the deck's own playbin before the capture session lets the
// deck's branch go, so the renderer never reads a sink that is being released.
bool DeckSourceSession::releaseLiveVideo()
{
    if (!m_uvcSessions || !attachOwnLayer(true))
        return false;
    if (!isLiveAudio())
        m_uvcSessions->releaseOnAirDeck(m_index);
    return true;
}

} // namespace kelmar
