#pragma once

#include <QStringList>

#include <cstdint>

typedef struct _GstGLContext GstGLContext;
typedef struct _GstGLMemory GstGLMemory;
typedef struct _GstGLShader GstGLShader;
typedef struct _GstSample GstSample;

namespace kelmar {

// The GL objects of the program picture, made on the renderer's context on the first frame.
struct RenderResources {
    static constexpr int kMaxLayers = 2; // deck or DSK layers drawn at once
    // A deck frame arrives as RGBA, NV12 (Y and interleaved UV) or I420 (Y, U and V planes).
    static constexpr int kDeckFormats = 3;
    // Every sequence of drawn deck formats: none, one deck, two decks.
    static constexpr int kDeckFormatSets = 1 + kDeckFormats + kDeckFormats * kDeckFormats;
    // Every sequence of drawn DSK layers, each drawn texel for texel (one texel read) or scaled
    // (filtered from four): none, one, two.
    static constexpr int kDskSets = 1 + 2 + 4;
    bool ready = false;
    GstGLContext* context = nullptr; // owned reference, so the objects can be released on it
    // One composite program per sequence of drawn deck formats and of drawn DSK layers, in two
    // kinds: [0] each layer kept to its fitted rectangle, [1] for frames whose drawn layers all
    // cover the whole output, which need no bounds.
    // [kind][deck format set][DSK set], all made with the resources so no frame waits for a compile.
    GstGLShader* composite[2][kDeckFormatSets][kDskSets] = {};
    unsigned transparentProgram = 0; // texture: premultiplied layers without the background
    unsigned framebuffer = 0;        // the output and the transparent Program
    unsigned quadVao = 0, quadVbo = 0;
    int width = 0, height = 0;
};

struct LayerDraw {
    GstSample* frame = nullptr; // GL memory: RGBA, or for a deck also NV12 or I420 (a texture per plane)
    float opacity = 0.f;
};

struct ProgramDrawRequest {
    LayerDraw deck[2];   // first and second mix entry
    float deckGroupFade = 1.f;
    LayerDraw dsk[2];
    float fadeToBlackLevel = 0.f;
    std::uint32_t backgroundColor = 0;
    bool drawTransparent = true; // into the transparent Program too
};

// Repeated failures print once per episode: the same text is not printed again until a frame
// has gone without it.
class FailureEpisodes {
public:
    void report(const QString& text); // logs it when new
    void endFrame();                  // texts not reported in this frame end their episode
private:
    QStringList m_open;
    QStringList m_thisFrame;
};

bool createRenderResources(RenderResources& resources, GstGLContext* context, int width, int height,
                           FailureEpisodes& failures);
void releaseRenderResources(RenderResources& resources);

// Draws the layers, fades and background in one pass into output and the transparent Program (when
// the request asks for it). dskFailed tells that a DSK layer could not be drawn (the frame goes on
// without it); false: a deck layer or the frame could not be drawn.
bool drawProgramFrame(RenderResources& resources, GstGLMemory* output, const ProgramDrawRequest& request,
                      bool& dskFailed, FailureEpisodes& failures);

} // namespace kelmar
