/*
 * Checks the recording of a switcher check session, from its start through events and operator
 * input to the JSON report. A session is a plain value that the free functions change: starting it
 * clears the old content and adds a SESSION event, appending works only while it records, and
 * stopping adds a last event and sets the end time. Host, password and IPv4 addresses are removed
 * from details as they are stored. The last test compares a whole report with a golden file after
 * fixing the values that differ between runs.
 */
#include "switchers/switchercheck.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

using namespace kelmar;

namespace {

SwitcherConnectionProfile profileWith(const QString& host, const QString& password)
{
    SwitcherConnectionProfile profile;
    profile.host = host;
    profile.password = password;
    return profile;
}

// Needs at least one event, which a started session has from its SESSION event.
QString lastDetail(const SwitcherCheckSession& session)
{
    return session.events.last().toObject().value("detail").toString();
}

// The report with the members that depend on the clock and the machine fixed, as in the golden file.
QByteArray stableReport(SwitcherCheckSession session)
{
    // The session is passed by value, so the caller's times stay as they were.
    const QString time = QStringLiteral("2026-01-02T03:04:05.678Z");
    session.startedAt = time;
    // An empty end time stays empty, so a session that was not stopped still shows up as a
    // difference.
    if (!session.endedAt.isEmpty())
        session.endedAt = time;
    for (qsizetype i = 0; i < session.events.size(); ++i) {
        QJsonObject event = session.events.at(i).toObject();
        event.insert("time", time);
        // at() hands out a copy, so the changed event has to be put back into the array.
        session.events.replace(i, event);
    }
    QJsonObject report = writeSwitcherCheckReport(session);
    // These members are filled in when the report is written, so they are replaced in the result
    // and not in the session. The key in angle brackets still shows which member stood there.
    for (const char* key : {"applicationVersion", "build", "os", "architecture"})
        report.insert(key, QStringLiteral("<%1>").arg(QLatin1String(key)));
    return QJsonDocument(report).toJson(QJsonDocument::Indented);
}

} // namespace

class SwitcherCheckTest : public QObject {
    Q_OBJECT
private slots:
    void nothingIsRecordedOutsideARecording()
    {
        SwitcherCheckSession session;
        QCOMPARE(writeSwitcherCheckReport(session), QJsonObject());
        // Before the first start, appending and stopping do nothing. The event is not counted as
        // dropped either, since that count is for a full list.
        appendSwitcherCheckEvent(session, "TX", "PGM:1;");
        stopSwitcherCheckSession(session, "ignored");
        QVERIFY(session.events.isEmpty());
        QCOMPARE(session.droppedEventCount, 0);
        QVERIFY(session.endedAt.isEmpty());
        QCOMPARE(writeSwitcherCheckReport(session), QJsonObject());

        startSwitcherCheckSession(session, 1, {});
        QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern(
                                       "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z"))
                    .match(session.startedAt)
                    .hasMatch());
        QCOMPARE(writeSwitcherCheckReport(session).value("operatorResults").toObject(), QJsonObject());
        stopSwitcherCheckSession(session, QString());
        appendSwitcherCheckEvent(session, "TX", "after the stop");
        // The two events are the ones added by the start and the stop; the text appended
        // afterwards is ignored.
        QCOMPARE(session.events.size(), 2);
    }

    void detailsAreRedactedThenCut_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("stored");
        QTest::newRow("password and host") << "10.0.0.5" << "Secr3t" << "login Secr3t at 10.0.0.5 ok"
                                           << "login [password omitted] at [address omitted] ok";
        // The host is replaced wherever it occurs, even inside a longer word, so some harmless
        // text may go with it.
        QTest::newRow("host inside a longer text") << "switcher" << "" << "to myswitcher-2 now"
                                                   << "to my[address omitted]-2 now";
        QTest::newRow("an address keeps its port") << "" << "" << "peer 192.168.0.10:8023 closed"
                                                   << "peer [address omitted]:8023 closed";
        // Addresses are found by their form, without a range check on the groups, so 999 counts as
        // well. With five groups, the first four are taken and the rest stays.
        QTest::newRow("any dotted quad") << "" << "" << "999.999.999.999" << "[address omitted]";
        QTest::newRow("the first four of five groups") << "" << "" << "1.2.3.4.5" << "[address omitted].5";
        // With no host or password set there is nothing to search for. Replacing an empty text
        // would match between all characters and fill the detail with placeholders.
        QTest::newRow("no empty search texts") << "" << "" << "VER;" << "VER;";
        // Redaction has to come before the cut at 512 characters: 505 + 7 leaves the first 7
        // characters of the placeholder. Cutting first would leave "10.0.0.", which no longer
        // matches the host and would be stored.
        QTest::newRow("cut after redaction") << "10.0.0.5" << "" << QString(505, u'x') + "10.0.0.5"
                                             << QString(505, u'x') + "[addres";
    }
    void detailsAreRedactedThenCut()
    {
        QFETCH(QString, host);
        QFETCH(QString, password);
        QFETCH(QString, detail);
        QFETCH(QString, stored);
        SwitcherCheckSession session;
        startSwitcherCheckSession(session, 3, profileWith(host, password));
        // The kind has a limit of its own, so 40 characters are stored as 32.
        appendSwitcherCheckEvent(session, QString(40, u'K'), detail);
        QCOMPARE(lastDetail(session), stored);
        QCOMPARE(session.events.last().toObject().value("kind").toString(), QString(32, u'K'));
    }

    void theEventListStaysBounded()
    {
        SwitcherCheckSession session;
        startSwitcherCheckSession(session, 0, {});
        // Starts at 1 because the SESSION event already takes one place; the loop fills the list
        // exactly to its limit without dropping anything.
        for (int i = 1; i < kSwitcherCheckMaxEvents; ++i)
            appendSwitcherCheckEvent(session, "TX", QString::number(i));
        QCOMPARE(session.events.size(), kSwitcherCheckMaxEvents);
        QCOMPARE(session.droppedEventCount, 0);
        appendSwitcherCheckEvent(session, "TX", "2001st");
        QCOMPARE(session.events.size(), kSwitcherCheckMaxEvents);
        QCOMPARE(session.droppedEventCount, 1);
        // The oldest event makes room for the newest. Here that is the SESSION event, so the list
        // now begins with the detail "1".
        QCOMPARE(session.events.first().toObject().value("detail").toString(), QStringLiteral("1"));
        QCOMPARE(lastDetail(session), QStringLiteral("2001st"));
    }

    void stoppingAndRestarting()
    {
        SwitcherCheckSession session;
        startSwitcherCheckSession(session, 0, {});
        setSwitcherCheckOperatorInput(session, "1.02", {{"connection", "worked"}}, "fine");
        stopSwitcherCheckSession(session, QString());
        // A stop without a reason still gets a readable event text, while stopReason itself stays
        // empty.
        QCOMPARE(lastDetail(session), QStringLiteral("Recording stopped."));
        QCOMPARE(session.stopReason, QString());
        const QString endedAt = session.endedAt;
        QVERIFY(!endedAt.isEmpty());
        // A second stop changes nothing: the first end time and reason are kept and no further
        // event is added.
        stopSwitcherCheckSession(session, "again");
        QCOMPARE(session.endedAt, endedAt);
        QCOMPARE(session.stopReason, QString());
        QCOMPARE(session.events.size(), 2);

        // After a stop, operator input still changes; a restart drops it with the events.
        setSwitcherCheckOperatorInput(session, "1.03", {{"fade", "failed"}}, "later");
        QCOMPARE(session.operatorResults.value("fade").toString(), QStringLiteral("failed"));
        startSwitcherCheckSession(session, 2, {});
        QCOMPARE(session.events.size(), 1);
        QCOMPARE(session.events.first().toObject().value("kind").toString(), QStringLiteral("SESSION"));
        QVERIFY(session.operatorResults.isEmpty());
        QVERIFY(session.firmwareReportedByUser.isEmpty());
        QVERIFY(session.operatorComment.isEmpty());
        QVERIFY(session.endedAt.isEmpty());
        QVERIFY(session.recording);
    }

    void operatorInput_data()
    {
        QTest::addColumn<QJsonObject>("results");
        QTest::addColumn<QStringList>("stored");
        const QString n = QStringLiteral("not-tested");
        // Words are matched with their case and must be strings. What does not match is stored as
        // not-tested instead of being refused.
        QTest::newRow("wrong case and a number") << QJsonObject{{"connection", "Worked"}, {"fade", 1}}
                                                 << QStringList{n, n, n, n, n};
        QTest::newRow("one step") << QJsonObject{{"inputSend", "unavailable"}}
                                  << QStringList{n, "unavailable", n, n, n};
        // The expected list follows switcherCheckStepKeys: connection, inputSend, inputReceive,
        // fade, reconnect. The unknown word "skipped" becomes not-tested, and the unknown step
        // "other" is left out.
        QTest::newRow("every word") << QJsonObject{{"connection", "worked"}, {"inputSend", "failed"},
                                                   {"inputReceive", "unavailable"}, {"fade", "not-tested"},
                                                   {"reconnect", "skipped"}, {"other", "worked"}}
                                    << QStringList{"worked", "failed", "unavailable", n, n};
    }
    void operatorInput()
    {
        QFETCH(QJsonObject, results);
        QFETCH(QStringList, stored);
        // The session is not started here, so operator input does not depend on a recording.
        SwitcherCheckSession session;
        setSwitcherCheckOperatorInput(session, QString(100, u'f'), results, QString(5000, u'c'));
        // QJsonObject returns its keys sorted, which is why this order differs from that of the
        // step keys. All five steps are present even if the input named one.
        QCOMPARE(session.operatorResults.keys(), QStringList({"connection", "fade", "inputReceive", "inputSend", "reconnect"}));
        for (int i = 0; i < switcherCheckStepKeys().size(); ++i)
            QCOMPARE(session.operatorResults.value(switcherCheckStepKeys().at(i)).toString(), stored.at(i));
        // Firmware text is cut to 80 characters and the comment to 4096, both without an error.
        QCOMPARE(session.firmwareReportedByUser, QString(80, u'f'));
        QCOMPARE(session.operatorComment, QString(4096, u'c'));
    }

    void reportMatchesTheGoldenFile()
    {
        SwitcherConnectionProfile profile = profileWith("192.168.10.20", "Pass-Word");
        profile.port = 9000;
        profile.serialPort = "COM7";
        profile.sourceNumber = 2;
        profile.takeProgramWhenOnAir = true;
        profile.takeOnAirWhenProgramSelected = true;
        SwitcherCheckSession session;
        startSwitcherCheckSession(session, 3, profile);
        appendSwitcherCheckEvent(session, "TX", "VER; to 192.168.10.20:9000");
        appendSwitcherCheckEvent(session, "AUTH", "Password sent (omitted).");
        appendSwitcherCheckEvent(session, "RX", "VER:V-160HD,1.10;");
        stopSwitcherCheckSession(session, "Application shutdown.");
        // Input given after the stop still belongs in the report, so the operator can fill in the
        // results once recording has ended.
        setSwitcherCheckOperatorInput(session, "1.10", {{"connection", "worked"}, {"inputReceive", "failed"}},
                                      "Input 2 took the program.");

        const QByteArray report = stableReport(session);
        // These checks stand apart from the golden file: if it were regenerated from a report that
        // contains the password, address or serial port, the test would still fail.
        QVERIFY(!report.contains("Pass-Word"));
        QVERIFY(!report.contains("192.168"));
        QVERIFY(!report.contains("COM7"));
        QFile golden(QFINDTESTDATA("data/switchercheck-report.json"));
        QVERIFY(golden.open(QIODevice::ReadOnly));
        // Both sides are compared as text and byte order of the members counts, so a new or
        // renamed report member needs a matching change in the golden file.
        QCOMPARE(QString::fromUtf8(report), QString::fromUtf8(golden.readAll()));
    }
};

QTEST_GUILESS_MAIN(SwitcherCheckTest)
#include "tst_switchercheck.moc"
