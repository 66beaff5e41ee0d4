#include "videooutput/programrenderer.h"

#include "gl/glquad.h"

#include <QDebug>

#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>
#include <gst/video/video.h>

#include <algorithm>

namespace kelmar {

namespace {

constexpr int kMaxDrawn = 2 * RenderResources::kMaxLayers;
const char* const kRectNames[kMaxDrawn] = {"rect0", "rect1", "rect2", "rect3"};
const char* const kOpacityNames[kMaxDrawn] = {"opacity0", "opacity1", "opacity2", "opacity3"};
const char* const kLayerNames[kMaxDrawn] = {"layer0", "layer1", "layer2", "layer3"};
const char* const kSizeNames[kMaxDrawn] = {"size0", "size1", "size2", "size3"};
const char* const kYuvMatrixNames[RenderResources::kMaxLayers] = {"yuv0", "yuv1"};
const char* const kYuvOffsetNames[RenderResources::kMaxLayers] = {"yuvOffset0", "yuvOffset1"};
const char* const kChromaNames[RenderResources::kMaxLayers] = {"chroma0", "chroma1"};

// How a layer's frame is laid out; a deck may be any, a DSK layer is RGBA.
enum LayerFormat { kRgba = 0, kNv12 = 1, kI420 = 2 };
constexpr int kMaxPlanes = 3;

int planesOf(int format)
{
    return format == kI420 ? 3 : (format == kNv12 ? 2 : 1);
}

// The program's index for a sequence of deck formats (in drawing order).
int deckFormatSet(const int* formats, int decks)
{
    constexpr int n = RenderResources::kDeckFormats;
    return decks == 0 ? 0 : (decks == 1 ? 1 + formats[0] : 1 + n + formats[0] * n + formats[1]);
}

// The program's index for a sequence of DSK layers (in drawing order), each scaled or not.
int dskSet(const bool* scaled, int dsks)
{
    return dsks == 0 ? 0 : (dsks == 1 ? 1 + int(scaled[0]) : 3 + 2 * int(scaled[0]) + int(scaled[1]));
}

// The texture unit of each layer's first plane: the planes of all layers side by side.
void firstUnits(const int* formats, int decks, int layers, int* units)
{
    int unit = 0;
    for (int i = 0; i < layers; ++i) {
        units[i] = unit;
        unit += i < decks ? planesOf(formats[i]) : 1;
    }
}

QByteArray numbered(const QByteArray& text, int i)
{
    return QByteArray(text).replace("%1", QByteArray::number(i));
}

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
// A YUV deck's chroma planes are read at cc: tc scaled so a chroma texel spans two luma pixels
// even where an odd size rounds the chroma plane up.
QByteArray compositeVertexSource(const int* deckFormats, int decks, int layers)
{
    QByteArray source = "attribute vec4 a_position;\nattribute vec2 a_texcoord;\nuniform vec2 outputSize;\n";
    for (int i = 0; i < layers; ++i) {
        source += numbered("uniform vec4 rect%1;\nvarying vec2 tc%1;\n", i);
        if (i < decks && deckFormats[i] != kRgba)
            source += numbered("uniform vec2 chroma%1;\nvarying vec2 cc%1;\n", i);
    }
    source += "void main()\n{\n  gl_Position = a_position;\n  vec2 pixel = a_texcoord * outputSize;\n";
    for (int i = 0; i < layers; ++i) {
        source += numbered("  tc%1 = (pixel - rect%1.xy) * rect%1.zw;\n", i);
        if (i < decks && deckFormats[i] != kRgba)
            source += numbered("  cc%1 = tc%1 * chroma%1;\n", i);
    }
    return source + "}\n";
}

// A YUV deck is converted where it is sampled: yuv is the matrix and yuvOffset the black level
// and chroma zero of its colorimetry, clamped as an RGBA texture would hold it. A DSK layer drawn
// texel for texel reads its one texel: at pixel centres the four-texel filter gives that texel
// alone, so three of its four reads would be wasted on every pixel. With covering set, every
// layer covers the whole output: no pixel centre lies outside, so the bounds are left out.
QByteArray compositeFragmentSource(const int* deckFormats, int decks, int dsks, const bool* dskScaled, bool covering)
{
    QByteArray source = "#if defined(GL_ES) && defined(GL_FRAGMENT_PRECISION_HIGH)\nprecision highp float;\n#endif\n"
                        "uniform vec3 background;\nuniform float groupFade;\nuniform float keep;\n";
    const int layers = decks + dsks;
    for (int i = 0; i < layers; ++i) {
        source += numbered("uniform sampler2D layer%1;\nuniform float opacity%1;\nvarying vec2 tc%1;\n", i);
        const int format = i < decks ? deckFormats[i] : kRgba;
        if (format == kNv12)
            source += numbered("uniform sampler2D layer%1uv;\n", i);
        else if (format == kI420)
            source += numbered("uniform sampler2D layer%1u;\nuniform sampler2D layer%1v;\n", i);
        if (format != kRgba)
            source += numbered("uniform mat3 yuv%1;\nuniform vec3 yuvOffset%1;\nvarying vec2 cc%1;\n", i);
    }
    for (int i = decks; i < layers; ++i)
        source += numbered("uniform vec2 size%1;\n", i);
    if (dsks > 0)
        source += "vec4 premultiplied(sampler2D s, vec2 uv)\n{\n  vec4 c = texture2D(s, uv);\n"
                  "  return vec4(c.rgb * c.a, c.a);\n}\n"
                  "vec4 keyTexel(sampler2D s, vec2 uv, vec2 size)\n{\n  vec2 px = uv * size - 0.5;\n"
                  "  vec2 f = fract(px);\n  vec2 base = (floor(px) + 0.5) / size;\n  vec2 d = 1.0 / size;\n"
                  "  vec4 top = mix(premultiplied(s, base), premultiplied(s, base + vec2(d.x, 0.0)), f.x);\n"
                  "  vec4 bottom = mix(premultiplied(s, base + vec2(0.0, d.y)), premultiplied(s, base + d), f.x);\n"
                  "  return mix(top, bottom, f.y);\n}\n";
    source += "void main()\n{\n  vec4 t = vec4(0.0);\n  vec4 p;\n  vec3 c;\n  float k;\n";
    for (int i = 0; i < layers; ++i) {
        const QByteArray inside =
            covering ? QByteArray() : " * step(0.0, tc%1.x) * step(tc%1.x, 1.0) * step(0.0, tc%1.y) * step(tc%1.y, 1.0)";
        if (i == decks)
            source += "  t *= groupFade;\n";
        const int format = i < decks ? deckFormats[i] : kRgba;
        if (i < decks && format == kRgba)
            source += numbered("  p = texture2D(layer%1, tc%1);\n"
                               "  t = mix(t, vec4(p.rgb, 1.0), p.a * opacity%1" + inside + ");\n", i);
        else if (i < decks) {
            const QByteArray chroma = format == kNv12 ? "texture2D(layer%1uv, cc%1).rg"
                                                      : "texture2D(layer%1u, cc%1).r, texture2D(layer%1v, cc%1).r";
            source += numbered("  c = yuv%1 * (vec3(texture2D(layer%1, tc%1).r, " + chroma + ") - yuvOffset%1);\n"
                               "  t = mix(t, vec4(clamp(c, 0.0, 1.0), 1.0), opacity%1" + inside + ");\n", i);
        } else
            source += numbered((dskScaled[i - decks] ? "  p = keyTexel(layer%1, tc%1, size%1);\n"
                                                     : "  p = premultiplied(layer%1, tc%1);\n")
                                   + QByteArray("  k = opacity%1") + inside + ";\n"
                                   + "  t = t * (1.0 - p.a * k) + p * k;\n",
                               i);
    }
    if (dsks == 0)
        source += "  t *= groupFade;\n";
    source += "  t *= keep;\n"
              "  vec4 o = vec4(t.rgb + background * (1.0 - t.a), 1.0);\n"
              "  gl_FragData[0] = o;\n  gl_FragData[1] = t;\n}\n";
    return source;
}

// One layer of a frame, checked and mapped for the pass.
struct DrawnLayer {
    GstMemory* memory[kMaxPlanes] = {};
    GstMapInfo map[kMaxPlanes]{};
    unsigned texture[kMaxPlanes] = {};
    int planes = 0; // mapped
    int format = kRgba;
    bool unscaled = false; // drawn texel for texel
    bool covers = false;   // over the whole output
    float rect[4] = {};
    float size[2] = {};
    float opacity = 0.f;
    float chroma[2] = {};   // chroma coordinates per layer coordinate
    float yuv[9] = {};      // column-major
    float yuvOffset[3] = {};
    void unmap()
    {
        for (int p = 0; p < planes; ++p)
            gst_memory_unmap(memory[p], &map[p]);
        planes = 0;
    }
};

struct DrawnLayers {
    DrawnLayer layers[kMaxDrawn];
    int count = 0;
    int decks = 0;
    ~DrawnLayers()
    {
        for (int i = 0; i < count; ++i)
            layers[i].unmap();
    }
};

bool planeFormatFits(GstGLFormat format, int layerFormat, int plane)
{
    if (layerFormat == kRgba)
        return format == GST_GL_RGBA || format == GST_GL_RGBA8;
    if (layerFormat == kNv12 && plane == 1)
        return format == GST_GL_RG || format == GST_GL_RG8;
    return format == GST_GL_RED || format == GST_GL_R8 || format == GST_GL_LUMINANCE;
}

// YUV to RGB for the colorimetry in the caps, as the planes' normalised samples hold it: the range
// (limited unless it says full) gives offsets and scales, the matrix its Kr and Kb. A matrix
// without coefficients is taken as BT.601, as the converter does.
void setYuvToRgb(const GstVideoInfo& info, DrawnLayer& layer)
{
    gdouble kr = 0.299, kb = 0.114;
    if (!gst_video_color_matrix_get_Kr_Kb(info.colorimetry.matrix, &kr, &kb) || kr + kb <= 0.0)
        kr = 0.299, kb = 0.114;
    const bool full = info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    const double yOffset = full ? 0.0 : 16.0, yScale = full ? 255.0 : 219.0, cScale = full ? 255.0 : 224.0;
    const double ky = 255.0 / yScale, kc = 255.0 / cScale, kg = 1.0 - kr - kb;
    const double m[9] = {ky, ky, ky,
                         0.0, -2.0 * kb * (1.0 - kb) / kg * kc, 2.0 * (1.0 - kb) * kc,
                         2.0 * (1.0 - kr) * kc, -2.0 * kr * (1.0 - kr) / kg * kc, 0.0};
    for (int i = 0; i < 9; ++i)
        layer.yuv[i] = float(m[i]);
    layer.yuvOffset[0] = float(yOffset / 255.0);
    layer.yuvOffset[1] = layer.yuvOffset[2] = float(128.0 / 255.0);
}

bool addLayer(RenderResources& r, GstSample* sample, float opacity, bool deck, DrawnLayers& into,
              FailureEpisodes& failures)
{
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoInfo info;
    if (!caps || !gst_video_info_from_caps(&info, caps) || info.width == 0 || info.height == 0) {
        failures.report(QStringLiteral("Could not read Program layer video geometry"));
        return false;
    }
    const GstVideoFormat videoFormat = GST_VIDEO_INFO_FORMAT(&info);
    const int format = deck && videoFormat == GST_VIDEO_FORMAT_I420 ? kI420
        : deck && videoFormat == GST_VIDEO_FORMAT_NV12               ? kNv12
                                                                     : kRgba;
    const int planes = planesOf(format);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer || int(gst_buffer_n_memory(buffer)) != planes) {
        failures.report(planes == 1 ? QStringLiteral("Expected one GL memory block in Program sample")
                                    : QStringLiteral("Expected one GL memory block per plane in Program sample"));
        return false;
    }
    GstGLMemory* planeMemory[kMaxPlanes] = {};
    for (int p = 0; p < planes; ++p) {
        GstMemory* memory = gst_buffer_peek_memory(buffer, guint(p));
        if (!gst_is_gl_memory(memory)) {
            failures.report(QStringLiteral("Program sample is not GLMemory"));
            return false;
        }
        planeMemory[p] = reinterpret_cast<GstGLMemory*>(memory);
        if (!gst_gl_context_can_share(planeMemory[p]->mem.context, r.context)) {
            failures.report(QStringLiteral("Program sample uses a different GL device"));
            return false;
        }
        if (gst_gl_memory_get_texture_target(planeMemory[p]) != GST_GL_TEXTURE_TARGET_2D
            || !planeFormatFits(gst_gl_memory_get_texture_format(planeMemory[p]), format, p)) {
            failures.report(format == kRgba ? QStringLiteral("Program GL sample is not an RGBA texture")
                                            : QStringLiteral("Program GL sample planes are not 2D Y and chroma textures"));
            return false;
        }
    }
    DrawnLayer& layer = into.layers[into.count];
    layer = DrawnLayer{};
    for (int p = 0; p < planes; ++p) {
        layer.memory[p] = GST_MEMORY_CAST(planeMemory[p]);
        if (!gst_memory_map(layer.memory[p], &layer.map[p], GstMapFlags(GST_MAP_READ | GST_MAP_GL))) {
            layer.unmap();
            failures.report(QStringLiteral("Could not map Program GL sample"));
            return false;
        }
        layer.texture[p] = *reinterpret_cast<guint*>(layer.map[p].data);
        ++layer.planes;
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
        layer.unmap(); // covers no pixel
        return true;
    }
    const int textureWidth = gst_gl_memory_get_texture_width(planeMemory[0]);
    const int textureHeight = gst_gl_memory_get_texture_height(planeMemory[0]);
    layer.format = format;
    layer.unscaled = width == textureWidth && height == textureHeight;
    layer.covers = width == r.width && height == r.height;
    layer.opacity = clamp01(opacity);
    layer.size[0] = float(textureWidth);
    layer.size[1] = float(textureHeight);
    layer.rect[0] = float(int((r.width - drawnWidth) * 0.5));
    layer.rect[1] = float(int((r.height - drawnHeight) * 0.5));
    layer.rect[2] = 1.f / float(width);
    layer.rect[3] = 1.f / float(height);
    if (format != kRgba) {
        // Half the luma size over the chroma plane's: 1 unless an odd size rounded the plane up.
        layer.chroma[0] = float(textureWidth) / float(2 * gst_gl_memory_get_texture_width(planeMemory[1]));
        layer.chroma[1] = float(textureHeight) / float(2 * gst_gl_memory_get_texture_height(planeMemory[1]));
        setYuvToRgb(info, layer);
    }
    ++into.count;
    return true;
}

} // namespace

void FailureEpisodes::report(const QString& text)
{
    if (!m_open.contains(text))
        qWarning().noquote() << text;
    if (!m_thisFrame.contains(text))
        m_thisFrame.append(text);
}

void FailureEpisodes::endFrame()
{
    m_open = m_thisFrame;
    m_thisFrame.clear();
}

namespace {

bool createCompositeShader(RenderResources& r, bool covering, int set, const int* formats, int decks, int dsks,
                           const bool* dskScaled, FailureEpisodes& failures)
{
    const int layers = decks + dsks;
    QString error;
    GstGLShader* shader = kelmar::gl::compileShader(
        r.context, compositeVertexSource(formats, decks, layers).constData(),
        compositeFragmentSource(formats, decks, dsks, dskScaled, covering).constData(), &error);
    if (!shader) {
        failures.report(QStringLiteral("GLSL composite shader failed: %1").arg(error));
        return false;
    }
    r.composite[int(covering)][set][dskSet(dskScaled, dsks)] = shader;
    gst_gl_shader_use(shader);
    gst_gl_shader_set_uniform_2f(shader, "outputSize", float(r.width), float(r.height));
    int units[kMaxDrawn] = {};
    firstUnits(formats, decks, layers, units);
    for (int i = 0; i < layers; ++i) {
        gst_gl_shader_set_uniform_1i(shader, kLayerNames[i], units[i]);
        const int format = i < decks ? formats[i] : kRgba;
        if (format == kNv12)
            gst_gl_shader_set_uniform_1i(shader, numbered("layer%1uv", i).constData(), units[i] + 1);
        if (format == kI420) {
            gst_gl_shader_set_uniform_1i(shader, numbered("layer%1u", i).constData(), units[i] + 1);
            gst_gl_shader_set_uniform_1i(shader, numbered("layer%1v", i).constData(), units[i] + 2);
        }
    }
    return true;
}

} // namespace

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
    constexpr int n = RenderResources::kDeckFormats;
    for (int set = 0; set < RenderResources::kDeckFormatSets; ++set) {
        const int decks = set == 0 ? 0 : (set <= n ? 1 : 2);
        int formats[RenderResources::kMaxLayers] = {};
        if (decks == 1)
            formats[0] = set - 1;
        if (decks == 2)
            formats[0] = (set - 1 - n) / n, formats[1] = (set - 1 - n) % n;
        for (int dsks = 0; dsks <= RenderResources::kMaxLayers; ++dsks) {
            for (int scaledBits = 0; scaledBits < (1 << dsks); ++scaledBits) {
                // The first DSK layer drawn is the high bit when there are two.
                bool scaled[RenderResources::kMaxLayers] = {};
                for (int i = 0; i < dsks; ++i)
                    scaled[i] = scaledBits & (1 << (dsks - 1 - i));
                for (bool covering : {false, true})
                    if (!createCompositeShader(r, covering, set, formats, decks, dsks, scaled, failures))
                        return false;
            }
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
                for (auto& kind : res.composite) {
                    for (auto& row : kind) {
                        for (GstGLShader*& shader : row) {
                            if (shader)
                                gst_object_unref(shader);
                            shader = nullptr;
                        }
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
                      FailureEpisodes& failures)
{
    dskFailed = false;
    if (!r.ready || !output)
        return false;
    DrawnLayers drawn;
    for (int i = 1; i >= 0; --i) {
        const LayerDraw& layer = request.deck[i];
        if (layer.frame && layer.opacity > 0.f && !addLayer(r, layer.frame, layer.opacity, true, drawn, failures))
            return false;
    }
    drawn.decks = drawn.count;
    for (int i = 1; i >= 0; --i) {
        const LayerDraw& layer = request.dsk[i];
        if (layer.frame && layer.opacity > 0.f && !addLayer(r, layer.frame, layer.opacity, false, drawn, failures))
            dskFailed = true;
    }
    // Layers a fade hides wholly are checked as ever but not sampled: without them the picture is
    // the same (the fade multiplies them by 0).
    const int hidden = clamp01(request.fadeToBlackLevel) >= 1.f ? drawn.count
                       : clamp01(request.deckGroupFade) <= 0.f   ? drawn.decks
                                                                 : 0;
    if (hidden > 0) {
        for (int i = 0; i < hidden; ++i)
            drawn.layers[i].unmap();
        for (int i = hidden; i < drawn.count; ++i)
            drawn.layers[i - hidden] = drawn.layers[i];
        drawn.count -= hidden;
        drawn.decks = std::max(0, drawn.decks - hidden);
    }
    const GstGLFuncs* gl = r.context->gl_vtable;
    gl->BindFramebuffer(GL_FRAMEBUFFER, r.framebuffer);
    gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                             gst_gl_memory_get_texture_id(output), 0);
    // Every target written costs a full frame of stores: the transparent Program only when asked.
    const GLenum buffers[] = {GL_COLOR_ATTACHMENT0, request.drawTransparent ? GLenum(GL_COLOR_ATTACHMENT1) : GLenum(GL_NONE)};
    gl->DrawBuffers(2, buffers);
    gl->Viewport(0, 0, r.width, r.height);
    gl->Disable(GL_BLEND);

    int formats[RenderResources::kMaxLayers] = {};
    for (int i = 0; i < drawn.decks; ++i)
        formats[i] = drawn.layers[i].format;
    int units[kMaxDrawn] = {};
    firstUnits(formats, drawn.decks, drawn.count, units);
    bool dskScaled[RenderResources::kMaxLayers] = {};
    for (int i = drawn.decks; i < drawn.count; ++i)
        dskScaled[i - drawn.decks] = !drawn.layers[i].unscaled;
    bool covering = true;
    for (int i = 0; i < drawn.count; ++i)
        covering = covering && drawn.layers[i].covers;
    GstGLShader* shader =
        r.composite[int(covering)][deckFormatSet(formats, drawn.decks)][dskSet(dskScaled, drawn.count - drawn.decks)];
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
        if (layer.format != kRgba) {
            gst_gl_shader_set_uniform_matrix_3fv(shader, kYuvMatrixNames[i], 1, FALSE, layer.yuv);
            gst_gl_shader_set_uniform_3fv(shader, kYuvOffsetNames[i], 1, layer.yuvOffset);
            gst_gl_shader_set_uniform_2f(shader, kChromaNames[i], layer.chroma[0], layer.chroma[1]);
        }
        // Chroma is always filtered: its texels lie between the luma pixels they serve.
        for (int p = 0; p < layer.planes; ++p)
            kelmar::gl::bindSampled(r.context, unsigned(units[i] + p), layer.texture[p], p == 0 && layer.unscaled);
    }
    kelmar::gl::drawQuad(r.context, kelmar::gl::Quad{r.quadVao, r.quadVbo}, shader);
    for (int i = drawn.count - 1; i >= 0; --i) {
        for (int p = drawn.layers[i].planes - 1; p >= 0; --p)
            kelmar::gl::bindSampled(r.context, unsigned(units[i] + p), 0);
    }

    const GLenum transparentOnly[] = {GL_NONE, GL_COLOR_ATTACHMENT1};
    gl->DrawBuffers(2, transparentOnly);
    gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    gl->BindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

} // namespace kelmar
