// The hand-over at the end of the ON AIR file: the prepared standby file is started ahead, on the
// pipeline clock, so that its first sample and frame follow the ON AIR file's last ones; the TAKE
// that the end brings then switches nothing that is heard or seen. A standby still preparing is
// started by the thread that finishes its preparation, not by a later poll.

#include "playout/dualdeckplayer_p.h"

#include "audio/programaudiooutput.h"
#include "videooutput/programgpuoutput.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelmar {

namespace {

// The standby's state change to PLAYING and its sinks' first wait must be over before the end: a
// later start would be late at the mix.
constexpr GstClockTime kShortestLead = 40 * GST_MSECOND;
// Further ahead the ON AIR file may well still be paused or sought; the control cues in the last second.
constexpr GstClockTime kLongestLead = 5 * GST_SECOND;

// How long after its running time a pipeline's frame is seen and its sound heard: the latency its
// sinks were (or will be, on PLAYING) given. A deck's sound covers the PROGRAM road after it, a deck
// without sound only its picture's draw; 0 when the pipeline cannot tell.
GstClockTime pipelineLatency(GstElement* pipeline)
{
    GstQuery* query = gst_query_new_latency();
    GstClockTime latency = 0;
    if (gst_element_query(pipeline, query)) {
        gboolean live = FALSE;
        GstClockTime min = 0, max = GST_CLOCK_TIME_NONE;
        gst_query_parse_latency(query, &live, &min, &max);
        if (GST_CLOCK_TIME_IS_VALID(min))
            latency = min;
    }
    gst_query_unref(query);
    // A latency set on the pipeline goes to the sinks in place of the one found.
    const GstClockTime configured = gst_pipeline_get_latency(GST_PIPELINE(pipeline));
    return GST_CLOCK_TIME_IS_VALID(configured) ? configured : latency;
}

} // namespace

GstClockTime DualDeckPlayer::Impl::onAirEndsAt()
{
    DeckSourceSession* deck = onAir();
    if (!deck || deck->kind() != DeckSourceSession::File || onAirStopped || !deck->isSourceRunning())
        return GST_CLOCK_TIME_NONE;
    const std::optional<GstSegment> segment = deck->playingSegment();
    GstElement* pipeline = deck->playbin();
    if (!segment || segment->rate <= 0.0 || !pipeline)
        return GST_CLOCK_TIME_NONE;
    GstClockTime end = GST_CLOCK_TIME_NONE;
    if (deck->outMs() >= 0)
        end = GstClockTime(deck->outMs()) * GST_MSECOND;
    else if (const GstClockTime duration = deck->durationNs(); GST_CLOCK_TIME_IS_VALID(duration) && duration > 0)
        end = duration;
    if (!GST_CLOCK_TIME_IS_VALID(end))
        return GST_CLOCK_TIME_NONE;
    if (GST_CLOCK_TIME_IS_VALID(segment->stop))
        end = std::min<GstClockTime>(end, segment->stop);
    const GstClockTime running = gst_segment_to_running_time(&*segment, GST_FORMAT_TIME, end);
    const GstClockTime base = gst_element_get_base_time(pipeline);
    if (!GST_CLOCK_TIME_IS_VALID(running) || !GST_CLOCK_TIME_IS_VALID(base))
        return GST_CLOCK_TIME_NONE;
    // Its last frame is seen and its last sound heard at base time + running time + its latency.
    return base + running + pipelineLatency(pipeline);
}

namespace {

// What a cued start does to the compositor, the PROGRAM mix and the deck's pipeline; all of it may
// run on any thread.
struct HandOver {
    ProgramGpuOutput* gpu = nullptr;
    ProgramAudioOutput* audio = nullptr;
    int deck = -1;
    int under = -1; // the ON AIR deck's layer, left under the incoming one; -1 without a picture
    float opacity = 1.f;
    GstClockTime endsAt = GST_CLOCK_TIME_NONE;
};

enum class StartAtEnd { Refused, Started, Broken };

StartAtEnd startAt(GstElement* pipeline, const HandOver& h, bool hasVideo, bool hasAudio);

// One line per cued start: how far ahead of the end it was made, and by which road.
StartAtEnd startAtEnd(GstElement* pipeline, const HandOver& h, bool hasVideo, bool hasAudio, bool byPoll)
{
    const GstClockTime now = systemClockNow();
    const StartAtEnd result = startAt(pipeline, h, hasVideo, hasAudio);
    const qint64 leadMs =
        GST_CLOCK_TIME_IS_VALID(h.endsAt) ? (qint64(h.endsAt) - qint64(now)) / qint64(GST_MSECOND) : -1;
    // The poll tries again each tick: only what it made is told.
    if (result == StartAtEnd::Refused && byPoll)
        return result;
    const char* outcome = result == StartAtEnd::Started  ? "started"
                          : result == StartAtEnd::Broken ? "refused-by-pipeline"
                                                         : "not-made";
    qInfo().noquote() << "HANDOVER cue deck=" << h.deck << "by=" << (byPoll ? "poll" : "preparation")
                      << "leadMs=" << leadMs << "result=" << outcome;
    return result;
}

StartAtEnd startAt(GstElement* pipeline, const HandOver& h, bool hasVideo, bool hasAudio)
{
    // Only a deck paused with nothing pending starts at once (one prerolling again after a
    // withdrawal waits for a later call).
    GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    if (!pipeline || gst_element_get_state(pipeline, &state, &pending, 0) != GST_STATE_CHANGE_SUCCESS
        || state != GST_STATE_PAUSED || pending != GST_STATE_VOID_PENDING)
        return StartAtEnd::Refused;
    const std::optional<GstSegment> segment = playingSegmentOf(pipeline, hasAudio);
    if (!segment || segment->rate <= 0.0 || !GST_CLOCK_TIME_IS_VALID(h.endsAt))
        return StartAtEnd::Refused;
    const GstClockTime first = gst_segment_to_running_time(&*segment, GST_FORMAT_TIME, segment->start);
    // Its own latency, not the ON AIR deck's: decks with and without sound differ by the sound's road.
    const GstClockTime latency = pipelineLatency(pipeline);
    const GstClockTime now = systemClockNow();
    if (!GST_CLOCK_TIME_IS_VALID(first) || h.endsAt < now + kShortestLead || h.endsAt > now + kLongestLead
        || h.endsAt < first + latency)
        return StartAtEnd::Refused;
    if (hasVideo) {
        // The prepared frame goes, so the layer is empty (and draws nothing) until the first frame is due.
        h.gpu->waitDeckLayerIdle(h.deck);
        h.gpu->setDeckLayerVisible(h.deck, true);
        h.gpu->setDeckMix(h.deck, h.opacity, h.under, h.under >= 0 ? 1.f : 0.f);
    }
    // Both channels are open across the end: each carries sound only on its own side of it.
    h.audio->setDeckOnAir(h.deck, hasAudio);
    // The deck's timeline starts at the ON AIR file's end, not when it is asked to play.
    gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
    gst_element_set_base_time(pipeline, h.endsAt - first - latency);
    const GstStateChangeReturn result = gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // Any valid start time: a later pause and play keep the timeline running as usual again.
    gst_element_set_start_time(pipeline, 0);
    // Only a prerolled deck starts at once; one that would wait could not keep the time.
    return result == GST_STATE_CHANGE_SUCCESS ? StartAtEnd::Started : StartAtEnd::Broken;
}

} // namespace

bool DualDeckPlayer::cueStandbyAtOnAirEnd(float opacity)
{
    d->settleArmedStart(false);
    const int standby = d->standbyDeck;
    const int current = d->onAirDeck.load();
    if (!d->available() || !d->gpuOutput || d->crossfade.running || !d->validDeck(standby) || standby == current)
        return false;
    if (d->cuedStart.deck == standby || d->armedStart.deck == standby)
        return true;
    DeckSourceSession& incoming = d->decks[standby];
    if (incoming.kind() != DeckSourceSession::File)
        return false;
    HandOver handOver;
    handOver.gpu = d->gpuOutput.get();
    handOver.audio = &d->audio.output();
    handOver.deck = standby;
    handOver.under = d->validDeck(current) && d->decks[current].hasVideo() ? current : -1;
    handOver.opacity = std::clamp(opacity, 0.f, 1.f);
    handOver.endsAt = d->onAirEndsAt();
    if (!GST_CLOCK_TIME_IS_VALID(handOver.endsAt))
        return false;

    if (d->standbyStatus == DeckSourceSession::Preparing) {
        // A file request still waiting for the poll starts preparing now.
        d->pollStandbyPreparation();
        if (d->standbyStatus == DeckSourceSession::Preparing) {
            // The thread that finishes the preparation starts the deck, however busy this one is.
            auto broken = std::make_shared<std::atomic<bool>>(false);
            GstElement* playbin = incoming.playbin();
            if (!playbin)
                return false;
            std::shared_ptr<GstElement> pipeline(GST_ELEMENT(gst_object_ref(playbin)),
                                                 [](GstElement* p) { gst_object_unref(p); });
            const bool armed = incoming.armPreparedStart([handOver, pipeline, broken](bool hasVideo, bool hasAudio) {
                const StartAtEnd result = startAtEnd(pipeline.get(), handOver, hasVideo, hasAudio, false);
                broken->store(result == StartAtEnd::Broken);
                return result != StartAtEnd::Refused;
            });
            if (!armed)
                return false;
            d->armedStart = {standby, handOver.endsAt};
            d->armedStartBroken = std::move(broken);
            return true;
        }
    }
    if (d->standbyStatus != DeckSourceSession::Ready)
        return false;
    switch (startAtEnd(incoming.playbin(), handOver, incoming.hasVideo(), incoming.hasAudio(), true)) {
    case StartAtEnd::Refused:
        return false;
    case StartAtEnd::Started:
        d->cuedStart = {standby, handOver.endsAt};
        return true;
    case StartAtEnd::Broken:
        d->cuedStart = {standby, handOver.endsAt};
        d->withdrawCuedStart();
        return false;
    }
    return false;
}

bool DualDeckPlayer::isStandbyCued() const
{
    return d->validDeck(d->cuedStart.deck) || d->validDeck(d->armedStart.deck);
}

void DualDeckPlayer::setStandbyItemVolume(double linearGain)
{
    const int deck = d->standbyDeck;
    if (d->validDeck(deck) && deck != d->onAirDeck.load())
        d->decks[deck].setItemVolume(std::isnan(linearGain) ? 0.0 : std::clamp(linearGain, 0.0, 2.0));
}

void DualDeckPlayer::Impl::settleArmedStart(bool takeBack)
{
    const int deck = armedStart.deck;
    if (!validDeck(deck))
        return;
    using State = DeckSourceSession::PreparedStartState;
    State state = decks[deck].preparedStartState();
    if (state == State::Armed && !takeBack)
        return;
    if (state != State::Started)
        state = decks[deck].disarmPreparedStart(); // it may have run meanwhile
    const CuedStart armed = std::exchange(armedStart, CuedStart());
    const bool broken = armedStartBroken && armedStartBroken->load();
    armedStartBroken.reset();
    if (state != State::Started)
        return;
    cuedStart = armed;
    if (broken)
        withdrawCuedStart();
}

void DualDeckPlayer::Impl::withdrawCuedStart()
{
    settleArmedStart(true);
    const int deck = std::exchange(cuedStart, CuedStart()).deck;
    if (!validDeck(deck) || deck == onAirDeck.load())
        return;
    audio.output().setDeckOnAir(deck, false);
    const int current = onAirDeck.load();
    if (gpuOutput)
        gpuOutput->setDeckMix(validDeck(current) && decks[current].hasVideo() ? current : -1, 1.f, -1, 0.f);
    // Back to where it was prepared: it prerolls there again, and its layer gets that frame.
    DeckSourceSession& standby = decks[deck];
    // A deck its preparation's thread started lets go of that preparation first.
    if (deck == standbyDeck && standbyStatus == DeckSourceSession::Preparing)
        pollStandbyPreparation();
    standby.forgetPreparedStart();
    standby.setPipelineState(GST_STATE_PAUSED);
    standby.seek(standby.inMs());
}

} // namespace kelmar
