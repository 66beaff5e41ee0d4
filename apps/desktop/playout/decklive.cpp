// Live inputs on a deck: the picture of a shared capture session, and the deck's own mapped audio
// pipeline (an audio capture device, a camera's mapped device, or the audio of a network video or
// DeckLink input) into the deck's PROGRAM channel.

#include "playout/decksourcesession.h"

#include "audio/kelmaraudiosink.h"
#include "audio/kelmarwasapirawsrc.h"
#include "inputs/uvcsourcesessionmanager.h"
#include "playlist/liveaudiouri.h"
#include "videooutput/programgpuoutput.h"
#include "videooutput/programpipeline.h"

#include <QDebug>

namespace kelmar {

namespace {

// Index 0 gives deck-a and any other value deck-b. The name prefixes the mapped pipeline's
// elements and its channel, as in deck-a-uvc-audio-output playing into deck-a-audio.
const char* deckName(int index)
{
    return index == 0 ? "deck-a" : "deck-b";
}

// A plain copy of the mapped pipeline's pointers and their references. It lets releaseUvcAudio
// clear the members at once while the completion of the stop still knows what to unreference.
struct MappedElements {
    GstElement* pipeline = nullptr;
    GstBus* bus = nullptr;
    GstElement* volume = nullptr;
    GstElement* level = nullptr;
    GstElement* source = nullptr;
};

} // namespace

bool DeckSourceSession::isLiveAudio() const
{
    return isLiveAudioUri(m_livePath);
}

// Points the compositor layer back at the deck's own playbin. Without an output it returns false,
// and a document detach whose layer is attached then fails as well.
bool DeckSourceSession::attachOwnLayer(bool wait)
{
    if (!m_gpuOutput)
        return false;
    return wait ? m_gpuOutput->attachDeckLayer(m_index, m_playbin, m_videoAppSink)
                : m_gpuOutput->attachDeckLayerNoWait(m_index, m_playbin, m_videoAppSink);
}

// An audio device URI needs only the mapped pipeline; any other path takes its picture from the
// shared session and adds mapped audio if a key is left. Success only means Preparing: advanceLive
// decides when the input is ready.
bool DeckSourceSession::prepareLiveInput(const QString& path, const QString& secondText, double volume,
                                         GstClock* clock)
{
    // For a camera this is its mapped device, and empty means no sound. An audio URI replaces it
    // with its device id, a network video or DeckLink input with its own path, which
    // startMappedAudioInput recognises and feeds through an appsrc.
    QString audioKey = secondText;
    if (isLiveAudioUri(path))
        audioKey = liveAudioDeviceIdFromUri(path);
    else if (isNetworkVideoUri(path) || isDeckLinkUri(path))
        audioKey = path; // these inputs bring their own sound
    // Checked before beginSource releases the previous source. An empty key is an error only for a
    // pure audio input.
    if (path.isEmpty() || (isLiveAudioUri(path) && audioKey.isEmpty())) {
        m_lastError = QStringLiteral("UVC device identification is missing.");
        return false;
    }
    if (!beginSource(LiveInput))
        return false;
    if (m_gpuOutput)
        m_gpuOutput->clearDeckLayer(m_index);

    QString error;
    if (isLiveAudioUri(path)) {
        if (!startMappedAudioInput(audioKey, volume, clock, &error)) {
            m_status = Failed;
            m_lastError = error;
            return false;
        }
        m_livePath = path;
        m_livePaused = false;
        m_hasVideo = false;
        m_hasAudio = true;
        m_inMs = 0;
        m_outMs = -1;
        m_status = Preparing;
        m_lastError.clear();
        // The time limit of the audio branch, which advanceLive checks on each poll.
        m_deadline = QDeadlineTimer(m_preparationTimeoutMs, Qt::CoarseTimer);
        return true;
    }

    // A picture borrowed from the shared capture session: the deck takes no reference of its own.
    ProgramInput input;
    // The session manager is not null here, as beginSource refuses a live input without one.
    if (!m_uvcSessions->connectToOnAir(m_index, path, &input, &error)) {
        m_status = Failed;
        m_lastError = error; // empty: the device is busy, the load is tried again
        return false;
    }
    if (!m_gpuOutput || !m_gpuOutput->attachDeckLayer(m_index, input.pipeline, input.appSink)) {
        m_uvcSessions->releaseOnAirDeck(m_index);
        m_status = Failed;
        m_lastError = QStringLiteral("Could not connect the UVC feed to the standby player.");
        return false;
    }
    if (!audioKey.isEmpty() && !startMappedAudioInput(audioKey, volume, clock, &error)) {
        // The layer leaves the session's sink before the session is released, so the compositor is
        // not left pointing at a sink the deck no longer holds.
        attachOwnLayer(true);
        m_uvcSessions->releaseOnAirDeck(m_index);
        m_gpuOutput->clearDeckLayer(m_index);
        m_status = Failed;
        m_lastError = error.isEmpty() ? QStringLiteral("Could not start the mapped audio input.") : error;
        return false;
    }
    m_gpuOutput->setDeckLayerVisible(m_index, true);
    m_livePath = path;
    m_liveErrorSerial = 0;
    m_livePaused = false;
    m_hasVideo = false;
    m_hasAudio = !audioKey.isEmpty();
    m_inMs = 0;
    m_outMs = -1;
    m_status = Preparing;
    m_lastError.clear();
    return true;
}

void DeckSourceSession::advanceLive()
{
    if (isLiveAudio()) {
        GstState state = GST_STATE_VOID_PENDING;
        // The zero timeout makes this a query that does not wait. A change still under way leaves
        // the state below PLAYING and the deck stays Preparing; an expired deadline, a missing
        // pipeline or a failed change falls through to the failure below.
        if (m_mappedPipeline && !m_deadline.hasExpired()
            && gst_element_get_state(m_mappedPipeline, &state, nullptr, 0) != GST_STATE_CHANGE_FAILURE) {
            if (state == GST_STATE_PLAYING) {
                m_hasVideo = false;
                m_hasAudio = true;
                m_status = Ready;
            }
            return;
        }
        m_status = Failed;
        m_lastError = QStringLiteral("Could not prepare the live audio input.");
        return;
    }
    if (!m_uvcSessions || !m_uvcSessions->isSourcePlaying(m_livePath)) {
        m_status = Failed;
        if (m_lastError.isEmpty())
            m_lastError = QStringLiteral("Could not check whether the UVC input is ready.");
        return;
    }
    // No deadline: a camera is ready once its first frame is in the compositor.
    if (!m_gpuOutput || !m_gpuOutput->deckLayerHasFrame(m_index))
        return;
    m_hasVideo = true;
    // The mapped sound is not waited for: a camera turns Ready on its picture alone, even while
    // its audio pipeline is still starting.
    m_hasAudio = m_mappedPipeline != nullptr;
    m_status = Ready;
}

// Replaces the deck's mapped audio pipeline: stops the old one, builds the new one from a text
// description, sets device, gain, clock and bus handler, and only then starts it. An empty key
// just stops the old one and returns true.
bool DeckSourceSession::startMappedAudioInput(const QString& audioKey, double volume, GstClock* clock,
                                              QString* error)
{
    QString text;
    // The first text wins: a parse error already held in text is reported instead of the more
    // general message.
    auto fail = [&](const QString& message) {
        if (text.isEmpty())
            text = message;
        if (error)
            *error = text;
        return false;
    };
    if (error)
        error->clear();
    if (!releaseUvcAudio())
        return fail(QStringLiteral("Could not stop the previous mapped audio input."));
    if (audioKey.isEmpty())
        return true;
    const bool fedByReceiver = isNetworkVideoUri(audioKey) || isDeckLinkUri(audioKey);
    if (!fedByReceiver && !ensureWasapiRawSourceRegistered())
        return fail(QStringLiteral("The shared RAW audio input is unavailable."));

    const QString name = QString::fromLatin1(deckName(m_index));
    // Both the appsrc and the queue after it are bounded by time alone: 200000000 ns is 200 ms,
    // and the limits set to 0 are off. The leaky appsrc drops its oldest buffers when full, so
    // late sound does not pile up as delay.
    const QString source =
        fedByReceiver ? QStringLiteral("appsrc name=%1-uvc-audio-source is-live=true format=time do-timestamp=true "
                                       "block=false max-buffers=0 max-bytes=0 max-time=200000000 leaky-type=downstream ! ")
                      : QStringLiteral("kelmarwasapirawsrc name=%1-uvc-audio-source ! ");
    // The level element sits before the volume, so the meter shows the input whatever the item's
    // gain is. Its interval of 5000000 ns gives a message for every 5 ms of sound.
    const QString description =
        (source
         + QStringLiteral("queue max-size-buffers=0 max-size-bytes=0 max-size-time=200000000 ! audioconvert ! "
                          "audioresample ! audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! level "
                          "name=%1-uvc-input-audio-level post-messages=true interval=5000000 ! volume "
                          "name=%1-uvc-item-audio-volume ! kelmaraudiosink name=%1-uvc-audio-output channel=%1-audio "
                          "sync=true qos=false"))
            .arg(name);
    // A description that parses with errors would run half-built: any error fails the start.
    GstElement* pipeline = parseProgramPipeline(description.toUtf8(), &text);
    if (!text.isEmpty())
        qWarning().noquote() << "Failed to create mapped UVC audio pipeline:" << text;
    if (pipeline && !GST_IS_PIPELINE(pipeline)) {
        gst_object_unref(pipeline);
        pipeline = nullptr;
    }
    if (!pipeline)
        return fail(QStringLiteral("Could not create the mapped UVC audio pipeline."));
    // Turns the floating reference of a newly parsed pipeline into one the deck owns; the
    // completion in releaseUvcAudio drops it.
    gst_object_ref_sink(pipeline);
    m_mappedPipeline = pipeline;
    auto child = [&](const char* suffix) {
        // Each lookup returns a reference of its own, which has to be given back together with the
        // pipeline's.
        return gst_bin_get_by_name(GST_BIN(pipeline), (name + QLatin1String(suffix)).toUtf8().constData());
    };
    m_mappedSource = child("-uvc-audio-source");
    m_mappedLevel = child("-uvc-input-audio-level");
    m_mappedVolume = child("-uvc-item-audio-volume");
    m_mappedBus = gst_element_get_bus(pipeline);
    if (!m_mappedSource || !m_mappedLevel || !m_mappedVolume || !m_mappedBus) {
        fail(QStringLiteral("Could not create the mapped UVC audio elements."));
        // Also right for a partly filled set, since the completion there skips null pointers.
        releaseUvcAudio();
        return false;
    }
    if (!fedByReceiver)
        g_object_set(m_mappedSource, "device", audioKey.toUtf8().constData(), nullptr);
    // Set before the start, so that the first samples already have the item's gain.
    g_object_set(m_mappedVolume, "volume", volume, nullptr);
    if (clock)
        gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
    // The player's handler directly: it meters the level messages on the streaming threads.
    if (m_busHandler)
        gst_bus_set_sync_handler(m_mappedBus, m_busHandler, m_busHandlerContext, nullptr);
    m_mappedAudioKey = audioKey;
    // Only an outright failure counts here, as a live pipeline may still be changing state when
    // the call returns.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        fail(QStringLiteral("Could not start the mapped audio input."));
        releaseUvcAudio();
        return false;
    }
    // The receivers that feed a network video or DeckLink input's sound come with their add-ons; until
    // then such a deck's mapped audio stays silent.
    return true;
}

// Starts the stop and does not wait for NULL here. False means that the stop has already ended
// unconfirmed; a stop still running returns true, so a caller that needs the end must look at
// m_mappedAudioStop, as prepare does.
bool DeckSourceSession::releaseUvcAudio()
{
    if (!m_mappedPipeline)
        return true;
    // The handler goes first, so messages of the teardown no longer reach the player.
    if (m_mappedBus)
        gst_bus_set_sync_handler(m_mappedBus, nullptr, nullptr, nullptr);
    const QByteArray sinkName = QByteArray(deckName(m_index)) + "-uvc-audio-output";
    if (GstElement* sink = gst_bin_get_by_name(GST_BIN(m_mappedPipeline), sinkName.constData())) {
        // The channel's receiver stops waiting for this sender before the pipeline has stopped.
        detachAudioBridgeSender(sink);
        gst_object_unref(sink);
    }
    MappedElements held{m_mappedPipeline, m_mappedBus, m_mappedVolume, m_mappedLevel, m_mappedSource};
    // With the members cleared, a second call returns true at once and a new pipeline can be built
    // while the old one is still stopping.
    m_mappedPipeline = nullptr;
    m_mappedBus = nullptr;
    m_mappedVolume = nullptr;
    m_mappedLevel = nullptr;
    m_mappedSource = nullptr;
    // Released only once NULL is confirmed; otherwise they stay referenced for good.
    m_mappedAudioStop = startPipelineStop(
        held.pipeline,
        [held] {
            for (GstObject* object : {GST_OBJECT(held.bus), GST_OBJECT(held.volume), GST_OBJECT(held.level),
                                      GST_OBJECT(held.source), GST_OBJECT(held.pipeline)}) {
                if (object)
                    gst_object_unref(object);
            }
        },
        m_mappedAudioStopGate);
    m_mappedAudioKey.clear();
    return !(m_mappedAudioStop->isFinished() && !m_mappedAudioStop->isConfirmed());
}

} // namespace kelmar
