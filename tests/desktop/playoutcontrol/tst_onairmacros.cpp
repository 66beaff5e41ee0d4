// Macro requests over the real decks: refusals, CUE and TAKE with their standby reservation, the
// operator's OFF AIR and selection ending it, transport and the playback rate.

#include "playoutrig.h"
#include "support/generatedmedia.h"

using namespace kelmar;
using namespace kelmar::test;

namespace {

// CUE and TAKE refuse with this same text, while transport words its refusal differently. The
// comparisons are exact, so a change of wording in the controller has to be repeated here.
const QString kPending = QStringLiteral("A macro preparation or ON AIR request is already pending, or its ID is invalid.");

// Every macro signal in the order emitted.
struct MacroSignals {
    // The lambdas capture this, so the recorder has to stay at the address where it was built.
    // Signals emitted before its construction are missing from the list, and the tests use that to
    // leave out their own preparation.
    explicit MacroSignals(ProgramPlayoutController* controller)
    {
        QObject::connect(controller, &ProgramPlayoutController::macroRequestFinished,
                         [this](qulonglong id, bool ok, const QString& detail) {
                             // The bool prints as 1 or 0, and an empty detail leaves a trailing
                             // space: request 1 succeeding without a detail reads "finished 1 1 ".
                             // The detail goes in last, so a percent sign in its text is never
                             // taken for a placeholder.
                             order << QStringLiteral("finished %1 %2 %3").arg(id).arg(ok).arg(detail);
                         });
        QObject::connect(controller, &ProgramPlayoutController::macroIntervention,
                         [this](const QString& reason) { order << QStringLiteral("intervention ") + reason; });
        QObject::connect(controller, &ProgramPlayoutController::macroReservationFailed,
                         [this](const QString& detail) { order << QStringLiteral("failed ") + detail; });
    }
    // One list for all three signals, so a test can check the order between different signals as
    // well as their texts.
    QStringList order;
};

} // namespace

// Each test builds a fresh PlayoutRig, so item IDs, standby and ON AIR state never carry over from
// one to the next. Only the media files are shared.
class OnAirMacrosTest : public QObject {
    Q_OBJECT

    GeneratedMediaFolder m_media;
    QString m_red, m_green, m_still;

private slots:
    void initTestCase()
    {
        // A failed check in initTestCase makes Qt Test skip the test functions, so none of them
        // runs without the player process or the clips.
        QVERIFY(initPlayerTestProcess());
        GeneratedClip clip;
        clip.rgb = 0xff0000;
        // The same GeneratedClip is reused for green, so both clips last 4 s and differ only in
        // colour.
        clip.durationMs = 4000;
        m_red = m_media.make("red.mp4", clip);
        clip.rgb = 0x00ff00;
        m_green = m_media.make("green.mp4", clip);
        QVERIFY(!m_red.isEmpty() && !m_green.isEmpty());
        QImage still(160, 90, QImage::Format_ARGB32);
        still.fill(QColor(0, 0, 255));
        m_still = m_media.path("still.png");
        QVERIFY(writeImage(m_still, still));
    }

    void requestsAreRefusedWithTheirTexts()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        MacroSignals heard(rig.controller.get());
        const quint64 item = rig.add(clipDraft(m_red, PlaylistEndMode::Pause));
        ProgramPlayoutController& c = *rig.controller;
        QString error;
        // The item exists, so the ID 0 alone causes these refusals.
        QVERIFY(!c.requestMacroCue(0, item, &error));
        QCOMPARE(error, kPending);
        QVERIFY(!c.requestMacroTake(0, item, false, false, 0, &error));
        QCOMPARE(error, kPending);
        QVERIFY(!c.requestMacroTransport(0, QStringLiteral("pause"), &error));
        QCOMPARE(error, QStringLiteral("A macro operation is already pending, or its ID is invalid."));
        // Here the ID is valid and the item is not, which separates this text from the pending one
        // above.
        QVERIFY(!c.requestMacroCue(1, 999999, &error));
        QCOMPARE(error, QStringLiteral("The macro target no longer exists."));

        // The crossfade range, both ends.
        const struct {
            qint64 ms;
            bool accepted;
        } fades[] = {{99, false}, {60001, false}, {100, true}, {60000, true}};
        // 99 and 60001 lie one millisecond outside the range, 100 and 60000 are its limits and
        // still accepted.
        for (const auto& fade : fades) {
            const bool accepted = c.requestMacroTake(7, item, false, true, fade.ms, &error);
            // The error is compared only after a refusal. After an accepted request it may still
            // hold the text of an earlier round.
            QVERIFY2(accepted == fade.accepted, qPrintable(QString::number(fade.ms) + ": " + error));
            if (!accepted)
                QCOMPARE(error, QStringLiteral("The macro crossfade duration is outside the supported range."));
            // An accepted TAKE of this item, which is not ready, may stay pending. Released here,
            // the 100 ms request cannot make the 60000 ms one fail as already pending.
            c.releaseMacroStandbyReservation();
        }
        // Timed TAKE of an item still loading.
        const quint64 other = rig.add(clipDraft(m_green, PlaylistEndMode::Pause));
        // The third argument asks for a timed TAKE. Such a request does not wait for loading, so
        // an item added a moment ago is refused at once.
        QVERIFY(!c.requestMacroTake(8, other, true, false, 0, &error));
        QCOMPARE(error, QStringLiteral("Timed ON AIR requires this exact item to be ready."));
        // A refused request reports through its return value and error text only. It sends no
        // finished signal, so a caller must not wait for one.
        QVERIFY(heard.order.filter(QStringLiteral("finished 8")).isEmpty());
    }

    void cueOfTheReadyStandbyThenTakeFinishInTheirCalls()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const quint64 item = rig.add(clipDraft(m_red, PlaylistEndMode::Pause));
        QCOMPARE(rig.select(item), ControllerOperations::Invoked);
        QVERIFY(rig.cueReady(item));
        // Attached after the selection, because selecting an item emits an intervention of its own
        // that would head the list.
        MacroSignals heard(rig.controller.get());
        QVERIFY(rig.controller->requestMacroCue(1, item));
        // There is no wait before this check: with the item already in standby, the finished
        // signal has to arrive inside the request call.
        QCOMPARE(heard.order, QStringList{QStringLiteral("finished 1 1 ")});
        // The timed TAKE refused in the previous test for a loading item is accepted here, since
        // this exact item is ready.
        QVERIFY(rig.controller->requestMacroTake(2, item, true, false, 0));
        QCOMPARE(heard.order, (QStringList{QStringLiteral("finished 1 1 "), QStringLiteral("finished 2 1 ")}));
        QCOMPARE(rig.model.onAirItemId(), item);
    }

    void offAirReleasesAPendingTake()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const quint64 onAir = rig.add(clipDraft(m_red, PlaylistEndMode::Pause));
        const quint64 next = rig.add(clipDraft(m_green, PlaylistEndMode::Pause));
        QVERIFY(rig.takeOnAir(onAir));
        MacroSignals heard(rig.controller.get());
        // The next item has never been selected or loaded, so this untimed TAKE is accepted but
        // cannot finish yet. That leaves it pending for OFF AIR to release.
        QVERIFY(rig.controller->requestMacroTake(5, next, false, false, 0));
        QCOMPARE(rig.request(ControllerOperations::OffAir), ControllerOperations::Invoked);
        const QString text = QStringLiteral("OFF AIR released the macro standby reservation.");
        // The reservation failure comes first, then the finished signal with 0 for request 5. Both
        // carry the same text and both arrive before the OFF AIR request returns.
        QCOMPARE(heard.order, (QStringList{QStringLiteral("failed ") + text, QStringLiteral("finished 5 0 ") + text}));
    }

    void theOperatorsSelectionIntervenesEvenWithNothingPending()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const quint64 first = rig.add(clipDraft(m_red, PlaylistEndMode::Pause));
        const quint64 second = rig.add(clipDraft(m_green, PlaylistEndMode::Pause));
        MacroSignals heard(rig.controller.get());
        QCOMPARE(rig.select(first), ControllerOperations::Invoked);
        const QString reason = QStringLiteral("intervention Playlist selection changed the standby item.");
        // No macro was requested so far, yet the selection alone reports an intervention.
        QCOMPARE(heard.order, QStringList{reason});
        // A CUE holds the standby against the selection until the operator moves it.
        QVERIFY(rig.controller->requestMacroCue(3, second));
        // The CUE has to load the second item first, so unlike the CUE of a ready standby it
        // finishes after its call has returned.
        QVERIFY(waitUntil([&] { return heard.order.contains(QStringLiteral("finished 3 1 ")); }));
        QCOMPARE(rig.model.cueItemId(), second);
        QCOMPARE(rig.select(second), ControllerOperations::Invoked);
        // The second item was already in standby, yet selecting it counts as an intervention
        // again: one from the first selection and one from this.
        QCOMPARE(heard.order.count(reason), 2);
    }

    void cueIsRefusedOnceTheAutomaticNextIsPlanned()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        GeneratedClip shortClip;
        shortClip.durationMs = 2500;
        const QString path = m_media.make("short.mp4", shortClip);
        const quint64 onAir = rig.add(clipDraft(path, PlaylistEndMode::Next));
        const quint64 next = rig.add(clipDraft(m_green, PlaylistEndMode::Pause));
        QVERIFY(rig.takeOnAir(onAir));
        // The NEXT target is planned in the last second, while the item still plays.
        QVERIFY(waitUntil([&] { return rig.model.cueItemId() == next; }));
        // Proves that the plan was caught before the change of item. After it, the refusal below
        // would be tested in the wrong state.
        QCOMPARE(rig.model.onAirItemId(), onAir);
        QString error;
        QVERIFY(!rig.controller->requestMacroCue(4, next, &error));
        QCOMPARE(error, QStringLiteral("Manual ON AIR or automatic NEXT/GOTO/REPEAT is already using the standby player."));
    }

    void transportAndRate()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const quint64 onAir = rig.add(clipDraft(m_red, PlaylistEndMode::Pause));
        QVERIFY(rig.takeOnAir(onAir));
        MacroSignals heard(rig.controller.get());
        ProgramPlayoutController& c = *rig.controller;
        QString error;
        QVERIFY(c.requestMacroTransport(10, QStringLiteral("pause"), &error));
        // Pausing what is already paused is a success with its own finished signal, not a refusal.
        QVERIFY(c.requestMacroTransport(11, QStringLiteral("pause"), &error));
        // Operation names are case sensitive: "Pause" is unknown, and no "finished 12" shows up in
        // the list below.
        QVERIFY(!c.requestMacroTransport(12, QStringLiteral("Pause"), &error));
        QCOMPARE(error, QStringLiteral("Unknown macro transport operation."));
        QCOMPARE(heard.order, (QStringList{QStringLiteral("finished 10 1 "), QStringLiteral("finished 11 1 ")}));
        QVERIFY(c.requestMacroTransport(13, QStringLiteral("play"), &error));
        // Pause is checked straight after its call, but play may finish later and is waited for.
        QVERIFY(waitUntil([&] { return heard.order.contains(QStringLiteral("finished 13 1 ")); }));

        // A positive rate is not enough: 1.1 is refused on the same clip that accepts 0.5 below.
        QVERIFY(!c.requestMacroPlaybackRate(1.1, &error));
        QCOMPARE(error, QStringLiteral("The macro playback rate or current media is unsupported."));
        QVERIFY2(c.requestMacroPlaybackRate(0.5, &error), qPrintable(error));

        // A still has no rate.
        const quint64 still = rig.add(stillDraft(m_still, 5000, PlaylistEndMode::Pause));
        QVERIFY(rig.takeOnAir(still));
        // The text expected next equals the one left by the 1.1 request. Clearing it makes sure
        // that the comparison sees the answer for the still.
        error.clear();
        QVERIFY(!c.requestMacroPlaybackRate(0.5, &error));
        QCOMPARE(error, QStringLiteral("The macro playback rate or current media is unsupported."));

        QVERIFY(c.requestMacroTransport(14, QStringLiteral("offAir"), &error));
        QCOMPARE(rig.model.onAirItemId(), quint64(0));
        // With nothing ON AIR there is no current media, so even the rate accepted earlier is
        // refused.
        QVERIFY(!c.requestMacroPlaybackRate(0.5, &error));
    }
};

KELMAR_XVFB_TEST_MAIN(OnAirMacrosTest)

#include "tst_onairmacros.moc"
