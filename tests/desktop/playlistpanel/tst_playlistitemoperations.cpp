// The item operations as operator actions through a real dispatcher over a real playlist model.
#include "operations/controlleroperations.h"
#include "playlist/playlistmodel.h"
#include "playlistpanel/playlistitemoperations.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>

using namespace kelmar;
using CO = ControllerOperations;

namespace {

// Three playable items in playlist 1, the second with fade in on over 3 s and end mode NEXT.
struct Fixture {
    // Declared first and so destroyed last: the files outlive the objects that hold their paths.
    // The item operations take the addresses of the model and the dispatcher, so they must stay
    // below both.
    QTemporaryDir dir;
    PlaylistModel model;
    CO operations;
    PlaylistItemOperations itemOperations{&model, &operations};
    QList<quint64> ids;

    Fixture()
    {
        QList<PlaylistItemDraft> drafts;
        for (int i = 0; i < 3; ++i) {
            const QString path = dir.filePath(QStringLiteral("clip%1.mp4").arg(i));
            QFile file(path);
            // Opening for writing creates an empty file, so each draft names a path that exists.
            // The file closes when it leaves scope.
            file.open(QIODevice::WriteOnly);
            PlaylistItemDraft draft;
            draft.filePath = path;
            draft.mediaType = PlaylistMediaType::Video;
            draft.playlistNumber = 1;
            drafts << draft;
        }
        // The second item differs from its neighbours in modes, flags and durations, so that a
        // paste from it shows what is taken over and what is not.
        drafts[1].settings.fadeIn = {true, 3000};
        drafts[1].settings.endMode = PlaylistEndMode::Next;
        drafts[1].settings.startMode = PlaylistStartMode::Play;
        drafts[1].settings.endCrossfade = {true, 2000};
        ids = model.addItems(drafts);
    }
    // Returns a copy, so a value taken before a request can be compared with the state after it.
    // The id must exist, since the item is dereferenced unchecked.
    PlaylistItemSettings settings(quint64 id) const { return model.item(id)->settings; }
};

// Builds an item id argument of the exact type the dispatcher expects. A plain literal in a
// QVariantList would be an int, which the rows below show answered with InvalidArguments.
QVariant v(qulonglong id)
{
    return QVariant::fromValue(id);
}

} // namespace

// Lets the status travel through QVariant in the data table. The macro has to stand outside any
// namespace and before the first use of the type.
Q_DECLARE_METATYPE(CO::Status)

class PlaylistItemOperationsTest : public QObject {
    Q_OBJECT
private slots:
    // One row per request: the action, its arguments (item ids as rows of the fixture, -1 unknown)
    // and the status the dispatcher answers.
    void requests_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<CO::Status>("status");
        // The data function has no fixture, so ids are literals: the rows rely on a fresh model
        // giving its first item id 1 and on 99 being unused.
        const qulonglong first = 1;
        const qulonglong unknown = 99;
        QTest::newRow("activate known") << int(CO::ActivatePlaylist) << QVariantList{1} << CO::Invoked;
        QTest::newRow("activate unknown") << int(CO::ActivatePlaylist) << QVariantList{7} << CO::Rejected;
        // Playlist numbers are int while item ids are qulonglong, and the dispatcher does not
        // convert between them: the same number 1 is accepted as int above and refused here.
        QTest::newRow("activate with qulonglong")
            << int(CO::ActivatePlaylist) << QVariantList{v(1)} << CO::InvalidArguments;
        // A request without parameters refuses a surplus argument instead of ignoring it.
        QTest::newRow("create with an argument") << int(CO::CreatePlaylist) << QVariantList{1} << CO::InvalidArguments;
        QTest::newRow("rename") << int(CO::RenamePlaylist) << QVariantList{1, QStringLiteral("News")} << CO::Invoked;
        QTest::newRow("rename unknown")
            << int(CO::RenamePlaylist) << QVariantList{4, QStringLiteral("News")} << CO::Rejected;
        QTest::newRow("display name") << int(CO::SetItemDisplayName) << QVariantList{v(first), QStringLiteral("Intro")}
                                      << CO::Invoked;
        // A name of spaces alone has the right type, so it gets past the argument check and is
        // refused by the operation itself.
        QTest::newRow("display name blank")
            << int(CO::SetItemDisplayName) << QVariantList{v(first), QStringLiteral("  ")} << CO::Rejected;
        QTest::newRow("display name with int id")
            << int(CO::SetItemDisplayName) << QVariantList{1, QStringLiteral("Intro")} << CO::InvalidArguments;
        QTest::newRow("colour") << int(CO::SetItemColor) << QVariantList{v(first), QVariant::fromValue(PlaylistItemColor::Blue)}
                                << CO::Invoked;
        // The type is right and the value is not, which counts as Rejected for a colour. The start
        // and end modes below answer InvalidArguments to a value outside their range.
        QTest::newRow("colour outside the enumeration")
            << int(CO::SetItemColor) << QVariantList{v(first), QVariant::fromValue(PlaylistItemColor(9))}
            << CO::Rejected;
        QTest::newRow("colour as int") << int(CO::SetItemColor) << QVariantList{v(first), 3} << CO::InvalidArguments;
        QTest::newRow("separator") << int(CO::SetItemSeparatorBelow) << QVariantList{v(first), true} << CO::Invoked;
        QTest::newRow("separator unknown item")
            << int(CO::SetItemSeparatorBelow) << QVariantList{v(unknown), true} << CO::Rejected;
        QTest::newRow("start mode play")
            << int(CO::SetItemStartMode) << QVariantList{v(first), QVariant::fromValue(PlaylistStartMode::Play)}
            << CO::Invoked;
        QTest::newRow("start mode 2")
            << int(CO::SetItemStartMode) << QVariantList{v(first), QVariant::fromValue(PlaylistStartMode(2))}
            << CO::InvalidArguments;
        QTest::newRow("end mode next")
            << int(CO::SetItemEndMode) << QVariantList{v(first), QVariant::fromValue(PlaylistEndMode::Next)}
            << CO::Invoked;
        // Goto is a valid end mode and so passes the argument check, but this request cannot set
        // it.
        QTest::newRow("end mode GOTO")
            << int(CO::SetItemEndMode) << QVariantList{v(first), QVariant::fromValue(PlaylistEndMode::Goto)}
            << CO::Rejected;
        QTest::newRow("end mode 5")
            << int(CO::SetItemEndMode) << QVariantList{v(first), QVariant::fromValue(PlaylistEndMode(5))}
            << CO::InvalidArguments;
        // Together with 5 above, this probes both sides of the valid range.
        QTest::newRow("end mode -1")
            << int(CO::SetItemEndMode) << QVariantList{v(first), QVariant::fromValue(PlaylistEndMode(-1))}
            << CO::InvalidArguments;
        QTest::newRow("end mode of an unknown item")
            << int(CO::SetItemEndMode) << QVariantList{v(unknown), QVariant::fromValue(PlaylistEndMode::Stop)}
            << CO::Rejected;
        QTest::newRow("fade in") << int(CO::SetItemFadeInEnabled) << QVariantList{v(first), true} << CO::Invoked;
        QTest::newRow("fade out") << int(CO::SetItemFadeOutEnabled) << QVariantList{v(first), true} << CO::Invoked;
        QTest::newRow("end crossfade")
            << int(CO::SetItemEndCrossfadeEnabled) << QVariantList{v(first), true} << CO::Invoked;
        // A flag must be a bool; the int 1 is not taken for true.
        QTest::newRow("fade flag as int") << int(CO::SetItemFadeInEnabled) << QVariantList{v(first), 1}
                                          << CO::InvalidArguments;
        // Holds because each row runs on a new fixture, where no earlier row can have left a
        // copied state.
        QTest::newRow("paste before any copy") << int(CO::PasteItemState) << QVariantList{v(first)} << CO::Rejected;
        QTest::newRow("copy unknown item") << int(CO::CopyItemState) << QVariantList{v(unknown)} << CO::Rejected;
        QTest::newRow("copy with int id") << int(CO::CopyItemState) << QVariantList{1} << CO::InvalidArguments;
    }
    void requests()
    {
        QFETCH(int, action);
        QFETCH(QVariantList, arguments);
        QFETCH(CO::Status, status);
        Fixture f;
        // Taken before the request so that any answer other than Invoked can be shown to have left
        // the settings alone. Name, colour and separator are not part of this comparison.
        const PlaylistItemSettings before = f.settings(f.ids.at(0));
        QCOMPARE(f.operations.invoke(CO::Action(action), arguments).status, status);
        if (status != CO::Invoked && f.model.item(f.ids.at(0)))
            QCOMPARE(f.settings(f.ids.at(0)), before);
    }

    // Each accepted request changes exactly its one field.
    void requestsChangeTheirField()
    {
        Fixture f;
        const quint64 id = f.ids.at(0);
        // A playlist name is stored exactly as given, spaces included, while the item's display
        // name below is trimmed.
        QVERIFY(f.operations.invokeWith(CO::RenamePlaylist, 1, QStringLiteral(" News ")).status == CO::Invoked);
        QCOMPARE(f.model.playlistName(1), QStringLiteral(" News "));
        QVERIFY(f.operations.invokeWith(CO::SetItemDisplayName, qulonglong(id), QStringLiteral(" Intro ")).status
                == CO::Invoked);
        QCOMPARE(f.model.item(id)->displayName, QStringLiteral("Intro"));
        QVERIFY(f.operations.invokeWith(CO::SetItemColor, qulonglong(id), PlaylistItemColor::Green).status
                == CO::Invoked);
        QCOMPARE(f.model.item(id)->color, PlaylistItemColor::Green);
        QVERIFY(f.operations.invokeWith(CO::SetItemSeparatorBelow, qulonglong(id), true).status == CO::Invoked);
        QVERIFY(f.model.item(id)->separatorBelow);

        // The settings are snapshotted once, the five requests run, and the whole structure is
        // compared at the end. A request that also changed a duration or another field would show
        // up there.
        PlaylistItemSettings expected = f.settings(id);
        QVERIFY(f.operations.invokeWith(CO::SetItemStartMode, qulonglong(id), PlaylistStartMode::Play).status
                == CO::Invoked);
        QVERIFY(f.operations.invokeWith(CO::SetItemEndMode, qulonglong(id), PlaylistEndMode::Repeat).status
                == CO::Invoked);
        QVERIFY(f.operations.invokeWith(CO::SetItemFadeInEnabled, qulonglong(id), true).status == CO::Invoked);
        QVERIFY(f.operations.invokeWith(CO::SetItemFadeOutEnabled, qulonglong(id), true).status == CO::Invoked);
        QVERIFY(f.operations.invokeWith(CO::SetItemEndCrossfadeEnabled, qulonglong(id), true).status
                == CO::Invoked);
        expected.startMode = PlaylistStartMode::Play;
        expected.endMode = PlaylistEndMode::Repeat;
        expected.fadeIn.enabled = true;
        expected.fadeOut.enabled = true;
        expected.endCrossfade.enabled = true;
        QCOMPARE(f.settings(id), expected);
    }

    // The copied state is the five mode values and flags, survives its source and pastes onto many
    // items, each keeping its own durations.
    void copyAndPasteState()
    {
        Fixture f;
        // The source has start mode Play, end mode Next, and fade in and end crossfade on.
        const quint64 source = f.ids.at(1);
        QCOMPARE(f.operations.invokeWith(CO::CopyItemState, qulonglong(source)).status, CO::Invoked);
        QVERIFY(f.itemOperations.hasCopiedState());
        // With the source gone, the pastes below can succeed only if the copied state is held
        // apart from the item.
        QVERIFY(f.model.removeItem(source));
        for (quint64 target : {f.ids.at(0), f.ids.at(2)}) {
            // Built from the target's own settings, then changed in the mode and flag fields
            // alone, so the comparison also proves that the durations stayed.
            PlaylistItemSettings expected = f.settings(target);
            QCOMPARE(f.operations.invokeWith(CO::PasteItemState, qulonglong(target)).status, CO::Invoked);
            expected.startMode = PlaylistStartMode::Play;
            expected.endMode = PlaylistEndMode::Next;
            expected.fadeIn.enabled = true;
            expected.endCrossfade.enabled = true;
            QCOMPARE(f.settings(target), expected);
            // The target keeps its 1000 ms although the source fades in over 3000 ms.
            QCOMPARE(f.settings(target).fadeIn.durationMs, qint64(1000));
        }
        QCOMPARE(f.operations.invokeWith(CO::PasteItemState, qulonglong(99)).status, CO::Rejected);
    }

    // A converting item: copy and paste are refused with the blocked signal, the settings actions
    // silently; the availability answer follows the conversion.
    void convertingItem()
    {
        Fixture f;
        // A state is copied first so that the paste below is refused because of the conversion and
        // not for want of a copy.
        QCOMPARE(f.operations.invokeWith(CO::CopyItemState, qulonglong(f.ids.at(1))).status, CO::Invoked);
        const quint64 pending = f.model.addPendingFileItem(f.dir.filePath("clip0.mp4"), 1, PlaylistSourceType::File);
        QVERIFY(f.model.isItemConverting(pending));
        // Created after the successful copy, so the counts below cover the requests on the pending
        // item.
        QSignalSpy blocked(&f.itemOperations, &PlaylistItemOperations::actionBlocked);

        QCOMPARE(f.operations.invokeWith(CO::CopyItemState, qulonglong(pending)).status, CO::Rejected);
        QCOMPARE(f.operations.invokeWith(CO::PasteItemState, qulonglong(pending)).status, CO::Rejected);
        QCOMPARE(f.operations.invokeWith(CO::SetItemFadeInEnabled, qulonglong(pending), true).status, CO::Rejected);
        QCOMPARE(f.operations.invokeWith(CO::SetItemStartMode, qulonglong(pending), PlaylistStartMode::Play).status,
                 CO::Rejected);
        // Four requests were refused but two signals came, for copy and paste; the two settings
        // requests add none.
        QCOMPARE(blocked.count(), 2);
        QCOMPARE(blocked.at(0).at(0).value<PlaylistItemAction>(), PlaylistItemAction::CopyState);
        QCOMPARE(blocked.at(1).at(0).value<PlaylistItemAction>(), PlaylistItemAction::PasteState);

        // Asking about a converting item answers false and also emits the blocked signal, the
        // third in this test.
        QVERIFY(!f.itemOperations.allowItemAction(pending, PlaylistItemAction::OnAir));
        QCOMPARE(blocked.last().at(0).value<PlaylistItemAction>(), PlaylistItemAction::OnAir);
        // Completing the analysis ends the conversion. The same item is then allowed, and the
        // count stays at three.
        QVERIFY(f.model.completeMediaAnalysis(pending, PlaylistMediaType::Video, 30000));
        QVERIFY(f.itemOperations.allowItemAction(pending, PlaylistItemAction::Dsk));
        QCOMPARE(blocked.count(), 3);
        QCOMPARE(f.operations.invokeWith(CO::PasteItemState, qulonglong(pending)).status, CO::Invoked);
        // Next comes from the state copied at the start, so the refused copy of the pending item
        // did not overwrite it.
        QCOMPARE(f.settings(pending).endMode, PlaylistEndMode::Next);
    }

    void createPlaylist()
    {
        Fixture f;
        QSignalSpy activated(&f.model, &PlaylistModel::activePlaylistChanged);
        QCOMPARE(f.operations.invoke(CO::CreatePlaylist, {}).status, CO::Invoked);
        // The fixture starts with playlist 1, so the new one gets number 2 and becomes active,
        // with a single change signal.
        QCOMPARE(f.model.playlists().size(), 2);
        QCOMPARE(f.model.activePlaylistNumber(), 2);
        QCOMPARE(activated.count(), 1);

        // With the highest number taken the model creates none; the active playlist stays.
        PlaylistDocument document;
        // INT_MAX leaves no higher int for a further playlist. The import replaces the two earlier
        // playlists, which is why the size is one afterwards.
        document.playlists = {PlaylistRecord{INT_MAX, QString(), PlaylistMode::Standard, false}};
        document.activePlaylistNumber = INT_MAX;
        QString error;
        QVERIFY2(f.model.importDocument(document, &error), qPrintable(error));
        QCOMPARE(f.operations.invoke(CO::CreatePlaylist, {}).status, CO::Rejected);
        QCOMPARE(f.model.playlists().size(), 1);
        QCOMPARE(f.model.activePlaylistNumber(), INT_MAX);
    }

    // The bindings hold their owner weakly.
    void ownerGone()
    {
        PlaylistModel model;
        CO operations;
        // Created on the heap instead of through the fixture so that it can be destroyed while the
        // dispatcher lives on.
        auto* itemOperations = new PlaylistItemOperations(&model, &operations);
        delete itemOperations;
        // The argument is valid and playlist numbers are int, so Unavailable can be put down to
        // the missing owner and not to the request.
        QCOMPARE(operations.invokeWith(CO::ActivatePlaylist, 1).status, CO::Unavailable);
    }
};

// No widgets are used here, so a QCoreApplication is enough and the test needs no display.
QTEST_GUILESS_MAIN(PlaylistItemOperationsTest)
#include "tst_playlistitemoperations.moc"
