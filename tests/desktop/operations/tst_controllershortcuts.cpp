#include "operations/controlleroperations.h"
#include "operations/controllershortcuts.h"
#include "operations/operatornotices.h"
#include "operations/shortcutsettings.h"
#include "support/testenv.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QShortcut>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

using namespace kelmar;

using Op = ControllerOperations;

namespace {

// One recorded call of a bound operation. The source is the text that currentOperationSource held
// while the callback ran.
struct Request {
    Op::Action action;
    QVariantList arguments;
    QString source;
    // Compares action, arguments and source together, so the right action under the wrong source
    // still fails a test.
    bool operator==(const Request&) const = default;
};

// Builds the failure text for a request list. Each argument is printed as type and number, so an
// int 3 and an enum holding 3 look different.
QString describe(const QList<Request>& requests)
{
    QStringList parts;
    for (const Request& request : requests) {
        QStringList args;
        for (const QVariant& argument : request.arguments)
            args << QStringLiteral("%1:%2").arg(QString::fromLatin1(argument.typeName())).arg(argument.toInt());
        parts << QStringLiteral("%1(%2)@%3").arg(Op::actionName(request.action), args.join(','), request.source);
    }
    return parts.join(QStringLiteral("; "));
}

// Stand-ins for the panels: they take the hints and own the playlist menu.
class StandInPlaylistPanel : public QWidget, public PlaylistPanelShortcutHints {
public:
    explicit StandInPlaylistPanel(QWidget* parent) : QWidget(parent)
    {
        menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("playlistMenu"));
        // The value stored in each action identifies it, not its position: 7 stands before 6, so
        // the entry at index 6 carries 7.
        for (int value : {0, 1, 2, 3, 4, 5, 7, 6})
            menu->addAction(QStringLiteral("bulk %1").arg(value))->setData(value);
        menu->addAction(QStringLiteral("copy"))->setObjectName(QStringLiteral("playlistMenuCopyStateAction"));
        menu->addAction(QStringLiteral("paste"))->setObjectName(QStringLiteral("playlistMenuPasteStateAction"));
    }
    void setShortcutHints(const QString& edit, const QString& onAir) override
    {
        editHint = edit;
        onAirHint = onAir;
        ++hintCalls;
    }
    // Finds a bulk action by its stored value and returns null when there is none, so callers that
    // dereference the result must ask for a value from the list above.
    QAction* bulkEntry(int value) const
    {
        for (QAction* action : menu->actions()) {
            // Copy and paste carry no data, and an invalid QVariant converts to 0. The validity
            // test keeps them from passing as entry 0.
            if (action->data().isValid() && action->data().toInt() == value)
                return action;
        }
        return nullptr;
    }
    QMenu* menu = nullptr;
    QString editHint;
    QString onAirHint;
    int hintCalls = 0;
};

// Keeps the latest play/pause hint so that a test can read back what the shortcuts object pushed
// into the panel.
class StandInProgramPanel : public QWidget, public ProgramPanelShortcutHints {
public:
    using QWidget::QWidget;
    void setPlayPauseShortcutHint(const QString& text) override { playPauseHint = text; }
    QString playPauseHint;
};

} // namespace

class ControllerShortcutsTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // Comes first so that whatever reads settings later in the test finds this file and not
        // one left by an earlier test.
        settingsFile = std::make_unique<kelmar::test::ScopedSettingsFile>();
        requests.clear();
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("controllerWindow"));
        auto* layout = new QVBoxLayout(window.get());
        auto* menuBar = new QMenuBar(window.get());
        QMenu* file = menuBar->addMenu(QStringLiteral("File"));
        addFiles = file->addAction(QStringLiteral("Add"));
        exitAction = file->addAction(QStringLiteral("Exit"));
        QMenu* onAir = menuBar->addMenu(QStringLiteral("ON AIR"));
        // ControllerShortcuts gets the Add and Exit actions as pointers, but not this one or the
        // other named ones. hintsAndMenus still expects keys on them, so these object names must
        // stay as they are.
        onAir->addAction(QStringLiteral("Take"))->setObjectName(QStringLiteral("onAirMenuTakeOnAir"));
        QMenu* edit = menuBar->addMenu(QStringLiteral("EDIT"));
        edit->addAction(QStringLiteral("In"))->setObjectName(QStringLiteral("editMenuEditSetIn"));
        menuBar->addAction(QStringLiteral("Settings"))->setObjectName(QStringLiteral("settingsAction"));
        menuBar->addAction(QStringLiteral("Timer"))->setObjectName(QStringLiteral("operatorTimerSettingsAction"));
        layout->setMenuBar(menuBar);
        playlistPanel = new StandInPlaylistPanel(window.get());
        programPanel = new StandInProgramPanel(window.get());
        list = new QListWidget(playlistPanel);
        list->addItems({"a", "b", "c"});
        // The middle of three rows is current, so an Up or Down key that reaches the list moves
        // the selection and can be noticed by volumeKeys.
        list->setCurrentRow(1);
        lineEdit = new QLineEdit(window.get());
        keyEdit = new QKeySequenceEdit(window.get());
        layout->addWidget(playlistPanel);
        layout->addWidget(programPanel);
        // Adding the list to the window's layout makes it a child of the window, although it was
        // created with the playlist panel as parent.
        layout->addWidget(list);
        layout->addWidget(lineEdit);
        layout->addWidget(keyEdit);

        operations = std::make_unique<Op>();
        recordAll();
    }
    void cleanup()
    {
        // The shortcuts object holds plain pointers to the window, the panels and the operations,
        // so it goes before them. The settings file goes last, when nothing is left that could
        // read it.
        shortcuts.reset();
        window.reset();
        operations.reset();
        settingsFile.reset();
    }

    void keysRunMappedOperations_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("operation");
        QTest::addColumn<QVariantList>("arguments");
        // Wraps the number as a PlaylistBulkOperation, the same type that the recorder stores, so
        // that both argument lists hold an enum and not a plain int.
        const auto bulk = [](int value) { return QVariantList{QVariant::fromValue(PlaylistBulkOperation(value))}; };
        // Return on the main block and Enter on the keypad are different keys to Qt, so each needs
        // its own row.
        QTest::newRow("Return") << int(Qt::Key_Return) << 0 << int(Op::TakeSelectedOnAir) << QVariantList();
        QTest::newRow("Enter") << int(Qt::Key_Enter) << 0 << int(Op::TakeSelectedOnAir) << QVariantList();
        QTest::newRow("Space") << int(Qt::Key_Space) << 0 << int(Op::ProgramTogglePlayback) << QVariantList();
        QTest::newRow("E") << int(Qt::Key_E) << 0 << int(Op::EditLoadSelected) << QVariantList();
        QTest::newRow("Ctrl+F") << int(Qt::Key_F) << int(Qt::ControlModifier) << int(Op::AddFilesDialog)
                                << QVariantList();
        QTest::newRow("Ctrl+Shift+Q") << int(Qt::Key_Q) << int(Qt::ControlModifier | Qt::ShiftModifier)
                                      << int(Op::Exit) << QVariantList();
        QTest::newRow("Ctrl+C") << int(Qt::Key_C) << int(Qt::ControlModifier) << int(Op::CopySelectedState)
                                << QVariantList();
        QTest::newRow("Ctrl+V") << int(Qt::Key_V) << int(Qt::ControlModifier) << int(Op::PasteSelectedState)
                                << QVariantList();
        QTest::newRow("Alt+Shift+,") << int(Qt::Key_Comma) << int(Qt::AltModifier | Qt::ShiftModifier)
                                     << int(Op::BgmFadeInConfigured) << QVariantList();
        QTest::newRow("Esc") << int(Qt::Key_Escape) << 0 << int(Op::OffAir) << QVariantList();
        QTest::newRow("PgUp") << int(Qt::Key_PageUp) << 0 << int(Op::DocumentNext) << QVariantList();
        // The digit keys carry their number as an argument: 3 selects item 3, while the same key
        // with Ctrl activates playlist 3.
        QTest::newRow("3") << int(Qt::Key_3) << 0 << int(Op::SelectItemNumber) << QVariantList{3};
        QTest::newRow("Ctrl+3") << int(Qt::Key_3) << int(Qt::ControlModifier) << int(Op::ActivatePlaylist)
                                << QVariantList{3};
        QTest::newRow("Ctrl+L") << int(Qt::Key_L) << int(Qt::ControlModifier) << int(Op::PlaylistBulk) << bulk(0);
        QTest::newRow("Ctrl+Shift+Del") << int(Qt::Key_Delete) << int(Qt::ControlModifier | Qt::ShiftModifier)
                                        << int(Op::PlaylistBulk) << bulk(7);
        QTest::newRow("Ctrl+Z") << int(Qt::Key_Z) << int(Qt::ControlModifier) << int(Op::PlaylistBulk) << bulk(6);
        QTest::newRow("Alt+N") << int(Qt::Key_N) << int(Qt::AltModifier) << int(Op::EditEndMode)
                               << QVariantList{QVariant::fromValue(PlaylistEndMode::Next)};
        QTest::newRow("Alt+O") << int(Qt::Key_O) << int(Qt::AltModifier) << int(Op::EditEndMode)
                               << QVariantList{QVariant::fromValue(PlaylistEndMode::Stop)};
        QTest::newRow("Alt+W") << int(Qt::Key_W) << int(Qt::AltModifier) << int(Op::NextOutputDisplay)
                               << QVariantList();
        QTest::newRow("Ctrl+Alt+P") << int(Qt::Key_P) << int(Qt::ControlModifier | Qt::AltModifier)
                                    << int(Op::TogglePfl) << QVariantList();
        QTest::newRow("Ctrl+Alt+S") << int(Qt::Key_S) << int(Qt::ControlModifier | Qt::AltModifier)
                                    << int(Op::OpenSettings) << QVariantList();
    }
    // Clicks one key on the focused list and compares the whole request list, so a key that runs
    // nothing, runs twice or runs a second operation fails as well.
    void keysRunMappedOperations()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, operation);
        QFETCH(QVariantList, arguments);
        showWithShortcuts();
        list->setFocus();
        QTest::keyClick(list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        const QList<Request> expected{{Op::Action(operation), arguments, QStringLiteral("Shortcut")}};
        QVERIFY2(requests == expected, qPrintable(describe(requests)));
    }

    // Checks that the default bindings show up in the panel hints and on the menu actions, then
    // checks the QShortcut objects that sit on the window.
    void hintsAndMenus()
    {
        showWithShortcuts();
        QCOMPARE(playlistPanel->editHint, QStringLiteral("E"));
        // An action with two keys shows both, joined by a slash. The expected text is built with
        // NativeText because key names differ between platforms.
        QCOMPARE(playlistPanel->onAirHint, QKeySequence(Qt::Key_Return).toString(QKeySequence::NativeText) + " / "
                                               + QKeySequence(Qt::Key_Enter).toString(QKeySequence::NativeText));
        QCOMPARE(programPanel->playPauseHint, QKeySequence(Qt::Key_Space).toString(QKeySequence::NativeText));
        QCOMPARE(addFiles->shortcut(), QKeySequence(QStringLiteral("Ctrl+F")));
        QCOMPARE(exitAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+Q")));
        QCOMPARE(findAction("onAirMenuTakeOnAir")->shortcuts(),
                 (QList<QKeySequence>{QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}));
        QCOMPARE(findAction("editMenuEditSetIn")->shortcut(), QKeySequence(QStringLiteral("Alt+Shift+I")));
        QCOMPARE(findAction("settingsAction")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+S")));
        QCOMPARE(findAction("operatorTimerSettingsAction")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+O")));
        // Takes the platform's first standard copy key. On a platform without one, value(0) yields
        // an empty sequence instead of failing.
        QCOMPARE(findAction("playlistMenuCopyStateAction")->shortcut(),
                 QKeySequence::keyBindings(QKeySequence::Copy).value(0));
        QCOMPARE(playlistPanel->bulkEntry(7)->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+Del")));
        QCOMPARE(playlistPanel->bulkEntry(6)->shortcut(), QKeySequence(QStringLiteral("Ctrl+Z")));
        for (QShortcut* shortcut : window->findChildren<QShortcut*>()) {
            // Without auto-repeat a key held down runs its operation once and not over and over.
            QVERIFY(!shortcut->autoRepeat());
            QCOMPARE(shortcut->context(), Qt::WindowShortcut);
        }
        // One per catalogue action, plus the fixed Ctrl+Alt+S.
        QCOMPARE(window->findChildren<QShortcut*>().size(), 65);
    }

    // Runs actions by name, as a caller other than the keyboard would, and checks that the given
    // source reaches the recorder along with the arguments that belong to the name.
    void triggerByName()
    {
        showWithShortcuts();
        QVERIFY(shortcuts->triggerAction(QStringLiteral("SelectNextItem"), "MIDI"));
        // The name alone fixes amount and sign: this one arrives as AdjustMasterVolume with -10.
        QVERIFY(shortcuts->triggerAction(QStringLiteral("DecreaseMasterVolume"), "MIDI"));
        QVERIFY(shortcuts->triggerAction(QStringLiteral("PlaylistUndo"), "MIDI"));
        QVERIFY(shortcuts->triggerAction(QStringLiteral("SelectItem3"), "MIDI"));
        const QList<Request> expected{
            {Op::SelectRelativeItem, {1}, "MIDI"},
            {Op::AdjustMasterVolume, {-10}, "MIDI"},
            {Op::PlaylistBulk, {QVariant::fromValue(PlaylistBulkOperation::Undo)}, "MIDI"},
            {Op::SelectItemNumber, {3}, "MIDI"},
        };
        QVERIFY2(requests == expected, qPrintable(describe(requests)));
        // The source counts only for the duration of a trigger. Afterwards it must be back at UI,
        // or later operations would be recorded under MIDI.
        QCOMPARE(QString::fromLatin1(currentOperationSource), QStringLiteral("UI"));
        QVERIFY(!shortcuts->triggerAction(QStringLiteral("NoSuchAction"), "MIDI"));
        // With the operations object gone, a known name is still accepted but reaches no recorder,
        // so the count stays at the four requests from above.
        operations.reset();
        QVERIFY(shortcuts->triggerAction(QStringLiteral("SelectNextItem"), "MIDI"));
        QCOMPARE(requests.size(), 4);
    }

    // With no window, panels or menu actions, names can still be triggered. TakeOnAir goes
    // through, while SelectItem1 is turned down and leaves no request.
    void withoutWindow()
    {
        shortcuts = std::make_unique<ControllerShortcuts>(nullptr, nullptr, nullptr, operations.get(), nullptr,
                                                          nullptr, nullptr);
        QVERIFY(shortcuts->triggerAction(QStringLiteral("TakeOnAir"), "MIDI"));
        QVERIFY(!shortcuts->triggerAction(QStringLiteral("SelectItem1"), "MIDI"));
        QCOMPARE(requests.size(), 1);
    }

    // Changes two bindings while the shortcuts object is alive and checks that hints, menu action
    // and key handling all follow after reloadBindings.
    void reloadMovesKeys()
    {
        showWithShortcuts();
        // Counted before the reload, so that shortcuts added on top of the old ones would show as
        // a higher number. TakeOnAir going from two keys to one must not change it either.
        const int objects = window->findChildren<QShortcut*>().size();
        writeBindings(QJsonObject{{"LoadEdit", QJsonArray{"F2"}}, {"TakeOnAir", QJsonArray{"Ctrl+T"}}});
        shortcuts->reloadBindings();
        QCOMPARE(window->findChildren<QShortcut*>().size(), objects);
        QCOMPARE(playlistPanel->editHint, QStringLiteral("F2"));
        QCOMPARE(playlistPanel->onAirHint, QKeySequence(QStringLiteral("Ctrl+T")).toString(QKeySequence::NativeText));
        QCOMPARE(findAction("onAirMenuTakeOnAir")->shortcut(), QKeySequence(QStringLiteral("Ctrl+T")));
        list->setFocus();
        // Four keys are clicked but three requests are expected: E no longer belongs to LoadEdit
        // and must do nothing, while Ctrl+Alt+S keeps working without being in the stored
        // bindings.
        QTest::keyClick(list, Qt::Key_E);
        QTest::keyClick(list, Qt::Key_F2);
        QTest::keyClick(list, Qt::Key_T, Qt::ControlModifier);
        QTest::keyClick(list, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
        const QList<Request> expected{{Op::EditLoadSelected, {}, "Shortcut"},
                                      {Op::TakeSelectedOnAir, {}, "Shortcut"},
                                      {Op::OpenSettings, {}, "Shortcut"}};
        QVERIFY2(requests == expected, qPrintable(describe(requests)));
    }

    // An unknown action name in the stored bindings is reported to the operator and skipped,
    // without costing the valid entry next to it.
    void faultyStoredBindingIsReported()
    {
        writeBindings(QJsonObject{{"Retired", QJsonArray{"F9"}}, {"LoadEdit", QJsonArray{"F2"}}});
        // The spy and the expected warning must be in place before showWithShortcuts, because the
        // stored bindings are read and reported in there.
        QSignalSpy notices(&kelmar::OperatorNotices::instance(), &kelmar::OperatorNotices::warningPosted);
        // Besides hiding the warning, ignoreMessage fails the test if no message matching the
        // pattern arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Shortcut bindings: stored entries ignored: Retired"));
        showWithShortcuts();
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("Shortcut"));
        QCOMPARE(notices.at(0).at(2).toString(), QStringLiteral("Retired"));
        // The operator's other key survives.
        QCOMPARE(playlistPanel->editHint, QStringLiteral("F2"));
    }

    // While a text field has the focus, letters must be typed and not run operations. The
    // shortcuts are disabled for that time and come back when the focus leaves.
    void textFocusSwitchesShortcutsOff()
    {
        showWithShortcuts();
        lineEdit->setFocus();
        QTRY_VERIFY(lineEdit->hasFocus());
        for (QShortcut* shortcut : window->findChildren<QShortcut*>())
            QVERIFY(!shortcut->isEnabled());
        QTest::keyClick(lineEdit, Qt::Key_E);
        // The fixed settings key is switched off too, not just the plain letters.
        QTest::keyClick(lineEdit, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY2(requests.isEmpty(), qPrintable(describe(requests)));
        // Shows that the letter reached the field and was not swallowed on the way.
        QVERIFY(lineEdit->text().startsWith(QLatin1Char('e')));
        list->setFocus();
        QTRY_VERIFY(list->hasFocus());
        for (QShortcut* shortcut : window->findChildren<QShortcut*>())
            QVERIFY(shortcut->isEnabled());
        // One request after the return to the list proves that the shortcuts really fire again,
        // beyond being marked as enabled.
        QTest::keyClick(list, Qt::Key_E);
        QCOMPARE(requests.size(), 1);
    }

    // The dialog is a child of the controller window and not modal, yet keys pressed in it must
    // not run operations of the window behind it.
    void dialogWindowBlocksShortcuts()
    {
        showWithShortcuts();
        QDialog dialog(window.get());
        auto* button = new QListWidget(&dialog);
        dialog.show();
        dialog.activateWindow();
        // Activation is handled by the window system and may come later, so the key is sent only
        // once the dialog really is the active window.
        QTRY_COMPARE(QApplication::activeWindow(), &dialog);
        QTest::keyClick(button, Qt::Key_E);
        QVERIFY2(requests.isEmpty(), qPrintable(describe(requests)));
    }

    // An operation of -1 marks a row in which no request may appear; its delta is not looked at.
    void volumeKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("delta");
        QTest::newRow("Ctrl+Up") << int(Qt::Key_Up) << int(Qt::ControlModifier) << int(Op::AdjustItemVolume) << 10;
        QTest::newRow("Ctrl+Down") << int(Qt::Key_Down) << int(Qt::ControlModifier) << int(Op::AdjustItemVolume)
                                   << -10;
        QTest::newRow("Shift+Up") << int(Qt::Key_Up) << int(Qt::ShiftModifier) << int(Op::AdjustMasterVolume) << 10;
        QTest::newRow("Shift+Down") << int(Qt::Key_Down) << int(Qt::ShiftModifier) << int(Op::AdjustMasterVolume)
                                    << -10;
        // Only Ctrl alone or Shift alone counts. Both together, or Alt, must leave the volumes
        // untouched.
        QTest::newRow("Ctrl+Shift+Up") << int(Qt::Key_Up) << int(Qt::ControlModifier | Qt::ShiftModifier) << -1 << 0;
        QTest::newRow("Alt+Up") << int(Qt::Key_Up) << int(Qt::AltModifier) << -1 << 0;
        // The same arrow on the keypad carries an extra modifier and is not taken as a volume key.
        QTest::newRow("keypad Ctrl+Up") << int(Qt::Key_Up) << int(Qt::ControlModifier | Qt::KeypadModifier) << -1
                                        << 0;
        QTest::newRow("Up") << int(Qt::Key_Up) << 0 << -1 << 0;
        QTest::newRow("Ctrl+Left") << int(Qt::Key_Left) << int(Qt::ControlModifier) << -1 << 0;
    }
    void volumeKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, operation);
        QFETCH(int, delta);
        showWithShortcuts();
        list->setFocus();
        QTest::keyClick(list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Returns before the row check below, because in these cases the list may handle the arrow
        // itself, as plain Up does by moving from row 1 to row 0.
        if (operation < 0) {
            QVERIFY2(requests.isEmpty(), qPrintable(describe(requests)));
            return;
        }
        const QList<Request> expected{{Op::Action(operation), {delta}, "Shortcut"}};
        QVERIFY2(requests == expected, qPrintable(describe(requests)));
        // The row has not moved, so the key was used up by the volume step and did not reach the
        // list as navigation.
        QCOMPARE(list->currentRow(), 1);
    }

    // Volume keys and wheel must stay quiet when the focus is in a text or key field, and the
    // wheel also when it turns over a text field while the focus is elsewhere.
    void volumeKeysStepAsideForTextInput()
    {
        showWithShortcuts();
        for (QWidget* focus : std::initializer_list<QWidget*>{lineEdit, keyEdit}) {
            focus->setFocus();
            // A QKeySequenceEdit may hand its focus to an inner editor, so a focused descendant
            // counts too, and the key below goes to whichever widget really has it.
            QTRY_VERIFY(QApplication::focusWidget() == focus || focus->isAncestorOf(QApplication::focusWidget()));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up, Qt::ControlModifier);
            // The wheel turns over the list here, so it is the focus alone that has to hold it
            // back.
            wheel(list->viewport(), Qt::ControlModifier, {0, 120});
        }
        QVERIFY2(requests.isEmpty(), qPrintable(describe(requests)));
        list->setFocus();
        wheel(lineEdit, Qt::ControlModifier, {0, 120});
        QVERIFY2(requests.isEmpty(), qPrintable(describe(requests)));
    }

    // Wheel angles add up until a full step of 120 is reached, and each step is worth 10. Ctrl
    // addresses the item volume and Shift the master volume.
    void wheelSteps()
    {
        showWithShortcuts();
        list->setFocus();
        QWidget* target = list->viewport();
        // 40 + 40 + 40 makes 120, which gives one request of 10 and not three small ones.
        for (int delta : {40, 40, 40})
            wheel(target, Qt::ControlModifier, {0, delta});
        QCOMPARE(requests.size(), 1);
        // A half step up followed by a half step down never completes a step, so the count stays
        // at one.
        for (int delta : {60, -60})
            wheel(target, Qt::ControlModifier, {0, delta});
        QCOMPARE(requests.size(), 1);
        // Two full steps in one event arrive as a single request: 240 / 120 * 10 = 20.
        wheel(target, Qt::ControlModifier, {0, 240});
        // With Shift the angle may sit on the horizontal axis. It counts just the same, so -120
        // there gives -10.
        wheel(target, Qt::ShiftModifier, {-120, 0});
        // The additional Alt makes this combination invalid, so it adds nothing to the expected
        // list.
        wheel(target, Qt::ShiftModifier | Qt::AltModifier, {0, 120});
        const QList<Request> expected{{Op::AdjustItemVolume, {10}, "Shortcut"},
                                      {Op::AdjustItemVolume, {20}, "Shortcut"},
                                      {Op::AdjustMasterVolume, {-10}, "Shortcut"}};
        QVERIFY2(requests == expected, qPrintable(describe(requests)));
    }

    // Keys and wheel count only inside the controller window, and not even there while a modal
    // dialog is open.
    void volumeKeysOnlyForTheControllerWindow()
    {
        showWithShortcuts();
        // Has no parent, so it is a separate top-level window and not part of the controller
        // window.
        QWidget other;
        auto* otherList = new QListWidget(&other);
        other.show();
        QTest::keyClick(otherList, Qt::Key_Up, Qt::ControlModifier);
        wheel(otherList->viewport(), Qt::ControlModifier, {0, 120});
        QVERIFY(requests.isEmpty());

        QDialog modal(window.get());
        auto* modalList = new QListWidget(&modal);
        // Must be set before show, since Qt does not apply a change of modality to a window that
        // is already visible.
        modal.setModal(true);
        modal.show();
        QTRY_VERIFY(QApplication::activeModalWidget() == &modal);
        // Sent straight to the list behind the dialog, so the test does not depend on the window
        // system holding back input to a blocked window.
        QTest::keyClick(list, Qt::Key_Up, Qt::ControlModifier);
        QTest::keyClick(modalList, Qt::Key_Up, Qt::ControlModifier);
        wheel(list->viewport(), Qt::ControlModifier, {0, 120});
        QVERIFY2(requests.isEmpty(), qPrintable(describe(requests)));
    }

private:
    // Binds a recorder to each operation from 0 up to Count. A new operation that takes an
    // argument needs its own case here, as the default binds a callback without arguments.
    void recordAll()
    {
        QObject* owner = operations.get();
        auto record = [this](Op::Action action) {
            return [this, action](const QVariantList& arguments) {
                // Reads the source at call time, since it is valid only while the operation runs.
                requests.append({action, arguments, QString::fromLatin1(currentOperationSource)});
            };
        };
        for (int value = 0; value < Op::Count; ++value) {
            const auto action = Op::Action(value);
            switch (action) {
            case Op::SelectItemNumber:
            case Op::ActivatePlaylist:
            case Op::SelectRelativeItem:
            case Op::AdjustItemVolume:
            case Op::AdjustMasterVolume:
                operations->bind(action, owner, [f = record(action)](int n) { f({n}); });
                break;
            case Op::PlaylistBulk:
                // The enum is stored with its own type, which is what the expected lists in the
                // tests contain as well.
                operations->bind(action, owner,
                                 [f = record(action)](PlaylistBulkOperation o) { f({QVariant::fromValue(o)}); });
                break;
            case Op::EditEndMode:
                operations->bind(action, owner, [f = record(action)](PlaylistEndMode m) { f({QVariant::fromValue(m)}); });
                break;
            default:
                operations->bind(action, owner, [f = record(action)] { f({}); });
            }
        }
    }

    // Creates the shortcuts, which reads the stored bindings, and then waits for the window to
    // become active. Window shortcuts do not fire in an inactive window, so keys sent earlier
    // would be lost.
    void showWithShortcuts()
    {
        shortcuts = std::make_unique<ControllerShortcuts>(window.get(), playlistPanel, programPanel, operations.get(),
                                                          addFiles, exitAction, nullptr);
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    // Replaces the complete set of stored bindings. The local QSettings object writes its data out
    // when it is destroyed, so the file is up to date when this returns.
    void writeBindings(const QJsonObject& bindings)
    {
        QSettings settings(settingsFile->path(), QSettings::IniFormat);
        settings.setValue(kelmar::shortcutSettings::shortcutBindingsSettingsKey(), bindings.toVariantMap());
    }

    // Searches the window's children at any depth and returns null for an unknown name.
    QAction* findAction(const char* name) const { return window->findChild<QAction*>(QLatin1String(name)); }

    // Sends a wheel event to the middle of the target. Only the angle is filled in; the pixel
    // delta stays empty.
    void wheel(QWidget* target, Qt::KeyboardModifiers modifiers, QPoint angle)
    {
        const QPointF position(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent event(position, target->mapToGlobal(position), QPoint(), angle, Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        // sendEvent delivers before it returns, so a test may check the requests right after the
        // call.
        QApplication::sendEvent(target, &event);
    }

    std::unique_ptr<kelmar::test::ScopedSettingsFile> settingsFile;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<Op> operations;
    std::unique_ptr<ControllerShortcuts> shortcuts;
    // These plain pointers belong to the window through Qt's parent rule. They are stale once
    // cleanup has destroyed it, until init sets them again.
    StandInPlaylistPanel* playlistPanel = nullptr;
    StandInProgramPanel* programPanel = nullptr;
    QListWidget* list = nullptr;
    QLineEdit* lineEdit = nullptr;
    QKeySequenceEdit* keyEdit = nullptr;
    QAction* addFiles = nullptr;
    QAction* exitAction = nullptr;
    // Filled by the recorders in call order, and emptied by init, not by cleanup.
    QList<Request> requests;
};

QTEST_MAIN(ControllerShortcutsTest)
#include "tst_controllershortcuts.moc"
