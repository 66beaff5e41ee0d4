// The playlist panel over a real model (offscreen): its widget tree, tabs, list population and
// selection, controls and keyboard filter.
#include "playlistpanelfixtures.h"
#include "playlistpanel/playlistitemmime.h"
#include "runtime/userinfo.h"
#include "support/textfit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

using namespace kelmar;
using CO = ControllerOperations;

namespace {
// The actions the dispatcher announced, in order.
struct Requests {
    // Kept in the order the announcements arrive. Tests clear it to start a fresh count after
    // their setup steps.
    QList<std::pair<CO::Action, QVariantList>> seen;
    explicit Requests(CO* operations)
    {
        // The lambda takes only the first two signal arguments; Qt drops the rest, such as the
        // source word. It captures this, so the object has to stay in place while operations are
        // being requested.
        QObject::connect(operations, &CO::operationAboutToExecute, operations,
                         [this](CO::Action action, const QVariantList& arguments) { seen << std::pair{action, arguments}; });
    }
    // The cast to int is there because count_if returns a pointer-sized difference, while QCOMPARE
    // wants both sides of the same type.
    int count(CO::Action action) const
    {
        return int(std::count_if(seen.cbegin(), seen.cend(), [action](const auto& s) { return s.first == action; }));
    }
};
} // namespace

// Drives a real panel through its widgets, found by object name, and checks the result in the
// model, in the panel's signals and in the dispatcher's announcements. Each test builds its own
// fixture, so no selection, playlist or mode carries over from one to the next. Only the texts
// object is shared.
class PlaylistPanelTest : public QObject {
    Q_OBJECT
    std::unique_ptr<fixtures::EnglishTexts> m_texts;

private slots:
    // Qt Test runs this once, before the first test. The member keeps the texts object alive for
    // the whole run, because later tests compare labels and tool tips with English words such as
    // "Add a new playlist".
    void initTestCase() { m_texts = std::make_unique<fixtures::EnglishTexts>(); }

    void widgetTree_data()
    {
        // The column order has to match the order in which the rows below stream their values.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        // The second value is the exact meta-object class name. Classes in a namespace carry it in
        // that name, and a subclass without Q_OBJECT reports the nearest base class that has one.
        const std::pair<const char*, const char*> widgets[] = {
            {"playlistPanel", "kelmar::PlaylistPanel"},
            {"playlistTitle", "QLabel"},
            {"playlistItemCount", "QLabel"},
            {"playlistNameLabel", "QLabel"},
            {"playlistNameEdit", "QLineEdit"},
            {"playlistTabs", "kelmar::PlaylistTabBar"},
            {"playlistListViewButton", "QToolButton"},
            {"playlistTileViewButton", "QToolButton"},
            {"playlistList", "kelmar::PlaylistListWidget"},
            {"playlistMoveUpButton", "QPushButton"},
            {"playlistMoveDownButton", "QPushButton"},
            {"playlistDeleteButton", "QPushButton"},
            {"playlistMenu", "QMenu"},
            {"playlistBulkOperationComboBox", "QComboBox"},
            {"playlistBulkApplyButton", "QPushButton"},
            {"playlistClockRow", "QWidget"},
            {"playlistClockTitle", "QLabel"},
            {"playlistCurrentTime", "QLabel"},
            {"playlistActionPanel", "QWidget"},
            {"playlistEditButton", "QPushButton"},
            {"playlistAddButton", "QPushButton"},
            {"playlistCrossfadeCheckBox", "QCheckBox"},
            {"playlistCrossfadeDurationControl", "QWidget"},
            {"playlistCrossfadeDurationSpinBox", "QDoubleSpinBox"},
            {"playlistCrossfadeDurationIncreaseButton", "QToolButton"},
            {"playlistCrossfadeDurationDecreaseButton", "QToolButton"},
            {"playlistPowerPointCueStatus", "QLabel"},
            {"playlistOnAirButton", "QPushButton"},
        };
        // The object name doubles as the row tag, so a failing row already tells which widget is
        // missing or has the wrong class.
        for (const auto& [name, className] : widgets)
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(className);
    }
    void widgetTree()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        fixtures::PanelFixture f;
        // findChild looks at descendants only and would never return the panel itself, so the
        // panel's own name is compared first. The search type is plain QObject, so that a widget
        // of an unexpected class is still found and then fails on the class name.
        QObject* found = f.panel->objectName() == name ? f.panel.get() : f.panel->findChild<QObject*>(name);
        QVERIFY(found);
        QCOMPARE(QString::fromLatin1(found->metaObject()->className()), className);
    }

    // Buttons and fixed combo boxes take focus by Tab only; the message bar comes with a centre.
    void focusAndMessageBar()
    {
        fixtures::PanelFixture plain;
        // The search also returns check boxes, which are QAbstractButtons too; the casts below
        // leave them out of the rule. With TabFocus or NoFocus a mouse click leaves the keyboard
        // focus where it was, for instance in the name field.
        for (auto* button : plain.panel->findChildren<QAbstractButton*>()) {
            if (qobject_cast<QPushButton*>(button) || qobject_cast<QToolButton*>(button))
                QVERIFY2(button->focusPolicy() == Qt::TabFocus || button->focusPolicy() == Qt::NoFocus,
                         qPrintable(button->objectName()));
        }
        QCOMPARE(plain.widget<QComboBox>("playlistBulkOperationComboBox")->focusPolicy(), Qt::TabFocus);
        // The bar is recognised by its class name through inherits(), which also accepts
        // subclasses and needs no declaration of the class here.
        auto hasBar = [](const PlaylistPanel& panel) {
            const QList<QWidget*> children = panel.findChildren<QWidget*>();
            return std::any_of(children.cbegin(), children.cend(), [](QWidget* w) { return w->inherits("kelmar::UserInfoBar"); });
        };
        QVERIFY(!hasBar(*plain.panel));
        // Declared before the fixture that receives its address, so that it is destroyed after the
        // panel using it.
        UserInfoCenter center;
        fixtures::PanelFixture withCenter(&center);
        QVERIFY(hasBar(*withCenter.panel));
    }

    // One tab per playlist in the model's order and "+" last; BGM playlists say so.
    void tabs()
    {
        fixtures::PanelFixture f;
        // Starting from the model's own document keeps its other fields as they are; only the
        // playlists and the active number are replaced. The numbers 1, 3 and 7 have gaps on
        // purpose of the checks below: a tab index and a playlist number must not be mixed up.
        PlaylistDocument document = f.model.document();
        document.playlists = {{1, QStringLiteral("Morning"), PlaylistMode::Standard, false},
                              {3, QString(), PlaylistMode::Standard, false},
                              {7, QString(), PlaylistMode::Bgm, false}};
        document.activePlaylistNumber = 3;
        QString error;
        QVERIFY2(f.model.importDocument(document, &error), qPrintable(error));
        PlaylistTabBar* tabs = f.tabs();
        // Text, tip and data are collected for the whole bar and compared as lists, so a missing,
        // extra or misplaced tab fails as well.
        QStringList texts, tips;
        QList<int> data;
        for (int i = 0; i < tabs->count(); ++i) {
            texts << tabs->tabText(i);
            tips << tabs->tabToolTip(i);
            data << tabs->tabData(i).toInt();
        }
        // The text is the playlist number, with two spaces and "BGM" added for a BGM playlist. The
        // tip is the name, or "Playlist" and the number when the name is empty, as for 3 and 7.
        QCOMPARE(texts, (QStringList{"1", "3", "7  BGM", "+"}));
        QCOMPARE(tips, (QStringList{"Morning", "Playlist 3", "Playlist 7", "Add a new playlist"}));
        // The tab data holds the playlist number, and 0 marks the "+" tab.
        QCOMPARE(data, (QList<int>{1, 3, 7, 0}));
        // Playlist 3 is active and sits at index 1.
        QCOMPARE(tabs->currentIndex(), 1);

        // From here on the model is changed directly. The tabs are compared right after each call
        // with no event loop in between, so the panel has to follow the model synchronously.
        QVERIFY(f.model.setPlaylistMode(1, PlaylistMode::Bgm));
        QCOMPARE(tabs->tabText(0), QStringLiteral("1  BGM"));
        QVERIFY(f.model.renamePlaylist(3, QStringLiteral("News")));
        QCOMPARE(tabs->tabToolTip(1), QStringLiteral("News"));
        // The name field shows the active playlist, which is still number 3.
        QCOMPARE(f.widget<QLineEdit>("playlistNameEdit")->text(), QStringLiteral("News"));
        // The first argument is a playlist number, the second a target index: 7 goes to the front,
        // while "+" stays last with its data 0.
        QVERIFY(f.model.movePlaylist(7, 0));
        QCOMPARE(tabs->tabData(0).toInt(), 7);
        QCOMPARE(tabs->tabData(tabs->count() - 1).toInt(), 0);
    }

    // Tab changes by the operator activate or create a playlist; typing renames it.
    void tabAndNameRequests()
    {
        // The tabs are "1", "2" and "+" after the first creation. Index 1 activates playlist 2.
        // Index 2 is "+", which creates playlist 3 in that place and moves "+" to index 3, so the
        // current index is still 2 afterwards.
        fixtures::PanelFixture f;
        Requests requests(&f.operations);
        QCOMPARE(f.model.createPlaylist(), 2);
        f.tabs()->setCurrentIndex(1);
        QCOMPARE(f.model.activePlaylistNumber(), 2);
        f.tabs()->setCurrentIndex(2);
        QCOMPARE(f.model.playlists().size(), 3);
        QCOMPARE(f.model.activePlaylistNumber(), 3);
        QCOMPARE(f.tabs()->currentIndex(), 2);
        // Each key press sends a rename of its own: first "a", then "ab". That makes two
        // RenamePlaylist requests, the last of them carrying playlist 3 and the full text.
        QTest::keyClicks(f.widget<QLineEdit>("playlistNameEdit"), QStringLiteral("ab"));
        QCOMPARE(f.model.playlistName(3), QStringLiteral("ab"));
        // One activation only: the creation made playlist 3 active without a second
        // ActivatePlaylist request.
        QCOMPARE(requests.count(CO::ActivatePlaylist), 1);
        QCOMPARE(requests.count(CO::CreatePlaylist), 1);
        QCOMPARE(requests.count(CO::RenamePlaylist), 2);
        QCOMPARE(requests.seen.last().second, (QVariantList{3, QStringLiteral("ab")}));
    }

    // A reload restores each playlist's own selection, without SelectItem or EDIT.
    void selectionPerPlaylist()
    {
        fixtures::PanelFixture f;
        const QList<quint64> a = f.addFiles(3, 1);
        QCOMPARE(f.model.createPlaylist(), 2);
        const QList<quint64> b = f.addFiles(2, 2);
        // In mode 1 a selection asks for EDIT by itself, which makes an unwanted request during a
        // reload visible. The recorder and spies come after this setup, so adding the files is not
        // counted.
        f.panel->setEditActivationMode(1);
        Requests requests(&f.operations);
        QSignalSpy selection(f.panel.get(), &PlaylistPanel::selectionChanged);
        QSignalSpy edit(f.panel.get(), &PlaylistPanel::editRequested);

        // This stands for a selection by the operator: it goes through the dispatcher and asks for
        // EDIT, in contrast to the restored selections further down.
        f.list()->setCurrentRow(1);
        QCOMPARE(requests.count(CO::SelectItem), 1);
        QCOMPARE(edit.count(), 1);
        selection.clear();
        // Playlist 2 has had no selection yet, so the switch reports one change, to id 0, which
        // means nothing is selected.
        QVERIFY(f.model.setActivePlaylist(2));
        QCOMPARE(selection.count(), 1);
        QCOMPARE(f.panel->selectedItemId(), quint64(0));
        f.list()->setCurrentRow(0);
        QCOMPARE(f.panel->selectedItemId(), b.at(0));

        // Everything is cleared so that the zero counts below speak only of the switch back to
        // playlist 1. The item at row 1 comes back with a single selectionChanged, since listeners
        // must learn of the new item although no operator chose it.
        requests.seen.clear();
        selection.clear();
        edit.clear();
        QVERIFY(f.model.setActivePlaylist(1));
        QCOMPARE(f.panel->selectedItemId(), a.at(1));
        QCOMPARE(selection.count(), 1);
        QCOMPARE(requests.count(CO::SelectItem), 0);
        QCOMPARE(edit.count(), 0);
        QVERIFY(f.model.setActivePlaylist(2));
        QCOMPARE(f.panel->selectedItemId(), b.at(0));
    }

    // Follows the selection through changes made directly in the model. It stays with the item
    // rather than the row, moves to a neighbour when its item is removed, and jumps to a newly
    // made copy.
    void removalMovesAndCopies()
    {
        fixtures::PanelFixture f;
        const QList<quint64> ids = f.addFiles(4);
        QSignalSpy selection(f.panel.get(), &PlaylistPanel::selectionChanged);

        // With row 1 of four removed, the item behind it moves up into row 1 and takes over the
        // selection. Its displayed number drops from 3 to 2, because numbers are the row plus one.
        f.list()->setCurrentRow(1);
        selection.clear();
        QVERIFY(f.model.removeItem(ids.at(1)));
        QCOMPARE(f.panel->selectedItemId(), ids.at(2));
        QCOMPARE(selection.count(), 1);
        QCOMPARE(f.row(1)->data(ItemNumberRole).toInt(), 2);

        // Now the last of three rows is selected. Nothing follows it, so its removal hands the
        // selection to the item before.
        f.list()->setCurrentRow(2);
        selection.clear();
        QVERIFY(f.model.removeItem(ids.at(3)));
        QCOMPARE(f.panel->selectedItemId(), ids.at(2));
        QCOMPARE(selection.count(), 1);
        // Removing an item that is not selected shifts the rows but must not report a selection
        // change, so the count stays at 1.
        QVERIFY(f.model.removeItem(ids.at(0)));
        QCOMPARE(selection.count(), 1);

        // One old item is left, so the list now has four rows, with the selected one at row 1.
        // Moving the last item to the front pushes the selected one to row 2, and it has to stay
        // selected there.
        const QList<quint64> more = f.addFiles(3, 1, QStringLiteral("more"));
        f.list()->setCurrentItem(f.rowOf(more.at(0)));
        QVERIFY(f.model.moveItem(more.at(2), 0));
        QCOMPARE(f.panel->selectedItemId(), more.at(0));
        QCOMPARE(f.row(0)->data(ItemIdRole).toULongLong(), more.at(2));
        QCOMPARE(f.row(0)->data(ItemNumberRole).toInt(), 1);

        // The copy gets an id of its own and becomes the selection, which brings the list to five
        // rows.
        const quint64 copy = f.model.copyItemToPlaylist(more.at(1), 1, 0);
        QVERIFY(copy != 0);
        QCOMPARE(f.panel->selectedItemId(), copy);
        QCOMPARE(f.list()->count(), 5);

        // An item added to another playlist adds no row.
        QCOMPARE(f.model.createPlaylist(), 2);
        f.addFiles(1, 2);
        QCOMPARE(f.list()->count(), 5);
    }

    // The argument is the item to search from, not the selected one: at the first call nothing is
    // selected. The method returns false and selects nothing when there is no further item to go
    // to.
    void nextPlayableItem()
    {
        fixtures::PanelFixture f;
        const QList<quint64> ids = f.addFiles(3);
        // With three items the search wraps from the last to the first, and then goes on from the
        // first to the second. Id 0 names no item and is refused.
        QVERIFY(f.panel->selectNextPlayableItem(ids.at(2)));
        QCOMPARE(f.panel->selectedItemId(), ids.at(0));
        QVERIFY(f.panel->selectNextPlayableItem(ids.at(0)));
        QCOMPARE(f.panel->selectedItemId(), ids.at(1));
        QVERIFY(!f.panel->selectNextPlayableItem(0));

        // Wrapping does not lead back to the starting item, so a playlist with one item has no
        // next one.
        fixtures::PanelFixture single;
        const QList<quint64> one = single.addFiles(1);
        QVERIFY(!single.panel->selectNextPlayableItem(one.at(0)));
        QCOMPARE(single.panel->selectedItemId(), quint64(0));

        // The next item in another playlist: that playlist becomes active with it selected.
        fixtures::PanelFixture two;
        QCOMPARE(two.model.createPlaylist(), 2);
        const QList<quint64> second = two.addFiles(2, 2);
        QVERIFY(two.panel->selectNextPlayableItem(second.at(0)));
        QCOMPARE(two.model.activePlaylistNumber(), 2);
        QCOMPARE(two.panel->selectedItemId(), second.at(1));
    }

    // EDIT by selection: files and live inputs only, never for a Ctrl+click on a tile, and once
    // a converting item is ready.
    void editActivation()
    {
        fixtures::PanelFixture f;
        const QList<quint64> files = f.addFiles(2);
        // The ids come back in the order of the drafts: index 0 is the PDF, index 1 the live
        // input.
        const QList<quint64> documents = f.model.addItems(
            {fixtures::documentDraft(f.media.file("slides.pdf"), PlaylistSourceType::Pdf),
             fixtures::liveDraft(QStringLiteral("/dev/video7"), QStringLiteral("Camera"))});
        // A pending file item can already be selected, but it is not ready until its analysis is
        // completed further down.
        const quint64 converting = f.model.addPendingFileItem(f.media.file("late.mp4"), 1, PlaylistSourceType::File);
        f.panel->setEditActivationMode(1);
        QSignalSpy edit(f.panel.get(), &PlaylistPanel::editRequested);

        // The PDF is selected without an EDIT request; the live input after it brings the count to
        // 1.
        f.list()->setCurrentItem(f.rowOf(documents.at(0)));
        QCOMPARE(edit.count(), 0);
        f.list()->setCurrentItem(f.rowOf(documents.at(1)));
        QCOMPARE(edit.count(), 1);
        // A click on the item selection already loaded requests nothing more.
        emit f.list()->itemClicked(f.rowOf(documents.at(1)));
        QCOMPARE(edit.count(), 1);

        // The property stands for a Ctrl+click on a tile. It has to be set while the selection
        // changes and taken back afterwards, or the later selections would be silent as well.
        f.list()->setProperty("tileSelectOnlyGesture", true);
        f.list()->setCurrentItem(f.rowOf(files.at(0)));
        f.list()->setProperty("tileSelectOnlyGesture", false);
        QCOMPARE(edit.count(), 1);

        f.list()->setCurrentItem(f.rowOf(converting));
        QCOMPARE(edit.count(), 1);
        // Completing the analysis of the selected item makes the request that its selection could
        // not make. It is not sent inside this call: the count is still 1 right after it, and
        // QTRY_COMPARE runs the event loop until it becomes 2.
        QVERIFY(f.model.completeMediaAnalysis(converting, PlaylistMediaType::Video, 20000));
        QCOMPARE(edit.count(), 1);
        QTRY_COMPARE(edit.count(), 2);

        // In mode 0 a selection requests nothing and the edit button is shown instead; in mode 1
        // the button is hidden.
        f.panel->setEditActivationMode(0);
        f.list()->setCurrentItem(f.rowOf(files.at(1)));
        QCOMPARE(edit.count(), 2);
        // The panel is never shown in this test, so isVisible() would be false either way.
        // isVisibleTo() tells whether the button would appear along with the panel.
        QVERIFY(f.widget<QPushButton>("playlistEditButton")->isVisibleTo(f.panel.get()) == true);
        f.panel->setEditActivationMode(1);
        QVERIFY(!f.widget<QPushButton>("playlistEditButton")->isVisibleTo(f.panel.get()));
    }

    // Up and Down select through the dispatcher wherever the focus is in the window, unless a
    // modal dialog or a popup is up, the panel is hidden, or a modifier is held.
    void upDownFilter_data()
    {
        // The condition is a key word that the test body compares literally, so both places have
        // to change together. "plain" matches no branch there and leaves the defaults alone.
        QTest::addColumn<QString>("condition");
        QTest::addColumn<bool>("taken");
        QTest::newRow("plain") << "plain" << true;
        QTest::newRow("shift") << "shift" << false;
        QTest::newRow("ctrl") << "ctrl" << false;
        QTest::newRow("modal dialog") << "modal" << false;
        QTest::newRow("popup") << "popup" << false;
        QTest::newRow("panel hidden") << "hidden" << false;
        QTest::newRow("another window") << "other window" << false;
    }
    void upDownFilter()
    {
        QFETCH(QString, condition);
        QFETCH(bool, taken);
        // The window comes before everything that gets it as parent. Locals are destroyed in
        // reverse order, so the panel, dialog and menu are gone before the window would delete its
        // children.
        QWidget window;
        fixtures::PanelFixture f;
        // The panel is attached before the window is shown. A child given to a window that is
        // already visible stays hidden until it is shown itself.
        f.panel->setParent(&window);
        // A plain text field beside the panel receives the keys, to show that the list needs no
        // focus.
        auto* field = new QLineEdit(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QList<quint64> ids = f.addFiles(3);
        Requests requests(&f.operations);
        QWidget otherWindow;
        QLineEdit otherField(&otherWindow);
        QDialog dialog(&window);
        QMenu popup(&window);
        QWidget* target = field;
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
        if (condition == "shift")
            modifiers = Qt::ShiftModifier;
        else if (condition == "ctrl")
            modifiers = Qt::ControlModifier;
        else if (condition == "modal") {
            // show() on a modal dialog returns at once, whereas exec() would hold the test here.
            // The wait makes sure that Qt already counts it as the active modal widget when the
            // key arrives.
            dialog.setModal(true);
            dialog.show();
            QTRY_VERIFY(QApplication::activeModalWidget() == &dialog);
        } else if (condition == "popup") {
            popup.addAction(QStringLiteral("entry"));
            // popup() also returns without waiting for a choice, unlike exec().
            popup.popup(QPoint(10, 10));
            QTRY_VERIFY(QApplication::activePopupWidget() == &popup);
        } else if (condition == "hidden")
            f.panel->hide();
        else if (condition == "other window") {
            otherWindow.show();
            target = &otherField;
        }
        QTest::keyClick(target, Qt::Key_Down, modifiers);
        // Down with nothing selected picks the first row. When the key is not taken there is no
        // request at all, and the selection stays at id 0.
        QCOMPARE(requests.count(CO::SelectRelativeItem), taken ? 1 : 0);
        QCOMPARE(f.panel->selectedItemId(), taken ? ids.at(0) : quint64(0));
        if (taken) {
            // The second Down goes on to row 1, and Up leads back to row 0. Up is sent to the list
            // itself, so both a foreign field and the list are covered.
            QTest::keyClick(target, Qt::Key_Down);
            QCOMPARE(f.panel->selectedItemId(), ids.at(1));
            QTest::keyClick(f.list(), Qt::Key_Up);
            QCOMPARE(f.panel->selectedItemId(), ids.at(0));
            // Searched from the back, because a selection made by the action announces a nested
            // SelectItem after it, so the newest entry need not be the wanted one. Up is passed as
            // a step of -1.
            const auto last = std::find_if(requests.seen.crbegin(), requests.seen.crend(),
                                           [](const auto& r) { return r.first == CO::SelectRelativeItem; });
            QCOMPARE(last->second, QVariantList{-1});
        }
        popup.close();
        // Takes the panel out of the window again, which leaves the fixture as its only owner.
        f.panel->setParent(nullptr);
    }

    // The controls: nothing selected sends nothing but ON AIR; toggle mode turns ON AIR into OFF AIR.
    void controlSignals()
    {
        fixtures::PanelFixture f;
        const QList<quint64> ids = f.addFiles(2);
        QSignalSpy up(f.panel.get(), &PlaylistPanel::moveUpRequested);
        QSignalSpy removed(f.panel.get(), &PlaylistPanel::removeRequested);
        QSignalSpy onAir(f.panel.get(), &PlaylistPanel::onAirRequested);
        QSignalSpy offAir(f.panel.get(), &PlaylistPanel::offAirRequested);
        QSignalSpy added(f.panel.get(), &PlaylistPanel::addRequested);
        // Without a selection there is no item id to send, so neither signal may come. Adding
        // needs no item and works at once.
        f.widget<QPushButton>("playlistMoveUpButton")->click();
        f.widget<QPushButton>("playlistDeleteButton")->click();
        QCOMPARE(up.count() + removed.count(), 0);
        f.widget<QPushButton>("playlistAddButton")->click();
        QCOMPARE(added.count(), 1);

        f.list()->setCurrentRow(1);
        f.widget<QPushButton>("playlistMoveUpButton")->click();
        QCOMPARE(up.count(), 1);
        // The signal carries the id of the selected item, not its row.
        QCOMPARE(up.first().first().toULongLong(), ids.at(1));
        f.widget<QPushButton>("playlistOnAirButton")->click();
        QCOMPARE(onAir.count(), 1);
        // Toggle mode alone changes nothing while no item is ON AIR: the click still asks for ON
        // AIR. Once the model has an ON AIR item the same button asks for OFF AIR, even though
        // that item is row 0 and the selected one is row 1.
        f.panel->setOnAirToggleMode(true);
        f.widget<QPushButton>("playlistOnAirButton")->click();
        QCOMPARE(onAir.count(), 2);
        f.model.setOnAirItem(ids.at(0));
        f.widget<QPushButton>("playlistOnAirButton")->click();
        QCOMPARE(offAir.count(), 1);
        QCOMPARE(onAir.count(), 2);
    }

    // Ties the check box, the spin box and its two step buttons to the model. The switch is stored
    // per playlist, and the duration control is enabled only while the box is checked.
    void crossfadeControls()
    {
        fixtures::PanelFixture f;
        auto* check = f.widget<QCheckBox>("playlistCrossfadeCheckBox");
        auto* spin = f.widget<QDoubleSpinBox>("playlistCrossfadeDurationSpinBox");
        auto* control = f.widget<QWidget>("playlistCrossfadeDurationControl");
        QVERIFY(!control->isEnabled());
        check->setChecked(true);
        QVERIFY(control->isEnabled());
        QVERIFY(f.model.isPlaylistManualCrossfadeEnabled(1));
        QVERIFY(f.panel->isCrossfadeEnabled());
        // The spin box counts in seconds, the panel and the model in milliseconds: 2.3 becomes
        // 2300, and one step of 0.1 makes it 2400.
        spin->setValue(2.3);
        QCOMPARE(f.panel->crossfadeDurationMs(), qint64(2300));
        QCOMPARE(f.model.manualCrossfadeDurationMs(), qint64(2300));
        f.widget<QToolButton>("playlistCrossfadeDurationIncreaseButton")->click();
        QCOMPARE(f.model.manualCrossfadeDurationMs(), qint64(2400));
        QCOMPARE(spin->minimum(), 0.1);
        QCOMPARE(spin->maximum(), 60.0);
        // With keyboard tracking off, typing 12 does not pass through 1 on the way: the value is
        // reported when the entry is finished.
        QVERIFY(!spin->keyboardTracking());
    }

    // The menu's bulk entries follow their rule; apply goes through an enabled entry only and
    // always returns to the title entry; a language change keeps the chosen operation.
    void bulkMenuAndApply()
    {
        fixtures::PanelFixture f;
        QMenu* menu = f.panel->playlistMenu();
        auto* combo = f.widget<QComboBox>("playlistBulkOperationComboBox");
        auto* apply = f.widget<QPushButton>("playlistBulkApplyButton");
        QList<PlaylistBulkOperation> emitted;
        QStringList sources;
        // The source word is read inside the handler, because it is "Menu" only while the
        // operation is being requested. After the click it reads "UI" again.
        connect(f.panel.get(), &PlaylistPanel::bulkOperationRequested, this, [&](PlaylistBulkOperation operation) {
            emitted << operation;
            sources << QString::fromLatin1(currentOperationSource);
        });
        // Entries are found by the operation number in their data, not by text or position. An
        // action without data would read as 0, which is the number of an operation, so validity is
        // checked first.
        auto enabledOf = [menu](PlaylistBulkOperation operation) {
            for (QAction* action : menu->actions())
                if (action->data().isValid() && action->data().toInt() == int(operation))
                    return action->isEnabled();
            return false;
        };
        // Sent by hand in place of opening the menu, so that the entries are up to date before
        // they are read. With one empty playlist, shuffle has no items, undo has nothing to take
        // back and there is no second playlist that would allow a deletion. Setting BGM mode needs
        // none of these.
        emit menu->aboutToShow();
        QVERIFY(!enabledOf(PlaylistBulkOperation::Shuffle));
        QVERIFY(enabledOf(PlaylistBulkOperation::SetBgmMode));
        QVERIFY(!enabledOf(PlaylistBulkOperation::Undo));
        QVERIFY(!enabledOf(PlaylistBulkOperation::DeletePlaylist));
        QCOMPARE(combo->count(), 10);
        QCOMPARE(combo->itemText(0), QStringLiteral("Playlist Bulk Operations"));

        // A disabled entry leaves the apply button disabled.
        combo->setCurrentIndex(combo->findData(int(PlaylistBulkOperation::Shuffle)));
        QVERIFY(!apply->isEnabled());
        combo->setCurrentIndex(combo->findData(int(PlaylistBulkOperation::SetBgmMode)));
        QVERIFY(apply->isEnabled());
        combo->setCurrentIndex(0);
        QVERIFY(!apply->isEnabled());

        // The playlist now has an item and undo is available, so the undo entry may be applied.
        f.addFiles(1);
        f.panel->setBulkUndoAvailable(true);
        combo->setCurrentIndex(combo->findData(int(PlaylistBulkOperation::Undo)));
        QVERIFY(apply->isEnabled());
        // sendEvent delivers at once, so an event on the stack is enough and the combo box can be
        // checked on the next line.
        QEvent change(QEvent::LanguageChange);
        QApplication::sendEvent(f.panel.get(), &change);
        QCOMPARE(combo->currentData().toInt(), int(PlaylistBulkOperation::Undo));
        apply->click();
        QCOMPARE(emitted, QList<PlaylistBulkOperation>{PlaylistBulkOperation::Undo});
        QCOMPARE(sources, QStringList{"Menu"});
        QCOMPARE(QString::fromLatin1(currentOperationSource), QStringLiteral("UI"));
        // Index 0 is the title entry, for which the apply button is disabled, so a second click
        // cannot repeat the operation by accident.
        QCOMPARE(combo->currentIndex(), 0);
    }

    // The panel's view callbacks: drops on the list and on a tab, files, a tile click.
    void viewCallbacks()
    {
        fixtures::PanelFixture f;
        const QList<quint64> ids = f.addFiles(3);
        QCOMPARE(f.model.createPlaylist(), 2);
        f.addFiles(2, 2);
        f.panel->resize(f.panel->width(), 700);
        // The drop and click positions below come from real geometry, so the panel has to be laid
        // out on a window first.
        f.panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.panel.get()));
        QSignalSpy drops(f.panel.get(), &PlaylistPanel::itemDropRequested);
        QSignalSpy onAir(f.panel.get(), &PlaylistPanel::onAirRequested);
        // The drag events keep only a plain pointer to the data, so this owner has to outlive both
        // of them.
        std::unique_ptr<QMimeData> data(createPlaylistItemMimeData(ids.at(0)));
        // Tab index 1 belongs to playlist 2, which is not the active one at this point.
        const QPoint tab = f.tabs()->tabRect(1).center();
        QDragEnterEvent enter(tab, Qt::MoveAction | Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.tabs(), &enter);
        QDropEvent drop(QPointF(tab), Qt::MoveAction | Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.tabs(), &drop);
        QCOMPARE(drops.count(), 1);
        QCOMPARE(drops.first(), (QVariantList{qulonglong(ids.at(0)), 2, 2, false}));
        // The drop also brings the target playlist to the front, so playlist 1 has to be activated
        // again before its tiles can be clicked.
        QCOMPARE(f.model.activePlaylistNumber(), 2);

        QVERIFY(f.model.setActivePlaylist(1));
        f.panel->setTileView(true);
        // Taken after the switch to tiles, since the switch changes the layout. The rectangle is
        // in viewport coordinates, which is why the click goes to the viewport and not to the
        // list.
        const QPoint tile = f.list()->visualItemRect(f.rowOf(ids.at(2))).center();
        QTest::mouseClick(f.list()->viewport(), Qt::LeftButton, {}, tile);
        QCOMPARE(f.panel->selectedItemId(), ids.at(2));
        // A plain click on a tile both selects the item and requests ON AIR. Going back to the
        // list view keeps that selection.
        QCOMPARE(onAir.count(), 1);
        f.panel->setTileView(false);
        QCOMPARE(f.panel->selectedItemId(), ids.at(2));
        QCOMPARE(f.list()->viewMode(), QListView::ListMode);
        // Setting the view mode makes QListView adjust other properties of its own, so the drop
        // setting is checked after the round trip through tile view.
        QVERIFY(f.list()->viewport()->acceptDrops());
    }

    // Every word of the panel, its info bar tags included, fits its control in each skin, at both
    // UI scales and every text size.
    void legibleAtEveryLook_data() { kelmar::test::addTextLookRows(); }
    void legibleAtEveryLook()
    {
        // In force before the panel is built, so that the panel is created under the look of this
        // row.
        kelmar::test::ScopedTextLook look;
        QVERIFY(look.applied());
        UserInfoCenter center;
        fixtures::PanelFixture f(&center);
        f.addFiles(2);
        // Gives the info bar a tag and a message, so that their words are measured too.
        center.showWarningText(QStringLiteral("SYSTEM"), QStringLiteral("ON AIR audio device not found."));
        f.panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.panel.get()));
        // The panel gets just the size it asks for. A hint too small for its words then shows up
        // as a problem, which spare room would hide.
        f.panel->resize(f.panel->sizeHint());
        const QStringList problems = kelmar::test::textFitProblems(f.panel.get());
        // The problems go into one message, one per line, so a single run lists them together.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
};

// Supplies main() with an application object and runs the private slots. The moc include after it
// is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(PlaylistPanelTest)
#include "tst_playlistpanel.moc"
