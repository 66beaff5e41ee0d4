#pragma once

#include <QString>

#include <memory>

typedef struct _GstGLDisplay GstGLDisplay;
typedef struct _GstGLContext GstGLContext;
typedef struct _GstContext GstContext;
typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;

namespace kelmar::gl {

struct RendererInfo {
    QString vendor;
    QString renderer;
    QString version;
    bool software = false; // a CPU rasteriser (llvmpipe, softpipe, swrast)
};

bool isSoftwareRenderer(const QString& renderer);

// The one GL display connection and context that the program picture is made on. Pipelines that
// are given its contexts create their own GL contexts sharing objects with this one, so textures
// pass between them without copies.
class Device {
public:
    // Opens its own connection to the X display named by DISPLAY and creates the context.
    static std::unique_ptr<Device> create(QString* error);
    ~Device();

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    GstGLDisplay* display() const { return m_display; }
    GstGLContext* context() const { return m_context; }
    const RendererInfo& renderer() const { return m_renderer; }

    // New references the caller owns: "gst.gl.GLDisplay" and "gst.gl.app_context".
    GstContext* newDisplayContext() const;
    GstContext* newAppContext() const;
    // Sets both contexts on an element (a bin passes them to its present and later children).
    void shareWith(GstElement* element) const;

    // Answers a pipeline's "need-context" message for the GL display or the app context (from a
    // bus sync handler); false for any other message.
    bool answerContextQuery(GstMessage* message) const;

    // A further context on the same display sharing with this one; it runs a thread of its own.
    GstGLContext* createSharedContext(QString* error) const;

private:
    Device() = default;
    GstGLDisplay* m_display = nullptr;
    GstGLContext* m_context = nullptr;
    RendererInfo m_renderer;
};

// Reads the renderer strings of a context (runs on its GL thread).
RendererInfo queryRenderer(GstGLContext* context);

} // namespace kelmar::gl
