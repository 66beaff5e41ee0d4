/*
 * Drives the state machine that plays one playlist item, against a real in-memory PlaylistModel,
 * and checks what it reports at each step. A test imports a document, binds an item with setItem,
 * calls start, then reports ends through onEndReached to learn which action follows. The bound
 * source keeps the values it had at binding, while the end action follows the model's present
 * settings, and several tests rest on that split. No media is played: ends and marks are called by
 * hand.
 */
#include "playlistfixtures.h"

#include "playlist/playlistitemplayback.h"
#include "playlist/playlistmodel.h"

#include <QTest>

using namespace kelmar;

using State = PlaylistItemPlayback::State;

namespace {
// A model holding items 1..3; item 1 repeats with the given count and repeat end mode.
void load(PlaylistModel &model, int repeatCount, PlaylistRepeatEndMode repeatEndMode,
          PlaylistEndMode endMode = PlaylistEndMode::Repeat)
{
    PlaylistDocument doc = fixtures::document(3);
    doc.items[0].settings.endMode = endMode;
    doc.items[0].settings.repeatCount = repeatCount;
    doc.items[0].settings.repeatEndMode = repeatEndMode;
    doc.items[0].settings.startMode = PlaylistStartMode::Play;
    // bindsAndStarts reads these trim points back from the bound source, and
    // editsApplyAtTheNextEnd expects 250 to survive an edit, so a change here must be made there
    // too.
    doc.items[0].settings.inPointMs = 250;
    doc.items[0].settings.outPointMs = 9000;
    QString error;
    QVERIFY2(model.importDocument(doc, &error), qPrintable(error));
}

// Takes the whole document out of the model, edits item 1 and imports it again. The item's id
// stays the same unless the change touches it, so a playback already bound to item 1 still finds
// it afterwards.
void changeItemOne(PlaylistModel &model, const std::function<void(PlaylistItemRecord &)> &change)
{
    PlaylistDocument doc = model.document();
    change(doc.items[0]);
    QVERIFY(model.importDocument(doc));
}
} // namespace

class ItemPlaybackTest : public QObject
{
    Q_OBJECT

private slots:
    void bindingFailures_data();
    void bindingFailures();
    void bindsAndStarts();
    void repeatSequences_data();
    void repeatSequences();
    void endlessRepeatSaturates();
    void stopEndMode();
    void editsApplyAtTheNextEnd();
    void removedItemInvalidates();
    void marks();
    void modelGone();
};

void ItemPlaybackTest::bindingFailures_data()
{
    QTest::addColumn<quint64>("id");
    QTest::newRow("id 0") << quint64(0);
    QTest::newRow("unknown id") << quint64(77);
}

void ItemPlaybackTest::bindingFailures()
{
    QFETCH(quint64, id);
    PlaylistModel model;
    QVERIFY(model.importDocument(fixtures::document(3)));
    PlaylistItemPlayback playback(&model);
    // A good binding comes first, so the checks below show that a failed setItem drops the earlier
    // source instead of leaving item 1 bound.
    QVERIFY(playback.setItem(1));
    QCOMPARE(playback.setItem(id), false);
    QCOMPARE(playback.state(), State::Invalid);
    QVERIFY(!playback.boundSource());
    QCOMPARE(playback.displayedRepeatCount(), 0);
    QVERIFY(!playback.start());
}

void ItemPlaybackTest::bindsAndStarts()
{
    PlaylistModel model;
    load(model, 0, PlaylistRepeatEndMode::Pause);
    PlaylistItemPlayback playback(&model);
    QCOMPARE(playback.state(), State::Idle);
    QVERIFY(playback.setItem(1));
    QCOMPARE(playback.state(), State::Cued);
    QCOMPARE(playback.boundSource()->filePath, QStringLiteral("/media/clip1.mp4"));
    QCOMPARE(playback.boundSource()->inPointMs, 250);
    QCOMPARE(playback.boundSource()->outPointMs, std::optional<qint64>(9000));
    // A cued item has no end action yet; it appears once start has succeeded.
    QVERIFY(!playback.endAction());
    QCOMPARE(playback.start(), std::optional<PlaylistStartMode>(PlaylistStartMode::Play));
    QCOMPARE(playback.state(), State::Playing);
    // start only works from Cued.
    QVERIFY(!playback.start());
    QCOMPARE(playback.state(), State::Playing);
    playback.markEnded();
    QVERIFY(!playback.start());
    QCOMPARE(playback.state(), State::Ended);
}

void ItemPlaybackTest::repeatSequences_data()
{
    QTest::addColumn<int>("count");
    // The mode travels as an int, so each row casts it and repeatSequences casts it back.
    QTest::addColumn<int>("repeatEnd");
    QTest::addColumn<QList<PlaylistEndMode>>("actions");
    QTest::addColumn<QList<int>>("displayed");
    using End = PlaylistEndMode;
    // A count of n means n passes in total: n - 1 Repeat actions, then the repeat end mode. With 3
    // and Next that gives Repeat, Repeat, Next. The displayed list is one entry longer than the
    // actions, because its last value is read after the final end, where the count stays at 3.
    QTest::newRow("3 then next") << 3 << int(PlaylistRepeatEndMode::Next)
                                 << QList<End>{End::Repeat, End::Repeat, End::Next} << QList<int>{1, 2, 3, 3};
    QTest::newRow("1 then goto") << 1 << int(PlaylistRepeatEndMode::Goto) << QList<End>{End::Goto}
                                 << QList<int>{1, 1};
    QTest::newRow("2 then stop") << 2 << int(PlaylistRepeatEndMode::Stop) << QList<End>{End::Repeat, End::Stop}
                                 << QList<int>{1, 2, 2};
    QTest::newRow("1 then pause") << 1 << int(PlaylistRepeatEndMode::Pause) << QList<End>{End::Pause}
                                  << QList<int>{1, 1};
}

void ItemPlaybackTest::repeatSequences()
{
    QFETCH(int, count);
    QFETCH(int, repeatEnd);
    QFETCH(QList<PlaylistEndMode>, actions);
    QFETCH(QList<int>, displayed);
    PlaylistModel model;
    PlaylistDocument doc = fixtures::document(3);
    doc.items[0].settings.endMode = PlaylistEndMode::Repeat;
    doc.items[0].settings.repeatCount = count;
    doc.items[0].settings.repeatEndMode = PlaylistRepeatEndMode(repeatEnd);
    QVERIFY(model.importDocument(doc));
    PlaylistItemPlayback playback(&model);
    QVERIFY(playback.setItem(1));
    QVERIFY(playback.start());
    for (qsizetype pass = 0; pass < actions.size(); ++pass) {
        QCOMPARE(playback.displayedRepeatCount(), displayed.at(pass));
        // endAction only looks ahead, while onEndReached returns the same action and moves on. If
        // looking used up a pass, the next line would already get the following action.
        QCOMPARE(playback.endAction(), std::optional<PlaylistEndMode>(actions.at(pass)));
        QCOMPARE(playback.onEndReached(), std::optional<PlaylistEndMode>(actions.at(pass)));
        // Only the last action leaves Playing, and the state is then Stopped for Next, Goto and
        // Pause as well as for Stop.
        QCOMPARE(playback.state(), pass + 1 < actions.size() ? State::Playing : State::Stopped);
    }
    QCOMPARE(playback.displayedRepeatCount(), displayed.last());
    // Once stopped, a further end yields no action, so an end reported twice does not advance
    // twice.
    QVERIFY(!playback.onEndReached());
}

void ItemPlaybackTest::endlessRepeatSaturates()
{
    PlaylistModel model;
    // A repeat count of 0 repeats without end here, so the Next given as repeat end mode does not
    // come up in the loop below.
    load(model, 0, PlaylistRepeatEndMode::Next);
    PlaylistItemPlayback playback(&model);
    QVERIFY(playback.setItem(1));
    QVERIFY(playback.start());
    // Runs past the display limit on purpose: after 10005 ends an uncapped count would show 10006,
    // not 9999.
    for (int pass = 0; pass < 10005; ++pass)
        QCOMPARE(playback.onEndReached(), std::optional<PlaylistEndMode>(PlaylistEndMode::Repeat));
    QCOMPARE(playback.displayedRepeatCount(), 9999);
    QVERIFY(playback.markStopped());
    QCOMPARE(playback.displayedRepeatCount(), 9999);
}

void ItemPlaybackTest::stopEndMode()
{
    PlaylistModel model;
    // The count of 3 and the Next mode are set but must have no effect, since they matter only
    // when the end mode is Repeat. The displayed count is 0 for the same reason.
    load(model, 3, PlaylistRepeatEndMode::Next, PlaylistEndMode::Stop);
    PlaylistItemPlayback playback(&model);
    QVERIFY(playback.setItem(1));
    QVERIFY(playback.start());
    QCOMPARE(playback.onEndReached(), std::optional<PlaylistEndMode>(PlaylistEndMode::Stop));
    QCOMPARE(playback.state(), State::Stopped);
    QCOMPARE(playback.displayedRepeatCount(), 0);
}

void ItemPlaybackTest::editsApplyAtTheNextEnd()
{
    PlaylistModel model;
    load(model, 0, PlaylistRepeatEndMode::Pause);
    PlaylistItemPlayback playback(&model);
    QVERIFY(playback.setItem(1));
    QVERIFY(playback.start());
    QCOMPARE(playback.endAction(), std::optional<PlaylistEndMode>(PlaylistEndMode::Repeat));
    changeItemOne(model, [](PlaylistItemRecord &item) {
        item.settings.endMode = PlaylistEndMode::Next;
        item.settings.inPointMs = 4000;
    });
    // The edit changes the coming end action at once, though the item is already playing. The
    // bound source still holds the old IN point of 250, and only currentItem shows the new 4000.
    QCOMPARE(playback.endAction(), std::optional<PlaylistEndMode>(PlaylistEndMode::Next));
    QCOMPARE(playback.boundSource()->inPointMs, 250);
    QCOMPARE(playback.currentItem()->settings.inPointMs, 4000);
    QCOMPARE(playback.onEndReached(), std::optional<PlaylistEndMode>(PlaylistEndMode::Next));
}

void ItemPlaybackTest::removedItemInvalidates()
{
    PlaylistModel model;
    load(model, 0, PlaylistRepeatEndMode::Pause);
    PlaylistItemPlayback playback(&model);
    QVERIFY(playback.setItem(1));
    QVERIFY(playback.start());
    // The new document holds just item 5, so the bound id 1 no longer resolves. onEndReached then
    // gives no action and turns the state to Invalid, but the source stays bound, unlike after a
    // failed setItem.
    PlaylistDocument doc = fixtures::document(1);
    doc.items[0].id = 5;
    QVERIFY(model.importDocument(doc));
    QVERIFY(!playback.currentItem());
    QVERIFY(!playback.onEndReached());
    QCOMPARE(playback.state(), State::Invalid);
    QVERIFY(playback.boundSource());

    // Bound but gone before the start, too.
    QVERIFY(playback.setItem(5));
    QVERIFY(model.importDocument(fixtures::document(1)));
    // start looks the item up again, so a binding that was good when made can still fail here.
    QVERIFY(!playback.start());
    QCOMPARE(playback.state(), State::Invalid);
}

void ItemPlaybackTest::marks()
{
    PlaylistModel model;
    load(model, 0, PlaylistRepeatEndMode::Pause);
    PlaylistItemPlayback playback(&model);
    QVERIFY(!playback.markCued());
    QVERIFY(!playback.markPlaying());
    QVERIFY(!playback.markStopped());
    // markEnded gives no result to check, so the unchanged Idle state is the proof that it did
    // nothing without an item.
    playback.markEnded();
    QCOMPARE(playback.state(), State::Idle);

    QVERIFY(playback.setItem(1));
    QVERIFY(playback.start());
    // The displayed count behaves like finished passes plus the running one: two ends give 2 + 1 =
    // 3. Cueing, or ending by mark, and then playing again keeps it at 3. Stopping leaves the 2
    // finished passes on show, and playing from Stopped counts afresh from 1.
    playback.onEndReached();
    playback.onEndReached();
    QCOMPARE(playback.displayedRepeatCount(), 3);
    QVERIFY(playback.markCued());
    QVERIFY(playback.markPlaying());
    QCOMPARE(playback.displayedRepeatCount(), 3);
    playback.markEnded();
    QVERIFY(playback.markPlaying());
    QCOMPARE(playback.displayedRepeatCount(), 3);
    QVERIFY(playback.markStopped());
    QCOMPARE(playback.displayedRepeatCount(), 2);
    QVERIFY(playback.markPlaying());
    QCOMPARE(playback.displayedRepeatCount(), 1);

    // invalidate blocks later marks but keeps the source, while clear drops the source and count
    // and goes back to Idle.
    playback.invalidate();
    QCOMPARE(playback.state(), State::Invalid);
    QVERIFY(playback.boundSource());
    QVERIFY(!playback.markPlaying());
    playback.clear();
    QCOMPARE(playback.state(), State::Idle);
    QVERIFY(!playback.boundSource());
    QCOMPARE(playback.displayedRepeatCount(), 0);
}

void ItemPlaybackTest::modelGone()
{
    auto model = std::make_unique<PlaylistModel>();
    load(*model, 0, PlaylistRepeatEndMode::Pause);
    PlaylistItemPlayback playback(model.get());
    QVERIFY(playback.setItem(1));
    // The model sits on the heap so that it can be destroyed before the playback that refers to
    // it. Later calls must notice the loss instead of following a dangling pointer, and a null
    // model must fail in the same way.
    model.reset();
    QVERIFY(!playback.currentItem());
    QVERIFY(!playback.setItem(1));
    QCOMPARE(playback.state(), State::Invalid);
    PlaylistItemPlayback none(nullptr);
    QVERIFY(!none.setItem(1));
}

// Runs on a QCoreApplication, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(ItemPlaybackTest)
#include "tst_itemplayback.moc"
