/*
 * Plays a live colour bar pattern into deck layer 0 of the program output and checks, on a picture
 * grabbed from the real window, that the bars reach both side edges. The order counts: both
 * windows are exposed before the output starts, the sink is attached before the pipeline plays,
 * and the mix is set once the layer holds a frame. The window is then polled until the bars
 * appear, and the last grab is saved ahead of the colour checks, so a failing run leaves its
 * picture behind.
 */
#include "videooutput/programgpuoutput.h"
#include "videooutput/programlayersink.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QWidget>
#include <QtTest>

#include <gst/gst.h>

using namespace kelmar;

// A test pattern on a deck layer, as the program video window shows it.
class ProgramScreenshotTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }

    void programVideoWindowShowsTheDeckFullWindow()
    {
        KELMAR_REQUIRE_XVFB();
        QWidget product;
        product.setObjectName(QStringLiteral("programVideoWindow"));
        product.setAttribute(Qt::WA_NativeWindow);
        product.setWindowFlag(Qt::FramelessWindowHint);
        product.setGeometry(0, 0, 640, 360);
        QWidget monitor;
        monitor.setAttribute(Qt::WA_NativeWindow);
        monitor.setGeometry(700, 0, 192, 108);
        product.show();
        monitor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&product));
        QVERIFY(QTest::qWaitForWindowExposed(&monitor));

        // The program picture is 320 x 180 and the window 640 x 360, so the bars must also be
        // scaled up by two to pass the edge checks.
        auto output = ProgramGpuOutput::create(product.winId(), monitor.winId(), QSize(320, 180));
        QVERIFY(output->startOutput());
        const QString description = QStringLiteral("videotestsrc is-live=true pattern=smpte ! "
                                                   "video/x-raw,format=RGBA,width=320,height=180,framerate=30/1 ! ")
                                    + programLayerSinkDescription(QStringLiteral("sink"), false);
        GstElement* deck = gst_parse_launch(description.toUtf8().constData(), nullptr);
        QVERIFY(deck);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(deck), "sink");
        QVERIFY(output->attachDeckLayer(0, deck, sink));
        // A live pipeline changes state asynchronously, so only an outright failure is refused
        // here; the wait for the first frame below proves that it runs.
        QVERIFY(gst_element_set_state(deck, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
        QTRY_VERIFY_WITH_TIMEOUT(output->deckLayerHasFrame(0), 10000);
        QVERIFY(output->setDeckMix(0, 1.f, -1, 0.f));

        // The bars are up once the first and the last bar show their colours.
        auto white = [](QRgb p) { return qRed(p) > 150 && qGreen(p) > 150 && qBlue(p) > 150; };
        auto blue = [](QRgb p) { return qBlue(p) > 150 && qRed(p) < 60 && qGreen(p) < 60; };
        QImage shot;
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 15000) {
            QTest::qWait(50);
            shot = product.screen()->grabWindow(product.winId()).toImage();
            // The size is compared first because pixel() needs coordinates inside the image, and
            // an early grab may be empty. Seven bars over 640 pixels are about 91 wide, so x = 20
            // lies in the first and x = 620 in the last.
            if (shot.size() == QSize(640, 360) && white(shot.pixel(20, 100)) && blue(shot.pixel(620, 100)))
                break;
        }
        const QString folder = QStringLiteral(KELMAR_TEST_BINARY_DIR) + QStringLiteral("/screenshots");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(shot.save(folder + QStringLiteral("/program-video-window.png")));
        QCOMPARE(shot.size(), QSize(640, 360));
        // Full window: the first bar reaches the left edge, the last the right edge.
        QVERIFY(white(shot.pixel(1, 100)));
        QVERIFY(white(shot.pixel(20, 100)));
        QVERIFY(blue(shot.pixel(620, 100)));
        QVERIFY(blue(shot.pixel(638, 100)));
        QVERIFY(output->presentedFrameCount() > 0);

        QVERIFY(output->stopOutput());
        gst_element_set_state(deck, GST_STATE_NULL);
        // gst_bin_get_by_name returned a reference of its own, so the sink is released separately
        // from the pipeline.
        gst_object_unref(sink);
        gst_object_unref(deck);
    }
};

KELMAR_XVFB_TEST_MAIN(ProgramScreenshotTest)
#include "tst_programscreenshot.moc"
