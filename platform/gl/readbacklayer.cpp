/*
 * Copies whole RGBA textures into per-slot pixel-pack buffers and later hands the bytes to the CPU
 * as BGRA. allocate() makes the slots, copy() queues the transfer and sets the slot's fence, and
 * tryMap() or tryMapComposite() takes the result once the fence has passed. The caller picks the
 * slot each time and keeps track of which are busy. One fence covers both pictures of a slot and
 * either way of reading consumes it, so a copy() can be collected at most once.
 */
#include "gl/readbacklayer.h"

#include "gl/glquad.h"

#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>

#include <cstring>
#include <vector>

namespace kelmar::gl {

namespace {

// A buffer name of 0 means allocate() was not asked for that picture; a null fence means nothing
// is waiting to be mapped.
struct Slot {
    GLuint composite = 0;
    GLuint fill = 0;
    GLsync fence = nullptr;
};

class GlReadbackLayer final : public ReadbackLayer {
public:
    ~GlReadbackLayer() override { release(); }

    bool isReadableTexture(GstGLContext* context, unsigned texture, QSize size) override
    {
        return isSingleSampleRgbaTexture(context, texture, size);
    }

    // On failure the context reference and whatever was made stay in place until release() or the
    // next allocate(), which begins with one.
    bool allocate(GstGLContext* context, int count, QSize size, bool composite, bool fill) override
    {
        release();
        m_context = GST_GL_CONTEXT(gst_object_ref(context));
        m_size = size;
        const GstGLFuncs* gl = m_context->gl_vtable;
        if (!gl->GenBuffers || !gl->MapBufferRange || !gl->FenceSync || !gl->ClientWaitSync)
            return false;
        gl->GetError();
        // Four bytes per pixel: 1920 x 1080 needs 8,294,400. The cast comes first so that the
        // product is not computed in int.
        const GLsizeiptr bytes = GLsizeiptr(size.width()) * size.height() * 4;
        m_slots.resize(std::size_t(count));
        for (Slot& slot : m_slots)
            for (GLuint* buffer : {composite ? &slot.composite : nullptr, fill ? &slot.fill : nullptr}) {
                if (!buffer)
                    continue;
                gl->GenBuffers(1, buffer);
                gl->BindBuffer(GL_PIXEL_PACK_BUFFER, *buffer);
                gl->BufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
            }
        gl->BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        if (!gl->GenFramebuffers)
            return false;
        gl->GenFramebuffers(1, &m_framebuffer);
        return gl->GetError() == GL_NO_ERROR;
    }

    void release() override
    {
        if (!m_context)
            return;
        // Off the context's thread (its compositor gone) the GL objects go with the context.
        if (gst_gl_context_get_current() != m_context) {
            m_slots.clear();
            m_framebuffer = 0;
            gst_object_unref(m_context);
            m_context = nullptr;
            return;
        }
        const GstGLFuncs* gl = m_context->gl_vtable;
        for (Slot& slot : m_slots) {
            if (slot.fence)
                gl->DeleteSync(slot.fence);
            for (GLuint buffer : {slot.composite, slot.fill})
                if (buffer)
                    gl->DeleteBuffers(1, &buffer);
        }
        m_slots.clear();
        if (m_framebuffer)
            gl->DeleteFramebuffers(1, &m_framebuffer);
        m_framebuffer = 0;
        // Comes last, since the function table used above belongs to the context.
        gst_object_unref(m_context);
        m_context = nullptr;
    }

    bool copy(int index, unsigned compositeTexture, unsigned fillTexture) override
    {
        // at() throws for an index outside the slots; after release() there are none, so it throws
        // before the null context is used.
        Slot& slot = m_slots.at(std::size_t(index));
        const GstGLFuncs* gl = m_context->gl_vtable;
        gl->GetError();
        gl->BindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        // Rows are whole 4-byte pixels, so alignment 4 adds no padding at any width.
        gl->PixelStorei(GL_PACK_ALIGNMENT, 4);
        for (const auto& [texture, buffer] : {std::pair{compositeTexture, slot.composite}, std::pair{fillTexture, slot.fill}}) {
            // Skips a picture the caller does not want or has no buffer for; that buffer keeps its
            // former bytes.
            if (!texture || !buffer)
                continue;
            gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
            gl->BindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
            // Into the buffer: the call returns at once, the GPU fills it later.
            gl->ReadPixels(0, 0, m_size.width(), m_size.height(), GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        }
        gl->BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        gl->BindFramebuffer(GL_FRAMEBUFFER, 0);
        // A fence still here belongs to a transfer that was not collected; the new one takes its
        // place.
        if (slot.fence)
            gl->DeleteSync(slot.fence);
        slot.fence = gl->FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        // Submits the fence: fencePassed() polls with neither timeout nor flush, and an unsent
        // fence might never signal.
        gl->Flush();
        return slot.fence && gl->GetError() == GL_NO_ERROR;
    }

    // Whether the slot's transfer has finished; a finished or failed fence is gone afterwards.
    ReadbackMap fencePassed(Slot& slot)
    {
        const GstGLFuncs* gl = m_context->gl_vtable;
        if (!slot.fence)
            return ReadbackMap::Failed;
        // A zero timeout only asks for the state; on StillDrawing the fence stays for the next
        // poll.
        const GLenum state = gl->ClientWaitSync(slot.fence, 0, 0);
        if (state == GL_TIMEOUT_EXPIRED)
            return ReadbackMap::StillDrawing;
        gl->DeleteSync(slot.fence);
        slot.fence = nullptr;
        if (state != GL_ALREADY_SIGNALED && state != GL_CONDITION_SATISFIED)
            return ReadbackMap::Failed;
        return ReadbackMap::Ok;
    }

    ReadbackMap tryMapComposite(int index, const std::function<void(const unsigned char*)>& use) override
    {
        Slot& slot = m_slots.at(std::size_t(index));
        const ReadbackMap passed = fencePassed(slot);
        if (passed != ReadbackMap::Ok)
            return passed;
        // The fence is already gone here, so a slot without a composite buffer cannot be retried
        // through tryMap().
        if (!slot.composite)
            return ReadbackMap::Failed;
        const GstGLFuncs* gl = m_context->gl_vtable;
        gl->BindBuffer(GL_PIXEL_PACK_BUFFER, slot.composite);
        const void* data = gl->MapBufferRange(GL_PIXEL_PACK_BUFFER, 0,
                                              GLsizeiptr(m_size.width()) * m_size.height() * 4, GL_MAP_READ_BIT);
        if (data) {
            // The bytes are readable only during use(), which must also leave the pack-buffer
            // binding as it is for UnmapBuffer.
            use(static_cast<const unsigned char*>(data));
            gl->UnmapBuffer(GL_PIXEL_PACK_BUFFER);
        }
        gl->BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        return data ? ReadbackMap::Ok : ReadbackMap::Failed;
    }

    ReadbackMap tryMap(int index, QByteArray* composite, QByteArray* fill) override
    {
        Slot& slot = m_slots.at(std::size_t(index));
        const GstGLFuncs* gl = m_context->gl_vtable;
        const ReadbackMap passed = fencePassed(slot);
        if (passed != ReadbackMap::Ok)
            return passed;
        const qsizetype bytes = qsizetype(m_size.width()) * m_size.height() * 4;
        for (const auto& [buffer, out] : {std::pair{slot.composite, composite}, std::pair{slot.fill, fill}}) {
            if (!buffer || !out)
                continue;
            gl->BindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
            const void* data = gl->MapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bytes, GL_MAP_READ_BIT);
            // When the fill fails, composite may already hold its copy, so the outputs count only
            // with Ok.
            if (!data) {
                gl->BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
                return ReadbackMap::Failed;
            }
            *out = QByteArray(static_cast<const char*>(data), bytes);
            // QByteArray has made its own copy by now. A buffer left mapped would make the next
            // ReadPixels into it fail.
            gl->UnmapBuffer(GL_PIXEL_PACK_BUFFER);
        }
        gl->BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        return ReadbackMap::Ok;
    }

private:
    GstGLContext* m_context = nullptr;
    QSize m_size;
    GLuint m_framebuffer = 0;
    std::vector<Slot> m_slots;
};

} // namespace

// Default for layers that do not override it: tryMap() makes a full copy, and use() sees that
// local copy, which ends with this call. GlReadbackLayer lends the mapped buffer instead.
ReadbackMap ReadbackLayer::tryMapComposite(int slot, const std::function<void(const unsigned char*)>& use)
{
    QByteArray composite;
    const ReadbackMap result = tryMap(slot, &composite, nullptr);
    if (result == ReadbackMap::Ok)
        use(reinterpret_cast<const unsigned char*>(composite.constData()));
    return result;
}

std::unique_ptr<ReadbackLayer> createGlReadbackLayer()
{
    return std::make_unique<GlReadbackLayer>();
}

} // namespace kelmar::gl
