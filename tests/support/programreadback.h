#pragma once

// Reads one row of the finished program picture back inside a frame hook (the compositor's GL
// thread), for benchmarks that time what the program shows.

#include "videooutput/programgpuoutput.h"

#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace kelmar::test {

inline std::int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The RGBA pixels of the row y (counted from the top) of the program texture.
inline std::vector<unsigned char> readProgramRow(const ProgramFrameView& view, int y)
{
    const GstGLFuncs* gl = view.context->gl_vtable;
    GLuint fbo = 0;
    gl->GenFramebuffers(1, &fbo);
    gl->BindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, view.programTexture, 0);
    std::vector<unsigned char> row(std::size_t(view.size.width()) * 4);
    gl->PixelStorei(GL_PACK_ALIGNMENT, 4);
    // The texture's rows run bottom-up in GL terms.
    gl->ReadPixels(0, view.size.height() - 1 - y, view.size.width(), 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
    gl->BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl->DeleteFramebuffers(1, &fbo);
    return row;
}

// Reads the middle row of each program frame without waiting for it to be drawn: the row is copied into
// a pixel-pack buffer with a fence, and handed to `use` in a later frame hook once the fence has
// passed, with the time the frame was drawn. A reader that waits in the hook holds the compositor
// back for every frame, as none of the program's own readbacks does. Only with all slots waiting
// does the oldest get waited for. Runs on the compositor's GL thread; release() there too.
class ProgramRowReader {
public:
    using Use = std::function<void(const std::vector<unsigned char>& row, std::int64_t drawnAtNs)>;
    explicit ProgramRowReader(Use use) : m_use(std::move(use)) {}

    void hook(const ProgramFrameView& view)
    {
        const GstGLFuncs* gl = view.context->gl_vtable;
        const std::int64_t now = steadyNowNs();
        if (!m_context) {
            m_context = view.context;
            m_width = view.size.width();
            m_y = view.size.height() / 2;
            gl->GenBuffers(kSlots, m_buffers);
            for (GLuint buffer : m_buffers) {
                gl->BindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
                gl->BufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(m_width) * 4, nullptr, GL_STREAM_READ);
            }
            gl->BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        }
        finish(gl, false);
        if (m_pending == kSlots)
            finish(gl, true, 1);
        const int slot = (m_first + m_pending) % kSlots;
        GLuint fbo = 0;
        gl->GenFramebuffers(1, &fbo);
        gl->BindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, view.programTexture, 0);
        gl->BindBuffer(GL_PIXEL_PACK_BUFFER, m_buffers[slot]);
        gl->PixelStorei(GL_PACK_ALIGNMENT, 4);
        // The texture's rows run bottom-up in GL terms.
        gl->ReadPixels(0, view.size.height() - 1 - m_y, m_width, 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl->BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        gl->BindFramebuffer(GL_FRAMEBUFFER, 0);
        gl->DeleteFramebuffers(1, &fbo);
        m_fences[slot] = gl->FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        gl->Flush();
        m_drawnAt[slot] = now;
        ++m_pending;
    }
    // Hands over every row still waiting, waiting for each.
    void flush(GstGLContext* context)
    {
        if (context && m_context == context)
            finish(context->gl_vtable, true, kSlots);
    }
    void release(GstGLContext* context)
    {
        if (!m_context || m_context != context)
            return;
        flush(context);
        context->gl_vtable->DeleteBuffers(kSlots, m_buffers);
        m_context = nullptr;
    }

private:
    static constexpr int kSlots = 4;
    // Hands over the rows whose fences have passed, in order; `wait` waits for up to `count` of them.
    void finish(const GstGLFuncs* gl, bool wait, int count = 0)
    {
        while (m_pending > 0) {
            const int slot = m_first;
            const bool block = wait && count > 0;
            const GLenum state = gl->ClientWaitSync(GLsync(m_fences[slot]), block ? GL_SYNC_FLUSH_COMMANDS_BIT : 0,
                                                    block ? GLuint64(1000000000) : 0);
            if (state == GL_TIMEOUT_EXPIRED)
                return;
            --count;
            gl->DeleteSync(GLsync(m_fences[slot]));
            std::vector<unsigned char> row(std::size_t(m_width) * 4);
            gl->BindBuffer(GL_PIXEL_PACK_BUFFER, m_buffers[slot]);
            if (const void* data = gl->MapBufferRange(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(row.size()), GL_MAP_READ_BIT)) {
                std::memcpy(row.data(), data, row.size());
                gl->UnmapBuffer(GL_PIXEL_PACK_BUFFER);
            }
            gl->BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            m_first = (m_first + 1) % kSlots;
            --m_pending;
            m_use(row, m_drawnAt[slot]);
        }
    }

    int m_y = 0;
    Use m_use;
    GstGLContext* m_context = nullptr;
    int m_width = 0;
    GLuint m_buffers[kSlots] = {};
    void* m_fences[kSlots] = {};
    std::int64_t m_drawnAt[kSlots] = {};
    int m_first = 0;
    int m_pending = 0;
};

// Watches the centre of each program frame for one red channel value and notes when it first shows
// (a frame hook: runs on the compositor's GL thread): when the frame was drawn (its commands given,
// which a GPU carries out at once and the software renderer only at the read back) and when it
// was read back, finished. A frame whose draw began before `notBefore` (its frameTime) began
// before the change it watches for and is not read back: that read back would hold the next frame.
struct ProgramColourWatch {
    std::atomic<int> wantedRed{-1}; // -1 when not armed
    std::atomic<std::uint64_t> notBefore{0};
    std::atomic<std::int64_t> drawnAtNs{0};
    std::atomic<std::int64_t> seenAtNs{0};
    std::atomic<std::uint64_t> seenFrameTime{0}; // the frameTime of the frame seen: when its draw began

    void hook(const ProgramFrameView& view)
    {
        const int wanted = wantedRed.load();
        if (wanted < 0 || view.frameTime < notBefore.load())
            return;
        const std::int64_t drawn = steadyNowNs();
        const std::vector<unsigned char> row = readProgramRow(view, view.size.height() / 2);
        if (std::abs(int(row[std::size_t(view.size.width() / 2) * 4]) - wanted) < 60) {
            drawnAtNs.store(drawn);
            seenFrameTime.store(view.frameTime);
            seenAtNs.store(steadyNowNs());
            wantedRed.store(-1);
        }
    }
    void arm(int red, std::uint64_t notBeforeFrameTime = 0)
    {
        drawnAtNs.store(0);
        seenAtNs.store(0);
        seenFrameTime.store(0);
        notBefore.store(notBeforeFrameTime);
        wantedRed.store(red);
    }
};

} // namespace kelmar::test
