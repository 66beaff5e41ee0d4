// The hold a PowerPoint conversion puts on the ON AIR side: its refusals, a PowerPoint standby
// dropped with its TAKE, an automatic NEXT to a PowerPoint item that asks the job to stop and is
// prepared when the hold ends, and shutdown asking the job to stop.

#include "playoutrig.h"
#include "presentation/presentationconnection.h"
#include "support/messagecapture.h"

#include <QFile>

#include <atomic>
#include <memory>

using namespace kelmar;
using namespace kelmar::test;

namespace {

PlaylistItemDraft showDraft(const QString& path)
{
    PlaylistItemDraft draft;
    draft.filePath = path;
    draft.sourceType = PlaylistSourceType::PowerPoint;
    draft.mediaType = PlaylistMediaType::Presentation;
    draft.powerPointMode = PowerPointMode::Native;
    draft.playlistNumber = 1;
    return draft;
}

// An office that is not there, counting how often the worker looked for it.
class AbsentOffice : public platform::PresentationBackend {
public:
    std::atomic<int> looked{0};
    bool isAvailable() override
    {
        ++looked;
        return false;
    }
    platform::AutomationPtr activeApplication() override { return nullptr; }
    platform::HResult startApplication(platform::AutomationPtr*, QString*) override { return -1; }
    std::uint32_t applicationProcessId(const platform::AutomationPtr&) override { return 0; }
    std::set<std::uint32_t> processIds() override { return {}; }
};

} // namespace

class OnAirConversionHoldTest : public QObject {
    Q_OBJECT

    GeneratedMediaFolder m_media;
    QString m_red;

private slots:
    void initTestCase()
    {
        QVERIFY(initPlayerTestProcess());
        GeneratedClip clip;
        clip.rgb = 0xff0000;
        clip.durationMs = 2500;
        m_red = m_media.make("red.mp4", clip);
        QVERIFY(!m_red.isEmpty());
        // Whatever backs slide shows, the playlist only needs the file to be there.
        QFile deck(m_media.path("deck.pptx"));
        QVERIFY(deck.open(QIODevice::WriteOnly));
        deck.write("slides");
    }

    void refusalsAndShutdown()
    {
        KELMAR_REQUIRE_XVFB();
        auto flag = std::make_shared<std::atomic<bool>>(true);
        {
            PlayoutRig rig;
            QVERIFY(rig.ready());
            QString error;
            TranslatableText notice;
            QVERIFY(!rig.controller->prepareForPowerPointConversion(nullptr, &error, &notice));
            QCOMPARE(error, QStringLiteral("PowerPoint conversion preparation is unavailable."));
            QCOMPARE(notice.id(), QByteArray("playlist.conversion.failed"));
            QVERIFY2(rig.controller->prepareForPowerPointConversion(flag, &error, &notice), qPrintable(error));
            QVERIFY(error.isEmpty());
            QCOMPARE(flag->load(), false);
            QVERIFY(!rig.controller->prepareForPowerPointConversion(std::make_shared<std::atomic<bool>>(false), &error));
            QCOMPARE(error, QStringLiteral("PowerPoint conversion preparation is unavailable."));
        }
        // The controller is gone; the job's flag lives on, set by the shutdown.
        QCOMPARE(flag->load(), true);
    }

    // A native slide-show item added to the playlist warms the office before it is cued.
    void aNativeShowWarmsTheOfficeBeforeItsCue()
    {
        KELMAR_REQUIRE_XVFB();
        auto office = std::make_shared<AbsentOffice>();
        platform::setPresentationBackend(office);
        {
            PlayoutRig rig;
            QVERIFY(rig.ready());
            PlaylistItemDraft clip;
            clip.filePath = m_red;
            clip.playlistNumber = 1;
            QVERIFY(rig.add(clip));
            const quint64 show = rig.add(showDraft(m_media.path("deck.pptx")));
            QVERIFY(show);
            QTRY_VERIFY_WITH_TIMEOUT(office->looked.load() >= 1, 10000);
            QVERIFY(rig.model.cueItemId() != show);
        }
        platform::setPresentationBackend(nullptr);
    }

    void aPowerPointStandbyWaitsForTheEndOfTheHold()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const quint64 show = rig.add(showDraft(m_media.path("deck.pptx")));
        QVERIFY(show);
        QVERIFY2(!rig.model.isItemConverting(show) && !rig.model.isItemOffline(show), "not selectable");
        auto flag = std::make_shared<std::atomic<bool>>(false);
        QVERIFY(rig.controller->prepareForPowerPointConversion(flag));
        QCOMPARE(rig.select(show), ControllerOperations::Invoked);
        rig.controller->takeSelectedPlaylistItemOnAir();
        for (int i = 0; i < 5; ++i)
            rig.controller->pollForTesting();
        QVERIFY(rig.model.cueItemId() != show);
        QCOMPARE(rig.model.onAirItemId(), quint64(0));
        rig.controller->resumeAfterPowerPointConversion();
        QCOMPARE(rig.model.cueItemId(), show);
        QCOMPARE(rig.model.onAirItemId(), quint64(0)); // the TAKE was dropped with the request
    }

    void nextToAPowerPointItemStopsTheJobAndWaits()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const quint64 onAir = rig.add(clipDraft(m_red, PlaylistEndMode::Next));
        const quint64 show = rig.add(showDraft(m_media.path("deck.pptx")));
        QVERIFY(rig.takeOnAir(onAir));
        auto flag = std::make_shared<std::atomic<bool>>(false);
        QVERIFY(rig.controller->prepareForPowerPointConversion(flag));
        QVERIFY(waitUntil([&] { return flag->load(); }));
        QVERIFY(rig.model.cueItemId() != show);
        rig.controller->resumeAfterPowerPointConversion();
        QCOMPARE(rig.model.cueItemId(), show);
    }

    // The item ends inside the hold: its NEXT neither fails nor is lost, and the target is prepared
    // and its transition run once the hold ends.
    void anEndInsideTheHoldRunsAfterIt()
    {
        KELMAR_REQUIRE_XVFB();
        MessageCapture log;
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const quint64 onAir = rig.add(clipDraft(m_red, PlaylistEndMode::Next));
        const quint64 show = rig.add(showDraft(m_media.path("deck.pptx")));
        QVERIFY(rig.takeOnAir(onAir));
        auto flag = std::make_shared<std::atomic<bool>>(false);
        QVERIFY(rig.controller->prepareForPowerPointConversion(flag));
        QVERIFY(waitUntil([&] { return !log.startingWith(QStringLiteral("AUTO PROGRAM completion item=")).isEmpty(); },
                          20000));
        rig.controller->pollForTesting();
        QVERIFY(flag->load());
        QVERIFY2(!rig.posted("PROGRAM", "Could not execute End Mode \"Next\"."), qPrintable(rig.messageList()));
        QCOMPARE(rig.model.onAirMessage(), QString());
        QCOMPARE(rig.model.onAirItemId(), onAir);
        rig.controller->resumeAfterPowerPointConversion();
        QCOMPARE(rig.model.cueItemId(), show);
        // The transition runs as the target's preparation ends; this stand-in deck cannot be shown,
        // so the NEXT ends in the deck's own error, not in a missing target.
        const QString damaged = QStringLiteral("The file is not a valid Office Open XML PowerPoint document or is damaged.");
        QVERIFY2(waitUntil([&] { return rig.model.onAirMessage() == damaged; }, 20000), qPrintable(rig.messageList()));
    }
};

KELMAR_XVFB_TEST_MAIN(OnAirConversionHoldTest)

#include "tst_onairconversionhold.moc"
