// PDF documents on the decks under a private X server: a three-colour PDF taken ON AIR and read
// back from the program picture, page steps through the player, a missing file, and OFF AIR, which
// lets the session go only once the deck's layer reads the deck's own sink again.
// Before the test kit, whose X11 headers define None.
#include "documents/pdfdocument.h"

#include "support/playertestkit.h"

#include "support/generatedpdf.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QTemporaryDir>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr QRgb kRed = qRgb(255, 0, 0);
constexpr QRgb kGreen = qRgb(0, 255, 0);
constexpr QRgb kBlue = qRgb(0, 0, 255);

DeckSource pdfSource(const QString& path)
{
    DeckSource source;
    source.kind = SourceDeck::Pdf;
    source.path = path;
    source.inMs = 500; // the player ignores In and Out for documents
    return source;
}

} // namespace

class PdfDecksTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_colours;
    UvcSourceSessionManager m_uvc{false};
    std::unique_ptr<PlayerHosts> m_hosts;
    Player m_player;

    DocumentStepResult stepUntilAnswered(bool next)
    {
        DocumentStepResult result;
        waitUntil([&] {
            m_player->poll();
            result = next ? m_player->nextPdfPage() : m_player->previousPdfPage();
            return result.status != int(DocumentStepStatus::Pending);
        }, 10000);
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(initPlayerTestProcess());
        m_colours = m_dir.filePath("colours.pdf");
        QVERIFY(writeSolidPdf(m_colours, QSizeF(960, 540), 3, {Qt::red, Qt::green, Qt::blue}));
        if (!xvfbServer() || !xvfbServer()->isRunning())
            QSKIP(qPrintable(xvfbSkipReason()));
        m_hosts = std::make_unique<PlayerHosts>();
        QVERIFY(m_hosts->exposed());
        DualDeckPlayer::Options options;
        options.audioSinkFactory = "fakesink sync=true async=false";
        m_player.reset(new DualDeckPlayer(&m_hosts->program, &m_hosts->monitor, false, &m_uvc, std::move(options)));
        QVERIFY(m_player->isAvailable());
        QVERIFY(m_player->pdfSessionsForTesting());
    }

    void init()
    {
        if (m_player)
            m_player->offAir();
    }

    void pagesOnAir()
    {
        QCOMPARE(loadStandby(*m_player, pdfSource(m_colours)), DeckStatus::Ready);
        const int deck = m_player->deckForTesting(0)->kind() == DeckSourceSession::Pdf ? 0 : 1;
        QCOMPARE(m_player->deckForTesting(deck)->inMs(), 0);
        TakeRefusal failure = TakeRefusal(-1);
        QVERIFY(m_player->takeStandby(false, 1.f, &failure));
        QCOMPARE(failure, TakeRefusal::NoRefusal);
        QVERIFY(m_player->playOnAir());
        QVERIFY(m_player->isOnAirSourceRunning());
        QVERIFY(!m_player->pauseOnAir());
        QRgb seen = 0;
        QVERIFY2(programShows(*m_player, {0.5, 0.5}, kRed, &seen), qPrintable(describe(seen)));
        PdfDeckStatus status = m_player->onAirPdfState();
        QCOMPARE(status.currentPage, 1);
        QCOMPARE(status.pageCount, 3);

        QCOMPARE(m_player->nextPdfPage().status, int(DocumentStepStatus::Pending));
        QCOMPARE(stepUntilAnswered(true).status, int(DocumentStepStatus::Moved));
        QVERIFY2(programShows(*m_player, {0.5, 0.5}, kGreen, &seen), qPrintable(describe(seen)));
        QCOMPARE(stepUntilAnswered(false).status, int(DocumentStepStatus::Moved));
        QCOMPARE(stepUntilAnswered(false).status, int(DocumentStepStatus::OutOfRange));
        QVERIFY(m_player->stopOnAir());
        QVERIFY(m_player->playOnAir());
    }

    void missingFileReportsWhy()
    {
        QVERIFY(m_player->loadStandby(pdfSource(m_dir.filePath("none.pdf"))));
        QVERIFY(waitUntil([&] {
            m_player->poll();
            return m_player->state() != DeckSourceSession::Preparing;
        }, 15000));
        QCOMPARE(m_player->state(), DeckSourceSession::Failed);
        QCOMPARE(m_player->lastError(), QString("The PDF file could not be found."));
        QVERIFY(m_player->releaseStandby());
    }

    // A page tree that lists itself used to hold the one PDF worker thread for ever: the standby
    // stayed preparing and no other document became ready.
    void loopingDocumentFailsAndLeavesTheNextOneReady()
    {
        const QString looping = m_dir.filePath("looping.pdf");
        QVERIFY(writeSelfListingPageTreePdf(looping));
        setPdfWorkLimits({std::chrono::milliseconds(1500), std::chrono::milliseconds(1500)});
        QCOMPARE(loadStandby(*m_player, pdfSource(looping)), DeckSourceSession::Failed);
        QVERIFY2(m_player->lastError().contains("did not open within 1.5 s"), qPrintable(m_player->lastError()));
        QVERIFY(m_player->releaseStandby());

        // Replaced while it still hangs, it is ended at once rather than at the end of its bound.
        setPdfWorkLimits({std::chrono::minutes(5), std::chrono::minutes(5)});
        QVERIFY(m_player->loadStandby(pdfSource(looping)));
        m_player->poll();
        QCOMPARE(m_player->state(), DeckSourceSession::Preparing);
        QCOMPARE(loadStandby(*m_player, pdfSource(m_colours)), DeckStatus::Ready);
        setPdfWorkLimits({});
    }

    void offAirLetsTheSessionGoAfterTheLayer()
    {
        QCOMPARE(loadStandby(*m_player, pdfSource(m_colours)), DeckStatus::Ready);
        QVERIFY(m_player->takeStandby(false, 1.f));
        const int deck = m_player->onAirDeckIndex();
        PdfSourceSessionManager* pdf = m_player->pdfSessionsForTesting();
        QVERIFY(pdf->isDeckRunning(deck));
        GstElement* sessionSink = pdf->deckElements(deck).sink;
        gst_object_ref(sessionSink);
        QCOMPARE(m_player->offAir(), 2);
        QVERIFY(!pdf->deckStatus(deck).active);
        QCOMPARE(m_player->deckForTesting(deck)->kind(), DeckSourceSession::Idle);
        QVERIFY(m_player->deckForTesting(deck)->pdfPath().isEmpty());
        // No frame of the released session reaches the compositor any more.
        QVERIFY(!m_player->gpuOutputForTesting()->deckLayerHasFrame(deck));
        gst_object_unref(sessionSink);
        QCOMPARE(m_player->nextPdfPage().status, int(DocumentStepStatus::Failed));
        QCOMPARE(m_player->onAirPdfState().active, false);
    }

    void takeFromAPdfDeckToAnother()
    {
        QCOMPARE(loadStandby(*m_player, pdfSource(m_colours)), DeckStatus::Ready);
        QVERIFY(m_player->takeStandby(false, 1.f));
        const int first = m_player->onAirDeckIndex();
        QCOMPARE(loadStandby(*m_player, pdfSource(m_colours)), DeckStatus::Ready);
        QVERIFY(m_player->takeStandby(false, 1.f));
        QVERIFY(m_player->onAirDeckIndex() != first);
        PdfSourceSessionManager* pdf = m_player->pdfSessionsForTesting();
        // The outgoing deck goes at once or, while the compositor still reads its session, is kept
        // for the deck's next release.
        if (!pdf->deckStatus(first).active)
            QCOMPARE(m_player->deckForTesting(first)->kind(), DeckSourceSession::Idle);
        QRgb seen = 0;
        QVERIFY2(programShows(*m_player, {0.5, 0.5}, kRed, &seen), qPrintable(describe(seen)));
        while (m_player->onAirPdfState().currentPage < 3)
            QCOMPARE(stepUntilAnswered(true).status, int(DocumentStepStatus::Moved));
        QVERIFY2(programShows(*m_player, {0.5, 0.5}, kBlue, &seen), qPrintable(describe(seen)));
        QCOMPARE(stepUntilAnswered(true).status, int(DocumentStepStatus::OutOfRange));
    }
};

KELMAR_XVFB_TEST_MAIN(PdfDecksTest)
#include "tst_pdfdecks.moc"
