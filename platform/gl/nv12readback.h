#pragma once

#include "gl/readbacklayer.h"

#include <QSize>

#include <functional>

typedef struct _GstGLContext GstGLContext;

// The program picture converted to NV12 1920 x 1080 on the GPU (BT.709, 16-235; a larger picture
// is scaled down) and read back without waiting: a GLSL pass draws the luma into an R8 target
// and the chroma into an RG8 target of half the size, and each slot's pixel-pack buffer receives
// both planes with a fence behind them. Every call runs on the context's GL thread.
namespace kelmar::gl {

class Nv12Readback {
public:
    static constexpr int kWidth = 1920;
    static constexpr int kHeight = 1080;
    static constexpr int kBytes = kWidth * kHeight * 3 / 2;

    ~Nv12Readback();

    // A single-sample RGBA8 2-D texture of this size, which the pass can read.
    static bool isConvertibleTexture(GstGLContext* context, unsigned texture, QSize size);
    // The pass and `count` buffers for sources of `size`; false with the GL error (0 when none
    // was raised) on failure.
    bool create(GstGLContext* context, QSize size, int count, unsigned* glError);
    void release();
    bool isCreated() const { return m_context != nullptr; }
    QSize sourceSize() const { return m_size; }

    // Draws the conversion of the texture and starts reading it into the slot.
    bool convert(int slot, unsigned texture, unsigned* glError);
    // Lends the slot's 1,620 rows of 1,920 bytes (luma, then interleaved Cb Cr) to use() once the
    // GPU has written them.
    ReadbackMap tryMap(int slot, const std::function<void(const unsigned char* rows)>& use);

private:
    struct Slot {
        unsigned buffer = 0;
        void* fence = nullptr;
    };
    GstGLContext* m_context = nullptr;
    QSize m_size;
    void* m_lumaShader = nullptr;
    void* m_chromaShader = nullptr;
    unsigned m_targets[2] = {};
    unsigned m_framebuffers[2] = {};
    unsigned m_quadVao = 0;
    unsigned m_quadVbo = 0;
    Slot m_slots[4] = {};
    int m_slotCount = 0;
};

} // namespace kelmar::gl
