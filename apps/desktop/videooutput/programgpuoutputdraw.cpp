/*
 * Draws one program frame on the overlay's GL thread whenever a buffer passes through, and shares
 * the result. The current mixes decide which layers give a frame; these are rendered into the
 * target and released, then the finished texture goes to the presenter, the two built-in feeds and
 * the hooks. The buffer itself reaches the presenter afterwards, through the probe on the pad it
 * leaves by. A failed render or publish sets rendererFailed, from which point running() is false.
 */
#include "videooutput/programgpuoutput_p.h"

#include "programclock/programclock.h"
#include "videooutput/videothreadpriority.h"

using namespace kelmar::gpuoutput;

namespace kelmar {

namespace {

// A hook's wish for the transparent picture is kept this many frames after its last ask.
constexpr int kTransparentKeepFrames = 60;

} // namespace

gboolean ProgramGpuOutput::Impl::onOverlayDraw(GstElement*, GstGLContext* context, gpointer target, gpointer self)
{
    return static_cast<Impl*>(self)->draw(context, static_cast<GstGLMemory*>(target));
}

GstPadProbeReturn ProgramGpuOutput::Impl::onFrameLeft(GstPad*, GstPadProbeInfo* info, gpointer self)
{
    static_cast<Impl*>(self)->presenter.frameLeft(GST_PAD_PROBE_INFO_BUFFER(info));
    return GST_PAD_PROBE_OK;
}

// Every way out ends the frame in renderFailures and leaves no layer sample referenced, which a
// new early return must keep up.
gboolean ProgramGpuOutput::Impl::draw(GstGLContext* context, GstGLMemory* target)
{
    // The GL thread is the overlay context's own and ends with the pipeline.
    static thread_local bool raised = false;
    if (!raised) {
        raised = true;
        kelmar::raiseVideoThread("program compositor GL");
    }
    // The mixes are copied so that no lock is held while drawing and a setter needn't wait for the
    // GPU.
    LayerMix deck, dsk;
    {
        std::lock_guard lock(mix.deckMixLock);
        deck = mix.deckMix;
    }
    {
        std::lock_guard lock(mix.dskMixLock);
        dsk = mix.dskMix;
    }
    ProgramDrawRequest request;
    // A layer that is invalid or at zero opacity gives no frame, and its drawn sequence stays as
    // it was. Deck layers use slots 0 and 1, DSK layers 2 and 3, so DSK layer 1 is noted in slot
    // 3.
    auto take = [this](CompositorLayer* layers, int layer, float opacity, LayerDraw& into) {
        if (validLayer(layer) && opacity > 0.f) {
            std::uint64_t sequence = 0;
            into.frame = layers[layer].takeFrame(&sequence);
            into.opacity = opacity;
            changes.drawnSequences[(layers == dskLayers ? 2 : 0) + layer].store(sequence);
        }
    };
    take(deckLayers, deck.firstLayer, deck.firstOpacity, request.deck[0]);
    take(deckLayers, deck.secondLayer, deck.secondOpacity, request.deck[1]);
    take(dskLayers, dsk.firstLayer, dsk.firstOpacity, request.dsk[0]);
    take(dskLayers, dsk.secondLayer, dsk.secondOpacity, request.dsk[1]);
    auto releaseFrames = [&] {
        for (LayerDraw* d : {&request.deck[0], &request.deck[1], &request.dsk[0], &request.dsk[1]}) {
            if (d->frame)
                gst_sample_unref(d->frame);
            d->frame = nullptr;
        }
    };
    // Returning failureEnd() releases the samples, marks the renderer as failed and gives the
    // overlay FALSE.
    auto failureEnd = [&] {
        releaseFrames();
        rendererFailed.store(true);
        renderFailures.endFrame();
        return FALSE;
    };

    const std::uint64_t frameTime = kelmar::networkVideoTimestampNow();
    if (!createRenderResources(resources, context, outputSize.width(), outputSize.height(), renderFailures))
        return failureEnd();
    request.backgroundColor = mix.backgroundColor.load();
    request.fadeToBlackLevel = mix.fadeToBlackLevel.load();
    request.deckGroupFade = mix.deckGroupFade.load();
    request.drawTransparent = transparentFramesLeft > 0;
    bool dskFailed = false;
    if (!drawProgramFrame(resources, target, request, dskFailed, renderFailures))
        return failureEnd();

    // Timestamps are stored by layer, not by place in the mix: with firstLayer 1, the time of
    // request.deck[0] goes to base.deck[1]. A frame is only there if its layer index passed
    // validLayer, so the index is in range. The samples must still be held here; a missing or
    // invalid time becomes -1.
    BaseTimestamps base;
    auto pts = [](GstSample* sample) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        return buffer && GST_BUFFER_PTS_IS_VALID(buffer) ? std::int64_t(GST_BUFFER_PTS(buffer)) : std::int64_t(-1);
    };
    if (request.deck[0].frame)
        base.deck[deck.firstLayer] = pts(request.deck[0].frame);
    if (request.deck[1].frame)
        base.deck[deck.secondLayer] = pts(request.deck[1].frame);
    releaseFrames();

    // A DSK failure doesn't stop the program: this frame still goes out, and the emptied mix, with
    // both layers at -1, keeps later draws from taking DSK frames until a new mix is set.
    if (dskFailed) {
        {
            std::lock_guard lock(mix.dskMixLock);
            mix.dskMix = LayerMix{};
        }
        dskDrawFailed.store(true);
    }
    renderedFrames.fetch_add(1);
    // The presenter shows this frame itself: it takes the buffer as it leaves the overlay.
    if (presenter.publish(context, target, base) == PresenterMailbox::Failed) {
        rendererFailed.store(true);
        renderFailures.endFrame();
        return FALSE;
    }
    // One view is passed to all takers in turn, so a single one setting transparentWanted is
    // enough.
    ProgramFrameView view;
    view.context = context;
    view.programTexture = gst_gl_memory_get_texture_id(target);
    view.transparentTexture = request.drawTransparent ? resources.transparentProgram : 0;
    view.size = outputSize;
    view.frameTime = frameTime;
    OperatorMonitorFeed::publishFrame(*operatorMonitorWriter, view);
    VirtualCameraFeed::publishFrame(*virtualCameraWriter, view);
    for (const ProgramFrameHook& hook : frameHooks)
        hook(view);
    // Kept for a second after the last ask, so a hook asking every other frame never flickers it.
    if (view.transparentWanted) {
        // Asked for only while the texture is missing; otherwise a hook asking in every frame
        // would keep an unchanged picture being redrawn.
        if (!request.drawTransparent)
            changes.redrawRequested.store(true); // the hook waits for the next frame, not the next change
        // Counted in drawn frames, not time: after the last ask the next 60 draws still include
        // the transparent picture, the count falling from 60 to 0, and the 61st leaves it out.
        transparentFramesLeft = kTransparentKeepFrames;
    } else if (transparentFramesLeft > 0) {
        --transparentFramesLeft;
    }
    renderFailures.endFrame();
    return TRUE;
}

} // namespace kelmar
