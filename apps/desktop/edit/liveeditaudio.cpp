/*
 * Runs the audio of one live input through a GStreamer pipeline that meters it, applies equaliser
 * and volume, and copies samples to the PFL feed on the way. start builds and plays the pipeline,
 * poll has to be called repeatedly to turn bus messages into readings and notice an ending, and
 * stop releases everything and is also the cleanup for a start that fails halfway. The streaming
 * thread meets the rest only through the shared probe state, whose writing flag stop clears first.
 */
#include "edit/liveeditaudio.h"

#include "edit/editpflfeed.h"

#include "audio/kelmaraudioeffects.h"
#include "audio/kelmarwasapirawsrc.h"
#include "audio/threebandequalizer.h"
#include "inputs/liveinputkinds.h"
#include "playlist/playlisttypes.h"
#include "playout/asyncpipelinestop.h"

#include <cmath>

namespace kelmar {

double gainFromTenthsDb(int tenthsDb)
{
    // The divisor 200 is 10 tenths per dB times 20 dB per decade of amplitude: -200 gives 10^-1 =
    // 0.1 and 0 gives 1.0, while -959 is the last value that is not cut to zero.
    return tenthsDb < -959 ? 0.0 : std::pow(10.0, double(tenthsDb) / 200.0);
}

namespace LiveEditAudio {

namespace {

// 200 ms, ten times the 20 ms interval of the level elements, so a few late messages do not make
// the meter drop.
constexpr std::uint64_t kReadingHoldNs = 200000000;

// With block=false the pushing thread does not wait for room; once 200 ms are queued,
// leaky-type=downstream drops the oldest audio, which bounds the delay.
constexpr char kAppSourceHead[] =
    "appsrc name=edit-live-source is-live=true format=time do-timestamp=true block=false max-buffers=0 max-bytes=0 "
    "max-time=200000000 leaky-type=downstream ! ";
constexpr char kRawSourceHead[] = "kelmarwasapirawsrc name=edit-live-source ! ";
// The element names here must match the lookups in start. The caps filter fixes the sample format
// ahead of both meters and the PFL probe, whatever the source delivers.
constexpr char kChain[] =
    "queue max-size-buffers=0 max-size-bytes=0 max-size-time=200000000 ! audioconvert ! audioresample ! "
    "audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! "
    "level name=edit-live-input-level post-messages=true interval=20000000 ! "
    "kelmaraudioeffects name=edit-live-effects slot=edit ! volume name=edit-live-volume ! "
    "level name=edit-live-output-level post-messages=true interval=20000000 ! "
    "fakesink sync=true qos=false enable-last-sample=false";

void fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// The player's PFL writer behind the tap's own share of the state: nothing at all once stopped.
GstPadProbeReturn tapProbe(GstPad* pad, GstPadProbeInfo* info, gpointer userData)
{
    // This copy holds a reference for the whole call, so the state outlives a stop() that drops
    // the tap's own share meanwhile.
    const std::shared_ptr<PflProbeState> state = *static_cast<std::shared_ptr<PflProbeState>*>(userData);
    if (!state->writing.load(std::memory_order_acquire))
        return GST_PAD_PROBE_OK;
    return EditPflFeed::pushSamples(pad, info, state.get());
}

// Keeps the louder value of each channel, so a short peak survives when several messages arrive
// between two polls: -12 dB followed by -3 dB reads -3 dB.
void mergeReading(LevelReading* into, const LevelReading& reading)
{
    into->left = std::max(into->left, reading.left);
    into->right = std::max(into->right, reading.right);
    into->over = into->over || reading.over;
}

} // namespace

Tap::Tap(std::shared_ptr<EditPflFeed> feed) : m_feed(std::move(feed)) {}

Tap::~Tap()
{
    stop();
}

bool Tap::start(const QString& source, const PlaylistItemSettings& settings, QString* error)
{
    // Comes before the empty check, so starting with an empty source also ends the input that was
    // running.
    stop();
    if (source.isEmpty())
        return true;
    if (!registerAudioEffectsElement()) {
        fail(error, QStringLiteral("EDIT audio effects are unavailable."));
        return false;
    }
    // Network and DeckLink audio is pushed into an appsrc by a receiver; any other source is taken
    // as a device id that the raw source element opens itself.
    const bool appSource = isNetworkVideoUri(source) || isDeckLinkUri(source);
    if (!appSource && !ensureWasapiRawSourceRegistered()) {
        fail(error, QStringLiteral("The shared RAW audio input is unavailable."));
        return false;
    }
    const QByteArray description = QByteArray(appSource ? kAppSourceHead : kRawSourceHead) + kChain;
    GError* parseError = nullptr;
    GstElement* element = gst_parse_launch(description.constData(), &parseError);
    QString parseText;
    if (parseError) {
        parseText = QString::fromUtf8(parseError->message);
        g_error_free(parseError);
    }
    // gst_parse_launch returns a floating reference; sinking it makes it one this code owns and
    // must release.
    if (element)
        gst_object_ref_sink(element);
    if (!element || !GST_IS_PIPELINE(element)) {
        if (element)
            gst_object_unref(element);
        stop();
        fail(error, parseText);
        return false;
    }
    // From here the members own the references, so each later failure goes through stop(), which
    // copes with a partly filled set.
    m_pipeline = element;
    GstBin* bin = GST_BIN(m_pipeline);
    m_sourceElement = gst_bin_get_by_name(bin, "edit-live-source");
    m_effectsElement = gst_bin_get_by_name(bin, "edit-live-effects");
    m_volumeElement = gst_bin_get_by_name(bin, "edit-live-volume");
    m_inputLevelElement = gst_bin_get_by_name(bin, "edit-live-input-level");
    m_outputLevelElement = gst_bin_get_by_name(bin, "edit-live-output-level");
    m_bus = gst_element_get_bus(m_pipeline);
    if (!m_sourceElement || !m_effectsElement || !m_volumeElement || !m_inputLevelElement || !m_outputLevelElement ||
        !m_bus) {
        stop();
        fail(error, QStringLiteral("Could not create the EDIT live audio elements."));
        return false;
    }
    if (!appSource) // a property, never part of the description: a device id cannot add elements
        g_object_set(m_sourceElement, "device", source.toUtf8().constData(), nullptr);
    // Set before the pipeline plays, so the first samples already carry the item's equaliser and
    // volume.
    applyNominalAudio(settings);

    m_state = std::make_shared<PflProbeState>(m_feed, m_pipeline);
    // The volume element's sink pad lies after the effects and before the gain, so the PFL feed
    // gets equalised sound that the nominal volume does not alter.
    GstPad* pad = gst_element_get_static_pad(m_volumeElement, "sink");
    gulong probe = 0;
    if (pad && m_feed) {
        // Flush events need their own flag because the downstream event flag does not include
        // them. The probe owns a heap copy of the shared pointer, which the destroy callback
        // deletes when the probe goes.
        probe = gst_pad_add_probe(
            pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                 GST_PAD_PROBE_TYPE_EVENT_FLUSH),
            tapProbe, new std::shared_ptr<PflProbeState>(m_state),
            [](gpointer held) { delete static_cast<std::shared_ptr<PflProbeState>*>(held); });
    }
    if (pad)
        gst_object_unref(pad);
    // Zero stands for a missing pad, a null feed or a refused probe, so m_feed can be used without
    // a check further down.
    if (!probe) {
        stop();
        fail(error, QStringLiteral("Could not create the EDIT live PFL tap."));
        return false;
    }
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        stop();
        fail(error, QStringLiteral("Could not start the EDIT live audio input."));
        return false;
    }
    const LiveInputKindServices kinds = liveInputKindServices();
    if (isDeckLinkUri(source) && kinds.createDeckLinkAudioReceiver)
        m_deckLinkReceiver = kinds.createDeckLinkAudioReceiver(source, m_sourceElement);
    else if (isNetworkVideoUri(source) && kinds.createNetworkVideoAudioReceiver)
        m_networkVideoReceiver = kinds.createNetworkVideoAudioReceiver(source, m_sourceElement);
    m_feed->setSourceActive(true);
    return true;
}

void Tap::applyNominalAudio(const PlaylistItemSettings& settings)
{
    // The equaliser takes dB, so -35 tenths becomes -3.5, whereas the volume property below takes
    // a linear factor.
    if (m_effectsElement)
        setEqualizerBandGains(m_effectsElement, settings.nominalEqLowTenthsDb / 10.0,
                              settings.nominalEqMidTenthsDb / 10.0, settings.nominalEqHighTenthsDb / 10.0);
    if (m_volumeElement)
        g_object_set(m_volumeElement, "volume", gainFromTenthsDb(settings.nominalVolumeTenthsDb), nullptr);
}

void Tap::poll(QString* error)
{
    if (!m_bus)
        return;
    LevelReading input;
    LevelReading output;
    bool inputSeen = false;
    bool outputSeen = false;
    QString ended;
    // gst_bus_pop does not wait and returns null once the bus is empty; each message it returns is
    // owned here and unreferenced at the end of the pass.
    while (GstMessage* message = gst_bus_pop(m_bus)) {
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ELEMENT: {
            // Both meters post messages of the same name, so only the sending element tells input
            // from output.
            const bool fromInput = GST_MESSAGE_SRC(message) == GST_OBJECT(m_inputLevelElement);
            const bool fromOutput = GST_MESSAGE_SRC(message) == GST_OBJECT(m_outputLevelElement);
            LevelReading reading;
            if ((fromInput || fromOutput) && readLevelMessage(message, &reading)) {
                mergeReading(fromInput ? &input : &output, reading);
                (fromInput ? inputSeen : outputSeen) = true;
            }
            break;
        }
        case GST_MESSAGE_EOS:
            if (error)
                ended = QStringLiteral("EDIT live audio input ended.");
            break;
        case GST_MESSAGE_ERROR:
            if (error) {
                GError* gerror = nullptr;
                gst_message_parse_error(message, &gerror, nullptr);
                ended = gerror && gerror->message && *gerror->message ? QString::fromUtf8(gerror->message)
                                                                      : QStringLiteral("EDIT live audio input ended.");
                if (gerror)
                    g_error_free(gerror);
            }
            break;
        default:
            break;
        }
        gst_message_unref(message);
    }
    const std::uint64_t now = std::uint64_t(pfl::steadyClockNs());
    // Without a new message the last reading stays until it is more than 200 ms old: one taken at
    // 1000 ms still shows at 1150 ms and is reset to -60 dB by a poll at 1201 ms.
    if (inputSeen) {
        m_inputReading = input;
        m_inputReadingNs = now;
    } else if (now - m_inputReadingNs > kReadingHoldNs) {
        m_inputReading = {};
    }
    if (outputSeen) {
        m_outputReading = output;
        m_outputReadingNs = now;
    } else if (now - m_outputReadingNs > kReadingHoldNs) {
        m_outputReading = {};
    }
    // Waits until the bus is drained, because stop() releases the bus that the loop reads. The
    // text is only filled when error is non-null, which makes the assignment valid.
    if (!ended.isEmpty()) {
        *error = ended;
        stop();
    }
    m_pendingStops.removeIf([](const std::shared_ptr<AsyncPipelineStop>& stop) { return stop->isConfirmed(); });
}

void Tap::stop()
{
    if (m_state) {
        // The release store pairs with the acquire load in tapProbe. It comes before the
        // generation changes, so probe calls that see it add nothing to the feed.
        m_state->writing.store(false, std::memory_order_release);
        m_state.reset();
    }
    if (m_feed) {
        m_feed->setSourceActive(false);
        m_feed->bumpGeneration();
    }
    // The receivers were given m_sourceElement, so they go before the tap lets go of that element.
    m_networkVideoReceiver.reset();
    m_deckLinkReceiver.reset();
    for (GstElement** element :
         {&m_sourceElement, &m_effectsElement, &m_volumeElement, &m_inputLevelElement, &m_outputLevelElement}) {
        if (*element)
            gst_object_unref(*element);
        *element = nullptr;
    }
    if (m_bus)
        gst_object_unref(m_bus);
    m_bus = nullptr;
    if (m_pipeline) {
        // The pipeline's shutdown is tracked in this list rather than awaited here, so a new start
        // can follow while an older pipeline is still stopping.
        m_pendingStops.append(AsyncPipelineStop::start(m_pipeline, {}, {}));
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
    }
    m_inputReading = {};
    m_outputReading = {};
    m_inputReadingNs = 0;
    m_outputReadingNs = 0;
}

bool Tap::isStopped() const
{
    for (const std::shared_ptr<AsyncPipelineStop>& stop : m_pendingStops)
        if (!stop->isFinished())
            return false;
    return true;
}

} // namespace LiveEditAudio
} // namespace kelmar
