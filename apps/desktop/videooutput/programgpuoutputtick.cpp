#include "videooutput/programgpuoutput_p.h"

#include "videooutput/videothreadpriority.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>

using namespace kelmar::gpuoutput;
using kelmar::DrawPacing;

namespace kelmar {

namespace {

// The compositor looks for a change at the pacing's tick rate and draws a frame only when it finds
// one; a new layer frame or a setter wakes it at once.
constexpr int kTickRate = DrawPacing::kTickRate;
// A frame the monitor's pacing dropped is drawn again only after this many ticks without a frame:
// a picture that goes on changing brings the monitor a newer one sooner anyway.
constexpr int kMonitorCatchUpTicks = 2;
// While the Return Monitor reads the frames, an unchanged picture is drawn again this often: its
// viewer takes a feed without a new frame for 1.5 s as stale, and one copied now is published with
// the next frame drawn.
constexpr int kReturnMonitorHeartbeatTicks = kTickRate / 2;

} // namespace

void ProgramGpuOutput::Impl::startTicks()
{
    {
        std::lock_guard lock(ticks.lock);
        ticks.stop = false;
        ticks.pacing = DrawPacing(Clock::now());
    }
    ticks.thread = std::thread([this] { runTicks(); });
}

void ProgramGpuOutput::Impl::stopTicks()
{
    {
        std::lock_guard lock(ticks.lock);
        ticks.stop = true;
    }
    ticks.condition.notify_all();
    if (ticks.thread.joinable())
        ticks.thread.join();
}

void ProgramGpuOutput::Impl::wakeTicks(bool cut)
{
    bool held = false;
    {
        std::lock_guard lock(ticks.lock);
        if (cut)
            ticks.pacing.cut();
        else
            ticks.pacing.wake();
        held = ticks.wakeHolds > 0;
    }
    if (!held)
        ticks.condition.notify_one();
}

// A tick that comes meanwhile still finds the noted wake. What the layers let go of meanwhile
// waits too: nothing on screen needs it gone.
void ProgramGpuOutput::Impl::holdTickWakes(bool hold)
{
    if (hold)
        leftovers.hold(true);
    bool wake = false;
    {
        std::lock_guard lock(ticks.lock);
        ticks.wakeHolds = std::max(0, ticks.wakeHolds + (hold ? 1 : -1));
        wake = !hold && ticks.wakeHolds == 0;
    }
    if (wake)
        ticks.condition.notify_one();
    if (!hold)
        leftovers.hold(false);
}

// The deck frames the mix shows are held: a cut needs no more to be drawn.
bool ProgramGpuOutput::Impl::shownDeckFramesHeld() const
{
    LayerMix deck;
    {
        std::lock_guard lock(mix.deckMixLock);
        deck = mix.deckMix;
    }
    auto held = [this](int layer, float opacity) {
        return !validLayer(layer) || opacity <= 0.f || deckLayers[layer].hasFrame();
    };
    return held(deck.firstLayer, deck.firstOpacity) && held(deck.secondLayer, deck.secondOpacity);
}

void ProgramGpuOutput::Impl::runTicks()
{
    kelmar::raiseVideoThread("program compositor");
    for (;;) {
        DrawPacing::Step step;
        {
            std::unique_lock lock(ticks.lock);
            for (;;) {
                if (ticks.stop)
                    return;
                step = ticks.pacing.next(Clock::now(), ticks.pacing.cutPending() && shownDeckFramesHeld());
                if (step.look)
                    break;
                ticks.condition.wait_until(lock, step.until);
            }
        }
        const bool tick = step.tick;
        // Frames are stamped with the running time as they leave, so none goes before the source
        // plays. A frame still waiting for the compositor draws whatever is newest when its turn
        // comes, so nothing is pushed beside it.
        GstState state = GST_STATE_VOID_PENDING;
        gst_element_get_state(elements.source, &state, nullptr, 0);
        if (state != GST_STATE_PLAYING || gst_app_src_get_current_level_buffers(GST_APP_SRC(elements.source)) > 0
            || !pictureChanged(tick))
            continue;
        GstBuffer* frame = nullptr;
        if (gst_buffer_pool_acquire_buffer(elements.sourcePool, &frame, nullptr) != GST_FLOW_OK || !frame) {
            changes.redrawRequested.store(true); // the change found is drawn on a later tick
            continue;
        }
        {
            std::lock_guard lock(ticks.lock);
            ticks.pacing.drawn(Clock::now(), step.cut);
        }
        gst_app_src_push_buffer(GST_APP_SRC(elements.source), frame); // takes it; timestamped as it leaves
    }
}

// tick: a scheduled look, which counts towards the refreshes when it finds nothing; a wake that
// finds nothing counts for nothing.
bool ProgramGpuOutput::Impl::pictureChanged(bool tick)
{
    const DrawInputs inputs = currentInputs();
    for (int i = 0; i < 4; ++i)
        changes.drawnInputs.frames[i] = std::max(changes.drawnInputs.frames[i], inputs.frames[i] ? changes.drawnSequences[i].load() : 0);
    const bool requested = changes.redrawRequested.exchange(false)
                           || (changes.unchangedSinceDraw >= kMonitorCatchUpTicks && changes.monitorFrameOwed.exchange(false));
    const bool changed = !changes.drawnOnce || requested || !(inputs == changes.drawnInputs) || rendererFailed.load();
    const bool refresh = (changes.refreshesLeft > 0 && changes.unchangedSinceDraw >= kRefreshAfterUnchangedTicks)
                         || returnMonitorHeartbeatDue();
    if (!changed && !refresh) {
        if (tick) {
            ++changes.unchangedSinceDraw;
            changes.unchangedFrames.fetch_add(1);
        }
        return false;
    }
    changes.refreshesLeft = changed ? kRefreshesAfterChange : std::max(changes.refreshesLeft - 1, 0);
    changes.monitorFrameOwed.store(false); // this frame goes to the monitor too
    changes.unchangedSinceDraw = 0;
    changes.drawnInputs = inputs;
    changes.drawnOnce = true;
    return true;
}

bool ProgramGpuOutput::Impl::returnMonitorHeartbeatDue() const
{
    return changes.unchangedSinceDraw >= kReturnMonitorHeartbeatTicks && OperatorMonitorFeed::isFrameCopyEnabled();
}

DrawInputs ProgramGpuOutput::Impl::currentInputs() const
{
    DrawInputs inputs;
    {
        std::lock_guard lock(mix.deckMixLock);
        inputs.deck = mix.deckMix;
    }
    {
        std::lock_guard lock(mix.dskMixLock);
        inputs.dsk = mix.dskMix;
    }
    inputs.deckGroupFade = mix.deckGroupFade.load();
    inputs.fadeToBlackLevel = mix.fadeToBlackLevel.load();
    inputs.backgroundColor = mix.backgroundColor.load();
    const CompositorLayer* layers[4] = {&deckLayers[0], &deckLayers[1], &dskLayers[0], &dskLayers[1]};
    for (int i = 0; i < 4; ++i) {
        inputs.frames[i] = layers[i]->framesReceived();
        inputs.hasFrame[i] = layers[i]->hasFrame();
    }
    inputs.forgetHiddenFrames();
    return inputs;
}

} // namespace kelmar
