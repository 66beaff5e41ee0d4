#include "videooutput/programgpuoutput_p.h"

#include "videooutput/videothreadpriority.h"

#include <gst/app/gstappsrc.h>

using namespace kelmar::gpuoutput;

namespace kelmar {

namespace {

// The compositor looks for a change at this rate and draws a frame only when it finds one; a new
// layer frame or a setter wakes it at once, so a frame is drawn as it arrives rather than at the
// next tick, but never sooner than this after the previous draw (two decks in a crossfade each
// bring their own frames).
constexpr int kTickRate = 60;
constexpr auto kTickInterval = std::chrono::nanoseconds(1000000000 / kTickRate);
constexpr auto kMinDrawSpacing = kTickInterval * 3 / 4;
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

void ProgramGpuOutput::Impl::wakeTicks()
{
    {
        std::lock_guard lock(ticks.lock);
        ticks.wake = true;
    }
    ticks.condition.notify_one();
}

void ProgramGpuOutput::Impl::runTicks()
{
    kelmar::raiseVideoThread("program compositor");
    auto next = Clock::now() + kTickInterval;
    auto lastPush = Clock::now() - kMinDrawSpacing;
    for (;;) {
        bool tick = false;
        {
            std::unique_lock lock(ticks.lock);
            for (;;) {
                if (ticks.stop)
                    return;
                const auto now = Clock::now();
                const bool spaced = now >= lastPush + kMinDrawSpacing;
                if (ticks.wake && spaced)
                    break;
                if (now >= next) {
                    if (spaced) {
                        tick = true;
                        break;
                    }
                    // Just after a draw: what this tick would find is looked at once the spacing allows.
                    ticks.wake = true;
                    next += kTickInterval;
                }
                ticks.condition.wait_until(lock, ticks.wake ? std::min(next, lastPush + kMinDrawSpacing) : next);
            }
            ticks.wake = false;
        }
        if (tick) {
            next += kTickInterval;
            // A thread woken late goes on from now rather than catching up in a burst.
            const auto now = Clock::now();
            if (now - next > kTickInterval)
                next = now;
        }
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
        lastPush = Clock::now();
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
