// libFuzzer entry: the readers of the shared blocks take arbitrary headers without crashing and
// show only what the headers allow. The first byte picks the reader: the Return Monitor viewer over
// real frame and info blocks (its poll step twice, then its painting), or the camera's reader over
// a real frames file. The rest fills the headers; every tick is given as an age, so that fresh and
// stale stamps are both within the fuzzer's reach.
//
// Viewer input: frame sequence (8), frame age (8), width (4), height (4), info sequence (8), message
// length (4), message bytes. Camera input: magic, generation, active, newest slot (4 each), writer
// and reader heartbeat ages (8 each), then per slot: state, generation (4 each), frame number, age
// (8 each).
#include "operatormonitorpoll.h"
#include "operatormonitorwidget.h"
#include "virtual-camera/framesreader.h"

#include "shm/sharedmutex.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUuid>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace kelmar;

using kelmar::platform::SharedMemory;
using kelmar::platform::SharedMutex;
namespace vc = kelmar::vcam;

namespace {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    template <typename T> T take()
    {
        T value{};
        const std::size_t n = std::min(sizeof value, m_size - m_at);
        std::memcpy(&value, m_data + m_at, n);
        m_at += n;
        return value;
    }
    const std::uint8_t* rest() const { return m_data + m_at; }
    std::size_t restSize() const { return m_size - m_at; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

QApplication* application()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return new QApplication(argc, argv);
    }();
    return app;
}

struct Viewer {
    Viewer() : base("/kelmar-fuzz-" + QUuid::createUuid().toString(QUuid::Id128).toStdString())
    {
        std::string error;
        frame = SharedMemory::create(base, 8294424, &error);
        frameMutex = SharedMutex::create(base + "-mutex", &error);
        info = SharedMemory::create(base + "-info", 16400, &error);
        infoMutex = SharedMutex::create(base + "-info-mutex", &error);
        if (!frame || !frameMutex || !info || !infoMutex)
            __builtin_trap();
        poll.baseName = base;
        poll.infoName = base + "-info";
        poll.parentFd = int(syscall(SYS_pidfd_open, getpid(), 0));
        poll.out = std::fopen("/dev/null", "w");
        poll.messages = poll.out;
        widget.resize(320, 180);
        // One step opens all four; then the names go, so that nothing is left in /dev/shm however
        // the fuzzer ends, and the viewer keeps what it opened.
        pollSharedMemory(poll, widget, 0);
        if (!poll.frameMemory || !poll.frameMutex || !poll.infoMemory || !poll.infoMutex)
            __builtin_trap();
        for (const char* suffix : {"", "-mutex", "-info", "-info-mutex"})
            shm_unlink((base + suffix).c_str());
    }
    std::string base;
    std::unique_ptr<SharedMemory> frame, info;
    std::unique_ptr<SharedMutex> frameMutex, infoMutex;
    OperatorMonitorPoll poll;
    OperatorMonitorWidget widget;
};

void fuzzViewer(Input& input)
{
    static Viewer* viewer = new Viewer;
    Viewer& v = *viewer;
    const std::uint64_t now = 10'000'000;
    auto* frame = static_cast<unsigned char*>(v.frame->data());
    auto* info = static_cast<unsigned char*>(v.info->data());
    const std::uint64_t sequence = input.take<std::uint64_t>();
    const std::uint64_t tick = now - input.take<std::uint64_t>();
    const std::uint32_t width = input.take<std::uint32_t>();
    const std::uint32_t height = input.take<std::uint32_t>();
    std::memcpy(frame, &sequence, 8);
    std::memcpy(frame + 8, &tick, 8);
    std::memcpy(frame + 16, &width, 4);
    std::memcpy(frame + 20, &height, 4);
    const std::uint64_t infoSequence = input.take<std::uint64_t>();
    const std::uint32_t length = input.take<std::uint32_t>();
    std::memcpy(info, &infoSequence, 8);
    std::memcpy(info + 8, &length, 4);
    std::memset(info + 12, 0, 16388);
    std::memcpy(info + 12, input.rest(), std::min<std::size_t>(input.restSize(), 16388));

    v.poll.lastFrameTick = now;
    v.poll.lastFrameSequence = 0;
    v.poll.lastInfoSequence = 0;
    v.widget.picture = QImage();
    for (std::uint64_t at : {now, now + 16}) {
        if (pollSharedMemory(v.poll, v.widget, at) != OperatorMonitorStep::Continue)
            __builtin_trap();
    }
    if (!v.widget.picture.isNull()) {
        // Only a frame the header allows is shown, at the header's size, fresh at one of the steps.
        const bool fresh = now - tick < 1500 || now + 16 - tick < 1500;
        if (width < 1 || width > 1920 || height < 1 || height > 1080 || sequence == 0 || !fresh
            || v.widget.picture.width() != int(width) || v.widget.picture.height() != int(height))
            __builtin_trap();
    }
    QImage painted(v.widget.size(), QImage::Format_RGB32);
    v.widget.render(&painted);
}

struct Camera {
    Camera()
    {
        path = QDir(folder.path()).filePath(QStringLiteral("frames-v2.bin"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(vc::kFileBytes)))
            __builtin_trap();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.close();
        if (!writer.open(QFile::encodeName(path).toStdString()))
            __builtin_trap();
    }
    QTemporaryDir folder;
    QString path;
    vc::Mapping writer;
    vc::FrameReader reader;
};

void fuzzCamera(Input& input)
{
    static Camera* camera = new Camera;
    Camera& c = *camera;
    const std::uint64_t now = kelmar::platform::monotonicMilliseconds();
    const vc::Mapping& m = c.writer;
    m.u32(vc::kMagicAt).store(input.take<std::uint32_t>());
    m.u32(vc::kGenerationAt).store(input.take<std::uint32_t>());
    m.u32(vc::kActiveAt).store(input.take<std::uint32_t>());
    m.u32(vc::kNewestSlotAt).store(input.take<std::uint32_t>());
    m.u64(vc::kWriterHeartbeatAt).store(now - input.take<std::uint64_t>());
    m.u64(vc::kReaderHeartbeatAt).store(now - input.take<std::uint64_t>());
    for (int slot = 0; slot < vc::kSlotCount; ++slot) {
        const std::size_t at = vc::slotOffset(slot);
        m.u32(at + vc::kSlotStateAt).store(input.take<std::uint32_t>());
        m.u32(at + vc::kSlotGenerationAt).store(input.take<std::uint32_t>());
        m.u64(at + vc::kSlotFrameNumberAt).store(input.take<std::uint64_t>());
        m.u64(at + vc::kSlotTimestampAt).store(now - input.take<std::uint64_t>());
    }
    const vc::FrameReader::Picture picture = c.reader.pictureForTick(QFile::encodeName(c.path).toStdString());
    // A frame only from a file that names itself and is active, or a held one of its generation.
    if (picture == vc::FrameReader::Picture::Frame
        && (m.u32(vc::kMagicAt).load() != vc::kMagic || m.u32(vc::kActiveAt).load() == 0))
        __builtin_trap();
    if (!c.reader.data(picture))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    application();
    if (size < 1)
        return 0;
    Input input(data + 1, size - 1);
    if (data[0] & 1)
        fuzzCamera(input);
    else
        fuzzViewer(input);
    return 0;
}
