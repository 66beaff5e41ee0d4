#pragma once

#include <QSize>
#include <QString>

typedef struct _GstGLContext GstGLContext;
typedef struct _GstGLShader GstGLShader;

// Small GL helpers shared by the program renderer and presenter. Every function runs on the
// context's GL thread.
namespace kelmar::gl {

// The vertex stage of every full-target quad: a_position, a_texcoord -> v_texcoord.
extern const char* const kQuadVertexShader;

// Compiles and links a vertex and a fragment stage written in GLSL ES 1.00 style (attribute,
// varying, texture2D, gl_FragColor); the stages are adapted to the context's GLSL version.
GstGLShader* compileShader(GstGLContext* context, const char* vertexSource, const char* fragmentSource,
                           QString* error);

// A four-vertex triangle strip over the whole viewport. Texture row 0 is the first image line;
// flipY serves targets whose row 0 is the bottom line (a window's own framebuffer).
struct Quad {
    unsigned vao = 0;
    unsigned vbo = 0;
};
bool createQuad(GstGLContext* context, Quad& quad, bool flipY);
void drawQuad(GstGLContext* context, const Quad& quad, GstGLShader* shader);
void releaseQuad(GstGLContext* context, Quad& quad);

// Whether a texture is a single-sample RGBA8 2-D texture of this size.
bool isSingleSampleRgbaTexture(GstGLContext* context, unsigned texture, QSize size);

// An RGBA8 texture with linear filtering and clamped edges; 0 on failure.
unsigned createTexture(GstGLContext* context, int width, int height);
// Binds a texture for sampling with clamped edges, filtered linearly or, for a texture drawn
// texel for texel (where both give the same colour), by its nearest texel, which software GL
// samples at about half the cost.
void bindSampled(GstGLContext* context, unsigned unit, unsigned texture, bool nearest = false);

// Copies a whole texture into another of the same size through two framebuffers of this context.
void copyTexture(GstGLContext* context, const unsigned fbos[2], unsigned source, unsigned target, int width,
                 int height);

} // namespace kelmar::gl
