#pragma once

#include "runtime/leakonstuckstop.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QtGui/qwindowdefs.h>

#include <cstdint>
#include <functional>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstContext GstContext;
typedef struct _GstGLContext GstGLContext;

namespace kelmar {

// One finished program frame as the frame hooks see it, valid only during the call (GL thread).
struct ProgramFrameView {
    GstGLContext* context = nullptr;
    unsigned programTexture = 0;     // with the background colour, RGBA
    // The layers with every fade, premultiplied, no background; 0 in a frame drawn while no hook
    // wanted it. A hook that needs it sets transparentWanted: it is drawn from the next frame on,
    // as long as a hook keeps asking.
    unsigned transparentTexture = 0;
    QSize size;
    std::uint64_t frameTime = 0; // 100-ns units, taken before the frame was drawn
    mutable bool transparentWanted = false;
};
using ProgramFrameHook = std::function<void(const ProgramFrameView&)>;

// The monitor copy's size for a widget shown at `shown` device pixels: the output's aspect
// fitted inside it, even, never above the output size nor below a small minimum.
QSize programMonitorFrameSize(QSize shown, QSize output);

// The ON AIR picture: two deck layers and two DSK layers with fades, fade to black and a
// background colour, rendered on the GPU and presented on the product window.
class ProgramGpuOutput {
public:
    static std::unique_ptr<ProgramGpuOutput> create(WId productWindow, WId monitorWindow, QSize outputSize);
    ~ProgramGpuOutput(); // destroy()

    bool startOutput();
    bool stopOutput();
    void destroy();
    bool isRunning() const;
    bool detachCallbacks();

    bool attachDeckLayer(int layer, GstElement* source, GstElement* appSink);
    bool attachDeckLayerNoWait(int layer, GstElement* source, GstElement* appSink);
    bool attachDskLayer(int layer, GstElement* source, GstElement* appSink);
    void clearDeckLayer(int layer);
    void clearDskLayer(int layer);
    bool deckLayerHasFrame(int layer) const;
    bool dskLayerHasFrame(int layer) const;
    void setDeckLayerVisible(int layer, bool visible);
    bool waitDeckLayerIdle(int layer);

    bool setDeckMix(int firstLayer, float firstOpacity, int secondLayer, float secondOpacity);
    bool setDskMix(int firstLayer, float firstOpacity, int secondLayer, float secondOpacity);
    void setDeckGroupFade(float level);
    void setFadeToBlackLevel(float level);
    void setBackgroundColor(std::uint32_t rgb);
    // The picture is composited only when a layer, mix or fade changed; an expose or resize of a
    // window showing it asks for one more frame here.
    void requestRedraw();
    // A cut at a TAKE is drawn at once rather than at the next tick (the ticks then go on from it).
    void drawChangeNow();
    // While held, the setters and layer frames note their change but leave the compositor's thread
    // asleep; the release wakes it once. The caller's changes then all go out before that thread
    // (raised above the caller) runs on the caller's core; what the layers let go of meanwhile is
    // released after it.
    void holdWakes();
    void releaseWakes();
    // The monitor widget's size in device pixels; its copy follows without a restart.
    void setMonitorSize(QSize shown);
    QSize monitorFrameSize() const; // as negotiated at the monitor sink; empty while none

    std::uint64_t presentedFrameCount() const;
    std::uint64_t unchangedFrameCount() const; // source frames that found nothing to draw
    // A new "gst.gl.app_context" for the compositor's GL device (the caller owns it); null
    // while there is none. Pipelines given it (with setGlContextsOn) share its textures.
    GstContext* createGlContext() const;
    // Gives an element both GL contexts of the compositor's device; false while there is none.
    bool setGlContextsOn(GstElement* element) const;
    // What setGlContextsOn does, as a function holding its own references to the contexts: a worker
    // building a pipeline ahead of its attach may call it, even once this output is gone. Empty
    // while there is no device.
    std::function<void(GstElement*)> glContextSharing() const;
    // The full program picture (not the monitor's smaller copy), 1920x1080.
    std::function<QImage()> frameCapture() const;
    bool takeFailure(QString& text);
    bool takeDskDrawFailure();

    // Where the operator monitor, virtual camera and network outputs take each frame; added
    // before the start, called in the order added.
    void addFrameHook(ProgramFrameHook hook);

    struct Impl;

private:
    explicit ProgramGpuOutput(std::unique_ptr<Impl> impl);
    kelmar::LeakOnStuckStop<Impl> d; // abandoned when its stop could not be confirmed
};

} // namespace kelmar
