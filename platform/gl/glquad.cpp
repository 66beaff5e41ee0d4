/*
 * Builds and draws a full-viewport quad, compiles the shaders drawn with it, and creates, checks,
 * binds and copies RGBA textures. A shader from compileShader() goes to drawQuad() with a Quad
 * that createQuad() filled, and releaseQuad() ends the quad's life. Nothing is kept between calls:
 * GL names and shaders belong to the caller. Clean-up sets bindings to 0 instead of restoring
 * earlier ones, so callers set up framebuffer, viewport and textures themselves.
 */
#include "gl/glquad.h"

#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>

namespace kelmar::gl {

// The attribute names are the ones drawQuad() looks up. Only two floats are supplied for
// a_position; GL fills in z = 0 and w = 1.
const char* const kQuadVertexShader =
    "attribute vec4 a_position;\n"
    "attribute vec2 a_texcoord;\n"
    "varying vec2 v_texcoord;\n"
    "void main()\n"
    "{\n"
    "  gl_Position = a_position;\n"
    "  v_texcoord = a_texcoord;\n"
    "}\n";

GstGLShader* compileShader(GstGLContext* context, const char* vertexSource, const char* fragmentSource,
                           QString* error)
{
    // GLSL ES gives fragment shaders no default float precision, so one is declared there; desktop
    // GLSL skips the line because GL_ES is undefined.
    const QByteArray fragment = QByteArray("#ifdef GL_ES\nprecision mediump float;\n#endif\n") + fragmentSource;
    GError* gerror = nullptr;
    const auto profile = GstGLSLProfile(GST_GLSL_PROFILE_ES | GST_GLSL_PROFILE_COMPATIBILITY);
    GstGLSLStage* vertex =
        gst_glsl_stage_new_with_string(context, GL_VERTEX_SHADER, GST_GLSL_VERSION_NONE, profile, vertexSource);
    GstGLSLStage* fragmentStage = gst_glsl_stage_new_with_string(context, GL_FRAGMENT_SHADER, GST_GLSL_VERSION_NONE,
                                                                 profile, fragment.constData());
    GstGLShader* shader = gst_gl_shader_new_link_with_stages(context, &gerror, vertex, fragmentStage, nullptr);
    if (!shader && error)
        *error = QString::fromUtf8(gerror ? gerror->message : "unknown shader compiler error");
    g_clear_error(&gerror);
    return shader;
}

// With flipY false, t is 0 at y = -1, so texture row 0 lands in framebuffer row 0. With flipY
// true, top is 1: in a 1080-line viewport, framebuffer row 0 then samples t = 1079.5 / 1080, the
// last texture row.
bool createQuad(GstGLContext* context, Quad& quad, bool flipY)
{
    const GstGLFuncs* gl = context->gl_vtable;
    const float top = flipY ? 1.f : 0.f;
    const float bottom = flipY ? 0.f : 1.f;
    // x, y, s, t for (-1,-1), (1,-1), (-1,1), (1,1)
    const GLfloat vertices[] = {-1.f, -1.f, 0.f, top,    1.f, -1.f, 1.f, top,
                                -1.f, 1.f,  0.f, bottom, 1.f, 1.f,  1.f, bottom};
    // Vertex array objects are optional; without them quad.vao stays 0 and drawQuad() works with
    // the buffer alone.
    if (gl->GenVertexArrays) {
        gl->GenVertexArrays(1, &quad.vao);
        gl->BindVertexArray(quad.vao);
    }
    gl->GenBuffers(1, &quad.vbo);
    gl->BindBuffer(GL_ARRAY_BUFFER, quad.vbo);
    gl->BufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
    gl->BindBuffer(GL_ARRAY_BUFFER, 0);
    if (gl->GenVertexArrays)
        gl->BindVertexArray(0);
    return quad.vbo != 0;
}

void drawQuad(GstGLContext* context, const Quad& quad, GstGLShader* shader)
{
    const GstGLFuncs* gl = context->gl_vtable;
    gst_gl_shader_use(shader);
    if (gl->GenVertexArrays)
        gl->BindVertexArray(quad.vao);
    gl->BindBuffer(GL_ARRAY_BUFFER, quad.vbo);
    // Looked up on each draw since shaders may place the attributes differently. A location of -1
    // means the linked program does not use the attribute, which is then skipped.
    const GLint position = gst_gl_shader_get_attribute_location(shader, "a_position");
    const GLint texcoord = gst_gl_shader_get_attribute_location(shader, "a_texcoord");
    if (position >= 0) {
        // A vertex is four floats, 16 bytes: x and y at offset 0, s and t at offset 8. The pointer
        // arguments are offsets into the bound buffer, so binding comes first.
        gl->VertexAttribPointer(GLuint(position), 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), nullptr);
        gl->EnableVertexAttribArray(GLuint(position));
    }
    if (texcoord >= 0) {
        gl->VertexAttribPointer(GLuint(texcoord), 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat),
                                reinterpret_cast<void*>(2 * sizeof(GLfloat)));
        gl->EnableVertexAttribArray(GLuint(texcoord));
    }
    gl->DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (position >= 0)
        gl->DisableVertexAttribArray(GLuint(position));
    if (texcoord >= 0)
        gl->DisableVertexAttribArray(GLuint(texcoord));
    gl->BindBuffer(GL_ARRAY_BUFFER, 0);
    if (gl->GenVertexArrays)
        gl->BindVertexArray(0);
    gst_gl_context_clear_shader(context);
}

void releaseQuad(GstGLContext* context, Quad& quad)
{
    const GstGLFuncs* gl = context->gl_vtable;
    if (quad.vbo)
        gl->DeleteBuffers(1, &quad.vbo);
    if (quad.vao && gl->DeleteVertexArrays)
        gl->DeleteVertexArrays(1, &quad.vao);
    // Zeroed names make a second release do nothing.
    quad = {};
}

bool isSingleSampleRgbaTexture(GstGLContext* context, unsigned texture, QSize size)
{
    const GstGLFuncs* gl = context->gl_vtable;
    if (!texture || !gl->GetTexLevelParameteriv || !gl->IsTexture(texture))
        return false;
    // A query that fails leaves its 0 in place, which matches no real size or format; for samples,
    // 0 and 1 both mean single-sample.
    GLint width = 0, height = 0, format = 0, samples = 0;
    gl->BindTexture(GL_TEXTURE_2D, texture);
    gl->GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    gl->GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    gl->GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    gl->GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_SAMPLES, &samples);
    gl->BindTexture(GL_TEXTURE_2D, 0);
    // Takes an error raised above off the queue, such as from binding a texture of another target,
    // so the caller's next GetError() does not report it.
    gl->GetError();
    return width == size.width() && height == size.height() && (format == GL_RGBA8 || format == GL_RGBA)
        && samples <= 1;
}

unsigned createTexture(GstGLContext* context, int width, int height)
{
    const GstGLFuncs* gl = context->gl_vtable;
    GLuint texture = 0;
    gl->GenTextures(1, &texture);
    gl->BindTexture(GL_TEXTURE_2D, texture);
    gl->TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter needs mipmaps; with only level 0 the texture would be
    // incomplete.
    gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->BindTexture(GL_TEXTURE_2D, 0);
    return gl->GetError() == GL_NO_ERROR ? texture : 0;
}

void bindSampled(GstGLContext* context, unsigned unit, unsigned texture, bool nearest)
{
    const GstGLFuncs* gl = context->gl_vtable;
    gl->ActiveTexture(GL_TEXTURE0 + unit);
    gl->BindTexture(GL_TEXTURE_2D, texture);
    // Filter and wrap are stored in the texture, so the last call decides them for later users
    // too. Texture 0 only unbinds the unit.
    if (texture) {
        const GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
        gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
}

void copyTexture(GstGLContext* context, const unsigned fbos[2], unsigned source, unsigned target, int width,
                 int height)
{
    const GstGLFuncs* gl = context->gl_vtable;
    // Source and target are attached at the same time, hence two framebuffers. Equal rectangles
    // mean no scaling, so nearest filtering copies texel for texel.
    gl->BindFramebuffer(GL_READ_FRAMEBUFFER, fbos[0]);
    gl->FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source, 0);
    gl->BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbos[1]);
    gl->FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    gl->BlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl->BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl->BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

} // namespace kelmar::gl
