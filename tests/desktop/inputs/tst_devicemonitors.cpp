// The camera and audio input lists: a scripted device provider drives the real collectors through
// the real worker and front; the sound server's own provider runs against a private server.
#include "inputs/audioinputdevicemonitor.h"
#include "inputs/uvcdevicemonitor.h"
#include "media/ownvirtualcamera.h"

#include "support/generatedmedia.h"
#include "support/pulseaudioserver.h"
#include "support/testdeviceprovider.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <mutex>

using namespace kelmar;

using kelmar::test::TestDevice;

namespace {

// The property text is a serialized GStreamer structure, for example "props, device.api=v4l2,
// device.path=/dev/video4". An empty path leaves the field out altogether, which is how a camera
// without a path is made. The identifier stays empty and the default flag false, as cameras are
// told apart by path.
TestDevice camera(const QString& name, const QString& path, const QString& api = "v4l2",
                  const QString& deviceClass = "Video/Source")
{
    QString properties = "props, device.api=" + api;
    if (!path.isEmpty())
        properties += ", device.path=" + path;
    return {name, deviceClass, properties, QString(), false};
}

TestDevice audioInput(const QString& name, const QString& id, bool isDefault = false, const QString& kind = "sound",
                      const QString& actualName = QString(), const QString& deviceClass = "Audio/Source")
{
    // The default state is given twice, as a property here and as the flag of the returned device,
    // and the two must agree.
    QString properties = QString("props, device.class=%1, is-default=%2").arg(kind, isDefault ? "true" : "false");
    if (!actualName.isEmpty())
        properties += QString(", device.actual-name=\"%1\"").arg(actualName);
    return {name, deviceClass, properties, id, isDefault};
}

QList<UvcDevice> cameras(const UvcDeviceMonitor& monitor)
{
    return monitor.devices();
}

// A front over the shared worker with a collector of the test's own.
class ScriptedMonitor : public DeviceMonitorFront<UvcDevice> {
public:
    // Keeps the real worker and front and swaps only the collector, so a test can make a listing
    // throw or block. The collector runs on the worker's thread, so whatever it shares with the
    // test needs an atomic or a lock.
    ScriptedMonitor(AsyncDeviceMonitor<UvcDevice>::Collector collect)
        : DeviceMonitorFront<UvcDevice>(nullptr, kelmar::test::kTestDeviceProviderFactory, "create failed",
                                        "start failed", std::move(collect))
    {
    }
};

// Holds the collector inside its call until released.
struct Gate {
    // Guards both flags. One condition variable serves both directions, so each wait checks its
    // own flag.
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool open = false;
    // Called by the collector. It announces itself before it sleeps, and the predicate also covers
    // a release that came first. The limit of 30 seconds lets the worker go on even if a failed
    // test never releases it.
    void wait()
    {
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(30), [this] { return open; });
    }
    // Lets the test thread wait until the collector is really inside its call; false means it did
    // not get there within 30 seconds.
    bool waitInside()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return inside; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

} // namespace

// The scripted device list is global to the process, so init() empties it before each test and a
// test sets what it needs before creating its monitor. Results reach the front through the event
// loop, which is why the tests use the QTRY macros and qWait. Counting devicesChanged shows that
// repeated listings stay silent until something differs.
class DeviceMonitorsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { kelmar::test::setTestDevices({}); }
    void missingProvider();
    void providerThatWillNotStart();
    void cameraFilters();
    void ownCameraAndPendingIdentification();
    void oneSignalPerRealChange();
    void audioInputListing();
    void defaultNameFollowsTheDevice();
    void failureAfterListings();
    void shutdownInsideCollect();
    void shutdownWhileWaiting();
    void stableCameraLinks();
    void soundServerSources();
    void realCameraProvider();
};

void DeviceMonitorsTest::initTestCase()
{
    // GStreamer must be initialised before a provider can be registered with it.
    kelmar::test::initTestGStreamer();
    kelmar::test::registerTestDeviceProvider();
}

// A failure to create the provider is announced by the same signal as a new list. The worker then
// ends by itself, without a call to beginShutdown.
void DeviceMonitorsTest::missingProvider()
{
    UvcDeviceMonitor monitor(nullptr, "nosuchdeviceprovider");
    QSignalSpy changed(&monitor, &UvcDeviceMonitor::devicesChanged);
    QTRY_COMPARE(changed.size(), 1);
    QVERIFY(!monitor.isAvailable());
    QCOMPARE(monitor.errorString(), QString("Could not create the Media Foundation device provider."));
    QVERIFY(monitor.devices().isEmpty());
    QTRY_VERIFY(monitor.isShutdownComplete());
    // Leaves time for a second, unwanted signal before the count is checked again.
    QTest::qWait(150);
    QCOMPARE(changed.size(), 1);
}

void DeviceMonitorsTest::providerThatWillNotStart()
{
    kelmar::test::setTestDeviceProviderStartFails(true);
    AudioInputDeviceMonitor monitor(nullptr, kelmar::test::kTestDeviceProviderFactory);
    QSignalSpy changed(&monitor, &AudioInputDeviceMonitor::devicesChanged);
    QTRY_COMPARE(changed.size(), 1);
    // Reset before the remaining checks: a failed check returns from the test, and init() does not
    // clear this flag, so later tests would inherit it.
    kelmar::test::setTestDeviceProviderStartFails(false);
    QVERIFY(!monitor.isAvailable());
    QCOMPARE(monitor.errorString(), QString("Could not start monitoring audio input devices."));
    QTRY_VERIFY(monitor.isShutdownComplete());
}

void DeviceMonitorsTest::cameraFilters()
{
    kelmar::test::setTestDevices({
        camera("Studio Cam", "/dev/video4"),
        camera("Desk Cam", "/dev/video2", "V4L2"),          // the API name in another case
        camera("Studio Cam", "/dev/video1"),                 // same name: ordered by path
        camera("", "/dev/video5"),                           // no name
        camera("Pathless", ""),                              // no path
        camera("Other API", "/dev/video6", "libcamera"),
        camera("Encoder", "/dev/video7", "v4l2", "Video/Sink"),
    });
    UvcDeviceMonitor monitor(nullptr, kelmar::test::kTestDeviceProviderFactory);
    QTRY_VERIFY(monitor.isAvailable());
    // Three of the seven devices remain. They are sorted by name and then by path, so /dev/video1
    // comes before /dev/video4 although it was listed later.
    QCOMPARE(cameras(monitor), (QList<UvcDevice>{{"Desk Cam", "/dev/video2"},
                                                 {"Studio Cam", "/dev/video1"},
                                                 {"Studio Cam", "/dev/video4"}}));
    QVERIFY(monitor.errorString().isEmpty());
}

// The program's own camera must not be offered as an input. Until its path is known any device
// might be it, so the list is held back entirely while the monitor already counts as available.
void DeviceMonitorsTest::ownCameraAndPendingIdentification()
{
    OwnVirtualCameraRegistry& registry = ownVirtualCameraRegistry();
    {
        // The registry is shared with the collector on the worker's thread, so each access takes
        // its mutex.
        std::lock_guard lock(registry.mutex);
        // Written in capitals while the device reports lower case, so the match has to ignore
        // case.
        registry.devicePaths = {"/DEV/VIDEO9"};
        registry.identificationPending = true;
    }
    kelmar::test::setTestDevices({camera("Program", "/dev/video9"), camera("Cam", "/dev/video0")});
    UvcDeviceMonitor monitor(nullptr, kelmar::test::kTestDeviceProviderFactory);
    QSignalSpy changed(&monitor, &UvcDeviceMonitor::devicesChanged);
    QTRY_VERIFY(monitor.isAvailable());
    QVERIFY(monitor.devices().isEmpty());   // nothing while the own camera is not known yet
    {
        std::lock_guard lock(registry.mutex);
        registry.identificationPending = false;
    }
    // The provider's devices do not change here; a later listing has to notice by itself that the
    // flag has been cleared.
    QTRY_COMPARE_WITH_TIMEOUT(cameras(monitor), (QList<UvcDevice>{{"Cam", "/dev/video0"}}), 10000);
    // One signal for the first, empty listing and one for the list with the remaining camera.
    QCOMPARE(changed.size(), 2);
    {
        // The registry outlives this test, so the path is removed again for the tests that follow.
        std::lock_guard lock(registry.mutex);
        registry.devicePaths.clear();
    }
}

void DeviceMonitorsTest::oneSignalPerRealChange()
{
    kelmar::test::setTestDevices({camera("A", "/dev/video0"), camera("B", "/dev/video1")});
    UvcDeviceMonitor monitor(nullptr, kelmar::test::kTestDeviceProviderFactory);
    QSignalSpy changed(&monitor, &UvcDeviceMonitor::devicesChanged);
    QTRY_COMPARE(changed.size(), 1);
    // Listed again and again: no further signal.
    QTest::qWait(2500);
    QCOMPARE(changed.size(), 1);
    // Two cameras swap places in the sorted list (one is renamed), then one is unplugged.
    kelmar::test::setTestDevices({camera("C", "/dev/video0"), camera("B", "/dev/video1")});
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, 10000);
    // Renaming A to C moves /dev/video0 behind B. The list has the same length and the same paths,
    // yet it counts as a change.
    QCOMPARE(cameras(monitor), (QList<UvcDevice>{{"B", "/dev/video1"}, {"C", "/dev/video0"}}));
    kelmar::test::setTestDevices({camera("C", "/dev/video0")});
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 3, 10000);
    QCOMPARE(cameras(monitor), (QList<UvcDevice>{{"C", "/dev/video0"}}));
    monitor.beginShutdown();
    // A repeated call is allowed and changes nothing.
    monitor.beginShutdown();
    QTRY_VERIFY(monitor.isShutdownComplete());
    // Changed only after the shutdown, so a worker that was still polling would give itself away
    // with a fourth signal.
    kelmar::test::setTestDevices({});
    QTest::qWait(150);
    QCOMPARE(changed.size(), 3);   // polling stopped at once; the last list stays readable
    QCOMPARE(monitor.devices().size(), 1);
}

void DeviceMonitorsTest::audioInputListing()
{
    kelmar::test::setTestDevices({
        audioInput("USB Mic", "usb-mic"),
        audioInput("Built-in", "builtin", true, "sound", "Built-in Analog"),
        audioInput("Duplicate", "usb-mic"),                          // a repeated id: the first one wins
        audioInput("Monitor of Speakers", "speakers.monitor", false, "monitor"),
        audioInput("Speakers", "speakers", false, "sound", QString(), "Audio/Sink"),
        audioInput("Line", "line-b"),
        audioInput("Line", "line-a"),                                // same name: ordered by id
        audioInput("No id", QString()),
    });
    AudioInputDeviceMonitor monitor(nullptr, kelmar::test::kTestDeviceProviderFactory);
    QTRY_VERIFY(monitor.isAvailable());
    // The default device is labelled with its actual name, "Default - Built-in Analog", and not
    // with its plain name "Built-in". The monitor source, the sink and the entry without an id are
    // missing, and "usb-mic" keeps the name it was first listed with.
    QCOMPARE(monitor.devices(), (QList<AudioInputDevice>{{"Default - Built-in Analog", "builtin", true},
                                                        {"Line", "line-a", false},
                                                        {"Line", "line-b", false},
                                                        {"USB Mic", "usb-mic", false}}));
}

void DeviceMonitorsTest::defaultNameFollowsTheDevice()
{
    // A default without an actual name keeps its own, still first.
    kelmar::test::setTestDevices({audioInput("Aardvark", "a"), audioInput("Zither", "z", true)});
    AudioInputDeviceMonitor monitor(nullptr, kelmar::test::kTestDeviceProviderFactory);
    QSignalSpy changed(&monitor, &AudioInputDeviceMonitor::devicesChanged);
    QTRY_VERIFY(monitor.isAvailable());
    // Zither comes before Aardvark, so the default leads whatever its name is. Without an actual
    // name there is no "Default - " prefix either.
    QCOMPARE(monitor.devices().first(), (AudioInputDevice{"Zither", "z", true}));
    // The id, the plain name and the order stay the same; only the actual name is new. The label
    // built from it differs, and that is enough for a signal.
    kelmar::test::setTestDevices({audioInput("Aardvark", "a"), audioInput("Zither", "z", true, "sound", "Headset")});
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, 10000);
    QCOMPARE(monitor.devices().first(), (AudioInputDevice{"Default - Headset", "z", true}));
}

void DeviceMonitorsTest::failureAfterListings()
{
    // Shared and atomic because the collector counts on the worker's thread and holds its own copy
    // of the pointer.
    auto calls = std::make_shared<std::atomic<int>>(0);
    kelmar::test::setTestDevices({camera("A", "/dev/video0")});
    ScriptedMonitor monitor([calls](GstDeviceProvider* provider) {
        // The first two listings succeed with the same camera and give one signal; the third
        // throws and gives the second.
        if (++*calls > 2)
            throw std::runtime_error("listing failed");
        return UvcDeviceMonitor::collectUvcDevices(provider);
    });
    QSignalSpy changed(&monitor, &ScriptedMonitor::devicesChanged);
    QTRY_COMPARE(changed.size(), 1);
    QCOMPARE(monitor.devices().size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, 10000);
    QVERIFY(!monitor.isAvailable());
    QVERIFY(monitor.devices().isEmpty());
    // The front shows a general text; the message of the exception does not reach it.
    QCOMPARE(monitor.errorString(), QString("Device monitoring failed."));
    QTRY_VERIFY(monitor.isShutdownComplete());   // no retry: the worker has ended
}

void DeviceMonitorsTest::shutdownInsideCollect()
{
    auto gate = std::make_shared<Gate>();
    ScriptedMonitor monitor([gate](GstDeviceProvider*) {
        gate->wait();
        return QList<UvcDevice>{{"Never shown", "/dev/video0"}};
    });
    QSignalSpy changed(&monitor, &ScriptedMonitor::devicesChanged);
    // Without this wait the shutdown could begin before the collector was entered, and the test
    // would not cover a blocked listing.
    QVERIFY(gate->waitInside());
    monitor.beginShutdown();
    // beginShutdown does not wait for the blocked collector, and the shutdown stays incomplete
    // until the gate is released.
    QVERIFY(!monitor.isShutdownComplete());
    gate->release();
    QTRY_VERIFY(monitor.isShutdownComplete());
    // The collector does return a camera after the release, but a listing that finishes after the
    // shutdown began is dropped.
    QCOMPARE(changed.size(), 0);
    QVERIFY(monitor.devices().isEmpty());
}

void DeviceMonitorsTest::shutdownWhileWaiting()
{
    auto calls = std::make_shared<std::atomic<int>>(0);
    ScriptedMonitor monitor([calls](GstDeviceProvider*) {
        ++*calls;
        return QList<UvcDevice>{};
    });
    // Available means that the first listing has arrived, so the worker is now in the pause before
    // the next one.
    QTRY_VERIFY(monitor.isAvailable());
    const int before = calls->load();
    monitor.beginShutdown();
    QTRY_VERIFY(monitor.isShutdownComplete());
    QCOMPARE(calls->load(), before);   // the waiting worker woke and ended without listing again
}

// Rebuilds the layout of /dev/v4l/by-id in a temporary directory, with an ordinary file in place
// of the device node.
void DeviceMonitorsTest::stableCameraLinks()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("dev/v4l/by-id"));
    const QString node = dir.filePath("dev/video0");
    QFile nodeFile(node);
    QVERIFY(nodeFile.open(QIODevice::WriteOnly));
    nodeFile.close();
    const QString links = dir.filePath("dev/v4l/by-id");
    QCOMPARE(stableCameraPath(node, links), node);   // no link yet
    // This link points to another node that does not even exist; it must be passed over rather
    // than taken as the first one found.
    QVERIFY(QFile::link("../../video1", links + "/usb-Other-video-index0"));
    // The target is relative to the directory of the link: two levels up from dev/v4l/by-id is
    // dev, so it leads to dev/video0.
    QVERIFY(QFile::link("../../video0", links + "/usb-Studio_Cam-video-index0"));
    QCOMPARE(stableCameraPath(node, links), links + "/usb-Studio_Cam-video-index0");
    // No link leads to this node, so its own path comes back unchanged.
    QCOMPARE(stableCameraPath(dir.filePath("dev/video3"), links), dir.filePath("dev/video3"));
}

void DeviceMonitorsTest::soundServerSources()
{
    kelmar::test::PulseAudioServer server;
    QString why;
    // A machine without a usable sound server skips the test instead of failing it.
    if (!server.start(&why))
        QSKIP(qPrintable(why));
    // Must be set before the monitor is created, so that its provider connects to the private
    // server and not to the one of the user's session.
    qputenv("PULSE_SERVER", server.address().toUtf8());
    QVERIFY(server.loadModule("module-null-source", "source_name=kelmar_mic") >= 0);
    AudioInputDeviceMonitor monitor;
    QTRY_VERIFY_WITH_TIMEOUT(monitor.isAvailable(), 10000);
    // Builds the list anew on each call, so the QTRY macros see the current devices every time
    // they poll.
    const auto ids = [&monitor] {
        QStringList list;
        for (const AudioInputDevice& device : monitor.devices())
            list << device.id;
        return list;
    };
    QTRY_VERIFY_WITH_TIMEOUT(ids().contains("kelmar_mic"), 10000);
    // A sink's monitor source plays back what the sink receives and is no microphone, so it has to
    // be left out.
    QVERIFY(!ids().contains(QString(kelmar::test::PulseAudioServer::kNullSinkName) + ".monitor"));

    // The module number is kept for unloading it below, which stands for unplugging the device.
    const int module = server.loadModule("module-null-source", "source_name=kelmar_line");
    QVERIFY(module >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(ids().contains("kelmar_line"), 10000);
    QVERIFY(server.unloadModule(module));
    QTRY_VERIFY_WITH_TIMEOUT(!ids().contains("kelmar_line"), 10000);
    QVERIFY(ids().contains("kelmar_mic"));
    // The monitor is shut down while the server is still running and the variable still set.
    monitor.beginShutdown();
    QTRY_VERIFY_WITH_TIMEOUT(monitor.isShutdownComplete(), 10000);
    // The remaining test runs in the same process and should not find the address of a server that
    // is gone.
    qunsetenv("PULSE_SERVER");
}

void DeviceMonitorsTest::realCameraProvider()
{
    UvcDeviceMonitor monitor;
    // Stops waiting on an error as well, so that a failure is reported with its own text by the
    // next line instead of as a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(monitor.isAvailable() || !monitor.errorString().isEmpty(), 10000);
    QVERIFY2(monitor.isAvailable(), qPrintable(monitor.errorString()));
    // Device nodes are neither regular files nor directories, so QDir lists them only with the
    // System filter.
    if (!QDir("/dev").entryList({"video*"}, QDir::System).isEmpty())
        QSKIP("this machine has video devices; the empty listing is not checked");
    QVERIFY(monitor.devices().isEmpty());
}

int main(int argc, char** argv)
{
    // Locale-aware sorting is checked under one collation.
    qputenv("LC_ALL", "C.UTF-8");
    // On Unix the constructor takes the locale from the environment, so LC_ALL has to be set
    // before it runs.
    QCoreApplication app(argc, argv);
    DeviceMonitorsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_devicemonitors.moc"
