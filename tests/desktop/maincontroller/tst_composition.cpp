// The composed controller window: its menus and layout, and the orderly shutdown that a close on
// either top-level window starts.
#include "composedwindow.h"

#include "playlist/playlistdocument.h"
#include "playlist/playlistfiles.h"
#include "playlist/playlistmodel.h"
#include "runtime/backgroundioqueue.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "services/serviceendpoints.h"
#include "services/ui/aboutwindow.h"
#include "services/ui/updatewindow.h"
#include "support/generatedmedia.h"
#include "support/logcapture.h"
#include "support/loopbackhttpserver.h"
#include "support/testenv.h"
#include "support/vr50hdpeer.h"
#include "switchers/switchercontroller.h"
#include "switchers/switchersettings.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace kelmar;

using kelmar::test::ComposedWindow;

namespace {

// Takes the bar's own actions in bar order, so the result shows both which menus exist and how
// they are arranged. An action without a menu is skipped and would not show up in a comparison.
QStringList menuNames(QMenuBar* bar)
{
    QStringList names;
    for (QAction* action : bar->actions()) {
        if (action->menu())
            names << action->menu()->objectName();
    }
    return names;
}

// The folder is asked from QStandardPaths at each call, so it follows the application's
// organization and name at that moment. The file need not exist.
QString previousSessionPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
        .filePath(QStringLiteral("previous-session.json"));
}

} // namespace

// Each test builds its own ComposedWindow after its ScopedSettingsFile. Keep that order: locals
// are destroyed in reverse, so the window goes first and the settings stay in place while it is
// torn down.
class CompositionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { kelmar::test::prepareMainControllerSuite(); }

    // Qt Test runs this before each test function and each data row, so a session file found after
    // a close was written by that same run. The result is ignored because the file is often
    // absent.
    void init() { QFile::remove(previousSessionPath()); }

    void menusLayoutAndRetranslation()
    {
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.applyStoredLanguage());
        ComposedWindow composed(&languages);
        // Menus and actions are looked up by object name, which stays the same when the language
        // changes.
        auto* bar = composed.controllerWindow->findChild<QMenuBar*>(QStringLiteral("applicationMenuBar"));
        QVERIFY(bar);
        // The whole list is compared, so an added, missing or moved top-level menu fails here.
        QCOMPARE(menuNames(bar), (QStringList{"fileMenu", "editMenu", "playlistMenu", "onAirMenu", "viewMenu",
                                             "toolsMenu", "helpMenu"}));
        // findChild searches recursively: this proves that each action exists somewhere below the
        // bar, not which menu shows it. The name is the failure message, since the loop would
        // otherwise hide which one is missing.
        for (const char* name : {"exportPlaylistAction", "importPlaylistAction", "restorePreviousSessionAction",
                                 "exportSettingsAction", "importSettingsAction", "settingsAction",
                                 "editMenuEditSetIn", "editMenuEditEndNext", "onAirMenuTakeOnAir",
                                 "onAirMenuToggleDsk", "operatorTimerSettingsAction", "clockSyncAction",
                                 "showLogAction", "debugModeAction", "checkUpdatesAction", "aboutAction"})
            QVERIFY2(bar->findChild<QAction*>(QLatin1String(name)), name);
        QStringList helpEntries;
        for (QAction* entry : bar->findChild<QMenu*>(QStringLiteral("helpMenu"))->actions())
            helpEntries << entry->objectName();
        // Takes the last two entries: with five entries, mid(3) leaves those at index 3 and 4.
        // Entries added above them do not disturb the check.
        QCOMPARE(helpEntries.mid(helpEntries.size() - 2), (QStringList{"checkUpdatesAction", "aboutAction"}));
        // Not among the top-level names compared above, so this one is nested and is reached by
        // the recursive search.
        QVERIFY(bar->findChild<QMenu*>(QStringLiteral("testPatternMenu")));
        // The playlist panel's network clock can be synchronised from the Tools menu.
        QVERIFY(bar->findChild<QAction*>(QStringLiteral("clockSyncAction"))->isEnabled());
        // Settings shows its fixed key, attached by the keyboard layer.
        QCOMPARE(bar->findChild<QAction*>(QStringLiteral("settingsAction"))->shortcut(),
                 QKeySequence(QStringLiteral("Ctrl+Alt+S")));

        // The keyboard layer gives the panels the keys of their tooltips.
        auto* play = composed.controllerWindow->findChild<QPushButton*>(QStringLiteral("programPlayButton"));
        QVERIFY(play);
        QVERIFY2(play->toolTip().contains(QLatin1String("Space")), qPrintable(play->toolTip()));

        auto* file = bar->findChild<QMenu*>(QStringLiteral("fileMenu"));
        QCOMPARE(file->title(), QStringLiteral("&File"));
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::Japanese));
        // trId answers in the current language, so the expected text has to be fetched after
        // setLanguage. The wait allows for a retranslation that arrives through the event loop.
        QTRY_COMPARE(file->title(), kelmar::trId("menu.file"));
        // The comparison with trId would also hold if both sides had stayed English; this one
        // proves that the title really changed.
        QVERIFY(file->title() != QStringLiteral("&File"));
        QCOMPARE(bar->findChild<QAction*>(QStringLiteral("editMenuEditSetIn"))->text(),
                 kelmar::trId("settings.shortcuts.EditSetIn"));
        // Switching back shows that retranslation works in both directions and not just away from
        // the starting language.
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        QTRY_COMPARE(file->title(), QStringLiteral("&File"));

        // The bottom strip keeps its height at any window size, tall enough for its text and the
        // whole gear, which sits inside it and inside the window.
        auto* trim = composed.controllerWindow->findChild<QWidget*>(QStringLiteral("controllerWoodTrim"));
        QVERIFY(trim);
        auto* gear = trim->findChild<QPushButton*>(QStringLiteral("controllerSettingsButton"));
        QVERIFY(gear);
        const QSize smallest = composed.controllerWindow->minimumSizeHint();
        QList<int> heights;
        QList<int> trimHeights;
        // Runs at the smallest size the layout asks for and at one 600 by 300 larger, so the strip
        // is measured both when squeezed and with room to spare.
        for (const QSize size : {smallest, smallest + QSize(600, 300)}) {
            composed.controllerWindow->resize(size);
            QTRY_VERIFY(composed.controllerWindow->width() >= size.width() - 1);
            // The strip reaching the window's width shows that the layout has followed the resize.
            // Geometry read before that could still belong to the previous size.
            QTRY_COMPARE(trim->width(), composed.controllerWindow->width());
            QVERIFY(trim->height() >= trim->fontMetrics().height());
            QVERIFY(trim->rect().contains(gear->geometry()));
            // The gear's position is relative to its parent, so it is mapped to window coordinates
            // before it is compared with the window's rectangle.
            QVERIFY(composed.controllerWindow->rect().contains(
                QRect(gear->mapTo(composed.controllerWindow, QPoint(0, 0)), gear->size())));
            QVERIFY(gear->height() > gear->fontMetrics().height());
            QVERIFY(gear->width() > gear->height());
            trimHeights << trim->height();
            heights << composed.controllerWindow->height();
        }
        // Equal strip heights prove something only if the window itself became taller between the
        // two passes.
        QVERIFY(heights.first() < heights.last());
        QCOMPARE(trimHeights.first(), trimHeights.last());
        QCOMPARE(gear->toolTip(), kelmar::trId("menu.file.settings"));
    }

    // The start's automatic check keeps a newer release while an item is ON AIR and shows it once
    // playout is quiet; a manual check disables its entry until it ends and shows its answer; About
    // reuses one window.
    void updatesAndAbout()
    {
        kelmar::test::LoopbackHttpServer server;
        const QJsonObject release{{"version", "9.0.0"},
                                  {"publishedAt", "2026-12-01"},
                                  {"notes", QJsonObject{{"ja", QJsonArray{"修正"}}, {"en", QJsonArray{"Fixes"}}}}};
        const QByteArray feed = QJsonDocument(QJsonObject{{"schemaVersion", 1},
                                                          {"stable", "9.0.0"},
                                                          {"releases", QJsonArray{release}}})
                                    .toJson(QJsonDocument::Compact);
        // Every path gets the same feed, so the check at the end counts requests by path. The feed
        // is captured by value and does not depend on the local variable.
        server.setResponder([feed](const kelmar::test::LoopbackHttpServer::Request&) {
            kelmar::test::LoopbackHttpServer::Response response;
            response.body = feed;
            response.headers = {{"Content-Type", "application/json"}};
            return response;
        });
        const QByteArray previousBase = qgetenv("KELMAR_TEST_WEB_BASE_URL");
        // Set before the window is built, because the automatic check belongs to the controller's
        // start. The trailing slash is stripped from the base address.
        qputenv("KELMAR_TEST_WEB_BASE_URL", server.url("").toString(QUrl::StripTrailingSlash).toUtf8());
        // A failing QVERIFY returns from the function at once; the guard restores the variable on
        // that way out too. Being declared before the window, it runs after the window is gone.
        const auto restoreBase = qScopeGuard([previousBase] { qputenv("KELMAR_TEST_WEB_BASE_URL", previousBase); });

        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.applyStoredLanguage());
        ComposedWindow composed(&languages);
        MainController::Impl& impl = composed.impl();
        QTemporaryDir dir;
        QVERIFY(kelmar::test::writeFile(dir.filePath("a.mp4"), "x"));
        PlaylistItemDraft draft;
        draft.filePath = dir.filePath("a.mp4");
        draft.mediaType = PlaylistMediaType::Video;
        const QList<quint64> ids = impl.model->addItems({draft});
        QCOMPARE(ids.size(), 1);
        // The item is marked directly in the model, so the one-byte file never has to play. This
        // comes before the test's first wait, so that the answer to the automatic check finds an
        // item ON AIR.
        impl.model->setOnAirItem(ids.first());

        QTRY_VERIFY(impl.updates.pendingUpdate.has_value());
        QVERIFY(!impl.updates.updateWindow);
        // Item id 0 means that nothing is ON AIR, which lets the kept release through: the window
        // appears and pendingUpdate is emptied.
        impl.model->setOnAirItem(0);
        QTRY_VERIFY(impl.updates.updateWindow && impl.updates.updateWindow->isVisible());
        QVERIFY(!impl.updates.pendingUpdate);
        // Hidden so that the visible window further down can be credited to the manual check and
        // not to this one.
        impl.updates.updateWindow->hide();

        auto* check = composed.action("checkUpdatesAction");
        check->trigger();
        // Checked straight after the trigger, before the test waits, to catch the busy state while
        // the answer is still outstanding.
        QVERIFY(!check->isEnabled());
        QCOMPARE(check->text(), QStringLiteral("Checking for Updates…"));
        QTRY_VERIFY(check->isEnabled());
        QCOMPARE(check->text(), QStringLiteral("Check for Updates"));
        QTRY_VERIFY(impl.updates.updateWindow->isVisible());
        // One request from the start and one from the menu make at least two; further requests are
        // tolerated.
        QVERIFY(server.requestCount(kelmar::kUpdateFeedPath) >= 2);

        auto* about = composed.action("aboutAction");
        about->trigger();
        QTRY_VERIFY(impl.updates.aboutWindow && impl.updates.aboutWindow->isVisible());
        QWidget* first = impl.updates.aboutWindow;
        // Hiding leaves the object alive, so the second trigger can be compared by address: the
        // same pointer must come back, visible again.
        impl.updates.aboutWindow->hide();
        about->trigger();
        QCOMPARE(impl.updates.aboutWindow.data(), first);
        QVERIFY(impl.updates.aboutWindow->isVisible());
    }

    // A close waits for every part, writes the previous session once and then closes; the second
    // close during the wait changes nothing; closing the program window does the same.
    void closeRunsTheOrderlyShutdown_data()
    {
        QTest::addColumn<bool>("programWindowFirst");
        QTest::newRow("controller window") << false;
        QTest::newRow("program window") << true;
    }
    void closeRunsTheOrderlyShutdown()
    {
        QFETCH(bool, programWindowFirst);
        kelmar::test::ScopedSettingsFile settings;
        kelmar::test::LogCapture log;
        ComposedWindow composed;
        MainController::Impl& impl = composed.impl();
        // Adds a second playlist to the one present at the start, which gives the count of two
        // expected in the stored session.
        QVERIFY(impl.model->createPlaylist() > 0);

        // A file operation that is still running holds the shutdown until it ends.
        std::atomic<bool> release{false};
        QVERIFY(impl.ioQueue->enqueue(
            [&release] {
                while (!release.load())
                    QThread::msleep(5);
            },
            [](const QString&) {}));

        QWidget* first = programWindowFirst ? composed.programWindow.data() : composed.controllerWindow.data();
        // close() returns false because the window refuses this first request and begins the
        // shutdown instead. The window must still exist, but disabled, and operations answer
        // Unavailable from here on.
        QVERIFY(!first->close());
        QVERIFY(impl.shutdown.shuttingDown);
        QVERIFY(composed.controllerWindow);
        QVERIFY(!composed.controllerWindow->isEnabled());
        QCOMPARE(impl.operations->invoke(ControllerOperations::OpenSettings, {}).status,
                 ControllerOperations::Unavailable);
        QVERIFY(!composed.controllerWindow->close());
        // Lets events run for 100 ms, so a shutdown that did not wait for the queued job would
        // have the chance to finish and be noticed.
        QTest::qWait(100);
        QVERIFY(composed.controllerWindow);
        QVERIFY(!impl.shutdown.readyToClose);

        release = true;
        // The pointer turns null when the window is destroyed, which marks the end of the
        // shutdown. On a timeout the SHUTDOWN log lines are printed to show how far it got.
        QTRY_VERIFY2_WITH_TIMEOUT(!composed.controllerWindow,
                                  qPrintable(log.lines(QStringLiteral("SHUTDOWN")).join(QLatin1Char('\n'))), 20000);
        // The program window is hidden at this point but not destroyed, unlike the controller
        // window.
        QVERIFY(composed.programWindow && !composed.programWindow->isVisible());
        // A single line shows that the second close did not start the shutdown again.
        QCOMPARE(log.lines(QStringLiteral("SHUTDOWN begun")).size(), 1);

        QString error;
        const auto stored = preparePlaylistFile(previousSessionPath(), &error, nullptr);
        QVERIFY2(stored, qPrintable(error));
        QCOMPARE(stored->document.playlists.size(), 2);

        // The destructor's save does nothing the second time.
        QVERIFY(QFile::remove(previousSessionPath()));
        composed.main.reset();
        QVERIFY(!QFile::exists(previousSessionPath()));
    }

    // A saved VR-50HD MK II connects when the controller starts and its state is logged; the
    // shutdown ends the switcher worker and waits for it, and nothing is taken ON AIR by it.
    void theSavedSwitcherFollowsTheController()
    {
        kelmar::test::ScopedSettingsFile settings;
        // Declared before the window, so the simulated device outlives the connection made to it.
        // Its port is known only at run time and is copied into the saved settings.
        kelmar::test::Vr50HdPeer device;
        kelmar::SwitcherControlSettings saved;
        saved.rolandEnabled = true;
        saved.rolandModelId = 1;
        saved.vr50HdHost = QStringLiteral("127.0.0.1");
        saved.vr50HdPort = device.peer.port();
        saved.vr50HdTakeProgramWhenOnAir = true;
        // Has to be written before ComposedWindow is built, as the controller connects from the
        // saved settings when it starts.
        QVERIFY(kelmar::writeSwitcherControlSettings(saved));
        kelmar::test::LogCapture log;
        ComposedWindow composed;
        MainController::Impl& impl = composed.impl();
        QVERIFY(device.peer.waitForCommand("QPG;"));
        QTRY_VERIFY_WITH_TIMEOUT(impl.switcher->isConnectionReady(), 10000);
        const QString ready = QStringLiteral("SWITCHER ready \"VR-50HD MK II LAN 127.0.0.1:%1\"").arg(device.peer.port());
        // The exact list is compared, so a dropped connection or a repeated state message would
        // add a line and fail.
        QCOMPARE(log.lines(QStringLiteral("SWITCHER")), (QStringList{"SWITCHER not ready \"Connecting\"", ready}));
        QCOMPARE(impl.switcher->settings().vr50HdPort, saved.vr50HdPort);

        // Establishes that the worker runs before the close; otherwise finding it stopped
        // afterwards would prove nothing.
        QVERIFY(!impl.switcher->isWorkerStopped());
        QVERIFY(!composed.controllerWindow->close());
        QTRY_VERIFY2_WITH_TIMEOUT(!composed.controllerWindow,
                                  qPrintable(log.lines(QStringLiteral("SHUTDOWN")).join(QLatin1Char('\n'))), 20000);
        QVERIFY(impl.switcher->isWorkerStopped());
        QVERIFY(log.lines(QStringLiteral("SHUTDOWN switcher worker did not stop")).isEmpty());
    }

    // File > Exit is refused by the window's first close, yet it is a working Exit: it reports
    // Invoked once the shutdown runs.
    void exitReportsInvoked()
    {
        kelmar::test::ScopedSettingsFile settings;
        kelmar::test::LogCapture log;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.applyStoredLanguage());
        ComposedWindow composed(&languages);
        // Exit is found by its place as the last File entry, so an entry added below it would be
        // triggered instead.
        auto* exit = composed.controllerWindow->findChild<QMenuBar*>()->findChild<QMenu*>("fileMenu")->actions().last();
        exit->trigger();
        QVERIFY(composed.impl().shutdown.shuttingDown);
        const QStringList results = log.lines(QStringLiteral("OP result"));
        QVERIFY(!results.isEmpty());
        // The last result is used because earlier operations may have logged theirs; the whole
        // line is shown on failure.
        QVERIFY2(results.last().contains(QLatin1String("Invoked")), qPrintable(results.last()));
        const QStringList menus = log.lines(QStringLiteral("MENU"));
        QCOMPARE(menus.size(), 1);
        QCOMPARE(menus.first(), QStringLiteral("MENU \"\" \"Exit\" checked=false"));
        // Lets the shutdown finish while the settings, log and language manager are still in
        // scope.
        QTRY_VERIFY_WITH_TIMEOUT(!composed.controllerWindow, 20000);
    }
};

// Creates the application object that qApp refers to, shared by the tests of this class. The moc
// include below is needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(CompositionTest)
#include "tst_composition.moc"
