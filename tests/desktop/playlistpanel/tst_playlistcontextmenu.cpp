// The item context menu, the rename dialog and the playlist map, each inspected while it runs
// (from a timer posted before it opens) and driven by keys as an operator would.
#include "playlistpanelfixtures.h"
#include "playlistpanel/playlistcontextmenu.h"
#include "playlistpanel/playlistitemoperations.h"

#include <QApplication>
#include <QDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace kelmar;
using CO = ControllerOperations;

namespace {
// Runs the check on the first widget of the kind that comes up (popup or modal), then closes it
// unless the check did; gives up after about ten seconds.
template <typename W>
void whenShown(std::function<void(W*)> check)
{
    // The timer has no parent, so each path that ends the watch must stop it and call deleteLater,
    // on success and on giving up alike.
    auto* timer = new QTimer;
    // The lambda's captures are const, so the count sits behind a shared pointer that it can still
    // increment.
    auto tries = std::make_shared<int>(0);
    // Passing the timer as context ties the connection, and with it the captured check, to the
    // timer's lifetime.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, tries, check] {
        // A popup is looked at first. The modal widget is tried when there is no popup or when the
        // popup is of another kind.
        QWidget* shown = QApplication::activePopupWidget();
        if (!qobject_cast<W*>(shown))
            shown = QApplication::activeModalWidget();
        if (auto* widget = qobject_cast<W*>(shown); widget && widget->isVisible()) {
            // Stopped before the check runs, because a check may spin the event loop itself, as
            // choose does while it waits for a submenu. A running timer would then start the same
            // check again.
            timer->stop();
            timer->deleteLater();
            check(widget);
            // A check that accepts or rejects its dialog, or picks a menu entry, has already
            // hidden the widget. Otherwise closing it here lets the call that opened it return to
            // the test.
            if (widget->isVisible())
                widget->close();
            return;
        }
        // At one tick per 10 ms, 1000 misses make about ten seconds. Giving up fails nothing by
        // itself, so the test must notice that its check never ran.
        if (++*tries > 1000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

// findChild searches recursively, so entries of submenus are found from the top menu too. The
// result is null for an unknown name, which enablement uses to prove that an entry is absent.
QAction* action(QMenu* menu, const QString& name)
{
    return menu->findChild<QAction*>(name);
}

// Makes the entry active in its menu and presses Return, opening submenus on the way.
void choose(QMenu* menu, const QString& submenu, const QString& entry)
{
    // An empty submenu name means that the entry sits in the top menu, so the keys go straight
    // there.
    QMenu* target = menu;
    if (!submenu.isEmpty()) {
        target = menu->findChild<QMenu*>(submenu);
        // Key_Right opens the submenu of the active action, so that action has to be set before
        // the key is sent.
        menu->setActiveAction(target->menuAction());
        QTest::keyClick(menu, Qt::Key_Right);
        // Waits with the event loop running until the submenu shows. On a timeout the macro leaves
        // this function alone, and the caller then fails because no request arrived.
        QTRY_VERIFY(target->isVisible());
    }
    target->setActiveAction(action(menu, entry));
    QTest::keyClick(target, Qt::Key_Return);
}

// One request as the dispatcher announced it. The arguments are kept as variants so that tests can
// check their exact types as well as their values.
struct Recorded {
    CO::Action action;
    QVariantList arguments;
};

// A panel with two file items and a log of the requests sent through its dispatcher. Changes made
// directly on the model stay out of the log, so tests can prepare items without disturbing the
// counts.
struct MenuFixture : fixtures::PanelFixture {
    QList<Recorded> requests;
    QList<quint64> ids;
    MenuFixture()
    {
        ids = addFiles(2);
        // Connected after the items are added. The signal is announced before execution, so a
        // request is logged even if the model then leaves the item unchanged, as with the blank
        // name in rename.
        QObject::connect(&operations, &CO::operationAboutToExecute, &operations,
                         [this](CO::Action a, const QVariantList& args) { requests << Recorded{a, args}; });
    }
    // The tests read their results right after this call, so they rely on it returning once the
    // menu has closed. Post whenShown first, or nothing will close the menu.
    void open(quint64 itemId) { panel->contextMenu()->showForItem(itemId, QPoint(40, 40)); }
};

QMetaType typeOf(const Recorded& r, int i)
{
    return r.arguments.at(i).metaType();
}
} // namespace

class PlaylistContextMenuTest : public QObject {
    Q_OBJECT
    std::unique_ptr<fixtures::EnglishTexts> m_texts;

private slots:
    // Held in a member so that the texts stay in place for all the tests, which compare titles and
    // labels in English.
    void initTestCase() { m_texts = std::make_unique<fixtures::EnglishTexts>(); }

    // Enabled states by item: start menu, its entries, fade in, end menu, paste (with a copied state).
    void enablement_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QList<bool>>("states");
        QTest::newRow("file") << "file" << QList<bool>{true, true, true, true, true};
        // For a live item the start menu stays open to use because fade in is still offered, while
        // its start mode entry is disabled and, as checked below, already ticked.
        QTest::newRow("camera") << "uvc" << QList<bool>{true, false, true, false, false};
        // The start menu is disabled as a whole while the entries in it still report enabled, so
        // menu and entries need separate columns. Paste is off although a state has been copied.
        QTest::newRow("locked document") << "pdf" << QList<bool>{false, true, true, false, false};
        // Paste stays enabled for a converting item, although its start and end menus are
        // disabled.
        QTest::newRow("converting") << "converting" << QList<bool>{false, true, true, false, true};
    }
    void enablement()
    {
        QFETCH(QString, kind);
        QFETCH(QList<bool>, states);
        MenuFixture f;
        quint64 id = f.ids.at(0);
        // The other kinds add an item of their own and point id at it; "file" keeps the first item
        // of the fixture.
        if (kind == "uvc")
            id = f.model.addItems({fixtures::liveDraft("/dev/video2", "Camera")}).first();
        else if (kind == "pdf")
            id = f.model.addItems({fixtures::documentDraft(f.media.file("doc.pdf"), PlaylistSourceType::Pdf)}).first();
        else if (kind == "converting")
            id = f.model.addPendingFileItem(f.media.file("late.mp4"), 1, PlaylistSourceType::File);
        // Copied straight through the item operations, not the dispatcher, so that the log is
        // still empty for the last check of this test.
        QVERIFY(f.panel->itemOperations()->copyItemState(f.ids.at(1)));
        QList<bool> actual;
        // A failed check inside the lambda leaves only the lambda. This flag tells a menu that
        // never came up from one whose checks stopped halfway, which would leave the list of
        // states empty.
        bool ran = false;
        whenShown<QMenu>([&](QMenu* menu) {
            ran = true;
            QCOMPARE(menu->objectName(), QStringLiteral("playlistItemContextMenu"));
            actual = {menu->findChild<QMenu*>("playlistItemStartModeMenu")->isEnabled(),
                      action(menu, "playlistItemStartModeAction1")->isEnabled(),
                      action(menu, "playlistItemFadeInAction")->isEnabled(),
                      menu->findChild<QMenu*>("playlistItemEndModeMenu")->isEnabled(),
                      action(menu, "playlistItemPasteStateAction")->isEnabled()};
            for (const char* always : {"playlistItemCopyStateAction", "playlistItemRenameAction",
                                       "playlistItemSeparatorBelowAction", "playlistItemMapAction"})
                QVERIFY(action(menu, always)->isEnabled());
            QVERIFY(menu->findChild<QMenu*>("playlistItemColorMenu")->isEnabled());
            // Checked for the camera although its settings were never touched here; the other
            // three kinds start with this entry unchecked.
            QCOMPARE(action(menu, "playlistItemStartModeAction1")->isChecked(), kind == "uvc");
            QVERIFY(action(menu, "playlistItemEndModeAction1")->isChecked());
            // The end menu has no entry numbered 4, so the lookup gives null.
            QVERIFY(!action(menu, "playlistItemEndModeAction4"));
            QCOMPARE(action(menu, "playlistItemColorAction3")->property("playlistItemColor").toInt(), 3);
        });
        f.open(id);
        QVERIFY(ran);
        QCOMPARE(actual, states);
        // Opening the menu and closing it without a choice must send nothing.
        QVERIFY(f.requests.isEmpty());
    }

    void pasteNeedsACopy()
    {
        MenuFixture f;
        // Starts as true so that a menu that never appears fails the test instead of passing it.
        bool enabled = true;
        whenShown<QMenu>([&](QMenu* menu) { enabled = action(menu, "playlistItemPasteStateAction")->isEnabled(); });
        f.open(f.ids.at(0));
        QVERIFY(!enabled);
        // No watcher is posted for this call, so an unknown id must return without opening a menu;
        // an open one would have nothing to close it.
        f.panel->contextMenu()->showForItem(99, QPoint());
    }

    // Each entry sends its request with exactly the declared types.
    void requests_data()
    {
        QTest::addColumn<QString>("submenu");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("action");
        QTest::addColumn<QVariant>("value");
        // The value is stored as the enum itself, not as int, because the test compares the meta
        // types too.
        QTest::newRow("start mode play") << "playlistItemStartModeMenu" << "playlistItemStartModeAction1"
                                         << int(CO::SetItemStartMode) << QVariant::fromValue(PlaylistStartMode::Play);
        // This entry is already checked on a fresh file item, yet choosing it again must still
        // send its request.
        QTest::newRow("checked end mode again") << "playlistItemEndModeMenu" << "playlistItemEndModeAction1"
                                                << int(CO::SetItemEndMode) << QVariant::fromValue(PlaylistEndMode::Pause);
        QTest::newRow("fade in on") << "playlistItemStartModeMenu" << "playlistItemFadeInAction"
                                    << int(CO::SetItemFadeInEnabled) << QVariant(true);
        QTest::newRow("crossfade on") << "playlistItemEndModeMenu" << "playlistItemEndCrossfadeAction"
                                      << int(CO::SetItemEndCrossfadeEnabled) << QVariant(true);
        QTest::newRow("colour blue") << "playlistItemColorMenu" << "playlistItemColorAction3" << int(CO::SetItemColor)
                                     << QVariant::fromValue(PlaylistItemColor::Blue);
        // The test turns the separator on first, so choosing the entry toggles it and the request
        // carries false.
        QTest::newRow("separator off") << "" << "playlistItemSeparatorBelowAction" << int(CO::SetItemSeparatorBelow)
                                       << QVariant(false);
        // An invalid variant marks a request whose one argument is the item id.
        QTest::newRow("copy state") << "" << "playlistItemCopyStateAction" << int(CO::CopyItemState) << QVariant();
    }
    void requests()
    {
        QFETCH(QString, submenu);
        QFETCH(QString, entry);
        // This local hides the helper function of the same name; the lambda below is unaffected
        // because choose does the lookup in its own scope.
        QFETCH(int, action);
        QFETCH(QVariant, value);
        MenuFixture f;
        QVERIFY(f.model.setItemSeparatorBelow(f.ids.at(0), true));
        whenShown<QMenu>([&](QMenu* menu) { choose(menu, submenu, entry); });
        f.open(f.ids.at(0));
        QCOMPARE(f.requests.size(), 1);
        const Recorded& r = f.requests.first();
        QCOMPARE(int(r.action), action);
        QCOMPARE(typeOf(r, 0), QMetaType::fromType<qulonglong>());
        QCOMPARE(r.arguments.at(0).toULongLong(), f.ids.at(0));
        QCOMPARE(r.arguments.size(), value.isValid() ? 2 : 1);
        if (value.isValid()) {
            // The type is compared first because QVariant equality may convert between numeric
            // types and so hide a wrong one.
            QCOMPARE(typeOf(r, 1), value.metaType());
            QCOMPARE(r.arguments.at(1), value);
        }
    }

    // The rename dialog starts from the display name and sends what was entered, even nothing.
    void rename()
    {
        MenuFixture f;
        QVERIFY(f.model.setItemDisplayName(f.ids.at(0), QStringLiteral("Intro")));
        QString initial;
        whenShown<QMenu>([&](QMenu* menu) {
            // Posted from inside the menu's check and before the key press, so that the watcher is
            // already ticking when the dialog opens and takes over the event loop.
            whenShown<QInputDialog>([&](QInputDialog* dialog) {
                initial = dialog->textValue();
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Rename Playlist Item"));
                QCOMPARE(dialog->labelText(), QStringLiteral("Display name:"));
                dialog->setTextValue(QString());
                dialog->accept();
            });
            choose(menu, QString(), "playlistItemRenameAction");
        });
        f.open(f.ids.at(0));
        // Retried because the request may arrive after the menu call has returned.
        QTRY_COMPARE(f.requests.size(), 1);
        QCOMPARE(initial, QStringLiteral("Intro"));
        QCOMPARE(f.requests.first().action, CO::SetItemDisplayName);
        QCOMPARE(f.requests.first().arguments, (QVariantList{QVariant::fromValue(qulonglong(f.ids.at(0))), QString()}));
        // The empty name was sent as a request but did not replace the name in the model.
        QCOMPARE(f.model.item(f.ids.at(0))->displayName, QStringLiteral("Intro"));

        // Rejecting the dialog must add no request, so the count stays at one. This time the
        // dialog is opened directly, without the menu.
        whenShown<QInputDialog>([](QInputDialog* dialog) { dialog->reject(); });
        f.panel->contextMenu()->renameItem(f.ids.at(0));
        QCOMPARE(f.requests.size(), 1);
    }

    // The map of a chain that ends, of a loop, and of an item the model cannot resolve.
    void playlistMap_data()
    {
        QTest::addColumn<QString>("chain");
        QTest::addColumn<QStringList>("durations");
        QTest::addColumn<QString>("total");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("endpoint");
        // The items run 10000 ms and 5000 ms, which add up to the 15 seconds of the total.
        QTest::newRow("ends") << "ends" << QStringList{"00:00:10.00", "00:00:05.00"} << "Total: 00:00:15.00" << ""
                              << QString::fromUtf8("Arrival: Playlist 1 / Item 2 \u2014 Closing");
        // Both items are listed once with their own durations; the return to the first one makes
        // the total unlimited instead of adding more rows.
        QTest::newRow("loop") << "loop" << QStringList{"00:00:10.00", "00:00:05.00"}
                              << QString::fromUtf8("Total: \u221e") << "A playback loop was found. Total is unlimited."
                              << "";
        QTest::newRow("unknown duration")
            << "unknown" << QStringList{QString::fromUtf8("\u221e")} << QString::fromUtf8("Total: \u221e")
            << "A LIVE item or an item with unknown duration was found. Total is unlimited." << "";
        QTest::newRow("unresolved") << "unresolved" << QStringList{} << QString::fromUtf8("Total: \u2014")
                                    << "The NEXT or GOTO destination is unavailable. Mapping stops here." << "";
    }
    void playlistMap()
    {
        QFETCH(QString, chain);
        QFETCH(QStringList, durations);
        QFETCH(QString, total);
        QFETCH(QString, note);
        QFETCH(QString, endpoint);
        MenuFixture f;
        PlaylistItemSettings opening;
        opening.startMode = PlaylistStartMode::Play;
        opening.outPointMs = 10000;
        opening.endMode = chain == "unknown" ? PlaylistEndMode::Stop : PlaylistEndMode::Next;
        // Without an out point the length of the item is unknown. Its end mode is Stop here, so
        // the map has a single row.
        if (chain == "unknown")
            opening.outPointMs.reset();
        PlaylistItemSettings closing;
        closing.startMode = PlaylistStartMode::Play;
        closing.outPointMs = 5000;
        // Next on the last of the two items leads back to the first, which gives the loop.
        closing.endMode = chain == "loop" ? PlaylistEndMode::Next : PlaylistEndMode::Stop;
        QVERIFY(f.model.setItemSettings(f.ids.at(0), opening));
        QVERIFY(f.model.setItemSettings(f.ids.at(1), closing));
        QVERIFY(f.model.setItemDisplayName(f.ids.at(1), QStringLiteral("Closing")));

        QStringList shownDurations;
        QString shownTotal, shownNote, shownEndpoint;
        QList<bool> bold;
        whenShown<QDialog>([&](QDialog* dialog) {
            QCOMPARE(dialog->objectName(), QStringLiteral("playlistMapDialog"));
            auto* table = dialog->findChild<QTableWidget*>("playlistMapTable");
            for (int row = 0; row < table->rowCount(); ++row) {
                shownDurations << table->item(row, 6)->text();
                bold << (table->item(row, 3)->font().weight() == QFont::Bold);
            }
            // The unresolved item gives an empty table, where item(0, 0) would be null.
            if (table->rowCount() > 0) {
                QCOMPARE(table->item(0, 0)->text(), QStringLiteral("1"));
                QCOMPARE(table->item(0, 4)->text(), QStringLiteral("Play"));
            }
            shownTotal = dialog->findChild<QLabel*>("playlistMapTotal")->text();
            // The note and endpoint labels may be missing; the strings then stay empty and match
            // the empty columns of the data rows.
            if (auto* label = dialog->findChild<QLabel*>("playlistMapNote"))
                shownNote = label->text();
            if (auto* label = dialog->findChild<QLabel*>("playlistMapEndpoint"))
                shownEndpoint = label->text();
            dialog->reject();
        });
        // Id 99 belongs to no item, so this row maps an item that cannot be resolved whatever the
        // settings above say.
        f.panel->contextMenu()->showPlaylistMap(chain == "unresolved" ? 99 : f.ids.at(0));
        QCOMPARE(shownDurations, durations);
        // Also catches a dialog that never opened: each row expects a non-empty total, while the
        // unresolved row's empty duration list would match by itself.
        QCOMPARE(shownTotal, total);
        QCOMPARE(shownNote, note);
        QCOMPARE(shownEndpoint, endpoint);
        // Bold marks the last row of a chain that really ends; a loop, an unknown duration or an
        // unresolved start has none.
        if (chain == "ends")
            QCOMPARE(bold, (QList<bool>{false, true}));
        else
            QVERIFY(!bold.contains(true));
    }
};

// Runs under a QApplication, which the menus and dialogs need. The moc file is included after it
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(PlaylistContextMenuTest)
#include "tst_playlistcontextmenu.moc"
