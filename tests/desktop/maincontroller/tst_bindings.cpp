// The operator actions the main controller binds, requested through the dispatcher as every
// panel, menu, shortcut and MIDI message requests them: exact argument types, guards and results.
#include "composedwindow.h"

#include "playlist/playlistmodel.h"
#include "playlistpanel/playlistpanel.h"
#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"
#include "runtime/uilanguage.h"
#include "settingsdialog/controllersettingsdialog.h"
#include "videooutput/ui/viewmenucontroller.h"
#include "support/generatedmedia.h"
#include "support/logcapture.h"
#include "support/testenv.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace kelmar;

using kelmar::test::ComposedWindow;

// Each test composes the windows on a settings file of its own and judges a request by the
// returned status, the logged "OP request" lines or what the widgets then show.
class BindingsTest : public QObject {
    Q_OBJECT
private slots:
    // Must run before the first window is composed, since it sets the test folders, the shutdown
    // watchdog and GStreamer for all of them.
    void initTestCase() { kelmar::test::prepareMainControllerSuite(); }

    // One row per request with its expected status. InvalidArguments marks a wrong type, count or
    // value range; Rejected marks well-formed arguments that the current state or the action's own
    // limits refuse. The playlist that invoke() builds has the first item in row 0, another in row
    // 1 and the converting placeholder in row 2.
    void invoke_data()
    {
        QTest::addColumn<int>("action");
        // Functions instead of values, because the item ids exist only once invoke() has filled
        // the playlist.
        QTest::addColumn<std::function<QVariantList(quint64 first, quint64 converting)>>("arguments");
        QTest::addColumn<int>("expected");
        using A = ControllerOperations;
        using Args = std::function<QVariantList(quint64, quint64)>;
        QTest::newRow("MoveItem down") << int(A::MoveItem)
                                       << Args([](quint64 id, quint64) { return QVariantList{qulonglong(id), 1}; })
                                       << int(A::Invoked);
        // Row 0 plus 2 is row 2, which exists, so it is the step size that gets refused here and
        // not the target.
        QTest::newRow("MoveItem delta 2") << int(A::MoveItem)
                                          << Args([](quint64 id, quint64) { return QVariantList{qulonglong(id), 2}; })
                                          << int(A::Rejected);
        // The step is allowed, but there is no row above row 0.
        QTest::newRow("MoveItem first up") << int(A::MoveItem)
                                           << Args([](quint64 id, quint64) { return QVariantList{qulonglong(id), -1}; })
                                           << int(A::Rejected);
        // The value would fit; the signed type alone makes it invalid, so callers must pass ids as
        // qulonglong.
        QTest::newRow("MoveItem id as qlonglong")
            << int(A::MoveItem) << Args([](quint64 id, quint64) { return QVariantList{qlonglong(id), 1}; })
            << int(A::InvalidArguments);
        // The item is already in row 0, so there is nothing to move.
        QTest::newRow("MoveItemToRow own row")
            << int(A::MoveItemToRow) << Args([](quint64 id, quint64) { return QVariantList{qulonglong(id), 0}; })
            << int(A::Rejected);
        // With three items the rows run from 0 to 2, so 3 lies just outside.
        QTest::newRow("MoveItemToRow past the end")
            << int(A::MoveItemToRow) << Args([](quint64 id, quint64) { return QVariantList{qulonglong(id), 3}; })
            << int(A::Rejected);
        // The last argument asks for a copy. A placeholder whose conversion is unfinished may be
        // moved, as the next row shows, but not copied.
        QTest::newRow("copying a converting placeholder")
            << int(A::TransferItem)
            << Args([](quint64, quint64 converting) { return QVariantList{qulonglong(converting), 1, 0, true}; })
            << int(A::Rejected);
        QTest::newRow("moving a converting placeholder")
            << int(A::TransferItem)
            << Args([](quint64, quint64 converting) { return QVariantList{qulonglong(converting), 1, 0, false}; })
            << int(A::Invoked);
        QTest::newRow("copying an item") << int(A::TransferItem)
                                         << Args([](quint64 id, quint64) { return QVariantList{qulonglong(id), 1, 1, true}; })
                                         << int(A::Invoked);
        // A single path is not accepted in place of a list of them.
        QTest::newRow("AddFiles wants a list")
            << int(A::AddFiles) << Args([](quint64, quint64) { return QVariantList{QStringLiteral("/x.mp4")}; })
            << int(A::InvalidArguments);
        QTest::newRow("OpenSettings with an argument")
            << int(A::OpenSettings) << Args([](quint64, quint64) { return QVariantList{1}; }) << int(A::InvalidArguments);
        // Wraps arguments that do not depend on the item ids.
        const auto fixed = [](QVariantList values) { return Args([values](quint64, quint64) { return values; }); };
        // The cast keeps the exact enum type while allowing numbers outside the enum, so a row
        // tests the range check and not the type check.
        const auto endMode = [](int value) { return QVariant::fromValue(static_cast<PlaylistEndMode>(value)); };
        const auto repeatEnd = [](int value) { return QVariant::fromValue(static_cast<PlaylistRepeatEndMode>(value)); };
        // These three rows separate type from range: int 0 has the wrong type, qlonglong -1 the
        // right type but a refused value, and qlonglong 0 passes.
        QTest::newRow("EditSeek int") << int(A::EditSeek) << fixed({int(0)}) << int(A::InvalidArguments);
        QTest::newRow("EditSeek -1") << int(A::EditSeek) << fixed({qlonglong(-1)}) << int(A::InvalidArguments);
        QTest::newRow("EditSeek 0") << int(A::EditSeek) << fixed({qlonglong(0)}) << int(A::Invoked);
        QTest::newRow("EditStepFrames negative") << int(A::EditStepFrames) << fixed({-3}) << int(A::Invoked);
        // A negative count gets through the argument check, whereas an unknown end mode in the
        // next row does not.
        QTest::newRow("EditRepeat count -7") << int(A::EditRepeat) << fixed({-7, repeatEnd(0)}) << int(A::Invoked);
        QTest::newRow("EditRepeat end mode 4")
            << int(A::EditRepeat) << fixed({1, repeatEnd(4)}) << int(A::InvalidArguments);
        // 4 is the highest end mode accepted here and 5 is refused; for the repeat end mode above,
        // 4 is already too high.
        QTest::newRow("EditEndMode GOTO") << int(A::EditEndMode) << fixed({endMode(4)}) << int(A::Invoked);
        QTest::newRow("EditEndMode 5") << int(A::EditEndMode) << fixed({endMode(5)}) << int(A::InvalidArguments);
        QTest::newRow("EditStartMode 2")
            << int(A::EditStartMode) << fixed({QVariant::fromValue(static_cast<PlaylistStartMode>(2))})
            << int(A::InvalidArguments);
        // Both types are right; the negative number alone makes the request invalid.
        QTest::newRow("EditFadeIn negative")
            << int(A::EditFadeIn) << fixed({true, qlonglong(-1)}) << int(A::InvalidArguments);
        QTest::newRow("Exit with an argument")
            << int(A::Exit) << Args([](quint64, quint64) { return QVariantList{true}; }) << int(A::InvalidArguments);
    }
    // Every row gets fresh settings, files and windows, so a move or transfer in one row cannot
    // shift the playlist of the next. The window is declared last and so is destroyed before the
    // folder and the settings it uses.
    void invoke()
    {
        QFETCH(int, action);
        QFETCH(std::function<QVariantList(quint64, quint64)>, arguments);
        QFETCH(int, expected);
        kelmar::test::ScopedSettingsFile settings;
        QTemporaryDir dir;
        ComposedWindow composed;
        PlaylistModel* model = composed.impl().model;
        const quint64 first = kelmar::test::addVideoItem(model, dir.filePath("a.mp4"));
        kelmar::test::addVideoItem(model, dir.filePath("b.mp4"));
        const quint64 converting = kelmar::test::addVideoItem(model, dir.filePath("c.mp4"), true);
        // An id of 0 means the file could not be written or the model refused the item, and the
        // row would then test the wrong thing.
        QVERIFY(first && converting);
        QCOMPARE(int(composed.invoke(ControllerOperations::Action(action), arguments(first, converting))), expected);
    }

    // The BGM module follows the stored setting; its buttons reach the BGM controller through the
    // dispatcher, and with the controls hidden play does nothing.
    void bgmControlsFollowTheStoredSetting_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::newRow("shown") << true;
        QTest::newRow("hidden") << false;
    }
    void bgmControlsFollowTheStoredSetting()
    {
        QFETCH(bool, shown);
        kelmar::test::ScopedSettingsFile settings;
        // Written before the window is composed, which reads it while being built; the temporary
        // object saves the file when the statement ends.
        QSettings(settings.path(), QSettings::IniFormat).setValue(QStringLiteral("audio/showBgmPlayerControls"), shown);
        kelmar::test::LogCapture log;
        ComposedWindow composed;
        QWidget* module = composed.controllerWindow->findChild<QWidget*>(QStringLiteral("programBgmControlModule"));
        QVERIFY(module);
        // Asks whether the module would show if the window did, so the result does not depend on
        // the state of the window itself.
        QCOMPARE(module->isVisibleTo(composed.controllerWindow), shown);
        // click() also works on a hidden button, so the request reaches the dispatcher in both
        // rows and only its effect differs.
        composed.controllerWindow->findChild<QPushButton*>(QStringLiteral("programBgmPlayButton"))->click();
        const QStringList requests = log.lines(QStringLiteral("OP request"));
        QVERIFY(!requests.isEmpty());
        QVERIFY2(requests.last().contains(QLatin1String("action=BgmPlay")), qPrintable(requests.last()));
        // messages() joins text and detail with a bar, so a message without detail ends in one.
        const QString noItem = kelmar::trId("program.bgm.no_playable_item") + QLatin1Char('|');
        // The playlist is empty: with the controls shown, play reports that there is no playable
        // item, and with them hidden it says nothing.
        QCOMPARE(composed.messages().contains(noItem), shown);
        QVERIFY(!composed.impl().model->bgmItemId());
        // Nothing plays, so a fade is refused either way.
        QCOMPARE(composed.invoke(ControllerOperations::BgmFadeOut, {qlonglong(1000)}), ControllerOperations::Rejected);
    }

    // A second request while the dialog is open is refused and opens nothing more.
    void openSettingsWhileOpen()
    {
        kelmar::test::ScopedSettingsFile settings;
        ComposedWindow composed;
        // Starts as the wrong answer, and dialogs as 0, so the test fails if the timer function
        // below never gets to run.
        ControllerOperations::Status second = ControllerOperations::Invoked;
        int dialogs = 0;
        // The outer request returns only after the dialog closes, so the second one has to be
        // queued beforehand; it runs in the dialog's own event loop.
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(qobject_cast<ControllerSettingsDialog*>(QApplication::activeModalWidget()));
            second = composed.invoke(ControllerOperations::OpenSettings, {});
            dialogs = composed.controllerWindow->findChildren<ControllerSettingsDialog*>().size();
            // Closing the dialog lets the outer request return, after which settingsDialog must be
            // empty again.
            QApplication::activeModalWidget()->close();
        });
        QCOMPARE(composed.invoke(ControllerOperations::OpenSettings, {}), ControllerOperations::Invoked);
        QCOMPARE(second, ControllerOperations::Rejected);
        QCOMPARE(dialogs, 1);
        QVERIFY(!composed.impl().settingsDialog);
    }

    // Menu entries request with the source "Menu"; the end-mode entries carry the end mode.
    void menuEntriesRequestWithTheirArguments()
    {
        kelmar::test::ScopedSettingsFile settings;
        kelmar::test::LogCapture log;
        ComposedWindow composed;
        auto* bar = composed.controllerWindow->findChild<QMenuBar*>();
        // Triggered as a click would do it, so the logged request shows both the action and the
        // source the menu attached.
        bar->findChild<QAction*>(QStringLiteral("editMenuEditEndNext"))->trigger();
        const QStringList requests = log.lines(QStringLiteral("OP request"));
        QVERIFY(!requests.isEmpty());
        QVERIFY2(requests.last().contains(QLatin1String("action=EditEndMode")) &&
                     requests.last().contains(QLatin1String("source=Menu")),
                 qPrintable(requests.last()));
    }

    // The View menu stands right after the On Air menu and reaches the windows, the operator timer
    // and the Return Monitor; the panel's timer module and the Tools entry follow the timer.
    void viewMenuReachesTheWindowsAndTheTimer()
    {
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        // The menu title and the message texts are compared literally below, so the language has
        // to be fixed before the window is built.
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        ComposedWindow composed(&languages);
        auto* bar = composed.controllerWindow->findChild<QMenuBar*>();
        auto* view = bar->findChild<QMenu*>(QStringLiteral("viewMenu"));
        QVERIFY(view);
        QCOMPARE(view->title(), QStringLiteral("&View"));
        for (const char* name : {"programAlwaysOnTopAction", "programMinimizeAction", "controllerFullScreenAction",
                                 "operatorMonitorAction"})
            QVERIFY2(bar->findChild<QAction*>(QLatin1String(name)), name);
        QCOMPARE(composed.invoke(ControllerOperations::NextOutputDisplay, {}), ControllerOperations::Rejected);
        // The timer is not enabled in the fresh settings, so starting it is refused and its Tools
        // entry stays hidden.
        QCOMPARE(composed.invoke(ControllerOperations::OperatorTimerStart, {}), ControllerOperations::Rejected);
        QVERIFY(!composed.action("operatorTimerSettingsAction")->isVisible());

        {
            // The inner block destroys the QSettings object, which writes the file before
            // applyImportedSettings() reads it.
            QSettings file(settingsFilePath(), QSettings::IniFormat);
            file.setValue(kelmar::SettingsKey::OperatorTimerEnabled, true);
            file.setValue(kelmar::SettingsKey::OperatorTimerDurationSeconds, 90);
        }
        // The window already open has to take over the new values; it is not composed again.
        composed.impl().applyImportedSettings();
        QVERIFY(composed.action("operatorTimerSettingsAction")->isVisible());
        auto* remaining = composed.controllerWindow->findChild<QLabel*>(QStringLiteral("operatorTimerRemaining"));
        QVERIFY(remaining);
        // The 90 seconds stored above appear as one minute and thirty seconds.
        QTRY_COMPARE(remaining->text(), QStringLiteral("01:30"));
        // The same start that the dispatcher refused before now works, because the timer is
        // enabled.
        composed.controllerWindow->findChild<QPushButton*>(QStringLiteral("operatorTimerStart"))->click();
        QVERIFY(composed.impl().viewMenu->operatorTimerPresentation().value("running").toBool());
        composed.action("operatorTimerSettingsAction")->trigger();
        QTRY_VERIFY(composed.controllerWindow->findChild<QDialog*>(QStringLiteral("operatorTimerSettingsDialog")));

        // Emitted by hand to imitate a lost return monitor, so the test needs no real one to fail.
        emit composed.impl().viewMenu->operatorMonitorUnavailable();
        QCOMPARE(composed.impl().userInfo->source(), QStringLiteral("RETURN MONITOR"));
        QCOMPARE(composed.impl().userInfo->text(),
                 QStringLiteral("The return monitor is unavailable. ON AIR continues independently."));
    }
};

QTEST_MAIN(BindingsTest)
#include "tst_bindings.moc"
