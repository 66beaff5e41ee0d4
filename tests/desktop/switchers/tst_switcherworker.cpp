/*
 * Exercises a worker that owns a switcher driver on its own thread, while the test thread holds a
 * facade made by createAsyncSwitcher(). Calls on the facade are accepted or refused at once and
 * their outcome comes back later as signals, so the tests wait with qWaitFor() instead of looking
 * directly after a call. The drivers come from a replaceable global factory: one kind is the real
 * LAN driver talking to a loopback peer and logging its threads, the other answers without a
 * network. A test that reads the log for destructions first stops the worker and waits for its
 * thread to end.
 */
#include "support/vr50hdpeer.h"
#include "switcherdevicespies.h"
#include "switchertestplayout.h"
#include "switchers/rolandvr50hdlanswitcher.h"
#include "switchers/switcherworker.h"

#include <QThread>
#include <QtTest>

#include <memory>
#include <mutex>
#include <set>

using namespace kelmar;
using kelmar::test::SwitcherDeviceSpies;
using kelmar::test::Vr50HdPeer;
using kelmar::test::vr50HdSettings;

namespace {

// The threads the drivers were made, called, destroyed and signalling on, from any thread.
struct ThreadLog {
    // Guards the fields below, since the test thread and the worker thread both use them. It is
    // not recursive: note() must not be called with the lock held.
    std::mutex mutex;
    std::set<QThread*> threads;
    int created = 0;
    // destroyed and destroyedOn are read without the lock, so read them after waitForThreadEnd()
    // has succeeded.
    int destroyed = 0;
    QThread* destroyedOn = nullptr;

    void note()
    {
        const std::lock_guard lock(mutex);
        threads.insert(QThread::currentThread());
    }
    std::set<QThread*> seen()
    {
        const std::lock_guard lock(mutex);
        return threads;
    }
    int createdCount()
    {
        const std::lock_guard lock(mutex);
        return created;
    }
};

// The real LAN driver, noting the thread of every call it gets and every signal it gives.
class CheckedLanSwitcher : public RolandVr50HdLanSwitcher {
public:
    CheckedLanSwitcher(const SwitcherControlSettings& settings, bool follow, QObject* parent,
                       std::shared_ptr<ThreadLog> log)
        : RolandVr50HdLanSwitcher(settings.vr50HdHost, settings.vr50HdPort, follow, parent), log(log)
    {
        log->note();
        ThreadLog* noted = log.get();
        // Direct connections run the lambda on the thread that emits. The default kind would move
        // a signal from a foreign thread over to this object's own thread and so hide it from the
        // log.
        connect(this, &SwitcherDevice::errorOccurred, this, [noted] { noted->note(); }, Qt::DirectConnection);
        connect(this, &SwitcherDevice::connectionOpened, this, [noted] { noted->note(); }, Qt::DirectConnection);
        connect(this, &SwitcherDevice::diagnosticEvent, this, [noted] { noted->note(); }, Qt::DirectConnection);
        connect(this, &SwitcherDevice::programInputChanged, this, [noted] { noted->note(); }, Qt::DirectConnection);
    }
    ~CheckedLanSwitcher() override
    {
        // Counts and records under one lock, without note(), which would lock the mutex a second
        // time.
        const std::lock_guard lock(log->mutex);
        ++log->destroyed;
        log->destroyedOn = QThread::currentThread();
    }
    bool open(QString* error) override
    {
        log->note();
        return RolandVr50HdLanSwitcher::open(error);
    }
    void close() override
    {
        log->note();
        RolandVr50HdLanSwitcher::close();
    }
    bool setProgramInput(qint32 sourceNumber, QString* error) override
    {
        log->note();
        return RolandVr50HdLanSwitcher::setProgramInput(sourceNumber, error);
    }
    bool setFadeToBlack(bool active, QString* error) override
    {
        log->note();
        return RolandVr50HdLanSwitcher::setFadeToBlack(active, error);
    }

private:
    // Shared: a driver may still be destroyed on the worker thread after its test has ended.
    std::shared_ptr<ThreadLog> log;
};

// A driver that is ready at once or refuses to open, as a synchronous driver does.
class InstantSwitcher : public SwitcherDevice {
public:
    InstantSwitcher(bool opens, QObject* parent) : SwitcherDevice(parent), opens(opens) {}
    // Returns its result without emitting connectionOpened; the tests expect that signal from the
    // facade all the same.
    bool open(QString* error) override
    {
        if (!opens && error)
            *error = QStringLiteral("No such switcher.");
        return opens;
    }
    void close() override {}
    // Refuses every request. It writes to error unconditionally, so the caller has to pass a valid
    // pointer.
    bool setProgramInput(qint32, QString* error) override
    {
        *error = QStringLiteral("Input 9 is not wired.");
        return false;
    }
    bool setFadeToBlack(bool, QString*) override { return true; }
    QString statusText() const override { return QStringLiteral("Instant switcher"); }

private:
    bool opens;
};

bool waitForThreadEnd(const SwitcherWorker& worker)
{
    return QTest::qWaitFor([&] { return worker.isThreadFinished(); }, 10000);
}

} // namespace

class SwitcherWorkerTest : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<ThreadLog> log;

    void installCheckedLan()
    {
        // The factory holds its own reference to the log, so a driver made late still has one to
        // write to.
        setSwitcherDriverFactory([log = log](const SwitcherControlSettings& settings, bool follow, QObject* parent) {
            {
                // The lock ends with this block because the constructor below calls note(), which
                // takes the same mutex; holding it would deadlock.
                const std::lock_guard lock(log->mutex);
                ++log->created;
            }
            return new CheckedLanSwitcher(settings, follow, parent, log);
        });
    }

private slots:
    void init() { log = std::make_shared<ThreadLog>(); }
    void cleanup()
    {
        // The factory is global, so it is emptied to keep this test's driver out of the next one.
        // Drivers that still exist keep the log through their own reference.
        setSwitcherDriverFactory({});
        log.reset();
    }

    void theDriverLivesOnTheWorkerThread()
    {
        installCheckedLan();
        Vr50HdPeer device;
        auto worker = std::make_shared<SwitcherWorker>();
        std::unique_ptr<SwitcherDevice> facade(createAsyncSwitcher(worker, vr50HdSettings(device.peer.port()), true, nullptr));
        SwitcherDeviceSpies spies(facade.get());
        std::set<QThread*> receivedOn;
        connect(facade.get(), &SwitcherDevice::diagnosticEvent, this, [&] { receivedOn.insert(QThread::currentThread()); });
        connect(facade.get(), &SwitcherDevice::connectionOpened, this, [&] { receivedOn.insert(QThread::currentThread()); });

        QVERIFY(facade->open(nullptr));
        QVERIFY(QTest::qWaitFor([&] { return !spies.opened.isEmpty(); }, 10000));
        QCOMPARE(spies.opened.first(),
                 (QVariantList{true, QStringLiteral("VR-50HD MK II LAN 127.0.0.1:%1").arg(device.peer.port())}));
        QVERIFY(facade->setProgramInput(3, nullptr));
        // Inputs count from 1 in the interface and from 0 on the wire, so input 3 is sent as
        // PGM:2.
        QVERIFY(device.peer.waitForCommand("PGM:2;"));
        QVERIFY(facade->setFadeToBlack(true, nullptr));
        QVERIFY(device.peer.waitForCommand("FDE:1;"));
        // The same offset the other way: the peer reporting program 0 must arrive as input 1.
        device.program = 0;
        QVERIFY(QTest::qWaitFor([&] { return !spies.changed.isEmpty(); }, 10000));
        QCOMPARE(spies.changed.first().at(0).toInt(), 1);
        facade->close();
        worker->stop();
        QVERIFY(waitForThreadEnd(*worker));

        QCOMPARE(log->createdCount(), 1);
        QCOMPARE(log->destroyed, 1);
        // One entry means that the constructor, the calls and the signals of the driver ran on the
        // worker's thread and on no other.
        QCOMPARE(log->seen(), (std::set<QThread*>{worker->workerThread()}));
        QCOMPARE(receivedOn, (std::set<QThread*>{QThread::currentThread()}));
    }

    void anFtbRequestWhileConnectingIsSkipped()
    {
        installCheckedLan();
        Vr50HdPeer device;
        // The peer stays silent on the VER; query, which holds the connection in its handshake
        // until the answer is sent by hand below.
        device.answerIdentity = false;
        auto worker = std::make_shared<SwitcherWorker>();
        std::unique_ptr<SwitcherDevice> facade(createAsyncSwitcher(worker, vr50HdSettings(device.peer.port()), false, nullptr));
        SwitcherDeviceSpies spies(facade.get());
        QVERIFY(facade->open(nullptr));
        QVERIFY(device.peer.waitForCommand("VER;"));
        // The facade accepts the request, as it does not wait for the driver; the refusal shows up
        // later as a SKIPPED event.
        QVERIFY(facade->setFadeToBlack(true, nullptr));
        QVERIFY(QTest::qWaitFor([&] { return spies.count("SKIPPED") > 0; }, 10000));
        QCOMPARE(spies.details("SKIPPED"), QStringList{"FTB request skipped: connection not ready."});

        device.peer.send("\x02VER:VR-50HDMK2,1.02;");
        QVERIFY(QTest::qWaitFor([&] { return !spies.opened.isEmpty(); }, 10000));
        QVERIFY(spies.opened.first().at(0).toBool());
        // A later request goes out; the skipped one would have gone before it.
        QVERIFY(facade->setProgramInput(2, nullptr));
        QVERIFY(device.peer.waitForCommand("PGM:1;"));
        QVERIFY(device.commandsStartingWith("FDE:").isEmpty());
        QCOMPARE(spies.count("SKIPPED"), 1);
        QVERIFY(spies.errors.isEmpty());
    }

    void synchronousDrivers_data()
    {
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QVariantList>("opened");
        QTest::newRow("opens") << true << QVariantList{true, "Instant switcher"};
        QTest::newRow("refuses") << false << QVariantList{false, "No such switcher."};
    }
    void synchronousDrivers()
    {
        QFETCH(bool, opens);
        QFETCH(QVariantList, opened);
        setSwitcherDriverFactory([opens](const SwitcherControlSettings&, bool, QObject* parent) {
            return new InstantSwitcher(opens, parent);
        });
        auto worker = std::make_shared<SwitcherWorker>();
        std::unique_ptr<SwitcherDevice> facade(createAsyncSwitcher(worker, SwitcherControlSettings(), false, nullptr));
        SwitcherDeviceSpies spies(facade.get());
        QVERIFY(facade->open(nullptr));
        QVERIFY(QTest::qWaitFor([&] { return !spies.opened.isEmpty(); }, 10000));
        QCOMPARE(spies.opened.first(), opened);
        // Returns true even if the driver refused to open: it tells that the request was taken,
        // not that it was carried out.
        QVERIFY(facade->setProgramInput(9, nullptr));
        if (opens) {
            // A refused request comes back as the driver's reason.
            QVERIFY(QTest::qWaitFor([&] { return !spies.errors.isEmpty(); }, 10000));
            QCOMPARE(spies.errors.first().at(0).toString(), QStringLiteral("Input 9 is not wired."));
        } else {
            QVERIFY(QTest::qWaitFor([&] { return spies.count("SKIPPED") == 1; }, 10000));
            QCOMPARE(spies.details("SKIPPED"), QStringList{"Input request skipped: connection not ready."});
        }
    }

    void openThenCloseAtOnceMakesNoDriver()
    {
        installCheckedLan();
        Vr50HdPeer device;
        auto worker = std::make_shared<SwitcherWorker>();
        std::unique_ptr<SwitcherDevice> facade(createAsyncSwitcher(worker, vr50HdSettings(device.peer.port()), true, nullptr));
        SwitcherDeviceSpies spies(facade.get());
        QVERIFY(facade->open(nullptr));
        // Closes before any wait, then once more to show that a repeated close is harmless. From
        // here on the facade refuses requests itself.
        facade->close();
        facade->close();
        QVERIFY(!facade->setProgramInput(1, nullptr));
        QVERIFY(!facade->setFadeToBlack(true, nullptr));
        worker->stop();
        QVERIFY(waitForThreadEnd(*worker));
        // Delivers signals still queued for this thread, so that the empty spies below show that
        // none arrive late.
        QCoreApplication::processEvents();
        QCOMPARE(log->createdCount(), 0);
        QCOMPARE(device.peer.connectionCount(), 0);
        QVERIFY(spies.opened.isEmpty());
        QVERIFY(spies.events.isEmpty());
    }

    void aDestructionPostedBeforeStopRunsOnTheWorker()
    {
        installCheckedLan();
        Vr50HdPeer device;
        auto worker = std::make_shared<SwitcherWorker>();
        QThread* workerThread = worker->workerThread();
        {
            // Leaving this block destroys the spies and then the facade, whose driver has to be
            // destroyed on the worker. stop() follows at once, so it must let that work finish
            // before the thread ends.
            std::unique_ptr<SwitcherDevice> facade(
                createAsyncSwitcher(worker, vr50HdSettings(device.peer.port()), true, nullptr));
            SwitcherDeviceSpies spies(facade.get());
            QVERIFY(facade->open(nullptr));
            QVERIFY(QTest::qWaitFor([&] { return !spies.opened.isEmpty(); }, 10000));
        }
        worker->stop();
        worker->stop();
        QVERIFY(worker->isStopping());
        QVERIFY(waitForThreadEnd(*worker));
        QCOMPARE(log->destroyed, 1);
        QCOMPARE(log->destroyedOn, workerThread);
        // The thread and its context are gone; a late stop must not reach them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        worker->stop();
        worker.reset();
    }
};

QTEST_GUILESS_MAIN(SwitcherWorkerTest)
#include "tst_switcherworker.moc"
