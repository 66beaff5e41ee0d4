// The automation layer and the office connection against a scripted office and a virtual clock.

#include "presentation/automation.h"
#include "presentation/presentationconnection.h"
#include "presentation/slideexport.h"
#include "support/logcapture.h"
#include "support/scriptedpresentation.h"

#include <QtTest>

#include <thread>

using namespace kelmar::platform;
using kelmar::test::ScriptedObject;
using kelmar::test::ScriptedOffice;
using kelmar::test::VirtualClock;

namespace {

// A call that is rejected as busy `rejections` times with `code`, then answers 7.
std::shared_ptr<ScriptedObject> rejecting(int rejections, HResult code)
{
    auto object = std::make_shared<ScriptedObject>();
    // Shared, so that copies of the handler count down together. With 2 rejections the first two
    // calls throw and the third finds 0 and answers, as do all after it.
    auto left = std::make_shared<int>(rejections);
    object->define(QStringLiteral("Count"), [left, code](std::uint16_t, const std::vector<ComVariant>&) {
        if ((*left)-- > 0)
            throw ComFailure(code, QStringLiteral("busy"));
        return ComVariant(std::int32_t(7));
    });
    return object;
}

} // namespace

// The backend, the connection count and the session counters belong to the whole process, so a
// test installs the office it needs and must not leave changed counters behind. A virtual clock
// stands in for waiting: pauses move its time on and are counted.
class AutomationTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function and data row, also after a failed one, so no
    // scripted office is left for the next.
    void cleanup() { setPresentationBackend(nullptr); }

    void busyRetry_data()
    {
        QTest::addColumn<int>("rejections");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("calls");
        QTest::addColumn<int>("pauses");
        // A call is tried at most 30 times with a pause between tries: 29 rejections cost 29
        // pauses and the 30th call answers.
        QTest::newRow("29 busy rejections, then the answer") << 29 << qint64(hr::callRejected) << true << 30 << 29;
        // The 30th call is rejected as well, and its failure is passed on without a further pause.
        QTest::newRow("30 retry-later rejections rethrow") << 30 << qint64(hr::retryLater) << false << 30 << 29;
        QTest::newRow("an exception of the member is never retried") << 5 << qint64(hr::exception) << false << 1 << 0;
    }
    void busyRetry()
    {
        QFETCH(int, rejections);
        QFETCH(qint64, code);
        QFETCH(bool, succeeds);
        QFETCH(int, calls);
        QFETCH(int, pauses);
        // Has to exist before the retries start, so that their pauses are counted here and not
        // slept.
        VirtualClock clock;
        const auto object = rejecting(rejections, HResult(code));
        const AutomationPtr target = object;
        try {
            const int value = withBusyRetry([&] { return toInt32(getDispatchProperty(target, QStringLiteral("Count"))); });
            // Reached when the call returned a value, so a row that expects a failure stops here;
            // the handler below catches the opposite case.
            QVERIFY(succeeds);
            QCOMPARE(value, 7);
        } catch (const ComFailure& failure) {
            QVERIFY(!succeeds);
            QCOMPARE(qint64(failure.hr), code);
        }
        QCOMPARE(object->calls.value(QStringLiteral("Count")), calls);
        QCOMPARE(clock.pauseCount(), pauses);
        // The pause does not grow from try to try, so a call that uses up all its tries waits 29
        // times 100 ms, 2.9 s in all.
        for (int pause : std::as_const(clock.pauses))
            QCOMPARE(pause, 100);
    }

    void failureMessages_data()
    {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("words"); // what the operator reads: no code, no call names
        // The description is used when there is one and the source is then left out; the next row
        // shows the source taking its place.
        QTest::newRow("description, 8 lower-case digits")
            << qint64(hr::exception) << "The file is damaged." << "Office"
            << "IDispatch::Invoke(Open): The file is damaged. (HRESULT=0x80020009): Exception occurred."
            << "The file could not be read: it is damaged or is not a presentation.";
        QTest::newRow("source without description")
            << qint64(hr::retryLater) << "" << "Office"
            << "IDispatch::Invoke(Open): Office (HRESULT=0x8001010a): The message filter indicated that the application is busy."
            << "The presentation program is busy. Try again in a moment.";
        QTest::newRow("a code without text ends at the parenthesis")
            << qint64(HResult(0x80041234)) << "" << "" << "IDispatch::Invoke(Open) (HRESULT=0x80041234)"
            << "The presentation program reported an error.";
        QTest::newRow("the office went away")
            << qint64(hr::serverUnavailable) << "" << "" << "IDispatch::Invoke(Open) (HRESULT=0x800706ba): The RPC server is unavailable."
            << "The presentation program stopped answering.";
    }
    void failureMessages()
    {
        QFETCH(qint64, code);
        QFETCH(QString, description);
        QFETCH(QString, source);
        QFETCH(QString, message);
        // Fails any call with the given code and exception details, so the message can be checked
        // without an office.
        class Failing : public AutomationObject {
        public:
            HResult code;
            ExceptionInfo info;
            HResult invoke(const QString&, std::uint16_t, const std::vector<ComVariant>&, ComVariant*,
                           ExceptionInfo* exception) override
            {
                *exception = info;
                return code;
            }
            bool hasMember(const QString&) const override { return true; }
        };
        auto object = std::make_shared<Failing>();
        object->code = HResult(code);
        object->info = {source, description};
        try {
            callDispatchMethod(object, QStringLiteral("Open"));
            QFAIL("no failure");
        } catch (const ComFailure& failure) {
            QCOMPARE(failure.message, message);
            QCOMPARE(qint64(failure.hr), code);
            QFETCH(QString, words);
            QCOMPARE(failure.operatorText, words);
            // The code goes to the log with the words' source, not to the operator.
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("PowerPoint slide export failed: ") + message));
            // The expected warning had to be announced before this call. Qt Test fails the test if
            // it does not come, so the line checks the log and the returned words together.
            QCOMPARE(failure.loggedForOperator("slide export"), words);
        }
        try {
            // A member that does not exist fails at the name lookup, before any call, so the
            // message names GetIDsOfNames and not Invoke.
            getDispatchProperty(std::make_shared<ScriptedObject>(), QStringLiteral("Missing"));
            QFAIL("no failure");
        } catch (const ComFailure& failure) {
            QCOMPARE(failure.hr, hr::unknownName);
            QVERIFY(failure.message.startsWith(QLatin1String("IDispatch::GetIDsOfNames(Missing) (HRESULT=0x80020006)")));
        }
    }

    void conversions()
    {
        QVERIFY(toBool(ComVariant::ofBool(true)));
        QVERIFY(!toBool(ComVariant(std::int32_t(0))));
        QCOMPARE(toFloat(ComVariant::ofDouble(2.5)), 2.5f);
        // The unsigned type is widened without a sign, 0xFFFFFFFF to 4294967295, while the signed
        // -1 on the next line stays -1.
        QCOMPARE(toHandleValue(ComVariant::ofType(ComVariant::UI4, 0xFFFFFFFFll)), qint64(4294967295ll));
        QCOMPARE(toHandleValue(ComVariant(std::int32_t(-1))), qint64(-1));
        // True when the call throws a runtime_error with exactly this text; false when it returns
        // or the text differs.
        const auto throwsText = [](auto&& call, const char* text) {
            try {
                call();
            } catch (const std::runtime_error& e) {
                return QString::fromUtf8(e.what()) == QLatin1String(text);
            }
            return false;
        };
        // A double is refused even when it holds a whole number: there is no silent conversion.
        QVERIFY(throwsText([] { toInt32(ComVariant::ofDouble(1.0)); }, "COM result is not a 32-bit integer"));
        QVERIFY(throwsText([] { toDispatch(ComVariant(AutomationPtr())); }, "COM result is not an automation object"));
        QVERIFY(throwsText([] { getDispatchProperty(nullptr, QStringLiteral("Name")); }, "COM object is null"));
    }

    // Only the last release quits the office this program started.
    void lastReleaseQuits()
    {
        VirtualClock clock;
        auto office = std::make_shared<ScriptedOffice>();
        office->addForeignProcess(77); // an office on another pipe
        setPresentationBackend(office);
        {
            PowerPointConnection first;
            PowerPointConnection second;
            QString error;
            QVERIFY2(connectPowerPointApplication(first, &error), qPrintable(error));
            QVERIFY2(connectPowerPointApplication(second, &error), qPrintable(error));
            // The second connection joins the office that the first one started.
            QCOMPARE(office->starts.load(), 1);
            QCOMPARE(activePowerPointConnectionCount(), 2u);
            QCOMPARE(ownedPowerPointProcessId(), office->runningPid());
            // Releasing by hand brings the count from 2 to 1, so the office keeps running. The
            // second connection is released at the end of the block, which brings it to 0. The
            // first one's destructor runs there too and must not count again.
            releasePowerPointApplication(first);
            QCOMPARE(office->quits.load(), 0);
            QVERIFY(office->runningPid() != 0);
        }
        QCOMPARE(office->quits.load(), 1);
        QCOMPARE(office->runningPid(), 0u);
        QCOMPARE(ownedPowerPointProcessId(), 0u);
        // The foreign process was not started by this program, so the quit must leave it alone.
        QVERIFY(office->processIds().count(77));
    }

    // Something still open: five seconds of waiting, then the office is left running.
    void openPresentationKeepsOffice()
    {
        VirtualClock clock;
        auto office = std::make_shared<ScriptedOffice>();
        office->openPresentations = 1;
        setPresentationBackend(office);
        PowerPointConnection connection;
        QVERIFY(connectPowerPointApplication(connection, nullptr));
        const qint64 before = clock.now.load();
        releasePowerPointApplication(connection);
        QVERIFY(clock.now.load() - before >= 5000);
        // The upper bound shows that the wait ends soon after five seconds of virtual time and
        // does not go on while the presentation stays open.
        QVERIFY(clock.now.load() - before < 5200);
        QCOMPARE(office->quits.load(), 0);
        QVERIFY(office->runningPid() != 0);
        QVERIFY(!connection.application);
        QCOMPARE(activePowerPointConnectionCount(), 0u);
    }

    void lostConnectionStartsNewOffice()
    {
        VirtualClock clock;
        auto office = std::make_shared<ScriptedOffice>();
        setPresentationBackend(office);
        PowerPointConnection connection;
        QVERIFY(connectPowerPointApplication(connection, nullptr));
        const std::uint32_t first = office->runningPid();
        // The connection still holds the application of the office that has just gone; connecting
        // again with the same object has to notice this.
        office->killOffice();
        kelmar::test::LogCapture log;
        QString error;
        QVERIFY2(connectPowerPointApplication(connection, &error), qPrintable(error));
        QCOMPARE(log.lines(QStringLiteral("PowerPoint connection lost; reconnecting during preparation:")).size(), 1);
        QCOMPARE(office->starts.load(), 2);
        QVERIFY(office->runningPid() != first);
        QCOMPARE(ownedPowerPointProcessId(), office->runningPid());
        // The reconnected object takes the place of its old entry; counting it twice would keep
        // the new office from quitting at the last release.
        QCOMPARE(activePowerPointConnectionCount(), 1u);
    }

    void unavailableOffice()
    {
        auto office = std::make_shared<ScriptedOffice>();
        office->available = false;
        setPresentationBackend(office);
        PowerPointConnection connection;
        QString error;
        QVERIFY(!connectPowerPointApplication(connection, &error));
        QVERIFY2(error.startsWith(QLatin1String("Microsoft PowerPoint is not installed or registered (HRESULT=0x800401f3)")),
                 qPrintable(error));
        QVERIFY(!isPowerPointAvailable());
    }

    // Conversions yield to native sessions: at once while one is assigned, after up to 30 s while
    // a released one is still torn down.
    void blockedRule()
    {
        VirtualClock clock;
        auto office = std::make_shared<ScriptedOffice>();
        setPresentationBackend(office);
        const QString blocked = powerPointConversionBlockedMessage();
        // The error is recognised by its exact text, so a single added space makes it a different
        // error.
        QVERIFY(isPowerPointConversionBlockedError(blocked));
        QVERIFY(!isPowerPointConversionBlockedError(blocked + QLatin1Char(' ')));

        // These functions return references to the counters, so a session is simulated by plain
        // assignment.
        assignedNativeSessionCount() = 1;
        unfinishedNativeSessionCount() = 1;
        PowerPointSlideExportResult result = exportSlidesToPng(QStringLiteral("/nonexistent.pptx"), QDir::tempPath(), nullptr, {});
        // The path does not exist, yet the blocked message comes back: the rule is checked before
        // the file is looked for.
        QCOMPARE(result.error, blocked);
        QString error;
        QVERIFY(renderPowerPointThumbnail(QStringLiteral("/nonexistent.pptx"), QSize(160, 90), &error).isNull());
        QCOMPARE(error, blocked);
        QCOMPARE(clock.pauseCount(), 0);

        // No session is assigned now but one is still unfinished, so the export waits its 30 s of
        // virtual time before it gives up.
        assignedNativeSessionCount() = 0;
        const qint64 before = clock.now.load();
        result = exportSlidesToPng(QStringLiteral("/nonexistent.pptx"), QDir::tempPath(), nullptr, {});
        QCOMPARE(result.error, blocked);
        QVERIFY(clock.now.load() - before >= 30000);
        QVERIFY(clock.now.load() - before < 30100);

        // The teardown ends within the wait: the export goes on (and meets the missing file).
        clock.pauses.clear();
        // Takes the place of the clock's own sleep: it moves the time on and, once past 5000, ends
        // the teardown from inside the wait. The time runs on from the export before and is not
        // reset.
        automationTiming().sleepMs = [&clock](int ms) {
            clock.now += ms;
            if (clock.now.load() > 5000)
                unfinishedNativeSessionCount() = 0;
        };
        result = exportSlidesToPng(QStringLiteral("/nonexistent.pptx"), QDir::tempPath(), nullptr, {});
        QCOMPARE(result.error, QStringLiteral("The PowerPoint file was not found."));
        // Back to zero, as a counter left above it would block conversions in whatever runs later
        // in this process.
        unfinishedNativeSessionCount() = 0;
        assignedNativeSessionCount() = 0;
        QCOMPARE(office->starts.load(), 1);
    }
};

QTEST_GUILESS_MAIN(AutomationTest)
#include "tst_automation.moc"
