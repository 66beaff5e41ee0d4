/*
 * Converts program frames to NV12 on the GPU and copies the results into the frames file without
 * waiting for either. Each publishFrame call first collects readbacks that earlier calls began,
 * then begins at most one new conversion, about 30 a second, so a picture is written by a later
 * call than the one that converted it. The readback slots carry frame number, generation and time
 * from one call to the next. A failure is remembered and ends the writer's work.
 */
#include "videooutput/virtualcamerafeed.h"

#include "videooutput/virtualcamerastatus_p.h"

#include "videooutput/programgpuoutput.h"

#include "gl/nv12readback.h"
#include "shm/sharedmutex.h"
#include "vcam/framesfile.h"

#include <chrono>

namespace kelmar {

namespace vc = kelmar::vcam;

namespace {

constexpr std::int64_t kConversionIntervalNs = 33'333'333;

std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

struct VirtualCameraFeed::FrameWriter::State {
    struct ReadbackSlot {
        bool pending = false;
        std::uint32_t generation = 0;
        std::uint64_t frameNumber = 0;
        std::uint64_t tick = 0;
    };
    kelmar::gl::Nv12Readback converter;
    ReadbackSlot readbacks[3];
    std::uint32_t inputWidth = 0;
    std::uint32_t inputHeight = 0;
    std::uint64_t frameCounter = 0;
    std::uint64_t lastWrittenFrameNumber = 0;
    std::int64_t nextConversionDue = 0;
    bool failed = false;

    // Clears only the marks: the frame counter and the converter stay, so conversion can resume
    // when a client reads again.
    void dropPending()
    {
        for (ReadbackSlot& slot : readbacks)
            slot.pending = false;
    }
    void fail(const QString& status)
    {
        failed = true;
        setVirtualCameraStatus(status);
    }
};

VirtualCameraFeed::FrameWriter::FrameWriter() : state(std::make_unique<State>()) {}

VirtualCameraFeed::FrameWriter::~FrameWriter() = default;

int VirtualCameraFeed::FrameWriter::pendingReadbacks() const
{
    int pending = 0;
    for (const State::ReadbackSlot& slot : state->readbacks)
        pending += slot.pending ? 1 : 0;
    return pending;
}

std::uint64_t VirtualCameraFeed::FrameWriter::frameCounter() const
{
    return state->frameCounter;
}

bool VirtualCameraFeed::FrameWriter::hasFailed() const
{
    return state->failed;
}

std::unique_ptr<VirtualCameraFeed::FrameWriter> VirtualCameraFeed::createFrameWriter()
{
    return std::unique_ptr<FrameWriter>(new FrameWriter);
}

void VirtualCameraFeed::publishFrame(FrameWriter& writer, const ProgramFrameView& frame)
{
    FrameWriter::State& s = *writer.state;
    std::shared_ptr<vc::Mapping> mapping;
    {
        VirtualCameraMappingHandOff& handOff = currentVirtualCameraMapping();
        // A busy lock leaves mapping null; this frame is then skipped and the readbacks in flight
        // are dropped, rather than holding up the compositor.
        std::unique_lock lock(handOff.mutex, std::try_to_lock);
        if (lock.owns_lock())
            mapping = handOff.mapping;
    }
    if (!mapping || !mapping->isOpen() || !isVirtualCameraEnabled() || !mapping->isWhole()
        || mapping->u32(vc::kActiveAt).load() == 0)
        return s.dropPending();
    if (s.failed || !frame.context || !frame.programTexture)
        return;
    // Loaded before the clock is read, so a beat that falls in between does not seem to lie ahead
    // of now. A value that does lie ahead counts as stale.
    const std::uint64_t readerHeartbeat = mapping->u64(vc::kReaderHeartbeatAt).load();
    const std::uint64_t now = kelmar::platform::monotonicMilliseconds();
    if (readerHeartbeat > now || now - readerHeartbeat > vc::kFreshMs)
        return s.dropPending(); // no camera client reads
    if (!kelmar::gl::Nv12Readback::isConvertibleTexture(frame.context, frame.programTexture, frame.size))
        return;
    // Made on the first convertible frame while a client reads, with 3 readbacks to match
    // s.readbacks.
    if (!s.converter.isCreated()) {
        unsigned error = 0;
        if (!s.converter.create(frame.context, frame.size, 3, &error))
            return s.fail(virtualCameraFailureStatus(QStringLiteral("NV12 GPU conversion unavailable"),
                                                      error ? error : kVirtualCameraUnspecifiedFailure));
        s.inputWidth = std::uint32_t(frame.size.width());
        s.inputHeight = std::uint32_t(frame.size.height());
    }
    // The converter was made for one input size, so a different one ends the writer's work.
    if (std::uint32_t(frame.size.width()) != s.inputWidth || std::uint32_t(frame.size.height()) != s.inputHeight)
        return s.fail(QStringLiteral("Program geometry changed; restart KELMAR."));
    const std::uint32_t generation = mapping->u32(vc::kGenerationAt).load();

    for (int i = 0; i < 3; ++i) {
        FrameWriter::State::ReadbackSlot& slot = s.readbacks[i];
        if (!slot.pending)
            continue;
        if (slot.tick > now || now - slot.tick > vc::kFreshMs || slot.generation != generation) {
            slot.pending = false;
            continue;
        }
        const kelmar::gl::ReadbackMap mapped = s.converter.tryMap(i, [&](const unsigned char* rows) {
            // Slots are visited by index, not by age: if slot 0 has just delivered frame 4 and
            // slot 2 holds frame 3, writing 3 now would step back in time, so it is skipped.
            if (slot.frameNumber <= s.lastWrittenFrameNumber)
                return;
            if (vc::writeFrame(*mapping, slot.frameNumber, slot.generation, slot.tick, rows,
                               kelmar::gl::Nv12Readback::kWidth)
                >= 0)
                s.lastWrittenFrameNumber = slot.frameNumber;
        });
        if (mapped == kelmar::gl::ReadbackMap::StillDrawing)
            continue;
        if (mapped == kelmar::gl::ReadbackMap::Failed)
            return s.fail(QStringLiteral("NV12 readback failed."));
        // Freed even if writeFrame took nothing; that frame is given up, not retried.
        slot.pending = false;
    }

    const std::int64_t nowNs = steadyNs();
    if (nowNs < s.nextConversionDue)
        return;
    int free = -1;
    for (int i = 0; i < 3 && free < 0; ++i)
        if (!s.readbacks[i].pending)
            free = i;
    // All three are in flight: the due time stays as it is, so the next call tries again.
    if (free < 0)
        return;
    unsigned error = 0;
    if (!s.converter.convert(free, frame.programTexture, &error))
        return s.fail(virtualCameraFailureStatus(QStringLiteral("NV12 conversion failed"),
                                                  error ? error : kVirtualCameraUnspecifiedFailure));
    FrameWriter::State::ReadbackSlot& slot = s.readbacks[free];
    slot.generation = generation;
    slot.frameNumber = ++s.frameCounter;
    slot.tick = kelmar::platform::monotonicMilliseconds();
    slot.pending = true;
    // Counting from the due time keeps the average rate: due at 100 ms but run at 110, the next is
    // due at 133.3, not 143.3. Run at 140, 133.3 has already passed, so the next is due at 173.3
    // and no burst follows.
    std::int64_t due = (s.nextConversionDue ? s.nextConversionDue : nowNs) + kConversionIntervalNs;
    if (due <= nowNs)
        due = nowNs + kConversionIntervalNs;
    s.nextConversionDue = due;
}

} // namespace kelmar
