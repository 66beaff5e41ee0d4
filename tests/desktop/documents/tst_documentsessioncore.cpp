// The deck table both document managers stand on, with a worker of the test's own that renders
// nothing: refused starts in each kind's words, replacement and release of a deck's session, the
// one-slot step mailbox with its cancel, error serials, and a shutdown that waits for the list.
#include "documents/documentsessioncore.h"
#include "support/testenv.h"

#include <QtTest>

#include <gst/gst.h>

using namespace kelmar;
using test::waitFor;

namespace {

// Drives the session core from the test thread while a small worker thread answers it. Starting a
// deck puts a session in the core's list, a step request is left in that session for the worker,
// and a later request collects the outcome. Releasing or replacing a session marks it stopped, and
// the worker then drops it from the list. A mutex shared by test and worker holds a step at a
// known point, so the outcomes of races can be checked. Shutdown has to end before the core's
// derived members are destroyed, since the worker uses them.
struct TestSession : DocumentSession {
    TestSession() : DocumentSession(true) {}
    // The struct has no name, so the tests reach its type through decltype. They ask
    // documentDeckStatus() for one and expect busy to be true while a step is outstanding.
    struct {
        bool active = false;
        bool busy = false;
    } status;
};

// A core whose worker carries out each queued step as a move, waiting at the gate while the test
// holds it, and drops released sessions at once (they have no pipeline, so NULL counts as
// confirmed).
struct TestCore : DocumentSessionCore {
    explicit TestCore(DocumentKind kind) : DocumentSessionCore(1280, 720, kind)
    {
        // Tests read this count right after startDeck, releaseDeck or beginShutdown, so the hook
        // must have run by the time those calls return.
        setDetachHook([this](DocumentSession&) { ++detached; });
        // Started in the constructor body, when gate and the counters are already initialised; the
        // thread may use them at once.
        startWorker([this](std::stop_token stop) {
            for (;;) {
                for (const DocumentSessionPtr& s : waitForWork(std::chrono::milliseconds(5))) {
                    // Looked at before any step, so a step still queued on a stopped session is
                    // not carried out.
                    if (s->stopRequested.load()) {
                        // If the input is not released yet, the session stays in the list and is
                        // tried again on a later pass.
                        if (releaseVideoInput(*s))
                            forget(s);
                        continue;
                    }
                    quint64 generation = 0;
                    // The generation read here goes back with the outcome, which lets the core
                    // tell a step cancelled in the meantime from the current one.
                    if (s->pendingStep(&generation) != 0) {
                        // Taken after the step has been picked up, so a test holding the gate can
                        // stop the worker between reading a request and storing its outcome.
                        std::lock_guard lock(gate);
                        // Counted before the outcome is stored: a test that sees the new count may
                        // still get Pending for a moment and has to poll.
                        ++steps;
                        s->storeStepOutcome(generation, {int(DocumentStepStatus::Moved), QString()});
                    }
                }
                if (mayFinish(stop))
                    break;
            }
            workerFinished();
        });
    }
    // Must happen in this destructor. The worker uses gate and steps, which are gone by the time
    // the base class destructor runs.
    ~TestCore() override { awaitShutdown(); }

    bool startTest(int deck, QString* error = nullptr)
    {
        // The path is only stored and compared, so no such file is needed. The factory counts its
        // calls to show that a refused start creates no session.
        return startDeck(deck, QStringLiteral("/docs/a.pdf"), error, [this] {
            ++made;
            return std::make_shared<TestSession>();
        });
    }

    std::mutex gate;
    // Atomic because the worker writes it while the test polls it.
    std::atomic<int> steps{0};
    int made = 0;
    int detached = 0;
};

} // namespace

class DocumentSessionCoreTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }

    void refusedStartsSpeakTheKindsWords_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("invalid");
        QTest::addColumn<QString>("noSession");
        QTest::newRow("pdf") << int(DocumentKind::Pdf) << "The PDF ON AIR source request is invalid."
                             << "No PDF item is ON AIR.";
        QTest::newRow("powerpoint") << int(DocumentKind::PowerPoint)
                                    << "The PowerPoint ON AIR source request is invalid."
                                    << "No PowerPoint item is ON AIR.";
    }

    void refusedStartsSpeakTheKindsWords()
    {
        QFETCH(int, kind);
        QFETCH(QString, invalid);
        QFETCH(QString, noSession);
        TestCore core{DocumentKind(kind)};
        // The nearest values on either side of the two valid decks, 0 and 1.
        for (int deck : {-1, 2}) {
            QString error = QStringLiteral("stale");
            QVERIFY(!core.startTest(deck, &error));
            QCOMPARE(error, invalid);
        }
        QString error;
        // Here the deck is valid and the empty path alone causes the refusal.
        QVERIFY(!core.startDeck(0, QString(), &error, [] { return std::make_shared<TestSession>(); }));
        QCOMPARE(error, invalid);
        QCOMPARE(core.made, 0);

        const DocumentStepResult step = core.step(0, +1);
        QCOMPARE(step.status, int(DocumentStepStatus::Failed));
        QCOMPARE(step.message, noSession);

        core.beginShutdown();
        // A start that would otherwise succeed is refused once shutdown has begun, with the same
        // text as an invalid request.
        QVERIFY(!core.startTest(0, &error));
        QCOMPARE(error, invalid);
        QVERIFY(waitFor([&] { return core.isShutdownComplete(); }, 5000));
    }

    void aDeckHoldsOneSessionUntilReleased()
    {
        TestCore core{DocumentKind::Pdf};
        QString error = QStringLiteral("stale");
        QVERIFY(core.startTest(0, &error));
        QVERIFY(error.isEmpty());
        // Holding this pointer keeps the old session alive, so the new one cannot get the same
        // address and the comparison below means something.
        const DocumentSessionPtr first = core.session(0);
        QVERIFY(first);
        QCOMPARE(first->deck, 0);
        QCOMPARE(first->path, QStringLiteral("/docs/a.pdf"));
        QVERIFY(!core.session(1));

        // A new start on the same deck takes the old session out of its slot first.
        QVERIFY(core.startTest(0));
        QVERIFY(core.session(0) != first);
        QVERIFY(first->stopRequested.load());
        QCOMPARE(core.detached, 1);

        // An unknown deck is an error, while releasing an empty one succeeds.
        QVERIFY(!core.releaseDeck(3));
        QVERIFY(core.releaseDeck(1)); // no session there: nothing to detach
        QCOMPARE(core.detached, 1);
        QVERIFY(core.releaseDeck(0));
        QCOMPARE(core.detached, 2);
        QVERIFY(!core.session(0));
        QCOMPARE(core.elements(0).pipeline, nullptr);
        // A deck without a session reports no error and leaves the caller's serial as it was.
        quint64 serial = 77;
        QVERIFY(!core.takeError(0, 0, &serial, nullptr));
        QCOMPARE(serial, quint64(77));
    }

    void stepsGoThroughOneSlot()
    {
        TestCore core{DocumentKind::PowerPoint};
        // Locked before the deck starts, so the worker cannot finish a step too early. Being
        // declared after core, the lock is also released first if a check fails and returns;
        // otherwise the destructor of core would wait for a worker stuck at the gate.
        std::unique_lock gate(core.gate);
        QVERIFY(core.startTest(1));
        // Two requests queue one step.
        QCOMPARE(core.step(1, +1).status, int(DocumentStepStatus::Pending));
        QCOMPARE(core.step(1, +1).status, int(DocumentStepStatus::Pending));
        QVERIFY(documentDeckStatus<decltype(TestSession::status)>(core.sessionAs<TestSession>(1)).busy);
        gate.unlock();
        QVERIFY(waitFor([&] { return core.steps.load() == 1; }, 5000));
        // The outcome goes to the next request, which starts nothing; the one after queues anew.
        QVERIFY(waitFor([&] { return core.step(1, -1).status == int(DocumentStepStatus::Moved); }, 5000));
        // Still one: collecting the outcome queued no second step, even though the collecting
        // request asked for the other direction.
        QCOMPARE(core.steps.load(), 1);
        QCOMPARE(core.step(1, -1).status, int(DocumentStepStatus::Pending));
        QVERIFY(waitFor([&] { return core.steps.load() == 2; }, 5000));

        // A cancel drops a queued step, or the outcome of one under way: nobody collects it, and
        // the next request queues a step of its own.
        QVERIFY(waitFor([&] { return core.step(1, +1).status == int(DocumentStepStatus::Moved); }, 5000));
        // The worker may or may not have picked up the next step when the cancel comes; the checks
        // hold in both cases.
        gate.lock();
        QCOMPARE(core.step(1, +1).status, int(DocumentStepStatus::Pending));
        core.cancelPendingNavigation(1);
        QVERIFY(!documentDeckStatus<decltype(TestSession::status)>(core.sessionAs<TestSession>(1)).busy);
        gate.unlock();
        // Pending and not Moved shows that the cancelled step's outcome was thrown away.
        QCOMPARE(core.step(1, +1).status, int(DocumentStepStatus::Pending));
        QVERIFY(waitFor([&] { return core.step(1, +1).status == int(DocumentStepStatus::Moved); }, 5000));
    }

    void errorSerialsGrowOnlyWithNewText()
    {
        TestCore core{DocumentKind::Pdf};
        QVERIFY(core.startTest(0));
        DocumentSession& s = *core.session(0);
        // The serial becomes 1 for the first A, stays for the repeat and the empty text, then
        // becomes 2 for B and 3 for the last A, which counts because it differs from the text
        // before it.
        for (const char* text : {"A", "A", "", "B", "A"})
            s.errors.record(QString::fromLatin1(text));
        quint64 serial = 0;
        QString message = QStringLiteral("untouched");
        // Asking with the newest serial already seen returns false and leaves the message alone,
        // yet still writes the current serial.
        QVERIFY(!core.takeError(0, 3, &serial, &message));
        QCOMPARE(serial, quint64(3));
        QCOMPARE(message, QStringLiteral("untouched"));
        QVERIFY(core.takeError(0, 2, &serial, &message));
        QCOMPARE(message, QStringLiteral("A"));
    }

    void shutdownWaitsForEveryRelease()
    {
        TestCore core{DocumentKind::PowerPoint};
        QVERIFY(core.startTest(0));
        QVERIFY(core.startTest(1));
        // Both sessions are detached within this call; the worker removes them from the list
        // afterwards.
        core.beginShutdown();
        QCOMPARE(core.detached, 2);
        QVERIFY(waitFor([&] { return core.isShutdownComplete(); }, 5000));
        // The destructor calls this once more, so it has to work again after shutdown is complete.
        QVERIFY(core.awaitShutdown());
    }

    void twinTextsDifferOnlyByTheDocumentWord()
    {
        const DocumentSessionTexts& pdf = documentSessionTexts(DocumentKind::Pdf);
        const DocumentSessionTexts& powerPoint = documentSessionTexts(DocumentKind::PowerPoint);
        QCOMPARE(pdf.deckPrefix.arg(1), QStringLiteral("pdf-deck-1"));
        QCOMPARE(powerPoint.deckPrefix.arg(0), QStringLiteral("powerpoint-deck-0"));
        // Compared in full because these two differ in more than the document word: one speaks of
        // frame output, the other of capture.
        QCOMPARE(pdf.outputStalled,
                 QStringLiteral("PDF frame output stopped updating. Switch OFF AIR and prepare the item again."));
        QCOMPARE(powerPoint.outputStalled,
                 QStringLiteral("PowerPoint capture stopped updating. Switch OFF AIR and prepare the item again."));
        const QList<QPair<QString, QString>> twins{
            {pdf.invalidRequest, powerPoint.invalidRequest},
            {pdf.noSession, powerPoint.noSession},
            {pdf.videoInput.noPipeline, powerPoint.videoInput.noPipeline},
            {pdf.videoInput.noElements, powerPoint.videoInput.noElements},
            {pdf.videoInput.notStarted, powerPoint.videoInput.notStarted},
            {pdf.videoInput.unknownBusError, powerPoint.videoInput.unknownBusError},
            {pdf.noFrame, powerPoint.noFrame},
            {pdf.framesRefused, powerPoint.framesRefused},
            {pdf.pumpNotStarted, powerPoint.pumpNotStarted},
            {pdf.unconfirmedNull, powerPoint.unconfirmedNull},
            {pdf.retainedWorker, powerPoint.retainedWorker}};
        for (const auto& [pdfText, powerPointText] : twins) {
            // Without this check, a pair of identical texts that name no document type would pass
            // the comparison below.
            QVERIFY2(pdfText.contains(QLatin1String("PDF")), qPrintable(pdfText));
            // Works on a copy, since replace() changes the string it is called on.
            QCOMPARE(QString(pdfText).replace(QLatin1String("PDF"), QLatin1String("PowerPoint")), powerPointText);
        }
    }
};

QTEST_GUILESS_MAIN(DocumentSessionCoreTest)
#include "tst_documentsessioncore.moc"
