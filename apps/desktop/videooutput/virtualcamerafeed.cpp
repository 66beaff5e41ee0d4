/*
 * Drives the virtual camera from a worker thread. The worker opens and locks the frames file,
 * launches the camera host as a child process and waits for it to name its device; only then is
 * the mapping handed to the frame writer. Until it is told to stop or something breaks, it
 * refreshes the header's heartbeat and active flag and follows the enabled switch. The switch is
 * atomic, while the status text, the mapping hand-off and the registry of own cameras each have a
 * mutex. The device path is reported once per feed, an empty one if no camera came up.
 */
#include "videooutput/virtualcamerafeed.h"

#include "runtime/installlayout.h"
#include "videooutput/virtualcamerastatus_p.h"

#include "media/ownvirtualcamera.h"
#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"

#include "shm/sharedmutex.h"
#include "vcam/framesfile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QSettings>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelmar {

namespace vc = kelmar::vcam;

namespace {

std::atomic<bool> g_enabled{false};
std::mutex g_statusMutex;
QString g_status;

constexpr auto kHeartbeatInterval = std::chrono::milliseconds(50);
// How long the camera host may take to deliver its first sample and name its device.
constexpr int kHostStartLimitMs = 20000;

const QString& enabledKey()
{
    static const QString key = QLatin1String(kelmar::SettingsKey::VirtualCameraEnabled);
    return key;
}

// The camera library and its host, installed beside the program (a test names another folder).
struct CameraPrograms {
    QString library;
    QString host;
};
CameraPrograms cameraPrograms()
{
    const QString folder = qEnvironmentVariable("KELMAR_VIRTUAL_CAMERA_DIR");
    if (!folder.isEmpty())
        return {folder + QStringLiteral("/kelmar-virtual-camera.so"), folder + QStringLiteral("/kelmar-virtual-camera-host")};
    return {kelmar::libraryFolder() + QStringLiteral("/kelmar-virtual-camera.so"),
            kelmar::helperProgram(QStringLiteral("kelmar-virtual-camera-host"))};
}

bool isInstalled(const CameraPrograms& programs)
{
    const QFileInfo library(programs.library);
    const QFileInfo host(programs.host);
    return library.isFile() && host.isFile() && host.isExecutable();
}

// The camera host: a child of the worker thread that dies with it, its standard output read here.
class CameraHost {
public:
    ~CameraHost() { stop(); }

    // Runs the host with its standard output on a pipe. True means only that the fork worked: a
    // failed execv shows up later, as the pipe's end in waitForAnswer.
    bool start(const CameraPrograms& programs)
    {
        int fds[2];
        // Close-on-exec keeps both pipe ends out of the host; the copy that dup2 makes on standard
        // output does not inherit the flag and stays open.
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        // Encoded before the fork: the child of a threaded process should not allocate memory
        // before exec.
        const QByteArray host = QFile::encodeName(programs.host);
        const QByteArray library = QFile::encodeName(programs.library);
        const QByteArray libraryOption("--library");
        char* argv[] = {const_cast<char*>(host.constData()), const_cast<char*>(libraryOption.constData()),
                        const_cast<char*>(library.constData()), nullptr};
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            // The camera lives as long as the worker thread that started it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // A parent that died before prctl took effect triggers no signal, so a changed parent
            // id ends the child here.
            if (getppid() != parent)
                _exit(127);
            dup2(fds[1], STDOUT_FILENO);
            execv(argv[0], argv);
            _exit(127);
        }
        ::close(fds[1]);
        // With the parent's write end closed, read returns 0 once the host ends.
        if (pid < 0) {
            ::close(fds[0]);
            return false;
        }
        m_pid = pid;
        m_output = fds[0];
        return true;
    }

    enum class Answer { Path, Failed, Stopped };
    // The host's first line: "camera <path>" once it delivers, or "failed <8 hex digits>".
    Answer waitForAnswer(const std::stop_token& stop, QString* path, unsigned* error)
    {
        *error = kVirtualCameraUnspecifiedFailure;
        QByteArray line;
        // Each round waits at most 50 ms, so 20000 / 50 = 400 rounds bound the wait to about 20
        // seconds, and a stop request is noticed within about one round.
        for (int waited = 0; waited < kHostStartLimitMs; waited += 50) {
            if (stop.stop_requested())
                return Answer::Stopped;
            pollfd p{m_output, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buffer[512];
            const ssize_t n = read(m_output, buffer, sizeof buffer);
            if (n <= 0)
                return Answer::Failed; // ended without a word
            line.append(buffer, qsizetype(n));
            const qsizetype end = line.indexOf('\n');
            if (end < 0)
                continue;
            const QByteArray first = line.left(end).trimmed();
            if (first.startsWith("camera ")) {
                *path = QString::fromUtf8(first.mid(7));
                return path->isEmpty() ? Answer::Failed : Answer::Path;
            }
            bool ok = false;
            // "failed 80070005" gives the code 0x80070005. A line that does not parse leaves ok
            // false and the error at its unspecified default.
            const unsigned code = first.startsWith("failed ") ? first.mid(7).toUInt(&ok, 16) : 0;
            if (ok)
                *error = code;
            return Answer::Failed;
        }
        return Answer::Failed;
    }

    // True once the host has ended on its own; its wait status in *status.
    bool hasEnded(int* status)
    {
        // With WNOHANG the call returns 0 while the host runs. Once it is reaped the id is
        // forgotten, because the system may give it to another process, which stop would then
        // signal.
        if (m_pid <= 0 || waitpid(m_pid, status, WNOHANG) != m_pid)
            return false;
        m_pid = -1;
        return true;
    }

    void stop()
    {
        if (m_output >= 0)
            ::close(m_output);
        m_output = -1;
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        // The host gets 200 x 10 ms, about 2 seconds, to end after SIGTERM; then SIGKILL ends it
        // and the blocking waitpid reaps it.
        for (int i = 0; i < 200; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            usleep(10000);
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_output = -1;
};

// The take-over and every change of the enabled state: old frames become invalid.
void newGeneration(const vc::Mapping& mapping)
{
    // Active drops first, so publishFrame sees the camera as off while the generation changes.
    // Readbacks begun under the old number no longer match and are discarded.
    mapping.u32(vc::kActiveAt).exchange(0);
    mapping.u32(vc::kGenerationAt).fetch_add(1);
    mapping.u32(vc::kNewestSlotAt).exchange(vc::kNoSlot);
}

} // namespace

VirtualCameraMappingHandOff& currentVirtualCameraMapping()
{
    static VirtualCameraMappingHandOff handOff;
    return handOff;
}

VirtualCameraFeed::VirtualCameraFeed() = default;

// The worker is joined before the report, so two threads do not touch m_cameraPathReported at
// once.
VirtualCameraFeed::~VirtualCameraFeed()
{
    if (m_worker.joinable()) {
        m_worker.request_stop();
        m_worker.join();
    }
    reportCameraPath(QString());
}

void VirtualCameraFeed::create(VirtualCameraFeed*& handle)
{
    auto* feed = new VirtualCameraFeed;
    {
        // Marked pending before the worker exists; set later, it could overwrite the worker's
        // report and stay pending.
        OwnVirtualCameraRegistry& registry = ownVirtualCameraRegistry();
        std::lock_guard lock(registry.mutex);
        registry.identificationPending = true;
    }
    loadVirtualCameraEnabled();
    try {
        feed->m_worker = std::jthread([feed](std::stop_token stop) { feed->run(stop); });
    } catch (const std::system_error& error) {
        setVirtualCameraStatus(
            QStringLiteral("Virtual camera worker could not start: %1").arg(QString::fromLocal8Bit(error.what())));
        feed->reportCameraPath(QString());
    }
    handle = feed;
}

void VirtualCameraFeed::destroy(VirtualCameraFeed*& handle) noexcept
{
    delete handle;
    handle = nullptr;
}

bool VirtualCameraFeed::isEnabled() const
{
    return isVirtualCameraEnabled();
}

// The component and media framework start-ups of the camera service have no counterpart here.
void VirtualCameraFeed::run(std::stop_token stop)
{
    start(stop);
    // start has several early returns; this empty report clears the pending mark after each of
    // them, and does nothing if a path was already reported.
    reportCameraPath(QString());
}

void VirtualCameraFeed::start(std::stop_token stop)
{
    const CameraPrograms programs = cameraPrograms();
    if (!isInstalled(programs)) {
        setVirtualCameraStatus(QStringLiteral(
            "The virtual camera host is not installed. Reinstall KELMAR, then restart it."));
        return;
    }
    auto mapping = std::make_shared<vc::Mapping>();
    std::string notMade;
    if (!vc::createFramesFile(vc::framesFilePath(), &notMade))
        qWarning().noquote() << "Virtual camera frames file not made:" << QString::fromStdString(notMade);
    if (!mapping->open(vc::framesFilePath()) || !mapping->lockOwnerByte()) {
        setVirtualCameraStatus(QStringLiteral("Shared memory is unavailable or another KELMAR owns the camera."));
        return;
    }
    newGeneration(*mapping);
    // On a fresh file the magic value appears only after newGeneration has made the header
    // inactive with no newest slot.
    mapping->u32(vc::kMagicAt).exchange(vc::kMagic);

    // Declared after mapping and so destroyed first: the host is stopped before this function lets
    // go of the frames file.
    CameraHost host;
    QString path;
    unsigned error = kVirtualCameraUnspecifiedFailure;
    CameraHost::Answer answer = CameraHost::Answer::Failed;
    if (host.start(programs))
        answer = host.waitForAnswer(stop, &path, &error);
    if (answer == CameraHost::Answer::Stopped)
        return;
    if (answer != CameraHost::Answer::Path) {
        setVirtualCameraStatus(
            virtualCameraFailureStatus(QStringLiteral("Camera start failed"), error, isVirtualCameraEnabled()));
        return;
    }

    // Registered before the mapping is handed over, so the device is known as our own before the
    // frame writer can deliver a picture.
    reportCameraPath(path);
    qInfo().noquote() << "Virtual camera input excluded:" << path;
    {
        VirtualCameraMappingHandOff& handOff = currentVirtualCameraMapping();
        std::lock_guard lock(handOff.mutex);
        handOff.mapping = mapping;
    }
    setVirtualCameraStatus(QStringLiteral("Virtual camera available: 1920 x 1080 / 30 fps / NV12"));

    std::mutex sleepMutex;
    std::condition_variable_any sleeper;
    std::unique_lock sleepLock(sleepMutex);
    // Starts false, so a camera enabled at launch gets another new generation in the first round
    // and a disabled one does not.
    bool lastEnabled = false;
    while (!stop.stop_requested()) {
        int status = 0;
        if (host.hasEnded(&status)) {
            // No camera serves the pictures any more: the status must not go on saying it does.
            const QString how = WIFSIGNALED(status) ? QStringLiteral("signal %1").arg(WTERMSIG(status))
                                                    : QStringLiteral("exit %1").arg(WEXITSTATUS(status));
            setVirtualCameraStatus(QStringLiteral("Virtual camera stopped: its host ended (%1). Restart KELMAR.").arg(how));
            qWarning().noquote() << "Virtual camera host ended:" << how;
            break;
        }
        // Comes before the header writes of this round; the last write after the loop has the same
        // check.
        if (!mapping->isWhole()) {
            setVirtualCameraStatus(
                QStringLiteral("Virtual camera stopped: another program shrank its frames file. Restart KELMAR."));
            qWarning().noquote() << "Virtual camera frames file shrunk by another program";
            break;
        }
        const bool enabled = isVirtualCameraEnabled();
        if (enabled != lastEnabled) {
            newGeneration(*mapping);
            lastEnabled = enabled;
        }
        mapping->u64(vc::kWriterHeartbeatAt).exchange(kelmar::platform::monotonicMilliseconds());
        mapping->u32(vc::kActiveAt).exchange(enabled ? 1 : 0);
        // The predicate is constantly false, so only the interval or a stop request ends the wait;
        // a stop need not sit out the 50 ms.
        sleeper.wait_for(sleepLock, stop, kHeartbeatInterval, [] { return false; });
    }
    {
        // However the loop ended, the writer gets no mapping from here on; a frame in progress
        // keeps its own reference until it is done.
        VirtualCameraMappingHandOff& handOff = currentVirtualCameraMapping();
        std::lock_guard lock(handOff.mutex);
        handOff.mapping.reset();
    }
    if (mapping->isWhole())
        mapping->u32(vc::kActiveAt).exchange(0);
}

void VirtualCameraFeed::reportCameraPath(const QString& path)
{
    if (m_cameraPathReported)
        return;
    OwnVirtualCameraRegistry& registry = ownVirtualCameraRegistry();
    std::lock_guard lock(registry.mutex);
    if (!path.isEmpty() && !registry.devicePaths.contains(path, Qt::CaseInsensitive))
        registry.devicePaths.append(path);
    // An empty path adds no device but still ends the pending state.
    registry.identificationPending = false;
    m_cameraPathReported = true;
}

bool isVirtualCameraEnabled()
{
    return g_enabled.load();
}

bool setVirtualCameraEnabled(bool enabled)
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    if (!kelmar::writeSettingsValues(settings, {{enabledKey(), enabled}}))
        return false;
    // A running worker notices the change in its next round, about 50 ms later, and starts a new
    // generation.
    g_enabled.store(enabled);
    return true;
}

void loadVirtualCameraEnabled()
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    g_enabled.store(settings.value(enabledKey(), false).toBool());
}

QString virtualCameraStatus()
{
    std::lock_guard lock(g_statusMutex);
    return g_status;
}

void setVirtualCameraStatus(const QString& text)
{
    {
        std::lock_guard lock(g_statusMutex);
        g_status = text;
    }
    // Logged after the lock is released, so a message handler may itself ask for the status.
    qInfo().noquote() << "Virtual camera:" << text;
}

} // namespace kelmar
