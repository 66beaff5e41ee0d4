/*
 * Checks the operation dispatcher from outside: tests bind lambdas to actions on their own
 * ControllerOperations, invoke them, and compare the returned status, the handler's effects and
 * the log lines. A message handler installed once for the run collects log output in a
 * mutex-guarded list, which takeRecords empties and operationRecords narrows to the "OP " lines.
 * The list is also emptied before each test, so record counts belong to one test. Successful
 * requests for merged actions get their info lines late, after a quiet period or when the
 * dispatcher is destroyed, so those tests have to run the event loop or end the dispatcher's
 * scope.
 */
#include "operations/controlleroperations.h"
#include "operations/operationlog.h"

#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringList>
#include <QThread>
#include <QtTest>

#include <limits>

using namespace kelmar;

namespace {

// The level is kept beside the text because it is part of what is tested: info for a request and
// its success, warning for a refusal, debug for the single steps of a continuous action.
struct Record {
    QtMsgType type;
    QString text;
};

// Qt calls the message handler on the thread that logs, and wrongThread makes a request from a
// worker, so the list needs a lock.
QMutex s_recordsMutex;
QList<Record> s_records;

void captureMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    QMutexLocker lock(&s_recordsMutex);
    s_records.append({type, text});
}

// Swaps the list for an empty one under the lock, so a message is handed out once and none is lost
// between reading and clearing. Callers that need records from several calls must add them up
// themselves.
QList<Record> takeRecords()
{
    QMutexLocker lock(&s_recordsMutex);
    return std::exchange(s_records, {});
}

// Keeps the order of the lines and drops whatever else Qt logs in the meantime, so that exact
// counts can be compared.
QList<Record> operationRecords(const QList<Record>& records)
{
    QList<Record> result;
    for (const Record& record : records) {
        if (record.text.startsWith(QLatin1String("OP ")))
            result.append(record);
    }
    return result;
}

// An argument that counts how often it is formatted for the log.
struct CountedArgument {
    int value = 0;
};
// Shared by all CountedArgument values; a test sets it to zero before it counts.
int s_formatCount = 0;
// Streaming a QVariant that holds a CountedArgument ends up here, so the counter shows whether the
// dispatcher built the text of a log line, even if that line was then dropped.
QDebug operator<<(QDebug debug, const CountedArgument& argument)
{
    ++s_formatCount;
    return debug << argument.value;
}

// Supplies a member function for bindMember. The returned bool decides the status, and the
// counters show that the call took place even where the answer was false.
class Owner : public QObject {
public:
    int calls = 0;
    int lastValue = 0;
    bool take(int value)
    {
        ++calls;
        lastValue = value;
        return value >= 0;
    }
};

} // namespace

// Needed to carry the type in a QVariant. It specialises a Qt template and so has to stand outside
// the unnamed namespace.
Q_DECLARE_METATYPE(CountedArgument)

class ControllerOperationsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // From here on Qt's messages go to s_records instead of the console.
        qInstallMessageHandler(captureMessage);
        kelmar::setOperationDebugRecordsEnabled(false);
    }
    // Qt Test runs this before each test function and each data row, so a test may leave debug
    // records switched on without touching the next one.
    void init()
    {
        kelmar::setOperationDebugRecordsEnabled(false);
        // The result is dropped on purpose; the call is there to empty the list.
        takeRecords();
    }

    void catalogue()
    {
        // Fixed points in the numbering: an action inserted or removed ahead of one of them shifts
        // its number and fails here. With a count of 109, valid actions are 0 to 108.
        QCOMPARE(int(ControllerOperations::Count), 109);
        QCOMPARE(int(ControllerOperations::PlaylistBulk), 62);
        QCOMPARE(int(ControllerOperations::SetBgmVolume), 84);
        QCOMPARE(int(ControllerOperations::MacroTake), 88);
        QCOMPARE(int(ControllerOperations::BgmFadeOutConfigured), 108);
        QCOMPARE(ControllerOperations::actionName(0), QStringLiteral("AddFilesDialog"));
        QCOMPARE(ControllerOperations::actionName(106), QStringLiteral("SelectRelativeItem"));
        // The first number past the end and the first below zero must both give a name instead of
        // reading outside the table.
        QCOMPARE(ControllerOperations::actionName(109), QStringLiteral("Unknown"));
        QCOMPARE(ControllerOperations::actionName(-1), QStringLiteral("Unknown"));
        // The loop goes through the whole catalogue, so it fails for an action wrongly merged as
        // well as for one missing from this list. 84 is SetBgmVolume, as checked above.
        const QList<int> merged{14, 21, 41, 42, 43, 84};
        for (int action = 0; action < ControllerOperations::Count; ++action)
            QCOMPARE(ControllerOperations::isMergedAction(action), merged.contains(action));
    }

    // One ordinary request writes two info lines at once, joined by a shared id.
    void requestAndResultLines()
    {
        ControllerOperations operations;
        QObject owner;
        // The inner quotes test escaping: the context is itself quoted in the log line, so they
        // must come out with a backslash before them.
        operations.setContextProvider([] { return QStringLiteral("playlist=1 selected=12 \"q\""); });
        operations.bind(ControllerOperations::EditStepFrames, &owner, [](int) {});
        ControllerOperations::Result result;
        {
            // The source word applies only while this object lives. The block ends it before the
            // check that the word is back to "UI".
            OperationSourceScope scope("Shortcut");
            result = operations.invokeOperationWithInt(ControllerOperations::EditStepFrames, 5);
        }
        QCOMPARE(result.status, ControllerOperations::Invoked);
        QCOMPARE(QString::fromLatin1(currentOperationSource), QStringLiteral("UI"));
        const QList<Record> records = operationRecords(takeRecords());
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0].type, QtInfoMsg);
        // Two raw strings joined into one pattern, anchored at both ends so that an extra or
        // reordered field fails. The only group captures the id; \\" in the pattern stands for a
        // backslash followed by a quote in the text.
        static const QRegularExpression request(QStringLiteral(
            R"(^OP request id=(\d+) action=EditStepFrames requestedAt="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z" )"
            R"(source=Shortcut args=QList\(QVariant\(int, 5\)\) context="playlist=1 selected=12 \\"q\\""$)"));
        const QRegularExpressionMatch match = request.match(records[0].text);
        QVERIFY2(match.hasMatch(), qPrintable(records[0].text));
        QCOMPARE(records[1].type, QtInfoMsg);
        // The captured id is put into the second pattern, so a result line that carries another
        // request's id does not match.
        QVERIFY2(QRegularExpression(QStringLiteral("^OP result id=%1 status=Invoked elapsedMs=\\d+$")
                                        .arg(match.captured(1)))
                     .match(records[1].text)
                     .hasMatch(),
                 qPrintable(records[1].text));
    }

    void noContextProviderAndEmptyList()
    {
        ControllerOperations operations;
        QObject owner;
        operations.bind(ControllerOperations::TakeSelectedOnAir, &owner, [] {});
        QCOMPARE(operations.invokeOperationWithoutArguments(ControllerOperations::TakeSelectedOnAir).status,
                 ControllerOperations::Invoked);
        const QList<Record> records = operationRecords(takeRecords());
        QCOMPARE(records.size(), 2);
        // Without a provider the context is still written, as an empty quoted string, and missing
        // arguments as an empty list, so the line keeps the same fields.
        QVERIFY2(records[0].text.endsWith(QLatin1String(" source=UI args=QList() context=\"\"")),
                 qPrintable(records[0].text));
    }

    // Two numbers outside the catalogue and one valid action that has no handler; all three must
    // end in the same status.
    void unavailable_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("name");
        QTest::newRow("past the catalogue") << 109 << "Unknown";
        QTest::newRow("negative") << -1 << "Unknown";
        QTest::newRow("unbound") << int(ControllerOperations::OffAir) << "OffAir";
    }
    void unavailable()
    {
        QFETCH(int, action);
        QFETCH(QString, name);
        ControllerOperations operations;
        QObject owner;
        int guardCalls = 0;
        // OffAir gets a guard but no handler. The guard would allow the request and counts its
        // calls, so a count of zero shows that a missing handler is noticed before the guard is
        // asked.
        operations.setGuard(ControllerOperations::OffAir, &owner, [&] { return ++guardCalls > 0; });
        QCOMPARE(operations.invoke(ControllerOperations::Action(action), {}).status,
                 ControllerOperations::Unavailable);
        QCOMPARE(guardCalls, 0);
        // A request that finds no handler still leaves a full pair of lines, the second one as a
        // warning.
        const QList<Record> records = operationRecords(takeRecords());
        QCOMPARE(records.size(), 2);
        QVERIFY(records[0].text.contains(QStringLiteral(" action=%1 ").arg(name)));
        QCOMPARE(records[1].type, QtWarningMsg);
        QVERIFY(records[1].text.contains(QLatin1String("status=Unavailable")));
    }

    // Three bindings must be ignored: a null owner, an owner living in another thread, and a call
    // to bind from another thread. After them the action is still unbound, so they have not taken
    // the slot, and the first proper binding then holds against a second.
    void firstBindingWins()
    {
        ControllerOperations operations;
        QObject owner;
        QObject otherThreadOwner;
        QThread thread;
        // Moving the object is enough to change its thread affinity; the thread need not be
        // started.
        otherThreadOwner.moveToThread(&thread);
        QStringList calls;
        operations.bind(ControllerOperations::Exit, nullptr, [&] { calls << "null"; });
        operations.bind(ControllerOperations::Exit, &otherThreadOwner, [&] { calls << "other thread"; });
        QThread* worker = QThread::create([&] { operations.bind(ControllerOperations::Exit, &owner, [&] {
            calls << "worker";
        }); });
        worker->start();
        // Joining first makes it certain that the bind call is over, and that the QThread is no
        // longer running when it is deleted.
        QVERIFY(worker->wait(10000));
        delete worker;
        // Shows that none of the three calls above left a handler behind.
        QCOMPARE(operations.invoke(ControllerOperations::Exit, {}).status, ControllerOperations::Unavailable);
        operations.bind(ControllerOperations::Exit, &owner, [&] { calls << "first"; });
        operations.bind(ControllerOperations::Exit, &owner, [&] { calls << "second"; });
        // 109 is one past the last action; the call must have no effect on the valid binding.
        operations.bind(ControllerOperations::Action(109), &owner, [&] { calls << "outside"; });
        QCOMPARE(operations.invoke(ControllerOperations::Exit, {}).status, ControllerOperations::Invoked);
        QCOMPARE(calls, QStringList{"first"});
    }

    // Rows of four kinds: a type that QVariant could convert but the dispatcher must not, an
    // enumeration value out of range, a wrong number of arguments, and the right types in the
    // wrong order.
    void exactTypes_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QVariantList>("arguments");
        QTest::newRow("int for qlonglong") << int(ControllerOperations::EditSeek) << QVariantList{5};
        QTest::newRow("qulonglong for qlonglong")
            << int(ControllerOperations::EditSeek) << QVariantList{QVariant::fromValue(qulonglong(5))};
        QTest::newRow("int for an enumeration") << int(ControllerOperations::EditEndMode) << QVariantList{3};
        // The type is right here, only the value is not: Goto is 4, so 5 is the first value past
        // it.
        QTest::newRow("end mode past GOTO")
            << int(ControllerOperations::EditEndMode) << QVariantList{QVariant::fromValue(PlaylistEndMode(5))};
        QTest::newRow("negative end mode")
            << int(ControllerOperations::EditEndMode) << QVariantList{QVariant::fromValue(PlaylistEndMode(-1))};
        QTest::newRow("start mode past PLAY")
            << int(ControllerOperations::EditStartMode) << QVariantList{QVariant::fromValue(PlaylistStartMode(2))};
        QTest::newRow("int for an item id") << int(ControllerOperations::SelectItem) << QVariantList{7};
        QTest::newRow("argument for none") << int(ControllerOperations::TakeSelectedOnAir) << QVariantList{1};
        QTest::newRow("one of two")
            << int(ControllerOperations::EditFadeIn) << QVariantList{QVariant::fromValue(true)};
        QTest::newRow("swapped pair")
            << int(ControllerOperations::EditFadeIn)
            << QVariantList{QVariant::fromValue(qlonglong(500)), QVariant::fromValue(true)};
        QTest::newRow("string for a list")
            << int(ControllerOperations::AddFiles) << QVariantList{QStringLiteral("/tmp/a.mp4")};
        // 1.0f converts to double without loss and is refused all the same, because the stored
        // type decides, not the value.
        QTest::newRow("float for double")
            << int(ControllerOperations::ProgramPlaybackRate) << QVariantList{QVariant::fromValue(1.0f)};
    }
    void exactTypes()
    {
        QFETCH(int, action);
        QFETCH(QVariantList, arguments);
        ControllerOperations operations;
        QObject owner;
        int calls = 0;
        // Each action named in the rows has a handler, so a refusal can only come from the
        // arguments and not from a missing binding. All handlers share one counter, which must
        // stay at zero.
        operations.bind(ControllerOperations::EditSeek, &owner, [&](qlonglong) { ++calls; });
        operations.bind(ControllerOperations::EditEndMode, &owner, [&](PlaylistEndMode) { ++calls; });
        operations.bind(ControllerOperations::EditStartMode, &owner, [&](PlaylistStartMode) { ++calls; });
        operations.bind(ControllerOperations::SelectItem, &owner, [&](qulonglong) { ++calls; });
        operations.bind(ControllerOperations::TakeSelectedOnAir, &owner, [&] { ++calls; });
        operations.bind(ControllerOperations::EditFadeIn, &owner, [&](bool, qlonglong) { ++calls; });
        operations.bind(ControllerOperations::AddFiles, &owner, [&](const QStringList&) { ++calls; });
        operations.bind(ControllerOperations::ProgramPlaybackRate, &owner, [&](double) { ++calls; });
        // The spy must stay empty: arguments are checked before the operation is announced, so
        // listeners don't hear of a malformed request.
        QSignalSpy spy(&operations, &ControllerOperations::operationAboutToExecute);
        QCOMPARE(operations.invoke(ControllerOperations::Action(action), arguments).status,
                 ControllerOperations::InvalidArguments);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(calls, 0);
        const QList<Record> records = operationRecords(takeRecords());
        QCOMPARE(records.last().type, QtWarningMsg);
        QVERIFY(records.last().text.contains(QLatin1String("status=InvalidArguments")));
    }

    // Every argument shape of the catalogue reaches its handler with its value intact.
    void argumentShapes()
    {
        ControllerOperations operations;
        QObject owner;
        // Handlers append in call order, so one comparison at the end checks the values, the order
        // and that each handler ran once.
        QStringList seen;
        operations.bind(ControllerOperations::AddFiles, &owner,
                        [&](const QStringList& paths) { seen << paths.join('|'); });
        operations.bind(ControllerOperations::ProgramSeek, &owner,
                        [&](qlonglong ms) { seen << QString::number(ms); });
        operations.bind(ControllerOperations::ProgramPlaybackRate, &owner,
                        [&](double rate) { seen << QString::number(rate); });
        operations.bind(ControllerOperations::MasterMute, &owner, [&](bool on) { seen << (on ? "on" : "off"); });
        operations.bind(ControllerOperations::SelectItem, &owner,
                        [&](qulonglong id) { seen << QString::number(id); });
        operations.bind(ControllerOperations::EditEndMode, &owner,
                        [&](PlaylistEndMode mode) { seen << QString::number(int(mode)); });
        operations.bind(ControllerOperations::EditRepeat, &owner, [&](int count, PlaylistRepeatEndMode mode) {
            seen << QStringLiteral("%1/%2").arg(count).arg(int(mode));
        });
        operations.bind(ControllerOperations::TransferItem, &owner,
                        [&](qulonglong id, int playlist, int row, bool copy) {
                            // A bool passed to arg() is written as a number, so true shows up as 1
                            // in the expected text.
                            seen << QStringLiteral("%1/%2/%3/%4").arg(id).arg(playlist).arg(row).arg(copy);
                        });
        operations.bind(ControllerOperations::RenamePlaylist, &owner,
                        [&](int playlist, const QString& name) { seen << QStringLiteral("%1:%2").arg(playlist).arg(name); });
        operations.bind(ControllerOperations::MacroItemSettings, &owner,
                        [&](qulonglong id, const QJsonObject& settings) {
                            seen << QStringLiteral("%1:%2").arg(id).arg(settings.value("volume").toInt());
                        });
        operations.bind(ControllerOperations::MacroTake, &owner,
                        [&](qulonglong a, qulonglong b, bool c, bool d, qlonglong e) {
                            seen << QStringLiteral("%1/%2/%3/%4/%5").arg(a).arg(b).arg(c).arg(d).arg(e);
                        });

        // 18446744073709551614 fits neither a signed 64-bit integer nor, exactly, a double, so a
        // detour through either type would change the printed id.
        const qulonglong largestId = std::numeric_limits<qulonglong>::max() - 1;
        // 2 to the power of 40 is 1099511627776, which would be cut off if the time passed through
        // a 32-bit int.
        const qlonglong longTime = qlonglong(1) << 40;
        using CO = ControllerOperations;
        QCOMPARE(operations.invokeWith(CO::AddFiles, QStringList{"/a", "/b"}).status, CO::Invoked);
        QCOMPARE(operations.invokeWith(CO::ProgramSeek, longTime).status, CO::Invoked);
        QCOMPARE(operations.invokeWith(CO::ProgramPlaybackRate, 0.5).status, CO::Invoked);
        QCOMPARE(operations.invokeWith(CO::MasterMute, true).status, CO::Invoked);
        QCOMPARE(operations.invokeOperationWithULongLong(CO::SelectItem, largestId).status, CO::Invoked);
        QCOMPARE(operations.invokeOperationWithEndMode(CO::EditEndMode, PlaylistEndMode::Goto).status, CO::Invoked);
        QCOMPARE(operations.invokeWith(CO::EditRepeat, 3, PlaylistRepeatEndMode::Next).status, CO::Invoked);
        QCOMPARE(operations.invokeWith(CO::TransferItem, qulonglong(9), 2, 4, true).status, CO::Invoked);
        QCOMPARE(operations.invokeWith(CO::RenamePlaylist, 2, QStringLiteral("News")).status, CO::Invoked);
        // This overload takes the source word as its first argument, ahead of the action.
        QCOMPARE(operations
                     .invokeOperationWithItemSettings("Macro", CO::MacroItemSettings, qulonglong(4),
                                                      QJsonObject{{"volume", -30}})
                     .status,
                 CO::Invoked);
        QCOMPARE(operations
                     .invokeOperationWithMacroTake("Macro", CO::MacroTake, qulonglong(1), qulonglong(2), true, false,
                                                   qlonglong(1500))
                     .status,
                 CO::Invoked);
        // Enumerations appear as numbers: the sixth entry, 4, is Goto, and in 3/2 the count is 3
        // and the mode Next is 2.
        QCOMPARE(seen, (QStringList{"/a|/b", QString::number(longTime), "0.5", "on", QString::number(largestId), "4",
                                    "3/2", "9/2/4/1", "2:News", "4:-30", "1/2/1/0/1500"}));
    }

    // A handler's return value sets the status: true gives Invoked, false gives Rejected, and a
    // Result is passed on as it is. Handlers returning void, used in other tests, count as
    // Invoked.
    void handlerResults()
    {
        ControllerOperations operations;
        Owner owner;
        operations.bindMember(ControllerOperations::EditStepFrames, &owner, &Owner::take);
        operations.bind(ControllerOperations::EditPlay, &owner,
                        [] { return ControllerOperations::Result{ControllerOperations::Unavailable}; });
        QCOMPARE(operations.invokeOperationWithInt(ControllerOperations::EditStepFrames, 4).status,
                 ControllerOperations::Invoked);
        QCOMPARE(operations.invokeOperationWithInt(ControllerOperations::EditStepFrames, -1).status,
                 ControllerOperations::Rejected);
        QCOMPARE(owner.calls, 2);
        // The refused value reached the handler. Rejected here means that the handler ran and said
        // no, whereas a guard's refusal keeps it from running.
        QCOMPARE(owner.lastValue, -1);
        QCOMPARE(operations.invoke(ControllerOperations::EditPlay, {}).status, ControllerOperations::Unavailable);
    }

    void guards()
    {
        ControllerOperations operations;
        QObject owner;
        int handlerCalls = 0;
        bool allow = false;
        operations.bind(ControllerOperations::OffAir, &owner, [&] { ++handlerCalls; });
        // The guard reads allow through a reference, so changing the variable below changes the
        // next answer without setting a new guard.
        operations.setGuard(ControllerOperations::OffAir, &owner, [&] { return allow; });
        QSignalSpy spy(&operations, &ControllerOperations::operationAboutToExecute);
        QCOMPARE(operations.invoke(ControllerOperations::OffAir, {}).status, ControllerOperations::Rejected);
        // A refusal by the guard happens before the announcement, so neither the listener nor the
        // handler sees the request.
        QCOMPARE(spy.count(), 0);
        QCOMPARE(handlerCalls, 0);
        allow = true;
        QCOMPARE(operations.invoke(ControllerOperations::OffAir, {}).status, ControllerOperations::Invoked);
        QCOMPARE(spy.count(), 1);
        // The signal carries the action, the arguments and the source, in that order; index 2 is
        // the source, "UI" because no scope is active.
        QCOMPARE(spy.at(0).at(0).value<ControllerOperations::Action>(), ControllerOperations::OffAir);
        QCOMPARE(spy.at(0).at(2).toString(), QStringLiteral("UI"));
        QCOMPARE(handlerCalls, 1);
    }

    // The guard is asked a second time after the signal, because a listener may change the state
    // it depends on. It allows the request at first, the listener then withdraws permission, and
    // the handler must not run although the operation was announced.
    void guardRefusesAfterAnnouncement()
    {
        ControllerOperations operations;
        QObject owner;
        int handlerCalls = 0;
        bool allow = true;
        operations.bind(ControllerOperations::ToggleFtb, &owner, [&] { ++handlerCalls; });
        operations.setGuard(ControllerOperations::ToggleFtb, &owner, [&] { return allow; });
        int announcements = 0;
        // Sender and receiver share a thread, so the slot runs during the emit. A queued slot
        // would clear allow only after the request had finished.
        connect(&operations, &ControllerOperations::operationAboutToExecute, this, [&] {
            ++announcements;
            allow = false;
        });
        QCOMPARE(operations.invoke(ControllerOperations::ToggleFtb, {}).status, ControllerOperations::Rejected);
        QCOMPARE(announcements, 1);
        QCOMPARE(handlerCalls, 0);
    }

    void ownerGoneAndDisabled()
    {
        ControllerOperations operations;
        // On the heap so that it can be destroyed while the dispatcher is still in use.
        auto* owner = new QObject;
        QObject survivor;
        operations.bind(ControllerOperations::EditPlay, owner, [] {});
        operations.bind(ControllerOperations::EditPause, &survivor, [] {});
        // Destroying an owner makes its own action unavailable; the action bound to survivor goes
        // on working.
        delete owner;
        QCOMPARE(operations.invoke(ControllerOperations::EditPlay, {}).status, ControllerOperations::Unavailable);
        QCOMPARE(operations.invoke(ControllerOperations::EditPause, {}).status, ControllerOperations::Invoked);
        // After this even an action with a live owner and a handler is answered with Unavailable.
        operations.disable();
        QCOMPARE(operations.invoke(ControllerOperations::EditPause, {}).status, ControllerOperations::Unavailable);
    }

    // A request from another thread is refused and logged, but neither the handler nor the context
    // provider may run there, since both belong to the dispatcher's thread.
    void wrongThread()
    {
        ControllerOperations operations;
        QObject owner;
        int calls = 0;
        int providerCalls = 0;
        operations.setContextProvider([&] {
            ++providerCalls;
            return QStringLiteral("playlist=1");
        });
        operations.bind(ControllerOperations::SetMasterVolume, &owner, [&](int) { ++calls; });
        ControllerOperations::Result result;
        // The worker writes result and the test reads it only after wait() has returned, so the
        // two accesses cannot overlap.
        QThread* worker = QThread::create(
            [&] { result = operations.invokeOperationWithInt(ControllerOperations::SetMasterVolume, -100); });
        worker->start();
        QVERIFY(worker->wait(10000));
        delete worker;
        QCOMPARE(result.status, ControllerOperations::WrongThread);
        QCOMPARE(calls, 0);
        QCOMPARE(providerCalls, 0);
        const QList<Record> records = operationRecords(takeRecords());
        QCOMPARE(records.size(), 2);
        // Volume changes are merged when they succeed, but a refused one is logged at once at info
        // and warning level, even with debug records off.
        QCOMPARE(records[0].type, QtInfoMsg);
        QVERIFY2(records[0].text.endsWith(QLatin1String("context=\"\"")), qPrintable(records[0].text));
        QCOMPARE(records[1].type, QtWarningMsg);
        QVERIFY(records[1].text.contains(QLatin1String("status=WrongThread")));
        // Runs the event loop for a while to show that the refused value was not also kept for a
        // late merged record.
        QTest::qWait(300);
        QVERIFY(operationRecords(takeRecords()).isEmpty());
    }

    // The source is taken from the word given with the call, else from the innermost scope on the
    // same thread, else it is "UI".
    void sourceWordsPerThread()
    {
        ControllerOperations operations;
        QObject owner;
        QStringList sources;
        connect(&operations, &ControllerOperations::operationAboutToExecute, this,
                [&](ControllerOperations::Action, const QVariantList&, const QString& source) { sources << source; });
        operations.bind(ControllerOperations::EditPlay, &owner, [] {});
        {
            OperationSourceScope outer("Menu");
            // The explicit word holds for this one call; the next request is back to the scope's
            // "Menu".
            operations.invokeOperationWithoutArguments("MIDI", ControllerOperations::EditPlay);
            operations.invoke(ControllerOperations::EditPlay, {});
            const char* seenOnWorker = nullptr;
            // The worker starts while the "Menu" scope is open here and must still see "UI". The
            // pointer is read after the thread has been deleted, so the word it points to has to
            // outlive the thread.
            QThread* worker = QThread::create([&] { seenOnWorker = currentOperationSource; });
            worker->start();
            QVERIFY(worker->wait(10000));
            delete worker;
            QCOMPARE(QString::fromLatin1(seenOnWorker), QStringLiteral("UI"));
        }
        operations.invoke(ControllerOperations::EditPlay, {});
        QCOMPARE(sources, (QStringList{"MIDI", "Menu", "UI"}));
    }

    // A handler may issue a request of its own. The id is given out before the handler runs, so if
    // the outer request has id 7 the lines carry 7, 8, 8, 7: both requests first, then the inner
    // result, then the outer one.
    void nestedRequests()
    {
        ControllerOperations operations;
        QObject owner;
        operations.bind(ControllerOperations::EditPlay, &owner, [] {});
        // Returns the inner Result, so the outer status is that of the nested request.
        operations.bind(ControllerOperations::EditLoadSelected, &owner, [&] {
            return operations.invoke(ControllerOperations::EditPlay, {});
        });
        QCOMPARE(operations.invoke(ControllerOperations::EditLoadSelected, {}).status, ControllerOperations::Invoked);
        const QList<Record> records = operationRecords(takeRecords());
        QCOMPARE(records.size(), 4);
        static const QRegularExpression idPattern(QStringLiteral(" id=(\\d+) "));
        const quint64 outer = idPattern.match(records[0].text).captured(1).toULongLong();
        QVERIFY(records[0].text.startsWith(QStringLiteral("OP request id=%1 action=EditLoadSelected").arg(outer)));
        QVERIFY(records[1].text.startsWith(QStringLiteral("OP request id=%1 action=EditPlay").arg(outer + 1)));
        QVERIFY(records[2].text.startsWith(QStringLiteral("OP result id=%1 ").arg(outer + 1)));
        QVERIFY(records[3].text.startsWith(QStringLiteral("OP result id=%1 ").arg(outer)));
    }

    // The merged info pair must be the same in both rows; the debug switch only adds lines for the
    // single steps.
    void mergedBurst_data()
    {
        QTest::addColumn<bool>("debug");
        QTest::newRow("debug off") << false;
        QTest::newRow("debug on") << true;
    }
    void mergedBurst()
    {
        QFETCH(bool, debug);
        kelmar::setOperationDebugRecordsEnabled(debug);
        ControllerOperations operations;
        QObject owner;
        operations.bind(ControllerOperations::SetMasterVolume, &owner, [](int) {});
        // Sends -200 up to -181, each accepted. The 10 ms pauses let the event loop run, yet are
        // short enough that the burst counts as one operation.
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(operations.invokeOperationWithInt(ControllerOperations::SetMasterVolume, -200 + i).status,
                     ControllerOperations::Invoked);
            QTest::qWait(10);
        }
        QList<Record> records = operationRecords(takeRecords());
        int debugRecords = 0;
        for (const Record& record : records) {
            // No info line may appear while the burst is going on.
            QCOMPARE(record.type, QtDebugMsg);
            ++debugRecords;
        }
        // 20 requests with a request and a result line each make 40.
        QCOMPARE(debugRecords, debug ? 40 : 0);
        records.clear();
        // Each poll takes the new records away from the shared list, so they are added to records
        // before the size is checked; otherwise a pair split over two polls would never be seen as
        // two.
        QTRY_VERIFY_WITH_TIMEOUT((records += operationRecords(takeRecords()), records.size() >= 2), 5000);
        // Waits on after the pair has arrived, so that a second merged record would show up in the
        // count.
        QTest::qWait(400);
        records += operationRecords(takeRecords());
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0].type, QtInfoMsg);
        // Only the last value is kept: -200 + 19 = -181.
        QVERIFY2(records[0].text.contains(QLatin1String("args=QList(QVariant(int, -181))")), qPrintable(records[0].text));
        QVERIFY(records[0].text.endsWith(QLatin1String(" (last value in continuous operation)")));
        QCOMPARE(records[1].type, QtInfoMsg);
        QVERIFY(records[1].text.contains(QLatin1String("status=Invoked")));
        static const QRegularExpression idPattern(QStringLiteral(" id=(\\d+) "));
        // Both lines of the merged record share one id, as with an ordinary request.
        QCOMPARE(idPattern.match(records[0].text).captured(1), idPattern.match(records[1].text).captured(1));
    }

    // With debug records dropped, a fader burst formats its arguments once, for the merged record.
    void debugLinesNotFormattedWhenDropped()
    {
        ControllerOperations operations;
        QObject owner;
        operations.bind(ControllerOperations::SetItemVolume, &owner, [](CountedArgument) {});
        s_formatCount = 0;
        // No event loop runs between these calls, so the count checked right after them covers the
        // requests alone.
        for (int i = 0; i < 50; ++i)
            operations.invokeWith(ControllerOperations::SetItemVolume, CountedArgument{i});
        QCOMPARE(s_formatCount, 0);
        // Waiting runs the event loop until the merged record is written. That formats one
        // argument, the last of the 50, with value 49.
        QTRY_COMPARE_WITH_TIMEOUT(s_formatCount, 1, 5000);
        const QList<Record> records = operationRecords(takeRecords());
        QCOMPARE(records.size(), 2);
        QVERIFY2(records[0].text.contains(QLatin1String("49")), qPrintable(records[0].text));

        kelmar::setOperationDebugRecordsEnabled(true);
        s_formatCount = 0;
        operations.invokeWith(ControllerOperations::SetItemVolume, CountedArgument{7});
        // Checked straight after the call, so the one formatting is that of the debug request
        // line; the merged record has yet to come.
        QCOMPARE(s_formatCount, 1);
    }

    // A refused step within a continuous action must not vanish in the merge or replace the last
    // good value. Here -10 is accepted and held back, while 100 exceeds the handler's limit of 60
    // and is logged at once with its own pair.
    void refusedMergedRequest()
    {
        ControllerOperations operations;
        QObject owner;
        operations.bind(ControllerOperations::SetMasterVolume, &owner, [](int value) { return value <= 60; });
        QCOMPARE(operations.invokeOperationWithInt(ControllerOperations::SetMasterVolume, -10).status,
                 ControllerOperations::Invoked);
        QVERIFY(operationRecords(takeRecords()).isEmpty());
        QCOMPARE(operations.invokeOperationWithInt(ControllerOperations::SetMasterVolume, 100).status,
                 ControllerOperations::Rejected);
        QList<Record> records = operationRecords(takeRecords());
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0].type, QtInfoMsg);
        QVERIFY(records[0].text.contains(QLatin1String("QVariant(int, 100)")));
        // The note about the last value belongs to merged records only.
        QVERIFY(!records[0].text.contains(QLatin1String("(last")));
        QCOMPARE(records[1].type, QtWarningMsg);
        // After the quiet period the held value comes out, still -10 and not the refused 100.
        QTest::qWait(400);
        records = operationRecords(takeRecords());
        QCOMPARE(records.size(), 2);
        QVERIFY(records[0].text.contains(QLatin1String("QVariant(int, -10)")));
    }

    // A value still waiting when the dispatcher is destroyed must be written then, or the end of a
    // seek would be missing from the log.
    void flushAtShutdown()
    {
        {
            ControllerOperations operations;
            // Declared after the dispatcher and so destroyed before it; the pending record has to
            // be written with its owner already gone.
            QObject owner;
            operations.bind(ControllerOperations::EditSeek, &owner, [](qlonglong) {});
            operations.invokeWith(ControllerOperations::EditSeek, qlonglong(12000));
            // Shorter than the quiet period, so the value is still waiting when the block ends.
            QTest::qWait(100);
            QVERIFY(operationRecords(takeRecords()).isEmpty());
        }
        const QList<Record> records = operationRecords(takeRecords());
        QCOMPARE(records.size(), 2);
        // The closing note differs from that of a normal merged record, which tells the two cases
        // apart in a log.
        QVERIFY2(records[0].text.endsWith(QLatin1String("QList(QVariant(qlonglong, 12000)) context=\"\" (last continuous value at shutdown)")),
                 qPrintable(records[0].text));
        QVERIFY(records[1].text.startsWith(QLatin1String("OP result id=")));
    }
};

// A core application is enough: the tests need its event loop for the waits and merged records,
// but no display.
QTEST_GUILESS_MAIN(ControllerOperationsTest)
#include "tst_controlleroperations.moc"
