/*
 * Runs the whole way from a deck to a camera client: colour bars go through the program compositor
 * into the shared frames file, and the camera library delivers them as NV12 samples to an app
 * sink. The feed has to come up first, as it owns the file and reports the camera as available.
 * Then the compositor starts, and last the library and its pump, which runs inside this process.
 * The test checks format, size and colours of the delivered pictures and then their rate.
 */
#include "videooutput/programgpuoutput.h"
#include "videooutput/virtualcamerafeed.h"

#include "support/barsdeck.h"
#include "support/framesfilefixture.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"
#include "virtual-camera/camerahost.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <X11/Xlib.h>

using namespace kelmar;

namespace vc = kelmar::vcam;

namespace {

QString binaryFolder()
{
    // The environment wins over the folder compiled in, so the test can be pointed at programs
    // built elsewhere.
    return qEnvironmentVariable("KELMAR_BINARY_DIR", QStringLiteral(KELMAR_TEST_BINARY_DIR));
}

// Luma and chroma of one picture point of an NV12 1920 x 1080 frame.
struct Point {
    int y, cb, cr;
};
Point at(const unsigned char* nv12, int x, int y)
{
    // Chroma follows the luma plane as interleaved Cb and Cr, one pair for each 2 x 2 block. For x
    // = 137, y = 300 the luma byte is 300 * 1920 + 137 = 576137, and the pair starts at 2073600 +
    // 150 * 1920 + 68 * 2 = 2361736.
    const unsigned char* chroma = nv12 + vc::kPictureWidth * vc::kPictureHeight + (y / 2) * vc::kPictureWidth + (x / 2) * 2;
    return {nv12[y * vc::kPictureWidth + x], chroma[0], chroma[1]};
}

} // namespace

class VirtualCameraEndToEndTest : public QObject {
    Q_OBJECT

    kelmar::test::ScopedSettingsFile m_settings;
    QTemporaryDir m_folder;

private slots:
    void initTestCase()
    {
        gst_init(nullptr, nullptr);
        // A null handler puts Xlib's default back, which ends the process on an X protocol error,
        // so such an error cannot pass unnoticed.
        XSetErrorHandler(nullptr);
    }

    void programReachesTheCameraClient()
    {
        KELMAR_REQUIRE_XVFB();
        const QString frames = kelmar::test::makeFramesFile(m_folder.path());
        qputenv("KELMAR_VIRTUAL_CAMERA_FRAMES_FILE", QFile::encodeName(frames));
        const QString programs = m_folder.filePath(QStringLiteral("programs"));
        const QString library = binaryFolder() + QStringLiteral("/bin/kelmar-virtual-camera.so");
        QVERIFY(QDir().mkpath(programs));
        QVERIFY(QFile::link(library, programs + QStringLiteral("/kelmar-virtual-camera.so")));
        // The feed starts a test host under the installed name, which answers with the text set
        // below. The real library is loaded by the test itself further down.
        QVERIFY(QFile::link(QCoreApplication::applicationDirPath() + QStringLiteral("/camera_host_standin"),
                            programs + QStringLiteral("/kelmar-virtual-camera-host")));
        qputenv("KELMAR_VIRTUAL_CAMERA_DIR", QFile::encodeName(programs));
        qputenv("KELMAR_TEST_CAMERA_HOST", "camera /dev/video9");
        QVERIFY(setVirtualCameraEnabled(true));

        // The controller: its feed owning the file and the compositor showing colour bars.
        VirtualCameraFeed* feed = nullptr;
        VirtualCameraFeed::create(feed);
        // Locals are destroyed in reverse, so after a failed check too the pump stops first, then
        // the output and the bars go, and the feed is destroyed last.
        auto destroyFeed = qScopeGuard([&] { VirtualCameraFeed::destroy(feed); });
        QTRY_COMPARE_WITH_TIMEOUT(virtualCameraStatus(),
                                  QStringLiteral("Virtual camera available: 1920 x 1080 / 30 fps / NV12"), 20000);
        QWidget product, monitor;
        for (QWidget* w : {&product, &monitor}) {
            w->setAttribute(Qt::WA_NativeWindow);
            w->resize(192, 108);
            w->show();
        }
        QVERIFY(QTest::qWaitForWindowExposed(&product) && QTest::qWaitForWindowExposed(&monitor));
        kelmar::test::BarsDeck bars(QSize(320, 180));
        auto output = ProgramGpuOutput::create(product.winId(), monitor.winId(), QSize(320, 180));
        QVERIFY(output->startOutput());
        QVERIFY(output->attachDeckLayer(0, bars.pipeline, bars.sink) && bars.play());
        QVERIFY(QTest::qWaitFor([&] { return output->deckLayerHasFrame(0); }, 30000));
        QVERIFY(output->setDeckMix(0, 1.f, -1, 0.f));

        // The camera client: the library in its host, delivering into an app sink.
        vc::CameraLibrary camera;
        std::string error;
        QVERIFY2(camera.open(QFile::encodeName(library).toStdString(), &error), error.c_str());
        GstElement* sink = gst_element_factory_make("appsink", "client");
        // With one buffer, dropping and no clock sync, a slow client gets a recent picture and
        // never holds up the pump.
        g_object_set(sink, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, nullptr);
        vc::CameraPump pump;
        // The pump is handed an extra reference; the test keeps its own for pulling samples and
        // drops it after the pump has stopped.
        QCOMPARE(pump.start(camera, GST_ELEMENT(gst_object_ref(sink))), vc::S_OK);
        auto stopPump = qScopeGuard([&] {
            pump.stop();
            gst_object_unref(sink);
        });

        // Colour bars: the first (grey) bar bright, the last (blue) dark with a strong blue difference.
        bool bars709 = false;
        QElapsedTimer waited;
        waited.start();
        while (!bars709 && waited.elapsed() < 60000) {
            // Waits up to a second and returns null when nothing came, so the loop still meets its
            // 60 second limit without pictures.
            GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GST_SECOND);
            if (!sample)
                continue;
            GstCaps* caps = gst_sample_get_caps(sample);
            const GstStructure* s = gst_caps_get_structure(caps, 0);
            int width = 0, height = 0;
            gst_structure_get_int(s, "width", &width);
            gst_structure_get_int(s, "height", &height);
            QCOMPARE(QByteArray(gst_structure_get_string(s, "format")), QByteArray("NV12"));
            QCOMPARE(width, 1920);
            QCOMPARE(height, 1080);
            GstMapInfo map;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            QVERIFY(gst_buffer_map(buffer, &map, GST_MAP_READ));
            QCOMPARE(map.size, gsize(vc::kPictureBytes));
            // A bar is 1920 / 7, about 274 pixels wide, so 137 is the middle of the first bar and
            // 1920 - 137 = 1783 that of the last.
            const Point grey = at(map.data, 137, 300);
            const Point blue = at(map.data, 1920 - 137, 300);
            // Full blue in BT.709 is about Y 32 and Cb 240, well inside these limits.
            bars709 = grey.y > 150 && blue.y < 60 && blue.cb > 170;
            gst_buffer_unmap(buffer, &map);
            gst_sample_unref(sample);
        }
        QVERIFY2(bars709, "the camera never showed the program's colour bars");

        // About thirty pictures a second reach the client.
        const std::uint64_t before = pump.pushedSamples();
        QElapsedTimer timer;
        timer.start();
        QTest::qWait(2000);
        // The time really passed is used, since the wait may overrun: 60 pushes in 2000 ms give
        // 30.
        const double fps = double(pump.pushedSamples() - before) * 1000.0 / double(timer.elapsed());
        QVERIFY2(fps > 20 && fps < 36, qPrintable(QString::number(fps)));
        output->stopOutput();
    }
};

KELMAR_XVFB_TEST_MAIN(VirtualCameraEndToEndTest)
#include "tst_virtualcameraendtoend.moc"
