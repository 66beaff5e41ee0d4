/*
 * Exercises the controller's side of the virtual camera: taking over the shared frames file,
 * starting the camera host, reporting its status and closing everything down. A feed works in the
 * background, so the tests create one and poll the status line, the file header and the
 * process-wide registry of own cameras until they settle. Most tests run a small host program
 * whose answer is chosen through an environment variable; one uses the real host. init() gives
 * every test and data row a fresh programs folder, a zeroed header and the camera switched off,
 * and the environment must be set before a feed is created.
 */
#include "videooutput/virtualcamerafeed.h"

#include "media/ownvirtualcamera.h"
#include "runtime/productprofile.h"
#include "support/framesfilefixture.h"
#include "support/messagecapture.h"
#include "support/pipewireserver.h"
#include "support/testenv.h"
#include "virtual-camera/camerahost.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

using namespace kelmar;

namespace vc = kelmar::vcam;
using kelmar::test::FramesFileWriter;

namespace {

const QString kNotInstalled =
    QStringLiteral("The virtual camera host is not installed. Reinstall KELMAR, then restart it.");
const QString kUnavailable = QStringLiteral("Shared memory is unavailable or another KELMAR owns the camera.");
const QString kAvailable = QStringLiteral("Virtual camera available: 1920 x 1080 / 30 fps / NV12");

// Ties a feed to a scope, so that it is destroyed even when a failed check returns early from a
// test.
struct Feed {
    VirtualCameraFeed* feed = nullptr;
    Feed() { VirtualCameraFeed::create(feed); }
    ~Feed() { VirtualCameraFeed::destroy(feed); }
};

bool pending()
{
    // The registry is shared with the feed's worker, so it is read under its mutex.
    std::lock_guard lock(ownVirtualCameraRegistry().mutex);
    return ownVirtualCameraRegistry().identificationPending;
}

QStringList ownPaths()
{
    std::lock_guard lock(ownVirtualCameraRegistry().mutex);
    // The list is copied while the lock is held, so callers can compare it at leisure afterwards.
    return ownVirtualCameraRegistry().devicePaths;
}

bool handedOver()
{
    std::lock_guard lock(currentVirtualCameraMapping().mutex);
    // Tells whether the feed currently offers its mapping to the frame writers.
    return bool(currentVirtualCameraMapping().mapping);
}

} // namespace

class VirtualCameraFeedTest : public QObject {
    Q_OBJECT

    kelmar::test::ScopedSettingsFile m_settings;
    // One folder serves the whole class; what must not carry over between tests is renamed or
    // reset in init().
    QTemporaryDir m_folder;
    QString m_programs;
    QString m_path;
    FramesFileWriter m_file;

    // The camera library and host as an installer leaves them, the host answering `answer`.
    void install(const QByteArray& answer)
    {
        // The host is a link to an executable, while the library is only a text file: these tests
        // need it to be present, not loadable.
        const QString host = QCoreApplication::applicationDirPath() + QStringLiteral("/camera_host_standin");
        QVERIFY(QFile::link(host, m_programs + QStringLiteral("/kelmar-virtual-camera-host")));
        QVERIFY(kelmar::test::writeFile(m_programs + QStringLiteral("/kelmar-virtual-camera.so"), "library"));
        qputenv("KELMAR_TEST_CAMERA_HOST", answer);
    }

private slots:
    void init()
    {
        // QFile::link refuses an existing name, so each test gets its own folder. Row names
        // contain spaces and commas, hence their hash instead of the text.
        m_programs = m_folder.path() + QStringLiteral("/programs-") + QString::fromLatin1(QTest::currentTestFunction());
        if (QTest::currentDataTag())
            m_programs += QLatin1Char('-') + QString::number(qHash(QString::fromUtf8(QTest::currentDataTag())));
        QVERIFY(QDir().mkpath(m_programs));
        qputenv("KELMAR_VIRTUAL_CAMERA_DIR", QFile::encodeName(m_programs));
        m_path = kelmar::test::makeFramesFile(m_folder.path());
        qputenv("KELMAR_VIRTUAL_CAMERA_FRAMES_FILE", QFile::encodeName(m_path));
        qputenv("KELMAR_TEST_CAMERA_HOST_PID", QFile::encodeName(m_folder.filePath(QStringLiteral("host.pid"))));
        // With the old process id gone, the presence of this file proves that the current test
        // started a host.
        QFile::remove(m_folder.filePath(QStringLiteral("host.pid")));
        m_file.mapping.close();
        QVERIFY(m_file.open(m_path));
        // A zeroed header makes the take-over visible: magic and generation stay 0 until a feed
        // writes them.
        std::memset(m_file.mapping.view(), 0, vc::kHeaderBytes);
        // An old status line could satisfy the next test's wait before its feed has done anything.
        setVirtualCameraStatus(QString());
        QVERIFY(setVirtualCameraEnabled(false));
        std::lock_guard lock(ownVirtualCameraRegistry().mutex);
        ownVirtualCameraRegistry().devicePaths.clear();
        ownVirtualCameraRegistry().identificationPending = false;
    }

    void notInstalledEndsAtOnce()
    {
        // install() was not called, so the feed finds an empty programs folder.
        Feed feed;
        QTRY_COMPARE_WITH_TIMEOUT(virtualCameraStatus(), kNotInstalled, 10000);
        // Identification must end on a failure as well, or whoever waits for the list of own
        // cameras would wait on.
        QTRY_VERIFY(!pending());
        QCOMPARE(m_file.u32(vc::kMagicAt), 0u); // the file is left as it was
        QCOMPARE(m_file.u32(vc::kGenerationAt), 0u);
        QVERIFY(ownPaths().isEmpty());
    }

    void frameFileRefused_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::newRow("owned by another controller") << QStringLiteral("owned");
        QTest::newRow("missing and not makeable") << QStringLiteral("unmakeable");
        QTest::newRow("wrong size") << QStringLiteral("size");
    }
    void frameFileRefused()
    {
        QFETCH(QString, problem);
        install("camera /dev/video9");
        // Declared outside the branch so that its lock lasts until the test ends and covers the
        // feed's whole attempt.
        vc::Mapping other;
        if (problem == QLatin1String("owned")) {
            QVERIFY(other.open(kelmar::test::local(m_path)) && other.lockOwnerByte());
        } else if (problem == QLatin1String("unmakeable")) {
            // Its folder would have to be made where a file lies.
            const QString file = m_folder.filePath(QStringLiteral("a-file"));
            // A path below a regular file cannot be created even by the super-user, so this row
            // does not depend on permissions.
            QVERIFY(kelmar::test::writeFile(file, "x"));
            qputenv("KELMAR_VIRTUAL_CAMERA_FRAMES_FILE", QFile::encodeName(file + QStringLiteral("/camera/frames-v2.bin")));
        } else {
            QFile file(m_path);
            // One byte short is the smallest deviation, so the size has to be compared exactly.
            QVERIFY(file.resize(qint64(vc::kFileBytes) - 1));
        }
        Feed feed;
        QTRY_COMPARE_WITH_TIMEOUT(virtualCameraStatus(), kUnavailable, 10000);
        QTRY_VERIFY(!pending());
        QVERIFY(ownPaths().isEmpty());
        QVERIFY(!QFile::exists(m_folder.filePath(QStringLiteral("host.pid")))); // no camera was started
    }

    // A first run makes the file, its folders private, as the camera library requires it; a file
    // another run made meanwhile is used as it is.
    void missingFileIsMade()
    {
        install("camera /dev/video9");
        const QString root = m_folder.filePath(QStringLiteral("fresh-data"));
        const QString path = root + QStringLiteral("/kelmar/virtual-camera/frames-v2.bin");
        // Replaces the file made by init(). Neither this path nor the folders above it exist yet.
        qputenv("KELMAR_VIRTUAL_CAMERA_FRAMES_FILE", QFile::encodeName(path));
        {
            // The inner scope ends the feed before the file is inspected, so what is checked is
            // what a finished run leaves.
            Feed feed;
            QTRY_COMPARE_WITH_TIMEOUT(virtualCameraStatus(), kAvailable, 20000);
        }
        const QFileInfo made(path);
        QVERIFY(made.isFile() && !made.isSymLink());
        QCOMPARE(made.size(), qint64(vc::kFileBytes));
        // Whatever remains after masking out the owner's read and write bits must be nothing: mode
        // 0600 passes, 0640 would leave the group's read bit.
        QCOMPARE(made.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
                 QFileDevice::Permissions());
        QCOMPARE(QFileInfo(made.absolutePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                 QFileDevice::Permissions());
        // Hidden entries are listed too, so a temporary file with a leading dot would also be
        // found.
        QCOMPARE(QDir(made.absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("frames-v2.bin")}); // no half-made file beside it
        std::string reason;
        int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
        QVERIFY(fd >= 0);
        QVERIFY2(vc::isAcceptableFramesFile(fd, &reason), reason.c_str());
        ::close(fd);

        // The next run keeps the file and what it holds.
        FramesFileWriter kept;
        QVERIFY(kept.open(path));
        // Slot number 2 serves as a mark: if createFramesFile() made the file anew, the value read
        // back at the end would differ.
        kept.mapping.u32(vc::kNewestSlotAt).store(2);
        kept.mapping.close();
        QVERIFY(vc::createFramesFile(path.toStdString(), &reason));
        QCOMPARE(QFileInfo(path).size(), qint64(vc::kFileBytes));
        QVERIFY(kept.open(path));
        QCOMPARE(kept.u32(vc::kNewestSlotAt), 2u);
    }

    void hostFailureIsReported_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("enabled");
        const QString noService =
            QStringLiteral("Camera start failed: no v4l2loopback device and no PipeWire camera service is available.");
        QTest::newRow("no camera service") << QByteArray("failed 80004001") << noService << true;
        // The same answer is given with the setting on and off, so the two rows differ only in
        // whether a warning is logged.
        QTest::newRow("no camera service, switched off") << QByteArray("failed 80004001") << noService << false;
        QTest::newRow("ended without a word") << QByteArray("silent")
                                              << QStringLiteral("Camera start failed: the camera host ended without an answer.")
                                              << true;
    }
    void hostFailureIsReported()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, status);
        QFETCH(bool, enabled);
        install(answer);
        QVERIFY(setVirtualCameraEnabled(enabled));
        // Set up before the feed, so that no message of its start is missed.
        kelmar::test::MessageCapture log;
        Feed feed;
        QTRY_COMPARE_WITH_TIMEOUT(virtualCameraStatus(), status, 10000);
        // A camera in use warns with the code; one switched off only keeps its status line.
        QCOMPARE(log.startingWith(QStringLiteral("Virtual camera: Camera start failed result 0x")).size(), enabled ? 1 : 0);
        QTRY_VERIFY(!pending());
        QVERIFY(ownPaths().isEmpty());
        QVERIFY(!handedOver());
        QCOMPARE(m_file.u32(vc::kMagicAt), vc::kMagic); // taken over, never published
        QCOMPARE(m_file.u32(vc::kActiveAt), 0u);
    }

    void runningCameraKeepsTheHeaderAndFollowsTheSetting()
    {
        install("camera /dev/video9");
        {
            std::lock_guard lock(ownVirtualCameraRegistry().mutex);
            // A path known beforehand must survive and keep its place ahead of the one the host
            // reports.
            ownVirtualCameraRegistry().devicePaths.append(QStringLiteral("/dev/video3"));
        }
        auto feed = std::make_unique<Feed>();
        QVERIFY(pending()); // set before the worker runs
        QTRY_COMPARE_WITH_TIMEOUT(virtualCameraStatus(), kAvailable, 20000);
        QVERIFY(!pending());
        QCOMPARE(ownPaths(), QStringList({QStringLiteral("/dev/video3"), QStringLiteral("/dev/video9")}));
        QVERIFY(handedOver());
        QCOMPARE(m_file.u32(vc::kMagicAt), vc::kMagic);
        QCOMPARE(m_file.u32(vc::kGenerationAt), 1u); // the take-over only
        QCOMPARE(m_file.u32(vc::kNewestSlotAt), vc::kNoSlot);
        const std::uint64_t beat = m_file.u64(vc::kWriterHeartbeatAt);
        // The heartbeat has to advance while the setting is off, so it shows a living controller
        // and not a running picture.
        QTRY_VERIFY(m_file.u64(vc::kWriterHeartbeatAt) > beat);
        QCOMPARE(m_file.u32(vc::kActiveAt), 0u);

        // A leftover slot number is planted so that the reset to kNoSlot on switching on can be
        // seen.
        m_file.mapping.u32(vc::kNewestSlotAt).store(2);
        QVERIFY(setVirtualCameraEnabled(true));
        QTRY_COMPARE(m_file.u32(vc::kActiveAt), 1u);
        QCOMPARE(m_file.u32(vc::kGenerationAt), 2u);
        QCOMPARE(m_file.u32(vc::kNewestSlotAt), vc::kNoSlot);
        QVERIFY(setVirtualCameraEnabled(false));
        // Every switch counts the generation up: 1 for the take-over, 2 for on, 3 for off.
        // Pictures begun under an earlier setting can thus be told apart.
        QTRY_COMPARE(m_file.u32(vc::kGenerationAt), 3u);
        QTRY_COMPARE(m_file.u32(vc::kActiveAt), 0u);
        // On again, so that destroying the feed below has an active header to clear.
        QVERIFY(setVirtualCameraEnabled(true));
        QTRY_COMPARE(m_file.u32(vc::kActiveAt), 1u);

        // A second controller cannot take the file while this one runs.
        {
            vc::Mapping other;
            QVERIFY(other.open(kelmar::test::local(m_path)));
            // Both openings belong to this process, so the lock must hold between openings of the
            // file and not merely between processes.
            QVERIFY(!other.lockOwnerByte());
        }
        QFile pidFile(m_folder.filePath(QStringLiteral("host.pid")));
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const pid_t host = pid_t(pidFile.readAll().trimmed().toInt());
        // Signal 0 delivers nothing and only reports whether the process exists.
        QVERIFY(host > 0 && kill(host, 0) == 0);

        // The checks that follow do not wait, so destruction must have finished its work on
        // return. The host must also have been reaped, because a zombie would still answer signal
        // 0.
        feed.reset();
        QCOMPARE(m_file.u32(vc::kActiveAt), 0u);
        QVERIFY(!handedOver());
        QVERIFY(kill(host, 0) != 0); // the camera went with the feed
        // The path stays registered after the camera has gone, and only once.
        QCOMPARE(ownPaths().count(QStringLiteral("/dev/video9")), 1);
        // The file and its owner lock are free again.
        vc::Mapping next;
        QVERIFY(next.open(kelmar::test::local(m_path)) && next.lockOwnerByte());
    }

    // A host that dies while serving is reported, and the feed stops converting for it.
    void hostThatEndsIsReported()
    {
        install("camera /dev/video9");
        auto feed = std::make_unique<Feed>();
        QTRY_COMPARE_WITH_TIMEOUT(virtualCameraStatus(), kAvailable, 20000);
        QVERIFY(setVirtualCameraEnabled(true));
        QTRY_COMPARE(m_file.u32(vc::kActiveAt), 1u);
        QFile pidFile(m_folder.filePath(QStringLiteral("host.pid")));
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const pid_t host = pid_t(pidFile.readAll().trimmed().toInt());
        // SIGKILL cannot be caught, so the host gets no chance to report its end; the feed has to
        // notice it by itself.
        QVERIFY(host > 0 && kill(host, SIGKILL) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(virtualCameraStatus(),
                                  QStringLiteral("Virtual camera stopped: its host ended (signal 9). Restart KELMAR."), 20000);
        // The status may change before the mapping is withdrawn, hence a second wait. The header
        // is then read at once, so it must be inactive by the time the mapping is gone.
        QTRY_VERIFY(!handedOver());
        QCOMPARE(m_file.u32(vc::kActiveAt), 0u);
        feed.reset();
        QVERIFY(setVirtualCameraEnabled(false));
    }

    void knownPathIsNotAddedAgain()
    {
        // The host answers in another letter case than the registered path, and the two must count
        // as the same device.
        install("camera /dev/VIDEO9");
        {
            std::lock_guard lock(ownVirtualCameraRegistry().mutex);
            ownVirtualCameraRegistry().devicePaths.append(QStringLiteral("/dev/video9"));
        }
        Feed feed;
        QTRY_COMPARE_WITH_TIMEOUT(virtualCameraStatus(), kAvailable, 20000);
        QCOMPARE(ownPaths(), QStringList(QStringLiteral("/dev/video9")));
        QString error;
        // The refusal ignores case as well, and its full text is compared.
        QVERIFY(!checkNotOwnVirtualCamera(QStringLiteral("/DEV/video9"), &error));
        QCOMPARE(error, QStringLiteral("KELMAR cannot read its own virtual camera because this would create a video "
                                       "feedback loop."));
    }

    void realCameraHost_data()
    {
        QTest::addColumn<bool>("pipewire");
        QTest::newRow("no camera service") << false;
        QTest::newRow("private PipeWire") << true;
    }
    void realCameraHost()
    {
        QFETCH(bool, pipewire);
        // A loopback device would be picked by the host in both rows, and neither expected outcome
        // would then appear.
        if (!kelmar::vcam::findLoopbackCamera().empty())
            QSKIP("a KELMAR loopback device is loaded here: the host would serve it");
        const QString bin = qEnvironmentVariable("KELMAR_BINARY_DIR", QStringLiteral(KELMAR_TEST_BINARY_DIR))
            + QStringLiteral("/bin");
        // Points the feed at the built programs instead of the folder that init() prepared.
        qputenv("KELMAR_VIRTUAL_CAMERA_DIR", QFile::encodeName(bin));
        kelmar::test::PipeWireServer server;
        QTemporaryDir emptyRuntime;
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        // The variable belongs to the whole process and would reach later tests. The guard is
        // declared outside the feed's scope, so the feed is gone when the old value returns.
        auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", runtime); });
        QString whyNot;
        if (pipewire && !server.start(&whyNot))
            QSKIP(qPrintable(whyNot));
        // PipeWire clients look for their socket in this folder, so an empty one hides a service
        // that runs on the machine.
        if (!pipewire)
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(emptyRuntime.path()));
        {
            Feed feed;
            if (pipewire) {
                QTRY_COMPARE_WITH_TIMEOUT(virtualCameraStatus(), kAvailable, 30000);
                // A PipeWire camera has no device path, so it is registered under its name.
                QCOMPARE(ownPaths(), QStringList(QStringLiteral("KELMAR")));
                QVERIFY(handedOver());
            } else {
                QTRY_COMPARE_WITH_TIMEOUT(virtualCameraStatus(), QStringLiteral("Camera start failed: no v4l2loopback device and no PipeWire camera service is available."),
                                          30000);
                QVERIFY(ownPaths().isEmpty());
            }
            QTRY_VERIFY(!pending());
        }
        // init() left the camera switched off, so even a host that serves never makes the header
        // active.
        QCOMPARE(m_file.u32(vc::kActiveAt), 0u);
    }

    void readOnlySettingsKeepTheFlag()
    {
        // The flag starts as true so that a refused change to false can be told from one that went
        // through.
        QVERIFY(setVirtualCameraEnabled(true));
        const QString path = settingsFilePath();
        QVERIFY(QFile(path).setPermissions(QFile::ReadOwner));
        // Where file modes do not bind (the super-user), the file is made immutable instead.
        const bool immutable = ::access(QFile::encodeName(path).constData(), W_OK) == 0
            && QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0;
        // Covers the early returns. The immutable mark has to go first, since such a file refuses
        // a change of mode too.
        auto restore = qScopeGuard([&] {
            if (immutable)
                QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
            QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        });
        // The last word is an actual attempt to open the file for writing; if that works, the
        // refusal cannot be provoked and the guard tidies up.
        if (QFile(path).open(QIODevice::Append))
            QSKIP("the settings file cannot be made read-only here");
        QVERIFY(!setVirtualCameraEnabled(false));
        // The flag must keep agreeing with the file, which still says true.
        QVERIFY(isVirtualCameraEnabled());
        // From here the same steps are done openly, so that their success can be checked and the
        // setting written once more.
        restore.dismiss();
        if (immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
        QVERIFY(QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(setVirtualCameraEnabled(false));
        QVERIFY(!isVirtualCameraEnabled());
    }
};

QTEST_GUILESS_MAIN(VirtualCameraFeedTest)
#include "tst_virtualcamerafeed.moc"
