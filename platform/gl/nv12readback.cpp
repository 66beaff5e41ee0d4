/*
 * Draws an RGBA texture into a luma and a chroma plane and moves both to the CPU through
 * pixel-pack buffers. create() builds shaders, targets, quad and slots; convert() draws the planes
 * and queues their transfer into one slot; tryMap() polls that slot's fence and lends the bytes.
 * Slots let new pictures start while earlier ones are in transfer, though they share the render
 * targets. A non-null m_context marks the created state, and release() leads back to empty.
 */
#include "gl/nv12readback.h"

#include "gl/glquad.h"

#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>

namespace kelmar::gl {

namespace {

// BT.709 from full-range RGB to nominal-range (16-235 luma, 16-240 chroma) YCbCr.
#define KELMAR_NV12_PROLOGUE                                                                               \
    "varying vec2 v_texcoord;\n"                                                                          \
    "uniform sampler2D tex;\n"                                                                            \
    "void main()\n"                                                                                       \
    "{\n"                                                                                                 \
    "  vec3 c = texture2D(tex, v_texcoord).rgb;\n"                                                        \
    "  float y = dot(c, vec3(0.2126, 0.7152, 0.0722));\n"
// The R8 target stores the value times 255, so black (y = 0) becomes byte 16 and white (y = 1)
// byte 235.
const char* const kLumaShader = KELMAR_NV12_PROLOGUE
    "  gl_FragColor = vec4((16.0 + 219.0 * y) / 255.0, 0.0, 0.0, 1.0);\n"
    "}\n";
// The divisors are 2 * (1 - 0.0722) and 2 * (1 - 0.2126), which keep cb and cr within -0.5 to 0.5.
// Pure blue has y = 0.0722 and cb = 0.5, giving byte 128 + 112 = 240; any grey gives 128 for both.
const char* const kChromaShader = KELMAR_NV12_PROLOGUE
    "  float cb = (c.b - y) / 1.8556;\n"
    "  float cr = (c.r - y) / 1.5748;\n"
    "  gl_FragColor = vec4((128.0 + 224.0 * cb) / 255.0, (128.0 + 224.0 * cr) / 255.0, 0.0, 1.0);\n"
    "}\n";

// Offset of the chroma plane in a slot's buffer: 2,073,600 bytes of luma, followed by 960 * 540 *
// 2 = 1,036,800 bytes, together kBytes.
constexpr GLsizeiptr kLumaBytes = GLsizeiptr(Nv12Readback::kWidth) * Nv12Readback::kHeight;

GLuint planeTexture(const GstGLFuncs* gl, GLint internalFormat, GLenum format, int width, int height)
{
    GLuint texture = 0;
    gl->GenTextures(1, &texture);
    gl->BindTexture(GL_TEXTURE_2D, texture);
    gl->TexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, GL_UNSIGNED_BYTE, nullptr);
    gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl->BindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

} // namespace

Nv12Readback::~Nv12Readback()
{
    release();
}

bool Nv12Readback::isConvertibleTexture(GstGLContext* context, unsigned texture, QSize size)
{
    return isSingleSampleRgbaTexture(context, texture, size);
}

bool Nv12Readback::create(GstGLContext* context, QSize size, int count, unsigned* glError)
{
    release();
    m_context = GST_GL_CONTEXT(gst_object_ref(context));
    m_size = size;
    const GstGLFuncs* gl = context->gl_vtable;
    // The error is read first, before release() makes GL calls of its own and drops the context
    // reference.
    auto fail = [&] {
        const GLenum error = gl->GetError();
        if (glError)
            *glError = error;
        release();
        return false;
    };
    // The upper limit of 4 is the length of m_slots.
    if (!gl->GenBuffers || !gl->MapBufferRange || !gl->FenceSync || !gl->ClientWaitSync || !gl->GenFramebuffers
        || count < 1 || count > 4)
        return fail();
    gl->GetError();
    m_lumaShader = compileShader(context, kQuadVertexShader, kLumaShader, nullptr);
    m_chromaShader = compileShader(context, kQuadVertexShader, kChromaShader, nullptr);
    if (!m_lumaShader || !m_chromaShader)
        return fail();
    m_targets[0] = planeTexture(gl, GL_R8, GL_RED, kWidth, kHeight);
    m_targets[1] = planeTexture(gl, GL_RG8, GL_RG, kWidth / 2, kHeight / 2);
    gl->GenFramebuffers(2, m_framebuffers);
    for (int i = 0; i < 2; ++i) {
        gl->BindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[i]);
        gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_targets[i], 0);
        const bool complete = gl->CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        gl->BindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!complete)
            return fail();
    }
    Quad quad;
    if (!createQuad(context, quad, false))
        return fail();
    m_quadVao = quad.vao;
    m_quadVbo = quad.vbo;
    // Set before the check below, as release() deletes only the buffers of the first m_slotCount
    // slots.
    m_slotCount = count;
    for (int i = 0; i < count; ++i) {
        gl->GenBuffers(1, &m_slots[i].buffer);
        gl->BindBuffer(GL_PIXEL_PACK_BUFFER, m_slots[i].buffer);
        gl->BufferData(GL_PIXEL_PACK_BUFFER, kBytes, nullptr, GL_STREAM_READ);
    }
    gl->BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (gl->GetError() != GL_NO_ERROR)
        return fail();
    return true;
}

void Nv12Readback::release()
{
    if (!m_context)
        return;
    // Off the context's thread (its compositor gone) the GL objects go with the context.
    if (gst_gl_context_get_current() == m_context) {
        const GstGLFuncs* gl = m_context->gl_vtable;
        for (int i = 0; i < m_slotCount; ++i) {
            if (m_slots[i].fence)
                gl->DeleteSync(GLsync(m_slots[i].fence));
            if (m_slots[i].buffer)
                gl->DeleteBuffers(1, &m_slots[i].buffer);
        }
        Quad quad{m_quadVao, m_quadVbo};
        releaseQuad(m_context, quad);
        if (m_framebuffers[0])
            gl->DeleteFramebuffers(2, m_framebuffers);
        if (m_targets[0])
            gl->DeleteTextures(2, m_targets);
    }
    // Shaders are reference-counted objects, not bare GL names, so their references are dropped on
    // whichever thread this runs.
    for (void** shader : {&m_lumaShader, &m_chromaShader}) {
        if (*shader)
            gst_object_unref(*shader);
        *shader = nullptr;
    }
    gst_object_unref(m_context);
    m_context = nullptr;
    m_size = {};
    for (Slot& slot : m_slots)
        slot = {};
    m_slotCount = 0;
    m_targets[0] = m_targets[1] = 0;
    m_framebuffers[0] = m_framebuffers[1] = 0;
    m_quadVao = m_quadVbo = 0;
}

bool Nv12Readback::convert(int slot, unsigned texture, unsigned* glError)
{
    if (!m_context || slot < 0 || slot >= m_slotCount)
        return false;
    const GstGLFuncs* gl = m_context->gl_vtable;
    gl->GetError();
    // The plane passes change the viewport; it is put back at the end for the caller's own
    // drawing.
    GLint viewport[4] = {};
    gl->GetIntegerv(GL_VIEWPORT, viewport);
    const Quad quad{m_quadVao, m_quadVbo};
    for (int plane = 0; plane < 2; ++plane) {
        auto* shader = static_cast<GstGLShader*>(plane == 0 ? m_lumaShader : m_chromaShader);
        gl->BindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[plane]);
        gl->Viewport(0, 0, plane == 0 ? kWidth : kWidth / 2, plane == 0 ? kHeight : kHeight / 2);
        // Linear filtering does the chroma averaging: with a 1920 x 1080 source, the centre of
        // chroma pixel 0 is at 0.5 / 960 * 1920 = 1.0 texels, the corner shared by four texels, so
        // each weighs a quarter. Luma pixel centres fall on texel centres and stay exact.
        bindSampled(m_context, 0, texture);
        // The uniform goes to the shader in use, and drawQuad() leaves none in use, so each plane
        // selects its own.
        gst_gl_shader_use(shader);
        gst_gl_shader_set_uniform_1i(shader, "tex", 0);
        drawQuad(m_context, quad, shader);
    }
    Slot& s = m_slots[slot];
    // Converting into a slot that was never mapped drops its earlier picture.
    if (s.fence)
        gl->DeleteSync(GLsync(s.fence));
    gl->BindBuffer(GL_PIXEL_PACK_BUFFER, s.buffer);
    gl->PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl->BindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[0]);
    // With a pack buffer bound the last argument is an offset into it, and the call returns
    // without waiting for the pixels.
    gl->ReadPixels(0, 0, kWidth, kHeight, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    gl->BindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[1]);
    gl->ReadPixels(0, 0, kWidth / 2, kHeight / 2, GL_RG, GL_UNSIGNED_BYTE, reinterpret_cast<void*>(kLumaBytes));
    gl->PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl->BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    gl->BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl->ActiveTexture(GL_TEXTURE0);
    gl->BindTexture(GL_TEXTURE_2D, 0);
    gl->Viewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    s.fence = gl->FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Sends the fence to the GPU; tryMap() polls without a flush of its own, so otherwise it might
    // keep seeing StillDrawing.
    gl->Flush();
    const GLenum error = gl->GetError();
    if (glError)
        *glError = error;
    return error == GL_NO_ERROR && s.fence;
}

// StillDrawing keeps the fence, so the caller can ask again. Ok consumes it: another call on the
// slot fails until the next convert().
ReadbackMap Nv12Readback::tryMap(int slot, const std::function<void(const unsigned char* rows)>& use)
{
    if (!m_context || slot < 0 || slot >= m_slotCount || !m_slots[slot].fence)
        return ReadbackMap::Failed;
    const GstGLFuncs* gl = m_context->gl_vtable;
    Slot& s = m_slots[slot];
    const GLenum waited = gl->ClientWaitSync(GLsync(s.fence), 0, 0);
    if (waited == GL_TIMEOUT_EXPIRED)
        return ReadbackMap::StillDrawing;
    if (waited == GL_WAIT_FAILED)
        return ReadbackMap::Failed;
    gl->DeleteSync(GLsync(s.fence));
    s.fence = nullptr;
    gl->BindBuffer(GL_PIXEL_PACK_BUFFER, s.buffer);
    const void* data = gl->MapBufferRange(GL_PIXEL_PACK_BUFFER, 0, kBytes, GL_MAP_READ_BIT);
    if (!data) {
        gl->BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        return ReadbackMap::Failed;
    }
    // The pointer is valid only until use() returns, and use() must leave the pack-buffer binding
    // alone because UnmapBuffer acts on it.
    use(static_cast<const unsigned char*>(data));
    gl->UnmapBuffer(GL_PIXEL_PACK_BUFFER);
    gl->BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    return ReadbackMap::Ok;
}

} // namespace kelmar::gl
