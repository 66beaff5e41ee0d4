/*
 * Checks how the log viewer filters, displays and saves log records. One test passes fixed JSON
 * lines straight to filterLogLines; the others install a viewer on a menu and a parent widget,
 * find its controls by object name and drive them as a user would. The tests share one log folder,
 * one settings file and one language manager, ready before the first test runs. Qt Test runs them
 * in declaration order, and the save test searches for records that viewerFollowsTheLog wrote.
 */
#include "runtime/backgroundioqueue.h"
#include "runtime/logger.h"
#include "runtime/uilanguage.h"
#include "support/testenv.h"
#include "widgets/logviewer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelmar;

namespace {

// The entries differ where the filters do: a GST/playbin source counts as GStreamer, a lower case
// "warn" is displayed but is not taken as a warning by filter 1, and a line that is not JSON is
// still listed.
const QStringList kSmallLog{
    R"({"level":"INFO","message":"player ready","pid":1,"source":"SYSTEM","thread":"1","time":"2026-01-02T03:04:05.006Z"})",
    R"({"level":"WARN","message":"device lost","pid":1,"source":"UVC","thread":"1","time":"2026-01-02T03:04:06.000Z"})",
    R"({"level":"ERROR","message":"pipeline failed","pid":1,"source":"GST/playbin","thread":"1","time":"2026-01-02T03:05:00.000Z"})",
    R"({"level":"DEBUG","message":"tick","pid":1,"source":"SYSTEM","thread":"1","time":"2026-01-02T03:06:00.000Z"})",
    R"({"level":"warn","message":"lower case level","pid":1,"source":"X","thread":"1","time":"2026-01-02T03:07:00.000Z"})",
    QStringLiteral("not json at all"),
};

} // namespace

class LogViewerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_language = new kelmar::UiLanguageManager(QCoreApplication::instance(), this);
        // Later checks compare the viewer's texts with English literals, so the language is fixed
        // before a viewer is built.
        QVERIFY(m_language->setLanguage(kelmar::UiLanguage::English));
        initializeLogging(m_logs.path());
    }

    void cleanupTestCase()
    {
        // The choosers set in saveWritesWhatIsShown capture its local variables by reference, so
        // the last one must not stay installed after that test.
        kelmar::setLogSaveFileChooser({});
        // Logging has to end while the folder still exists; m_logs deletes it when the test object
        // is destroyed.
        shutdownLogging();
    }

    // The filter column is the index in the viewer's level box: 0 keeps every line, 1 the warnings
    // and errors from sources other than GStreamer, 2 those from GStreamer.
    void filterAndSearch_data()
    {
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("expected");
        // A line is built as time, level in brackets, source, two spaces and message. With no
        // fields to read, the non-JSON entry leaves just the separators: a space, the empty
        // brackets, then three spaces.
        QTest::newRow("all") << 0 << ""
                             << QStringList{"2026-01-02T03:04:05.006Z [INFO] SYSTEM  player ready",
                                            "2026-01-02T03:04:06.000Z [WARN] UVC  device lost",
                                            "2026-01-02T03:05:00.000Z [ERROR] GST/playbin  pipeline failed",
                                            "2026-01-02T03:06:00.000Z [DEBUG] SYSTEM  tick",
                                            "2026-01-02T03:07:00.000Z [warn] X  lower case level",
                                            " []   "};
        QTest::newRow("the program's warnings and errors") << 1 << ""
                                                           << QStringList{"2026-01-02T03:04:06.000Z [WARN] UVC  device lost"};
        QTest::newRow("GStreamer's warnings and errors")
            << 2 << "" << QStringList{"2026-01-02T03:05:00.000Z [ERROR] GST/playbin  pipeline failed"};
        // The search looks at the formatted line, not the JSON, and ignores case, so brackets
        // around the level can be part of the search text.
        QTest::newRow("level word in any case") << 0 << "[error]"
                                                << QStringList{"2026-01-02T03:05:00.000Z [ERROR] GST/playbin  pipeline failed"};
        QTest::newRow("time fragment") << 0 << "03:04"
                                       << QStringList{"2026-01-02T03:04:05.006Z [INFO] SYSTEM  player ready",
                                                      "2026-01-02T03:04:06.000Z [WARN] UVC  device lost"};
        // Both conditions must hold: filter 1 leaves the UVC warning, and the search then matches
        // it in spite of the capitals.
        QTest::newRow("search within the filter") << 1 << "DEVICE"
                                                  << QStringList{"2026-01-02T03:04:06.000Z [WARN] UVC  device lost"};
        QTest::newRow("no match") << 0 << "nothing like this" << QStringList{};
    }

    void filterAndSearch()
    {
        QFETCH(int, filter);
        QFETCH(QString, search);
        QFETCH(QStringList, expected);
        QCOMPARE(kelmar::filterLogLines(kSmallLog, filter, search), expected);
    }

    void viewerFollowsTheLog()
    {
        QWidget parent;
        QMenu menu;
        // Nothing is saved in this test, so it passes no queue.
        kelmar::installLogViewer(&menu, &parent, m_language, nullptr);
        QCOMPARE(menu.actions().size(), 2);
        QAction* show = menu.findChild<QAction*>("showLogAction");
        QAction* debug = menu.findChild<QAction*>("debugModeAction");
        QVERIFY(show && debug);
        QCOMPARE(show->text(), QStringLiteral("Show Log"));
        QVERIFY(debug->isCheckable());
        QCOMPARE(debug->isChecked(), false);
        auto* window = parent.findChild<QWidget*>("logViewer");
        // The parent's child list holds the viewer, yet it is a top-level window that stays hidden
        // until the action is triggered.
        QVERIFY(window && window->isWindow() && !window->isVisible());
        auto* text = window->findChild<QPlainTextEdit*>("logText");
        auto* retention = window->findChild<QLabel*>("logRetention");
        auto* search = window->findChild<QLineEdit*>("logSearch");
        auto* follow = window->findChild<QCheckBox*>("logFollow");
        auto* filter = window->findChild<QComboBox*>("logLevelFilter");
        QCOMPARE(filter->itemText(1), QStringLiteral("Warnings / Errors"));
        QCOMPARE(filter->itemText(2), QStringLiteral("GStreamer Warnings / Errors"));

        logRecord("WARN", "TEST", "hidden-window-marker");
        // The wait gives an update time to arrive, so the empty text below shows that a hidden
        // viewer does not load records.
        QTest::qWait(700);
        QVERIFY(text->toPlainText().isEmpty());
        QVERIFY(retention->text().isEmpty());

        show->trigger();
        QVERIFY(window->isVisible());
        // Checked without waiting: showing the window loads the records already logged, including
        // those written while it was hidden.
        QVERIFY(text->toPlainText().contains("[WARN] TEST  hidden-window-marker"));
        QCOMPARE(retention->text(), QStringLiteral("Latest 2,000 records shown. Automatic logs: %1 (10 MB × 10 files).")
                                        .arg(m_logs.path()));

        logRecord("INFO", "TEST", "live-marker");
        // A record logged while the window is open arrives later, through the event loop, so this
        // check has to retry.
        QTRY_VERIFY(text->toPlainText().contains("live-marker"));

        // With follow off the viewer keeps the records it has. Searching and filtering still work,
        // but on that frozen set.
        follow->setChecked(false);
        logRecord("INFO", "TEST", "frozen-marker");
        QTest::qWait(700);
        QVERIFY(!text->toPlainText().contains("frozen-marker"));
        search->setText("LIVE-MARKER");
        // No line break means at most one line. Empty text would pass this too, so the next check
        // proves that the one line is the match.
        QCOMPARE(text->toPlainText().count('\n'), 0);
        QVERIFY(text->toPlainText().endsWith("live-marker"));
        search->clear();
        filter->setCurrentIndex(1);
        // The live marker was logged as INFO and drops out under filter 1; the hidden-window
        // marker is a WARN from TEST and stays.
        QVERIFY(!text->toPlainText().contains("live-marker"));
        QVERIFY(text->toPlainText().contains("hidden-window-marker"));

        debug->setChecked(true);
        QVERIFY(isDebugModeEnabled());
        // Debug mode is global to the process, so it is switched off again for the tests that
        // follow.
        debug->setChecked(false);
        QVERIFY(!isDebugModeEnabled());
    }

    void textsFollowTheLanguage()
    {
        QWidget parent;
        QMenu menu;
        kelmar::installLogViewer(&menu, &parent, m_language, nullptr);
        auto* window = parent.findChild<QWidget*>("logViewer");
        // The viewer already exists here, so this checks that finished widgets are given new
        // texts, not just that new ones start in the right language.
        QVERIFY(m_language->setLanguage(kelmar::UiLanguage::Japanese));
        QCOMPARE(menu.findChild<QAction*>("showLogAction")->text(), kelmar::trId("logs.show"));
        // Guards the comparisons around it: if the Japanese text equalled the English one, they
        // would pass even without a switch.
        QVERIFY(kelmar::trId("logs.show") != QStringLiteral("Show Log"));
        QCOMPARE(window->windowTitle(), kelmar::trId("logs.show"));
        QCOMPARE(window->findChild<QPushButton*>("logFolder")->text(), kelmar::trId("logs.folder"));
        // Going back to English is part of the check and also restores what saveWritesWhatIsShown
        // expects.
        QVERIFY(m_language->setLanguage(kelmar::UiLanguage::English));
        QCOMPARE(window->findChild<QPushButton*>("logFolder")->text(), QStringLiteral("Open Log Folder"));
        QCOMPARE(window->findChild<QLineEdit*>("logSearch")->placeholderText(), QStringLiteral("Search logs"));
    }

    void saveWritesWhatIsShown()
    {
        QWidget parent;
        QMenu menu;
        BackgroundIoQueue queue;
        kelmar::installLogViewer(&menu, &parent, m_language, &queue);
        menu.findChild<QAction*>("showLogAction")->trigger();
        auto* window = parent.findChild<QWidget*>("logViewer");
        auto* text = window->findChild<QPlainTextEdit*>("logText");
        auto* status = window->findChild<QLabel*>("logStatus");
        auto* save = window->findChild<QPushButton*>("logSave");
        // Following is stopped so that no new record can change the text between reading it and
        // saving it.
        window->findChild<QCheckBox*>("logFollow")->setChecked(false);
        // The matching records were logged by viewerFollowsTheLog, so this test depends on that
        // one having run before it.
        window->findChild<QLineEdit*>("logSearch")->setText("marker");
        const QString shown = text->toPlainText();
        QVERIFY(!shown.isEmpty());

        QTemporaryDir dir;
        const QString path = dir.filePath("saved-log.txt");
        QStringList asked;
        // Replaces the file dialog, which would block the test, and keeps the caption, suggested
        // name and file filter it was called with.
        kelmar::setLogSaveFileChooser([&](QWidget*, const QString& c, const QString& name, const QString& filter) {
            asked = QStringList{c, name, filter};
            return path;
        });
        save->click();
        QCOMPARE(asked, (QStringList{"Save Displayed Log", "kelmar-log.txt", "Text (*.txt)"}));
        // The button is disabled while the write is pending, which prevents a second save from
        // starting. The result is delivered through the event loop, which the next check runs.
        QVERIFY(!save->isEnabled());
        QTRY_VERIFY(save->isEnabled());
        QCOMPARE(status->text(), QStringLiteral("Saved: ") + path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file is opened without text mode, so this compares raw bytes: UTF-8 with the same
        // line breaks as the view.
        QCOMPARE(file.readAll(), shown.toUtf8());

        // A cancelled dialog changes nothing.
        status->clear();
        // An empty path stands for a cancelled dialog, so no write is queued and the button is
        // never disabled.
        kelmar::setLogSaveFileChooser([](QWidget*, const QString&, const QString&, const QString&) { return QString(); });
        save->click();
        QVERIFY(save->isEnabled());
        QVERIFY(status->text().isEmpty());

        // A folder that does not exist: the failure is shown and logged.
        const QString bad = dir.filePath("missing/folder/log.txt");
        kelmar::setLogSaveFileChooser([&](QWidget*, const QString&, const QString&, const QString&) { return bad; });
        save->click();
        QTRY_VERIFY(save->isEnabled());
        QVERIFY2(status->text().startsWith("Log save/open failed: "), qPrintable(status->text()));
        // The failure must be the newest record, so nothing else may be logged between the failed
        // write and this check.
        QVERIFY(recentLogLines().last().contains("Export failed: "));
        QVERIFY(recentLogLines().last().contains(R"("level":"ERROR")"));

        // A queue that is shutting down only re-enables the button.
        status->clear();
        queue.beginShutdown();
        kelmar::setLogSaveFileChooser([&](QWidget*, const QString&, const QString&, const QString&) {
            return dir.filePath("never.txt");
        });
        save->click();
        QVERIFY(save->isEnabled());
        // The wait leaves time for a write that slipped through to finish, so that the checks
        // below would notice its status text or its file.
        QTest::qWait(100);
        QVERIFY(status->text().isEmpty());
        QVERIFY(!QFile::exists(dir.filePath("never.txt")));
    }

private:
    // Its path is also part of the retention text the viewer displays.
    QTemporaryDir m_logs;
    kelmar::test::ScopedSettingsFile m_settings;
    // Null until initTestCase creates it; every viewer built here is handed this same manager.
    kelmar::UiLanguageManager* m_language = nullptr;
};

QTEST_MAIN(LogViewerTest)
#include "tst_logviewer.moc"
