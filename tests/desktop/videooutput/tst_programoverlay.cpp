/*
 * Passes one white GL frame through kelmarprogramoverlay twice, first with nothing connected to
 * its draw signal and then with a handler that clears the target to red. The output is downloaded
 * to system memory, so its width and first pixel can be read without GL. Registration has to come
 * before the pipeline is parsed, because the parser finds the element by name.
 */
#include "support/xvfbserver.h"
#include "videooutput/programoverlay.h"

#include <QGuiApplication>
#include <QtTest>

#include <gst/app/gstappsink.h>
#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>

using namespace kelmar;

namespace {

// The caller owns the returned sample. It is null if the stream ends or ten seconds pass without a
// frame.
GstSample* pullOne(GstElement* pipeline)
{
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
    gst_object_unref(sink);
    return sample;
}

// Clears the target through a temporary framebuffer, using the context the signal passes in. The
// framebuffer is unbound and deleted before returning, so the texture is all that changes.
gboolean paintRed(GstElement*, GstGLContext* context, gpointer target, gpointer)
{
    const GstGLFuncs* gl = context->gl_vtable;
    GLuint fbo = 0;
    gl->GenFramebuffers(1, &fbo);
    gl->BindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                             gst_gl_memory_get_texture_id(static_cast<GstGLMemory*>(target)), 0);
    gl->ClearColor(1.f, 0.f, 0.f, 1.f);
    gl->Clear(GL_COLOR_BUFFER_BIT);
    gl->BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl->DeleteFramebuffers(1, &fbo);
    return TRUE;
}

// A failed map gives 0, whose alpha is 0, so it matches neither expected colour: both have alpha
// 255.
QRgb firstPixel(GstSample* sample)
{
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return 0;
    const QRgb pixel = qRgba(map.data[0], map.data[1], map.data[2], map.data[3]);
    gst_buffer_unmap(buffer, &map);
    return pixel;
}

} // namespace

class ProgramOverlayTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }

    void init() { KELMAR_REQUIRE_XVFB(); }

    void theOverlayDrawsThroughItsSignalAndKeepsTheSize()
    {
        QVERIFY(kelmar_program_overlay_register());
        for (bool handler : {false, true}) {
            GstElement* pipeline = gst_parse_launch(
                "gltestsrc num-buffers=1 pattern=white ! video/x-raw(memory:GLMemory),format=RGBA,width=32,height=18 ! "
                "kelmarprogramoverlay name=overlay ! gldownload ! video/x-raw,format=RGBA ! appsink name=sink",
                nullptr);
            QVERIFY(pipeline);
            if (handler) {
                GstElement* overlay = gst_bin_get_by_name(GST_BIN(pipeline), "overlay");
                g_signal_connect(overlay, "draw", G_CALLBACK(paintRed), nullptr);
                gst_object_unref(overlay);
            }
            GstSample* sample = pullOne(pipeline);
            QVERIFY(sample);
            GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
            int width = 0;
            gst_structure_get_int(s, "width", &width);
            QCOMPARE(width, 32);
            // Without a handler the white input never shows: the frame is black.
            QCOMPARE(firstPixel(sample), handler ? qRgba(255, 0, 0, 255) : qRgba(0, 0, 0, 255));
            gst_sample_unref(sample);
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }

};

KELMAR_XVFB_GUI_TEST_MAIN(ProgramOverlayTest)
#include "tst_programoverlay.moc"
