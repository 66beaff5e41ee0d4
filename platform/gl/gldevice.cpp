/*
 * Owns an X11 GL display and a GL context, and hands both to GStreamer elements so that their own
 * contexts can share textures with it. create() opens the display, makes the context, reads the
 * renderer's strings and, for drivers that need it, turns on the holding back of scene blocks.
 * Elements get the pair either ahead of time through shareWith() or on request through
 * answerContextQuery(). The rest tells software renderers from hardware by name.
 */
#include "gl/gldevice.h"

#include "gl/sceneblockholdback.h"
#include "gl/xerrors.h"

#include <QDebug>

#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>
#include <gst/gl/x11/gstgldisplay_x11.h>

namespace kelmar::gl {
namespace {

struct RendererQuery {
    RendererInfo info;
};

// Runs on the context's own thread, where the context is current; the GL strings can be read
// nowhere else.
void readRendererStrings(GstGLContext* context, gpointer data)
{
    auto* query = static_cast<RendererQuery*>(data);
    const GstGLFuncs* gl = context->gl_vtable;
    auto text = [&](GLenum name) {
        const GLubyte* s = gl->GetString(name);
        return s ? QString::fromUtf8(reinterpret_cast<const char*>(s)) : QString();
    };
    query->info.vendor = text(GL_VENDOR);
    query->info.renderer = text(GL_RENDERER);
    query->info.version = text(GL_VERSION);
    query->info.software = isSoftwareRenderer(query->info.renderer);
}

} // namespace

// Matches any part of the name, ignoring case. An empty name, as queryRenderer() gives without a
// context, matches nothing and returns false.
bool isSoftwareRenderer(const QString& renderer)
{
    static const char* const names[] = {"llvmpipe", "softpipe", "swrast", "Software Rasterizer", "SWR"};
    for (const char* name : names) {
        if (renderer.contains(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

RendererInfo queryRenderer(GstGLContext* context)
{
    RendererQuery query;
    // Blocks until the function has run, so the query may live on this stack.
    if (context)
        gst_gl_context_thread_add(context, readRendererStrings, &query);
    return query.info;
}

std::unique_ptr<Device> Device::create(QString* error)
{
    // Held by the pointer from the start, so an early return below frees through the destructor
    // what was acquired so far.
    std::unique_ptr<Device> device(new Device);
    // A window that disappears under a GL surface must fail that surface, not end the process.
    installXErrorHandler();
    GstGLDisplayX11* x11 = gst_gl_display_x11_new(nullptr);
    if (!x11) {
        if (error)
            *error = QStringLiteral("could not open the X display for OpenGL");
        return nullptr;
    }
    // The cast adds no reference: the device takes over the one from the constructor call and
    // drops it in its destructor.
    device->m_display = GST_GL_DISPLAY(x11);
    QString contextError;
    device->m_context = device->createSharedContext(&contextError);
    if (!device->m_context) {
        if (error)
            *error = contextError;
        return nullptr;
    }
    device->m_renderer = queryRenderer(device->m_context);
    if (rendererWalksScenesUnlocked(device->m_renderer)) {
        const char* reason = nullptr;
        // A failure here costs a warning and not the device, which is returned either way.
        if (holdBackSceneBlocks(&reason))
            qInfo().noquote() << "OpenGL:" << device->m_renderer.version
                              << "- the driver's freed scene blocks are held back for" << kSceneBlockHoldMs << "ms";
        else
            qWarning().noquote() << "OpenGL:" << device->m_renderer.version
                                 << "may end the program when several pictures draw at once:" << reason;
    }
    return device;
}

Device::~Device()
{
    if (sceneBlocksHeldBack()) {
        const SceneBlockCounts counts = sceneBlockCounts();
        qInfo().noquote() << "OpenGL: scene blocks held back" << counts.held << "given back" << counts.released
                          << "early" << counts.early;
    }
    // Pipelines given this context may still hold it; the last reference ends its thread.
    if (m_context)
        gst_object_unref(m_context);
    if (m_display)
        gst_object_unref(m_display);
}

// The caller owns the returned reference. On failure the result is null, with the reason in error
// when one was given.
GstGLContext* Device::createSharedContext(QString* error) const
{
    GstGLContext* context = gst_gl_context_new(m_display);
    if (!context) {
        if (error)
            *error = QStringLiteral("no OpenGL platform for this display");
        return nullptr;
    }
    GError* gerror = nullptr;
    // The new context shares with m_context. For the device's own context, made in create(), there
    // is none yet, so that one stands alone and later ones share with it.
    if (!gst_gl_context_create(context, m_context, &gerror)) {
        if (error)
            *error = QString::fromUtf8(gerror ? gerror->message : "OpenGL context creation failed");
        g_clear_error(&gerror);
        gst_object_unref(context);
        return nullptr;
    }
    return context;
}

GstContext* Device::newDisplayContext() const
{
    // TRUE makes the context persistent, so an element keeps it when it goes back to the NULL
    // state. The caller drops the returned reference.
    GstContext* context = gst_context_new(GST_GL_DISPLAY_CONTEXT_TYPE, TRUE);
    gst_context_set_gl_display(context, m_display);
    return context;
}

GstContext* Device::newAppContext() const
{
    GstContext* context = gst_context_new("gst.gl.app_context", TRUE);
    GstStructure* s = gst_context_writable_structure(context);
    // The structure takes its own reference to the GL context. It is filled before the context is
    // handed out, as it is writable only while nobody else holds it.
    gst_structure_set(s, "context", GST_TYPE_GL_CONTEXT, m_context, nullptr);
    return context;
}

// Setting both contexts in advance spares the element from asking. The element takes its own
// references, so the local ones are dropped right away.
void Device::shareWith(GstElement* element) const
{
    if (!element)
        return;
    GstContext* displayContext = newDisplayContext();
    gst_element_set_context(element, displayContext);
    gst_context_unref(displayContext);
    GstContext* appContext = newAppContext();
    gst_element_set_context(element, appContext);
    gst_context_unref(appContext);
}

} // namespace kelmar::gl

namespace kelmar::gl {

// An element posts this message and then looks whether a context was set, so the answer has to
// come before the post returns, that is from a synchronous bus handler. True means that the
// context was set; false leaves the message to others.
bool Device::answerContextQuery(GstMessage* message) const
{
    if (!message || GST_MESSAGE_TYPE(message) != GST_MESSAGE_NEED_CONTEXT || !GST_MESSAGE_SRC(message)
        || !GST_IS_ELEMENT(GST_MESSAGE_SRC(message)))
        return false;
    const gchar* type = nullptr;
    if (!gst_message_parse_context_type(message, &type) || !type)
        return false;
    GstContext* context = nullptr;
    if (g_strcmp0(type, GST_GL_DISPLAY_CONTEXT_TYPE) == 0)
        context = newDisplayContext();
    else if (g_strcmp0(type, "gst.gl.app_context") == 0)
        context = newAppContext();
    // Requests for other context types are not answered here.
    if (!context)
        return false;
    gst_element_set_context(GST_ELEMENT(GST_MESSAGE_SRC(message)), context);
    gst_context_unref(context);
    return true;
}

} // namespace kelmar::gl
