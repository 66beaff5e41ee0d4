// Page steps of a PDF ON AIR through the real decks: NEXT and PREV move the page and the panel's
// navigation follows, one step at a time; a step with nothing ON AIR warns once; OFF AIR drops one.

#include "playoutrig.h"
#include "support/generatedpdf.h"

using namespace kelmar;
using namespace kelmar::test;

class OnAirDocumentsTest : public QObject {
    Q_OBJECT

    GeneratedMediaFolder m_media;
    QString m_pdf;

    quint64 pdfOnAir(PlayoutRig& rig)
    {
        PlaylistItemDraft draft;
        draft.filePath = m_pdf;
        draft.sourceType = PlaylistSourceType::Pdf;
        draft.mediaType = PlaylistMediaType::Pdf;
        draft.playlistNumber = 1;
        draft.settings.endMode = PlaylistEndMode::Pause;
        const quint64 id = rig.add(draft);
        if (id == 0 || !rig.takeOnAir(id)) {
            qWarning() << "pdf item" << id << rig.model.cueState() << rig.model.cueMessage() << rig.messageList();
            return 0;
        }
        return waitUntil([&] { return rig.player().onAirPdfState().pageCount == 3; }) ? id : 0;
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

    void offAirDropsAPendingStep()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        QVERIFY(pdfOnAir(rig));
        rig.controller->nextPowerPointSlide();
        rig.controller->clearOnAir();
        QVERIFY(!rig.controller->isDocumentStepPendingForTesting());
        QVERIFY(!rig.controller->isDocumentStepTimerRunningForTesting());
        QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messageList()));
    }
};

KELMAR_XVFB_TEST_MAIN(OnAirDocumentsTest)

#include "tst_onairdocuments.moc"
