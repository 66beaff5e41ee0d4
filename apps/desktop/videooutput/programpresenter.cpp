/*
 * Shows the renderer's frames on an existing window from a thread with its own shared GL context.
 * The producer calls publish after drawing, which claims a mailbox slot and fences the drawing,
 * then frameLeft, which puts a buffer reference into the slot and wakes the thread. The thread
 * takes the newest frame, draws it and swaps. A buffer moves from its slot to m_shown until the
 * GPU has read it, then to m_letGo to be unreferenced. createSharedTexture has to succeed before
 * start, and stop joins the thread before it empties the slots.
 */
#include "videooutput/programpresenter.h"

#include "gl/gldevice.h"
#include "gl/glquad.h"
#include "gl/xerrors.h"
#include "videooutput/videothreadpriority.h"

#include <QDebug>

#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>

#include <chrono>
#include <utility>

namespace kelmar {

namespace {

using Clock = std::chrono::steady_clock;

// Limits only how long start waits for the result; the join after a timeout still lasts until
// createSurface has returned.
constexpr int kInitTimeoutMs = 8000;

// Alpha is written as 1, so the window gets opaque pixels whatever the frame's own alpha holds.
const char* const kPresentShader =
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D sourceTexture;\n"
    "void main()\n"
    "{\n"
    "  gl_FragColor = vec4(texture2D(sourceTexture, v_texcoord).rgb, 1.0);\n"
    "}\n";

// The call returns only after the function has run on the context's GL thread. That is why a
// pointer to a local callable is enough and why the lambdas may capture locals by reference.
template <typename F>
void onGlThread(GstGLContext* context, F&& f)
{
    gst_gl_context_thread_add(
        context, [](GstGLContext* c, gpointer data) { (*static_cast<F*>(data))(c); }, &f);
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

// Sums and maxima since the last report, touched only by the presenter thread and the GL call it
// waits for. Index 0 is the wait for a frame, 2 the take from the mailbox, 3 the draw and swap, in
// the order reportTiming prints them.
struct ProgramPresenter::Timing {
    Clock::time_point lastReport = Clock::now();
    std::uint64_t publishedSnapshot = 0;
    std::uint64_t loops = 0;
    std::uint64_t misses = 0;
    double sum[4] = {};
    double max[4] = {};
    void add(int which, double value)
    {
        sum[which] += value;
        if (value > max[which])
            max[which] = value;
    }
};

ProgramPresenter::ProgramPresenter(QSize outputSize, WId productWindow)
    : m_outputSize(outputSize), m_productWindow(productWindow)
{
}

ProgramPresenter::~ProgramPresenter()
{
    stop();
}

// Nothing sets m_failed back to false, so after one failure publish refuses every later frame of
// this object.
void ProgramPresenter::fail(const char* text)
{
    qWarning().noquote() << text;
    m_failed.store(true);
}

// Creates no texture: it checks window, display and device, remembers them and resets the event
// flags. The device is kept as a bare pointer and has to outlive stop, which still uses its
// context.
bool ProgramPresenter::createSharedTexture(const kelmar::gl::Device* device, const ProgramDisplay& display)
{
    if (!device || !display.monitor || !display.found || !kelmar::nativeWindowExists(m_productWindow)) {
        qWarning().noquote() << "Program presenter requires a valid product window and display adapter";
        return false;
    }
    m_display = display;
    // Read once; the render rectangle, the viewport and the choice of sampler all rest on this
    // size.
    m_windowSize = kelmar::nativeWindowSize(m_productWindow);
    if (!device->context()) {
        qWarning().noquote() << "Program presenter producer device/context unavailable";
        return false;
    }
    m_device = device;
    {
        std::lock_guard lock(m_eventLock);
        // A stop left over from an earlier run would end the new thread at its first wait.
        m_stopSignalled = false;
        m_frameReady = false;
    }
    // The slots hold the renderer's own frames: nothing to make before the first one.
    m_ready = true;
    return true;
}

bool ProgramPresenter::start()
{
    // Assigning to a std::thread that is still joinable would terminate the process, so a second
    // start is refused.
    if (!m_ready || m_thread.joinable())
        return false;
    {
        std::lock_guard lock(m_initLock);
        m_initDone = false;
        m_initOk = false;
    }
    m_thread = std::thread([this] { run(); });
    bool ok = false;
    {
        std::unique_lock lock(m_initLock);
        // The flag, not the notification, carries the result: if the thread finishes before this
        // wait begins, the predicate is already true.
        m_initCondition.wait_for(lock, std::chrono::milliseconds(kInitTimeoutMs), [this] { return m_initDone; });
        ok = m_initDone && m_initOk;
    }
    if (!ok) {
        {
            std::lock_guard lock(m_eventLock);
            // After a timeout createSurface may still succeed; the flag then makes run leave its
            // loop at the first wait, so the join can end.
            m_stopSignalled = true;
        }
        m_eventCondition.notify_all();
        m_thread.join();
        qWarning().noquote() << "Program presenter thread failed to initialize";
        return false;
    }
    return true;
}

// Runs on the presenter thread. On failure it leaves what it has made so far in the members, and
// run calls releaseSurface to free it.
bool ProgramPresenter::createSurface()
{
    QString error;
    m_context = m_device->createSharedContext(&error);
    if (!m_context) {
        qWarning().noquote() << "Create Program presenter context failed:" << error;
        m_failed.store(true);
        return false;
    }
    GstGLWindow* window = gst_gl_context_get_window(m_context);
    if (!window) {
        fail("Program presenter target window is no longer valid");
        return false;
    }
    m_xDisplay = kelmar::gl::contextXDisplay(m_context);
    // The baseline is taken before the product window is handed over; iterate treats any count
    // that differs from it as a failed present.
    m_xErrors = kelmar::gl::xErrorCount(m_xDisplay, false);
    // Input events are left to the product window instead of being picked up by the GL window
    // inside it.
    gst_gl_window_handle_events(window, FALSE);
    gst_gl_window_set_window_handle(window, guintptr(m_productWindow));
    if (m_windowSize.isValid())
        gst_gl_window_set_render_rectangle(window, 0, 0, m_windowSize.width(), m_windowSize.height());
    gst_gl_window_show(window);
    // Drops only the reference obtained above; the context keeps its own window.
    gst_object_unref(window);

    // Stays false until the last line of the lambda, so each early return counts as a failure.
    bool ok = false;
    bool windowGone = false;
    onGlThread(m_context, [&](GstGLContext* context) {
        // The surface's GL thread is its own and ends with it.
        kelmar::raiseVideoThread("program presenter GL");
        // Asked on the surface's own connection, after it took the window as its parent.
        if (m_xDisplay && !kelmar::gl::xWindowExists(m_xDisplay, m_productWindow)) {
            windowGone = true;
            return;
        }
        QString shaderError;
        GstGLShader* shader = kelmar::gl::compileShader(context, kelmar::gl::kQuadVertexShader, kPresentShader,
                                                        &shaderError);
        if (!shader) {
            qWarning().noquote() << "Program presenter shader failed:" << shaderError;
            return;
        }
        // Stored before the quad is made, so that releaseSurface frees the shader even if the next
        // step fails.
        m_shader = shader;
        kelmar::gl::Quad quad;
        if (!kelmar::gl::createQuad(context, quad, true))
            return;
        m_vao = quad.vao;
        m_vbo = quad.vbo;
        using GenSamplers = void (*)(GLsizei, GLuint*);
        using SamplerParameteri = void (*)(GLuint, GLenum, GLint);
        auto genSamplers = reinterpret_cast<GenSamplers>(gst_gl_context_get_proc_address(context, "glGenSamplers"));
        auto parameter =
            reinterpret_cast<SamplerParameteri>(gst_gl_context_get_proc_address(context, "glSamplerParameteri"));
        m_bindSampler = reinterpret_cast<void (*)(unsigned, unsigned)>(
            gst_gl_context_get_proc_address(context, "glBindSampler"));
        // All three functions are needed. If one is missing, m_bindSampler stays null and the
        // draws use the filter set on the texture itself.
        if (genSamplers && parameter && m_bindSampler) {
            genSamplers(2, m_samplers);
            for (int i = 0; i < 2; ++i) {
                const GLint filter = i == 0 ? GL_NEAREST : GL_LINEAR;
                // A new sampler's minifying filter expects mipmaps; a texture without them would
                // count as incomplete and sample as black.
                parameter(m_samplers[i], GL_TEXTURE_MIN_FILTER, filter);
                parameter(m_samplers[i], GL_TEXTURE_MAG_FILTER, filter);
                // The default is to repeat, which would blend the opposite edge into the border
                // pixels when the linear sampler scales.
                parameter(m_samplers[i], GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                parameter(m_samplers[i], GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            }
        } else {
            m_bindSampler = nullptr;
        }
        ok = true;
    });
    if (windowGone) {
        fail("Program presenter target window is no longer valid");
        return false;
    }
    if (!ok) {
        m_failed.store(true);
        return false;
    }
    qInfo().noquote().nospace() << "PROGRAM_PRESENT_CONFIG context=0x" << Qt::hex << quintptr(m_context) << Qt::dec
                                << " buffers=2 maxLatency=0 syncInterval=0 presentFlags=0 flags=0";
    return true;
}

// Undoes createSurface, complete or partial: members still null or 0 are skipped or harmless to
// reset. Frames are retired first, while the context can still finish their draws and delete their
// fences.
void ProgramPresenter::releaseSurface()
{
    if (!m_context)
        return;
    onGlThread(m_context, [this](GstGLContext* context) {
        retireFinishedFrames(context, true);
        kelmar::gl::Quad quad{m_vao, m_vbo};
        kelmar::gl::releaseQuad(context, quad);
        m_vao = m_vbo = 0;
        if (m_shader)
            gst_object_unref(static_cast<GstGLShader*>(m_shader));
        m_shader = nullptr;
        // A name other than 0 means the samplers were generated; both are made in one call, so
        // testing the first is enough.
        if (m_samplers[0]) {
            using DeleteSamplers = void (*)(GLsizei, const GLuint*);
            if (auto remove = reinterpret_cast<DeleteSamplers>(
                    gst_gl_context_get_proc_address(context, "glDeleteSamplers")))
                remove(2, m_samplers);
        }
        m_samplers[0] = m_samplers[1] = 0;
        m_bindSampler = nullptr;
    });
    // Comes after the GL call, because buffers are unreferenced off the GL thread, and before the
    // context they were drawn with is destroyed.
    letGoOfFrames();
    gst_gl_context_destroy(m_context);
    gst_object_unref(m_context);
    m_context = nullptr;
}

void ProgramPresenter::run()
{
    kelmar::raiseVideoThread("program presenter");
    const bool ok = createSurface();
    {
        // Reported on failure as well, so start wakes at once instead of sitting out its timeout.
        std::lock_guard lock(m_initLock);
        m_initOk = ok;
        m_initDone = true;
    }
    m_initCondition.notify_all();
    if (!ok) {
        releaseSurface();
        return;
    }
    Timing timing;
    // Frames published before the loop began are left out of the first report's rate.
    timing.publishedSnapshot = m_mailbox.publishedFrames();
    for (;;) {
        reportTiming(timing, false);
        const auto waitStart = Clock::now();
        {
            std::unique_lock lock(m_eventLock);
            m_eventCondition.wait(lock, [this] { return m_stopSignalled || m_frameReady; });
            // Stop is tested first and wins over a waiting frame, which stays in its slot for
            // releaseSharedTextures.
            if (m_stopSignalled)
                break;
            // Cleared before the mailbox is read, so a frame arriving during iterate sets it again
            // and is not missed. Two frames arriving in that time cause one wake, and takeNewest
            // picks the newer.
            m_frameReady = false; // auto-reset
        }
        timing.add(0, ms(Clock::now() - waitStart));
        iterate(timing);
        ++timing.loops;
        if (m_failed.load())
            break;
    }
    releaseSurface();
}

// One wake's work: take the newest frame, draw it, swap and count it. A return inside the lambda
// leaves only the GL call, so the frames collected in m_letGo are still unreferenced at the end.
void ProgramPresenter::iterate(Timing& timing)
{
    onGlThread(m_context, [&](GstGLContext* context) {
        const GstGLFuncs* gl = context->gl_vtable;
        // Only polls: a frame the GPU is still reading stays in m_shown for a later pass.
        retireFinishedFrames(context, false);
        const auto consumeStart = Clock::now();
        BaseTimestamps base;
        const PresenterMailbox::Taken taken = m_mailbox.takeNewest(&base);
        GstBuffer* frame = nullptr;
        // Every held slot is emptied, not just the newest. With slots 2 and 5 held and index 5
        // chosen, the buffer of 2 goes to m_letGo and that of 5 is drawn.
        for (int index = 0; index < PresenterMailbox::kSlotCount; ++index) {
            if (!taken.held[index])
                continue;
            PresenterMailbox::Slot& slot = m_mailbox.slot(index);
            auto* held = static_cast<GstBuffer*>(std::exchange(slot.frame, nullptr));
            if (index != taken.index) {
                m_letGo.push_back(held); // older, never to be shown
                continue;
            }
            frame = held;
            // Issued while the slot is held: the producer deletes the fence only once it has the slot back.
            gl->WaitSync(GLsync(slot.writeFence), 0, GL_TIMEOUT_IGNORED);
        }
        // From here the producer may claim these slots again, so their buffers must be out and the
        // fence wait issued by now.
        m_mailbox.releaseTaken(taken);
        // A wake can find nothing to show, for instance when the frame was already taken in the
        // pass before; it counts as a miss.
        if (!frame) {
            timing.add(2, ms(Clock::now() - consumeStart));
            ++timing.misses;
            return;
        }
        timing.add(2, ms(Clock::now() - consumeStart));

        // The window is drawn from the renderer's frame itself: no copy on either side.
        const auto presentStart = Clock::now();
        // The cast holds because frameLeft accepts a buffer only if its first memory is the GL
        // texture that publish checked.
        auto* memory = reinterpret_cast<GstGLMemory*>(gst_buffer_peek_memory(frame, 0));
        gl->BindFramebuffer(GL_FRAMEBUFFER, 0);
        const QSize size = m_windowSize.isValid() ? m_windowSize : m_outputSize;
        gl->Viewport(0, 0, size.width(), size.height());
        gl->Disable(GL_BLEND);
        gl->ActiveTexture(GL_TEXTURE0);
        gl->BindTexture(GL_TEXTURE_2D, gst_gl_memory_get_texture_id(memory));
        // A 1920x1080 frame on a 1920x1080 window takes sampler 0, nearest; on a 2560x1440 window
        // it takes sampler 1, linear.
        if (m_bindSampler)
            m_bindSampler(0, m_samplers[size == m_outputSize ? 0 : 1]);
        auto* shader = static_cast<GstGLShader*>(m_shader);
        gst_gl_shader_use(shader);
        gst_gl_shader_set_uniform_1i(shader, "sourceTexture", 0);
        kelmar::gl::drawQuad(context, kelmar::gl::Quad{m_vao, m_vbo}, shader);
        // A sampler stays bound to its unit and would override the filter of whatever texture is
        // drawn there next.
        if (m_bindSampler)
            m_bindSampler(0, 0);
        gl->BindTexture(GL_TEXTURE_2D, 0);
        // Held until this draw has read it; the renderer draws into it again only after.
        m_shown.push_back({frame, gl->FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0)});
        gl->Flush();
        m_latestBase = base;
        // Counted before the swap, m_presentedFrames after it. A failed present ends the loop, so
        // it leaves this count one ahead.
        m_consumedFrames.fetch_add(1);

        if (m_xDisplay && !kelmar::gl::xWindowExists(m_xDisplay, m_productWindow)) {
            qWarning().noquote() << "Product Fullscreen Present(0) failed: the product window no longer exists";
            m_failed.store(true);
            return;
        }
        gst_gl_context_swap_buffers(context);
        // A product window destroyed under the surface shows up as X errors on its connection.
        if (kelmar::gl::xErrorCount(m_xDisplay, true) != m_xErrors) {
            qWarning().noquote() << "Product Fullscreen Present(0) failed:" << kelmar::gl::lastXError(m_xDisplay);
            m_failed.store(true);
            return;
        }
        // GL keeps an error until it is asked for, so this also catches one raised earlier in the
        // draw.
        if (gl->GetError() != GL_NO_ERROR) {
            qWarning().noquote() << "Product Fullscreen Present(0) failed";
            m_failed.store(true);
            return;
        }
        m_presentedFrames.fetch_add(1);
        // Counts changes of base, not frames, and a frame without one counts nothing but is
        // remembered. Bases A, A, none, A give two updates.
        if (m_latestBase != m_lastPresentedBase) {
            if (!m_latestBase.none())
                m_baseUpdates.fetch_add(1);
            m_lastPresentedBase = m_latestBase;
        }
        retireFinishedFrames(context, false);
        timing.add(3, ms(Clock::now() - presentStart));
    });
    letGoOfFrames();
}

// On the presenter's GL thread: frames whose draw has finished (all: every frame, once the draws
// are done) go to the list to let go of.
void ProgramPresenter::retireFinishedFrames(GstGLContext* context, bool all)
{
    const GstGLFuncs* gl = context->gl_vtable;
    // After this wait no draw is pending, so every frame can go without a look at its fence.
    if (all && !m_shown.empty())
        gl->Finish();
    // Compacts in place, with finished as the place to write next. From A done, B pending, C done,
    // B moves to the front, A and C go to m_letGo and the tail is erased.
    auto finished = m_shown.begin();
    for (auto it = m_shown.begin(); it != m_shown.end(); ++it) {
        // The timeout of 0 makes this a poll. A missing fence or a failed wait counts as done;
        // otherwise the frame would be held with nothing left to release it.
        const bool done = all || !it->readFence
                          || gl->ClientWaitSync(GLsync(it->readFence), GL_SYNC_FLUSH_COMMANDS_BIT, 0) != GL_TIMEOUT_EXPIRED;
        if (!done) {
            *finished++ = *it;
            continue;
        }
        if (it->readFence)
            gl->DeleteSync(GLsync(it->readFence));
        m_letGo.push_back(it->frame);
    }
    m_shown.erase(finished, m_shown.end());
}

// Off the GL threads: a frame let go of may go back to the renderer's pool, or be freed on its own
// context's thread.
void ProgramPresenter::letGoOfFrames()
{
    // m_letGo needs no lock: a GL thread fills it only while the calling thread waits in
    // onGlThread, and stop touches it only after the join.
    for (GstBuffer* frame : m_letGo)
        gst_buffer_unref(frame);
    m_letGo.clear();
}

void ProgramPresenter::reportTiming(Timing& timing, bool force)
{
    const auto now = Clock::now();
    const double interval = std::chrono::duration<double>(now - timing.lastReport).count();
    // Checked once per loop, so an idle presenter logs nothing until its next frame. The test for
    // 0 loops also keeps the averages below from dividing by zero.
    if ((!force && interval < 5.0) || timing.loops == 0)
        return;
    const std::uint64_t published = m_mailbox.publishedFrames();
    const double loops = double(timing.loops);
    QString averages, maxima;
    for (int i = 0; i < 4; ++i) {
        // Divides by loops, so a miss counts as 0 ms of present time: three presents of 8 ms and
        // one miss average 6.
        averages += (i ? QStringLiteral("/") : QString()) + QString::number(timing.sum[i] / loops);
        maxima += (i ? QStringLiteral("/") : QString()) + QString::number(timing.max[i]);
    }
    // The rate is the growth of the mailbox's count over the interval: 300 more frames in 5
    // seconds print as 60.
    qInfo().noquote().nospace() << "PROGRAM_PRESENT_TIMING interval=" << interval
                                << " published=" << double(published - timing.publishedSnapshot) / interval
                                << " loops=" << timing.loops << " mailboxMisses=" << timing.misses
                                << " latencyTimeouts=0 busy=0 occluded=0 avgMs(frame/latency/consume/present)="
                                << averages << " maxMs=" << maxima << " display=\"" << m_display.deviceName << "\""
                                << " refresh=" << m_display.refreshNumerator << "/" << m_display.refreshDenominator
                                << " foreground=" << (m_foreground.load() ? "true" : "false");
    timing = Timing{};
    timing.lastReport = now;
    // Uses the count read above, so frames published while the line was being written fall into
    // the next interval.
    timing.publishedSnapshot = published;
}

PresenterMailbox::PublishResult ProgramPresenter::publish(GstGLContext* producer, GstGLMemory* frame,
                                                          const BaseTimestamps& base)
{
    // A frame that never left gives its slot back.
    if (const Pending pending = std::exchange(m_pending, Pending{}); pending.claim)
        m_mailbox.abandonPublish(pending.claim);
    if (!m_ready || !frame || m_failed.load())
        return PresenterMailbox::Failed;
    const GstGLFormat format = gst_gl_memory_get_texture_format(frame);
    const int width = gst_gl_memory_get_texture_width(frame);
    const int height = gst_gl_memory_get_texture_height(frame);
    // The presenter takes only 2D RGBA textures of exactly the output size; anything else is a
    // lasting failure, not a skipped frame.
    if (gst_gl_memory_get_texture_target(frame) != GST_GL_TEXTURE_TARGET_2D
        || (format != GST_GL_RGBA && format != GST_GL_RGBA8) || width != m_outputSize.width()
        || height != m_outputSize.height()) {
        qWarning().noquote().nospace() << "Program presenter texture mismatch format=" << unsigned(format)
                                       << " size=" << unsigned(width) << "x" << unsigned(height) << " samples=1";
        m_failed.store(true);
        return PresenterMailbox::Failed;
    }
    // Having no free slot is not a failure: this frame goes unshown and the next publish tries
    // again.
    PresenterMailbox::Claim claim = m_mailbox.claimForPublish();
    if (!claim)
        return PresenterMailbox::AllSlotsBusy;
    PresenterMailbox::Slot& slot = m_mailbox.slot(claim.index);
    // An unconsumed frame overwritten here would never be shown; the slot is empty until the new one comes.
    if (slot.frame)
        gst_buffer_unref(static_cast<GstBuffer*>(std::exchange(slot.frame, nullptr)));
    claim.key = 0;
    const GstGLFuncs* gl = producer->gl_vtable;
    // The slot is claimed, so the presenter has already issued its wait on this old fence.
    if (slot.writeFence)
        gl->DeleteSync(GLsync(slot.writeFence));
    slot.writeFence = gl->FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The presenter waits on the fence from another context; unless it is flushed here, that wait
    // might never end.
    gl->Flush();
    // Without a fence the presenter could not tell when the drawing is complete, so the claim is
    // given back.
    if (!slot.writeFence) {
        m_mailbox.abandonPublish(claim);
        qWarning().noquote() << "Program producer fence failed";
        m_failed.store(true);
        return PresenterMailbox::Failed;
    }
    // The presenter sees nothing yet; frameLeft completes the hand-over. The memory pointer takes
    // no reference and serves only for comparison there.
    m_pending = {claim, frame, base};
    return PresenterMailbox::Published;
}

void ProgramPresenter::frameLeft(GstBuffer* buffer)
{
    // Taken out first, so one claim is either completed or abandoned, never both, whichever way
    // this method ends.
    const Pending pending = std::exchange(m_pending, Pending{});
    if (!pending.claim)
        return;
    // The buffer has to carry the very texture that was fenced; with another one the fence would
    // say nothing about its content.
    if (!buffer || gst_buffer_n_memory(buffer) == 0
        || gst_buffer_peek_memory(buffer, 0) != reinterpret_cast<GstMemory*>(pending.memory)) {
        m_mailbox.abandonPublish(pending.claim);
        return;
    }
    // The reference keeps the buffer from returning to the pool. It has to be in the slot before
    // completePublish, after which the presenter may take it.
    m_mailbox.slot(pending.claim.index).frame = gst_buffer_ref(buffer);
    m_mailbox.completePublish(pending.claim, pending.base);
    // Waiting frames that this one replaces lose their buffers here, without the presenter having
    // to wake for them.
    m_mailbox.retireOlder(pending.claim, [](int, PresenterMailbox::Slot& slot) {
        gst_buffer_unref(static_cast<GstBuffer*>(std::exchange(slot.frame, nullptr)));
    });
    {
        std::lock_guard lock(m_eventLock);
        // Set after the slot is complete, so the woken thread finds the frame.
        m_frameReady = true;
    }
    m_eventCondition.notify_all();
}

// May be called again, as the destructor does: the thread is then no longer joinable and m_device
// is null, so nothing is released twice.
void ProgramPresenter::stop()
{
    {
        std::lock_guard lock(m_eventLock);
        m_stopSignalled = true;
    }
    m_eventCondition.notify_all();
    // The thread uses the slots and fences, so it has to be gone before they are released.
    if (m_thread.joinable())
        m_thread.join();
    releaseSharedTextures();
}

void ProgramPresenter::releaseSharedTextures()
{
    // From here publish returns Failed until createSharedTexture has succeeded again.
    m_ready = false;
    if (const Pending pending = std::exchange(m_pending, Pending{}); pending.claim)
        m_mailbox.abandonPublish(pending.claim);
    // Null when nothing was prepared or an earlier call has already released it.
    if (!m_device || !m_device->context())
        return;
    onGlThread(m_device->context(), [this](GstGLContext* context) {
        for (int i = 0; i < PresenterMailbox::kSlotCount; ++i) {
            PresenterMailbox::Slot& slot = m_mailbox.slot(i);
            if (slot.writeFence)
                context->gl_vtable->DeleteSync(GLsync(slot.writeFence));
            slot.writeFence = nullptr;
            // Only collected here; the unref follows once the GL call has returned.
            if (slot.frame)
                m_letGo.push_back(static_cast<GstBuffer*>(std::exchange(slot.frame, nullptr)));
        }
    });
    letGoOfFrames();
    m_device = nullptr;
}

} // namespace kelmar
