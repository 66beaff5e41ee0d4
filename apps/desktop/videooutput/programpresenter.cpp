#include "videooutput/programpresenter.h"

#include "gl/gldevice.h"
#include "gl/glquad.h"
#include "gl/xerrors.h"
#include "videooutput/videothreadpriority.h"

#include <QDebug>

#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>

#include <chrono>

namespace kelmar {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kInitTimeoutMs = 8000;

const char* const kPresentShader =
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D sourceTexture;\n"
    "void main()\n"
    "{\n"
    "  gl_FragColor = vec4(texture2D(sourceTexture, v_texcoord).rgb, 1.0);\n"
    "}\n";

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

void ProgramPresenter::fail(const char* text)
{
    qWarning().noquote() << text;
    m_failed.store(true);
}

bool ProgramPresenter::createSharedTexture(const kelmar::gl::Device* device, const ProgramDisplay& display)
{
    if (!device || !display.monitor || !display.found || !kelmar::nativeWindowExists(m_productWindow)) {
        qWarning().noquote() << "Program presenter requires a valid product window and display adapter";
        return false;
    }
    m_display = display;
    m_windowSize = kelmar::nativeWindowSize(m_productWindow);
    if (!device->context()) {
        qWarning().noquote() << "Program presenter producer device/context unavailable";
        return false;
    }
    m_device = device;
    {
        std::lock_guard lock(m_eventLock);
        m_stopSignalled = false;
        m_frameReady = false;
    }
    bool ok = true;
    onGlThread(device->context(), [&](GstGLContext* context) {
        for (unsigned& texture : m_slotTextures) {
            texture = kelmar::gl::createTexture(context, m_outputSize.width(), m_outputSize.height());
            ok = ok && texture != 0;
        }
        // Other contexts of the share group see the slots only once they exist on the GPU.
        context->gl_vtable->Finish();
    });
    if (!ok) {
        fail("Create shared Program presenter texture failed");
        releaseSharedTextures();
        return false;
    }
    m_ready = true;
    return true;
}

bool ProgramPresenter::start()
{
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
        m_initCondition.wait_for(lock, std::chrono::milliseconds(kInitTimeoutMs), [this] { return m_initDone; });
        ok = m_initDone && m_initOk;
    }
    if (!ok) {
        {
            std::lock_guard lock(m_eventLock);
            m_stopSignalled = true;
        }
        m_eventCondition.notify_all();
        m_thread.join();
        qWarning().noquote() << "Program presenter thread failed to initialize";
        return false;
    }
    return true;
}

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
    m_xErrors = kelmar::gl::xErrorCount(m_xDisplay, false);
    gst_gl_window_handle_events(window, FALSE);
    gst_gl_window_set_window_handle(window, guintptr(m_productWindow));
    if (m_windowSize.isValid())
        gst_gl_window_set_render_rectangle(window, 0, 0, m_windowSize.width(), m_windowSize.height());
    gst_gl_window_show(window);
    gst_object_unref(window);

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
        m_shader = shader;
        kelmar::gl::Quad quad;
        if (!kelmar::gl::createQuad(context, quad, true))
            return;
        m_vao = quad.vao;
        m_vbo = quad.vbo;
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

void ProgramPresenter::releaseSurface()
{
    if (!m_context)
        return;
    onGlThread(m_context, [this](GstGLContext* context) {
        kelmar::gl::Quad quad{m_vao, m_vbo};
        kelmar::gl::releaseQuad(context, quad);
        m_vao = m_vbo = 0;
        if (m_shader)
            gst_object_unref(static_cast<GstGLShader*>(m_shader));
        m_shader = nullptr;
    });
    gst_gl_context_destroy(m_context);
    gst_object_unref(m_context);
    m_context = nullptr;
}

void ProgramPresenter::run()
{
    kelmar::raiseVideoThread("program presenter");
    const bool ok = createSurface();
    {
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
    timing.publishedSnapshot = m_mailbox.publishedFrames();
    for (;;) {
        reportTiming(timing, false);
        const auto waitStart = Clock::now();
        {
            std::unique_lock lock(m_eventLock);
            m_eventCondition.wait(lock, [this] { return m_stopSignalled || m_frameReady; });
            if (m_stopSignalled)
                break;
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

void ProgramPresenter::iterate(Timing& timing)
{
    onGlThread(m_context, [&](GstGLContext* context) {
        const GstGLFuncs* gl = context->gl_vtable;
        const auto consumeStart = Clock::now();
        BaseTimestamps base;
        const PresenterMailbox::Taken taken = m_mailbox.takeNewest(&base);
        if (taken.index < 0) {
            m_mailbox.releaseTaken(taken);
            timing.add(2, ms(Clock::now() - consumeStart));
            ++timing.misses;
            return;
        }
        // The window is drawn from the slot itself: no copy of the frame on this side.
        PresenterMailbox::Slot& slot = m_mailbox.slot(taken.index);
        if (slot.writeFence)
            gl->WaitSync(GLsync(slot.writeFence), 0, GL_TIMEOUT_IGNORED);
        timing.add(2, ms(Clock::now() - consumeStart));

        const auto presentStart = Clock::now();
        gl->BindFramebuffer(GL_FRAMEBUFFER, 0);
        const QSize size = m_windowSize.isValid() ? m_windowSize : m_outputSize;
        gl->Viewport(0, 0, size.width(), size.height());
        gl->Disable(GL_BLEND);
        kelmar::gl::bindSampled(context, 0, m_slotTextures[taken.index], size == m_outputSize);
        auto* shader = static_cast<GstGLShader*>(m_shader);
        gst_gl_shader_use(shader);
        gst_gl_shader_set_uniform_1i(shader, "sourceTexture", 0);
        kelmar::gl::drawQuad(context, kelmar::gl::Quad{m_vao, m_vbo}, shader);
        kelmar::gl::bindSampled(context, 0, 0);
        if (slot.readFence)
            gl->DeleteSync(GLsync(slot.readFence));
        slot.readFence = gl->FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        gl->Flush();
        m_mailbox.releaseTaken(taken);
        m_latestBase = base;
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
        if (gl->GetError() != GL_NO_ERROR) {
            qWarning().noquote() << "Product Fullscreen Present(0) failed";
            m_failed.store(true);
            return;
        }
        m_presentedFrames.fetch_add(1);
        if (m_latestBase != m_lastPresentedBase) {
            if (!m_latestBase.none())
                m_baseUpdates.fetch_add(1);
            m_lastPresentedBase = m_latestBase;
        }
        timing.add(3, ms(Clock::now() - presentStart));
    });
}

void ProgramPresenter::reportTiming(Timing& timing, bool force)
{
    const auto now = Clock::now();
    const double interval = std::chrono::duration<double>(now - timing.lastReport).count();
    if ((!force && interval < 5.0) || timing.loops == 0)
        return;
    const std::uint64_t published = m_mailbox.publishedFrames();
    const double loops = double(timing.loops);
    QString averages, maxima;
    for (int i = 0; i < 4; ++i) {
        averages += (i ? QStringLiteral("/") : QString()) + QString::number(timing.sum[i] / loops);
        maxima += (i ? QStringLiteral("/") : QString()) + QString::number(timing.max[i]);
    }
    qInfo().noquote().nospace() << "PROGRAM_PRESENT_TIMING interval=" << interval
                                << " published=" << double(published - timing.publishedSnapshot) / interval
                                << " loops=" << timing.loops << " mailboxMisses=" << timing.misses
                                << " latencyTimeouts=0 busy=0 occluded=0 avgMs(frame/latency/consume/present)="
                                << averages << " maxMs=" << maxima << " display=\"" << m_display.deviceName << "\""
                                << " refresh=" << m_display.refreshNumerator << "/" << m_display.refreshDenominator
                                << " foreground=" << (m_foreground.load() ? "true" : "false");
    timing = Timing{};
    timing.lastReport = now;
    timing.publishedSnapshot = published;
}

ProgramPresenter::SlotTarget ProgramPresenter::beginPublish(GstGLContext* producer, GstGLMemory* frame)
{
    SlotTarget target;
    if (!m_ready || !frame || m_failed.load())
        return target;
    const GstGLFormat format = gst_gl_memory_get_texture_format(frame);
    const int width = gst_gl_memory_get_texture_width(frame);
    const int height = gst_gl_memory_get_texture_height(frame);
    if (gst_gl_memory_get_texture_target(frame) != GST_GL_TEXTURE_TARGET_2D
        || (format != GST_GL_RGBA && format != GST_GL_RGBA8) || width != m_outputSize.width()
        || height != m_outputSize.height()) {
        qWarning().noquote().nospace() << "Program presenter texture mismatch format=" << unsigned(format)
                                       << " size=" << unsigned(width) << "x" << unsigned(height) << " samples=1";
        m_failed.store(true);
        return target;
    }
    if (m_producer != producer) {
        if (m_producer)
            gst_object_unref(m_producer);
        m_producer = GST_GL_CONTEXT(gst_object_ref(producer));
        producer->gl_vtable->GenFramebuffers(2, m_producerFbos);
    }
    target.claim = m_mailbox.claimForPublish();
    if (!target.claim) {
        target.result = PresenterMailbox::AllSlotsBusy;
        return target;
    }
    // The presenter may still be reading this slot on its own context.
    PresenterMailbox::Slot& slot = m_mailbox.slot(target.claim.index);
    if (slot.readFence)
        producer->gl_vtable->WaitSync(GLsync(slot.readFence), 0, GL_TIMEOUT_IGNORED);
    target.texture = m_slotTextures[target.claim.index];
    target.result = PresenterMailbox::Published;
    return target;
}

bool ProgramPresenter::endPublish(GstGLContext* producer, const SlotTarget& target, const BaseTimestamps& base)
{
    const GstGLFuncs* gl = producer->gl_vtable;
    PresenterMailbox::Slot& slot = m_mailbox.slot(target.claim.index);
    if (slot.writeFence)
        gl->DeleteSync(GLsync(slot.writeFence));
    slot.writeFence = gl->FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl->Flush();
    if (!slot.writeFence) {
        m_mailbox.abandonPublish(target.claim);
        qWarning().noquote() << "Program producer copy failed";
        m_failed.store(true);
        return false;
    }
    m_mailbox.completePublish(target.claim, base);
    {
        std::lock_guard lock(m_eventLock);
        m_frameReady = true;
    }
    m_eventCondition.notify_all();
    return true;
}

void ProgramPresenter::cancelPublish(const SlotTarget& target)
{
    if (target.claim)
        m_mailbox.abandonPublish(target.claim);
}

void ProgramPresenter::releaseProducerObjects()
{
    if (!m_producer)
        return;
    onGlThread(m_producer, [this](GstGLContext* context) {
        context->gl_vtable->DeleteFramebuffers(2, m_producerFbos);
        m_producerFbos[0] = m_producerFbos[1] = 0;
    });
    gst_object_unref(m_producer);
    m_producer = nullptr;
}

void ProgramPresenter::stop()
{
    {
        std::lock_guard lock(m_eventLock);
        m_stopSignalled = true;
    }
    m_eventCondition.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    releaseProducerObjects();
    releaseSharedTextures();
}

void ProgramPresenter::releaseSharedTextures()
{
    m_ready = false;
    if (!m_device || !m_device->context())
        return;
    onGlThread(m_device->context(), [this](GstGLContext* context) {
        const GstGLFuncs* gl = context->gl_vtable;
        for (int i = 0; i < PresenterMailbox::kSlotCount; ++i) {
            PresenterMailbox::Slot& slot = m_mailbox.slot(i);
            if (slot.writeFence)
                gl->DeleteSync(GLsync(slot.writeFence));
            if (slot.readFence)
                gl->DeleteSync(GLsync(slot.readFence));
            slot.writeFence = slot.readFence = nullptr;
            if (m_slotTextures[i])
                gl->DeleteTextures(1, &m_slotTextures[i]);
            m_slotTextures[i] = 0;
        }
    });
    m_device = nullptr;
}

} // namespace kelmar
