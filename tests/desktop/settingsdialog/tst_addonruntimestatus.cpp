// The add-on runtime status widget against a scripted probe program: verdicts, the output and
// time limits, crashes, a missing probe or add-on, and a widget destroyed while a probe runs.
#include "runtime/uilanguage.h"
#include "settingsdialog/addonruntimestatuswidget.h"
#include "support/testenv.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <csignal>
#include <cerrno>

using kelmar::AddonRuntimeKind;
using kelmar::AddonRuntimeStatusWidget;

// Each case steers the scripted probe through the SCRIPTED_PROBE_MODE environment variable, builds
// a widget on the probe path and reads the outcome from status() and from child widgets looked up
// by object name. The variable has to be set before the widget is built, because the check begins
// without a call to check(). A run counts as over only when the retry button is enabled again, so
// most cases wait for that as well as for the verdict.
class AddonRuntimeStatusTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(addonDir.isValid());
        addonFile = addonDir.filePath("kelmar-atem-addon.so");
        // Plain text is enough here, since the cases that use this file take their verdict from
        // the scripted mode.
        QVERIFY(kelmar::test::writeFile(addonFile, "library"));
        probe = QCoreApplication::applicationDirPath() + "/scripted_runtime_probe";
        // A helper program that was not built fails here once, not as a puzzling verdict in each
        // row.
        QVERIFY(QFileInfo(probe).isExecutable());
        QVERIFY(language.applyStoredLanguage());
    }
    // Runs after every data row, failed ones included, so a mode cannot leak into the next case.
    void cleanup() { qunsetenv("SCRIPTED_PROBE_MODE"); }

    void verdicts_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("detailLength");
        QTest::addColumn<bool>("download");
        QTest::newRow("ready") << "ready" << "ready" << 14 << false;
        QTest::newRow("missing") << "missing" << "missing" << 14 << true;
        QTest::newRow("incompatible") << "incompatible" << "incompatible" << 14 << true;
        QTest::newRow("check unavailable") << "word:check_unavailable" << "check_unavailable" << 0 << false;
        // The two byte rows sit on either side of the output limit: 16384 bytes are accepted and
        // their detail is cut to 2048 characters, one byte more turns the verdict into error.
        QTest::newRow("16384 bytes") << "bytes:16384" << "ready" << 2048 << false;
        QTest::newRow("16385 bytes") << "bytes:16385" << "error" << 0 << false;
        QTest::newRow("verdict with exit 1") << "exit1" << "error" << 0 << false;
        QTest::newRow("crash") << "crash" << "error" << 0 << false;
        // The widget sets timeout and checking itself, so the same words coming from the probe are
        // refused as error. The word check_unavailable is accepted from both sides.
        QTest::newRow("timeout from the probe") << "word:timeout" << "error" << 0 << false;
        QTest::newRow("checking from the probe") << "word:checking" << "error" << 0 << false;
        // Verdict words are matched by case: ready passes, Ready does not.
        QTest::newRow("Ready in capitals") << "word:Ready" << "error" << 0 << false;
        QTest::newRow("long detail") << "detail:5000" << "ready" << 2048 << false;
    }
    void verdicts()
    {
        QFETCH(QString, mode);
        QFETCH(QString, status);
        QFETCH(int, detailLength);
        QFETCH(bool, download);
        qputenv("SCRIPTED_PROBE_MODE", mode.toUtf8());
        AddonRuntimeStatusWidget widget(AddonRuntimeKind::Atem, addonFile, nullptr, probe);
        QCOMPARE(widget.objectName(), QString("atemRuntimeStatus"));
        // No event loop has run since construction, so the first state can still be observed.
        QCOMPARE(widget.status(), QString("checking"));
        QTRY_VERIFY_WITH_TIMEOUT(widget.status() != QLatin1String("checking") && retry(widget)->isEnabled(), 20000);
        QCOMPARE(widget.status(), status);
        QCOMPARE(widget.property("runtimeState").toString(), status);
        QCOMPARE(details(widget)->text().size(), detailLength);
        // The widget is never shown, so isVisible() would be false throughout; isVisibleTo() tells
        // whether the label would appear with its parent.
        QCOMPARE(details(widget)->isVisibleTo(&widget), detailLength > 0);
        auto* downloadButton = widget.findChild<QPushButton*>("addonRuntimeDownload");
        QCOMPARE(downloadButton->isVisibleTo(&widget), download);
        QVERIFY(downloadButton->toolTip().startsWith("https://"));
        // The text key is built from the status word, for example addons.runtime.missing, so each
        // status needs a text of that name.
        QCOMPARE(message(widget)->text(),
                 kelmar::fillPlaceholders(kelmar::trId(("addons.runtime." + status.toLatin1()).constData()),
                                          {"ATEM Switchers Software"}));
    }

    // The program the controller ships, against a stand-in add-on: the widget shows its verdict.
    void realProbe_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail");
        // The fixture text is set for every row, yet a ready verdict is expected to leave the
        // detail empty; answers 1 and 5 show it.
        QTest::newRow("DeckLink ready") << int(AddonRuntimeKind::DeckLink) << QByteArray("0") << "ready" << "";
        QTest::newRow("NDI runtime missing") << int(AddonRuntimeKind::NetworkVideo) << QByteArray("1") << "missing"
                                             << "No runtime here.";
        QTest::newRow("ATEM error") << int(AddonRuntimeKind::Atem) << QByteArray("5") << "error" << "No runtime here.";
    }
    void realProbe()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, answer);
        QFETCH(QString, status);
        QFETCH(QString, detail);
        qputenv("KELMAR_PROBE_FIXTURE_STATUS", answer);
        qputenv("KELMAR_PROBE_FIXTURE_TEXT", "No runtime here.");
        AddonRuntimeStatusWidget widget(AddonRuntimeKind(kind), QStringLiteral(PROBE_FIXTURE), nullptr,
                                        kelmar::test::programFolder() + "/kelmar-addon-runtime-probe");
        QTRY_VERIFY_WITH_TIMEOUT(widget.status() != QLatin1String("checking") && retry(widget)->isEnabled(), 20000);
        // Unset before the comparisons, because a failing QCOMPARE leaves the function at once and
        // cleanup() clears only the mode variable.
        qunsetenv("KELMAR_PROBE_FIXTURE_STATUS");
        qunsetenv("KELMAR_PROBE_FIXTURE_TEXT");
        QCOMPARE(widget.status(), status);
        QCOMPARE(details(widget)->text(), detail);
    }

    void missingAddonOrProbe()
    {
        AddonRuntimeStatusWidget noAddon(AddonRuntimeKind::DeckLink, addonDir.filePath("absent.so"), nullptr, probe);
        QVERIFY(noAddon.isHidden());
        // Gives a queued start the chance to run, so the absence of a process below means
        // something.
        QCoreApplication::processEvents();
        QVERIFY(noAddon.findChildren<QProcess*>().isEmpty());
        noAddon.check();
        QCOMPARE(noAddon.status(), QString("addon_missing"));
        QVERIFY(noAddon.isHidden());

        AddonRuntimeStatusWidget noProbe(AddonRuntimeKind::NetworkVideo, addonFile, nullptr,
                                         addonDir.filePath("no-such-probe"));
        QCOMPARE(noProbe.objectName(), QString("networkVideoRuntimeStatus"));
        QTRY_COMPARE(noProbe.status(), QString("check_unavailable"));
        // The process that could not start is gone, and the retry button stays usable for another
        // attempt.
        QVERIFY(noProbe.findChildren<QProcess*>().isEmpty());
        QVERIFY(retry(noProbe)->isEnabled());
    }

    void outputFloodIsCut()
    {
        qputenv("SCRIPTED_PROBE_MODE", "flood:16385");
        AddonRuntimeStatusWidget widget(AddonRuntimeKind::Atem, addonFile, nullptr, probe);
        QTRY_COMPARE_WITH_TIMEOUT(widget.status(), QString("error"), 20000);
        // The verdict comes first and the end of the run later; the second comparison checks that
        // this end does not replace error.
        QTRY_VERIFY_WITH_TIMEOUT(retry(widget)->isEnabled(), 20000);
        QCOMPARE(widget.status(), QString("error"));
    }

    // The probe sleeps past the limit: it is killed, and its late end does not change the verdict.
    void sleepingProbeTimesOut()
    {
        qputenv("SCRIPTED_PROBE_MODE", "sleep");
        AddonRuntimeStatusWidget widget(AddonRuntimeKind::Atem, addonFile, nullptr, probe);
        QTRY_VERIFY(!widget.findChildren<QProcess*>().isEmpty());
        QVERIFY(!retry(widget)->isEnabled());
        // A click on a disabled button does nothing, so there must still be exactly one process.
        retry(widget)->click();
        QCOMPARE(widget.findChildren<QProcess*>().size(), 1);
        // This wait must outlast the widget's own time limit, hence the longer value.
        QTRY_COMPARE_WITH_TIMEOUT(widget.status(), QString("timeout"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(retry(widget)->isEnabled(), 20000);
        QCOMPARE(widget.status(), QString("timeout"));
    }

    void destroyedWhileProbing()
    {
        qputenv("SCRIPTED_PROBE_MODE", "sleep");
        // Kept outside the block because the QProcess is not to be used once the widget is gone.
        qint64 pid = 0;
        {
            AddonRuntimeStatusWidget widget(AddonRuntimeKind::Atem, addonFile, nullptr, probe);
            QTRY_VERIFY(!widget.findChildren<QProcess*>().isEmpty());
            QProcess* running = widget.findChildren<QProcess*>().first();
            // processId() is 0 until the process has started.
            QVERIFY(running->waitForStarted(20000));
            pid = running->processId();
            QVERIFY(pid > 0);
        }
        // Reaped: not even a zombie is left.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(pid), 0) == -1 && errno == ESRCH, 20000);
        // Also catches a process object handed to the application instead of being deleted with
        // the widget.
        QTRY_VERIFY(qApp->findChildren<QProcess*>().isEmpty());
    }

    void browserFailureShowsTheAddress()
    {
        qputenv("SCRIPTED_PROBE_MODE", "missing");
        AddonRuntimeStatusWidget widget(AddonRuntimeKind::DeckLink, addonFile, nullptr, probe);
        QTRY_COMPARE_WITH_TIMEOUT(widget.status(), QString("missing"), 20000);
        auto* downloadButton = widget.findChild<QPushButton*>("addonRuntimeDownload");
        downloadButton->click();
        // The tooltip holds the download address, so the user can still copy it from the detail
        // text. The failed opening leaves the verdict alone.
        QCOMPARE(details(widget)->text(), kelmar::trId("addons.runtime.browser_failed") + "\n" + downloadButton->toolTip());
        QCOMPARE(widget.status(), QString("missing"));
    }

private:
    // These lookups give nullptr when an object name changes in the widget, and the callers use
    // the result unchecked.
    static QPushButton* retry(QWidget& widget) { return widget.findChild<QPushButton*>("addonRuntimeRetry"); }
    static QLabel* details(QWidget& widget) { return widget.findChild<QLabel*>("addonRuntimeDetails"); }
    static QLabel* message(QWidget& widget) { return widget.findChild<QLabel*>("addonRuntimeMessage"); }

    // Members are built in this order, so the scoped settings file is in place before the language
    // manager exists and outlives it.
    kelmar::test::ScopedSettingsFile settings;
    kelmar::UiLanguageManager language{qApp};
    QTemporaryDir addonDir;
    QString addonFile;
    QString probe;
};

QTEST_MAIN(AddonRuntimeStatusTest)
#include "tst_addonruntimestatus.moc"
