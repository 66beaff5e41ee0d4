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

// Watches the centre of each program frame for one red channel value and notes when it first shows
// (a frame hook: runs on the compositor's GL thread): when the frame was drawn (its commands given,
// which a GPU carries out at once and the software renderer only at the read back) and when it
// was read back, finished.
struct ProgramColourWatch {
    std::atomic<int> wantedRed{-1}; // -1 when not armed
    std::atomic<std::int64_t> drawnAtNs{0};
    std::atomic<std::int64_t> seenAtNs{0};

    void hook(const ProgramFrameView& view)
    {
        const int wanted = wantedRed.load();
        if (wanted < 0)
            return;
        const std::int64_t drawn = steadyNowNs();
        const std::vector<unsigned char> row = readProgramRow(view, view.size.height() / 2);
        if (std::abs(int(row[std::size_t(view.size.width() / 2) * 4]) - wanted) < 60) {
            drawnAtNs.store(drawn);
            seenAtNs.store(steadyNowNs());
            wantedRed.store(-1);
        }
    }
    void arm(int red)
    {
        drawnAtNs.store(0);
        seenAtNs.store(0);
        wantedRed.store(red);
    }
};

} // namespace kelmar::test
