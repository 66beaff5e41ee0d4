// The operator monitor's presentation and its program's life, with a stand-in program.
#include "videooutput/operatormonitorfeed.h"
#include "videooutput/operatormonitorpresentation.h"
#include "videooutput/ui/viewmenucontroller.h"

#include "runtime/uilanguage.h"
#include "support/messagecapture.h"
#include "support/testenv.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenuBar>
#include <QSignalSpy>
#include <QtTest>

using namespace kelmar;

namespace {

// The em dash, U+2014, built from its code point. The tests expect it as the value of a field the
// provider has nothing for.
const QString kDash = QString(QChar(0x2014));

// Keeps the order of the fields array, so comparing the result checks the order of the fields as
// well as which ones are there.
QStringList keysOf(const QJsonObject& presentation)
{
    QStringList keys;
    for (const QJsonValue& field : presentation.value("fields").toArray())
        keys << field.toObject().value("key").toString();
    return keys;
}

// Returns the value of the first field with this key. A missing field gives "(absent)" and not an
// empty string, so a failed comparison tells a field that was left out from one that is present
// but empty.
QString valueOf(const QJsonObject& presentation, const QString& key)
{
    for (const QJsonValue& field : presentation.value("fields").toArray())
        if (field.toObject().value("key").toString() == key)
            return field.toObject().value("value").toString();
    return QStringLiteral("(absent)");
}

QString surrogatePair()
{
    return QString::fromUcs4(U"\U0001F3AC"); // clapper board, two UTF-16 units
}

// One controller with a stand-in program whose log the test reads.
struct MonitorRig {
    // Both variables are set before anything can be started, because a child process gets its
    // environment when it starts. They belong to the whole test process and each new rig
    // overwrites them, so two rigs with different modes must not be alive together.
    explicit MonitorRig(const char* mode)
    {
        qputenv("KELMAR_STANDIN_MODE", mode);
        qputenv("KELMAR_STANDIN_LOG", logPath().toLocal8Bit());
        view = std::make_unique<kelmar::ViewMenuController>(&bar, &onAir, &controller);
        view->setOperatorMonitorProgram(QStringLiteral(KELMAR_TEST_BINARY_DIR "/tests/bin/operator_monitor_standin"));
        action = bar.findChild<QAction*>("operatorMonitorAction");
    }
    // Shuts the controller down and waits, up to the limit, until it reports idle. Only then do
    // the members go, so the program's end is handled while the widgets and the log directory
    // still exist.
    ~MonitorRig()
    {
        view->shutdown();
        kelmar::test::waitFor([this] { return view->isOperatorMonitorIdle(); }, 10000);
    }
    QString logPath() const { return dir.path() + "/standin.log"; }
    // Reads the log afresh on each call, so the QTRY macros can poll it while the program writes.
    // The prefix is cut off: "args|a|b" asked for with "args|" gives "a|b". A log that does not
    // exist yet gives an empty list, which reads as a program that has not reported.
    QStringList lines(const QString& prefix) const
    {
        QFile file(logPath());
        QStringList found;
        if (!file.open(QIODevice::ReadOnly))
            return found;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith(prefix.toUtf8()))
                found << QString::fromUtf8(line.mid(prefix.size()));
        return found;
    }
    // Only the newest info line counts, as the program logs one for each presentation it hears.
    // With no line yet, or one that is only half written and does not parse, the result is an
    // empty object and a polling caller simply tries again.
    QJsonObject lastInfo() const
    {
        const QStringList infos = lines("info|");
        return infos.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(infos.last().toUtf8()).object();
    }

    // Members are destroyed in reverse order, so the declaration order matters: the view goes
    // before the menu bar and widgets whose addresses it was given, and the directory with the log
    // goes last.
    QTemporaryDir dir;
    kelmar::test::ScopedSettingsFile settings;
    QMenuBar bar;
    QWidget onAir, controller;
    std::unique_ptr<kelmar::ViewMenuController> view;
    QAction* action = nullptr;
};

} // namespace

class OperatorMonitorProcessTest : public QObject {
    Q_OBJECT
    std::unique_ptr<kelmar::UiLanguageManager> m_languages;

private slots:
    // Runs once before the other tests. Titles and labels are compared with English text, so the
    // language is fixed here and the manager is kept as a member for the whole run.
    void initTestCase()
    {
        m_languages = std::make_unique<kelmar::UiLanguageManager>(qApp);
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));
    }

    void fieldsFollowTheTimerAndTheProvider_data()
    {
        QTest::addColumn<bool>("timer");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QStringList>("keys");
        // Values come in the order remaining, file, modes, rate, pages. With nothing on air the
        // first four are dashes but the last is empty, and those rows expect no pages field.
        const QStringList idle{kDash, kDash, kDash, kDash, QString()};
        const QStringList document{"00:10", "deck.pdf", "Manual / Next", "1.00\u00d7", "3 / 10"};
        QTest::newRow("timer on, nothing on air") << true << idle << QStringList();
        QTest::newRow("timer on, a document") << true << document << QStringList{"pages"};
        QTest::newRow("timer off, nothing on air") << false << idle << QStringList{"remaining", "file", "modes", "rate"};
        QTest::newRow("timer off, a document")
            << false << document << QStringList{"remaining", "file", "modes", "rate", "pages"};
        // Lists with fewer than five entries still give the four basic fields; only pages depends
        // on having a value.
        QTest::newRow("a short provider") << false << QStringList{"00:05", "a.mp4"}
                                          << QStringList{"remaining", "file", "modes", "rate"};
        QTest::newRow("no provider") << false << QStringList() << QStringList{"remaining", "file", "modes", "rate"};
    }
    void fieldsFollowTheTimerAndTheProvider()
    {
        QFETCH(bool, timer);
        QFETCH(QStringList, values);
        QFETCH(QStringList, keys);
        OperatorMonitorSettings settings;
        settings.timerEnabled = timer;
        const QJsonObject presentation = buildOperatorMonitorPresentation(settings, values, {}, {}, "Return Monitor");
        QCOMPARE(keysOf(presentation), keys);
        // Only the short provider's row has two values. The entries it lacks must show as dashes,
        // not as empty text.
        if (values.size() == 2) {
            QCOMPARE(valueOf(presentation, "file"), QStringLiteral("a.mp4"));
            QCOMPARE(valueOf(presentation, "modes"), kDash);
            QCOMPARE(valueOf(presentation, "rate"), kDash);
        }
        // Each label must be the translation whose id is "operator_monitor." plus the key, for
        // instance "operator_monitor.file". A row that expects no fields passes through here
        // without a check.
        for (const QJsonValue& field : presentation.value("fields").toArray()) {
            const QJsonObject object = field.toObject();
            QCOMPARE(object.value("label").toString(),
                     kelmar::trId(("operator_monitor." + object.value("key").toString().toLatin1()).constData()));
        }
    }

    // File and rate are off, so the second and fourth values have no field. The timer is not set
    // here, and the remaining field is still expected, which relies on the timer being off by
    // default.
    void fieldsSwitchedOffAreLeftOut()
    {
        OperatorMonitorSettings settings;
        settings.file = false;
        settings.rate = false;
        settings.screen = "HDMI-1";
        settings.information = true;
        const QJsonObject presentation =
            buildOperatorMonitorPresentation(settings, {"1", "2", "3", "4", "5"}, {{"enabled", false}}, "cue", "Title");
        QCOMPARE(keysOf(presentation), (QStringList{"remaining", "modes", "pages"}));
        QCOMPARE(valueOf(presentation, "remaining"), QStringLiteral("1"));
        QCOMPARE(presentation.value("fields").toArray().at(0).toObject().value("label").toString(),
                 QStringLiteral("Remaining time"));
        // QJsonObject writes its keys in sorted order, so the compact text is predictable: cue and
        // fields come first, then information, screen, timer and title. The two checks pin both
        // ends and leave out the fields between them.
        const QByteArray text = QJsonDocument(presentation).toJson(QJsonDocument::Compact);
        QVERIFY(text.startsWith("{\"cue\":\"cue\",\"fields\":["));
        QVERIFY(text.endsWith("\"information\":true,\"screen\":\"HDMI-1\",\"timer\":{\"enabled\":false},\"title\":\"Title\"}"));
    }

    void cutsKeepSurrogatePairsWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("kept");
        const QString plain(2000, 'x');
        QTest::newRow("2,000 units cut to 1,024") << plain << 1024 << plain.left(1024);
        // The pair takes units 1023 and 1024 counted from 0, so a cut after 1,024 units would keep
        // only its first half. The whole pair goes and 1,023 units remain.
        const QString pairAcross = QString(1023, 'x') + surrogatePair() + "tail";
        QTest::newRow("a pair across the cut goes") << pairAcross << 1024 << QString(1023, 'x');
        // Here the pair takes units 1022 and 1023 and ends exactly at the limit, so it is kept
        // whole.
        const QString pairInside = QString(1022, 'x') + surrogatePair() + "tail";
        QTest::newRow("a pair before the cut stays") << pairInside << 1024 << pairInside.left(1024);
        QTest::newRow("short text stays") << QStringLiteral("ab") << 1024 << QStringLiteral("ab");
    }
    void cutsKeepSurrogatePairsWhole()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, kept);
        QCOMPARE(cutTextAt(text, limit), kept);
        OperatorMonitorSettings settings;
        // A single value lands in the first field, remaining, so the same text also passes through
        // the cut made while the presentation is built.
        const QJsonObject presentation = buildOperatorMonitorPresentation(settings, {text}, {}, {}, {});
        QCOMPARE(valueOf(presentation, "remaining"), cutTextAt(text, kOperatorMonitorFieldMaxLength));
        QVERIFY(QJsonDocument(presentation).toJson().size() > 0);
    }

    void cueIsCutThenTrimmed()
    {
        // 600 units: 3 spaces and 597 letters. Cutting to 500 first leaves the 3 spaces and 497
        // letters, and trimming then leaves 497. Trimming first would have left 500.
        const QString cue = QString(3, ' ') + QString(597, 'c');
        QCOMPARE(operatorCueText(cue), QString(497, 'c'));
        // 501 units, with the cut at 500 falling inside the pair, so the pair goes and 499 letters
        // remain.
        QCOMPARE(operatorCueText(QString(499, 'c') + surrogatePair()), QString(499, 'c'));
        QCOMPARE(operatorCueText("  Go  "), QStringLiteral("Go"));
    }

    // Follows one controller through start, updates, the operator's stop, a second start and the
    // final shutdown. The steps build on each other: the log keeps growing, so the second start is
    // seen as a second args line.
    void programRunsAndHearsThePresentation()
    {
        MonitorRig rig("wait");
        QSignalSpy unavailable(rig.view.get(), &kelmar::ViewMenuController::operatorMonitorUnavailable);
        rig.view->setOperatorMonitorFieldsProvider([] { return QStringList{"00:42", "clip.mov"}; });
        rig.action->trigger();
        QVERIFY(rig.action->isChecked());
        QVERIFY(!rig.action->isEnabled()); // until the start is settled
        QVERIFY(OperatorMonitorFeed::isFrameCopyEnabled());
        QTRY_VERIFY(rig.action->isEnabled());
        QTRY_COMPARE(rig.lines("args|").size(), 1);
        // The program's arguments as logged: the shared name, this process's id and the window
        // title, joined by '|'.
        const QString expected = QStringList{operatorMonitorSharedName(), QString::number(QCoreApplication::applicationPid()),
                                             QStringLiteral("Return Monitor")}
                                     .join('|');
        QCOMPARE(rig.lines("args|").first(), expected);
        QTRY_VERIFY(rig.lastInfo().value("title").toString() == QStringLiteral("Return Monitor"));
        QCOMPARE(valueOf(rig.lastInfo(), "file"), QStringLiteral("clip.mov"));
        // The default duration of 300 seconds, written as minutes and seconds.
        QCOMPARE(rig.lastInfo().value("timer").toObject().value("text").toString(), QStringLiteral("05:00"));

        rig.view->setOperatorCueText("   On in ten   ");
        QTRY_COMPARE(rig.lastInfo().value("cue").toString(), QStringLiteral("On in ten"));
        rig.view->setOperatorMonitorFieldsProvider([] { return QStringList{"00:41", "next.mov"}; });
        QTRY_COMPARE(valueOf(rig.lastInfo(), "file"), QStringLiteral("next.mov")); // the 100 ms republication

        // The action toggles, so the second trigger is a stop. Frame copying ends at once while
        // the process may take longer to finish, hence the polling below. A stop that was asked
        // for must not raise the unavailable signal.
        rig.action->trigger(); // the operator's own stop
        QVERIFY(!OperatorMonitorFeed::isFrameCopyEnabled());
        QTRY_VERIFY(rig.view->isOperatorMonitorIdle());
        QTRY_VERIFY(rig.action->isEnabled());
        QVERIFY(!rig.action->isChecked());
        QCOMPARE(unavailable.size(), 0);

        rig.action->trigger();
        QTRY_COMPARE(rig.lines("args|").size(), 2);
        QCOMPARE(rig.lines("args|").at(1), expected); // one base name for the controller's life

        // Shutdown is final: the action stays disabled, and neither the setter nor the action may
        // start the program again.
        rig.view->shutdown();
        QTRY_VERIFY(rig.view->isOperatorMonitorIdle());
        QVERIFY(!rig.action->isEnabled());
        QVERIFY(!rig.action->isChecked());
        QCOMPARE(unavailable.size(), 0);
        rig.view->setOperatorMonitorEnabled(true);
        rig.action->trigger();
        // A fixed wait, because a polling check for "still two lines" would pass at once, before
        // an unwanted third start could show up.
        QTest::qWait(200);
        QCOMPARE(rig.lines("args|").size(), 2);
        QVERIFY(rig.view->isOperatorMonitorIdle());
    }

    // Only an exit with code 0 is a quiet ending. The other three must raise the unavailable
    // signal, and every row must leave the action unchecked and usable.
    void endingsGiveTheirActionStates_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<bool>("unavailable");
        QTest::newRow("exit 0: the controller's process ended") << QByteArray("exit0") << false;
        QTest::newRow("exit 3: no frames") << QByteArray("exit3") << true;
        QTest::newRow("a crash") << QByteArray("crash") << true;
        QTest::newRow("a missing program") << QByteArray("missing") << true;
    }
    void endingsGiveTheirActionStates()
    {
        QFETCH(QByteArray, mode);
        QFETCH(bool, unavailable);
        MonitorRig rig(mode.constData());
        // The path points into the rig's own new directory, where nothing has that name, so the
        // start itself fails and the mode variable plays no part.
        if (mode == "missing")
            rig.view->setOperatorMonitorProgram(rig.dir.path() + "/no-such-program");
        // Capturing begins before the trigger so that a message logged during the start is not
        // missed.
        kelmar::test::MessageCapture messages;
        QSignalSpy signal(rig.view.get(), &kelmar::ViewMenuController::operatorMonitorUnavailable);
        rig.action->trigger();
        // The action is disabled until the start is settled, so idle and enabled together mean
        // that the attempt is over.
        QTRY_VERIFY(rig.view->isOperatorMonitorIdle() && rig.action->isEnabled());
        QVERIFY(!rig.action->isChecked());
        QCOMPARE(signal.size(), unavailable ? 1 : 0);
        if (mode == "missing")
            QCOMPARE(messages.startingWith("Operator monitor process error FailedToStart").size(), 1);
        QVERIFY(!OperatorMonitorFeed::isFrameCopyEnabled());
        rig.view->setOperatorMonitorEnabled(false); // a stop with nothing running leaves the action usable
        QVERIFY(rig.action->isEnabled());
    }

    // Built without the rig, which passes its own menu bar. With a null menu bar, enabling the
    // monitor must start nothing, leave frame copying off and create no action.
    void aControllerWithoutMenuBarStaysInert()
    {
        kelmar::test::ScopedSettingsFile settings;
        QWidget onAir, controller;
        kelmar::ViewMenuController view(nullptr, &onAir, &controller);
        view.setOperatorMonitorProgram(QStringLiteral(KELMAR_TEST_BINARY_DIR "/tests/bin/operator_monitor_standin"));
        view.setOperatorMonitorEnabled(true);
        QVERIFY(view.isOperatorMonitorIdle());
        QVERIFY(!OperatorMonitorFeed::isFrameCopyEnabled());
        QVERIFY(view.findChildren<QAction*>().isEmpty());
    }
};

// The test class is declared in this source file, so its moc output has to be included after it.
QTEST_MAIN(OperatorMonitorProcessTest)
#include "tst_operatormonitorprocess.moc"
