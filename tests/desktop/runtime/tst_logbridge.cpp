/*
 * Checks that messages from GStreamer, Qt and GLib end up as records of the program's own log,
 * with the right level, source and text. The tests send a message with a marker through the real
 * library call and look for it in the recent log lines, which all tests share for the whole run.
 * Logging and the bridge are therefore started once before the first test and shut down after the
 * last. The counter that folds repeated messages into one line is tested twice: alone with made-up
 * times, and behind the bridge with the real clock.
 */
#include "runtime/logbridge.h"
#include "runtime/logger.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

#include <gst/gst.h>

using namespace kelmar;

Q_LOGGING_CATEGORY(bridgeTestCategory, "kelmar.bridgetest")

namespace {

// The category is made on the first call and kept, so its threshold carries over from one test to
// the next.
GstDebugCategory* testCategory()
{
    static GstDebugCategory* category = _gst_debug_category_new("kelmarbridgetest", 0, "bridge test");
    return category;
}

// Its name starts with "pulse", which debug mode treats apart: debugModeSwitchesThresholds expects
// INFO for it while the other category stays at WARNING.
GstDebugCategory* pulseCategory()
{
    static GstDebugCategory* category = _gst_debug_category_new("pulsekelmartest", 0, "bridge test");
    return category;
}

// The newest record whose message contains the marker; an empty object when none does.
QJsonObject recordWith(const QString& marker)
{
    // Read from the newest line back, so when a message and its later repeat count both contain
    // the marker, the count is returned.
    const QStringList lines = recentLogLines();
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QJsonObject object = QJsonDocument::fromJson(it->toUtf8()).object();
        if (object.value("message").toString().contains(marker))
            return object;
    }
    return {};
}

} // namespace

class LogBridgeTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // GStreamer reads these variables in gst_init; a value from the caller's shell would
        // change the thresholds and the output checked below.
        qunsetenv("GST_DEBUG");
        qunsetenv("GST_DEBUG_FILE");
        gst_init(nullptr, nullptr);
        QVERIFY(m_dir.isValid());
        // Logging has to run before the bridge is installed, because the installation itself
        // writes a record, the GStreamer version looked for below.
        initializeLogging(m_dir.path());
        installGStreamerLogBridge();
        QVERIFY(logger().gstreamerBridgeInstalled);
        QVERIFY(logger().gstreamerDefaultOutputRemoved);
        QCOMPARE(gst_debug_get_default_threshold(), GST_LEVEL_WARNING);
        gchar* version = gst_version_string();
        QVERIFY(!recordWith(QString::fromUtf8(version)).isEmpty());
        g_free(version);
    }

    void cleanupTestCase() { shutdownLogging(); }

    void gstreamerLevels_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("debugMode");
        // At debug off only ERROR and WARNING pass; with debug on, INFO and LOG both arrive as
        // DEBUG, while a warning keeps its level.
        QTest::addColumn<QString>("expectedLevel"); // empty: no record
        QTest::newRow("error, debug off") << int(GST_LEVEL_ERROR) << false << "ERROR";
        QTest::newRow("warning, debug off") << int(GST_LEVEL_WARNING) << false << "WARN";
        QTest::newRow("fixme, debug off") << int(GST_LEVEL_FIXME) << false << "";
        QTest::newRow("info, debug off") << int(GST_LEVEL_INFO) << false << "";
        QTest::newRow("info, debug on") << int(GST_LEVEL_INFO) << true << "DEBUG";
        QTest::newRow("log, debug on") << int(GST_LEVEL_LOG) << true << "DEBUG";
        QTest::newRow("warning, debug on") << int(GST_LEVEL_WARNING) << true << "WARN";
    }

    void gstreamerLevels()
    {
        QFETCH(int, level);
        QFETCH(bool, debugMode);
        QFETCH(QString, expectedLevel);
        // Comes before the threshold is set: switching the mode sets the thresholds of the
        // categories anew and would undo it.
        setDebugMode(debugMode);
        // As with GST_DEBUG=...:9: GStreamer hands every level over, the bridge decides.
        gst_debug_category_set_threshold(testCategory(), GST_LEVEL_MEMDUMP);
        // The row's name makes the text different for each row, so no row finds another's record
        // and none is folded as a repeat.
        const QString marker = QStringLiteral("gst-marker-%1").arg(QTest::currentDataTag());
        const int before = recentLogLines().size();
        gst_debug_log(testCategory(), GstDebugLevel(level), "bridge.c", "function", 42, nullptr, "%s",
                      marker.toUtf8().constData());
        const QJsonObject record = recordWith(marker);
        if (expectedLevel.isEmpty()) {
            QVERIFY(record.isEmpty());
            QCOMPARE(recentLogLines().size(), before);
            // A message filtered out by its level does not count as dropped; that count is for a
            // full queue.
            QCOMPARE(logger().droppedCount, quint64(0));
        } else {
            QCOMPARE(record.value("level").toString(), expectedLevel);
            QCOMPARE(record.value("source").toString(), QStringLiteral("GST/kelmarbridgetest"));
            QCOMPARE(record.value("message").toString(), marker + QStringLiteral(" (bridge.c:42)"));
        }
        setDebugMode(false);
    }

    // A probe's typefind failure repeats on every valid file; it is kept once with a count, not per file.
    void harmlessRepeatsAreCountedPerMinute()
    {
        using Counter = kelmar::GStreamerRepeatCounter;
        using Record = Counter::Record;
        Counter counter;
        QList<Record> out;
        // False means that the counter leaves the message to the caller: a debug line is neither
        // counted nor written to the list.
        QVERIFY(!counter.count("DEBUG", "GST/x", "a debug line", 0, &out));
        QVERIFY(out.isEmpty());

        const QString typefind = QStringLiteral("Failed to typefind for caps: audio/x-dts (typefind.c:1)");
        QVERIFY(counter.count("ERROR", "GST/typefind", typefind, 0, &out));
        QCOMPARE(out, (QList<Record>{{"ERROR", "GST/typefind", typefind}}));
        out.clear();
        // Three repeats inside the window, the last one millisecond before its end; they are taken
        // in without any output.
        for (qint64 at : {qint64(1000), qint64(20000), Counter::kWindowMs - 1})
            QVERIFY(counter.count("ERROR", "GST/typefind", typefind, at, &out));
        QVERIFY(counter.count("WARN", "GST/basesink", "Got underflow", 5000, &out));
        QCOMPARE(out, (QList<Record>{{"WARN", "GST/basesink", "Got underflow"}}));
        out.clear();

        // The next minute: the count of the one before, then the message again as it comes.
        QVERIFY(counter.count("ERROR", "GST/typefind", typefind, Counter::kWindowMs, &out));
        // A window ends at exactly kWindowMs after its first message. The first message was
        // written at once, so the count names just the 3 that followed.
        QCOMPARE(out, (QList<Record>{{"ERROR", "GST/typefind", "Repeated 3 more times within a minute: " + typefind},
                                     {"ERROR", "GST/typefind", typefind}}));
        out.clear();
        // This window began at 5000, so it was still open when the typefind one ended; the message
        // at 6000 is its one repeat.
        QVERIFY(counter.count("WARN", "GST/basesink", "Got underflow", 6000, &out));
        QVERIFY(out.isEmpty());
        // The flush writes counts without waiting for the windows to end. The new typefind window
        // has no repeats yet and so gives no record.
        QCOMPARE(counter.flush(), (QList<Record>{{"WARN", "GST/basesink", "Repeated 1 more times within a minute: Got underflow"}}));
        QVERIFY(counter.flush().isEmpty());

        // Through the bridge: five failures, one record.
        const int before = recentLogLines().size();
        for (int i = 0; i < 5; ++i)
            gst_debug_log(testCategory(), GST_LEVEL_ERROR, "typefind.c", "function", 7, nullptr, "%s",
                          "Failed to typefind for caps: audio/x-kelmar-probe");
        const QStringList lines = recentLogLines().mid(before);
        QCOMPARE(lines.filter("audio/x-kelmar-probe").size(), 1);
    }

    // A GL upload that fails on every frame: the first record, then one count, while distinct ones all stay.
    void repeatedFaultsAreCountedPerMinute()
    {
        using Counter = kelmar::GStreamerRepeatCounter;
        using Record = Counter::Record;
        Counter counter;
        QList<Record> out;
        const QString upload = QStringLiteral("glTexImage2D(invalid width=30000) (gstglupload.c:1)");
        for (int i = 0; i < 1000; ++i) {
            QVERIFY(counter.count("ERROR", "GST/glupload", upload, i, &out));
            // The remainder gives three texts in turn: "fault 0" for i = 0, 3, ... 999, which is
            // 334 times, and the other two 333 times each.
            QVERIFY(counter.count("WARN", "GST/x", QStringLiteral("fault %1").arg(i % 3), i, &out));
        }
        QCOMPARE(out, (QList<Record>{{"ERROR", "GST/glupload", upload}, {"WARN", "GST/x", "fault 0"},
                                     {"WARN", "GST/x", "fault 1"}, {"WARN", "GST/x", "fault 2"}}));
        out.clear();
        // Same text from another source or at another level is another message.
        QVERIFY(counter.count("ERROR", "GST/gldisplay", upload, 1000, &out));
        QVERIFY(counter.count("WARN", "GST/glupload", upload, 1000, &out));
        QCOMPARE(out.size(), 2);
        out.clear();

        // Any message after the minute writes the counts of the minutes that ended.
        QVERIFY(counter.count("WARN", "GST/other", "later", Counter::kWindowMs + 5, &out));
        const QString repeated = QStringLiteral("Repeated %1 more times within a minute: %2");
        // The counts leave out the first message of each kind: 1000 - 1 = 999, 334 - 1 = 333 and
        // 333 - 1 = 332. They come in the order the messages first appeared, ahead of the new one.
        // The two messages from time 1000 are still in their minute.
        QCOMPARE(out, (QList<Record>{{"ERROR", "GST/glupload", repeated.arg(999).arg(upload)},
                                     {"WARN", "GST/x", repeated.arg(333).arg("fault 0")},
                                     {"WARN", "GST/x", repeated.arg(332).arg("fault 1")},
                                     {"WARN", "GST/x", repeated.arg(332).arg("fault 2")},
                                     {"WARN", "GST/other", "later"}}));
        out.clear();
        QVERIFY(counter.count("ERROR", "GST/glupload", upload, Counter::kWindowMs + 6, &out));
        // Its count was written by the message before, so the upload starts a new window and comes
        // out without one.
        QCOMPARE(out, (QList<Record>{{"ERROR", "GST/glupload", upload}}));
        counter.flush();

        // Many distinct messages seen once make room for new ones; none is lost.
        out.clear();
        // Three times as many texts as the counter tracks at once: each is still written, and as
        // none repeats, the flush has nothing to add.
        for (int i = 0; i < int(Counter::kMaxTracked) * 3; ++i)
            QVERIFY(counter.count("WARN", "GST/x", QStringLiteral("distinct %1").arg(i), 0, &out));
        QCOMPARE(out.size(), int(Counter::kMaxTracked) * 3);
        QVERIFY(counter.flush().isEmpty());
    }

    void repeatedFaultsThroughTheBridge()
    {
        const int before = recentLogLines().size();
        for (int i = 0; i < 1000; ++i) {
            gst_debug_log(testCategory(), GST_LEVEL_ERROR, "gstglupload.c", "function", 9, nullptr, "%s",
                          "glTexImage2D(invalid width=30000, kelmar-flood)");
            // True for i = 0, 100, ... 900, which gives the 10 different messages expected below
            // among the 1000 equal ones.
            if (i % 100 == 0)
                gst_debug_log(testCategory(), GST_LEVEL_WARNING, "bridge.c", "function", 1, nullptr,
                              "kelmar-distinct-%d", i);
        }
        QStringList lines = recentLogLines().mid(before);
        QCOMPARE(lines.filter("kelmar-flood").size(), 1);
        QCOMPARE(lines.filter("kelmar-distinct-").size(), 10);
        // Writes the count now instead of after a minute; it becomes the second line with the
        // marker, and being newer it is the one recordWith finds.
        flushGStreamerRepeats();
        lines = recentLogLines().mid(before);
        QCOMPARE(lines.filter("kelmar-flood").size(), 2);
        QCOMPARE(recordWith("kelmar-flood").value("level").toString(), QStringLiteral("ERROR"));
        QVERIFY(recordWith("kelmar-flood").value("message").toString().startsWith(
            "Repeated 999 more times within a minute: glTexImage2D"));
    }

    void messageWithoutFileName()
    {
        // An empty file name still leaves the place in the text, with nothing before the colon.
        gst_debug_log(testCategory(), GST_LEVEL_WARNING, "", "function", 7, nullptr, "no-file-marker");
        QCOMPARE(recordWith("no-file-marker").value("message").toString(), QStringLiteral("no-file-marker (:7)"));
    }

    void debugModeSwitchesThresholds()
    {
        setDebugMode(true);
        QVERIFY(isDebugModeEnabled());
        QCOMPARE(recordWith("Debug mode enabled").value("source").toString(), QStringLiteral("SYSTEM"));
        QCOMPARE(gst_debug_category_get_threshold(pulseCategory()), GST_LEVEL_INFO);
        // gstreamerLevels left this category at the most detailed threshold; the switch has put it
        // back to WARNING.
        QCOMPARE(gst_debug_category_get_threshold(testCategory()), GST_LEVEL_WARNING);
        setDebugMode(false);
        QVERIFY(!isDebugModeEnabled());
        QVERIFY(!recordWith("Debug mode disabled").isEmpty());
        // Level 2 is GStreamer's WARNING, here for every category. A GST_DEBUG set by the user
        // takes its place, as the check further down shows.
        QCOMPARE(kelmar::gstreamerThresholdsForDebugMode(false), QStringLiteral("*:2"));
        QCOMPARE(gst_debug_category_get_threshold(pulseCategory()), GST_LEVEL_WARNING);
        qputenv("GST_DEBUG", "kelmar*:5");
        QCOMPARE(kelmar::gstreamerThresholdsForDebugMode(false), QStringLiteral("kelmar*:5"));
        qunsetenv("GST_DEBUG");
    }

    void qtMessages()
    {
        qWarning("qt-warning-marker");
        QCOMPARE(recordWith("qt-warning-marker").value("level").toString(), QStringLiteral("WARN"));
        // Messages logged without a category carry Qt's own name "default" as their source; those
        // with one carry the category's name.
        QCOMPARE(recordWith("qt-warning-marker").value("source").toString(), QStringLiteral("default"));
        qCCritical(bridgeTestCategory) << "qt-critical-marker";
        QCOMPARE(recordWith("qt-critical-marker").value("level").toString(), QStringLiteral("ERROR"));
        QCOMPARE(recordWith("qt-critical-marker").value("source").toString(), QStringLiteral("kelmar.bridgetest"));
        qInfo("qt-info-marker");
        QCOMPARE(recordWith("qt-info-marker").value("level").toString(), QStringLiteral("INFO"));
        // Debug mode is off at this point, so the debug message has to be held back like a DEBUG
        // record from elsewhere.
        qDebug("qt-debug-hidden");
        QVERIFY(recordWith("qt-debug-hidden").isEmpty());
    }

    void glibPrintOutput()
    {
        g_print("glib-print-marker\n");
        const QJsonObject printed = recordWith("glib-print-marker");
        QCOMPARE(printed.value("level").toString(), QStringLiteral("INFO"));
        QCOMPARE(printed.value("source").toString(), QStringLiteral("GLib"));
        // The line end printed by the caller stays part of the message.
        QCOMPARE(printed.value("message").toString(), QStringLiteral("glib-print-marker\n"));
        g_printerr("glib-error-marker");
        QCOMPARE(recordWith("glib-error-marker").value("level").toString(), QStringLiteral("WARN"));
    }

private:
    // Lives as long as the test object, so the folder is still there when cleanupTestCase closes
    // the log.
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(LogBridgeTest)
#include "tst_logbridge.moc"
