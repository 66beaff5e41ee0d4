// The View menu and the video output controls on three offscreen displays.
#include "videooutput/ui/viewmenucontroller.h"

#include "operations/controlleroperations.h"
#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"
#include "runtime/startup.h"
#include "runtime/uilanguage.h"
#include "support/messagecapture.h"
#include "support/nofilewrites.h"
#include "support/testenv.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QWindow>
#include <QtTest>

using namespace kelmar;

namespace K = kelmar::SettingsKey;
using Status = ControllerOperations::Status;
using kelmar::kStartupProgramOutput4kProperty;

namespace {

// Separators become "-", so comparing the list also checks where they stand.
QStringList actionTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Puts the controller window on the first display and the ON AIR window on the second before the
// view is built, which is the starting point of the tests that use it. The member order matters:
// the settings file is in place before the view is created, and the view, declared last, is
// destroyed before the windows, menu bar and operations it was given.
struct Rig {
    Rig()
    {
        for (QWidget* window : {&onAir, &controller}) {
            // Makes each widget a native window, so that it has a window handle to assign to a
            // display.
            window->setAttribute(Qt::WA_NativeWindow);
            window->resize(320, 180);
        }
        place(&controller, 0);
        place(&onAir, 1);
        view = std::make_unique<kelmar::ViewMenuController>(&bar, &onAir, &controller);
        view->bindOperations(&operations);
    }
    // Leaves the window 200 pixels narrower and lower than its display, 1080 x 520 on a 1280 x 720
    // one. A test can then tell a window that was moved and made to fill the display from one left
    // as it was.
    static void place(QWidget* window, int screen)
    {
        QScreen* target = QGuiApplication::screens().at(screen);
        // Forces the native window into being; without it windowHandle() could still be null.
        window->winId();
        window->windowHandle()->setScreen(target);
        window->setGeometry(target->geometry().adjusted(0, 0, -200, -200));
        window->show();
    }
    // Searches below the menu bar at any depth and gives null when no object has both the type and
    // the name.
    template <typename T> T* find(const char* name) { return bar.findChild<T*>(QLatin1String(name)); }

    kelmar::test::ScopedSettingsFile settings;
    ControllerOperations operations;
    QMenuBar bar;
    QWidget onAir, controller;
    std::unique_ptr<kelmar::ViewMenuController> view;
};

} // namespace

// The tests drive the view through its three entrances, which are the menu actions, the bound
// operations and the control page, and then check the real windows. Each test builds its own
// windows and settings file, but the language and the application property for the start-up
// resolution are shared, so a test that changes them puts them back.
class ViewMenuControllerTest : public QObject {
    Q_OBJECT
    std::unique_ptr<kelmar::UiLanguageManager> m_languages;

private slots:
    void initTestCase()
    {
        // The tests index displays 0 to 2 directly, so a wrong display setup has to show here
        // first.
        QCOMPARE(QGuiApplication::screens().size(), 3);
        m_languages = std::make_unique<kelmar::UiLanguageManager>(qApp);
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));
    }

    void menuHasItsEntriesInOrder()
    {
        Rig rig;
        auto* view = rig.find<QMenu>("viewMenu");
        QVERIFY(view);
        QCOMPARE(view->title(), QStringLiteral("&View"));
        QCOMPARE(actionTexts(view), (QStringList{"Fullscreen", "Controller", "Return Monitor"}));
        QCOMPARE(actionTexts(rig.find<QMenu>("programWindowMenu")),
                 (QStringList{"Always on Top", "Minimize", "-", "Display Destination Window"}));
        QCOMPARE(actionTexts(rig.find<QMenu>("controllerWindowMenu")), QStringList{"Full Screen"});
        auto* targets = rig.find<QMenu>("displayTargetMenu");
        // The menu is never opened on screen, so the signal that brings its entries up to date is
        // sent by hand.
        emit targets->aboutToShow();
        QCOMPARE(actionTexts(targets), (QStringList{"screen0", "screen1", "screen2"}));
        for (QAction* action : targets->actions()) {
            QCOMPARE(action->objectName(), QStringLiteral("displayTargetAction"));
            // Exactly the display holding the ON AIR window is checked, and the rig put that
            // window on screen1.
            QCOMPARE(action->isChecked(), action->text() == QLatin1String("screen1"));
        }
        QVERIFY(rig.find<QAction>("operatorMonitorAction")->isCheckable());
    }

    // Each call moves the ON AIR window one display on and wraps after the last: from screen1 to
    // screen2, then screen0, then back to screen1. The window fills its display after each move.
    void nextOutputDisplayCyclesWithItsGuard()
    {
        Rig rig;
        QStringList visited;
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(rig.operations.invoke(ControllerOperations::NextOutputDisplay, {}).status, Status::Invoked);
            QScreen* screen = kelmar::screenOfWidget(&rig.onAir);
            visited << screen->name();
            QCOMPARE(rig.onAir.geometry(), screen->geometry());
        }
        QCOMPARE(visited, (QStringList{"screen2", "screen0", "screen1"}));
        // The action takes no arguments, and an extra one is answered with its own status,
        // distinct from a refusal.
        QCOMPARE(rig.operations.invoke(ControllerOperations::NextOutputDisplay, {1}).status, Status::InvalidArguments);

        // Uses its own operations object, so the rig's view can't answer the call. With no ON AIR
        // window there is nothing to move, and the action is rejected.
        ControllerOperations operations;
        QMenuBar bar;
        QWidget controller;
        kelmar::ViewMenuController withoutOnAir(&bar, nullptr, &controller);
        withoutOnAir.bindOperations(&operations);
        QCOMPARE(operations.invoke(ControllerOperations::NextOutputDisplay, {}).status, Status::Rejected);
    }

    // While the timer is disabled, all four actions are refused, the settings dialog included.
    // Enabling it in the file counts only after the reload.
    void timerActionsNeedAnEnabledTimer()
    {
        Rig rig;
        for (auto action : {ControllerOperations::OperatorTimerStart, ControllerOperations::OperatorTimerPause,
                            ControllerOperations::OperatorTimerReset, ControllerOperations::OperatorTimerSettings})
            QCOMPARE(rig.operations.invoke(action, {}).status, Status::Rejected);
        {
            // The block ends the life of this QSettings, which writes its pending change to disk
            // before the view reads the file.
            QSettings settings(settingsFilePath(), QSettings::IniFormat);
            settings.setValue(K::OperatorTimerEnabled, true);
        }
        rig.view->reloadOperatorMonitorSettings();
        QCOMPARE(rig.operations.invoke(ControllerOperations::OperatorTimerStart, {}).status, Status::Invoked);
        QVERIFY(rig.view->operatorTimerPresentation().value("running").toBool());
        QCOMPARE(rig.operations.invoke(ControllerOperations::OperatorTimerPause, {true}).status,
                 Status::InvalidArguments);
        QCOMPARE(rig.operations.invoke(ControllerOperations::OperatorTimerSettings, {}).status, Status::Invoked);
        // The dialog is found below the controller window, so it belongs to that window and not to
        // the menu bar.
        auto* dialog = rig.controller.findChild<QDialog*>("operatorTimerSettingsDialog");
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Return Timer Settings"));
    }

    // The ON AIR window may stay on top only while the controller is on another display, since it
    // could otherwise cover the controls.
    void alwaysOnTopOnlyOnSeparateDisplays()
    {
        Rig rig;
        auto* onTop = rig.find<QAction>("programAlwaysOnTopAction");
        emit rig.find<QMenu>("programWindowMenu")->aboutToShow();
        QVERIFY(rig.view->alwaysOnTopAllowed());
        QVERIFY(onTop->isEnabled());
        // Offscreen there is no window manager to ask: the refusal is logged and the menu shows the truth.
        kelmar::test::MessageCapture messages;
        onTop->trigger();
        // Triggering the action checked it first, so the view has to take the check mark back
        // after the refusal. The count also makes sure that the message is logged once, not
        // repeated.
        QCOMPARE(messages.messages().count("Could not change the ON AIR window always-on-top state."), 1);
        QVERIFY(!onTop->isChecked());

        // Both windows now share the first display. The action must be disabled by the move
        // itself, as the menu isn't about to show again here.
        rig.view->moveOnAirWindowToDisplay(QGuiApplication::screens().at(0)); // the controller's
        QVERIFY(!rig.view->alwaysOnTopAllowed());
        QVERIFY(!onTop->isEnabled());
    }

    void aDisplayChoiceRestoresAndPlacesTheWindow()
    {
        Rig rig;
        rig.find<QAction>("programMinimizeAction")->trigger();
        QVERIFY(rig.onAir.isMinimized());
        auto* targets = rig.find<QMenu>("displayTargetMenu");
        // Refreshes the entries before one is picked by index, so that the list holds the three
        // displays.
        emit targets->aboutToShow();
        targets->actions().at(2)->trigger();
        // Choosing a display has to restore a minimized window as well as move it, or the choice
        // would show no effect.
        QVERIFY(!rig.onAir.isMinimized());
        QScreen* third = QGuiApplication::screens().at(2);
        QCOMPARE(kelmar::screenOfWidget(&rig.onAir), third);
        QCOMPARE(rig.onAir.geometry(), third->geometry());
        // The actions are fetched again after the refresh instead of being kept, since the check
        // mark is wanted from the current list.
        emit targets->aboutToShow();
        QVERIFY(targets->actions().at(2)->isChecked());
    }

    // The action and the window state follow each other both ways. The second half leaves full
    // screen without using the action, so the check mark can be cleared only by watching the
    // window. The changes may arrive through the event loop, hence the polling checks.
    void controllerFullScreenFollowsTheWindow()
    {
        Rig rig;
        auto* fullScreen = rig.find<QAction>("controllerFullScreenAction");
        fullScreen->trigger();
        QTRY_VERIFY(rig.controller.isFullScreen());
        rig.controller.showNormal();
        QTRY_VERIFY(!fullScreen->isChecked()); // through the window state change
    }

    // The page offers the same functions as the menu, and a change made in one place must show in
    // the other and in the windows.
    void controlsMirrorTheMenuAndTheDisplays()
    {
        Rig rig;
        QWidget page;
        QWidget* controls = rig.view->createVideoOutputControls(&page);
        QCOMPARE(controls->objectName(), QStringLiteral("videoOutputControls"));
        const QList<QGroupBox*> groups = controls->findChildren<QGroupBox*>();
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups.at(0)->title(), QStringLiteral("Fullscreen"));
        QCOMPARE(groups.at(1)->title(), QStringLiteral("Controller"));
        QCOMPARE(controls->findChild<QCheckBox*>("videoOutputAlwaysOnTopCheckBox")->text(), QStringLiteral("Always on Top"));
        QCOMPARE(controls->findChild<QPushButton*>("videoOutputMinimizeButton")->text(), QStringLiteral("Minimize"));
        auto* displays = controls->findChild<QComboBox*>("videoOutputDisplayComboBox");
        QCOMPARE(displays->count(), 3);
        QCOMPARE(displays->currentIndex(), 1);
        QCOMPARE(displays->accessibleName(), QStringLiteral("Display Destination Window"));
        // A combo box sends activated only for a user's choice and not when code sets the index,
        // so the test sends it directly. The window must move, and the box must then show the new
        // display.
        emit displays->activated(2);
        QCOMPARE(kelmar::screenOfWidget(&rig.onAir), QGuiApplication::screens().at(2));
        QCOMPARE(displays->currentIndex(), 2);

        auto* fullScreen = controls->findChild<QCheckBox*>("videoOutputControllerFullScreenCheckBox");
        fullScreen->setChecked(true);
        QTRY_VERIFY(rig.controller.isFullScreen());
        QVERIFY(rig.find<QAction>("controllerFullScreenAction")->isChecked());
        // Leaves full screen again before the language part, which looks at texts only.
        rig.controller.showNormal();

        // A language change retranslates the menu, and the controls with it.
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::Japanese));
        rig.view->retranslateUi();
        // Compares the page with the menu and the translation table instead of a typed Japanese
        // text, so a changed translation doesn't break the test.
        QCOMPARE(groups.at(0)->title(), rig.find<QMenu>("programWindowMenu")->title());
        QCOMPARE(fullScreen->text(), kelmar::trId("menu.view.controller.fullscreen"));
        // Later tests compare English texts and share this language manager, so the language is
        // put back.
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));
        rig.view->retranslateUi();
        QCOMPARE(groups.at(0)->title(), QStringLiteral("Fullscreen"));
    }

    // Two values are kept apart: the saved resolution, which the combo box shows, and the one the
    // program started with, which the status names as current. The restart hint appears only while
    // they differ.
    void resolutionIsSavedAndTheStartupOneStaysCurrent()
    {
        Rig rig;
        qApp->setProperty(kStartupProgramOutput4kProperty, QVariant()); // as when start-up set nothing
        QWidget page;
        QWidget* controls = rig.view->createVideoOutputControls(&page);
        // Opening the controls fills in the missing property, here with false for 1080p, and so
        // fixes the start-up value before the user can save another.
        QCOMPARE(qApp->property(kStartupProgramOutput4kProperty), QVariant(false));
        auto* resolution = controls->findChild<QComboBox*>("videoOutputResolutionComboBox");
        auto* status = controls->findChild<QLabel*>("videoOutputResolutionStatus");
        QCOMPARE(resolution->itemText(0), QStringLiteral("1080p (1920 x 1080)"));
        QCOMPARE(resolution->itemData(1), QVariant(true));
        QCOMPARE(status->text(), QStringLiteral("Current output: 1080p (1920 x 1080)"));

        resolution->setCurrentIndex(1);
        QCOMPARE(status->text(),
                 QStringLiteral("Current output: 1080p (1920 x 1080). Restart KELMAR to apply the saved resolution."));
        // Reads through a new QSettings object to check what was stored, not what the page shows.
        QCOMPARE(QSettings(settingsFilePath(), QSettings::IniFormat).value(K::ProgramOutput4k).toBool(), true);

        // A second opening still names the resolution the program started with.
        QWidget secondPage;
        QWidget* second = rig.view->createVideoOutputControls(&secondPage);
        // Index 1 is the saved 4K choice, while the status compared next still names 1080p as the
        // current output.
        QCOMPARE(second->findChild<QComboBox*>("videoOutputResolutionComboBox")->currentIndex(), 1);
        QCOMPARE(second->findChild<QLabel*>("videoOutputResolutionStatus")->text(), status->text());

        // Going back to the start-up resolution leaves nothing to apply, so the hint disappears.
        resolution->setCurrentIndex(0);
        QCOMPARE(status->text(), QStringLiteral("Current output: 1080p (1920 x 1080)"));
        qApp->setProperty(kStartupProgramOutput4kProperty, QVariant());
    }

    void aSettingsFileThatCannotBeWrittenKeepsItsResolution()
    {
        Rig rig;
        qApp->setProperty(kStartupProgramOutput4kProperty, false);
        {
            QSettings settings(settingsFilePath(), QSettings::IniFormat);
            // Stores the old value while writing is still possible, so the check after the failed
            // save has something to find unchanged.
            settings.setValue(K::ProgramOutput4k, false);
        }
        QWidget page;
        QWidget* controls = rig.view->createVideoOutputControls(&page);
        auto* resolution = controls->findChild<QComboBox*>("videoOutputResolutionComboBox");
        auto* status = controls->findChild<QLabel*>("videoOutputResolutionStatus");
        {
            // Writes are blocked only until the end of this block. The combo box must then fall
            // back to index 0, so that it doesn't show a resolution that was never saved.
            kelmar::test::NoFileWrites readOnly;
            resolution->setCurrentIndex(1);
        }
        QCOMPARE(status->text(), QStringLiteral("Could not save the output resolution."));
        QCOMPARE(resolution->currentIndex(), 0);
        QCOMPARE(QSettings(settingsFilePath(), QSettings::IniFormat).value(K::ProgramOutput4k).toBool(), false);
        resolution->setCurrentIndex(1); // a later save that succeeds clears the message
        QCOMPARE(status->text(),
                 QStringLiteral("Current output: 1080p (1920 x 1080). Restart KELMAR to apply the saved resolution."));
        qApp->setProperty(kStartupProgramOutput4kProperty, QVariant());
    }

    // Without a menu bar, these calls must do nothing and return normally, and the view must not
    // own actions or timers.
    void aControllerWithoutMenuBarHasNoMenu()
    {
        kelmar::test::ScopedSettingsFile settings;
        QWidget onAir, controller;
        kelmar::ViewMenuController view(nullptr, &onAir, &controller);
        view.rebuildDisplayTargetMenu();
        view.syncWindowActions();
        view.retranslateUi();
        QVERIFY(view.findChildren<QAction*>().isEmpty());
        QVERIFY(view.findChildren<QTimer*>().isEmpty());
    }
};

// Written out instead of using QTEST_MAIN because the three displays must be set up before the
// QApplication exists: the platform plugin is loaded when it is constructed. The temporary
// directory is declared first and so outlives the application.
int main(int argc, char** argv)
{
    QTemporaryDir dir;
    if (!kelmar::test::useOffscreenScreens({"screen0", "screen1", "screen2"}, 1280, 720, dir))
        return 10;
    QApplication app(argc, argv);
    ViewMenuControllerTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_viewmenucontroller.moc"
