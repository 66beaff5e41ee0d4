/*
 * Exercises device discovery, which runs an enumerator in the background and hands its device list
 * over through takeDevices. The tests hold a run open with a shared Gate, so they decide when it
 * finishes and can check what start, takeDevices and the destructor do meanwhile. Two of them skip
 * the background run: they check how port lists become device ids and what a slow enumeration
 * logs. The same executable also plays the child process of the exit test: main looks for an
 * environment variable before it creates the application, and then only starts one slow run and
 * returns.
 */
#include "midi/scriptedmidibackend.h"
#include "operations/mididevicediscovery.h"

#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <thread>

using kelmar::MidiDeviceDiscovery;
using Device = kelmar::MidiControlInput::Device;
using kelmar::midi::MidiInputPort;

namespace {

// An enumerator that waits until the test lets it finish.
struct Gate {
    // Guards open. calls is atomic instead, because the test thread reads it while an enumerator
    // may be counting.
    std::mutex mutex;
    std::condition_variable condition;
    bool open = false;
    std::atomic<int> calls{0};
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        condition.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex);
        // The predicate makes the order of release and wait irrelevant: an enumerator that arrives
        // after the release passes at once. Nothing closes the gate again, so later runs in the
        // same test are not held.
        condition.wait(lock, [this] { return open; });
    }
};

// Answers with the ports scripted through setPorts, after a delay the test can raise to make an
// enumeration count as slow.
class SlowBackend : public kelmar::midi::ScriptedMidiBackend {
public:
    QList<MidiInputPort> listPorts() override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        return ScriptedMidiBackend::listPorts();
    }
    int delayMs = 0;
};

QStringList s_messages;
// Qt calls a message handler on whichever thread logs, so the list needs a lock.
QMutex s_messagesMutex;
void capture(QtMsgType, const QMessageLogContext&, const QString& text)
{
    QMutexLocker lock(&s_messagesMutex);
    s_messages << text;
}

// Polls until a list is waiting; the list is kept once taken.
std::optional<QList<Device>> waitForDevices(MidiDeviceDiscovery& discovery)
{
    // Stays empty if nothing arrives within 5 seconds. A list without devices still counts as
    // arrived, so callers check the optional first and its size afterwards.
    std::optional<QList<Device>> devices;
    QElapsedTimer elapsed;
    elapsed.start();
    while (!devices && elapsed.elapsed() < 5000) {
        devices = discovery.takeDevices();
        if (!devices)
            QTest::qWait(5);
    }
    return devices;
}

} // namespace

class MidiDeviceDiscoveryTest : public QObject {
    Q_OBJECT
private slots:
    void identifiers()
    {
        // An id is a JSON array of the port name and its occurrence among ports of exactly the
        // same name, counted in list order. The second "Pad" gets 1 although "Keys" lies between,
        // and "pad" starts at 0 because case matters. The port number is carried along but is not
        // part of the id.
        const QList<Device> devices = MidiDeviceDiscovery::devicesFromPorts(
            {{"Pad", 3}, {"Keys \"88\"", 4}, {"Pad", 9}, {"pad", 10}});
        QCOMPARE(devices, (QList<Device>{{"[\"Pad\",0]", "Pad", 3},
                                         {"[\"Keys \\\"88\\\"\",0]", "Keys \"88\"", 4},
                                         {"[\"Pad\",1]", "Pad", 9},
                                         {"[\"pad\",0]", "pad", 10}}));
        // The first of two identical devices is unplugged: the other becomes occurrence 0.
        QCOMPARE(MidiDeviceDiscovery::devicesFromPorts({{"Pad", 9}}), (QList<Device>{{"[\"Pad\",0]", "Pad", 9}}));
        QVERIFY(MidiDeviceDiscovery::devicesFromPorts({}).isEmpty());
    }

    void enumeratesTheBackend()
    {
        auto backend = std::make_shared<SlowBackend>();
        backend->setPorts({{"Pad", 65536}, {"Pad", 131072}});
        kelmar::midi::setCurrentMidiBackend(backend);
        QCOMPARE(MidiDeviceDiscovery::enumerateDevices().size(), 2);
        QCOMPARE(MidiDeviceDiscovery::enumerateDevices().at(1).id, QStringLiteral("[\"Pad\",1]"));

        // Installed only now, so whatever the two calls above log is not counted.
        qInstallMessageHandler(capture);
        MidiDeviceDiscovery::enumerateDevices();
        // The run without a delay must stay silent and the one of 260 ms must log, which makes
        // exactly one message for the two calls.
        backend->delayMs = 260;
        MidiDeviceDiscovery::enumerateDevices();
        // Put back before the checks, so that their own output does not land in s_messages.
        qInstallMessageHandler(nullptr);
        kelmar::midi::setCurrentMidiBackend(nullptr);
        QCOMPARE(s_messages.size(), 1);
        QVERIFY2(QRegularExpression("^MIDI device enumeration elapsedMs=\\d+ count=2$").match(s_messages[0]).hasMatch(),
                 qPrintable(s_messages[0]));
    }

    void oneRunAtATime()
    {
        // Shared with the enumerator by value, so a run that outlasts this function still has a
        // valid gate.
        auto gate = std::make_shared<Gate>();
        MidiDeviceDiscovery discovery([gate] {
            ++gate->calls;
            gate->wait();
            return QList<Device>{{"[\"Pad\",0]", "Pad", 1}};
        });
        discovery.start();
        // Ignored while the first run is held at the gate; the call count of 1 below proves it.
        discovery.start();
        // Must return without waiting: the gate opens only on the next line, so a blocking call
        // would hang here.
        QVERIFY(!discovery.takeDevices());
        gate->release();
        std::optional<QList<Device>> devices = waitForDevices(discovery);
        QVERIFY(devices);
        QCOMPARE(devices->size(), 1);
        QCOMPARE(gate->calls.load(), 1);
        // Taking a list also removes it, so a second take finds nothing.
        QVERIFY(!discovery.takeDevices());

        // A finished run whose list is still waiting is not replaced by a new run.
        discovery.start();
        QTRY_COMPARE_WITH_TIMEOUT(gate->calls.load(), 2, 5000);
        // The count rises before the enumerator returns, so this gives the finished list time to
        // be stored.
        QTest::qWait(50);
        discovery.start();
        // Gives a wrongly started run time to show up in the count.
        QTest::qWait(50);
        QCOMPARE(gate->calls.load(), 2);
        QVERIFY(waitForDevices(discovery).has_value());
        // With the list taken, start works again and the count goes to 3.
        discovery.start();
        QTRY_COMPARE_WITH_TIMEOUT(gate->calls.load(), 3, 5000);
    }

    void failingEnumerators()
    {
        // An exception that left a thread's function would end the process. It has to turn into an
        // empty list, so that the caller still sees the run finish.
        MidiDeviceDiscovery throwing([]() -> QList<Device> { throw std::runtime_error("no"); });
        throwing.start();
        std::optional<QList<Device>> devices = waitForDevices(throwing);
        QVERIFY(devices);
        QVERIFY(devices->isEmpty());

        // A default-constructed enumerator gives the same result as a throwing one: the run
        // completes with an empty list.
        MidiDeviceDiscovery empty{MidiDeviceDiscovery::Enumerator()};
        empty.start();
        devices = waitForDevices(empty);
        QVERIFY(devices);
        QVERIFY(devices->isEmpty());
    }

    void destroyedWhileRunning()
    {
        auto gate = std::make_shared<Gate>();
        auto finished = std::make_shared<std::atomic<bool>>(false);
        {
            // The scope ends while the enumerator is still held at the gate. A destructor that
            // waited for the run would hang, because the release comes only afterwards.
            MidiDeviceDiscovery discovery([gate, finished] {
                gate->wait();
                finished->store(true);
                return QList<Device>{};
            });
            discovery.start();
        }
        gate->release();
        // The abandoned run goes on after its owner is gone, so it may use only what it holds
        // itself; here both captures are shared pointers.
        QTRY_VERIFY_WITH_TIMEOUT(finished->load(), 5000);
    }

    // A run still going when the program ends is waited for: it does not run into the teardown.
    void exitWaitsForARunningEnumeration()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString marker = folder.filePath("finished");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kExitProbeVariable, marker);
        child.setProcessEnvironment(environment);
        // Starts this same test program again; the variable set above sends its main into
        // runExitProbe instead of the tests.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        // The probe writes the marker only after its 400 ms sleep, so the file exists only if the
        // process stayed alive for the run. The exit code alone would not show that.
        QVERIFY2(QFile::exists(marker), "the enumeration was cut off at exit");
    }

public:
    static constexpr const char* kExitProbeVariable = "KELMAR_DISCOVERY_EXIT_PROBE";
};

// The child of exitWaitsForARunningEnumeration: starts a slow run and leaves main at once.
int runExitProbe(const QString& marker)
{
    // The path is captured by value because this function returns, and discovery is destroyed,
    // while the run is still asleep.
    MidiDeviceDiscovery discovery([marker] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        QFile file(marker);
        if (file.open(QIODevice::WriteOnly))
            file.write("done");
        return QList<Device>{};
    });
    discovery.start();
    return 0;
}

int main(int argc, char** argv)
{
    // Decided before any test runs, so the child cannot start children of its own.
    if (const QString marker = qEnvironmentVariable(MidiDeviceDiscoveryTest::kExitProbeVariable); !marker.isEmpty())
        return runExitProbe(marker);
    QCoreApplication app(argc, argv);
    MidiDeviceDiscoveryTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mididevicediscovery.moc"
