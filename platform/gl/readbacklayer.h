#pragma once

#include <QByteArray>
#include <QSize>

#include <functional>
#include <memory>

typedef struct _GstGLContext GstGLContext;

// Reading program pictures back from the GPU without waiting for it: a slot holds one pixel-pack
// buffer per picture; a copy starts the transfer and sets a fence, a map only succeeds once the
// fence has passed. Every call runs on the context's GL thread.
namespace kelmar::gl {

enum class ReadbackMap { Ok, StillDrawing, Failed };

class ReadbackLayer {
public:
    virtual ~ReadbackLayer() = default;

    // A single-sample RGBA8 2-D texture of this size in the context.
    virtual bool isReadableTexture(GstGLContext* context, unsigned texture, QSize size) = 0;
    // Buffers for `slots` slots of `size`, for the composite and/or the fill picture.
    virtual bool allocate(GstGLContext* context, int slots, QSize size, bool composite, bool fill) = 0;
    virtual void release() = 0;
    // Starts reading the textures (0: not needed) into the slot.
    virtual bool copy(int slot, unsigned compositeTexture, unsigned fillTexture) = 0;
    // The slot's pictures as top-down, tightly packed BGRA rows once the GPU has written them.
    virtual ReadbackMap tryMap(int slot, QByteArray* composite, QByteArray* fill) = 0;
    // The same for the composite picture alone, lent to use() while it is mapped rather than
    // copied out, so a reader that writes it elsewhere allocates nothing.
    virtual ReadbackMap tryMapComposite(int slot, const std::function<void(const unsigned char*)>& use);
};

std::unique_ptr<ReadbackLayer> createGlReadbackLayer();

} // namespace kelmar::gl
