#include "videooutput/programrenderer.h"

#include "gl/glquad.h"

#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>
#include <gst/video/video.h>

#include <algorithm>

namespace {

constexpr int kMaxDrawn = 2 * RenderResources::kMaxLayers;
const char* const kRectNames[kMaxDrawn] = {"rect0", "rect1", "rect2", "rect3"};
const char* const kOpacityNames[kMaxDrawn] = {"opacity0", "opacity1", "opacity2", "opacity3"};
const char* const kLayerNames[kMaxDrawn] = {"layer0", "layer1", "layer2", "layer3"};
const char* const kSizeNames[kMaxDrawn] = {"size0", "size1", "size2", "size3"};

float clamp01(float v)
{
    return v > 1.f ? 1.f : (v < 0.f ? 0.f : v);
}

// The whole composite as one program: each layer blended over the ones before it as the
// premultiplied "over" of a blend unit would (the second mix entry first), the deck group fade
// after the decks, fade to black after the DSK layers, then the background under the result.
// A layer covers its fitted rectangle only: rect is its origin and the inverse of its size in
// pixels, and the vertex stage turns it into texture coordinates that lie within (0, 1) for the
// pixel centres inside. Interpolated coordinates and mix() are what software GL runs fastest.
// A DSK key arrives with straight alpha (GStreamer's convention) and is filtered premultiplied: the
// texels are premultiplied before they are interpolated, so the colour of a transparent texel never
// bleeds into a soft edge as a dark fringe, and it is blended premultiplied from there on.
QByteArray compositeVertexSource(int layers)
{
    QByteArray source = "attribute vec4 a_position;\nattribute vec2 a_texcoord;\nuniform vec2 outputSize;\n";
    for (int i = 0; i < layers; ++i)
        source += QByteArray("uniform vec4 rect%1;\nvarying vec2 tc%1;\n").replace("%1", QByteArray::number(i));
    source += "void main()\n{\n  gl_Position = a_position;\n  vec2 pixel = a_texcoord * outputSize;\n";
    for (int i = 0; i < layers; ++i)
        source += QByteArray("  tc%1 = (pixel - rect%1.xy) * rect%1.zw;\n").replace("%1", QByteArray::number(i));
    return source + "}\n";
}

QByteArray compositeFragmentSource(int decks, int dsks)
{
    QByteArray source = "#if defined(GL_ES) && defined(GL_FRAGMENT_PRECISION_HIGH)\nprecision highp float;\n#endif\n"
                        "uniform vec3 background;\nuniform float groupFade;\nuniform float keep;\n";
    const int layers = decks + dsks;
    for (int i = 0; i < layers; ++i)
        source += QByteArray("uniform sampler2D layer%1;\nuniform float opacity%1;\nvarying vec2 tc%1;\n")
                      .replace("%1", QByteArray::number(i));
    for (int i = decks; i < layers; ++i)
        source += QByteArray("uniform vec2 size%1;\n").replace("%1", QByteArray::number(i));
    if (dsks > 0)
        source += "vec4 premultiplied(sampler2D s, vec2 uv)\n{\n  vec4 c = texture2D(s, uv);\n"
                  "  return vec4(c.rgb * c.a, c.a);\n}\n"
                  "vec4 keyTexel(sampler2D s, vec2 uv, vec2 size)\n{\n  vec2 px = uv * size - 0.5;\n"
                  "  vec2 f = fract(px);\n  vec2 base = (floor(px) + 0.5) / size;\n  vec2 d = 1.0 / size;\n"
                  "  vec4 top = mix(premultiplied(s, base), premultiplied(s, base + vec2(d.x, 0.0)), f.x);\n"
                  "  vec4 bottom = mix(premultiplied(s, base + vec2(0.0, d.y)), premultiplied(s, base + d), f.x);\n"
                  "  return mix(top, bottom, f.y);\n}\n";
    source += "void main()\n{\n  vec4 t = vec4(0.0);\n  vec4 p;\n  float k;\n";
    for (int i = 0; i < layers; ++i) {
        const QByteArray inside = " * step(0.0, tc%1.x) * step(tc%1.x, 1.0) * step(0.0, tc%1.y) * step(tc%1.y, 1.0)";
        if (i == decks)
            source += "  t *= groupFade;\n";
        if (i < decks)
            source += QByteArray("  p = texture2D(layer%1, tc%1);\n"
                                 "  t = mix(t, vec4(p.rgb, 1.0), p.a * opacity%1" + inside + ");\n")
                          .replace("%1", QByteArray::number(i));
        else
            source += QByteArray("  p = keyTexel(layer%1, tc%1, size%1);\n  k = opacity%1" + inside + ";\n"
                                 "  t = t * (1.0 - p.a * k) + p * k;\n")
                          .replace("%1", QByteArray::number(i));
    }
    if (dsks == 0)
        source += "  t *= groupFade;\n";
    source += "  t *= keep;\n"
              "  vec4 o = vec4(t.rgb + background * (1.0 - t.a), 1.0);\n"
              "  gl_FragData[0] = o;\n  gl_FragData[1] = t;\n  gl_FragData[2] = o;\n}\n";
    return source;
}

// One layer of a frame, checked and mapped for the pass.
struct DrawnLayer {
    GstMemory* memory = nullptr;
    GstMapInfo map{};
    unsigned texture = 0;
    bool unscaled = false; // drawn texel for texel
    float rect[4] = {};
    float size[2] = {};
    float opacity = 0.f;
};

struct DrawnLayers {
    DrawnLayer layers[kMaxDrawn];
    int count = 0;
    int decks = 0;
    ~DrawnLayers()
    {
        for (int i = 0; i < count; ++i)
            gst_memory_unmap(layers[i].memory, &layers[i].map);
    }
};

bool addLayer(RenderResources& r, GstSample* sample, float opacity, DrawnLayers& into, FailureEpisodes& failures)
{
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoInfo info;
    if (!caps || !gst_video_info_from_caps(&info, caps) || info.width == 0 || info.height == 0) {
        failures.report(QStringLiteral("Could not read Program layer video geometry"));
        return false;
    }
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
    DrawnLayer& layer = into.layers[into.count];
    if (!gst_memory_map(memory, &layer.map, GstMapFlags(GST_MAP_READ | GST_MAP_GL))) {
        failures.report(QStringLiteral("Could not map Program GL sample"));
        return false;
    }
    if (GstGLSyncMeta* sync = gst_buffer_get_gl_sync_meta(buffer))
        gst_gl_sync_meta_wait(sync, r.context);

    // Fitted: the aspect kept, centred, the borders left transparent for the background.
    const double n = info.par_n > 0 ? info.par_n : 1;
    const double d = info.par_d > 0 ? info.par_d : 1;
    const double displayWidth = double(info.width) * n / d;
    const double scale = std::min(double(r.height) / info.height, double(r.width) / displayWidth);
    const double drawnWidth = scale * displayWidth;
    const double drawnHeight = scale * info.height;
    const int width = int(drawnWidth + 0.5);
    const int height = int(drawnHeight + 0.5);
    if (width <= 0 || height <= 0) {
        gst_memory_unmap(memory, &layer.map); // covers no pixel
        return true;
    }
    layer.memory = memory;
    layer.texture = *reinterpret_cast<guint*>(layer.map.data);
    layer.unscaled = width == gst_gl_memory_get_texture_width(glMemory)
        && height == gst_gl_memory_get_texture_height(glMemory);
    layer.opacity = clamp01(opacity);
    layer.size[0] = float(gst_gl_memory_get_texture_width(glMemory));
    layer.size[1] = float(gst_gl_memory_get_texture_height(glMemory));
    layer.rect[0] = float(int((r.width - drawnWidth) * 0.5));
    layer.rect[1] = float(int((r.height - drawnHeight) * 0.5));
    layer.rect[2] = 1.f / float(width);
    layer.rect[3] = 1.f / float(height);
    ++into.count;
    return true;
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
    for (int decks = 0; decks <= RenderResources::kMaxLayers; ++decks) {
        for (int dsks = 0; dsks <= RenderResources::kMaxLayers; ++dsks) {
            QString error;
            GstGLShader* shader =
                kelmar::gl::compileShader(context, compositeVertexSource(decks + dsks).constData(),
                                          compositeFragmentSource(decks, dsks).constData(), &error);
            if (!shader) {
                failures.report(QStringLiteral("GLSL composite shader failed: %1").arg(error));
                return false;
            }
            r.composite[decks][dsks] = shader;
            gst_gl_shader_use(shader);
            gst_gl_shader_set_uniform_2f(shader, "outputSize", float(width), float(height));
            for (int i = 0; i < decks + dsks; ++i)
                gst_gl_shader_set_uniform_1i(shader, kLayerNames[i], i);
        }
    }
    gst_gl_context_clear_shader(context);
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
    gl->GenFramebuffers(1, &r.framebuffer);
    gl->BindFramebuffer(GL_FRAMEBUFFER, r.framebuffer);
    gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, r.transparentProgram, 0);
    const GLenum buffers[] = {GL_NONE, GL_COLOR_ATTACHMENT1};
    gl->DrawBuffers(2, buffers);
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
                for (auto& row : res.composite) {
                    for (GstGLShader*& shader : row) {
                        if (shader)
                            gst_object_unref(shader);
                        shader = nullptr;
                    }
                }
                kelmar::gl::Quad quad{res.quadVao, res.quadVbo};
                kelmar::gl::releaseQuad(context, quad);
                if (res.transparentProgram)
                    gl->DeleteTextures(1, &res.transparentProgram);
                if (res.framebuffer)
                    gl->DeleteFramebuffers(1, &res.framebuffer);
            },
            &r);
        gst_object_unref(r.context);
    }
    r = RenderResources{};
}

bool drawProgramFrame(RenderResources& r, GstGLMemory* output, const ProgramDrawRequest& request, bool& dskFailed,
                      FailureEpisodes& failures, const std::function<unsigned()>& copyTarget)
{
    dskFailed = false;
    if (!r.ready || !output)
        return false;
    DrawnLayers drawn;
    for (int i = 1; i >= 0; --i) {
        const LayerDraw& layer = request.deck[i];
        if (layer.frame && layer.opacity > 0.f && !addLayer(r, layer.frame, layer.opacity, drawn, failures))
            return false;
    }
    drawn.decks = drawn.count;
    for (int i = 1; i >= 0; --i) {
        const LayerDraw& layer = request.dsk[i];
        if (layer.frame && layer.opacity > 0.f && !addLayer(r, layer.frame, layer.opacity, drawn, failures))
            dskFailed = true;
    }
    const unsigned copy = copyTarget ? copyTarget() : 0;

    const GstGLFuncs* gl = r.context->gl_vtable;
    gl->BindFramebuffer(GL_FRAMEBUFFER, r.framebuffer);
    gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                             gst_gl_memory_get_texture_id(output), 0);
    gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT2, GL_TEXTURE_2D, copy, 0);
    const GLenum buffers[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, copy ? GLenum(GL_COLOR_ATTACHMENT2) : GLenum(GL_NONE)};
    gl->DrawBuffers(3, buffers);
    gl->Viewport(0, 0, r.width, r.height);
    gl->Disable(GL_BLEND);

    GstGLShader* shader = r.composite[drawn.decks][drawn.count - drawn.decks];
    gst_gl_shader_use(shader);
    const std::uint32_t rgb = request.backgroundColor;
    gst_gl_shader_set_uniform_3f(shader, "background", float((rgb >> 16) & 0xFF) / 255.f,
                                 float((rgb >> 8) & 0xFF) / 255.f, float(rgb & 0xFF) / 255.f);
    gst_gl_shader_set_uniform_1f(shader, "groupFade", clamp01(request.deckGroupFade));
    gst_gl_shader_set_uniform_1f(shader, "keep", 1.f - clamp01(request.fadeToBlackLevel));
    for (int i = 0; i < drawn.count; ++i) {
        const DrawnLayer& layer = drawn.layers[i];
        gst_gl_shader_set_uniform_4fv(shader, kRectNames[i], 1, layer.rect);
        gst_gl_shader_set_uniform_1f(shader, kOpacityNames[i], layer.opacity);
        if (i >= drawn.decks)
            gst_gl_shader_set_uniform_2f(shader, kSizeNames[i], layer.size[0], layer.size[1]);
        kelmar::gl::bindSampled(r.context, unsigned(i), layer.texture, layer.unscaled);
    }
    kelmar::gl::drawQuad(r.context, kelmar::gl::Quad{r.quadVao, r.quadVbo}, shader);
    for (int i = drawn.count - 1; i >= 0; --i)
        kelmar::gl::bindSampled(r.context, unsigned(i), 0);

    const GLenum transparentOnly[] = {GL_NONE, GL_COLOR_ATTACHMENT1};
    gl->DrawBuffers(2, transparentOnly);
    gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT2, GL_TEXTURE_2D, 0, 0);
    gl->BindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}
