// Live PDF sessions on real pipelines under a private X server: the start, the frames in the app
// sink, page steps through the one-slot mailbox, the error channel, the watchdog, and releases and
// shutdowns that wait for a confirmed NULL state.
#include "documents/pdfsourcesessionmanager.h"
#include "support/generatedmedia.h"
#include "support/generatedpdf.h"
#include "support/logcapture.h"
#include "support/nullstallelement.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <X11/Xlib.h>

using namespace kelmar;
using test::waitFor;

namespace {

// The centre pixel of the next frame the sink holds, with the frame's size; black when none came.
QRgb centreOfNextFrame(GstElement* sink, QSize* size)
{
    // Waits at most five seconds. On a timeout or at the end of the stream the result is null and
    // size keeps its old value, so only the black return value tells the caller that no frame
    // came.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
    if (!sample)
        return qRgb(0, 0, 0);
    // The structure belongs to the caps and the caps to the sample, so the sample is released only
    // after the last read from them.
    const GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    int width = 0, height = 0;
    gst_structure_get_int(s, "width", &width);
    gst_structure_get_int(s, "height", &height);
    *size = QSize(width, height);
    QRgb pixel = qRgb(0, 0, 0);
    GstMapInfo map;
    // The pixel read below relies on four bytes per pixel with red, green and blue first. A frame
    // in another format, or one that can't be mapped, yields black.
    if (g_strcmp0(gst_structure_get_string(s, "format"), "RGBA") == 0 &&
        gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ)) {
        // Rows are taken as packed without padding. In a 1920x1080 frame the centre is row 540,
        // column 960, at byte (540 * 1920 + 960) * 4 = 4151040.
        const guint8* p = map.data + (std::size_t(height / 2) * width + width / 2) * 4;
        pixel = qRgb(p[0], p[1], p[2]);
        gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
    }
    gst_sample_unref(sample);
    return pixel;
}

// Each channel may differ by up to 23. For example (235, 10, 0) still counts as red, with
// differences of 20, 10 and 0, while a difference of 24 in one channel fails.
bool near(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) < 24 && qAbs(qGreen(a) - qGreen(b)) < 24 && qAbs(qBlue(a) - qBlue(b)) < 24;
}

// Repeats a step request until it answers other than Pending, as the ON AIR control does.
DocumentStepResult stepUntilAnswered(PdfSourceSessionManager& manager, int deck, bool next)
{
    // Stays at Pending if the time runs out, so the callers' comparison with Moved or OutOfRange
    // then fails.
    DocumentStepResult result;
    waitFor([&] {
        // Each call is a real request: one queues the step, later ones answer Pending while it is
        // under way, and the one that collects the outcome ends the wait.
        result = next ? manager.nextPage(deck) : manager.previousPage(deck);
        return result.status != int(DocumentStepStatus::Pending);
    }, 10000);
    return result;
}

} // namespace

// The session tests each create their own manager and share only the temporary folder and the path
// of the three-page PDF. Deck state and error serials therefore start afresh in each of them.
class PdfSourceSessionManagerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        test::initTestGStreamer();
        // A null handler brings back Xlib's default one, which prints a protocol error and ends
        // the process. An X error during a session thus can't pass unnoticed.
        XSetErrorHandler(nullptr);
        QVERIFY(test::registerNullStallElement());
        m_colours = m_dir.filePath("colours.pdf");
        // One colour per page lets the centre pixel of a frame tell which page is on air. The
        // pages are 16:9 like the 1920x1080 output.
        QVERIFY(test::writeSolidPdf(m_colours, QSizeF(960, 540), 3, {Qt::red, Qt::green, Qt::blue}));
    }

    void refusedRequests()
    {
        PdfSourceSessionManager manager(1920, 1080);
        QString error;
        // The two values lie just outside the decks 0 and 1, one on each side.
        for (const int deck : {2, -1}) {
            QVERIFY(!manager.startSession(deck, m_colours, &error));
            QCOMPARE(error, QString("The PDF ON AIR source request is invalid."));
        }
        // An empty path is refused even though the deck number is valid.
        QVERIFY(!manager.startSession(0, QString(), &error));
        QVERIFY(!manager.releaseDeck(3));
        // Releasing a valid deck without a session succeeds, because nothing is left to release.
        // Only the invalid deck number above is refused.
        QVERIFY(manager.releaseDeck(0));
        QCOMPARE(manager.nextPage(0).message, QString("No PDF item is ON AIR."));
        QCOMPARE(manager.nextPage(0).status, int(DocumentStepStatus::Failed));
        // The odd starting value shows whether a failed call writes to the serial. For a deck
        // without a session it must stay at 7.
        quint64 serial = 7;
        QVERIFY(!manager.takeDeckError(0, 0, &serial, &error));
        QCOMPARE(serial, quint64(7));
        // From here on no session may start, and the refused request must not leave the deck
        // active.
        manager.beginShutdown();
        QVERIFY(!manager.startSession(0, m_colours, &error));
        QVERIFY(!manager.deckStatus(0).active);
        QVERIFY(waitFor([&] { return manager.isShutdownComplete(); }));
    }

    void errorSerials()
    {
        DocumentErrorChannel channel;
        quint64 serial = 0;
        QString text;
        // An empty text counts as no error: nothing is stored and no serial is used up.
        channel.record(QString());
        QVERIFY(!channel.take(0, &serial, &text));
        // A text equal to the one just before it takes no new serial. The run goes A = 1, A again
        // = still 1, B = 2, A = 3, so an earlier text that returns after another one counts as
        // new.
        for (const char* t : {"A", "A", "B", "A"})
            channel.record(t);
        QVERIFY(channel.take(0, &serial, &text));
        QCOMPARE(serial, quint64(3));
        QCOMPARE(text, QString("A"));
        text = "untouched";
        // A reader that has already seen serial 3 gets nothing, and its text must stay as it was.
        QVERIFY(!channel.take(3, &serial, &text));
        QCOMPARE(text, QString("untouched"));
    }

    void pagesOnAirAndSteps()
    {
        KELMAR_REQUIRE_XVFB();
        PdfSourceSessionManager manager(1920, 1080);
        QString error;
        QVERIFY(manager.startSession(0, m_colours, &error));
        QVERIFY(error.isEmpty());
        PdfDeckStatus status = manager.deckStatus(0);
        // The start returns before the pipeline exists. Until the session runs the deck is active
        // and busy, and its elements are null.
        QVERIFY(status.active && status.busy);
        QCOMPARE(manager.deckElements(0).pipeline, nullptr);
        // A step asked for while the session starts is carried out once it runs.
        QCOMPARE(manager.previousPage(0).status, int(DocumentStepStatus::Pending));
        QVERIFY(waitFor([&] { return manager.isDeckRunning(0); }, 15000));
        // Collects the outcome of the step queued during the start. Going back from page 1 is out
        // of range, so the page below is still 1.
        QCOMPARE(stepUntilAnswered(manager, 0, false).status, int(DocumentStepStatus::OutOfRange));
        status = manager.deckStatus(0);
        QCOMPARE(status.currentPage, 1);
        QCOMPARE(status.pageCount, 3);
        QVERIFY(status.canGoNext && !status.canGoPrevious && !status.busy);

        const DocumentDeckElements elements = manager.deckElements(0);
        QSize size;
        // Frames pulled first may not show the page yet, so frames are pulled until a red one
        // comes.
        QVERIFY(waitFor([&] { return near(centreOfNextFrame(elements.sink, &size), qRgb(255, 0, 0)); }, 10000));
        QCOMPARE(size, QSize(1920, 1080));

        // Two requests move one page; the next one collects the outcome without moving.
        QCOMPARE(manager.nextPage(0).status, int(DocumentStepStatus::Pending));
        QCOMPARE(manager.nextPage(0).status, int(DocumentStepStatus::Pending));
        QVERIFY(waitFor([&] { return manager.deckStatus(0).currentPage == 2 && !manager.deckStatus(0).busy; }));
        QCOMPARE(manager.nextPage(0).status, int(DocumentStepStatus::Moved));
        QCOMPARE(manager.deckStatus(0).currentPage, 2);
        // The page number in the status says nothing about what the sink holds. Older red frames
        // may still come first, so this pulls until green arrives.
        QVERIFY(waitFor([&] { return near(centreOfNextFrame(elements.sink, &size), qRgb(0, 255, 0)); }, 10000));

        // A cancel leaves no outcome behind: the request after it queues a step of its own.
        const int before = manager.deckStatus(0).currentPage;
        QCOMPARE(manager.nextPage(0).status, int(DocumentStepStatus::Pending));
        manager.cancelPendingNavigation(0);
        QCOMPARE(manager.previousPage(0).status, int(DocumentStepStatus::Pending));
        QVERIFY(waitFor([&] { return !manager.deckStatus(0).busy; }));
        const DocumentStepResult afterCancel = manager.previousPage(0);
        QCOMPARE(afterCancel.status, int(DocumentStepStatus::Moved));
        // Holds whether or not the cancelled step still took effect. From page 2, a step that got
        // through gives 2, 3, 2, and one that was dropped gives 2, 1.
        QVERIFY(manager.deckStatus(0).currentPage <= before);

        // The starting page is 1 or 2, depending on how the cancel went, so the number of steps is
        // left open. A step that doesn't move fails the comparison, which returns from the test
        // and ends the loop.
        while (manager.deckStatus(0).currentPage < 3)
            QCOMPARE(stepUntilAnswered(manager, 0, true).status, int(DocumentStepStatus::Moved));
        QCOMPARE(stepUntilAnswered(manager, 0, true).status, int(DocumentStepStatus::OutOfRange));
        QVERIFY(manager.deckStatus(0).canGoPrevious && !manager.deckStatus(0).canGoNext);

        // The deck reads as inactive, with null elements, as soon as the release returns. The
        // pointers copied into elements are not used past this point.
        QVERIFY(manager.releaseDeck(0));
        QVERIFY(!manager.deckStatus(0).active);
        QCOMPARE(manager.deckElements(0).sink, nullptr);
        manager.beginShutdown();
        QVERIFY(waitFor([&] { return manager.isShutdownComplete(); }));
    }

    void failedStarts_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing") << "none.pdf" << "The PDF file could not be found.";
        // One page over the limit, the smallest document that must be refused.
        QTest::newRow("1001 pages") << "many.pdf" << "The PDF document exceeds the 1000-page limit.";
    }

    void failedStarts()
    {
        QFETCH(QString, file);
        QFETCH(QString, error);
        // Only the page-limit row gets a file. The other row needs the path to lead nowhere.
        if (file == "many.pdf")
            QVERIFY(test::writeSolidPdf(m_dir.filePath(file), QSizeF(160, 90), 1001));
        PdfSourceSessionManager manager(1920, 1080);
        QString text;
        // The start accepts the request even for a missing file. The failure arrives later through
        // the error channel of the deck.
        QVERIFY(manager.startSession(1, m_dir.filePath(file), &text));
        quint64 serial = 0;
        QVERIFY(waitFor([&] { return manager.takeDeckError(1, 0, &serial, &text); }));
        QCOMPARE(text, error);
        QCOMPARE(serial, quint64(1));
        QVERIFY(!manager.isDeckRunning(1));
        // A failed start doesn't free the deck: it stays active and busy rather than falling back
        // to idle.
        QVERIFY(manager.deckStatus(1).active && manager.deckStatus(1).busy);
        // A failed start never carries out a step.
        QCOMPARE(manager.nextPage(1).status, int(DocumentStepStatus::Pending));
        QCOMPARE(manager.nextPage(1).status, int(DocumentStepStatus::Pending));
    }

    void watchdogAfterStopOutputAndAfterAFailedPush()
    {
        KELMAR_REQUIRE_XVFB();
        PdfSourceSessionManager manager(1920, 1080);
        QString error;
        QVERIFY(manager.startSession(0, m_colours, &error));
        QVERIFY(manager.startSession(1, m_colours, &error));
        QVERIFY(waitFor([&] { return manager.isDeckRunning(0) && manager.isDeckRunning(1); }, 15000));
        // Deck 0 falls silent on purpose here, so the watchdog must not report it. The check near
        // the end relies on this.
        manager.stopOutput(0);
        // Deck 1's input stops taking frames: the pump reports it, the watchdog later reports the silence.
        GstElement* source = gst_bin_get_by_name(GST_BIN(manager.deckElements(1).pipeline), "pdf-deck-1-source");
        QVERIFY(source);
        // After the end of stream an appsrc refuses further buffers, so the next push fails while
        // the pipeline itself stays up.
        gst_app_src_end_of_stream(GST_APP_SRC(source));
        // Looking an element up by name in a bin returns a new reference, which has to be given
        // back.
        gst_object_unref(source);
        QElapsedTimer silence;
        silence.start();
        quint64 serial = 0;
        QString text;
        // Asking for errors after serial 1 skips the failed push and waits for the second report,
        // the one from the watchdog.
        QVERIFY(waitFor([&] { return manager.takeDeckError(1, 1, &serial, &text); }, 15000));
        QCOMPARE(serial, quint64(2));
        QCOMPARE(text, QString("PDF frame output stopped updating. Switch OFF AIR and prepare the item again."));
        // Taking an error doesn't remove it: a reader that starts from serial 0 still gets one.
        QVERIFY(manager.takeDeckError(1, 0, &serial, &text));
        // Counts from the moment deck 1 was cut off, so the wait above is included. It gives a
        // wrong report about deck 0 time to appear.
        QVERIFY(waitFor([&] { return silence.elapsed() > 6000; }, 10000));
        QVERIFY(!manager.takeDeckError(0, 0, &serial, &text));
        // With a session present even a failed call writes the serial. The value left by deck 1 is
        // replaced by 0, as deck 0 has recorded no error.
        QCOMPARE(serial, quint64(0));
        QVERIFY(manager.isDeckRunning(0)); // the session stays until it is released
    }

    void unconfirmedReleaseRetainsTheManager()
    {
        KELMAR_REQUIRE_XVFB();
        test::LogCapture log;
        auto* manager = new PdfSourceSessionManager(1920, 1080);
        // Has to be set before startSession, so that the pipeline contains the element which
        // refuses the change to NULL.
        manager->setVideoInputFilterForTesting("kelmartestnullstall name=stall refuse=true");
        QString error;
        QVERIFY(manager->startSession(0, m_colours, &error));
        QVERIFY(waitFor([&] { return manager->isDeckRunning(0); }, 15000));
        // This reference is held across the delete below, so the element is still valid when its
        // refusal is switched off.
        GstElement* stall = gst_bin_get_by_name(GST_BIN(manager->deckElements(0).pipeline), "stall");
        QVERIFY(stall);
        manager->beginShutdown();
        // Two lines show that the worker tries the release again after the first unconfirmed
        // attempt.
        QVERIFY(waitFor([&] { return log.lines("PDF source did not confirm NULL state:").size() >= 2; }, 15000));
        QVERIFY(!manager->isShutdownComplete());
        QElapsedTimer timer;
        timer.start();
        delete manager; // retained, at once
        // The destructor must not wait for the worker, which can't finish while the element
        // refuses.
        QVERIFY(timer.elapsed() < 1000);
        QCOMPARE(log.lines("Retaining PDF worker after unconfirmed shutdown").size(), 1);
        // Let the retained worker finish, so the GL elements let the X server go.
        g_object_set(stall, "refuse", FALSE, nullptr);
        gst_object_unref(stall);
        QVERIFY(waitFor([&] { return log.lines("PDF source did not confirm NULL state:").size() < 100; }));
    }

private:
    QTemporaryDir m_dir;
    // Set once in initTestCase and only read afterwards.
    QString m_colours;
};

KELMAR_XVFB_GUI_TEST_MAIN(PdfSourceSessionManagerTest)
#include "tst_pdfsourcesessionmanager.moc"
