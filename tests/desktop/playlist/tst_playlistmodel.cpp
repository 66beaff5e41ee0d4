/*
 * Drives a PlaylistModel through its public calls and checks return values, stored records and the
 * exact order of its signals. Each test builds a model of its own, fills it from drafts that point
 * at clip files in a shared temporary directory, and mostly records signals as text so that a
 * whole sequence can be compared at once. checkInvariants walks a model row by row and then
 * compares it with its exported document; several tests end with it. The last test calls it after
 * each of up to 1500 random operations, so new rules about numbering or references belong there.
 */
#include "playlistfixtures.h"

#include "playlist/playlistmodel.h"
#include "playlist/uuidtext.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

using namespace kelmar;

namespace {
// Every model signal as one line of text, in emission order.
void connectOrder(PlaylistModel *model, QStringList *order)
{
    // The model is also the context object, so the connections end with it. The lambdas keep the
    // bare list pointer: the list must stay alive for as long as the model can emit. A test that
    // calls order.clear() keeps the connections and starts a fresh sequence.
    QObject::connect(model, &PlaylistModel::itemAdded, model, [order](qulonglong id) { *order << QStringLiteral("itemAdded %1").arg(id); });
    QObject::connect(model, &PlaylistModel::itemRemoved, model, [order](qulonglong id, int row) { *order << QStringLiteral("itemRemoved %1 %2").arg(id).arg(row); });
    QObject::connect(model, &PlaylistModel::itemMoved, model, [order](qulonglong id, int a, int b) { *order << QStringLiteral("itemMoved %1 %2 %3").arg(id).arg(a).arg(b); });
    QObject::connect(model, &PlaylistModel::itemMovedToPlaylist, model, [order](qulonglong id, int p, int r, int q, int s) { *order << QStringLiteral("itemMovedToPlaylist %1 %2 %3 %4 %5").arg(id).arg(p).arg(r).arg(q).arg(s); });
    QObject::connect(model, &PlaylistModel::itemCopiedToPlaylist, model, [order](qulonglong a, qulonglong b, int p, int r) { *order << QStringLiteral("itemCopiedToPlaylist %1 %2 %3 %4").arg(a).arg(b).arg(p).arg(r); });
    QObject::connect(model, &PlaylistModel::itemChanged, model, [order](qulonglong id) { *order << QStringLiteral("itemChanged %1").arg(id); });
    // Only the id is written down, not the settings, so a test that cares about the values has to
    // read them back through item().
    QObject::connect(model, &PlaylistModel::itemSettingsChanged, model, [order](qulonglong id, PlaylistItemSettings) { *order << QStringLiteral("itemSettingsChanged %1").arg(id); });
    // Booleans end up as 0 or 1 in the text, so an expected line such as "itemSettingsLockChanged
    // 1 0" reads as item 1, lock off.
    QObject::connect(model, &PlaylistModel::itemSettingsLockChanged, model, [order](qulonglong id, bool on) { *order << QStringLiteral("itemSettingsLockChanged %1 %2").arg(id).arg(on); });
    QObject::connect(model, &PlaylistModel::itemConversionStateChanged, model, [order](qulonglong id) { *order << QStringLiteral("itemConversionStateChanged %1").arg(id); });
    QObject::connect(model, &PlaylistModel::itemReplaced, model, [order](qulonglong id) { *order << QStringLiteral("itemReplaced %1").arg(id); });
    QObject::connect(model, &PlaylistModel::countChanged, model, [order](int n) { *order << QStringLiteral("countChanged %1").arg(n); });
    QObject::connect(model, &PlaylistModel::onAirStateChanged, model, [order](qulonglong a, qulonglong b) { *order << QStringLiteral("onAirStateChanged %1 %2").arg(a).arg(b); });
    QObject::connect(model, &PlaylistModel::cueStateChanged, model, [order](qulonglong a, qulonglong b) { *order << QStringLiteral("cueStateChanged %1 %2").arg(a).arg(b); });
    QObject::connect(model, &PlaylistModel::dskStateChanged, model, [order](qulonglong a, qulonglong b) { *order << QStringLiteral("dskStateChanged %1 %2").arg(a).arg(b); });
    QObject::connect(model, &PlaylistModel::editStateChanged, model, [order](qulonglong a, qulonglong b) { *order << QStringLiteral("editStateChanged %1 %2").arg(a).arg(b); });
    QObject::connect(model, &PlaylistModel::bgmStateChanged, model, [order](qulonglong a, qulonglong b) { *order << QStringLiteral("bgmStateChanged %1 %2").arg(a).arg(b); });
    QObject::connect(model, &PlaylistModel::playlistAdded, model, [order](int n) { *order << QStringLiteral("playlistAdded %1").arg(n); });
    QObject::connect(model, &PlaylistModel::playlistRemoved, model, [order](int n) { *order << QStringLiteral("playlistRemoved %1").arg(n); });
    QObject::connect(model, &PlaylistModel::playlistOrderChanged, model, [order] { *order << QStringLiteral("playlistOrderChanged"); });
    QObject::connect(model, &PlaylistModel::activePlaylistChanged, model, [order](int a, int b) { *order << QStringLiteral("activePlaylistChanged %1 %2").arg(a).arg(b); });
    QObject::connect(model, &PlaylistModel::modelReset, model, [order] { *order << QStringLiteral("modelReset"); });
    QObject::connect(model, &PlaylistModel::macrosChanged, model, [order] { *order << QStringLiteral("macrosChanged"); });
    QObject::connect(model, &PlaylistModel::bulkUndoAvailableChanged, model, [order](bool on) { *order << QStringLiteral("bulkUndoAvailableChanged %1").arg(on); });
}
} // namespace

// Qt Test runs the private slots in declaration order, with initTestCase first. The only state the
// slots share is m_dir, so a test can be added, moved or run alone as long as it leaves the clip
// files in place.
class PlaylistModelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void newModel();
    void playlists();
    void addItemsAllOrNothing();
    void addItemsSkippingInvalid();
    void draftRules();
    void pendingItems();
    void removeItemSignalsAndMends();
    void removeItemDropsItsLock();
    void replaceItemDropsItsLockAndRefusesBgm();
    void moves();
    void copyKeepsTargetAndDuration();
    void numbersAfterInsertionsAtTheTop();
    void replaceConvertingPlaceholder();
    void headerEdits();
    void roles();
    void repeatCountersAndConversion();
    void settingsChanges();
    void importRefusesWhileReferenced();
    void importWithoutMissingSetTouchesNoDisk();
    void snapshotImportReproducesTheModel();
    void randomOperationsKeepInvariants();

private:
    // Playlist 0 matches no playlist, and such a draft lands in the active one.
    PlaylistItemDraft fileDraft(int n, int playlist = 0) const;
    // Holds the clip files and deletes them together with the test object, after the last slot has
    // run.
    QTemporaryDir m_dir;
};

// Creates the files that the drafts refer to. If a check fails here, Qt Test skips the test
// functions, which would otherwise fail for want of their clips.
void PlaylistModelTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The 8 must match the modulo in fileDraft, or drafts would name files that were not created.
    for (int i = 0; i < 8; ++i) {
        QFile file(m_dir.filePath(QStringLiteral("clip%1.mp4").arg(i)));
        // Opening for writing is enough to create an empty file, and the QFile closes it at the
        // end of the pass. The tests need paths that exist, not playable media.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
}

// Wraps n around the eight clips, so callers may pass a running counter: n = 9 gives clip1.mp4.
// Two drafts can therefore share a path, which the model accepts.
PlaylistItemDraft PlaylistModelTest::fileDraft(int n, int playlist) const
{
    PlaylistItemDraft draft;
    draft.filePath = m_dir.filePath(QStringLiteral("clip%1.mp4").arg(n % 8));
    draft.mediaType = PlaylistMediaType::Video;
    draft.playlistNumber = playlist;
    return draft;
}

// Checks the rules that must hold between any two operations. The QVERIFY and QCOMPARE macros
// return from this function only, so a caller that wants to stop at a failure has to ask
// QTest::currentTestFailed() itself.
static void checkInvariants(const PlaylistModel &model)
{
    const QList<PlaylistRecord> playlists = model.playlists();
    QVERIFY(!playlists.isEmpty());
    QSet<int> numbers;
    QSet<quint64> ids;
    bool activeFound = false;
    // The rows are read one by one before anything walks the whole document.
    for (const PlaylistRecord &playlist : playlists) {
        QVERIFY(!numbers.contains(playlist.number));
        numbers.insert(playlist.number);
        activeFound = activeFound || playlist.number == model.activePlaylistNumber();
        for (int row = 0; row < model.itemCount(playlist.number); ++row) {
            const quint64 id = model.itemIdAt(playlist.number, row);
            // Id 0 stands for "no item", and an id may occur once in the whole model, not just
            // once per playlist.
            QVERIFY(id != 0 && !ids.contains(id));
            ids.insert(id);
            const auto record = model.item(id);
            QVERIFY(record);
            // Numbers are the row plus one and restart in each playlist. They are read both
            // through the record and through itemNumber(), since both ways have to agree after
            // rows above have shifted.
            QCOMPARE(record->number, row + 1);
            QCOMPARE(record->playlistNumber, playlist.number);
            QCOMPARE(model.itemNumber(id), row + 1);
            QCOMPARE(model.rowOf(id), row);
            const quint64 target = record->settings.gotoTargetItemId;
            // A goto target is 0 or a living item. It need not be in the same playlist, so the
            // lookup goes through the whole model.
            QVERIFY(target == 0 || model.item(target));
        }
    }
    QVERIFY(activeFound);
    const PlaylistDocument doc = model.document();
    // The next id must lie above those in use, or a later item would be given an id that already
    // exists.
    for (const quint64 id : std::as_const(ids))
        QVERIFY(id < doc.nextItemId);
    // A role may outlive neither the item it names nor the playlist that held it: it is 0 or one
    // of the ids collected above.
    for (const quint64 role : {model.onAirItemId(), model.cueItemId(), model.dskItemId(),
                               model.editItemId(), model.bgmItemId()})
        QVERIFY(role == 0 || ids.contains(role));
    // Since the collected ids are distinct, equal sizes mean the document holds no item that the
    // rows did not reach.
    QCOMPARE(qsizetype(ids.size()), doc.items.size());
}

void PlaylistModelTest::newModel()
{
    PlaylistModel model;
    QCOMPARE(model.playlists().size(), 1);
    // A new model is not empty: it starts with playlist 1, unnamed and in standard mode, and that
    // playlist is active.
    QCOMPARE(model.playlists().at(0), PlaylistRecord({1, QString(), PlaylistMode::Standard, false}));
    QCOMPARE(model.activePlaylistNumber(), 1);
    QCOMPARE(model.activePlaylistItemCount(), 0);
    // Ids count from 1, which leaves 0 free to mean "none".
    QCOMPARE(model.document().nextItemId, quint64(1));
    QCOMPARE(model.manualCrossfadeDurationMs(), 1000);
    QVERIFY(!parseUuidText(model.documentId()).isNull());
    // Out-of-range durations are clamped instead of refused: 50 becomes 100 and 70000 becomes
    // 60000.
    model.setManualCrossfadeDuration(50);
    QCOMPARE(model.manualCrossfadeDurationMs(), 100);
    model.setManualCrossfadeDuration(70000);
    QCOMPARE(model.manualCrossfadeDurationMs(), 60000);
}

void PlaylistModelTest::playlists()
{
    PlaylistModel model;
    QStringList order;
    connectOrder(&model, &order);
    QCOMPARE(model.createPlaylist(), 2);
    // Creating a playlist does not activate it.
    QCOMPARE(model.activePlaylistNumber(), 1);
    QVERIFY(model.removePlaylist(2));
    QCOMPARE(model.createPlaylist(), 2);
    QCOMPARE(model.createPlaylist(), 3);
    QVERIFY(!model.removePlaylist(9));
    QVERIFY(model.movePlaylist(3, 0));
    // Repeating a move that is already in effect succeeds but emits nothing, which is why the
    // expected list holds one playlistOrderChanged for two calls. Position 3 is past the end of
    // three playlists and is refused.
    QVERIFY(model.movePlaylist(3, 0));
    QVERIFY(!model.movePlaylist(3, 3));
    QCOMPARE(model.playlists().at(0).number, 3);
    QCOMPARE(model.playlists().at(2).number, 2);
    QCOMPARE(order, QStringList({"playlistAdded 2", "playlistRemoved 2", "playlistAdded 2", "playlistAdded 3",
                                 "playlistOrderChanged"}));
    // Puts [3, 1, 2] back into [1, 2, 3], the order the next checks start from.
    QVERIFY(model.movePlaylist(3, 2));

    // Removing the active first playlist of [1, 2, 3] activates 2; removing active 3 activates 2.
    order.clear();
    QVERIFY(model.removePlaylist(1));
    // The new active playlist is announced before the old one is reported as removed, so at no
    // point is a removed playlist the active one for a listener. The count is 0 because playlist 2
    // is empty.
    QCOMPARE(order, QStringList({"activePlaylistChanged 1 2", "countChanged 0", "playlistRemoved 1"}));
    QVERIFY(model.setActivePlaylist(3));
    QVERIFY(model.removePlaylist(3));
    QCOMPARE(model.activePlaylistNumber(), 2);
    // The last playlist cannot be removed, since a model must have an active one.
    QVERIFY(!model.removePlaylist(2));
    QVERIFY(model.addItems({fileDraft(0)}).size() == 1);
    // Only playlist 2 is left, yet the new one gets 3 and not the free number 1.
    QCOMPARE(model.createPlaylist(), 3);
    // Another playlist exists now, so this refusal comes from the item that playlist 2 holds.
    QVERIFY(!model.removePlaylist(2));

    order.clear();
    // Playlist names keep their outer spaces, unlike item names, which are trimmed. Neither the
    // rename nor the crossfade switch below shows up in the recorded signals.
    QVERIFY(model.renamePlaylist(3, QStringLiteral(" Music ")));
    QVERIFY(model.renamePlaylist(3, QStringLiteral(" Music ")));
    QCOMPARE(model.playlistName(3), QStringLiteral(" Music "));
    QVERIFY(!model.renamePlaylist(8, QString()));
    QVERIFY(model.setActivePlaylist(3));
    QVERIFY(model.setActivePlaylist(3));
    QVERIFY(!model.setActivePlaylist(8));
    model.setPlaylistManualCrossfadeEnabled(3, true);
    // An unknown playlist number is ignored without a signal.
    model.setPlaylistManualCrossfadeEnabled(8, true);
    QVERIFY(model.isPlaylistManualCrossfadeEnabled(3));
    QCOMPARE(order, QStringList({"activePlaylistChanged 2 3", "countChanged 0"}));
}

// addItems checks the whole list before it changes anything. One bad draft leaves no items, no
// signals and no used-up ids behind.
void PlaylistModelTest::addItemsAllOrNothing()
{
    PlaylistModel model;
    QStringList order;
    connectOrder(&model, &order);
    PlaylistItemDraft bad = fileDraft(2);
    // A volume of 61 is enough to make the third draft invalid, while the two before it would pass
    // on their own.
    bad.settings.nominalVolumeTenthsDb = 61;
    QVERIFY(model.addItems({fileDraft(0), fileDraft(1), bad}).isEmpty());
    QVERIFY(order.isEmpty());
    QCOMPARE(model.document().nextItemId, quint64(1));

    // Playlist 7 does not exist, so the second draft falls back to the active playlist and becomes
    // number 2 between its neighbours.
    const QList<quint64> ids = model.addItems({fileDraft(0), fileDraft(1, 7), fileDraft(2)});
    QCOMPARE(ids, QList<quint64>({1, 2, 3}));
    // One itemAdded for each item, then a single countChanged with the final count.
    QCOMPARE(order, QStringList({"itemAdded 1", "itemAdded 2", "itemAdded 3", "countChanged 3"}));
    for (int row = 0; row < 3; ++row)
        QCOMPARE(model.item(ids.at(row))->number, row + 1);
    QCOMPARE(model.item(1)->displayName, QStringLiteral("clip0.mp4"));

    PlaylistItemDraft gotoDraft = fileDraft(3);
    gotoDraft.settings.gotoTargetItemId = 4; // the first draft of the same list
    // The first draft would become item 4, but the target has to be in the model before the call,
    // so the list is refused as a whole. Target 2 already exists and passes.
    QVERIFY(model.addItems({fileDraft(4), gotoDraft}).isEmpty());
    gotoDraft.settings.gotoTargetItemId = 2;
    QCOMPARE(model.addItems({gotoDraft}), QList<quint64>({4}));
    checkInvariants(model);
}

// Here drafts are judged one after another, and a bad one is dropped without costing the others. A
// skipped draft uses up no id: the third draft becomes item 2.
void PlaylistModelTest::addItemsSkippingInvalid()
{
    PlaylistModel model;
    PlaylistItemDraft bad = fileDraft(1);
    // A directory exists on disk but does not count as a media file.
    bad.filePath = m_dir.path();
    PlaylistItemDraft gotoEarlier = fileDraft(2);
    // Item 1 does not exist when the call starts. It is accepted as a target because the first
    // draft has been added by the time this one is checked, where addItems would refuse the list.
    gotoEarlier.settings.gotoTargetItemId = 1;
    QStringList order;
    connectOrder(&model, &order);
    QCOMPARE(model.addItemsSkippingInvalid({fileDraft(0), bad, gotoEarlier}), QList<quint64>({1, 2}));
    QCOMPARE(order, QStringList({"itemAdded 1", "itemAdded 2", "countChanged 2"}));
    QCOMPARE(model.item(2)->settings.gotoTargetItemId, quint64(1));
}

void PlaylistModelTest::draftRules()
{
    PlaylistModel model;
    PlaylistItemDraft live;
    live.sourceType = PlaylistSourceType::Uvc;
    live.filePath = QStringLiteral("network-video://HOST (Cam)");
    live.displayName = QStringLiteral("Cam");
    live.mediaType = PlaylistMediaType::Video;
    // A live source cannot start paused. In a draft the mode is quietly changed to Play, whereas
    // setItemSettings refuses the same value on an existing live item.
    live.settings.startMode = PlaylistStartMode::Pause;
    const auto ids = model.addItems({live});
    QCOMPARE(ids.size(), 1);
    QCOMPARE(model.item(ids.at(0))->settings.startMode, PlaylistStartMode::Play);
    // The path of a live source names no local file and is stored unchanged.
    QCOMPARE(model.item(ids.at(0))->filePath, live.filePath);
    // A file draft without a name takes its file name, but a live source has none to fall back on,
    // so an empty name makes the draft invalid.
    live.displayName.clear();
    QVERIFY(model.addItems({live}).isEmpty());
}

void PlaylistModelTest::pendingItems()
{
    PlaylistModel model;
    // Pending items must be of a kind that needs conversion or analysis, have a path and name an
    // existing playlist. Playlist 5 is refused here, with no fallback to the active one as in
    // addItems. Failure is reported as id 0.
    QCOMPARE(model.addPendingFileItem("/x/cam", 1, PlaylistSourceType::Uvc), quint64(0));
    QCOMPARE(model.addPendingFileItem(QString(), 1, PlaylistSourceType::File), quint64(0));
    QCOMPARE(model.addPendingFileItem("/x/a.mp4", 5, PlaylistSourceType::File), quint64(0));
    const quint64 pdf = model.addPendingFileItem("/x/slides.pdf", 1, PlaylistSourceType::Pdf);
    // The name of a pending document drops the extension, while an ordinary file item keeps it, as
    // in clip0.mp4.
    QCOMPARE(model.item(pdf)->displayName, QStringLiteral("slides"));
    QCOMPARE(model.item(pdf)->mediaType, PlaylistMediaType::Pdf);
    QCOMPARE(model.conversionState(pdf)->stage, 5);
    // Each kind of pending item has its own way to finish: analysis cannot complete a PDF, and
    // document conversion cannot complete a plain file. After a wrong call the item stays pending,
    // so the right call still works.
    QVERIFY(!model.completeMediaAnalysis(pdf, PlaylistMediaType::Video, 1000));
    QStringList order;
    connectOrder(&model, &order);
    QVERIFY(model.completeDocumentConversion(pdf));
    // The conversion state goes first, so a listener to itemReplaced or itemChanged already finds
    // an item that is no longer converting.
    QCOMPARE(order, QStringList({QStringLiteral("itemConversionStateChanged %1").arg(pdf),
                                 QStringLiteral("itemReplaced %1").arg(pdf), QStringLiteral("itemChanged %1").arg(pdf)}));
    QVERIFY(!model.isItemConverting(pdf));

    const quint64 file = model.addPendingFileItem("/x/a.mp4", 1, PlaylistSourceType::File);
    QVERIFY(!model.completeDocumentConversion(file));
    // A duration of 0 is refused and the item keeps waiting, as the successful call on the next
    // line shows.
    QVERIFY(!model.completeMediaAnalysis(file, PlaylistMediaType::Video, 0));
    QVERIFY(model.completeMediaAnalysis(file, PlaylistMediaType::Video, 30000));
    // The measured duration becomes the out point. The still image below has no duration, so its
    // out point stays unset.
    QCOMPARE(model.item(file)->settings.outPointMs, std::optional<qint64>(30000));
    const quint64 still = model.addPendingFileItem("/x/b.png", 1, PlaylistSourceType::File);
    QVERIFY(model.completeMediaAnalysis(still, PlaylistMediaType::StillImage, std::nullopt));
    QVERIFY(!model.item(still)->settings.outPointMs);
}

// Removing an item must leave nothing that points at it. Goto targets are reset and the cue and
// DSK roles released first; the on-air and background music items are refused instead.
void PlaylistModelTest::removeItemSignalsAndMends()
{
    PlaylistModel model;
    const auto ids = model.addItems({fileDraft(0), fileDraft(1), fileDraft(2), fileDraft(3)});
    PlaylistItemSettings pointing;
    pointing.gotoTargetItemId = ids.at(0);
    // Items 3 and 4 both jump to item 1, so two records have to be mended by the one removal.
    QVERIFY(model.setItemSettings(ids.at(2), pointing));
    QVERIFY(model.setItemSettings(ids.at(3), pointing));
    model.setCueItem(ids.at(0), PlaylistCueState::Loading, QString());
    model.setDskItem(ids.at(0));
    QStringList order;
    connectOrder(&model, &order);
    QVERIFY(model.removeItem(ids.at(0)));
    // The repairs come before itemRemoved. A listener that reacts to the removal finds no setting
    // or role that still names item 1.
    QCOMPARE(order, QStringList({"itemChanged 3", "itemSettingsChanged 3", "itemChanged 4", "itemSettingsChanged 4",
                                 "cueStateChanged 1 0", "dskStateChanged 1 0", "itemRemoved 1 0", "countChanged 3"}));
    QCOMPARE(model.item(ids.at(2))->settings.gotoTargetItemId, quint64(0));
    model.setOnAirItem(ids.at(1));
    model.setBgmItem(ids.at(2));
    QVERIFY(!model.removeItem(ids.at(1)));
    QVERIFY(!model.removeItem(ids.at(2)));
    QVERIFY(!model.removeItem(99));
    checkInvariants(model);
}

// An item being edited may be removed. Its edit role and its settings lock go with it, in that
// order, and both before itemRemoved.
void PlaylistModelTest::removeItemDropsItsLock()
{
    PlaylistModel model;
    const auto ids = model.addItems({fileDraft(0), fileDraft(1)});
    model.setEditItem(ids.at(0));
    model.setItemSettingsLocked(ids.at(0), true);
    QStringList order;
    connectOrder(&model, &order);
    QVERIFY(model.removeItem(ids.at(0)));
    QCOMPARE(order, QStringList({"editStateChanged 1 0", "itemSettingsLockChanged 1 0", "itemRemoved 1 0",
                                 "countChanged 1"}));
    // A stale lock used to block every later import.
    QString error;
    // importDocument refuses while an item's settings are locked, so success here proves that the
    // lock of the removed item is gone.
    QVERIFY2(model.importDocument(fixtures::document(2), &error), qPrintable(error));
}

void PlaylistModelTest::replaceItemDropsItsLockAndRefusesBgm()
{
    PlaylistModel model;
    const auto ids = model.addItems({fileDraft(0), fileDraft(1)});
    model.setBgmItem(ids.at(1));
    // The music item may not be replaced, and the refusal shows as an empty id list.
    QVERIFY(model.replaceItem(ids.at(1), {fileDraft(2)}).isEmpty());
    model.setItemSettingsLocked(ids.at(0), true);
    QSignalSpy locks(&model, &PlaylistModel::itemSettingsLockChanged);
    // The first replacement takes over the id of the old item. The lock would therefore stay
    // attached to new content unless the model released it, which it announces once with false.
    QCOMPARE(model.replaceItem(ids.at(0), {fileDraft(3)}), QList<quint64>({ids.at(0)}));
    QCOMPARE(locks.size(), 1);
    QCOMPARE(locks.at(0).at(1).toBool(), false);
    QVERIFY(!model.isItemSettingsLocked(ids.at(0)));
    // An import is refused as long as a role is held, so the music role has to be released first.
    model.clearBgmItem();
    QVERIFY(model.importDocument(fixtures::document(1)));
}

// Covers the three ways to move an item. moveItem takes the final row, moveItemBy an offset, and
// moveItemToPlaylist an insertion position.
void PlaylistModelTest::moves()
{
    PlaylistModel model;
    const auto ids = model.addItems({fileDraft(0), fileDraft(1), fileDraft(2), fileDraft(3)});
    QStringList order;
    connectOrder(&model, &order);
    QVERIFY(model.moveItem(ids.at(0), 3));
    // A move to the row the item already has returns false, unlike movePlaylist, which reports
    // success. Row 4 is past the end of four items.
    QVERIFY(!model.moveItem(ids.at(0), 3));
    QVERIFY(!model.moveItem(ids.at(0), 4));
    QCOMPARE(order, QStringList({"itemMoved 1 0 3"}));
    checkInvariants(model);
    // Item 1 is now on the last row, 3, so any step down leaves the list and is refused rather
    // than shortened. The step up gives [2, 3, 1, 4].
    QVERIFY(!model.moveItemBy(ids.at(0), 1));
    QVERIFY(!model.moveItemBy(ids.at(0), 2));
    QVERIFY(model.moveItemBy(ids.at(0), -1));

    // Own playlist: insertion rows count before the item leaves.
    const quint64 atRow1 = model.itemIdAt(1, 1);
    // Positions 1 and 2 are the gaps just above and just below the item, so neither would change
    // anything. Position 3 lies before item 4; once item 3 has left row 1 that gap is row 2,
    // giving [2, 1, 3, 4].
    QVERIFY(!model.moveItemToPlaylist(atRow1, 1, 1));
    QVERIFY(!model.moveItemToPlaylist(atRow1, 1, 2));
    QVERIFY(model.moveItemToPlaylist(atRow1, 1, 3));
    QCOMPARE(model.rowOf(atRow1), 2);

    const int second = model.createPlaylist();
    order.clear();
    QVERIFY(model.moveItemToPlaylist(atRow1, second, 0));
    // The signal carries the old playlist and row, then the new ones. The count is that of
    // playlist 1, which is still active and has lost an item.
    QCOMPARE(order, QStringList({QStringLiteral("itemMovedToPlaylist %1 1 2 %2 0").arg(atRow1).arg(second),
                                 "countChanged 3"}));
    // The second playlist holds one item, so its insertion positions are 0 and 1.
    QVERIFY(!model.moveItemToPlaylist(atRow1, second, 2));
    checkInvariants(model);
}

// A copy takes along the goto target and the known media duration, so it is checked by the same
// limits as its source.
void PlaylistModelTest::copyKeepsTargetAndDuration()
{
    PlaylistModel model;
    const auto ids = model.addItems({fileDraft(0), fileDraft(1)});
    PlaylistItemSettings s;
    s.gotoTargetItemId = ids.at(1);
    QVERIFY(model.setItemSettings(ids.at(0), s));
    model.setItemMediaDuration(ids.at(0), 10000);
    const int second = model.createPlaylist();
    QStringList order;
    connectOrder(&model, &order);
    const quint64 copy = model.copyItemToPlaylist(ids.at(0), second, 0);
    QCOMPARE(copy, quint64(3));
    // The item is announced as added before it is linked to its source. There is no countChanged
    // because the target playlist is not the active one.
    QCOMPARE(order, QStringList({"itemAdded 3", QStringLiteral("itemCopiedToPlaylist 1 3 %1 0").arg(second)}));
    // The copy still jumps to item 2 in playlist 1; targets may cross playlists.
    QCOMPARE(model.item(copy)->settings.gotoTargetItemId, ids.at(1));
    PlaylistItemSettings tooLong;
    // One millisecond past the 10000 set on the source. The copy can refuse this only if it
    // received the duration as well.
    tooLong.outPointMs = 10001;
    QVERIFY(!model.setItemSettings(copy, tooLong));
    QVERIFY(!model.copyItemToPlaylist(ids.at(0), second, 2));
    // An item that is still pending cannot be copied.
    const quint64 pending = model.addPendingFileItem("/x/a.mp4", 1, PlaylistSourceType::File);
    QCOMPARE(model.copyItemToPlaylist(pending, second, 0), quint64(0));
}

// Numbers read one at a time after changes above them: the rows at the top read first, then an item
// whose old number names one of those rows, then the document.
void PlaylistModelTest::numbersAfterInsertionsAtTheTop()
{
    PlaylistModel model;
    QList<PlaylistItemDraft> drafts;
    for (int i = 0; i < 20; ++i)
        drafts.append(fileDraft(i));
    const QList<quint64> ids = model.addItems(drafts);
    const quint64 second = ids.at(1);
    const quint64 last = ids.constLast();
    QCOMPARE(model.itemNumber(second), 2);
    QList<quint64> copies;
    // Each copy goes in at row 0, above the earlier ones. Prepending its id keeps the list in the
    // same order as the rows.
    for (int i = 0; i < 4; ++i)
        copies.prepend(model.copyItemToPlaylist(ids.at(5), 1, 0));
    for (int row = 0; row < 4; ++row)
        QCOMPARE(model.itemNumber(copies.at(row)), row + 1);
    // Four copies above turn number 2 into 6, and the last of twenty into 24. The old number 2 now
    // belongs to a copy, so a number remembered from before the insertions would be wrong here.
    QCOMPARE(model.itemNumber(second), 6);
    QCOMPARE(model.item(second)->number, 6);
    QCOMPARE(model.item(last)->number, 24);
    QVERIFY(model.removeItem(copies.at(0)));
    QVERIFY(model.removeItem(copies.at(1)));
    // With the two top copies gone, the third is number 1, and the second original goes from 6 to
    // 4.
    QCOMPARE(model.itemNumber(copies.at(2)), 1);
    QCOMPARE(model.item(second)->number, 4);
    const int other = model.createPlaylist();
    QVERIFY(model.moveItemToPlaylist(ids.at(0), other, 0));
    // Leaving for another playlist renumbers both sides: the moved item becomes 1 there, and those
    // below its old row go up by one, 4 to 3 and 22 to 21.
    QCOMPARE(model.itemNumber(ids.at(0)), 1);
    QCOMPARE(model.itemNumber(second), 3);
    QCOMPARE(model.itemNumber(last), 21);
    QVERIFY(model.moveItem(last, 0));
    // Moving the last item to the top pushes the others down again, so 3 becomes 4.
    QCOMPARE(model.itemNumber(last), 1);
    QCOMPARE(model.itemNumber(second), 4);
    const PlaylistDocument doc = model.document();
    QHash<int, int> rows;
    // The hash starts each playlist at 0, so the document has to list the items of a playlist in
    // row order with numbers 1, 2, 3 and so on.
    for (const PlaylistItemRecord &record : doc.items)
        QCOMPARE(record.number, ++rows[record.playlistNumber]);
    // 20 originals plus 4 copies, less 2 removed and 1 moved away.
    QCOMPARE(rows.value(1), 21);
    QCOMPARE(rows.value(other), 1);
}

// A converting document becomes several slides. What was set on the placeholder has to survive,
// spread over the new items as fits each property.
void PlaylistModelTest::replaceConvertingPlaceholder()
{
    PlaylistModel model;
    const quint64 before = model.addItems({fileDraft(0)}).at(0);
    const quint64 pdf = model.addPendingFileItem("/x/slides.pdf", 1, PlaylistSourceType::Pdf);
    const quint64 after = model.addItems({fileDraft(1)}).at(0);
    QVERIFY(model.setItemDisplayName(pdf, QStringLiteral("Keynote")));
    QVERIFY(model.setItemColor(pdf, PlaylistItemColor::Blue));
    QVERIFY(model.setItemSeparatorBelow(pdf, true));
    model.setCueItem(before, PlaylistCueState::Ready, QString());
    QStringList order;
    connectOrder(&model, &order);
    QList<PlaylistItemDraft> images;
    for (int i = 0; i < 3; ++i) {
        PlaylistItemDraft image = fileDraft(2 + i);
        image.mediaType = PlaylistMediaType::StillImage;
        image.powerPointMode = PowerPointMode::PngSequence;
        images.append(image);
    }
    const QList<quint64> ids = model.replaceItem(pdf, images);
    // The first image keeps the placeholder's id 2, so references to it stay valid. Id 3 went to
    // the item after it, so the others get 4 and 5.
    QCOMPARE(ids, QList<quint64>({pdf, 4, 5}));
    // The placeholder is finished and replaced before the extra items are announced, and the count
    // follows once at the end.
    QCOMPARE(order, QStringList({QStringLiteral("itemConversionStateChanged %1").arg(pdf),
                                 QStringLiteral("itemReplaced %1").arg(pdf), QStringLiteral("itemChanged %1").arg(pdf),
                                 "itemAdded 4", "itemAdded 5", "countChanged 5"}));
    // The chosen name stays on the first image only; the others are named after their files. The
    // colour goes to all three.
    QCOMPARE(model.item(pdf)->displayName, QStringLiteral("Keynote"));
    QCOMPARE(model.item(5)->displayName, QStringLiteral("clip4.mp4"));
    for (const quint64 id : ids)
        QCOMPARE(model.item(id)->color, PlaylistItemColor::Blue);
    // The separator moves to the last image, so it still marks the lower edge of the whole group.
    QVERIFY(!model.item(pdf)->separatorBelow);
    QVERIFY(model.item(5)->separatorBelow);
    QCOMPARE(model.rowOf(after), 4);
    // This item holds the cue role, and a cued item may not be replaced.
    QVERIFY(model.replaceItem(before, {fileDraft(6)}).isEmpty());
    checkInvariants(model);
}

void PlaylistModelTest::headerEdits()
{
    PlaylistModel model;
    const quint64 id = model.addItems({fileDraft(0)}).at(0);
    QSignalSpy changed(&model, &PlaylistModel::itemChanged);
    // Names are trimmed first, so one made of spaces counts as empty and is refused.
    QVERIFY(!model.setItemDisplayName(id, QStringLiteral("   ")));
    QVERIFY(model.setItemDisplayName(id, QStringLiteral("  a  ")));
    QCOMPARE(model.item(id)->displayName, QStringLiteral("a"));
    // Setting the value an item already has succeeds without a signal, here and for the default
    // colour below. Only the rename and the separator are left for the final count of 2.
    QVERIFY(model.setItemDisplayName(id, QStringLiteral("a")));
    QVERIFY(!model.setItemColor(id, PlaylistItemColor(5)));
    QVERIFY(model.setItemColor(id, PlaylistItemColor::Default));
    QVERIFY(model.setItemSeparatorBelow(id, true));
    QCOMPARE(changed.size(), 2);
}

void PlaylistModelTest::roles()
{
    PlaylistModel model;
    const auto ids = model.addItems({fileDraft(0), fileDraft(1)});
    const quint64 pending = model.addPendingFileItem("/x/a.mp4", 1, PlaylistSourceType::File);
    QStringList order;
    connectOrder(&model, &order);
    // A pending item has nothing to play yet, so it can be neither cued nor put on the DSK, and an
    // unknown id is ignored too. The music role does accept a pending item.
    model.setCueItem(pending, PlaylistCueState::Requested, QString());
    model.setDskItem(pending);
    model.setDskItem(77);
    QVERIFY(order.isEmpty());
    model.setBgmItem(pending);
    model.setCueItem(ids.at(0), PlaylistCueState::Loading, QString());
    // A change of cue state on the same item is signalled with equal ids, 1 and 1. Repeating the
    // same state is not signalled.
    model.setCueItem(ids.at(0), PlaylistCueState::Ready, QString());
    model.setCueItem(ids.at(0), PlaylistCueState::Ready, QString());
    QCOMPARE(order, QStringList({QStringLiteral("bgmStateChanged 0 %1").arg(pending), "cueStateChanged 0 1",
                                 "cueStateChanged 1 1"}));
    order.clear();
    model.setOnAirItem(ids.at(0));
    model.setItemRepeatCounter(ids.at(0), 5);
    model.setOnAirItem(ids.at(1));
    // The second itemChanged is the repeat counter of item 1 falling back to 0 as it goes off air.
    // It comes before the role change.
    QCOMPARE(order, QStringList({"onAirStateChanged 0 1", "itemChanged 1", "itemChanged 1", "onAirStateChanged 1 2"}));
    QCOMPARE(model.itemRepeatCounter(ids.at(0)), 0);
    order.clear();
    model.setOnAirMessage(QStringLiteral("failed"));
    model.setOnAirMessage(QStringLiteral("failed"));
    // Setting the item that is already on air is not a no-op here: it clears the message, and that
    // is the second "2 2". The repeated message before it emitted nothing.
    model.setOnAirItem(ids.at(1));
    QCOMPARE(order, QStringList({"onAirStateChanged 2 2", "onAirStateChanged 2 2"}));
    QVERIFY(model.onAirMessage().isEmpty());
    QVERIFY(model.arePointsLocked(ids.at(1)));
    QVERIFY(!model.arePointsLocked(0));
}

void PlaylistModelTest::repeatCountersAndConversion()
{
    PlaylistModel model;
    const quint64 id = model.addItems({fileDraft(0)}).at(0);
    QSignalSpy changed(&model, &PlaylistModel::itemChanged);
    // Three calls without effect: 10000 and -1 are out of range, and 0 is the value the counter
    // already has.
    model.setItemRepeatCounter(id, 10000);
    model.setItemRepeatCounter(id, -1);
    model.setItemRepeatCounter(id, 0);
    QCOMPARE(changed.size(), 0);
    model.setItemRepeatCounter(id, 3);
    model.setItemRepeatCounter(id, 0);
    QCOMPARE(changed.size(), 2);
    // An item that is not converting has no conversion state to set.
    QVERIFY(!model.setItemConversionState(id, 6, 10));
    const quint64 pending = model.addPendingFileItem("/x/a.mp4", 1, PlaylistSourceType::File);
    QSignalSpy conversion(&model, &PlaylistModel::itemConversionStateChanged);
    QVERIFY(model.setItemConversionState(pending, 6, 1500));
    QCOMPARE(model.conversionState(pending)->progressPermille, 1000);
    // Both 1500 and 2000 are clamped to 1000. The second call therefore changes nothing and
    // succeeds without a second signal.
    QVERIFY(model.setItemConversionState(pending, 6, 2000));
    QCOMPARE(conversion.size(), 1);
}

void PlaylistModelTest::settingsChanges()
{
    PlaylistModel model;
    const auto ids = model.addItems({fileDraft(0), fileDraft(1)});
    PlaylistItemDraft liveDraft;
    liveDraft.sourceType = PlaylistSourceType::Uvc;
    liveDraft.filePath = QStringLiteral("/dev/video0");
    liveDraft.displayName = QStringLiteral("Cam");
    const quint64 live = model.addItems({liveDraft}).at(0);
    model.setItemMediaDuration(ids.at(0), 10000);
    PlaylistItemSettings s;
    // With a duration of 10000 the in point must lie below it, while the out point may equal it:
    // 10000 is refused as a start and accepted as an end.
    s.inPointMs = 10000;
    QVERIFY(!model.setItemSettings(ids.at(0), s));
    s.inPointMs = 0;
    s.outPointMs = 10001;
    QVERIFY(!model.setItemSettings(ids.at(0), s));
    s.outPointMs = 10000;
    QStringList order;
    connectOrder(&model, &order);
    QVERIFY(model.setItemSettings(ids.at(0), s));
    // Unchanged settings are accepted but signalled only once.
    QVERIFY(model.setItemSettings(ids.at(0), s));
    QCOMPARE(order, QStringList({"itemChanged 1", "itemSettingsChanged 1"}));

    PlaylistItemSettings liveSettings = model.item(live)->settings;
    // Volume and fades work on a live source; audio delay and a paused start do not. The delay is
    // set back before the start mode is tried, so that each refusal has a single cause.
    liveSettings.nominalVolumeTenthsDb = -60;
    liveSettings.fadeIn = {true, 500};
    QVERIFY(model.setItemSettings(live, liveSettings));
    liveSettings.nominalAudioDelayFrames = 2;
    QVERIFY(!model.setItemSettings(live, liveSettings));
    liveSettings.nominalAudioDelayFrames = 0;
    liveSettings.startMode = PlaylistStartMode::Pause;
    QVERIFY(!model.setItemSettings(live, liveSettings));

    // On air, the end behaviour may still be changed but the in point may not, in line with
    // arePointsLocked.
    model.setOnAirItem(ids.at(1));
    PlaylistItemSettings onAir = model.item(ids.at(1))->settings;
    onAir.endMode = PlaylistEndMode::Next;
    QVERIFY(model.setItemSettings(ids.at(1), onAir));
    onAir.inPointMs = 5;
    QVERIFY(!model.setItemSettings(ids.at(1), onAir));

    PlaylistItemSettings gone;
    gone.gotoTargetItemId = 99;
    QVERIFY(!model.setItemSettings(ids.at(0), gone));
    const quint64 pdf = model.addPendingFileItem("/x/s.pdf", 1, PlaylistSourceType::Pdf);
    QVERIFY(model.completeDocumentConversion(pdf));
    // A converted PDF has locked settings without a call to setItemSettingsLocked. Even its own
    // unchanged settings are refused, so the lock is checked before the test for equality.
    QVERIFY(model.isItemSettingsLocked(pdf));
    QVERIFY(!model.setItemSettings(pdf, model.item(pdf)->settings));
}

void PlaylistModelTest::importRefusesWhileReferenced()
{
    const QString refused = QStringLiteral("Playback references must be released before importing a playlist.");
    PlaylistModel model;
    const quint64 id = model.addItems({fileDraft(0)}).at(0);
    const PlaylistDocument before = model.document();
    // Each pass sets one of the five roles or the lock and clears everything afterwards, so a
    // refusal can only come from the one under test.
    for (int role = 0; role < 6; ++role) {
        switch (role) {
        case 0: model.setOnAirItem(id); break;
        case 1: model.setCueItem(id, PlaylistCueState::Requested, QString()); break;
        case 2: model.setDskItem(id); break;
        case 3: model.setEditItem(id); break;
        case 4: model.setBgmItem(id); break;
        default: model.setItemSettingsLocked(id, true); break;
        }
        QString error;
        QVERIFY(!model.importDocument(fixtures::document(1), &error));
        QCOMPARE(error, refused);
        // The document compares equal to the copy taken before any role was set, so a refused
        // import has altered nothing in it.
        QVERIFY(model.document() == before);
        model.clearOnAirItem();
        model.clearCueItem();
        model.clearDskItem();
        model.clearEditItem();
        model.clearBgmItem();
        model.setItemSettingsLocked(id, false);
    }
    // An item waiting for analysis blocks an import by itself, with no role held.
    model.addPendingFileItem("/x/a.mp4", 1, PlaylistSourceType::File);
    QVERIFY(!model.importDocument(fixtures::document(1)));
}

void PlaylistModelTest::importWithoutMissingSetTouchesNoDisk()
{
    // The check may run on a worker after this test has returned: it holds its own state.
    auto onGuiThread = std::make_shared<std::atomic<int>>(0);
    QThread *gui = QThread::currentThread();
    // Reports each file as missing and counts only the calls made on the thread that owns the
    // model. A blocking disk check during the import would show up in that count.
    PlaylistModel model(nullptr, [onGuiThread, gui](const QString &) {
        if (QThread::currentThread() == gui)
            ++*onGuiThread;
        return false;
    }, 5000);
    QSignalSpy requested(&model, &PlaylistModel::mediaAvailabilityCheckRequested);
    PlaylistDocument doc = fixtures::document(3);
    QVERIFY(model.importDocument(doc));
    QCOMPARE(onGuiThread->load(), 0);
    // Without a set of missing items the import only asks for a scan, and items count as online
    // until its result arrives.
    QCOMPARE(requested.size(), 1);
    for (const auto &item : doc.items)
        QVERIFY(!model.isItemOffline(item.id));
    // The background scan then finds the files missing.
    QTRY_VERIFY(model.isItemOffline(1) && model.isItemOffline(3));
    // QTRY_VERIFY ran the event loop while waiting, so the result could be delivered; the checks
    // themselves still stayed off this thread.
    QCOMPARE(onGuiThread->load(), 0);

    const QSet<quint64> missing{2};
    // A given set is taken as the truth: item 2 turns offline and item 1 online, although the
    // checker calls each path missing.
    QVERIFY(model.importDocument(doc, nullptr, &missing));
    QVERIFY(model.isItemOffline(2));
    QVERIFY(!model.isItemOffline(1));
    // An empty set is not the same as a null pointer. It says that no file is missing, so no scan
    // is requested.
    const QSet<quint64> none;
    QVERIFY(model.importDocument(doc, nullptr, &none));
    QVERIFY(!model.isItemOffline(2));
    // With a set prepared on the worker no further scan is needed.
    QCOMPARE(requested.size(), 1);
}

void PlaylistModelTest::snapshotImportReproducesTheModel()
{
    PlaylistModel model;
    const int second = model.createPlaylist();
    // The drafts alternate between the playlists on purpose: items 1 and 3 go to the first, 2 and
    // 4 to the second.
    model.addItems({fileDraft(0), fileDraft(1, second), fileDraft(2), fileDraft(3, second)});
    QVERIFY(model.renamePlaylist(second, QStringLiteral("B")));
    QVERIFY(model.setActivePlaylist(second));
    MacroDefinition macro;
    MacroStep step;
    // The macro step names an item by document id and item id, so it stays meaningful only if the
    // import keeps both.
    step.documentId = model.documentId();
    step.itemId = 2;
    macro.steps = {step};
    QVERIFY(model.setMacros({macro}));
    const PlaylistDocument snapshot = model.document();
    // The document groups items by playlist, not by id: its order is 1, 3, 2, 4.
    QCOMPARE(snapshot.items.at(1).playlistNumber, 1);
    QCOMPARE(snapshot.items.at(2).playlistNumber, second);

    PlaylistModel other;
    QStringList order;
    connectOrder(&other, &order);
    QVERIFY(other.importDocument(snapshot));
    // An import is announced as one reset, without signals for single items or playlists.
    // Listeners have to reload everything on modelReset.
    QCOMPARE(order, QStringList({"bulkUndoAvailableChanged 0", "modelReset", "macrosChanged"}));
    QVERIFY(other.document() == snapshot);
    QCOMPARE(other.documentId(), model.documentId());
    checkInvariants(other);
}

// Applies random operations and ignores their results. A refused call is as useful as a successful
// one, since it too must leave the model consistent.
void PlaylistModelTest::randomOperationsKeepInvariants()
{
    PlaylistModel model;
    // The fixed seed makes a build repeat the same sequence, so the step printed on failure can be
    // reached again.
    QRandomGenerator random(20260516);
    const auto anyItem = [&]() -> quint64 {
        const PlaylistDocument doc = model.document();
        // The model can run empty, and bounded() needs a range above 0. The id 0 returned instead
        // also tries each operation on "no item".
        if (doc.items.isEmpty())
            return 0;
        return doc.items.at(random.bounded(int(doc.items.size()))).id;
    };
    const auto anyPlaylist = [&] {
        const auto lists = model.playlists();
        return lists.at(random.bounded(int(lists.size()))).number;
    };
    for (int step = 0; step < 1500; ++step) {
        switch (random.bounded(20)) {
        case 0: model.createPlaylist(); break;
        case 1: model.removePlaylist(anyPlaylist()); break;
        case 2: model.setActivePlaylist(anyPlaylist()); break;
        // Positions and rows are drawn without regard to the current size, so out-of-range values
        // are part of the mix.
        case 3: model.movePlaylist(anyPlaylist(), random.bounded(4)); break;
        case 4:
        // Two of the twenty cases add items, to make up for those that remove or clear them.
        case 5: model.addItems({fileDraft(step, anyPlaylist()), fileDraft(step + 1, anyPlaylist())}); break;
        case 6: model.removeItem(anyItem()); break;
        case 7: model.moveItem(anyItem(), random.bounded(6)); break;
        case 8: model.moveItemToPlaylist(anyItem(), anyPlaylist(), random.bounded(6)); break;
        case 9: model.copyItemToPlaylist(anyItem(), anyPlaylist(), random.bounded(6)); break;
        case 10: model.replaceItem(anyItem(), {fileDraft(step), fileDraft(step + 2)}); break;
        case 11: {
            PlaylistItemSettings s;
            // The target may be the very item that receives the settings.
            s.gotoTargetItemId = anyItem();
            s.endMode = PlaylistEndMode::Goto;
            model.setItemSettings(anyItem(), s);
            break;
        }
        // One draw in three passes 0 and frees the on-air role. Without this, items on air would
        // keep blocking removal.
        case 12: model.setOnAirItem(random.bounded(3) ? anyItem() : 0); break;
        case 13: model.setCueItem(anyItem(), PlaylistCueState(random.bounded(5)), QString()); break;
        case 14: model.setEditItem(anyItem()); model.setBgmItem(random.bounded(2) ? anyItem() : 0); break;
        case 15: model.addPendingFileItem("/x/pending.mp4", anyPlaylist(), PlaylistSourceType::File); break;
        case 16: {
            const int playlist = anyPlaylist();
            // Undo needs the state from before the operation, so the snapshot is taken first and
            // recorded only if the operation was applied.
            const PlaylistDocument before = model.document();
            if (model.applyBulkOperation(playlist, static_cast<PlaylistBulkOperation>(random.bounded(5))))
                model.recordBulkUndo(before, playlist);
            break;
        }
        case 17: model.clearPlaylist(anyPlaylist()); break;
        case 18: model.deletePlaylist(anyPlaylist()); break;
        // Reached for 19 alone, often with nothing recorded to undo.
        default: model.undoBulkOperation(); break;
        }
        checkInvariants(model);
        // A failed check only returned from checkInvariants. Without this test the loop would go
        // on with a broken model and bury the first failing step.
        if (QTest::currentTestFailed()) {
            qWarning("invariant broken at step %d", step);
            return;
        }
    }
}

// Starts a QCoreApplication without a GUI, so the tests need no display but still have the event
// loop that the background scan relies on. The moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(PlaylistModelTest)
#include "tst_playlistmodel.moc"
