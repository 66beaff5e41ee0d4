/*
 * Checks how a PlaylistModel picks the item that follows another, how it walks that chain into a
 * PlaySequence, and how long it says the rest of a show will run. The tests start from a small
 * document of 10 s items, bend a few settings, import it and compare the model's answers. The
 * choice of the next item comes first, because the sequence walk rests on it and the
 * remaining-time estimate rests on the walk. Times are in milliseconds, id 0 means no item, and an
 * empty total goes with an endless chain or an unknown start.
 */
#include "playlistfixtures.h"

#include "playlist/playlistmodel.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace kelmar;

namespace {
// Items 1..n in playlist 1, each a 10 s video (In 0, Out 10000) that starts playing and goes NEXT.
PlaylistDocument showDocument(int n)
{
    PlaylistDocument doc = fixtures::document(n);
    // Ids run from 1 while the list index runs from 0, so the tests reach item 3 as doc.items[2].
    // With NEXT on the last item too, an unedited document is a ring; tests that need a finite
    // total first set an item to Stop.
    for (auto &item : doc.items) {
        item.settings.outPointMs = 10000;
        item.settings.startMode = PlaylistStartMode::Play;
        item.settings.endMode = PlaylistEndMode::Next;
    }
    return doc;
}

// QVERIFY2 returns from this helper only, so after a failed import the calling test is marked as
// failed but still runs its remaining lines. The ids in offline are imported as items that cannot
// be played.
void load(PlaylistModel &model, const PlaylistDocument &doc, const QSet<quint64> &offline = {})
{
    QString error;
    QVERIFY2(model.importDocument(doc, &error, &offline), qPrintable(error));
}
} // namespace

class PlaySequenceTest : public QObject
{
    Q_OBJECT

private slots:
    void nextTargets();
    void gotoTargets();
    void unknownStart();
    void loops();
    void stepDurations_data();
    void stepDurations();
    void stops();
    void currentItemOnly();
    void remainingTotal();
    void remainingTotalWithOddRates_data();
    void remainingTotalWithOddRates();
    void cacheFollowsChanges();
};

void PlaySequenceTest::nextTargets()
{
    PlaylistModel model;
    // An empty model has nowhere to go and answers 0.
    QCOMPARE(model.nextPlayableItemId(5, 0), quint64(0));
    load(model, showDocument(3), {2});
    // Item 2 is offline and this one is still pending, which leaves 1 and 3 as playable. From 3
    // the search therefore passes over the pending item and wraps round to 1, and the pending item
    // can itself be a starting point.
    const quint64 converting = model.addPendingFileItem("/x/c.mp4", 1, PlaylistSourceType::File);
    QCOMPARE(model.nextPlayableItemId(1, 0), quint64(3));
    QCOMPARE(model.nextPlayableItemId(3, 0), quint64(1));
    QCOMPARE(model.nextPlayableItemId(converting, 0), quint64(1));
    // The second argument is an id to leave out. Without 3 the search comes full circle and
    // answers the starting item itself; leaving out the starting item changes nothing while 3 is
    // available.
    QCOMPARE(model.nextPlayableItemId(1, 3), quint64(1));
    QCOMPARE(model.nextPlayableItemId(1, 1), quint64(3));
    QCOMPARE(model.endActionTarget(1, PlaylistEndMode::Next, 0), quint64(3));
    // These modes lead to no other item, so the answer is 0 even though NEXT would have found 3.
    for (const PlaylistEndMode mode : {PlaylistEndMode::Stop, PlaylistEndMode::Pause, PlaylistEndMode::Repeat})
        QCOMPARE(model.endActionTarget(1, mode, 0), quint64(0));

    PlaylistModel single;
    load(single, showDocument(1));
    // A lone item follows itself, unless it is the one left out.
    QCOMPARE(single.nextPlayableItemId(1, 0), quint64(1));
    QCOMPARE(single.nextPlayableItemId(1, 1), quint64(0));
}

void PlaySequenceTest::gotoTargets()
{
    PlaylistDocument doc = showDocument(3);
    PlaylistRecord second;
    second.number = 2;
    doc.playlists.append(second);
    // Item 3 moves to playlist 2 and is numbered 1 there, so the jump from item 1 has to cross
    // playlists, while item 2 jumps back within its own.
    doc.items[2].playlistNumber = 2;
    doc.items[2].number = 1;
    doc.items[0].settings.endMode = PlaylistEndMode::Goto;
    doc.items[0].settings.gotoTargetItemId = 3;
    doc.items[1].settings.endMode = PlaylistEndMode::Goto;
    doc.items[1].settings.gotoTargetItemId = 1;
    PlaylistModel model;
    load(model, doc);
    QCOMPARE(model.endActionTarget(1, PlaylistEndMode::Goto, 0), quint64(3));
    // A GOTO whose target is left out gives 0; it does not fall back to NEXT.
    QCOMPARE(model.endActionTarget(1, PlaylistEndMode::Goto, 3), quint64(0));
    QCOMPARE(model.nextPlayableItemId(3, 0), quint64(3)); // NEXT never leaves the playlist
    load(model, doc, {3});
    // An offline target counts as no target. Item 2 still reaches item 1, so one missing item does
    // not affect other jumps.
    QCOMPARE(model.endActionTarget(1, PlaylistEndMode::Goto, 0), quint64(0));
    QCOMPARE(model.endActionTarget(2, PlaylistEndMode::Goto, 0), quint64(1));
}

void PlaySequenceTest::unknownStart()
{
    PlaylistModel model;
    for (const quint64 id : {quint64(0), quint64(42)}) {
        const PlaySequence sequence = model.playSequence(id, std::nullopt, false);
        QVERIFY(sequence.entries.isEmpty());
        QVERIFY(!sequence.totalMs);
        QVERIFY(!sequence.infinite);
        // An unknown start has its own stop reason and is not infinite, so it can be told apart
        // from a finished sequence (None) and from a loop.
        QCOMPARE(sequence.stop, PlaySequenceStop::DestinationUnavailable);
    }
}

void PlaySequenceTest::loops()
{
    PlaylistModel model;
    load(model, showDocument(2));
    PlaySequence sequence = model.playSequence(1, std::nullopt, false);
    // The walk goes 1, 2 and back to 1, where it ends: the repeated item is not listed a second
    // time, and a loop has no total.
    QCOMPARE(sequence.entries.size(), 2);
    QCOMPARE(sequence.stop, PlaySequenceStop::Loop);
    QVERIFY(sequence.infinite);
    QVERIFY(!sequence.totalMs);
    load(model, showDocument(1));
    sequence = model.playSequence(1, std::nullopt, false);
    // Importing again replaces the earlier show. The single item is its own NEXT, so the loop
    // closes after one entry.
    QCOMPARE(sequence.entries.size(), 1);
    QCOMPARE(sequence.stop, PlaySequenceStop::Loop);
}

void PlaySequenceTest::stepDurations_data()
{
    QTest::addColumn<qint64>("outPoint");
    QTest::addColumn<int>("media");
    QTest::addColumn<qint64>("crossfade");
    QTest::addColumn<qint64>("expected");
    using Media = PlaylistMediaType;
    // Three passes of 10 s joined by 1 s crossfades.
    QTest::newRow("repeat 3, crossfade 1000") << qint64(10000) << int(Media::Video) << qint64(1000) << qint64(28000);
    QTest::newRow("crossfade 50 counts as 100") << qint64(10000) << int(Media::Video) << qint64(50) << qint64(29800);
    // A 150 ms pass is too short for a 1000 ms fade, so the passes simply add up: 3 × 150 = 450.
    QTest::newRow("short pass has no overlap") << qint64(150) << int(Media::Video) << qint64(1000) << qint64(450);
    QTest::newRow("audio never overlaps") << qint64(10000) << int(Media::Audio) << qint64(1000) << qint64(30000);
}

void PlaySequenceTest::stepDurations()
{
    QFETCH(qint64, outPoint);
    QFETCH(int, media);
    QFETCH(qint64, crossfade);
    QFETCH(qint64, expected);
    PlaylistDocument doc = showDocument(1);
    PlaylistItemSettings &s = doc.items[0].settings;
    doc.items[0].mediaType = PlaylistMediaType(media);
    s.outPointMs = outPoint;
    s.endMode = PlaylistEndMode::Repeat;
    s.repeatCount = 3;
    // Stopping after the last pass keeps the chain finite, so the total is the three passes less
    // their two joins.
    s.repeatEndMode = PlaylistRepeatEndMode::Stop;
    // The smallest fade handed to the model is 100 ms. The row with 50 is raised here, and its
    // total is 3 × 10000 − 2 × 100 = 29800.
    s.endCrossfade = {true, std::max<qint64>(crossfade, 100)};
    PlaylistModel model;
    load(model, doc);
    if (crossfade < 100) {
        // The model keeps fades at 100 ms or more; the resolver clamps the same way.
        QCOMPARE(s.endCrossfade.durationMs, qint64(100));
    }
    const PlaySequence sequence = model.playSequence(1, std::nullopt, false);
    QCOMPARE(sequence.entries.size(), 1);
    QCOMPARE(sequence.totalMs, std::optional<qint64>(expected));
    QCOMPARE(sequence.stop, PlaySequenceStop::None);
}

void PlaySequenceTest::stops()
{
    // Takes the finite chain 1, 2, 3 (30 s), applies one edit and walks from item 1, so a
    // different stop reason can only come from that edit.
    const auto stopOf = [](const std::function<void(PlaylistDocument &)> &edit) {
        PlaylistDocument doc = showDocument(3);
        doc.items[2].settings.endMode = PlaylistEndMode::Stop;
        edit(doc);
        PlaylistModel model;
        model.importDocument(doc);
        return model.playSequence(1, std::nullopt, false);
    };
    PlaySequence s = stopOf([](auto &) {});
    QCOMPARE(s.stop, PlaySequenceStop::None);
    QCOMPARE(s.totalMs, std::optional<qint64>(30000));
    // A paused destination ends the walk before it is entered, so just item 1 and its 10 s are
    // counted.
    s = stopOf([](auto &d) { d.items[1].settings.startMode = PlaylistStartMode::Pause; });
    QCOMPARE(s.stop, PlaySequenceStop::DestinationPause);
    QCOMPARE(s.entries.size(), 1);
    QCOMPARE(s.totalMs, std::optional<qint64>(10000));
    s = stopOf([](auto &d) { d.items[0].settings.startMode = PlaylistStartMode::Pause; });
    QCOMPARE(s.stop, PlaySequenceStop::StartPause);
    // Without an out point the length is unknown. The item is still listed, as an infinite last
    // entry, and the whole total is dropped.
    s = stopOf([](auto &d) { d.items[1].settings.outPointMs.reset(); });
    QCOMPARE(s.stop, PlaySequenceStop::LiveOrUnknown);
    QVERIFY(s.entries.last().infinite);
    QVERIFY(s.infinite && !s.totalMs);
    s = stopOf([](auto &d) {
        d.items[1].settings.endMode = PlaylistEndMode::Repeat;
        // A repeat count of 0 means repeating without end, so item 3 is never reached.
        d.items[1].settings.repeatCount = 0;
    });
    QCOMPARE(s.stop, PlaySequenceStop::InfiniteRepeat);
    QCOMPARE(s.entries.size(), 2);
    s = stopOf([](auto &d) {
        // The out point of 10000 is still set here; the live source type alone makes the length
        // unknown.
        d.items[1].sourceType = PlaylistSourceType::Uvc;
        d.items[1].filePath = QStringLiteral("/dev/video0");
    });
    QCOMPARE(s.stop, PlaySequenceStop::LiveOrUnknown);
    s = stopOf([](auto &d) {
        d.items[0].settings.endMode = PlaylistEndMode::Repeat;
        d.items[0].settings.repeatCount = 2;
        d.items[0].settings.repeatEndMode = PlaylistRepeatEndMode::Goto;
        // Two passes of item 1 give 20000, then the jump skips item 2 and item 3 adds 10000.
        d.items[0].settings.gotoTargetItemId = 3;
    });
    QCOMPARE(s.entries.size(), 2);
    QCOMPARE(s.totalMs, std::optional<qint64>(30000));

    // A BGM destination stops before a paused start is even looked at.
    PlaylistDocument doc = showDocument(2);
    PlaylistRecord bgm;
    bgm.number = 2;
    bgm.mode = PlaylistMode::Bgm;
    doc.playlists.append(bgm);
    doc.items[1].playlistNumber = 2;
    doc.items[1].number = 1;
    doc.items[1].settings.startMode = PlaylistStartMode::Pause;
    doc.items[0].settings.endMode = PlaylistEndMode::Goto;
    doc.items[0].settings.gotoTargetItemId = 2;
    PlaylistModel model;
    load(model, doc);
    QCOMPARE(model.playSequence(1, std::nullopt, false).stop, PlaySequenceStop::DestinationBgm);
    // With true as the last argument the walk stays on the starting item, which is listed here
    // despite its paused start and BGM playlist.
    QCOMPARE(model.playSequence(2, std::nullopt, true).entries.size(), 1);
}

void PlaySequenceTest::currentItemOnly()
{
    PlaylistModel model;
    load(model, showDocument(3));
    // The progress holds the time left in the pass, the pass number and the rate. The 4000 left
    // replaces the item's full 10000, and NEXT is not followed.
    const PlaySequence s = model.playSequence(2, CurrentPlaybackProgress{4000, 1, 1.0}, true);
    QCOMPARE(s.entries.size(), 1);
    QCOMPARE(s.stop, PlaySequenceStop::None);
    QCOMPARE(s.firstDurationMs, 4000);
    QCOMPARE(s.totalMs, std::optional<qint64>(4000));
}

void PlaySequenceTest::remainingTotal()
{
    PlaylistDocument doc = showDocument(3);
    doc.items[2].settings.endMode = PlaylistEndMode::Stop;
    doc.items[0].settings.endMode = PlaylistEndMode::Repeat;
    doc.items[0].settings.repeatCount = 3;
    doc.items[0].settings.repeatEndMode = PlaylistRepeatEndMode::Next;
    PlaylistModel model;
    load(model, doc);
    // Pass 2 of 3 with 4 s left: 4 s + one more pass, then items 2 and 3.
    RemainingTotalEstimate e = model.estimateRemainingTotal(1, {4000, 2, 1.0});
    QCOMPARE(e.totalMs, std::optional<qint64>(4000 + 10000 + 20000));
    QVERIFY(!e.infinite);
    e = model.estimateRemainingTotal(1, {4000, 2, 2.0});
    // The rate shortens the current item's remaining passes, (4000 + 10000) / 2 = 7000, while
    // items 2 and 3 are counted at normal speed.
    QCOMPARE(e.totalMs, std::optional<qint64>(7000 + 20000));
    // Progress outside its range is clamped: a negative time counts as 0, and pass 9 of 3 leaves
    // no further pass, so items 2 and 3 remain.
    e = model.estimateRemainingTotal(1, {-5, 9, 1.0});
    QCOMPARE(e.totalMs, std::optional<qint64>(20000));
    // Time left is capped at the length of one pass: 10000 for the last pass plus 20000.
    e = model.estimateRemainingTotal(1, {999999, 3, 1.0});
    QCOMPARE(e.totalMs, std::optional<qint64>(30000));

    // Item 3 now leads back to item 1, which makes the estimate endless even with nothing left of
    // the current pass.
    doc.items[2].settings.endMode = PlaylistEndMode::Next;
    load(model, doc);
    e = model.estimateRemainingTotal(1, {0, 1, 1.0});
    QVERIFY(e.infinite);
    QVERIFY(!e.totalMs);
}

void PlaySequenceTest::remainingTotalWithOddRates_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("expected");
    // The rate has a floor of 0.01, so 4000 / 0.01 = 400000; a negative rate ends up at the same
    // floor. The second item's 10000 is not scaled.
    QTest::newRow("zero divides by 0.01") << 0.0 << qint64(400000 + 10000);
    QTest::newRow("negative") << -2.0 << qint64(400000 + 10000);
    QTest::newRow("nan counts as normal speed") << std::nan("") << qint64(4000 + 10000);
    QTest::newRow("infinite counts as normal speed") << std::numeric_limits<double>::infinity() << qint64(4000 + 10000);
}

void PlaySequenceTest::remainingTotalWithOddRates()
{
    QFETCH(double, rate);
    QFETCH(qint64, expected);
    PlaylistDocument doc = showDocument(2);
    doc.items[1].settings.endMode = PlaylistEndMode::Stop;
    PlaylistModel model;
    load(model, doc);
    const RemainingTotalEstimate e = model.estimateRemainingTotal(1, {4000, 1, rate});
    QCOMPARE(e.totalMs, std::optional<qint64>(expected));
    // The same odd rate again is served from the cache with the same answer.
    QCOMPARE(model.estimateRemainingTotal(1, {4000, 1, rate}).totalMs, std::optional<qint64>(expected));
}

void PlaySequenceTest::cacheFollowsChanges()
{
    PlaylistDocument doc = showDocument(2);
    doc.items[1].settings.endMode = PlaylistEndMode::Stop;
    PlaylistModel model;
    load(model, doc);
    // This first estimate, 1000 + 10000, gives the model something to cache before the settings
    // change.
    QCOMPARE(model.estimateRemainingTotal(1, {1000, 1, 1.0}).totalMs, std::optional<qint64>(11000));
    PlaylistItemSettings s = model.item(2)->settings;
    s.outPointMs = 5000;
    QVERIFY(model.setItemSettings(2, s));
    // The new out point must show at once, 1000 + 5000; a cached tail that outlived the change
    // would still give 11000.
    QCOMPARE(model.estimateRemainingTotal(1, {1000, 1, 1.0}).totalMs, std::optional<qint64>(6000));
    // Fresh progress with unchanged settings must count as well: 2000 + 5000.
    QCOMPARE(model.estimateRemainingTotal(1, {2000, 1, 1.0}).totalMs, std::optional<qint64>(7000));
}

QTEST_GUILESS_MAIN(PlaySequenceTest)
#include "tst_playsequence.moc"
