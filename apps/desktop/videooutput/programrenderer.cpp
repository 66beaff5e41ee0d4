#include "videooutput/programrenderer.h"

#include "gl/glquad.h"

#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>
#include <gst/video/video.h>

#include <algorithm>

namespace {

const char* const kTextureShader =
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D sourceTexture;\n"
    "uniform vec4 params;\n"
    "void main()\n"
    "{\n"
    "  vec4 p = texture2D(sourceTexture, v_texcoord);\n"
    "  gl_FragColor = vec4(p.rgb, p.a * params.x);\n"
    "}\n";

const char* const kSolidShader =
    "uniform vec4 color;\n"
    "void main()\n"
    "{\n"
    "  gl_FragColor = color;\n"
    "}\n";

const char* const kCompositeShader =
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D sourceTexture;\n"
    "uniform vec4 color;\n"
    "void main()\n"
    "{\n"
    "  vec4 p = texture2D(sourceTexture, v_texcoord);\n"
    "  gl_FragColor = vec4(p.rgb + color.rgb * (1.0 - p.a), 1.0);\n"
    "}\n";

float clamp01(float v)
{
    return v > 1.f ? 1.f : (v < 0.f ? 0.f : v);
}

kelmar::gl::Quad quadOf(const RenderResources& r)
{
    return {r.quadVao, r.quadVbo};
}

bool drawVideoLayer(RenderResources& r, GstSample* sample, int x, int y, int width, int height, float opacity,
                    FailureEpisodes& failures)
{
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer || gst_buffer_n_memory(buffer) != 1) {
        failures.report(QStringLiteral("Expected one GL memory block in Program sample"));
        return false;
    }
    GstMemory* memory = gst_buffer_peek_memory(buffer, 0);
    if (!gst_is_gl_memory(memory)) {
        failures.report(QStringLiteral("Program sample is not GLMemory"));
        return false;
    }
    auto* glMemory = reinterpret_cast<GstGLMemory*>(memory);
    if (!gst_gl_context_can_share(glMemory->mem.context, r.context)) {
        failures.report(QStringLiteral("Program sample uses a different GL device"));
        return false;
    }
    const GstGLFormat format = gst_gl_memory_get_texture_format(glMemory);
    if (gst_gl_memory_get_texture_target(glMemory) != GST_GL_TEXTURE_TARGET_2D
        || (format != GST_GL_RGBA && format != GST_GL_RGBA8)) {
        failures.report(QStringLiteral("Program GL sample is not an RGBA texture"));
        return false;
    }
    GstMapInfo map;
    if (!gst_memory_map(memory, &map, GstMapFlags(GST_MAP_READ | GST_MAP_GL))) {
        failures.report(QStringLiteral("Could not map Program GL sample"));
        return false;
    }
    if (GstGLSyncMeta* sync = gst_buffer_get_gl_sync_meta(buffer))
        gst_gl_sync_meta_wait(sync, r.context);
    const GstGLFuncs* gl = r.context->gl_vtable;
    const unsigned texture = *reinterpret_cast<guint*>(map.data);

    gst_gl_shader_use(r.textureShader);
    gst_gl_shader_set_uniform_4f(r.textureShader, "params", clamp01(opacity), 0.f, 0.f, 0.f);
    gst_gl_shader_set_uniform_1i(r.textureShader, "sourceTexture", 0);
    gl->Enable(GL_BLEND);
    gl->BlendEquation(GL_FUNC_ADD);
    gl->BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl->Viewport(x, y, width, height);
    kelmar::gl::bindSampled(r.context, 0, texture);
    kelmar::gl::drawQuad(r.context, quadOf(r), r.textureShader);
    kelmar::gl::bindSampled(r.context, 0, 0);
    gst_memory_unmap(memory, &map);
    return true;
}

bool drawFittedLayer(RenderResources& r, GstSample* sample, float opacity, FailureEpisodes& failures)
{
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoInfo info;
    if (!caps || !gst_video_info_from_caps(&info, caps) || info.width == 0 || info.height == 0) {
        failures.report(QStringLiteral("Could not read Program layer video geometry"));
        return false;
    }
    const double n = info.par_n > 0 ? info.par_n : 1;
    const double d = info.par_d > 0 ? info.par_d : 1;
    const double displayWidth = double(info.width) * n / d;
    const double scale = std::min(double(r.height) / info.height, double(r.width) / displayWidth);
    const double drawnWidth = scale * displayWidth;
    const double drawnHeight = scale * info.height;
    return drawVideoLayer(r, sample, int((r.width - drawnWidth) * 0.5), int((r.height - drawnHeight) * 0.5),
                          int(drawnWidth + 0.5), int(drawnHeight + 0.5), opacity, failures);
}

void applyLayerFade(RenderResources& r, float factor)
{
    if (factor >= 1.f)
        return;
    const GstGLFuncs* gl = r.context->gl_vtable;
    gl->Enable(GL_BLEND);
    gl->BlendEquation(GL_FUNC_ADD);
    gl->BlendColor(factor, factor, factor, factor);
    gl->BlendFuncSeparate(GL_ZERO, GL_CONSTANT_COLOR, GL_ZERO, GL_CONSTANT_ALPHA);
    gl->Viewport(0, 0, r.width, r.height);
    gst_gl_shader_use(r.solidShader);
    gst_gl_shader_set_uniform_4f(r.solidShader, "color", 0.f, 0.f, 0.f, 0.f);
    kelmar::gl::drawQuad(r.context, quadOf(r), r.solidShader);
}

} // namespace

void FailureEpisodes::report(const QString& text)
{
    if (!m_open.contains(text))
        g_printerr("%s\n", text.toUtf8().constData());
    if (!m_thisFrame.contains(text))
        m_thisFrame.append(text);
}

void FailureEpisodes::endFrame()
{
    m_open = m_thisFrame;
    m_thisFrame.clear();
}

bool createRenderResources(RenderResources& r, GstGLContext* context, int width, int height,
                           FailureEpisodes& failures)
{
    if (r.ready)
        return true;
    if (!context) {
        failures.report(QStringLiteral("Program renderer GL device/context unavailable"));
        return false;
    }
    releaseRenderResources(r);
    r.context = GST_GL_CONTEXT(gst_object_ref(context));
    r.width = width;
    r.height = height;
    struct Stage {
        const char* source;
        GstGLShader** shader;
        const char* name;
    } stages[] = {{kTextureShader, &r.textureShader, "texture"},
                  {kSolidShader, &r.solidShader, "solid"},
                  {kCompositeShader, &r.compositeShader, "composite"}};
    for (const Stage& stage : stages) {
        QString error;
        *stage.shader = kelmar::gl::compileShader(context, kelmar::gl::kQuadVertexShader, stage.source, &error);
        if (!*stage.shader) {
            failures.report(QStringLiteral("GLSL %1 shader failed: %2").arg(QLatin1String(stage.name), error));
            return false;
        }
    }
    kelmar::gl::Quad quad;
    if (!kelmar::gl::createQuad(context, quad, false)) {
        failures.report(QStringLiteral("Create Program quad failed"));
        return false;
    }
    r.quadVao = quad.vao;
    r.quadVbo = quad.vbo;
    r.transparentProgram = kelmar::gl::createTexture(context, width, height);
    if (!r.transparentProgram) {
        failures.report(QStringLiteral("Create transparent Program failed"));
        return false;
    }
    const GstGLFuncs* gl = context->gl_vtable;
    gl->GenFramebuffers(2, r.framebuffers);
    gl->BindFramebuffer(GL_FRAMEBUFFER, r.framebuffers[0]);
    gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, r.transparentProgram, 0);
    const bool complete = gl->CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl->BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        failures.report(QStringLiteral("Create transparent Program target failed"));
        return false;
    }
    r.ready = true;
    return true;
}

void releaseRenderResources(RenderResources& r)
{
    if (r.context) {
        gst_gl_context_thread_add(
            r.context,
            [](GstGLContext* context, gpointer data) {
                auto& res = *static_cast<RenderResources*>(data);
                const GstGLFuncs* gl = context->gl_vtable;
                for (GstGLShader** shader : {&res.textureShader, &res.solidShader, &res.compositeShader}) {
                    if (*shader)
                        gst_object_unref(*shader);
                    *shader = nullptr;
                }
                kelmar::gl::Quad quad{res.quadVao, res.quadVbo};
                kelmar::gl::releaseQuad(context, quad);
                if (res.transparentProgram)
                    gl->DeleteTextures(1, &res.transparentProgram);
                if (res.framebuffers[0])
                    gl->DeleteFramebuffers(2, res.framebuffers);
            },
            &r);
        gst_object_unref(r.context);
    }
    r = RenderResources{};
}

bool drawProgramFrame(RenderResources& r, GstGLMemory* output, const ProgramDrawRequest& request, bool& dskFailed,
                      FailureEpisodes& failures)
{
    dskFailed = false;
    if (!r.ready || !output)
        return false;
    const GstGLFuncs* gl = r.context->gl_vtable;

    gl->BindFramebuffer(GL_FRAMEBUFFER, r.framebuffers[0]);
    gl->Viewport(0, 0, r.width, r.height);
    gl->Disable(GL_BLEND);
    gl->ClearColor(0.f, 0.f, 0.f, 0.f);
    gl->Clear(GL_COLOR_BUFFER_BIT);

    auto unbind = [&] {
        gl->Disable(GL_BLEND);
        gl->BindFramebuffer(GL_FRAMEBUFFER, 0);
    };
    for (int i = 1; i >= 0; --i) {
        const LayerDraw& layer = request.deck[i];
        // Fitted like the DSK layers: aspect kept, the borders left transparent for the background.
        if (layer.frame && layer.opacity > 0.f && !drawFittedLayer(r, layer.frame, layer.opacity, failures)) {
            unbind();
            return false;
        }
    }
    applyLayerFade(r, clamp01(request.deckGroupFade));
    for (int i = 1; i >= 0; --i) {
        const LayerDraw& layer = request.dsk[i];
        if (layer.frame && layer.opacity > 0.f && !drawFittedLayer(r, layer.frame, layer.opacity, failures))
            dskFailed = true;
    }
    applyLayerFade(r, 1.f - clamp01(request.fadeToBlackLevel));

    gl->BindFramebuffer(GL_FRAMEBUFFER, r.framebuffers[1]);
    gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                             gst_gl_memory_get_texture_id(output), 0);
    gl->Disable(GL_BLEND);
    gl->Viewport(0, 0, r.width, r.height);
    const std::uint32_t rgb = request.backgroundColor;
    gst_gl_shader_use(r.compositeShader);
    gst_gl_shader_set_uniform_4f(r.compositeShader, "color", float((rgb >> 16) & 0xFF) / 255.f,
                                 float((rgb >> 8) & 0xFF) / 255.f, float(rgb & 0xFF) / 255.f, 1.f);
    gst_gl_shader_set_uniform_1i(r.compositeShader, "sourceTexture", 0);
    kelmar::gl::bindSampled(r.context, 0, r.transparentProgram);
    kelmar::gl::drawQuad(r.context, quadOf(r), r.compositeShader);
    kelmar::gl::bindSampled(r.context, 0, 0);
    gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    unbind();
    return true;
}
