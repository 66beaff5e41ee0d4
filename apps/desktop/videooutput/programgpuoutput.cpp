/*
 * Puts the handle the application holds in front of the GPU program output, and passes calls on to
 * its Impl, whose layers, mix, presenter and pipeline elements do the work. Deck and DSK sources
 * are attached to two layers each; mix and level setters store their value first and then wake the
 * ticks, so that the tick finds the new state. A separate thread drops the last references to old
 * frames and app sinks. Failures are not thrown but collected by polling takeFailure. Without an
 * Impl the calls do nothing and return an empty or neutral result.
 */
#include "videooutput/programgpuoutput_p.h"

#include "videooutput/capturesinkframe.h"
#include "videooutput/layeruploadcontext.h"

#include <QGuiApplication>

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <utility>

using namespace kelmar::gpuoutput;

namespace kelmar {

namespace {

constexpr int kLayerWaitMs = 5000;
constexpr int kMinimumMonitorWidth = 64;

} // namespace

LeftoverRelease::LeftoverRelease() : m_thread([this] { run(); })
{
}

// Entries still queued are released before the thread ends, even under a hold, because run returns
// only once both lists are empty.
LeftoverRelease::~LeftoverRelease()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

// Takes over the caller's references; either argument may be null. A hold withholds only the
// wake-up: run does not look at m_holds, so a thread already busy releasing picks up new entries
// on its next pass.
void LeftoverRelease::take(GstSample* frame, GstAppSink* appSink)
{
    bool held = false;
    {
        std::lock_guard lock(m_lock);
        if (frame)
            m_frames.push_back(frame);
        if (appSink)
            m_sinks.push_back(appSink);
        held = m_holds > 0;
    }
    if (!held)
        m_changed.notify_all();
}

// Holds are counted, so nested ones end with the last release; a surplus release stays at 0. The
// thread is woken only if something was queued meanwhile.
void LeftoverRelease::hold(bool held)
{
    bool wake = false;
    {
        std::lock_guard lock(m_lock);
        m_holds = std::max(0, m_holds + (held ? 1 : -1));
        wake = m_holds == 0 && (!m_frames.empty() || !m_sinks.empty());
    }
    if (wake)
        m_changed.notify_all();
}

// Blocks until everything queued is really released. Empty lists alone don't prove that, since run
// moves a batch out before it unrefs it; m_releasing covers that gap.
void LeftoverRelease::drain()
{
    std::unique_lock lock(m_lock);
    m_changed.notify_all(); // what a hold kept waiting goes now
    m_changed.wait(lock, [this] { return m_frames.empty() && m_sinks.empty() && !m_releasing; });
}

void LeftoverRelease::run()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_frames.empty() || !m_sinks.empty(); });
        if (m_frames.empty() && m_sinks.empty())
            return; // stopping with nothing left
        // The batch is moved out so that the unrefs run without the lock: take() is not blocked by
        // a slow one, and one that leads back into take() can't deadlock.
        std::vector<GstSample*> frames = std::exchange(m_frames, {});
        std::vector<GstAppSink*> sinks = std::exchange(m_sinks, {});
        m_releasing = true;
        lock.unlock();
        for (GstSample* frame : frames)
            gst_sample_unref(frame);
        for (GstAppSink* sink : sinks)
            gst_object_unref(sink);
        lock.lock();
        m_releasing = false;
        // Wakes a waiting drain(), which shares this condition variable.
        m_changed.notify_all();
    }
}

// After destroy() has stopped the output, this calls stop() a second time, so stop() has to cope
// with being repeated.
ProgramGpuOutput::Impl::~Impl()
{
    stop();
}

namespace {

// The element already carries this GL context as its application context (a spare playbin given
// it while it was built): it need not be given it again.
bool carriesGlContext(GstElement* element, GstGLContext* context)
{
    // gst_element_get_context and gst_structure_get both hand out references, so each result is
    // unreffed here; only the pointer comparison is kept.
    GstContext* app = context ? gst_element_get_context(element, "gst.gl.app_context") : nullptr;
    if (!app)
        return false;
    GstGLContext* carried = nullptr;
    gst_structure_get(gst_context_get_structure(app), "context", GST_TYPE_GL_CONTEXT, &carried, nullptr);
    const bool same = carried == context;
    if (carried)
        gst_object_unref(carried);
    gst_context_unref(app);
    // The display context has to be there as well. If either is missing the answer is false, and
    // the caller sets the contexts again.
    GstContext* display = same ? gst_element_get_context(element, GST_GL_DISPLAY_CONTEXT_TYPE) : nullptr;
    if (display)
        gst_context_unref(display);
    return same && display;
}

} // namespace

bool ProgramGpuOutput::Impl::setMix(std::mutex& lock, LayerMix& target, int first, float firstOpacity, int second,
                                    float secondOpacity)
{
    // Besides layers 0 and 1, -1 is accepted as an index. A refused call leaves the mix as it was.
    if (!running() || first < -1 || first > 1 || second < -1 || second > 1)
        return false;
    {
        // The whole mix is replaced under its lock, so a reader holding the same lock never sees
        // the new first layer with the old second one. The wake comes after the lock is released.
        std::lock_guard guard(lock);
        target = LayerMix{first, second, clamp01(firstOpacity), clamp01(secondOpacity)};
    }
    wakeTicks();
    return true;
}

bool ProgramGpuOutput::Impl::attachLayer(CompositorLayer& layer, GstElement* source, GstElement* appSink,
                                         int timeoutMs, bool replacing)
{
    if (!running() || !source || !appSink || !GST_IS_APP_SINK(appSink))
        return false;
    kelmar::offerLayerUploadContext(appSink, uploadContext);
    // Captures locals by reference, so the layer has to run it before the attach call returns.
    auto prepare = [&] {
        if (!carriesGlContext(source, device->context()))
            device->shareWith(source);
    };
    return replacing ? layer.attachReplacing(GST_APP_SINK(appSink), prepare)
                     : layer.attach(GST_APP_SINK(appSink), timeoutMs, prepare);
}

bool ProgramGpuOutput::Impl::attachDeck(int layer, GstElement* source, GstElement* appSink, int timeoutMs)
{
    if (!validLayer(layer))
        return false;
    // attachLayer repeats these tests, but they have to hold here already: otherwise a call bound
    // to be refused could first detach the app sink from the other layer.
    if (!running() || !source || !appSink || !GST_IS_APP_SINK(appSink))
        return false;
    // An app sink feeds one layer at a time. If it can't be detached from the other within the
    // timeout, nothing is attached and the call fails.
    CompositorLayer& other = deckLayers[1 - layer];
    // The layer an app sink leaves keeps its last frame until the new one arrives on the other.
    if (other.holds(GST_APP_SINK(appSink)) && !other.detach(false, timeoutMs))
        return false;
    // The app sink replaced is the outgoing deck's at a TAKE: its callback in flight is not waited for.
    return attachLayer(deckLayers[layer], source, appSink, timeoutMs, timeoutMs > 0);
}

// Fits the monitor picture into the shown area at the output's aspect, with even sides and never
// wider than the output, apart from the minimum of 2. For 500 x 200 shown of 1920 x 1080, the
// height bounds the width to 355, which becomes 354 x 198. The products are 64-bit so that large
// sizes don't overflow.
QSize programMonitorFrameSize(QSize shown, QSize output)
{
    if (output.width() <= 0 || output.height() <= 0)
        return {};
    const qint64 ow = output.width(), oh = output.height();
    const qint64 minimum = std::min<qint64>(kMinimumMonitorWidth, ow);
    qint64 w = std::clamp<qint64>(shown.width(), minimum, ow);
    const qint64 h = std::max<qint64>(shown.height(), 1);
    if (w * oh > h * ow) // wider than the output's aspect: the height bounds it
        w = h * ow / oh;
    // The height bound can push the width below the minimum again: 500 x 10 shown gives 17, raised
    // to 64, so the result is 64 x 36 and higher than the area shown.
    w = std::clamp<qint64>(w, minimum, ow);
    const qint64 evenWidth = std::max<qint64>(2, w & ~qint64(1));
    const qint64 evenHeight = std::max<qint64>(2, (evenWidth * oh / ow) & ~qint64(1));
    return QSize(int(evenWidth), int(evenHeight));
}

// ---- the handle ----

ProgramGpuOutput::ProgramGpuOutput(std::unique_ptr<Impl> impl) : d(std::move(impl))
{
}

ProgramGpuOutput::~ProgramGpuOutput()
{
    destroy();
}

std::unique_ptr<ProgramGpuOutput> ProgramGpuOutput::create(WId productWindow, WId monitorWindow, QSize outputSize)
{
    return std::unique_ptr<ProgramGpuOutput>(
        new ProgramGpuOutput(std::make_unique<Impl>(productWindow, monitorWindow, outputSize)));
}

bool ProgramGpuOutput::startOutput()
{
    return d && d->start();
}

bool ProgramGpuOutput::stopOutput()
{
    // True without an Impl, since nothing is left to stop; startOutput is false in that case.
    return !d || d->stop();
}

void ProgramGpuOutput::destroy()
{
    if (!d)
        return;
    // Freeing depends on the result of stop(): only a completed stop proves that nothing uses the
    // Impl any more.
    if (d->stop())
        d.reset();
    else // a thread or pipeline may still use it: it stays alive rather than be freed under them
        d.abandon();
}

bool ProgramGpuOutput::isRunning() const
{
    return d && d->running();
}

bool ProgramGpuOutput::detachCallbacks()
{
    return d && d->detachCallbacks();
}

bool ProgramGpuOutput::attachDeckLayer(int layer, GstElement* source, GstElement* appSink)
{
    return d && d->attachDeck(layer, source, appSink, kLayerWaitMs);
}

bool ProgramGpuOutput::attachDeckLayerNoWait(int layer, GstElement* source, GstElement* appSink)
{
    // The 0 does two things in attachDeck: no step waits, and the layer's plain attach is used
    // instead of the replacing one.
    return d && d->attachDeck(layer, source, appSink, 0);
}

bool ProgramGpuOutput::attachDskLayer(int layer, GstElement* source, GstElement* appSink)
{
    // The layer number is checked before it indexes dskLayers; the && order matters.
    return d && validLayer(layer) && d->attachLayer(d->dskLayers[layer], source, appSink, kLayerWaitMs);
}

void ProgramGpuOutput::clearDeckLayer(int layer)
{
    if (d && validLayer(layer))
        d->deckLayers[layer].dropFrame();
}

void ProgramGpuOutput::clearDskLayer(int layer)
{
    if (!d || !validLayer(layer))
        return;
    // Clearing the layer also forgets a draw failure not yet fetched, so takeDskDrawFailure does
    // not report one for content that has been removed.
    d->dskDrawFailed.store(false);
    d->dskLayers[layer].dropFrame();
}

bool ProgramGpuOutput::deckLayerHasFrame(int layer) const
{
    return d && validLayer(layer) && d->deckLayers[layer].hasFrame();
}

bool ProgramGpuOutput::dskLayerHasFrame(int layer) const
{
    return d && validLayer(layer) && d->dskLayers[layer].hasFrame();
}

void ProgramGpuOutput::setDeckLayerVisible(int layer, bool visible)
{
    // Controls only whether the layer accepts frames; its opacity comes from setDeckMix.
    if (d && validLayer(layer))
        d->deckLayers[layer].setAcceptFrames(visible);
}

bool ProgramGpuOutput::waitDeckLayerIdle(int layer)
{
    return d && validLayer(layer) && d->deckLayers[layer].waitIdle(kLayerWaitMs);
}

bool ProgramGpuOutput::setDeckMix(int firstLayer, float firstOpacity, int secondLayer, float secondOpacity)
{
    return d && d->setMix(d->mix.deckMixLock, d->mix.deckMix, firstLayer, firstOpacity, secondLayer,
                                    secondOpacity);
}

bool ProgramGpuOutput::setDskMix(int firstLayer, float firstOpacity, int secondLayer, float secondOpacity)
{
    return d && d->setMix(d->mix.dskMixLock, d->mix.dskMix, firstLayer, firstOpacity, secondLayer,
                                    secondOpacity);
}

void ProgramGpuOutput::setDeckGroupFade(float level)
{
    if (!d)
        return;
    d->mix.deckGroupFade.store(clamp01(level));
    d->wakeTicks();
}

void ProgramGpuOutput::setFadeToBlackLevel(float level)
{
    if (!d)
        return;
    d->mix.fadeToBlackLevel.store(clamp01(level));
    d->wakeTicks();
}

void ProgramGpuOutput::requestRedraw()
{
    if (!d)
        return;
    // Set before the wake, so that the woken tick finds the request.
    d->changes.redrawRequested.store(true);
    d->wakeTicks();
}

void ProgramGpuOutput::drawChangeNow()
{
    if (d)
        d->wakeTicks(true);
}

void ProgramGpuOutput::holdWakes()
{
    if (d)
        d->holdTickWakes(true);
}

void ProgramGpuOutput::releaseWakes()
{
    if (d)
        d->holdTickWakes(false);
}

void ProgramGpuOutput::setMonitorSize(QSize shown)
{
    if (d)
        d->applyMonitorSize(programMonitorFrameSize(shown, d->outputSize));
}

// Reads the size from the caps now negotiated on the sink, which can differ from the last one
// asked for with setMonitorSize. Until caps are negotiated the result is empty.
QSize ProgramGpuOutput::monitorFrameSize() const
{
    if (!d || !d->elements.monitorSink)
        return {};
    GstPad* pad = gst_element_get_static_pad(d->elements.monitorSink, "sink");
    GstCaps* caps = pad ? gst_pad_get_current_caps(pad) : nullptr;
    GstVideoInfo info;
    // info is filled only if caps exist and parse, so it may be read only when known is true.
    const bool known = caps && gst_video_info_from_caps(&info, caps);
    if (caps)
        gst_caps_unref(caps);
    if (pad)
        gst_object_unref(pad);
    return known ? QSize(info.width, info.height) : QSize();
}

void ProgramGpuOutput::setBackgroundColor(std::uint32_t rgb)
{
    if (!d)
        return;
    // Only the low 24 bits are kept: 0xFF102030 is stored as 0x102030.
    d->mix.backgroundColor.store(rgb & 0xFFFFFFu);
    d->wakeTicks();
}

std::uint64_t ProgramGpuOutput::unchangedFrameCount() const
{
    return d ? d->changes.unchangedFrames.load() : 0;
}

std::uint64_t ProgramGpuOutput::presentedFrameCount() const
{
    return d ? d->presenter.presentedFrames() : 0;
}

GstContext* ProgramGpuOutput::createGlContext() const
{
    // The caller gets a reference to unref, just as glContextSharing does with the one it takes.
    return d && d->device ? d->device->newAppContext() : nullptr;
}

bool ProgramGpuOutput::setGlContextsOn(GstElement* element) const
{
    if (!d || !d->device || !element)
        return false;
    d->device->shareWith(element);
    return true;
}

std::function<void(GstElement*)> ProgramGpuOutput::glContextSharing() const
{
    if (!d || !d->device)
        return {};
    // The returned function shares ownership of both contexts, so they live as long as any copy of
    // it, and it can be called without touching this object. The element takes its own references
    // when they are set.
    auto contexts = std::shared_ptr<GstContext>(d->device->newDisplayContext(), gst_context_unref);
    auto app = std::shared_ptr<GstContext>(d->device->newAppContext(), gst_context_unref);
    return [contexts, app](GstElement* element) {
        if (!element)
            return;
        gst_element_set_context(element, contexts.get());
        gst_element_set_context(element, app.get());
    };
}

std::function<QImage()> ProgramGpuOutput::frameCapture() const
{
    // Gives an empty function when not running, so the result has to be tested before it is
    // called.
    if (!d || !d->running())
        return {};
    // The clock branch holds the last composited frame at the output size.
    return captureSinkFrame(d->elements.clockSink);
}

bool ProgramGpuOutput::takeFailure(QString& text)
{
    // Meant to be polled: the frame rate log and the presenter's foreground state are updated on
    // each call, even when a failure has already been reported and the answer is false.
    if (!d)
        return false;
    Impl& impl = *d;
    impl.logProgramFps();
    impl.presenter.setForeground(QGuiApplication::applicationState() == Qt::ApplicationActive);
    text.clear();
    if (impl.stopping.load() || impl.failureReported)
        return false;
    // Bus messages come first because they bring their own text; the renderer and presenter flags
    // are looked at only when the bus reports no failure.
    if (!impl.drainBusMessages(&text)) {
        if (impl.rendererFailed.load())
            text = QStringLiteral("Program GPU renderer failed to draw an output frame.");
        else if (impl.presenter.failed())
            text = QStringLiteral("Program GPU presenter stopped after a fatal error.");
        else
            return false;
    }
    // Latches the failure, so the next polls don't report it again, and marks the output as no
    // longer started.
    impl.failureReported = true;
    impl.started.store(false);
    return true;
}

bool ProgramGpuOutput::takeDskDrawFailure()
{
    // Reads and clears in one atomic step, so a failure set at the same moment is either returned
    // now or kept for the next call.
    return d && d->dskDrawFailed.exchange(false);
}

void ProgramGpuOutput::addFrameHook(ProgramFrameHook hook)
{
    // Hooks count only until the first start attempt, successful or not; later or empty ones are
    // dropped silently. The list has no lock here, so it must not grow once frames are being
    // drawn.
    if (d && hook && !d->startAttempted)
        d->frameHooks.push_back(std::move(hook));
}

} // namespace kelmar
