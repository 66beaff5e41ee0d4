// Page steps of a PDF ON AIR through the real decks: NEXT and PREV move the page and the panel's
// navigation follows, one step at a time; a step with nothing ON AIR warns once; a step the
// document keeps pending is given up after 300 repetitions; OFF AIR and TAKE drop one.

#include "playoutrig.h"
#include "support/generatedpdf.h"

#include "documents/pdfsourcesessionmanager.h"

using namespace kelmar;
using namespace kelmar::test;

class OnAirDocumentsTest : public QObject {
    Q_OBJECT

    GeneratedMediaFolder m_media;
    QString m_pdf;

    PlaylistItemDraft pdfDraft() const
    {
        PlaylistItemDraft draft;
        draft.filePath = m_pdf;
        draft.sourceType = PlaylistSourceType::Pdf;
        draft.mediaType = PlaylistMediaType::Pdf;
        draft.playlistNumber = 1;
        draft.settings.endMode = PlaylistEndMode::Pause;
        return draft;
    }
    quint64 pdfOnAir(PlayoutRig& rig)
    {
        const quint64 id = rig.add(pdfDraft());
        if (id == 0 || !rig.takeOnAir(id)) {
            qWarning() << "pdf item" << id << playlistEnumValue(rig.model.cueState()) << rig.model.cueMessage() << rig.messageList();
            return 0;
        }
        // The panel takes a step only once its navigation shows the document, which follows a poll.
        const auto* next = rig.programPanel.findChild<QWidget*>(QStringLiteral("powerPointNextButton"));
        return next && waitUntil([&] { return rig.player().onAirPdfState().pageCount == 3 && next->isEnabled(); })
                   ? id
                   : 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(initPlayerTestProcess());
        m_pdf = m_media.path("pages.pdf");
        QVERIFY(writeSolidPdf(m_pdf, QSizeF(960, 540), 3, {Qt::red, Qt::green, Qt::blue}));
    }

    void nextWithNothingOnAirWarnsOnceAndLeavesNoTimer()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        rig.controller->nextPowerPointSlide();
        QVERIFY(!rig.controller->isDocumentStepPendingForTesting());
        QVERIFY(!rig.controller->isDocumentStepTimerRunningForTesting());
        QCOMPARE(rig.messages.size(), 1);
        QCOMPARE(rig.messages.first().text, QStringLiteral("No PowerPoint item is ON AIR."));
    }

    void nextAndPreviousMovePagesOneStepAtATime()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        QVERIFY(pdfOnAir(rig));
        QRgb seen = 0;
        QVERIFY2(rig.programShows(qRgb(255, 0, 0), &seen), qPrintable(describe(seen)));
        QCOMPARE(rig.request(ControllerOperations::DocumentNext), ControllerOperations::Invoked);
        // A press while that step is still pending is dropped.
        if (rig.controller->isDocumentStepPendingForTesting())
            rig.controller->nextPowerPointSlide();
        QVERIFY(waitUntil([&] {
            return !rig.controller->isDocumentStepPendingForTesting() && rig.player().onAirPdfState().currentPage == 2;
        }));
        QVERIFY2(rig.programShows(qRgb(0, 255, 0), &seen), qPrintable(describe(seen)));
        for (int i = 0; i < 3; ++i)
            rig.controller->pollForTesting();
        QCOMPARE(rig.player().onAirPdfState().currentPage, 2);
        QCOMPARE(rig.request(ControllerOperations::DocumentPrevious), ControllerOperations::Invoked);
        QVERIFY(waitUntil([&] { return rig.player().onAirPdfState().currentPage == 1; }));
        QVERIFY2(rig.programShows(qRgb(255, 0, 0), &seen), qPrintable(describe(seen)));
        QVERIFY(rig.messages.isEmpty());
    }

    void aStepKeptPendingIsGivenUpAfter300Repetitions()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        QVERIFY(pdfOnAir(rig));
        PdfSourceSessionManager* pdf = rig.player().pdfSessionsForTesting();
        QVERIFY(pdf);
        QRgb seen = 0;
        QVERIFY2(rig.programShows(qRgb(255, 0, 0), &seen), qPrintable(describe(seen)));
        pdf->setStepsHeldForTesting(true);
        QCOMPARE(rig.request(ControllerOperations::DocumentNext), ControllerOperations::Invoked);
        QVERIFY(rig.controller->isDocumentStepPendingForTesting());
        QVERIFY(rig.controller->isDocumentStepTimerRunningForTesting());
        QCOMPARE(rig.controller->documentStepRetriesForTesting(), 1);
        // Presses while it is pending are dropped, whichever way they go: the panel shows the
        // navigation busy, and the controller itself takes no second step.
        QCOMPARE(rig.request(ControllerOperations::DocumentNext), ControllerOperations::Rejected);
        QCOMPARE(rig.request(ControllerOperations::DocumentPrevious), ControllerOperations::Rejected);
        rig.controller->nextPowerPointSlide();
        rig.controller->previousPowerPointSlide();
        QCOMPARE(rig.controller->documentStepRetriesForTesting(), 1);

        // The timer's ticks, counted instead of waited for.
        for (int tick = 1; tick < 300; ++tick)
            rig.controller->documentStepTickForTesting();
        QCOMPARE(rig.controller->documentStepRetriesForTesting(), 300);
        QVERIFY(rig.controller->isDocumentStepPendingForTesting());
        QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messageList()));
        QVERIFY(rig.player().onAirPdfState().busy);
        rig.controller->documentStepTickForTesting();
        QVERIFY(!rig.controller->isDocumentStepPendingForTesting());
        QVERIFY(!rig.controller->isDocumentStepTimerRunningForTesting());
        QCOMPARE(rig.messages.size(), 1);
        QCOMPARE(rig.messages.first().source, QStringLiteral("PROGRAM"));
        QCOMPARE(rig.messages.first().text, QStringLiteral("Document navigation failed."));
        // The given-up step is dropped by the document too: released, it does not move the page.
        QVERIFY(!rig.player().onAirPdfState().busy);
        pdf->setStepsHeldForTesting(false);
        for (int i = 0; i < 5; ++i)
            rig.controller->pollForTesting();
        QCOMPARE(rig.player().onAirPdfState().currentPage, 1);

        // A later press starts a new step, which goes through.
        QCOMPARE(rig.request(ControllerOperations::DocumentNext), ControllerOperations::Invoked);
        QVERIFY(waitUntil([&] {
            return !rig.controller->isDocumentStepPendingForTesting() && rig.player().onAirPdfState().currentPage == 2;
        }));
        QCOMPARE(rig.messages.size(), 1);
    }

    void offAirOrTakeDropsAPendingStep_data()
    {
        QTest::addColumn<bool>("take");
        QTest::newRow("OFF AIR") << false;
        QTest::newRow("TAKE") << true;
    }

    void offAirOrTakeDropsAPendingStep()
    {
        KELMAR_REQUIRE_XVFB();
        QFETCH(bool, take);
        PlayoutRig rig;
        QVERIFY(rig.ready());
        QVERIFY(pdfOnAir(rig));
        PdfSourceSessionManager* pdf = rig.player().pdfSessionsForTesting();
        pdf->setStepsHeldForTesting(true);
        rig.controller->nextPowerPointSlide();
        QVERIFY(rig.controller->isDocumentStepPendingForTesting());
        if (take) {
            const quint64 next = rig.add(pdfDraft());
            QCOMPARE(rig.select(next), ControllerOperations::Invoked);
            QVERIFY(rig.cueReady(next));
            QVERIFY(rig.controller->isDocumentStepPendingForTesting());
            QCOMPARE(rig.request(ControllerOperations::TakeSelectedOnAir), ControllerOperations::Invoked);
            QCOMPARE(rig.model.onAirItemId(), next);
        } else {
            rig.controller->clearOnAir();
        }
        QVERIFY(!rig.controller->isDocumentStepPendingForTesting());
        QVERIFY(!rig.controller->isDocumentStepTimerRunningForTesting());
        pdf->setStepsHeldForTesting(false);
        for (int i = 0; i < 5; ++i)
            rig.controller->pollForTesting();
        QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messageList()));
        if (take) {
            // The new document starts at its first page, and the dropped step does not reach it.
            QVERIFY(waitUntil([&] { return rig.player().onAirPdfState().pageCount == 3; }));
            QCOMPARE(rig.player().onAirPdfState().currentPage, 1);
        }
    }
};

KELMAR_XVFB_TEST_MAIN(OnAirDocumentsTest)

#include "tst_onairdocuments.moc"
