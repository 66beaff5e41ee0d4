/*
 * Runs the video side of a live document deck: a pipeline that takes BGRA pictures from an app
 * source and ends in a layer sink, an error channel and a one-slot mailbox for page steps. A start
 * parses a text description, fetches the named elements and the bus, sets the GL contexts and goes
 * to PLAYING. Errors popped from the bus flow into the channel, which a reader polls by serial.
 * Tear-down brings the pipeline to a confirmed NULL first and drops the references after that. The
 * channel locks itself, while the mailbox takes no lock of its own.
 */
#include "documents/documentsource.h"

#include "videooutput/programlayersink.h"

#include <QtDebug>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gl/gl.h>
#include <gst/gst.h>

namespace kelmar {

void DocumentErrorChannel::record(const QString& text)
{
    if (m_ignoreEmpty && text.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
    // The serial test lets the very first text through even when it equals the initially empty
    // m_text. Later repeats leave the serial alone, while the texts A, B, A count three times.
    if (text == m_text && m_serial != 0)
        return;
    m_text = text;
    ++m_serial;
}

// The caller keeps the serial and passes it in next time. After "A" and "B" the serial is 2:
// take(0) gives "B" alone, as only the last text is kept, and take(2) returns false. The serial is
// written in both cases.
bool DocumentErrorChannel::take(quint64 lastSerial, quint64* serial, QString* message) const
{
    std::lock_guard lock(m_mutex);
    if (serial)
        *serial = m_serial;
    if (m_serial <= lastSerial)
        return false;
    if (message)
        *message = m_text;
    return true;
}

QString DocumentErrorChannel::lastText() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

DocumentStepResult DocumentStepMailbox::request(int direction, bool* queued)
{
    *queued = false;
    // An unread outcome goes out before a new step is queued, so this call's direction is dropped
    // and *queued stays false; the caller has to ask again for another step.
    if (stepResult) {
        DocumentStepResult result = *stepResult;
        stepResult.reset();
        return result;
    }
    if (pendingStep == 0) {
        pendingStep = direction;
        *queued = true;
    }
    return {int(DocumentStepStatus::Pending), QString()};
}

void DocumentStepMailbox::cancel()
{
    // A step read under the old generation now fails the comparison in store(), so its late
    // outcome cannot pass for the answer to a newer request.
    ++navigationGeneration;
    pendingStep = 0;
    stepResult.reset();
}

void DocumentStepMailbox::store(quint64 generation, const DocumentStepResult& outcome)
{
    if (navigationGeneration != generation)
        return;
    // The slot is freed together with storing the outcome. Until then further requests get Pending
    // without queueing anything.
    stepResult = outcome;
    pendingStep = 0;
}

bool startDocumentVideoInput(const QString& prefix, int width, int height, const QString& filter,
                             GstContext* appContext, GstContext* displayContext, const DocumentVideoInputTexts& texts,
                             DocumentErrorChannel& errors, DocumentVideoInput* input, QString* error)
{
    // With a filter "x" the tail becomes "x ! <sink>"; without one the sink follows the queue
    // directly.
    const QString between = filter.isEmpty() ? QString() : filter + QStringLiteral(" ! ");
    // The queue holds two buffers and drops the older ones when full, so a slow sink skips
    // pictures instead of falling behind. The byte and time limits are 0, which turns them off;
    // large pictures would otherwise reach them before the buffer count.
    const QString description =
        QStringLiteral("appsrc name=%1-source is-live=true do-timestamp=true format=time block=false "
                       "caps=video/x-raw,format=BGRA,width=%2,height=%3,pixel-aspect-ratio=1/1,framerate=%4/1 ! "
                       "queue max-size-buffers=2 max-size-bytes=0 max-size-time=0 leaky=downstream ! %5")
            .arg(prefix)
            .arg(width)
            .arg(height)
            .arg(30)
            .arg(between + programLayerSinkDescription(prefix + QStringLiteral("-sink")));
    GError* parseError = nullptr;
    // Fatal errors: a description that parses only in part would run half-built.
    GstElement* element = gst_parse_launch_full(description.toUtf8().constData(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS,
                                                &parseError);
    QString parseText;
    if (parseError) {
        parseText = QString::fromUtf8(parseError->message);
        g_error_free(parseError);
    }
    if (element && !GST_IS_PIPELINE(element)) {
        gst_object_unref(element);
        element = nullptr;
    }
    if (!element) {
        *error = parseText.isEmpty() ? texts.noPipeline : parseText;
        return false;
    }
    // A parsed pipeline may carry only a floating reference. Sinking it makes that a real one,
    // which releaseDocumentVideoInput() later drops.
    if (g_object_is_floating(element))
        gst_object_ref_sink(element);
    // Stored before the checks, so that a failed start still leaves each reference where the
    // release finds it.
    input->pipeline = element;
    input->appSource = gst_bin_get_by_name(GST_BIN(element), (prefix + QStringLiteral("-source")).toUtf8().constData());
    input->appSink = gst_bin_get_by_name(GST_BIN(element), (prefix + QStringLiteral("-sink")).toUtf8().constData());
    input->bus = gst_element_get_bus(element);
    if (!input->appSource || !GST_IS_APP_SRC(input->appSource) || !input->appSink || !GST_IS_APP_SINK(input->appSink) ||
        !input->bus) {
        *error = texts.noElements;
        return false;
    }
    // Both GL contexts before the pipeline leaves NULL, so its textures live on the compositor's device.
    if (displayContext)
        gst_element_set_context(element, displayContext);
    if (appContext)
        gst_element_set_context(element, appContext);
    if (gst_element_set_state(element, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The cause of a failed start arrives as a bus message, so the bus is drained before the
        // channel is asked for its text; notStarted is used only if that is empty.
        drainDocumentBus(input->bus, errors, texts.unknownBusError);
        *error = errors.lastText();
        if (error->isEmpty())
            *error = texts.notStarted;
        return false;
    }
    return true;
}

void drainDocumentBus(GstBus* bus, DocumentErrorChannel& errors, const QString& unknownText)
{
    if (!bus)
        return;
    // gst_bus_pop() does not wait: the loop ends as soon as the bus is empty. Messages other than
    // errors are dropped.
    while (GstMessage* message = gst_bus_pop(bus)) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* err = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(message, &err, &debug);
            qWarning().noquote() << "GST_BUS" << (err ? QString::fromUtf8(err->message) : QStringLiteral("Unknown error"))
                                 << QString::fromUtf8(debug ? debug : "");
            errors.record(err ? QString::fromUtf8(err->message) : unknownText);
            if (err)
                g_error_free(err);
            g_free(debug);
        }
        gst_message_unref(message);
    }
}

bool confirmDocumentNullState(GstElement* element)
{
    if (!element)
        return true;
    if (gst_element_set_state(element, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE)
        return false;
    GstState current = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    // A query that times out returns ASYNC, not FAILURE, so the states themselves are compared as
    // well. Nothing may be pending, or the element would still be on its way.
    return gst_element_get_state(element, &current, &pending, 2 * GST_SECOND) != GST_STATE_CHANGE_FAILURE &&
           current == GST_STATE_NULL && pending == GST_STATE_VOID_PENDING;
}

GstContext* documentGlDisplayContext(GstContext* appContext)
{
    // gst_structure_get() hands out a new reference to the GL context, which is dropped below once
    // the display has been read from it.
    GstGLContext* gl = nullptr;
    if (!appContext ||
        !gst_structure_get(gst_context_get_structure(appContext), "context", GST_TYPE_GL_CONTEXT, &gl, nullptr) || !gl)
        return nullptr;
    GstGLDisplay* display = gst_gl_context_get_display(gl);
    // TRUE makes the context persistent, so an element keeps it when it goes back to NULL.
    GstContext* context = gst_context_new(GST_GL_DISPLAY_CONTEXT_TYPE, TRUE);
    gst_context_set_gl_display(context, display);
    gst_object_unref(display);
    gst_object_unref(gl);
    return context;
}

// The bus and the two elements go before the pipeline that contains them. GStreamer forbids
// disposing of an element that is not in NULL, hence the confirmed state beforehand. The reset to
// null pointers makes a second call do nothing.
void releaseDocumentVideoInput(DocumentVideoInput* input)
{
    for (GstObject* object : {GST_OBJECT_CAST(input->bus), GST_OBJECT_CAST(input->appSink),
                              GST_OBJECT_CAST(input->appSource), GST_OBJECT_CAST(input->pipeline)})
        if (object)
            gst_object_unref(object);
    *input = {};
}

} // namespace kelmar
