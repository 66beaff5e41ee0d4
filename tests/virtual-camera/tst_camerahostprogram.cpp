// The host program as the controller starts it, serving the camera as a PipeWire video source to
// applications that connect and go, one after another, with a private PipeWire and its session
// manager linking them.
#include "support/pipewireserver.h"

#include "virtual-camera/camerahost.h"
#include "vcam/framesfile.h"

#include <QProcess>
#include <QtTest>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

namespace {

QString binaryFolder()
{
    return qEnvironmentVariable("KELMAR_BINARY_DIR", QStringLiteral(KELMAR_TEST_BINARY_DIR)) + QStringLiteral("/bin");
}

// An application reading the camera as any would: pipewiresrc on the node "KELMAR". The number of
// pictures it received, each checked for the camera's size.
int readPictures(int wanted)
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "pipewiresrc target-object=KELMAR ! video/x-raw,format=NV12 ! appsink name=sink sync=false", &error);
    g_clear_error(&error);
    if (!pipeline)
        return -1;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    int received = 0;
    for (int i = 0; i < wanted; ++i) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
        if (!sample)
            break;
        if (gst_buffer_get_size(gst_sample_get_buffer(sample)) == kelmar::vcam::kPictureBytes)
            ++received;
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return received;
}

} // namespace

class CameraHostProgramTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }

    // pipewiresink offered a consumer buffers without memory unless its pool was sized and active
    // before the consumer came; the host then died in the sink's copy of the next picture.
    void consumersComeAndGoWhileTheHostLivesOn()
    {
        if (!kelmar::vcam::findLoopbackCamera().empty())
            QSKIP("a KELMAR loopback device is loaded here: the host would serve it");
        if (GstElementFactory* factory = gst_element_factory_find("pipewiresrc"))
            gst_object_unref(factory);
        else
            QSKIP("the PipeWire elements are not installed (gstreamer1.0-pipewire)");
        kelmar::test::PipeWireServer server;
        QString whyNot;
        if (!server.start(&whyNot, true))
            QSKIP(qPrintable(whyNot));
        QProcess host;
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start(binaryFolder() + QStringLiteral("/kelmar-virtual-camera-host"),
                   {QStringLiteral("--library"), binaryFolder() + QStringLiteral("/kelmar-virtual-camera.so")});
        QVERIFY(host.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(host.canReadLine() || host.state() != QProcess::Running, 30000);
        QCOMPARE(host.readLine().trimmed(), QByteArray("camera KELMAR"));
        for (int consumer = 1; consumer <= 4; ++consumer) {
            QCOMPARE(readPictures(3), 3);
            QVERIFY2(host.state() == QProcess::Running, qPrintable(QStringLiteral("after consumer %1").arg(consumer)));
        }
        host.terminate();
        QVERIFY(host.waitForFinished(10000));
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(CameraHostProgramTest)
#include "tst_camerahostprogram.moc"
