// The update checker against a loopback HTTP server: which feeds it takes, what it offers, how it
// folds requests, and when it sends and records the daily activity notice.
#include "runtime/savehealth.h"
#include "services/updatechecker.h"
#include "support/floodhttpserver.h"
#include "support/loopbackhttpserver.h"
#include "support/noroomtowrite.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using kelmar::UpdateChecker;
using kelmar::UpdateCheckStatus;
using kelmar::UpdateFeed;
using kelmar::UpdateRelease;
using kelmar::test::LoopbackHttpServer;
using kelmar::test::waitFor;

// Makes the enum a QVariant type, which the test table's columns and QFETCH need. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(kelmar::UpdateCheckStatus)

namespace {

// The arguments of one callback from the checker, kept so that tests can count the calls as well
// as look into them.
struct Result {
    bool userInitiated = false;
    UpdateCheckStatus status = UpdateCheckStatus::Failed;
    std::optional<UpdateRelease> release;
};

// Builds a release entry that the checker accepts with its defaults, so a test can spoil one field
// and know that the refusal comes from it.
QJsonObject release(const QString& version, const QString& date = QStringLiteral("2026-12-01"),
                    const QJsonArray& ja = {QStringLiteral("修正")}, const QJsonArray& en = {QStringLiteral(" Fixes ")})
{
    return QJsonObject{{QStringLiteral("version"), version},
                       {QStringLiteral("publishedAt"), date},
                       {QStringLiteral("notes"), QJsonObject{{QStringLiteral("ja"), ja}, {QStringLiteral("en"), en}}}};
}

// The default stable version is 3.1.0, so the releases passed in must contain 3.1.0 unless the
// test is about a feed without it.
QJsonObject feedObject(const QJsonArray& releases, const QString& stable = QStringLiteral("3.1.0"))
{
    return QJsonObject{{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("stable"), stable},
                       {QStringLiteral("releases"), releases}};
}

QByteArray toBytes(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// Gives count entries, the stable 3.1.0 included, for a count of 1 or more. The others are 2.1.0,
// 2.2.0 and so on, all different because a repeated version would spoil the feed for another
// reason.
QJsonArray manyReleases(int count)
{
    QJsonArray list{release(QStringLiteral("3.1.0"))};
    for (int i = 1; i < count; ++i)
        list.append(release(QStringLiteral("2.%1.0").arg(i)));
    return list;
}

QJsonArray lines(int count, const QString& text = QStringLiteral("line"))
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(text);
    return list;
}

// A feed padded with white space to exactly the given size.
QByteArray padded(qint64 size)
{
    // White space after the closing brace is valid JSON, so the content stays good and size alone
    // decides. The size asked for must not be below that of the feed itself.
    QByteArray bytes = toBytes(feedObject({release(QStringLiteral("3.1.0"))}));
    bytes.append(QByteArray(size - bytes.size(), ' '));
    return bytes;
}

LoopbackHttpServer::Response answerWith(int status, const QByteArray& body)
{
    LoopbackHttpServer::Response response;
    response.status = status;
    response.body = body;
    return response;
}

// One checker with its results, at the server's feed.
struct CheckerFixture {
    // Declared before the checker and therefore destroyed after it, so the list still exists for
    // as long as the checker can call back.
    QList<Result> results;
    std::unique_ptr<UpdateChecker> checker;
    CheckerFixture(const QUrl& feed, const QString& version = QStringLiteral("3.0.0"))
    {
        // The callback captures this, so a fixture has to stay where it was built. Version 3.0.0
        // makes the usual 3.1.0 feed an available update.
        checker = std::make_unique<UpdateChecker>(
            version,
            [this](bool user, UpdateCheckStatus status, const std::optional<UpdateRelease>& r) {
                results.append({user, status, r});
            },
            feed);
    }
    // The default wait is longer than the checker's ten-second limit, so a check that times out
    // still delivers its result within it.
    bool waitForResults(int count, int timeoutMs = 15000)
    {
        return waitFor([&] { return results.size() >= count; }, timeoutMs);
    }
};

// A settings file that allows the activity notice and a distribution folder with its marker.
struct AllowedNotice {
    kelmar::test::ScopedSettingsFile settings;
    QTemporaryDir distribution;
    // A constructor can't use QVERIFY to end a test, so the success of writing the marker is kept
    // here and the tests check it first.
    bool ready = false;
    AllowedNotice()
    {
        {
            // Closed at the end of the inner scope, which puts the permission into the file before
            // a checker is created.
            QSettings ini(settings.path(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("privacy/sendActivityNotice"), true);
        }
        ready = kelmar::test::writeFile(distribution.filePath("kelmar-distribution.txt"), "KELMAR3");
    }
    // The checker's notice goes to the server, its marker is read here.
    void route(CheckerFixture& f, const LoopbackHttpServer& server) const
    {
        // Call this before the first check, since a check is what sets off the notice. It replaces
        // both the address of the notice and the folder in which the marker is looked for.
        f.checker->setActivityNoticeUrlForTesting(server.url("/kelmar/metrics/activity.php"));
        f.checker->setDistributionFolderForTesting(distribution.path());
    }
    // Opens the file anew for each reading and so sees what the checker has written meanwhile. The
    // result is a null QVariant while no day is stored.
    QVariant storedDay() const
    {
        return QSettings(settings.path(), QSettings::IniFormat).value("privacy/activityLastSentUtcDay");
    }
};

} // namespace

// Each network test brings its own settings file and loopback server, so neither stored settings
// nor requests pass from one to the next. The checker answers through the event loop, which is why
// the tests start a check and then wait for results.
class UpdateCheckerTest : public QObject {
    Q_OBJECT

private slots:
    void feeds_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<UpdateCheckStatus>("expected");
        const auto ok = UpdateCheckStatus::UpdateAvailable;
        const auto failed = UpdateCheckStatus::Failed;
        const QJsonArray one{release(QStringLiteral("3.1.0"))};
        // Takes the good feed and replaces one top-level key, or removes it when given an
        // undefined value. A JSON null is different: the key stays, with null in it.
        auto with = [&](const char* key, const QJsonValue& value) {
            QJsonObject o = feedObject(one);
            if (value.isUndefined())
                o.remove(QLatin1String(key));
            else
                o.insert(QLatin1String(key), value);
            return toBytes(o);
        };
        QTest::newRow("a plain feed") << 200 << toBytes(feedObject(one)) << ok;
        // 262,144 bytes, or 256 KiB, is the largest body taken; one more byte in the next row
        // fails.
        QTest::newRow("262,144 bytes") << 200 << padded(262144) << ok;
        QTest::newRow("262,145 bytes") << 200 << padded(262145) << failed;
        // The body is a good feed, so the status alone has to cause the failure. The responder
        // adds a Location header for this row.
        QTest::newRow("a 302") << 302 << toBytes(feedObject(one)) << failed;
        QTest::newRow("a 500") << 500 << toBytes(feedObject(one)) << failed;
        QTest::newRow("not JSON") << 200 << QByteArray("{\"schemaVersion\":1,") << failed;
        QTest::newRow("schemaVersion 2") << 200 << with("schemaVersion", 2) << failed;
        QTest::newRow("schemaVersion \"1\"") << 200 << with("schemaVersion", QStringLiteral("1")) << failed;
        QTest::newRow("schemaVersion absent") << 200 << with("schemaVersion", QJsonValue::Undefined) << failed;
        QTest::newRow("stable null") << 200 << with("stable", QJsonValue::Null) << failed;
        {
            QJsonObject o = feedObject(one);
            // Leaves the feed without a usable version: stable is gone and preview is an empty
            // string. An empty string for one of the two is fine as long as the other names a
            // release, as selection() relies on.
            o.remove(QLatin1String("stable"));
            o.insert(QLatin1String("preview"), QString());
            QTest::newRow("stable absent, preview empty") << 200 << toBytes(o) << failed;
        }
        // The version is also listed among the releases, so what remains wrong is the pre-release
        // part in the stable field.
        QTest::newRow("stable with a pre-release")
            << 200 << toBytes(feedObject({release(QStringLiteral("3.1.0-rc.1"))}, QStringLiteral("3.1.0-rc.1"))) << failed;
        {
            QJsonObject o = feedObject(one);
            // The opposite case: 3.1.0 is listed, but a version without a pre-release part is no
            // preview.
            o.insert(QLatin1String("preview"), QStringLiteral("3.1.0"));
            QTest::newRow("preview without a pre-release") << 200 << toBytes(o) << failed;
        }
        QTest::newRow("stable not among the releases") << 200 << toBytes(feedObject({release("3.0.5")})) << failed;
        QTest::newRow("100 releases") << 200 << toBytes(feedObject(manyReleases(100))) << ok;
        QTest::newRow("101 releases") << 200 << toBytes(feedObject(manyReleases(101))) << failed;
        QTest::newRow("30 notes") << 200 << toBytes(feedObject({release("3.1.0", "2026-12-01", lines(30), lines(30))})) << ok;
        // Japanese has one note and English 31, so the limit of 30 holds for a single language and
        // a good list beside it does not help.
        QTest::newRow("31 notes") << 200 << toBytes(feedObject({release("3.1.0", "2026-12-01", lines(1), lines(31))})) << failed;
        QTest::newRow("no notes") << 200 << toBytes(feedObject({release("3.1.0", "2026-12-01", QJsonArray{}, lines(1))})) << failed;
        QTest::newRow("a blank note") << 200 << toBytes(feedObject({release("3.1.0", "2026-12-01", lines(1, "   "), lines(1))})) << failed;
        QTest::newRow("a note of 1000 characters")
            << 200 << toBytes(feedObject({release("3.1.0", "2026-12-01", lines(1), lines(1, QString(1000, 'x')))})) << ok;
        // 1000 letters and a trailing space. Trimmed, the note would just fit, so the length is
        // measured before trimming.
        QTest::newRow("a note of 1001 characters")
            << 200 << toBytes(feedObject({release("3.1.0", "2026-12-01", lines(1), lines(1, QString(1000, 'x') + ' '))}))
            << failed;
        QTest::newRow("a numeric note")
            << 200 << toBytes(feedObject({release("3.1.0", "2026-12-01", lines(1), QJsonArray{QStringLiteral("a"), 7})}))
            << failed;
        // The same version text twice refuses the feed. In the next row the build part makes the
        // texts differ, and both entries may stand although they rank equal.
        QTest::newRow("3.1.0 twice") << 200 << toBytes(feedObject({release("3.1.0"), release("3.1.0")})) << failed;
        QTest::newRow("3.1.0 beside 3.1.0+build.7")
            << 200 << toBytes(feedObject({release("3.1.0"), release("3.1.0+build.7")})) << ok;
        QTest::newRow("February 30th") << 200 << toBytes(feedObject({release("3.1.0", "2026-02-30")})) << failed;
        QTest::newRow("no date") << 200 << toBytes(feedObject({release("3.1.0", "")})) << failed;
        // One malformed entry refuses the whole feed, even though the stable release beside it is
        // in order.
        QTest::newRow("an invalid release version") << 200 << toBytes(feedObject({release("3.1.0"), release("3.1")})) << failed;
    }

    void feeds()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(UpdateCheckStatus, expected);
        kelmar::test::ScopedSettingsFile settings;
        LoopbackHttpServer server;
        server.setResponder([&](const LoopbackHttpServer::Request&) {
            LoopbackHttpServer::Response response;
            response.status = httpStatus;
            response.body = body;
            // The redirect leads to a path on the same server, so following it would show up in
            // that path's request count, which must stay 0.
            if (httpStatus == 302)
                response.headers.append({"Location", server.url("/elsewhere.json").toEncoded()});
            return response;
        });
        CheckerFixture f(server.url("/kelmar/updates.json"));
        f.checker->checkForUpdates(true);
        QVERIFY(f.results.isEmpty()); // never from inside the call
        QVERIFY(f.waitForResults(1));
        // Lets pending events run once more, so that a second callback for the same check would be
        // counted on the next line.
        QTest::qWait(0);
        QCOMPARE(f.results.size(), 1);
        QCOMPARE(f.results.at(0).status, expected);
        // A release comes with the UpdateAvailable status and with no other outcome in this table.
        QCOMPARE(f.results.at(0).release.has_value(), expected == UpdateCheckStatus::UpdateAvailable);
        QCOMPARE(server.requestCount("/kelmar/updates.json"), 1);
        QCOMPARE(server.requestCount("/elsewhere.json"), 0);
        if (expected == UpdateCheckStatus::UpdateAvailable) {
            QCOMPARE(f.results.at(0).release->version, QStringLiteral("3.1.0"));
        }
        // value(0) returns an empty request when the list is empty, so the comparisons below fail
        // with a message where at(0) would stop the program.
        const LoopbackHttpServer::Request request = server.requests().value(0);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.headers.value("accept"), QByteArray("application/json"));
    }

    void theReleaseCarriesItsTrimmedNotes()
    {
        kelmar::test::ScopedSettingsFile settings;
        LoopbackHttpServer server;
        server.setResponder([](const LoopbackHttpServer::Request&) {
            LoopbackHttpServer::Response r;
            r.body = toBytes(feedObject({release("3.1.0", "2026-12-01", {QStringLiteral("  修正  ")},
                                                 {QStringLiteral(" Fixes "), QStringLiteral("More\t")})}));
            return r;
        });
        CheckerFixture f(server.url("/kelmar/updates.json"));
        // An automatic check: the flag passed in must come back as userInitiated. The notes lose
        // the white space around them, so the tab after "More" disappears too.
        f.checker->checkForUpdates(false);
        QVERIFY(f.waitForResults(1));
        QCOMPARE(f.results.at(0).userInitiated, false);
        QCOMPARE(f.results.at(0).release->publishedAt, QStringLiteral("2026-12-01"));
        QCOMPARE(f.results.at(0).release->notesJa, QStringList{QStringLiteral("修正")});
        QCOMPARE(f.results.at(0).release->notesEn, (QStringList{QStringLiteral("Fixes"), QStringLiteral("More")}));
    }

    void anOversizedBodyIsAbortedAsItArrives()
    {
        // 262,145 bytes arrive and the server then stalls on a far longer declared body: only an
        // abort at the cap ends the check before the ten-second limit.
        kelmar::test::ScopedSettingsFile settings;
        LoopbackHttpServer server;
        server.setResponder([](const LoopbackHttpServer::Request&) {
            LoopbackHttpServer::Response r;
            r.body = QByteArray(262145, ' ');
            r.declaredLength = 4 * 1024 * 1024;
            return r;
        });
        CheckerFixture f(server.url("/kelmar/updates.json"));
        f.checker->checkForUpdates(true);
        // The five seconds matter: a checker that waited for the rest of the declared 4 MiB would
        // not fail until its ten-second limit, and this wait would run out first.
        QVERIFY(f.waitForResults(1, 5000));
        QCOMPARE(f.results.at(0).status, UpdateCheckStatus::Failed);
        QVERIFY(waitFor([&] { return server.droppedByClient() == 1; }, 5000));
    }

    // An endless chunked body while the main thread is busy elsewhere (a start, a long paint): the
    // transfer is held back at the cap and ends there, instead of the network thread reading on
    // into the memory until the main thread comes to abort it.
    void anEndlessFeedEndsAtTheCap()
    {
        kelmar::test::ScopedSettingsFile settings;
        kelmar::test::FloodHttpServer server;
        CheckerFixture f(server.url("/kelmar/updates.json"));
        f.checker->checkForUpdates(true);
        // Runs the event loop until the request is with the server, so that the transfer is under
        // way before the main thread goes quiet.
        QTRY_VERIFY(server.requestReceived());
        server.release();
        constexpr qint64 kFlood = qint64(256) << 20;
        QDeadlineTimer busy(20000);
        // Sleeps without running the event loop, which is how a busy main thread looks to the
        // transfer. The loop ends when the server can't send any more, after 256 MiB, or after 20
        // seconds, so a checker that reads on fails the size test below and does not hang.
        while (!server.stalled() && server.bytesSent() < kFlood && !busy.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QVERIFY(f.waitForResults(1, 15000));
        QCOMPARE(f.results.at(0).status, UpdateCheckStatus::Failed);
        QVERIFY(waitFor([&] { return server.closedByClient(); }, 5000));
        // The cap, and what the two sockets' kernel buffers hold besides.
        QVERIFY2(server.bytesSent() < qint64(32) << 20, qPrintable(QString::number(server.bytesSent())));
    }

    void aSilentServerFailsAtTenSeconds()
    {
        kelmar::test::ScopedSettingsFile settings;
        LoopbackHttpServer server;
        server.setResponder([](const LoopbackHttpServer::Request&) {
            LoopbackHttpServer::Response r;
            // The request is accepted but left without an answer, so nothing except the checker's
            // own time limit can end the check.
            r.hold = true;
            return r;
        });
        CheckerFixture f(server.url("/kelmar/updates.json"));
        QElapsedTimer elapsed;
        elapsed.start();
        f.checker->checkForUpdates(true);
        QVERIFY(f.waitForResults(1, 20000));
        QCOMPARE(f.results.at(0).status, UpdateCheckStatus::Failed);
        // The lower bound shows that the limit ended the check and no earlier error did. It leaves
        // half a second because Qt's coarse timers may fire slightly early.
        QVERIFY2(elapsed.elapsed() >= 9500, qPrintable(QString::number(elapsed.elapsed())));
    }

    void aUserRequestFoldsIntoTheRunningCheck()
    {
        kelmar::test::ScopedSettingsFile settings;
        LoopbackHttpServer server;
        server.setResponder([](const LoopbackHttpServer::Request&) {
            LoopbackHttpServer::Response r;
            r.hold = true;
            return r;
        });
        CheckerFixture f(server.url("/kelmar/updates.json"));
        f.checker->checkForUpdates(false);
        // The first check must have reached the server before the next two calls, which are then
        // sure to meet a running one.
        QVERIFY(server.waitForRequests(1));
        f.checker->checkForUpdates(true);
        // An automatic request after the user's must not turn the running check back into an
        // automatic one; the single result is still expected as userInitiated.
        f.checker->checkForUpdates(false);
        LoopbackHttpServer::Response answer;
        answer.body = toBytes(feedObject({release("3.1.0")}));
        server.release(answer);
        QVERIFY(f.waitForResults(1));
        QTest::qWait(0);
        QCOMPARE(f.results.size(), 1);
        QCOMPARE(f.results.at(0).userInitiated, true);
        QCOMPARE(f.results.at(0).status, UpdateCheckStatus::UpdateAvailable);
        QCOMPARE(server.requests().size(), 1);

        // The next check starts afresh, automatic again.
        server.setResponder([](const LoopbackHttpServer::Request&) { return answerWith(200, toBytes(feedObject({release("3.1.0")}))); });
        // The responder was replaced first because the old one holds its answers back, which would
        // leave this check waiting.
        f.checker->checkForUpdates(false);
        QVERIFY(f.waitForResults(2));
        QCOMPARE(f.results.at(1).userInitiated, false);
    }

    void automaticChecksSwitchedOff()
    {
        kelmar::test::ScopedSettingsFile settings;
        {
            QSettings ini(settings.path(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("updates/checkAutomatically"), false);
        }
        LoopbackHttpServer server;
        server.setResponder([](const LoopbackHttpServer::Request&) { return answerWith(200, toBytes(feedObject({release("3.1.0")}))); });
        CheckerFixture f(server.url("/kelmar/updates.json"));
        // Switched off in the settings, this check ends without a request and without a callback.
        // Had it called back, the count of results below would be two.
        f.checker->checkForUpdates(false);
        // A user request still goes; its callback is the only one.
        f.checker->checkForUpdates(true);
        QVERIFY(f.waitForResults(1));
        QTest::qWait(0);
        QCOMPARE(f.results.size(), 1);
        QCOMPARE(f.results.at(0).userInitiated, true);
        QCOMPARE(server.requests().size(), 1);
    }

    void anInvalidRunningVersionAlwaysFails()
    {
        kelmar::test::ScopedSettingsFile settings;
        LoopbackHttpServer server;
        server.setResponder([](const LoopbackHttpServer::Request&) { return answerWith(200, toBytes(feedObject({release("3.1.0")}))); });
        // "3.0" lacks the third number and is not a valid semantic version. The feed itself is
        // good, so the failure comes from the running version, with which nothing can be compared.
        CheckerFixture f(server.url("/kelmar/updates.json"), QStringLiteral("3.0"));
        f.checker->checkForUpdates(true);
        QVERIFY(f.waitForResults(1));
        QCOMPARE(f.results.at(0).status, UpdateCheckStatus::Failed);
    }

    void destructionCutsACheckShortSilently()
    {
        kelmar::test::ScopedSettingsFile settings;
        LoopbackHttpServer server;
        server.setResponder([](const LoopbackHttpServer::Request&) {
            LoopbackHttpServer::Response r;
            r.hold = true;
            return r;
        });
        auto f = std::make_unique<CheckerFixture>(server.url("/kelmar/updates.json"));
        f->checker->checkForUpdates(true);
        QVERIFY(server.waitForRequests(1));
        // Destroys the checker but leaves the fixture in place, so the list can still be read
        // afterwards. The answer is released later on purpose, to show that it reaches no
        // callback.
        QList<Result>* results = &f->results;
        f->checker.reset();
        QVERIFY(results->isEmpty());
        server.release(answerWith(200, toBytes(feedObject({release("3.1.0")}))));
        QTest::qWait(0);
        QVERIFY(results->isEmpty());
    }

    void semanticVersionValidity_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        // Leading zeros are refused in the three main numbers and in numeric pre-release parts
        // such as 01. A lone 0, a part with letters such as 0a, and build parts such as 001 may
        // have them.
        QTest::newRow("01.2.3") << "01.2.3" << false;
        QTest::newRow("1.2") << "1.2" << false;
        QTest::newRow("1.2.3-") << "1.2.3-" << false;
        QTest::newRow("1.2.3-01") << "1.2.3-01" << false;
        QTest::newRow("1.2.3-0") << "1.2.3-0" << true;
        QTest::newRow("1.2.3-0a.1") << "1.2.3-0a.1" << true;
        QTest::newRow("1.2.3+001") << "1.2.3+001" << true;
        QTest::newRow("1.2.3-a..b") << "1.2.3-a..b" << false;
        QTest::newRow(" 1.2.3") << " 1.2.3" << false;
        // The length adds up to 6 + 33 + 33 + 33 + 23 = 128, with each identifier at or below its
        // own limit of 32, so the next row fails by total length alone.
        QTest::newRow("128 characters") << "1.2.3-" + QString(32, 'a') + "." + QString(32, 'b') + "." + QString(32, 'c') + "." + QString(23, 'd') << true;
        QTest::newRow("129 characters") << "1.2.3-" + QString(32, 'a') + "." + QString(32, 'b') + "." + QString(32, 'c') + "." + QString(24, 'd') << false;
        QTest::newRow("identifier of 32") << "1.2.3-" + QString(32, 'x') << true;
        QTest::newRow("identifier of 33") << "1.2.3-" + QString(33, 'x') << false;
        // 25 digits don't fit a 64-bit integer, so the numbers have to be kept and compared as
        // text.
        QTest::newRow("a 25-digit major") << "1234567890123456789012345.0.0" << true;
    }

    void semanticVersionValidity()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(UpdateChecker::parseSemanticVersion(text).has_value(), valid);
    }

    void precedence()
    {
        const QStringList chain{"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                                "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "9.99.99", "10.0.0",
                                "999999999999999999999999.0.0", "1000000000000000000000000.0.0"};
        // Compares neighbours in both directions. The chain holds the pairs that plain text order
        // gets wrong: beta.2 before beta.11, 9.99.99 before 10.0.0, and a pre-release before its
        // release.
        for (qsizetype i = 0; i + 1 < chain.size(); ++i) {
            QCOMPARE(UpdateChecker::compareSemanticVersions(chain.at(i), chain.at(i + 1)), std::optional<int>(-1));
            QCOMPARE(UpdateChecker::compareSemanticVersions(chain.at(i + 1), chain.at(i)), std::optional<int>(1));
        }
        // Build parts don't count in the comparison, so these two are equal. An invalid version on
        // either side gives no result at all, which callers must tell apart from 0.
        QCOMPARE(UpdateChecker::compareSemanticVersions("1.0.0+a", "1.0.0+b"), std::optional<int>(0));
        QCOMPARE(UpdateChecker::compareSemanticVersions("1.0.0", "1.0"), std::nullopt);
        // Leading zeros are skipped before the lengths are compared, so "007" equals "7" and "0"
        // equals "00". Otherwise more digits mean a larger number.
        QVERIFY(UpdateChecker::compareNumericStrings("007", "7") == 0);
        QVERIFY(UpdateChecker::compareNumericStrings("0", "00") == 0);
        QVERIFY(UpdateChecker::compareNumericStrings("1000000000000000000000000", "999999999999999999999999") > 0);
    }

    void selection_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("stable");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("offered");
        // The running 3.0.0 has no pre-release part, so the preview is out of the question, and a
        // stable of the same version is nothing new.
        QTest::newRow("3.0.0 is never offered a preview") << "3.0.0" << "3.0.0" << "3.1.0-beta.1" << "";
        QTest::newRow("3.0.0 offered a newer stable") << "3.0.0" << "3.0.1" << "3.1.0-beta.1" << "3.0.1";
        QTest::newRow("a beta is offered the newer preview") << "3.0.0-beta.2" << "3.0.0" << "3.1.0-beta.1" << "3.1.0-beta.1";
        // Both candidates are newer than beta.2. The stable 3.0.0 ranks above its own release
        // candidate and wins.
        QTest::newRow("a beta is offered the stable past the preview") << "3.0.0-beta.2" << "3.0.0" << "3.0.0-rc.1" << "3.0.0";
        QTest::newRow("a beta at the preview is up to date") << "3.0.0-beta.2" << "" << "3.0.0-beta.2" << "";
        QTest::newRow("an older stable is not offered") << "3.2.0" << "3.0.0" << "" << "";
    }

    void selection()
    {
        QFETCH(QString, current);
        QFETCH(QString, stable);
        QFETCH(QString, preview);
        QFETCH(QString, offered);
        QJsonArray releases;
        // Fields left empty in the row get no release entry; the others must be listed, or
        // parseFeed would refuse the feed before the choice is tested.
        for (const QString& v : {stable, preview}) {
            if (!v.isEmpty())
                releases.append(release(v));
        }
        QJsonObject o{{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("stable"), stable},
                      {QStringLiteral("preview"), preview}, {QStringLiteral("releases"), releases}};
        UpdateFeed feed;
        QVERIFY(UpdateChecker::parseFeed(toBytes(o), &feed));
        const auto chosen = UpdateChecker::selectUpdateRelease(feed, current);
        // No offer becomes an empty string, which compares equal to the empty column of the rows
        // where nothing is offered.
        QCOMPARE(chosen ? chosen->version : QString(), offered);
    }

    void activityNotice_data()
    {
        QTest::addColumn<bool>("marker");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("confirmed with 204") << true << true << 204 << true << true;
        // A 200 means that the notice arrived but is not the confirmation; 204 is needed before
        // the day is stored.
        QTest::newRow("answered 200") << true << true << 200 << true << false;
        QTest::newRow("no marker") << false << true << 204 << false << false;
        QTest::newRow("not allowed") << true << false << 204 << false << false;
    }

    void activityNotice()
    {
        QFETCH(bool, marker);
        QFETCH(bool, allowed);
        QFETCH(int, answer);
        QFETCH(bool, sent);
        QFETCH(bool, recorded);
        kelmar::test::ScopedSettingsFile settings;
        {
            QSettings ini(settings.path(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("privacy/sendActivityNotice"), allowed);
        }
        QTemporaryDir distribution;
        // The marker text has a space before and a line break after it and must still be
        // recognised, unlike the exact text used by AllowedNotice.
        if (marker)
            QVERIFY(kelmar::test::writeFile(distribution.filePath("kelmar-distribution.txt"), " KELMAR3\n"));
        LoopbackHttpServer server;
        // One server plays both parts and tells them apart by path, so the answer under test
        // affects the notice and not the feed.
        server.setResponder([&](const LoopbackHttpServer::Request& request) {
            if (request.path == "/kelmar/metrics/activity.php")
                return answerWith(answer, {});
            return answerWith(200, toBytes(feedObject({release("3.1.0")})));
        });
        CheckerFixture f(server.url("/kelmar/updates.json"));
        f.checker->setActivityNoticeUrlForTesting(server.url("/kelmar/metrics/activity.php"));
        f.checker->setDistributionFolderForTesting(distribution.path());
        f.checker->checkForUpdates(false);
        QVERIFY(f.waitForResults(1));
        if (sent)
            QVERIFY(waitFor([&] { return server.requestCount("/kelmar/metrics/activity.php") == 1; }));
        const QString today = QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
        // Three more checks: an unconfirmed notice goes again once its reply is in, a confirmed
        // one waits for tomorrow.
        for (int i = 2; i <= 4; ++i) {
            f.checker->checkForUpdates(false);
            QVERIFY(f.waitForResults(i));
        }
        // One notice if the first was confirmed, none if it was not permitted or the marker is
        // missing. Without confirmation at least two are expected and no exact number, since a
        // check that finds a notice still in flight sends none.
        const int notices = server.requestCount("/kelmar/metrics/activity.php");
        if (!sent)
            QCOMPARE(notices, 0);
        else if (recorded)
            QCOMPARE(notices, 1);
        else
            QVERIFY2(notices >= 2, qPrintable(QString::number(notices)));
        if (recorded) {
            // The day is written after the confirmation has come back, which can be later than the
            // feed's result, so the file is polled first.
            QVERIFY(waitFor([&] {
                return QSettings(settings.path(), QSettings::IniFormat).value("privacy/activityLastSentUtcDay").toString()
                       == today;
            }));
        }
        QCOMPARE(QSettings(settings.path(), QSettings::IniFormat).value("privacy/activityLastSentUtcDay").toString(),
                 recorded ? today : QString());
        if (sent) {
            // The feed request and the notice may reach the server in either order, so the notice
            // is either the first or the second request.
            const LoopbackHttpServer::Request notice = server.requests().value(0).path == "/kelmar/metrics/activity.php"
                                                           ? server.requests().value(0)
                                                           : server.requests().value(1);
            QCOMPARE(notice.method, QByteArray("POST"));
            QCOMPARE(notice.body, QByteArray("{\"version\":\"3.0.0\"}"));
            QCOMPARE(notice.headers.value("content-type"), QByteArray("application/json"));
        }
    }

    void aNoticeConfirmedAfterMidnightRecordsTheSendDay()
    {
        const AllowedNotice allowed;
        QVERIFY(allowed.ready);
        LoopbackHttpServer server;
        server.setResponder([&](const LoopbackHttpServer::Request& request) {
            LoopbackHttpServer::Response r;
            // Holds back the notice alone. The feed is answered at once, so checks can finish
            // while the notice is still in flight.
            r.hold = request.path == "/kelmar/metrics/activity.php";
            r.body = toBytes(feedObject({release("3.1.0")}));
            return r;
        });
        // One second before midnight UTC. The checker's clock function refers to this variable, so
        // setting it to the next day below takes effect without another call.
        QDateTime now(QDate(2026, 12, 17), QTime(23, 59, 59), Qt::UTC);
        CheckerFixture f(server.url("/kelmar/updates.json"));
        allowed.route(f, server);
        f.checker->setUtcClockForTesting([&] { return now; });
        f.checker->checkForUpdates(false);
        QVERIFY(waitFor([&] { return server.requestCount("/kelmar/metrics/activity.php") == 1; }));
        // While in flight, a second check sends no second notice.
        f.checker->checkForUpdates(false);
        now = QDateTime(QDate(2026, 12, 18), QTime(0, 0, 1), Qt::UTC);
        server.release(answerWith(204, {}));
        QVERIFY(waitFor([&] { return !allowed.storedDay().isNull(); }));
        // The day on which the notice was sent counts, not the 18th on which its confirmation
        // arrived.
        QCOMPARE(allowed.storedDay().toString(), QStringLiteral("2026-12-17"));
        QCOMPARE(server.requestCount("/kelmar/metrics/activity.php"), 1);
    }

    // A confirmed notice whose day cannot be stored is told as every refused settings write is,
    // and goes again with the next check; the day is kept once the file takes writes.
    void aConfirmedNoticeThatCannotBeRecordedIsTold()
    {
        const AllowedNotice allowed;
        QVERIFY(allowed.ready);
        LoopbackHttpServer server;
        server.setResponder([&](const LoopbackHttpServer::Request& request) {
            if (request.path == "/kelmar/metrics/activity.php")
                return answerWith(204, {});
            return answerWith(200, toBytes(feedObject({release("3.1.0")})));
        });
        CheckerFixture f(server.url("/kelmar/updates.json"));
        allowed.route(f, server);
        {
            // Settings writes are refused for as long as this object lives; the end of the block
            // makes them possible again. Both the result and the failed write are awaited inside
            // it.
            const kelmar::test::NoRoomToWrite full;
            f.checker->checkForUpdates(false);
            QVERIFY(f.waitForResults(1));
            QVERIFY(waitFor([] { return kelmar::SaveHealth::instance().settingsFailing(); }));
        }
        // The notice did go out and was confirmed; just the record of it is absent, so the next
        // check has no reason to hold back.
        QCOMPARE(server.requestCount("/kelmar/metrics/activity.php"), 1);
        QVERIFY(allowed.storedDay().isNull());

        f.checker->checkForUpdates(false);
        QVERIFY(f.waitForResults(2));
        // SaveHealth is shared by the whole process. Its failure state has to clear with the
        // successful write, which also leaves it as the test found it.
        QVERIFY(waitFor([] { return !kelmar::SaveHealth::instance().settingsFailing(); }));
        // One notice from the check that could not be recorded and one from the repeat, whose day
        // is now in the file.
        QCOMPARE(server.requestCount("/kelmar/metrics/activity.php"), 2);
        QCOMPARE(allowed.storedDay().toString(), QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate));
    }
};

// A QCoreApplication is enough here: the checker and its servers need an event loop but no
// windows.
QTEST_GUILESS_MAIN(UpdateCheckerTest)
#include "tst_updatechecker.moc"
