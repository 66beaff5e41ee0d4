// Native slide shows in the office on its private display: preparation, capture, steps, the
// online-video refusal and a show window closed by hand.

#include "presentation/presentationconnection.h"
#include "presentation/slideshow.h"
#include "support/generatedpresentation.h"
#include "support/testenv.h"

#include <QtTest>

#include <xcb/xcb.h>

using namespace kelmar::platform;
using kelmar::test::GeneratedDeck;

namespace {

// Reads the middle pixel of tightly packed rows, four bytes a pixel in the order blue, green, red,
// alpha. For 4 x 2 pixels that is pixel 1 * 4 + 2 = 6, at byte 24. The buffer must hold the whole
// image, as the index isn't checked.
QColor centre(const std::vector<std::uint8_t>& bgra, int width, int height)
{
    const std::size_t at = (std::size_t(height / 2) * std::size_t(width) + std::size_t(width / 2)) * 4;
    return QColor(bgra[at + 2], bgra[at + 1], bgra[at], bgra[at + 3]);
}

// Alpha is left out, so a test that cares about it has to compare it separately.
bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) < 16 && std::abs(a.green() - b.green()) < 16 && std::abs(a.blue() - b.blue()) < 16;
}

} // namespace

// The tests share one office connection, opened in initTestCase() and released in
// cleanupTestCase(). Each test prepares a show of its own on it.
class OfficeSlideShowTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder;
    QString deck;
    QString online;
    QString skip;
    PowerPointConnection connection; // this thread's, like the session worker's

private slots:
    void initTestCase()
    {
        skip = kelmar::test::presentationSkipReason();
        if (!skip.isEmpty())
            return;
        deck = folder.filePath("Show.pptx");
        online = folder.filePath("Online.pptx");
        GeneratedDeck withVideo{online, {Qt::white}};
        // The video sits inside a group within a group, so a check of the top-level shapes alone
        // would miss it.
        withVideo.onlineVideoInNestedGroup = true;
        QString error;
        QVERIFY2(kelmar::test::writePresentations({GeneratedDeck{deck, {QColor(210, 30, 30), QColor(30, 190, 60)}}, withVideo},
                                                  &error),
                 qPrintable(error));
        QVERIFY2(connectPowerPointApplication(connection, &error), qPrintable(error));
    }

    void cleanupTestCase()
    {
        // With a skip reason set, initTestCase() returned before connecting and there is nothing
        // to release.
        if (skip.isEmpty())
            releasePowerPointApplication(connection);
    }

    void showRunsAndSteps()
    {
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        NativeSlideShow show;
        QString error;
        HResult code = 0;
        QVERIFY2(prepareNativeSlideShow(show, connection.application, deck, &error, &code), qPrintable(error));
        QCOMPARE(show.slideCount, 2);
        QVERIFY(show.windowHandle != 0);
        // The show may still be starting when the preparation returns, so the status is polled
        // until it is idle on slide 1.
        QVERIFY(kelmar::test::waitFor([&] {
            const PowerPointDeckStatus s = refreshSlideShowStatus(show);
            return s.active && !s.busy && s.currentSlide == 1;
        }));
        QVERIFY(show.status.canGoNext);
        QVERIFY(!show.status.canGoPrevious);

        // The capture thread has a connection of its own.
        SlideShowDisplay display(show.displayName);
        QVERIFY(display.isOpen());
        std::vector<std::uint8_t> pixels;
        // A capture can succeed before the slide is drawn. Success alone is therefore not enough:
        // the wait goes on until the middle has the colour of slide 1.
        const bool first = kelmar::test::waitFor([&] {
            return display.capture(show.windowHandle, show.captureWidth, show.captureHeight, &pixels, &error) &&
                   near(centre(pixels, show.captureWidth, show.captureHeight), QColor(210, 30, 30));
        }, 10000);
        // The message names the last colour seen. With no pixels captured centre() would read past
        // the empty buffer, hence the check.
        QVERIFY2(first, qPrintable(error + " " + (pixels.empty() ? QString("none") : centre(pixels, show.captureWidth, show.captureHeight).name())));
        // Captures once more into the buffer that is already filled.
        QVERIFY(kelmar::test::waitFor([&] {
            return display.capture(show.windowHandle, show.captureWidth, show.captureHeight, &pixels, &error) &&
                   near(centre(pixels, show.captureWidth, show.captureHeight), QColor(210, 30, 30));
        }));
        QCOMPARE(centre(pixels, show.captureWidth, show.captureHeight).alpha(), 255);

        // Status 0 means the step was taken. It doesn't say that slide 2 has been reached, which
        // the wait below finds out.
        QCOMPARE(nextPowerPointSlide(show, true).status, 0);
        QVERIFY(kelmar::test::waitFor([&] {
            const PowerPointDeckStatus s = refreshSlideShowStatus(show);
            return !s.busy && s.currentSlide == 2;
        }));
        // The status can report slide 2 before the window shows it, so the picture is awaited
        // separately.
        QVERIFY(kelmar::test::waitFor([&] {
            return display.capture(show.windowHandle, show.captureWidth, show.captureHeight, &pixels, &error) &&
                   near(centre(pixels, show.captureWidth, show.captureHeight), QColor(30, 190, 60));
        }));
        // Status 2 refuses the step: slide 2 of 2 has nothing after it.
        QCOMPARE(nextPowerPointSlide(show, true).status, 2);

        // Closed by hand: the window is gone, the status says so and the capture fails.
        xcb_connection_t* x = xcb_connect(show.displayName.toLocal8Bit().constData(), nullptr);
        // Checked: the round trip makes sure the server has destroyed it before this connection closes.
        xcb_generic_error_t* destroyError = xcb_request_check(x, xcb_destroy_window_checked(x, show.windowHandle));
        // A null result means that the server carried out the request without an error.
        QVERIFY(!destroyError);
        xcb_disconnect(x);
        QVERIFY(kelmar::test::waitFor([&] { return !refreshSlideShowStatus(show).active; }));
        // The buffer still holds the picture of slide 2; the capture has to report failure and not
        // pass that off as current.
        QVERIFY(!display.capture(show.windowHandle, show.captureWidth, show.captureHeight, &pixels, &error));
        QCOMPARE(error, QString("The PowerPoint slide-show window is no longer available."));
        // Closing has to cope with a window that is already gone.
        closeNativeSlideShow(show);
        QString name;
        QVERIFY(connectPowerPointApplication(connection, &name)); // the office is still there
    }

    void onlineVideoIsRefused()
    {
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        NativeSlideShow show;
        QString error;
        HResult code = 0;
        QVERIFY(!prepareNativeSlideShow(show, connection.application, online, &error, &code));
        QCOMPARE(error, QString("Online video is unavailable in native PowerPoint mode"));
        // A refused deck must not stay behind in the show object.
        QVERIFY(!show.presentation);
    }
};

QTEST_MAIN(OfficeSlideShowTest)
#include "tst_officeslideshow.moc"
