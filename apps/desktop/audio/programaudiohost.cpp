/*
 * Runs the PROGRAM output for the playout engine and feeds its meters. start builds the output and
 * asks for the first device switch; after that poll has to be called repeatedly, because it
 * collects a finished switch and starts the next. Level messages are taken on the thread that
 * posts them and never reach the bus queue, while errors wait there for poll. Delay and equalizer
 * calls for the ON AIR item are dropped, not remembered, while m_onAirDeck is -1.
 */
#include "audio/programaudiohost.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace kelmar {

ProgramAudioHost::~ProgramAudioHost()
{
    shutdown();
    if (m_deckPipeline)
        gst_object_unref(m_deckPipeline);
}

bool ProgramAudioHost::start(const QString& deviceId, const char* sinkFactory, GstElement* bgmInputLevel)
{
    if (!m_output.start(&ProgramAudioHost::busSyncHandler, this, deviceId, sinkFactory))
        return false;
    // Fixing the clock also sets the pipeline's fixed-clock flag, which playFromNow checks before
    // it sets a base time of its own.
    GstClock* clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(m_output.pipeline()), clock);
    gst_object_unref(clock);
    // Before the first switch can bring the pipeline to PLAYING: streaming threads read these.
    m_levels.setOutputLevelElements(m_output.programLevel(), bgmInputLevel, m_output.bgmPostFaderLevel());
    // The switch runs on a worker, so true means that the output was built, not that it already
    // plays.
    m_output.applyOutputDevice(true);
    return true;
}

QString ProgramAudioHost::pollBus()
{
    QString newest;
    GstBus* bus = m_output.bus();
    if (!bus)
        return newest;
    // Empties the bus without waiting: each error is logged, a later one replaces newest, and
    // other messages are just freed.
    while (GstMessage* message = gst_bus_pop(bus)) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(message, &error, &debug);
            newest = QString::fromUtf8(error && error->message ? error->message : "Unknown GStreamer error");
            qWarning().noquote() << "program output" << "error:" << QString::fromUtf8(error ? error->message : "")
                                 << QString::fromUtf8(debug ? debug : "");
            if (error)
                g_error_free(error);
            g_free(debug);
            m_output.markOutputFailed();
        }
        gst_message_unref(message);
    }
    return newest;
}

QString ProgramAudioHost::poll(bool restartAllowed)
{
    // While a switch is in flight its collection reads the bus, so the poll leaves it alone.
    const QString error = m_output.hasPendingDeviceChange() ? QString() : pollBus();
    // Comes after the bus read, so an error found in this poll has already marked the output
    // failed and no switch starts on top of it.
    m_output.applyOutputDevice(restartAllowed && !m_shutDown);
    return error;
}

bool ProgramAudioHost::shutdown()
{
    m_shutDown = true;
    return m_output.stop();
}

void ProgramAudioHost::setOnAirDeck(int deck, GstElement* deckPipeline, GstElement* deckInputLevel)
{
    // The old deck goes off before the new one comes on. Passing the same deck again takes it off
    // and on once more.
    if (m_onAirDeck == 0 || m_onAirDeck == 1)
        m_output.setDeckOnAir(m_onAirDeck, false);
    m_onAirDeck = (deck == 0 || deck == 1) ? deck : -1;
    GstElement* previous = m_deckPipeline;
    m_deckPipeline = deckPipeline ? GST_ELEMENT(gst_object_ref(deckPipeline)) : nullptr;
    if (previous)
        gst_object_unref(previous);
    const bool onAir = m_onAirDeck >= 0;
    if (onAir)
        m_output.setDeckOnAir(m_onAirDeck, true);
    // The two level elements come from different places: the caller hands in the deck's input
    // level, the output owns the item level.
    m_levels.setDeckLevelElements(deckInputLevel, onAir ? m_output.deckLevelElement(m_onAirDeck) : nullptr, onAir);
}

GstBusSyncReply ProgramAudioHost::busSyncHandler(GstBus*, GstMessage* message, gpointer user)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT) {
        const GstStructure* structure = gst_message_get_structure(message);
        if (structure && gst_structure_has_name(structure, "level")) {
            static_cast<ProgramAudioHost*>(user)->m_levels.handleLevelMessage(message);
            // A handler that answers GST_BUS_DROP has to free the message itself.
            gst_message_unref(message);
            return GST_BUS_DROP;
        }
    }
    return GST_BUS_PASS;
}

void ProgramAudioHost::setOnAirItemDelayFrames(int frames)
{
    if (m_onAirDeck >= 0)
        m_output.setItemDelayFrames(m_onAirDeck, frames);
}

void ProgramAudioHost::setMasterDelayFrames(int frames)
{
    m_output.setProgramDelayFrames(frames);
}

void ProgramAudioHost::setOnAirItemEq(double lowDb, double midDb, double highDb)
{
    if (m_onAirDeck >= 0)
        m_output.setDeckItemEq(m_onAirDeck, lowDb, midDb, highDb);
}

void ProgramAudioHost::setMasterEq(double lowDb, double midDb, double highDb)
{
    m_output.setMasterEq(lowDb, midDb, highDb);
}

void ProgramAudioHost::setMasterVolume(double linearGain)
{
    m_output.setMasterVolume(linearGain);
}

void ProgramAudioHost::setMasterMuted(bool muted)
{
    m_output.setMasterMuted(muted);
}

// NaN becomes 0 because std::clamp would let it through; 2.5 is stored as 2.0.
void ProgramAudioHost::setItemVolume(double linearGain)
{
    // The item fader lives in the deck's own pipeline; the engine applies the stored gain there.
    m_itemVolume = std::isnan(linearGain) ? 0.0 : std::clamp(linearGain, 0.0, 2.0);
}

void ProgramAudioHost::setBgmMetering(bool on)
{
    m_levels.setBgmMetering(on);
}

TimedMeters ProgramAudioHost::takeTimedMeters()
{
    return m_levels.takeTimedMeters(m_deckPipeline, m_output.pipeline());
}

} // namespace kelmar
