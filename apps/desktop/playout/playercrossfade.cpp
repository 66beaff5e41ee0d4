// The crossfade of a TAKE: the control's progress steps, and beside them the picture's own timeline
// on the pipeline clock, which keeps the mix moving however late the main thread runs.

#include "playout/dualdeckplayer_p.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace kelmar {

namespace {

// About one compositor tick: the mix is never more than this behind the timeline.
constexpr GstClockTime kTimelineStep = 10 * GST_MSECOND;

} // namespace

// Shared by the main thread and the clock's thread, which moves the mix at every step.
struct DualDeckPlayer::Impl::CrossfadeTimeline {
    std::mutex lock;
    bool running = true;
    ProgramGpuOutput* output = nullptr;
    int in = -1;
    int out = -1;
    GstClockTime duration = GST_SECOND;
    GstClockTime start = GST_CLOCK_TIME_NONE; // when the incoming picture was there
    float floor = 0.f;                        // the control's progress: the picture never lags it
    GstClockID id = nullptr;

    // The mix at clock time `now`; the lock is held.
    float progressAt(GstClockTime now)
    {
        if (!GST_CLOCK_TIME_IS_VALID(start)) {
            // The crossfade starts once the incoming picture is there.
            if (!output->deckLayerHasFrame(in))
                return floor;
            start = now;
        }
        const double p = now > start ? double(now - start) / double(duration) : 0.0;
        return std::max(floor, float(std::min(p, 1.0)));
    }
};

namespace {

gboolean stepCrossfade(GstClock*, GstClockTime now, GstClockID id, gpointer data)
{
    auto& timeline = **static_cast<std::shared_ptr<DualDeckPlayer::Impl::CrossfadeTimeline>*>(data);
    std::lock_guard guard(timeline.lock);
    if (!timeline.running)
        return TRUE;
    const float p = timeline.progressAt(now);
    timeline.output->setDeckMix(timeline.in, p, timeline.out, 1.f);
    // At the end the picture rests on the incoming deck until the control releases the outgoing one.
    if (p >= 1.f) {
        timeline.running = false;
        gst_clock_id_unschedule(id);
    }
    return TRUE;
}

void forgetTimeline(gpointer data)
{
    delete static_cast<std::shared_ptr<DualDeckPlayer::Impl::CrossfadeTimeline>*>(data);
}

} // namespace

bool DualDeckPlayer::runCrossfade(int durationMs)
{
    if (!d->crossfade.running || !d->gpuOutput || durationMs <= 0)
        return false;
    d->stopCrossfadeTimeline();
    auto timeline = std::make_shared<Impl::CrossfadeTimeline>();
    timeline->output = d->gpuOutput.get();
    timeline->in = d->crossfade.inDeck;
    timeline->out = d->crossfade.outDeck;
    timeline->duration = GstClockTime(durationMs) * GST_MSECOND;
    GstClock* clock = gst_system_clock_obtain();
    timeline->id = gst_clock_new_periodic_id(clock, gst_clock_get_time(clock), kTimelineStep);
    gst_object_unref(clock);
    if (!timeline->id
        || gst_clock_id_wait_async(timeline->id, stepCrossfade, new std::shared_ptr<Impl::CrossfadeTimeline>(timeline),
                                   forgetTimeline)
               != GST_CLOCK_OK) {
        if (timeline->id)
            gst_clock_id_unref(timeline->id);
        qWarning().noquote() << "Could not run the crossfade on the pipeline clock";
        return false;
    }
    d->crossfade.timeline = std::move(timeline);
    return true;
}

void DualDeckPlayer::Impl::stopCrossfadeTimeline()
{
    const std::shared_ptr<CrossfadeTimeline> timeline = std::move(crossfade.timeline);
    if (!timeline)
        return;
    {
        // Once this is let go no step touches the mix again.
        std::lock_guard guard(timeline->lock);
        timeline->running = false;
    }
    gst_clock_id_unschedule(timeline->id);
    gst_clock_id_unref(timeline->id);
}

bool DualDeckPlayer::isCrossfading() const
{
    return d->crossfade.running;
}

bool DualDeckPlayer::setCrossfadeProgress(float progress)
{
    if (!d->crossfade.running || !d->gpuOutput)
        return false;
    const float p = progress > 1.f ? 1.f : (progress < 0.f || std::isnan(progress) ? 0.f : progress);
    if (p < 1.f && d->crossfade.timeline) {
        Impl::CrossfadeTimeline& timeline = *d->crossfade.timeline;
        std::lock_guard guard(timeline.lock);
        timeline.floor = std::max(timeline.floor, p);
        return !timeline.running || d->gpuOutput->setDeckMix(d->crossfade.inDeck, timeline.progressAt(systemClockNow()),
                                                             d->crossfade.outDeck, 1.f);
    }
    d->stopCrossfadeTimeline();
    // The outgoing deck is drawn whole under the incoming one, so the compositor's "over" gives
    // p x in + (1 - p) x out; at (1 - p) it would dip to in/2 + out/4 at the midpoint.
    if (!d->gpuOutput->setDeckMix(d->crossfade.inDeck, p, d->crossfade.outDeck, 1.f))
        return false;
    if (p < 1.f)
        return true;
    if (d->validDeck(d->crossfade.outDeck)
        && !d->stopDeck(d->crossfade.outDeck, QStringLiteral("Could not stop the previous ON AIR deck after the crossfade.")))
        return false;
    d->crossfade.running = false;
    d->crossfade.inDeck = -1;
    d->crossfade.outDeck = -1;
    return true;
}

} // namespace kelmar
