// The hand-over at the end of the ON AIR file: the prepared standby file is started ahead, on the
// pipeline clock, so that its first sample and frame follow the ON AIR file's last ones; the TAKE
// that the end brings then switches nothing that is heard or seen.

#include "playout/dualdeckplayer_p.h"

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
    // The sinks render at base time + running time + the pipeline's latency.
    const GstClockTime latency = gst_pipeline_get_latency(GST_PIPELINE(pipeline));
    return base + running + (GST_CLOCK_TIME_IS_VALID(latency) ? latency : 0);
}

bool DualDeckPlayer::cueStandbyAtOnAirEnd(float opacity)
{
    const int standby = d->standbyDeck;
    const int current = d->onAirDeck.load();
    if (!d->available() || !d->gpuOutput || d->crossfade.running || !d->validDeck(standby) || standby == current
        || d->standbyStatus != DeckSourceSession::Ready)
        return false;
    if (d->cuedStart.deck == standby)
        return true;
    DeckSourceSession& incoming = d->decks[standby];
    GstElement* pipeline = incoming.playbin();
    // Only a deck paused with nothing pending starts at once (one prerolling again after a
    // withdrawal waits for a later call).
    GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    if (!pipeline || gst_element_get_state(pipeline, &state, &pending, 0) != GST_STATE_CHANGE_SUCCESS
        || state != GST_STATE_PAUSED || pending != GST_STATE_VOID_PENDING)
        return false;
    const std::optional<GstSegment> segment = incoming.playingSegment();
    const GstClockTime endsAt = d->onAirEndsAt();
    if (incoming.kind() != DeckSourceSession::File || !segment || segment->rate <= 0.0
        || !GST_CLOCK_TIME_IS_VALID(endsAt))
        return false;
    const GstClockTime first = gst_segment_to_running_time(&*segment, GST_FORMAT_TIME, segment->start);
    const GstClockTime now = systemClockNow();
    if (!GST_CLOCK_TIME_IS_VALID(first) || endsAt < now + kShortestLead || endsAt > now + kLongestLead
        || endsAt < first)
        return false;

    if (incoming.hasVideo()) {
        // The prepared frame goes, so the layer is empty (and draws nothing) until the first frame is due.
        d->gpuOutput->waitDeckLayerIdle(standby);
        d->gpuOutput->setDeckLayerVisible(standby, true);
        const bool under = d->validDeck(current) && d->decks[current].hasVideo();
        d->gpuOutput->setDeckMix(standby, std::clamp(opacity, 0.f, 1.f), under ? current : -1, under ? 1.f : 0.f);
    }
    // Both channels are open across the end: each carries sound only on its own side of it.
    d->audio.output().setDeckOnAir(standby, incoming.hasAudio());
    // The deck's timeline starts at the ON AIR file's end, not when it is asked to play.
    gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
    gst_element_set_base_time(pipeline, endsAt - first);
    const GstStateChangeReturn result = gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // Any valid start time: a later pause and play keep the timeline running as usual again.
    gst_element_set_start_time(pipeline, 0);
    d->cuedStart = {standby, endsAt};
    // Only a prerolled deck starts at once; one that would wait could not keep the time.
    if (result != GST_STATE_CHANGE_SUCCESS) {
        d->withdrawCuedStart();
        return false;
    }
    return true;
}

bool DualDeckPlayer::isStandbyCued() const
{
    return d->validDeck(d->cuedStart.deck);
}

void DualDeckPlayer::setStandbyItemVolume(double linearGain)
{
    const int deck = d->standbyDeck;
    if (d->validDeck(deck) && deck != d->onAirDeck.load())
        d->decks[deck].setItemVolume(std::isnan(linearGain) ? 0.0 : std::clamp(linearGain, 0.0, 2.0));
}

void DualDeckPlayer::Impl::withdrawCuedStart()
{
    const int deck = std::exchange(cuedStart, CuedStart()).deck;
    if (!validDeck(deck) || deck == onAirDeck.load())
        return;
    audio.output().setDeckOnAir(deck, false);
    const int current = onAirDeck.load();
    if (gpuOutput)
        gpuOutput->setDeckMix(validDeck(current) && decks[current].hasVideo() ? current : -1, 1.f, -1, 0.f);
    // Back to where it was prepared: it prerolls there again, and its layer gets that frame.
    DeckSourceSession& standby = decks[deck];
    standby.setPipelineState(GST_STATE_PAUSED);
    standby.seek(standby.inMs());
}

} // namespace kelmar
