// Native slide shows on the decks under a private X server: a two-colour presentation the office
// writes, taken ON AIR and read back from the program picture, slide steps through the player, a
// refused online video, conversions refused while a show is cued, and the office gone at shutdown.
#include "support/playertestkit.h"

#include "presentation/presentationconnection.h"
#include "presentation/slideexport.h"
#include "support/generatedpresentation.h"
#include "support/logcapture.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QTemporaryDir>

#include <thread>

using namespace kelmar;
using namespace kelmar::test;

namespace {

// The slides are generated from these same constants, so the program picture can be compared with
// them directly.
constexpr QRgb kRed = qRgb(210, 30, 30);
constexpr QRgb kGreen = qRgb(30, 190, 60);

DeckSource showSource(const QString& path)
{
    DeckSource source;
    source.kind = SourceDeck::PowerPoint;
    source.path = path;
    return source;
}

} // namespace

// One player and one pair of hosts serve all the tests, and init() takes the decks OFF AIR between
// them. Each test cues a generated show, polls until it leaves Preparing, and then follows the
// native session to its end, as the session count outlives the deck's use of it.
class PresentationDecksTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_show;
    QString m_online;
    QString m_skip;
    UvcSourceSessionManager m_uvc{false};
    std::unique_ptr<PlayerHosts> m_hosts;
    // Declared last so that it is destroyed first: it holds pointers to the hosts and to m_uvc.
    Player m_player;

    // The first call requests the step and later calls ask for its outcome, so the loop must stop
    // at the first answer that is not Pending; one more call would request another step. After 15
    // s without an answer, the last Pending is returned and the caller's comparison fails.
    DocumentStepResult stepUntilAnswered(bool next)
    {
        DocumentStepResult result;
        waitUntil([&] {
            m_player->poll();
            result = next ? m_player->nextPowerPointSlide() : m_player->previousPowerPointSlide();
            return result.status != int(DocumentStepStatus::Pending);
        }, 15000);
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(initPlayerTestProcess());
        m_skip = presentationSkipReason();
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
        if (!xvfbServer() || !xvfbServer()->isRunning())
            QSKIP(qPrintable(xvfbSkipReason()));
        m_show = m_dir.filePath("Show.pptx");
        m_online = m_dir.filePath("Online.pptx");
        // The video sits inside a nested group, so onlineVideoRefused also proves that the search
        // for it goes below the top level of the slide.
        GeneratedDeck online{m_online, {Qt::white}};
        online.onlineVideoInNestedGroup = true;
        QString error;
        QVERIFY2(writePresentations({GeneratedDeck{m_show, {QColor(kRed), QColor(kGreen)}}, online}, &error),
                 qPrintable(error));
        m_hosts = std::make_unique<PlayerHosts>();
        QVERIFY(m_hosts->exposed());
        DualDeckPlayer::Options options;
        // A clocked sink that needs no sound device; async=false keeps its state change from
        // waiting for a first buffer.
        options.audioSinkFactory = "fakesink sync=true async=false";
        m_player.reset(new DualDeckPlayer(&m_hosts->program, &m_hosts->monitor, false, &m_uvc, std::move(options)));
        QVERIFY(m_player->isAvailable());
        QVERIFY(m_player->powerPointSessionsForTesting());
    }

    void init()
    {
        if (m_player)
            m_player->offAir();
    }

    void slidesOnAir()
    {
        QVERIFY(m_player->loadStandby(showSource(m_show)));
        // Conversions yield while a native show is cued.
        QVERIFY(platform::isPowerPointSessionActive());
        // Tried before the show is ready, since the block must hold from the moment of cueing.
        QCOMPARE(platform::exportSlidesToPng(m_show, m_dir.filePath("blocked"), nullptr, {}).error,
                 platform::powerPointConversionBlockedMessage());
        // Failure ends the wait as well as success, so the comparison below reports it at once
        // instead of after a minute.
        QVERIFY(waitUntil([&] {
            m_player->poll();
            return m_player->state() != DeckSourceSession::Preparing;
        }, 60000));
        QCOMPARE(m_player->state(), DeckSourceSession::Ready);
        // loadStandby does not name the deck it used, so it is found by its kind; this works
        // because no other show is loaded.
        const int deck = m_player->deckForTesting(0)->kind() == DeckSourceSession::PowerPoint ? 0 : 1;
        QVERIFY(m_player->powerPointSessionsForTesting()->isDeckNativeReady(deck));
        QVERIFY(m_player->takeStandby(false, 1.f));
        QVERIFY(m_player->isPowerPointOnAir());
        QVERIFY(m_player->playOnAir());
        QRgb seen = 0;
        QVERIFY2(programShows(*m_player, {0.5, 0.5}, kRed, &seen), qPrintable(describe(seen)));
        PowerPointDeckStatus status = m_player->onAirPowerPointState();
        QCOMPARE(status.currentSlide, 1);
        QCOMPARE(status.slideCount, 2);

        // The step is carried out later, so the first answer must be Pending. The next line
        // collects the result of this same request, going from slide 1 to slide 2, the green one.
        QCOMPARE(m_player->nextPowerPointSlide().status, int(DocumentStepStatus::Pending));
        QCOMPARE(stepUntilAnswered(true).status, int(DocumentStepStatus::Moved));
        QVERIFY2(programShows(*m_player, {0.5, 0.5}, kGreen, &seen), qPrintable(describe(seen)));
        bool standbyReleased = true;
        QString error;
        // The refusal must leave the show ON AIR; offAir() below still finds it there.
        QVERIFY(!m_player->releasePowerPointForConversion(&standbyReleased, &error));
        QCOMPARE(error, QString("A native PowerPoint source is still ON AIR."));
        QCOMPARE(m_player->offAir(), 2);
        // The active flag falls at once, while the session itself may finish later and is waited
        // for separately.
        QVERIFY(!platform::isPowerPointSessionActive());
        QVERIFY(waitUntil([] { return platform::unfinishedNativeSessionCount().load() == 0; }, 15000));
    }

    void onlineVideoRefused()
    {
        QVERIFY(m_player->loadStandby(showSource(m_online)));
        QVERIFY(waitUntil([&] {
            m_player->poll();
            return m_player->state() != DeckSourceSession::Preparing;
        }, 60000));
        QCOMPARE(m_player->state(), DeckSourceSession::Failed);
        QCOMPARE(m_player->lastError(), QString("Online video is unavailable in native PowerPoint mode"));
        // Starts false, so the check below proves that the call released the failed standby.
        // Unlike in slidesOnAir, nothing is ON AIR here to refuse it.
        bool standbyReleased = false;
        QString error;
        QVERIFY2(m_player->releasePowerPointForConversion(&standbyReleased, &error), qPrintable(error));
        QVERIFY(standbyReleased);
    }

    // A capture thread that does not stop within two seconds keeps its session (and the conversion
    // block) until it does.
    void stuckCaptureKeepsItsSession()
    {
        // The hook runs on the capture thread and may outlast this function, so both flags are
        // shared and captured by value; references to locals could dangle.
        auto gate = std::make_shared<std::atomic<bool>>(false);
        auto entered = std::make_shared<std::atomic<bool>>(false);
        m_player->powerPointSessionsForTesting()->setCaptureHookForTesting([gate, entered] {
            entered->store(true);
            while (!gate->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        QVERIFY(m_player->loadStandby(showSource(m_show)));
        // The release has to meet a thread that is already inside the hook, otherwise the capture
        // could stop in time and no timeout would follow.
        QVERIFY(waitUntil([&] {
            m_player->poll();
            return entered->load();
        }, 60000));
        // Capturing starts before the release so that the timeout line cannot be missed.
        LogCapture log;
        QVERIFY(m_player->releaseStandby());
        QVERIFY(!platform::isPowerPointSessionActive());
        QVERIFY(waitUntil([&] { return !log.lines("PowerPoint capture shutdown timed out:").isEmpty(); }, 20000));
        // The session no longer counts as active but is still unfinished, because its thread waits
        // at the gate.
        QCOMPARE(platform::unfinishedNativeSessionCount().load(), 1);
        gate->store(true);
        QVERIFY(waitUntil([] { return platform::unfinishedNativeSessionCount().load() == 0; }, 20000));
        // An empty hook lets later shows capture without blocking.
        m_player->powerPointSessionsForTesting()->setCaptureHookForTesting({});
    }

    // The program's office goes with the player; an office on another pipe is left alone.
    void cleanupTestCase()
    {
        // Qt Test calls this even after initTestCase was skipped, when no player was made.
        if (!m_player)
            return;
        // Offices of suites running beside this one come and go: only the program's own is judged.
        const std::uint32_t owned = platform::ownedPowerPointProcessId();
        m_player->offAir();
        // Both calls are repeated on each round until the player reports completion, so they must
        // bear being called again during a shutdown.
        QVERIFY(waitUntil([&] {
            m_player->prepareShutdown();
            m_player->shutdown();
            return m_player->isShutdownComplete();
        }, 60000));
        QVERIFY(waitUntil([] { return platform::ownedPowerPointProcessId() == 0; }, 20000));
        QVERIFY(owned == 0 || !platform::powerPointProcessIds().count(owned));
        m_player.reset();
    }
};

KELMAR_XVFB_TEST_MAIN(PresentationDecksTest)
#include "tst_presentationdecks.moc"
