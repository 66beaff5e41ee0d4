// The actions the panel binds, requested through its dispatcher, with the main controller's
// RemoveItem and PlaylistBulk handlers bound as it binds them.
#include "playlistpanelfixtures.h"
#include "support/messagecapture.h"

#include <QApplication>
#include <QRegularExpression>
#include <QtTest>

using namespace kelmar;
using CO = ControllerOperations;

namespace {
// Three items in the active playlist 1, two in playlist 2; RemoveItem and PlaylistBulk bound.
struct ActionFixture : fixtures::PanelFixture {
    // Plays the part of the main controller as owner of the two bindings made in the constructor,
    // separate from those of the panel.
    QObject mainController;
    // Both lists hold the ids in row order, so first.at(2) is the item at row 2 of playlist 1.
    // They are not updated when a test removes an item.
    QList<quint64> first;
    QList<quint64> second;
    // Tells a request refused beforehand from one that reached the handler.
    int bulkCalls = 0;

    ActionFixture()
    {
        first = addFiles(3, 1);
        QVERIFY(model.createPlaylist() == 2);
        second = addFiles(2, 2);
        // Here the item really leaves the model, so the rows that remove the selected item can
        // check the outcome and not just the status.
        operations.bind(CO::RemoveItem, &mainController, [this](qulonglong itemId) { return model.removeItem(itemId); });
        // Does nothing but count and agree, so a refusal seen by a test cannot come from this
        // handler.
        operations.bind(CO::PlaylistBulk, &mainController, [this](PlaylistBulkOperation) {
            ++bulkCalls;
            return true;
        });
    }
};

// Item ids have to arrive as qulonglong: a plain int is turned down as an invalid argument, as the
// row "select with an int" shows.
QVariant id(quint64 value)
{
    return QVariant::fromValue(qulonglong(value));
}
} // namespace

// Makes the status usable as a test data column. The macro specialises a Qt template and so has to
// stand outside any namespace, before the first use of the type as a column.
Q_DECLARE_METATYPE(CO::Status)

class PlaylistPanelActionsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<fixtures::EnglishTexts> m_texts;

private slots:
    void initTestCase() { m_texts = std::make_unique<fixtures::EnglishTexts>(); }

    // Each row: what is selected first (row of playlist 1, -1 none), what is ON AIR or BGM, the
    // request, the status and the row selected afterwards (-1 none).
    void requests_data()
    {
        QTest::addColumn<int>("selectedRow");
        QTest::addColumn<QString>("role");
        // The action travels as an int and is cast back in requests().
        QTest::addColumn<int>("action");
        // A small notation that requests() decodes: "int 4" passes the int 4, "id 2" the id at row
        // 2 of playlist 1, "other" the first id of playlist 2, "unknown" an id not in use, and an
        // empty text no argument.
        QTest::addColumn<QString>("argument");
        QTest::addColumn<CO::Status>("status");
        QTest::addColumn<int>("rowAfter");
        QTest::newRow("select by id") << -1 << "" << int(CO::SelectItem) << "id 2" << CO::Invoked << 2;
        QTest::newRow("select with an int") << -1 << "" << int(CO::SelectItem) << "int 1" << CO::InvalidArguments << -1;
        QTest::newRow("select another playlist's item")
            << 0 << "" << int(CO::SelectItem) << "other" << CO::Rejected << 0;
        QTest::newRow("select an unknown id") << 0 << "" << int(CO::SelectItem) << "unknown" << CO::Rejected << 0;
        // Item numbers start at 1, so number 1 is row 0. With three items 0, -1 and 4 are out of
        // range, and the refusal leaves the selection alone.
        QTest::newRow("number 1") << 2 << "" << int(CO::SelectItemNumber) << "int 1" << CO::Invoked << 0;
        QTest::newRow("number 0") << 1 << "" << int(CO::SelectItemNumber) << "int 0" << CO::Rejected << 1;
        QTest::newRow("number -1") << 1 << "" << int(CO::SelectItemNumber) << "int -1" << CO::Rejected << 1;
        QTest::newRow("number count + 1") << 1 << "" << int(CO::SelectItemNumber) << "int 4" << CO::Rejected << 1;
        QTest::newRow("next") << 1 << "" << int(CO::SelectRelativeItem) << "int 1" << CO::Invoked << 2;
        QTest::newRow("next on the last row") << 2 << "" << int(CO::SelectRelativeItem) << "int 1" << CO::Rejected << 2;
        QTest::newRow("previous on the first row")
            << 0 << "" << int(CO::SelectRelativeItem) << "int -1" << CO::Rejected << 0;
        // Only single steps are accepted. Row 2 exists and could be reached from row 0, yet a step
        // of 2 is refused, as is -2 the other way.
        QTest::newRow("two ahead") << 0 << "" << int(CO::SelectRelativeItem) << "int 2" << CO::Rejected << 0;
        QTest::newRow("two back") << 2 << "" << int(CO::SelectRelativeItem) << "int -2" << CO::Rejected << 2;
        QTest::newRow("next without selection")
            << -1 << "" << int(CO::SelectRelativeItem) << "int 1" << CO::Invoked << 0;
        // Without a selection both directions start at the first row, so "previous" does not begin
        // at the end of the list.
        QTest::newRow("previous without selection")
            << -1 << "" << int(CO::SelectRelativeItem) << "int -1" << CO::Invoked << 0;
        // The row stays 1 because the next item moves up into it; requests() checks through the id
        // that the former item is gone.
        QTest::newRow("remove the selected item")
            << 1 << "" << int(CO::RemoveSelectedItem) << "" << CO::Invoked << 1;
        QTest::newRow("remove the ON AIR item")
            << 1 << "on air" << int(CO::RemoveSelectedItem) << "" << CO::Rejected << 1;
        QTest::newRow("remove the BGM item") << 1 << "bgm" << int(CO::RemoveSelectedItem) << "" << CO::Rejected << 1;
        QTest::newRow("remove without selection")
            << -1 << "" << int(CO::RemoveSelectedItem) << "" << CO::Rejected << -1;
        // The action takes no argument, and a surplus one is refused before anything is removed.
        QTest::newRow("remove with an argument")
            << 1 << "" << int(CO::RemoveSelectedItem) << "int 1" << CO::InvalidArguments << 1;
        QTest::newRow("copy without selection")
            << -1 << "" << int(CO::CopySelectedState) << "" << CO::Rejected << -1;
        QTest::newRow("copy") << 0 << "" << int(CO::CopySelectedState) << "" << CO::Invoked << 0;
        QTest::newRow("paste before any copy") << 0 << "" << int(CO::PasteSelectedState) << "" << CO::Rejected << 0;
    }
    void requests()
    {
        QFETCH(int, selectedRow);
        QFETCH(QString, role);
        QFETCH(int, action);
        QFETCH(QString, argument);
        QFETCH(CO::Status, status);
        QFETCH(int, rowAfter);
        ActionFixture f;
        if (selectedRow >= 0)
            f.list()->setCurrentRow(selectedRow);
        // Read before the request, as a removal changes it. It is 0 when nothing was selected, and
        // it is also the item that gets the ON AIR or BGM role.
        const quint64 selected = f.panel->selectedItemId();
        if (role == "on air")
            f.model.setOnAirItem(selected);
        else if (role == "bgm")
            f.model.setBgmItem(selected);
        QVariantList arguments;
        if (argument.startsWith("int "))
            arguments << argument.mid(4).toInt();
        else if (argument.startsWith("id "))
            arguments << id(f.first.at(argument.mid(3).toInt()));
        else if (argument == "other")
            arguments << id(f.second.at(0));
        else if (argument == "unknown")
            arguments << id(99);
        const QList<quint64> before = f.first;
        QCOMPARE(f.operations.invoke(CO::Action(action), arguments).status, status);
        // The active playlist is the same after every row: an id from playlist 2 is refused rather
        // than followed there.
        QCOMPARE(f.model.activePlaylistNumber(), 1);
        // An item view can have a current row with nothing selected, so the row counts only if
        // there is a selection as well.
        QCOMPARE(f.list()->currentRow() >= 0 && !f.list()->selectedItems().isEmpty() ? f.list()->currentRow() : -1,
                 rowAfter);
        // The item may be missing only after a removal that was carried out. In the other rows,
        // the refused removals included, it must still be in the model.
        const bool removed = action == CO::RemoveSelectedItem && status == CO::Invoked;
        if (selected != 0)
            QCOMPARE(f.model.item(selected).has_value(), !removed);
    }

    void bulkGuard_data()
    {
        // The operation is given as a plain number, so that the last row can use one that no
        // operation has.
        QTest::addColumn<bool>("withItems");
        QTest::addColumn<int>("operation");
        QTest::addColumn<CO::Status>("status");
        // Operations 0, 1, 2 and 5 are refused for an empty playlist, while 3 and 4 only switch
        // the mode and need no items. Undo is refused since nothing here makes it available, and
        // deletion passes because more than one playlist exists.
        QTest::newRow("play once, items") << true << 0 << CO::Invoked;
        QTest::newRow("play once, empty") << false << 0 << CO::Rejected;
        QTest::newRow("repeat all, empty") << false << 1 << CO::Rejected;
        QTest::newRow("shuffle, empty") << false << 2 << CO::Rejected;
        QTest::newRow("clear, empty") << false << 5 << CO::Rejected;
        QTest::newRow("set BGM mode, empty") << false << 3 << CO::Invoked;
        QTest::newRow("clear BGM mode, empty") << false << 4 << CO::Invoked;
        QTest::newRow("undo without undo") << true << 6 << CO::Rejected;
        QTest::newRow("delete with two playlists") << true << 7 << CO::Invoked;
        QTest::newRow("unknown operation") << true << 8 << CO::Rejected;
    }
    void bulkGuard()
    {
        QFETCH(bool, withItems);
        QFETCH(int, operation);
        QFETCH(CO::Status, status);
        ActionFixture f;
        // The fixture's two playlists both have items, so a third one is created and made active.
        // The guard looks at the active playlist, not at the whole document.
        if (!withItems)
            QVERIFY(f.model.setActivePlaylist(f.model.createPlaylist()));
        QCOMPARE(f.operations.invokeWith(CO::PlaylistBulk, PlaylistBulkOperation(operation)).status, status);
        // A refused operation must not have reached the handler at all.
        QCOMPARE(f.bulkCalls, status == CO::Invoked ? 1 : 0);
        // The same number as a bare int is refused for its type, whether or not the operation
        // itself would be allowed.
        QCOMPARE(f.operations.invokeWith(CO::PlaylistBulk, operation).status, CO::InvalidArguments);
    }

    // Uses the plain fixture with its single playlist, where deletion must be refused. The handler
    // bound here accepts everything, so both refusals come from the check ahead of it.
    void bulkUndoAndSinglePlaylist()
    {
        fixtures::PanelFixture f;
        QObject owner;
        f.operations.bind(CO::PlaylistBulk, &owner, [](PlaylistBulkOperation) { return true; });
        QCOMPARE(f.operations.invokeWith(CO::PlaylistBulk, PlaylistBulkOperation::DeletePlaylist).status, CO::Rejected);
        QCOMPARE(f.operations.invokeWith(CO::PlaylistBulk, PlaylistBulkOperation::Undo).status, CO::Rejected);
        // The panel is told from outside whether an undo exists; the same request that was just
        // refused then goes through.
        f.panel->setBulkUndoAvailable(true);
        QCOMPARE(f.operations.invokeWith(CO::PlaylistBulk, PlaylistBulkOperation::Undo).status, CO::Invoked);
    }

    // Copy and paste of the selected item's state, and the failed PowerPoint standby chosen again.
    void stateAndRetry()
    {
        ActionFixture f;
        // Works on a copy of the item's settings and changes one field, so the end mode found on
        // the other item later can only come from the paste.
        PlaylistItemSettings settings = f.model.item(f.first.at(0))->settings;
        settings.endMode = PlaylistEndMode::Next;
        QVERIFY(f.model.setItemSettings(f.first.at(0), settings));
        f.list()->setCurrentRow(0);
        QCOMPARE(f.operations.invoke(CO::CopySelectedState, {}).status, CO::Invoked);
        // The copied state has to survive a change of selection, since the paste goes to whichever
        // item is selected then.
        f.list()->setCurrentRow(2);
        QCOMPARE(f.operations.invoke(CO::PasteSelectedState, {}).status, CO::Invoked);
        QCOMPARE(f.model.item(f.first.at(2))->settings.endMode, PlaylistEndMode::Next);

        const quint64 slides =
            f.model.addItems({fixtures::documentDraft(f.media.file("deck.pptx"), PlaylistSourceType::PowerPoint)})
                .first();
        f.list()->setCurrentItem(f.rowOf(slides));
        // The item is already selected when its cue fails. Choosing it again reports the selection
        // once more, so the standby can be tried anew.
        f.model.setCueItem(slides, PlaylistCueState::Failed, QStringLiteral("PowerPoint is not available."));
        QSignalSpy selection(f.panel.get(), &PlaylistPanel::selectionChanged);
        QCOMPARE(f.operations.invokeWith(CO::SelectItem, qulonglong(slides)).status, CO::Invoked);
        QCOMPARE(selection.count(), 1);
        // Once the cue is ready the same request is still accepted, but it changes nothing and the
        // count stays at 1.
        f.model.setCueItem(slides, PlaylistCueState::Ready, QString());
        QCOMPARE(f.operations.invokeWith(CO::SelectItem, qulonglong(slides)).status, CO::Invoked);
        QCOMPARE(selection.count(), 1);
    }

    // A selection made by an action sends no SelectItem of its own; nested requests are requests
    // of their own, logged with their own ids and the outer source word.
    void nestedRequestsAndSources()
    {
        ActionFixture f;
        QSignalSpy announced(&f.operations, &CO::operationAboutToExecute);
        // Started after the fixture is set up, so the lines counted below belong to the one
        // request that follows.
        test::MessageCapture capture;
        QCOMPARE(f.operations.invokeOperationWithInt("Shortcut", CO::SelectItemNumber, 2).status, CO::Invoked);
        QCOMPARE(f.panel->selectedItemId(), f.first.at(1));
        // The outer action is announced first, then the SelectItem it makes. A third announcement
        // would mean that the new selection had sent a request of its own.
        QCOMPARE(announced.count(), 2);
        QCOMPARE(announced.at(0).at(0).value<CO::Action>(), CO::SelectItemNumber);
        QCOMPARE(announced.at(1).at(0).value<CO::Action>(), CO::SelectItem);
        QCOMPARE(announced.at(1).at(2).toString(), QStringLiteral("Shortcut"));
        const QStringList lines = capture.startingWith(QStringLiteral("OP "));
        // Two requests and two results, nested like brackets: outer request, inner request, inner
        // result, outer result.
        QCOMPARE(lines.size(), 4);
        // Captures the id, the action and the source word, in this order.
        const QRegularExpression request(QStringLiteral("^OP request id=(\\d+) action=(\\w+) .*source=(\\w+)"));
        const QRegularExpressionMatch outer = request.match(lines.at(0));
        const QRegularExpressionMatch inner = request.match(lines.at(1));
        QVERIFY2(outer.hasMatch() && inner.hasMatch(), qPrintable(lines.join('\n')));
        QCOMPARE(outer.captured(2), QStringLiteral("SelectItemNumber"));
        QCOMPARE(inner.captured(2), QStringLiteral("SelectItem"));
        QCOMPARE(inner.captured(3), QStringLiteral("Shortcut"));
        // Compared as numbers, because as text "10" would sort before "9".
        QVERIFY(inner.captured(1).toULongLong() > outer.captured(1).toULongLong());
        // The space after the id is part of the check, so that id 1 does not match a line for id
        // 12.
        QVERIFY(lines.at(2).startsWith(QStringLiteral("OP result id=%1 ").arg(inner.captured(1))));
        QVERIFY(lines.at(3).startsWith(QStringLiteral("OP result id=%1 ").arg(outer.captured(1))));
    }

    // The dispatcher outlives the panel here. Actions the panel had bound must then answer
    // Unavailable, with or without arguments, instead of calling into a destroyed object.
    void panelGone()
    {
        auto f = std::make_unique<ActionFixture>();
        f->panel.reset();
        QCOMPARE(f->operations.invokeWith(CO::SelectItemNumber, 1).status, CO::Unavailable);
        QCOMPARE(f->operations.invoke(CO::CopySelectedState, {}).status, CO::Unavailable);
    }
};

QTEST_MAIN(PlaylistPanelActionsTest)
#include "tst_playlistpanelactions.moc"
