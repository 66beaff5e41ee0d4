// The operator timer: its countdown and timer object on an injected clock, the controller's
// settings reload, and the settings dialog's checks.
#include "videooutput/operatortimer.h"
#include "videooutput/ui/operatortimersettingsdialog.h"
#include "videooutput/ui/viewmenucontroller.h"

#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"
#include "runtime/uilanguage.h"
#include "support/testenv.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

using namespace kelmar;

namespace K = kelmar::SettingsKey;

namespace {

// The timer text carries the Unicode minus sign U+2212, so an expected text typed with the ASCII
// hyphen would not match.
const QString kMinus = QString(QChar(0x2212));

// Applies the settings at time 0 and leaves the timer stopped. Only the enabled flag and the
// duration are set; the warning times and colors keep their defaults, which the tables below rely
// on.
OperatorTimerState enabledTimer(int durationSeconds = 300)
{
    OperatorTimerState state;
    OperatorMonitorSettings settings;
    settings.timerEnabled = true;
    settings.timerDurationSeconds = durationSeconds;
    state.applySettings(settings, 0);
    return state;
}

// Writes the given keys and leaves the others in the file alone, so a later call can change one
// setting by itself. The sync puts the values on disk before the code under test or
// settingsBytes() reads the file.
void store(const QVariantMap& values)
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    for (auto it = values.begin(); it != values.end(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
}

// An unreadable file and an empty one both give an empty array, so a before-and-after comparison
// means something only if the test has stored a value first.
QByteArray settingsBytes()
{
    QFile file(settingsFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The countdown functions take the time as an argument and the controller takes a clock, so these
// tests jump through minutes without waiting. The language manager is a member because the
// expected texts are English for the whole run.
class OperatorTimerTest : public QObject {
    Q_OBJECT
    std::unique_ptr<kelmar::UiLanguageManager> m_languages;

private slots:
    // QtTest runs this once before the first test.
    void initTestCase()
    {
        m_languages = std::make_unique<kelmar::UiLanguageManager>(qApp);
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));
    }

    // Remaining time rounds up to whole seconds, also below zero: 299,001 ms is still 300 s, -999
    // ms is still 0, and -1 s appears only at -1,000 ms. Minutes don't roll over into hours:
    // 59,999 s is 999 * 60 + 59, shown as 999:59.
    void secondsAndText_data()
    {
        QTest::addColumn<qint64>("remainingMs");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("299,001 ms") << qint64(299001) << qint64(300) << "05:00";
        QTest::newRow("300,000 ms") << qint64(300000) << qint64(300) << "05:00";
        QTest::newRow("1 ms") << qint64(1) << qint64(1) << "00:01";
        QTest::newRow("0 ms") << qint64(0) << qint64(0) << "00:00";
        QTest::newRow("-999 ms") << qint64(-999) << qint64(0) << "00:00";
        QTest::newRow("-1,000 ms") << qint64(-1000) << qint64(-1) << kMinus + "00:01";
        QTest::newRow("-61 s") << qint64(-61000) << qint64(-61) << kMinus + "01:01";
        QTest::newRow("59,999 s") << qint64(59999000) << qint64(59999) << "999:59";
    }
    void secondsAndText()
    {
        QFETCH(qint64, remainingMs);
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(operatorTimerSeconds(remainingMs), seconds);
        // Formats the row's own seconds rather than the result above, so each function is checked
        // against fixed values.
        QCOMPARE(operatorTimerText(seconds), text);
    }

    // Rows count elapsed time on a five-minute timer. A warning starts when the rounded seconds
    // reach its threshold: 179,999 ms elapsed leaves 120,001 ms, which rounds up to 121 s and
    // shows no warning, while 180,000 ms leaves exactly 120 s and gives stage 1. Stage 2 begins at
    // 60 s and stays on past zero.
    void countdownRunsIntoNegativeTime_data()
    {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("warning");
        QTest::addColumn<QString>("color");
        QTest::newRow("at the start") << qint64(0) << "05:00" << 0 << "";
        QTest::newRow("999 ms") << qint64(999) << "05:00" << 0 << "";
        QTest::newRow("1 s") << qint64(1000) << "04:59" << 0 << "";
        QTest::newRow("2:00 left and 1 ms") << qint64(179999) << "02:01" << 0 << "";
        QTest::newRow("2:00 left") << qint64(180000) << "02:00" << 1 << "#ffe900";
        QTest::newRow("1:00 left") << qint64(240000) << "01:00" << 2 << "#f55700";
        QTest::newRow("299 s") << qint64(299000) << "00:01" << 2 << "#f55700";
        QTest::newRow("300 s") << qint64(300000) << "00:00" << 2 << "#f55700";
        QTest::newRow("300.999 s") << qint64(300999) << "00:00" << 2 << "#f55700";
        QTest::newRow("301 s") << qint64(301000) << kMinus + "00:01" << 2 << "#f55700";
    }
    void countdownRunsIntoNegativeTime()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(QString, text);
        QFETCH(int, warning);
        QFETCH(QString, color);
        OperatorTimerState state = enabledTimer();
        // Starting at 1000 instead of 0 shows that the countdown is measured from the start time
        // and not from the clock's origin.
        state.start(1000);
        const QJsonObject json = operatorTimerJson(state, 1000 + elapsedMs);
        QCOMPARE(json.value("text").toString(), text);
        QCOMPARE(json.value("warning").toInt(), warning);
        QCOMPARE(json.value("warningColor").toString(), color);
        QCOMPARE(json.value("running").toBool(), true);
        QCOMPARE(json.value("started").toBool(), true);
        QCOMPARE(json.value("enabled").toBool(), true);
        // QJsonObject returns its keys sorted, so a new field has to be added here at its
        // alphabetical place.
        QCOMPARE(json.keys(), (QStringList{"enabled", "running", "seconds", "started", "text", "warning", "warningColor"}));
    }

    // A short timer would otherwise open in its warning color. With 30 s, under the 120 s and 60 s
    // thresholds, the stage is 0 before the start, 2 from the moment of the start, and 0 again
    // after a reset.
    void resetTimerShowsNoWarningUntilStarted()
    {
        OperatorTimerState state = enabledTimer(30); // below both thresholds
        QJsonObject json = operatorTimerJson(state, 5000);
        QCOMPARE(json.value("warning").toInt(), 0);
        QCOMPARE(json.value("warningColor").toString(), QString());
        state.start(5000);
        QCOMPARE(operatorTimerJson(state, 5000).value("warning").toInt(), 2);
        state.reset(9000);
        json = operatorTimerJson(state, 9000);
        QCOMPARE(json.value("warning").toInt(), 0);
        QCOMPARE(json.value("seconds").toInt(), 30);
        QCOMPARE(json.value("started").toBool(), false);
    }

    // A pause keeps milliseconds, not the rounded seconds: 20,000 - 9,600 leaves 10,400 ms, shown
    // as 11. After resuming at 60,000, 400 ms more leaves exactly 10,000 ms, shown as 10; had the
    // pause kept 11 s, this would read 11.
    void pauseKeepsTheRemainingTime()
    {
        OperatorTimerState state = enabledTimer(20);
        state.start(0);
        state.pause(9600); // 10.4 s left
        // Read 40.4 s after the pause, to show that the clock no longer counts.
        QJsonObject json = operatorTimerJson(state, 50000);
        QCOMPARE(json.value("seconds").toInt(), 11);
        QCOMPARE(json.value("running").toBool(), false);
        QCOMPARE(json.value("started").toBool(), true);
        state.start(60000);
        QCOMPARE(operatorTimerJson(state, 60400).value("seconds").toInt(), 10);
        QCOMPARE(operatorTimerJson(state, 70400).value("text").toString(), QStringLiteral("00:00"));
        // At this point the remaining time is 0. A second start that counted again from the 10.4 s
        // kept by the pause would show 10 one second later, not -1.
        state.start(70400); // starting a running timer changes nothing
        QCOMPARE(operatorTimerJson(state, 71400).value("seconds").toInt(), -1);
    }

    void settingsChangesResetOnlyForDurationOrEnabled()
    {
        OperatorTimerState state = enabledTimer(300);
        state.start(0);
        // Begins with a copy of the applied settings, so only the fields changed below differ when
        // they are applied again.
        OperatorMonitorSettings settings = state.appliedSettings;
        settings.timerWarning1Minutes = 4;
        settings.timerWarning2Minutes = 3;
        settings.timerWarning1Color = QColor("#112233");
        // 300 - 70 leaves 230 s, which is within the new first warning of 240 s but above the
        // second of 180 s. The run continues, and the new stage and color take effect at once.
        state.applySettings(settings, 70000); // 3:50 left: the new first stage
        QJsonObject json = operatorTimerJson(state, 70000);
        QCOMPARE(json.value("running").toBool(), true);
        QCOMPARE(json.value("seconds").toInt(), 230);
        QCOMPARE(json.value("warning").toInt(), 1);
        QCOMPARE(json.value("warningColor").toString(), QStringLiteral("#112233"));

        // A new duration stops the timer and refills it: ten seconds after the change it still
        // shows the full 200 s.
        settings.timerDurationSeconds = 200;
        state.applySettings(settings, 80000);
        json = operatorTimerJson(state, 90000);
        QCOMPARE(json.value("running").toBool(), false);
        QCOMPARE(json.value("seconds").toInt(), 200);

        state.start(90000);
        settings.timerEnabled = false;
        state.applySettings(settings, 95000);
        QCOMPARE(operatorTimerJson(state, 99000).value("running").toBool(), false);
        state.start(99000); // a disabled timer never starts
        QCOMPARE(operatorTimerJson(state, 99000).value("started").toBool(), false);
        QCOMPARE(operatorTimerJson(state, 99000).value("enabled").toBool(), false);
    }

    void controllerFollowsTheSettingsFile()
    {
        kelmar::test::ScopedSettingsFile file;
        store({{K::OperatorTimerEnabled, true}, {K::OperatorTimerDurationSeconds, 120}});
        QMenuBar bar;
        QWidget onAir, controller;
        // Declared before the view, like the widgets, because the view's clock holds a reference
        // to it and locals are destroyed in reverse order.
        qint64 clock = 0;
        kelmar::ViewMenuController view(&bar, &onAir, &controller);
        view.setClock([&clock] { return clock; });
        view.reloadOperatorMonitorSettings(); // the constructor read the file on its own clock
        // Created after the reload, so the counts below cover only the start and the updates.
        QSignalSpy changed(&view, &kelmar::ViewMenuController::operatorTimerChanged);
        QCOMPARE(view.operatorTimerPresentation().value("text").toString(), QStringLiteral("02:00"));
        view.startOperatorTimer();
        QCOMPARE(changed.size(), 1);
        clock = 10000;
        view.updateOperatorTimer();
        view.updateOperatorTimer(); // no change, no signal
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.last().at(0).toJsonObject().value("seconds").toInt(), 110);

        // Only the color changes in the file, so the reload must leave the timer running. The
        // shorter duration stored next stops it and refills it to 90 s.
        store({{K::OperatorTimerWarning1Color, "#123456"}});
        view.reloadOperatorMonitorSettings();
        QCOMPARE(view.operatorTimerPresentation().value("running").toBool(), true);
        store({{K::OperatorTimerDurationSeconds, 90}});
        view.reloadOperatorMonitorSettings();
        QJsonObject timer = view.operatorTimerPresentation();
        QCOMPARE(timer.value("running").toBool(), false);
        QCOMPARE(timer.value("text").toString(), QStringLiteral("01:30"));
        view.startOperatorTimer();
        // The timer was started with the clock at 10,000, so two seconds have passed and 88 of the
        // 90 s are left.
        clock = 12000;
        view.pauseOperatorTimer();
        QCOMPARE(view.operatorTimerPresentation().value("seconds").toInt(), 88);
        view.resetOperatorTimer();
        QCOMPARE(view.operatorTimerPresentation().value("started").toBool(), false);
    }

    // Each row breaks one rule and keeps the other values valid, so the status text shows which
    // check refused the input.
    void dialogRefusesBadInputAndWritesNothing_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("warning1");
        QTest::addColumn<int>("warning2");
        QTest::addColumn<QString>("status");
        QTest::newRow("zero duration") << 0 << 0 << 2 << 1 << "Set a duration of at least one second.";
        QTest::newRow("second warning above the first")
            << 5 << 0 << 2 << 3 << "Set the second warning at or below the first warning time.";
    }
    void dialogRefusesBadInputAndWritesNothing()
    {
        QFETCH(int, minutes);
        QFETCH(int, seconds);
        QFETCH(int, warning1);
        QFETCH(int, warning2);
        QFETCH(QString, status);
        kelmar::test::ScopedSettingsFile file;
        // Gives the file known content, so the byte comparison at the end isn't between two empty
        // results.
        store({{K::OperatorTimerDurationSeconds, 300}});
        const QByteArray before = settingsBytes();
        OperatorTimerSettingsDialog dialog;
        int saved = 0;
        dialog.onSettingsSaved = [&saved] { ++saved; };
        // The widgets are looked up by object name, so renaming one in the dialog means changing
        // it here too.
        dialog.findChild<QSpinBox*>("operatorMonitorTimerDurationMinutes")->setValue(minutes);
        dialog.findChild<QSpinBox*>("operatorMonitorTimerDurationSeconds")->setValue(seconds);
        dialog.findChild<QSpinBox*>("operatorMonitorTimerWarning1")->setValue(warning1);
        dialog.findChild<QSpinBox*>("operatorMonitorTimerWarning2")->setValue(warning2);
        dialog.findChild<QPushButton*>("operatorMonitorTimerSave")->click();
        QCOMPARE(dialog.findChild<QLabel*>("operatorTimerSettingsStatus")->text(), status);
        QCOMPARE(saved, 0);
        QCOMPARE(settingsBytes(), before);
    }

    // Covers the way from typed input to the settings file and the callbacks, then the cue field,
    // which works without saving.
    void dialogSavesTypedValuesAndSendsTheCue()
    {
        kelmar::test::ScopedSettingsFile file;
        OperatorTimerSettingsDialog dialog;
        QCOMPARE(dialog.findChild<QSpinBox*>("operatorMonitorTimerDurationMinutes")->value(), 5);
        int saved = 0;
        QStringList cues;
        int cleared = 0;
        dialog.onSettingsSaved = [&saved] { ++saved; };
        dialog.onCueSubmitted = [&cues](const QString& text) { cues << text; };
        dialog.onCueCleared = [&cleared] { ++cleared; };
        auto* minutes = dialog.findChild<QSpinBox*>("operatorMonitorTimerDurationMinutes");
        minutes->selectAll();
        // The click below doesn't move the focus out of the spin box, so saving must take in the
        // typed text itself. The expected 750 is 12 * 60 + 30; with the old 5 minutes it would be
        // 330.
        QTest::keyClicks(minutes, "12"); // typed, not yet committed
        dialog.findChild<QSpinBox*>("operatorMonitorTimerDurationSeconds")->setValue(30);
        dialog.findChild<QPushButton*>("operatorMonitorTimerSave")->click();
        QCOMPARE(saved, 1);
        QCOMPARE(dialog.findChild<QLabel*>("operatorTimerSettingsStatus")->text(), QStringLiteral("Timer settings saved."));
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        QCOMPARE(settings.value(K::OperatorTimerDurationSeconds).toInt(), 750);
        // This color was not touched in the dialog, yet it is in the file: saving writes the
        // values shown, not just the changed ones.
        QCOMPARE(settings.value(K::OperatorTimerWarning1Color).toString(), QStringLiteral("#ffe900"));

        auto* send = dialog.findChild<QPushButton*>("operatorMonitorCueSend");
        auto* input = dialog.findChild<QLineEdit*>("operatorMonitorCueInput");
        // Sending needs some text other than spaces, and the cue arrives without its outer spaces.
        // The button follows each change of the input.
        QVERIFY(!send->isEnabled());
        input->setText("   ");
        QVERIFY(!send->isEnabled());
        input->setText("  Stand by  ");
        QVERIFY(send->isEnabled());
        send->click();
        QCOMPARE(cues, QStringList{"Stand by"});
        dialog.findChild<QPushButton*>("operatorMonitorCueClear")->click();
        QCOMPARE(cleared, 1);
        QVERIFY(input->text().isEmpty());
        QCOMPARE(input->maxLength(), 500);

        dialog.show();
        // The window has to be exposed before its picture is taken. The save fails the test if the
        // file can't be written.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QString folder = kelmar::test::screenshotFolder();
        QVERIFY(dialog.grab().save(folder + "/operator-timer-settings.png"));
    }
};

// Creates the QApplication before the test object runs, which initTestCase() and the widgets need.
QTEST_MAIN(OperatorTimerTest)
#include "tst_operatortimer.moc"
