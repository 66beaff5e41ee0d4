/*
 * Checks the playlist model's bulk operations and how their undo treats edits made in between.
 * Every test fills its own PlaylistModel through fill and reads the rows back with order; only the
 * clip on disk is shared. For applyBulkOperation the caller takes model.document() first and
 * passes it to recordBulkUndo afterwards, while clearPlaylist and deletePlaylist record their undo
 * themselves. undoBulkOperation then restores the old state around later changes and reports
 * through its second argument whether it kept any of them.
 */
#include "playlist/playlistmodel.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kelmar;

class BulkOperationsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void playOnceAndRepeatAll();
    void shuffleOfTwoAlwaysSwaps();
    void bgmModes();
    void blockedByLocksAndConversion();
    void nothingChangedRecordsNothing();
    void clearRestoresItemsAndGotoTargets();
    void deleteAndUndo();
    void laterMoveIsKept();
    void laterItemsFollowRestoredOnes();
    void undoRefusals();
    void deletedNumberStaysReserved();
    void clearRefusesOnAirFirst();
    void randomEditsThenUndo();
    void moveSignalsReplayToTheNewOrder();

private:
    // With the default playlist of 0 the model chooses, and in these tests the items land in
    // playlist 1, even after more playlists were created.
    QList<quint64> fill(PlaylistModel &model, int count, int playlist = 0);
    QList<quint64> order(const PlaylistModel &model, int playlist) const;
    QTemporaryDir m_dir;
};

void BulkOperationsTest::initTestCase()
{
    // Creates an empty clip.mp4 that all drafts name, so their path exists on disk.
    QVERIFY(m_dir.isValid());
    QFile file(m_dir.filePath("clip.mp4"));
    QVERIFY(file.open(QIODevice::WriteOnly));
}

QList<quint64> BulkOperationsTest::fill(PlaylistModel &model, int count, int playlist)
{
    QList<PlaylistItemDraft> drafts;
    for (int i = 0; i < count; ++i) {
        PlaylistItemDraft draft;
        draft.filePath = m_dir.filePath("clip.mp4");
        draft.mediaType = PlaylistMediaType::Video;
        draft.playlistNumber = playlist;
        drafts.append(draft);
    }
    // The ids come back in the order of the drafts, so callers can use the list as the expected
    // row order.
    return model.addItems(drafts);
}

QList<quint64> BulkOperationsTest::order(const PlaylistModel &model, int playlist) const
{
    QList<quint64> ids;
    for (int row = 0; row < model.itemCount(playlist); ++row)
        ids.append(model.itemIdAt(playlist, row));
    return ids;
}

void BulkOperationsTest::playOnceAndRepeatAll()
{
    PlaylistModel model;
    const auto ids = fill(model, 3);
    QVERIFY(model.applyBulkOperation(1, PlaylistBulkOperation::PlayOnce));
    QList<PlaylistEndMode> ends;
    for (const quint64 id : ids) {
        QCOMPARE(model.item(id)->settings.startMode, PlaylistStartMode::Play);
        ends << model.item(id)->settings.endMode;
    }
    // PlayOnce chains each item to the next and lets the last one pause, so playout ends there.
    QCOMPARE(ends, QList<PlaylistEndMode>({PlaylistEndMode::Next, PlaylistEndMode::Next,
                                           PlaylistEndMode::Pause}));
    // The spy starts after PlayOnce. RepeatAll then has only the last item to change, from Pause
    // to Next, so one signal shows that unchanged items send none.
    QSignalSpy settings(&model, &PlaylistModel::itemSettingsChanged);
    QVERIFY(model.applyBulkOperation(1, PlaylistBulkOperation::RepeatAll));
    QCOMPARE(settings.size(), 1);
    QCOMPARE(model.item(ids.at(2))->settings.endMode, PlaylistEndMode::Next);
}

void BulkOperationsTest::shuffleOfTwoAlwaysSwaps()
{
    // A plain random shuffle of two would leave them in place half the time. Twenty swaps in a row
    // by luck have a chance of 1 in 2^20, about one in a million.
    for (int round = 0; round < 20; ++round) {
        PlaylistModel model;
        const auto ids = fill(model, 2);
        QVERIFY(model.applyBulkOperation(1, PlaylistBulkOperation::Shuffle));
        QCOMPARE(order(model, 1), QList<quint64>({ids.at(1), ids.at(0)}));
    }
    PlaylistModel model;
    const auto ids = fill(model, 30);
    QVERIFY(model.applyBulkOperation(1, PlaylistBulkOperation::Shuffle));
    QList<quint64> shuffled = order(model, 1);
    // The chance that 30 shuffled items land in their old order is 1 in 30!, so this can't
    // realistically fail by luck.
    QVERIFY(shuffled != ids);
    // Ids rise in the order of adding, so sorting must give the original list back; a lost or
    // doubled item would show here.
    std::sort(shuffled.begin(), shuffled.end());
    QCOMPARE(shuffled, ids);
    for (int row = 0; row < 30; ++row)
        QCOMPARE(model.item(model.itemIdAt(1, row))->number, row + 1);
}

void BulkOperationsTest::bgmModes()
{
    PlaylistModel model;
    const auto ids = fill(model, 2);
    QSignalSpy modes(&model, &PlaylistModel::playlistModeChanged);
    QVERIFY(model.applyBulkOperation(1, PlaylistBulkOperation::ClearBgmMode));
    // Clearing a mode that isn't set succeeds without a signal.
    QCOMPARE(modes.size(), 0);
    QVERIFY(model.applyBulkOperation(1, PlaylistBulkOperation::SetBgmMode));
    QCOMPARE(model.playlistMode(1), PlaylistMode::Bgm);
    PlaylistItemSettings paused = model.item(ids.at(0))->settings;
    paused.endMode = PlaylistEndMode::Stop;
    QVERIFY(model.setItemSettings(ids.at(0), paused));
    // The playlist is already in Bgm mode, yet the operation still turns the Stop set above back
    // into Next. The mode itself doesn't change, so the count of mode signals stays at 1.
    QVERIFY(model.applyBulkOperation(1, PlaylistBulkOperation::SetBgmMode));
    QCOMPARE(model.item(ids.at(0))->settings.endMode, PlaylistEndMode::Next);
    QCOMPARE(modes.size(), 1);
    QVERIFY(!model.setPlaylistMode(1, PlaylistMode(2)));
    // Undo is refused as an argument here; it goes through undoBulkOperation.
    QVERIFY(!model.applyBulkOperation(1, PlaylistBulkOperation::Undo));
    // Playlist 9 doesn't exist.
    QVERIFY(!model.applyBulkOperation(9, PlaylistBulkOperation::PlayOnce));
}

void BulkOperationsTest::blockedByLocksAndConversion()
{
    PlaylistModel model;
    const auto ids = fill(model, 2);
    model.setItemSettingsLocked(ids.at(0), true);
    QVERIFY(!model.applyBulkOperation(1, PlaylistBulkOperation::RepeatAll));
    // The second item isn't locked but must be unchanged too: one locked item stops the operation
    // for the whole playlist.
    QCOMPARE(model.item(ids.at(1))->settings.endMode, PlaylistEndMode::Pause);
    model.setItemSettingsLocked(ids.at(0), false);
    const quint64 pending = model.addPendingFileItem("/x/a.mp4", 1, PlaylistSourceType::File);
    // An item that is still pending blocks the operation just as a lock does, until it is removed
    // or its conversion completes.
    QVERIFY(!model.applyBulkOperation(1, PlaylistBulkOperation::RepeatAll));
    QVERIFY(model.removeItem(pending));
    const quint64 pdf = model.addPendingFileItem("/x/s.pdf", 1, PlaylistSourceType::Pdf);
    QVERIFY(model.completeDocumentConversion(pdf));
    QVERIFY(model.applyBulkOperation(1, PlaylistBulkOperation::PlayOnce));
    // The converted PDF is now the last row, so it takes the Pause, and the clip before it gets
    // Next.
    QCOMPARE(model.item(pdf)->settings.endMode, PlaylistEndMode::Pause);
    QCOMPARE(model.item(ids.at(1))->settings.endMode, PlaylistEndMode::Next);
}

void BulkOperationsTest::nothingChangedRecordsNothing()
{
    PlaylistModel model;
    fill(model, 3);
    // The snapshot has to be taken before the operation, since undo goes back to what it holds.
    PlaylistDocument before = model.document();
    QVERIFY(model.applyBulkOperation(1, PlaylistBulkOperation::RepeatAll));
    model.recordBulkUndo(before, 1);
    QVERIFY(model.hasBulkUndo());
    QSignalSpy available(&model, &PlaylistModel::bulkUndoAvailableChanged);
    before = model.document();
    QVERIFY(model.applyBulkOperation(1, PlaylistBulkOperation::RepeatAll));
    // The second RepeatAll changed nothing, so recording it must not replace the undo of the
    // first. Otherwise the undo below would lead back to Next instead of Pause.
    model.recordBulkUndo(before, 1);
    QCOMPARE(available.size(), 0);
    QVERIFY(model.hasBulkUndo());
    QVERIFY(model.undoBulkOperation());
    // The first item of a new model has id 1.
    QCOMPARE(model.item(1)->settings.endMode, PlaylistEndMode::Pause);
    QCOMPARE(model.item(1)->settings.startMode, PlaylistStartMode::Pause);
}

void BulkOperationsTest::clearRestoresItemsAndGotoTargets()
{
    PlaylistModel model;
    const int other = model.createPlaylist();
    const auto targets = fill(model, 2);
    const auto pointers = fill(model, 2, other);
    // Items in the other playlist jump to items in playlist 1, so clearing playlist 1 also touches
    // settings outside it.
    for (int i = 0; i < 2; ++i) {
        PlaylistItemSettings s;
        s.endMode = PlaylistEndMode::Goto;
        s.gotoTargetItemId = targets.at(i);
        QVERIFY(model.setItemSettings(pointers.at(i), s));
    }
    QVERIFY(model.clearPlaylist(1));
    QCOMPARE(model.itemCount(1), 0);
    // A target of 0 means none: clearing takes the reference out along with the item it named.
    QCOMPARE(model.item(pointers.at(0))->settings.gotoTargetItemId, quint64(0));
    // The operator points the second one elsewhere meanwhile.
    PlaylistItemSettings s = model.item(pointers.at(1))->settings;
    s.gotoTargetItemId = pointers.at(0);
    QVERIFY(model.setItemSettings(pointers.at(1), s));

    bool kept = false;
    QString error;
    QVERIFY2(model.undoBulkOperation(&error, &kept), qPrintable(error));
    // Set because the second pointer was changed after the clear and the undo left that change
    // alone.
    QVERIFY(kept);
    QCOMPARE(order(model, 1), targets);
    // The untouched pointer gets its old target back, while the edited one keeps the operator's
    // choice.
    QCOMPARE(model.item(pointers.at(0))->settings.gotoTargetItemId, targets.at(0));
    QCOMPARE(model.item(pointers.at(1))->settings.gotoTargetItemId, pointers.at(0));
    // The clip still exists on disk, yet a restored item counts as offline directly after the
    // undo.
    QVERIFY(model.isItemOffline(targets.at(0)));
    // A successful undo uses up its record.
    QVERIFY(!model.hasBulkUndo());
}

void BulkOperationsTest::deleteAndUndo()
{
    PlaylistModel model;
    const int second = model.createPlaylist();
    // A third playlist puts the deleted one in the middle, so the test can tell a return to its
    // old place from one at the end.
    model.createPlaylist();
    const auto ids = fill(model, 2, second);
    QVERIFY(model.setPlaylistMode(second, PlaylistMode::Bgm));
    QVERIFY(model.deletePlaylist(second));
    QCOMPARE(model.playlists().size(), 2);
    // All three signals write to one list, so their order is checked too. The playlist must be
    // announced before its items, or a receiver would get items for a playlist it doesn't know.
    // The connections are made after the delete, so its signals stay out.
    QStringList signalsSeen;
    connect(&model, &PlaylistModel::playlistAdded, this, [&](int n) { signalsSeen << QStringLiteral("playlistAdded %1").arg(n); });
    connect(&model, &PlaylistModel::itemAdded, this, [&](qulonglong id) { signalsSeen << QStringLiteral("itemAdded %1").arg(id); });
    connect(&model, &PlaylistModel::bulkUndoAvailableChanged, this, [&](bool on) { signalsSeen << QStringLiteral("undo %1").arg(on); });
    QVERIFY(model.undoBulkOperation());
    QCOMPARE(signalsSeen, QStringList({"playlistAdded 2", "itemAdded 1", "itemAdded 2", "undo 0"}));
    QCOMPARE(model.playlists().at(1).number, second);
    QCOMPARE(model.playlistMode(second), PlaylistMode::Bgm);
    QCOMPARE(order(model, second), ids);
}

void BulkOperationsTest::laterMoveIsKept()
{
    PlaylistModel model;
    const auto ids = fill(model, 5);
    const PlaylistDocument before = model.document();
    QVERIFY(model.applyBulkOperation(1, PlaylistBulkOperation::Shuffle));
    model.recordBulkUndo(before, 1);
    // Moves the first row to the last of five, so the order differs from the one the shuffle left.
    QVERIFY(model.moveItem(model.itemIdAt(1, 0), 4));
    const QList<quint64> moved = order(model, 1);
    bool kept = false;
    QVERIFY(model.undoBulkOperation(nullptr, &kept));
    QVERIFY(kept);
    // The operator's later order wins over the old one, but the end mode below is still the Pause
    // from before the shuffle.
    QCOMPARE(order(model, 1), moved);
    QCOMPARE(model.item(ids.at(0))->settings.endMode, PlaylistEndMode::Pause);

    // Without the later move the order comes back.
    const PlaylistDocument again = model.document();
    QVERIFY(model.applyBulkOperation(1, PlaylistBulkOperation::Shuffle));
    model.recordBulkUndo(again, 1);
    QVERIFY(model.undoBulkOperation(nullptr, &kept));
    // With no edit after the shuffle nothing is kept, and the flag must be cleared although the
    // earlier undo set it.
    QVERIFY(!kept);
    QCOMPARE(order(model, 1), moved);
}

void BulkOperationsTest::laterItemsFollowRestoredOnes()
{
    PlaylistModel model;
    const auto ids = fill(model, 3);
    QVERIFY(model.clearPlaylist(1));
    const auto later = fill(model, 2);
    QVERIFY(model.undoBulkOperation());
    // The restored items take the first rows and those added meanwhile follow, with numbers
    // running from 1 to 5 again.
    QCOMPARE(order(model, 1), ids + later);
    for (int row = 0; row < 5; ++row)
        QCOMPARE(model.item(model.itemIdAt(1, row))->number, row + 1);
}

void BulkOperationsTest::undoRefusals()
{
    PlaylistModel model;
    QString error;
    QVERIFY(!model.undoBulkOperation(&error));
    QCOMPARE(error, QStringLiteral("There is no playlist bulk operation to undo."));
    const auto ids = fill(model, 3);
    const PlaylistDocument before = model.document();
    QVERIFY(model.applyBulkOperation(1, PlaylistBulkOperation::RepeatAll));
    model.recordBulkUndo(before, 1);
    // An item on air blocks the undo. The record survives the refusal, since the same undo
    // succeeds at the end of this test.
    model.setOnAirItem(ids.at(0));
    QVERIFY(!model.undoBulkOperation(&error));
    QCOMPARE(error, QStringLiteral("Stop playout and wait for document imports before undoing."));
    model.clearOnAirItem();
    // A cued item and one open for editing don't block the undo as an on-air item does.
    model.setCueItem(ids.at(1), PlaylistCueState::Ready, QString());
    model.setEditItem(ids.at(2));
    QVERIFY(model.undoBulkOperation(&error));
}

void BulkOperationsTest::deletedNumberStaysReserved()
{
    PlaylistModel model;
    model.createPlaylist();
    const int third = model.createPlaylist();
    QVERIFY(model.deletePlaylist(third));
    // Number 3 is not given out again while its playlist can still come back, so the undo restores
    // it without a clash and the model ends with 1 to 4.
    QCOMPARE(model.createPlaylist(), 4);
    QVERIFY(model.undoBulkOperation());
    QCOMPARE(model.playlists().size(), 4);
}

void BulkOperationsTest::clearRefusesOnAirFirst()
{
    // Clearing used to remove items one by one and stop at the ON AIR item with no undo.
    PlaylistModel model;
    const auto ids = fill(model, 3);
    // The last row is on air, so a clear that worked through the rows in turn would remove two
    // items before noticing. All three must still be there.
    model.setOnAirItem(ids.at(2));
    QVERIFY(!model.clearPlaylist(1));
    QCOMPARE(order(model, 1), ids);
    QVERIFY(!model.deletePlaylist(1));
    QVERIFY(!model.hasBulkUndo());
    // Taken off air first, so the next refusal can only come from this being the last playlist.
    model.clearOnAirItem();
    QVERIFY(!model.deletePlaylist(1)); // the only playlist
    QCOMPARE(order(model, 1), ids);
}

void BulkOperationsTest::randomEditsThenUndo()
{
    // The fixed seed repeats the same choices of operation, row and edit on each run.
    QRandomGenerator random(7);
    for (int round = 0; round < 30; ++round) {
        PlaylistModel model;
        const int second = model.createPlaylist();
        const auto ids = fill(model, 6);
        fill(model, 2, second);
        const PlaylistDocument before = model.document();
        // Picks one of the four lowest enum values.
        const auto op = static_cast<PlaylistBulkOperation>(random.bounded(4));
        QVERIFY(model.applyBulkOperation(1, op));
        model.recordBulkUndo(before, 1);
        // Playlist 1 starts with six items and three edits remove at most three, so at least three
        // remain. The bound passed to random is therefore never 0.
        for (int edit = 0; edit < 3; ++edit) {
            const quint64 id = model.itemIdAt(1, random.bounded(model.itemCount(1)));
            switch (random.bounded(3)) {
            case 0: model.removeItem(id); break;
            case 1: model.moveItemToPlaylist(id, second, 0); break;
            default: fill(model, 1); break;
            }
        }
        QString error;
        bool kept = false;
        QVERIFY2(model.undoBulkOperation(&error, &kept), qPrintable(error));
        // The operation may have switched the mode, in which case the undo has to switch it back.
        QCOMPARE(model.playlistMode(1), PlaylistMode::Standard);
        for (const int playlist : {1, second}) {
            for (int row = 0; row < model.itemCount(playlist); ++row) {
                const auto record = model.item(model.itemIdAt(playlist, row));
                QVERIFY(record);
                // Whatever mix of edits came before, rows must be numbered from 1 without gaps and
                // each record must name the playlist it is listed in.
                QCOMPARE(record->number, row + 1);
                QCOMPARE(record->playlistNumber, playlist);
                // Only original items still in playlist 1 are checked; those moved to the other
                // playlist are skipped.
                if (ids.contains(record->id) && playlist == 1)
                    QCOMPARE(record->settings.endMode, PlaylistEndMode::Pause);
            }
        }
        QVERIFY(PlaylistModel::validateDocument(model.document(), &error));
    }
}

void BulkOperationsTest::moveSignalsReplayToTheNewOrder()
{
    // A receiver that applies each itemMoved to its own copy of the rows ends with the model's.
    PlaylistModel model;
    const auto ids = fill(model, 40);
    QList<quint64> mirror = ids;
    connect(&model, &PlaylistModel::itemMoved, this, [&](qulonglong id, int from, int to) {
        // Compared before the move is applied, so each signal's from row must fit the order after
        // all earlier signals. Row numbers taken from the order at the start would fail here.
        QCOMPARE(mirror.at(from), quint64(id));
        mirror.move(from, to);
    });
    const PlaylistDocument before = model.document();
    QVERIFY(model.applyBulkOperation(1, PlaylistBulkOperation::Shuffle));
    // Checked after the shuffle and again after the undo, as both must send moves that can be
    // replayed.
    QCOMPARE(mirror, order(model, 1));
    model.recordBulkUndo(before, 1);
    QVERIFY(model.undoBulkOperation());
    QCOMPARE(mirror, ids);
    QCOMPARE(order(model, 1), ids);
}

// The model needs no widgets, so the test runs without a display.
QTEST_GUILESS_MAIN(BulkOperationsTest)
#include "tst_bulkoperations.moc"
