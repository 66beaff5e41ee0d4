/*
 * Hands the operator monitor two things through shared memory: short info messages and scaled-down
 * copies of the program picture. Both writers create a block with a mutex, take the mutex without
 * waiting and raise a sequence number at the start of the block once the data is in place. Frames
 * go through a GPU readback in two steps: one publishFrame call issues a copy and a later one maps
 * it and writes the picture. When the reader holds the mutex or the block is not whole, the
 * message or picture is dropped, so the caller is not held up.
 */
#include "videooutput/operatormonitorfeed.h"

#include "videooutput/programgpuoutput.h"

#include "gl/readbacklayer.h"
#include "shm/sharedmutex.h"

#include <QCoreApplication>
#include <QDebug>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <mutex>

namespace kelmar {

using kelmar::platform::SharedMemory;
using kelmar::platform::SharedMutex;

static_assert(std::endian::native == std::endian::little, "the shared blocks are little-endian");

namespace {

constexpr std::int64_t kCopyIntervalNs = 41666666; // at most 24 copies a second
constexpr int kMaxSourceWidth = 3840;
constexpr int kMaxSourceHeight = 2160;
constexpr std::int64_t kShrinkReportIntervalNs = 60'000'000'000;

// One switch for all frame writers of the process; publishFrame looks at it first on each call.
std::atomic<bool> g_frameCopyEnabled{false};

std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::atomic_ref<std::uint64_t> sequenceOf(void* block)
{
    // The sequence is the first eight bytes of a block, so a block must start on an eight-byte
    // boundary.
    return std::atomic_ref<std::uint64_t>(*static_cast<std::uint64_t*>(block));
}

void storeU32(unsigned char* block, std::size_t offset, std::uint32_t value)
{
    std::memcpy(block + offset, &value, sizeof value);
}

void storeU64(unsigned char* block, std::size_t offset, std::uint64_t value)
{
    std::memcpy(block + offset, &value, sizeof value);
}

// A writer that died without removing its objects leaves them for the next start to clear.
void removeStaleObjectsOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { kelmar::platform::removeStaleSharedObjects("KelmarOperator-"); });
}

// Creates a block and its mutex under names no one holds yet; false with the reason otherwise.
bool createObjects(const std::string& name, std::size_t size, std::unique_ptr<SharedMemory>* memory,
                   std::unique_ptr<SharedMutex>* mutex, std::string* error)
{
    removeStaleObjectsOnce();
    *memory = SharedMemory::create(name, size, error);
    if (!*memory)
        return false;
    *mutex = SharedMutex::create(name + "-mutex", error);
    if (!*mutex) {
        // Memory without its mutex is of no use, so both pointers are null after a failure.
        memory->reset();
        return false;
    }
    return true;
}

// Another process of this user may shrink a block or its mutex at any time: what was written then
// is lost (the viewer drops it as well), the log says so (at most once a minute), and the block gets
// its size back so the next frame or message goes on. False when the block was not whole.
bool keepWhole(SharedMemory& memory, SharedMutex& mutex, std::int64_t* lastReportNs)
{
    if (memory.isWhole() && mutex.isWhole())
        return true;
    // Only a part that was cut is restored, and the mutex is left alone when the memory could not
    // be.
    const bool restored = (memory.isWhole() || memory.restore()) && (mutex.isWhole() || mutex.restore());
    const std::int64_t now = steadyNs();
    // Zero stands for no report yet, so the first loss is logged at once.
    if (*lastReportNs == 0 || now - *lastReportNs > kShrinkReportIntervalNs) {
        qWarning().noquote() << "Operator monitor block" << QString::fromStdString(memory.name())
                             << "was shrunk by another process;"
                             << (restored ? "its size was restored." : "it could not be restored.");
        *lastReportNs = now;
    }
    return false;
}

} // namespace

QString operatorMonitorSharedName()
{
    // Made once, so the name stays the same for the whole run. The frame block uses it as it is,
    // the info block adds "-info", and each mutex adds "-mutex" to its block's name.
    static const QString name = QStringLiteral("/KelmarOperator-%1-%2")
                                    .arg(QCoreApplication::applicationPid())
                                    .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    return name;
}

// Shrinks by picking the nearest earlier source pixel, without blending, and never enlarges. At a
// scale of 0.5 a 1920 by 1080 source becomes 960 by 540, and output row 539 reads source row 539 *
// 1080 / 540 = 1078. Width and height must not be zero. Output rows are packed at four bytes a
// pixel, whatever the source stride, so the reader needs the returned size to find them.
OperatorMonitorScaledSize writeOperatorMonitorPicture(unsigned char* pixels, const unsigned char* source,
                                                      std::uint32_t width, std::uint32_t height,
                                                      std::size_t sourceStride)
{
    const double scale = std::min({1.0, double(kOperatorMonitorMaxWidth) / width,
                                   double(kOperatorMonitorMaxHeight) / height});
    const std::uint32_t outWidth = std::max<std::uint32_t>(1, std::uint32_t(width * scale));
    const std::uint32_t outHeight = std::max<std::uint32_t>(1, std::uint32_t(height * scale));
    for (std::uint32_t y = 0; y < outHeight; ++y) {
        // The product is 32-bit; at the 2160 rows publishFrame allows it stays below five million.
        const std::uint32_t sourceRow = (y * height) / outHeight;
        const unsigned char* row = source + std::size_t(sourceRow) * sourceStride;
        unsigned char* out = pixels + std::size_t(y) * outWidth * 4;
        if (outWidth == width) {
            std::memcpy(out, row, std::size_t(outWidth) * 4);
            continue;
        }
        for (std::uint32_t x = 0; x < outWidth; ++x)
            std::memcpy(out + std::size_t(x) * 4, row + std::size_t((x * width) / outWidth) * 4, 4);
    }
    return {outWidth, outHeight};
}

// ---- the info writer ----

struct OperatorMonitorFeed::Impl {
    std::unique_ptr<SharedMemory> memory;
    std::unique_ptr<SharedMutex> mutex;
    std::int64_t shrinkReportedNs = 0;
};

OperatorMonitorFeed::OperatorMonitorFeed(std::unique_ptr<Impl> impl) : d(std::move(impl))
{
}

OperatorMonitorFeed::~OperatorMonitorFeed() = default;

std::unique_ptr<OperatorMonitorFeed> OperatorMonitorFeed::create()
{
    auto impl = std::make_unique<Impl>();
    const std::string name = operatorMonitorSharedName().toStdString() + "-info";
    std::string error;
    // A failure is logged but still gives a feed; canPublish then returns false and publishInfo
    // does nothing.
    if (!createObjects(name, kOperatorMonitorInfoBlockBytes, &impl->memory, &impl->mutex, &error))
        qWarning().noquote() << "Operator monitor info unavailable:" << QString::fromStdString(name)
                             << QString::fromStdString(error);
    return std::unique_ptr<OperatorMonitorFeed>(new OperatorMonitorFeed(std::move(impl)));
}

bool OperatorMonitorFeed::canPublish() const
{
    return d->memory && d->mutex;
}

void OperatorMonitorFeed::publishInfo(OperatorMonitorFeed& feed, const QByteArray& message)
{
    Impl& d = *feed.d;
    // A message that is too long is dropped whole rather than cut, as the reader could not make
    // sense of a part.
    if (!d.memory || !d.mutex || std::size_t(message.size()) > kOperatorMonitorMaxMessageBytes)
        return;
    if (!keepWhole(*d.memory, *d.mutex, &d.shrinkReportedNs) || !kelmar::platform::isHeld(d.mutex->tryLock()))
        return;
    auto* block = static_cast<unsigned char*>(d.memory->data());
    // The text goes behind the header and its length to offset 8, both before the sequence
    // changes. The release order makes them visible to a reader that sees the new number with an
    // acquire load.
    std::memcpy(block + kOperatorMonitorInfoHeaderBytes, message.constData(), std::size_t(message.size()));
    storeU32(block, 8, std::uint32_t(message.size()));
    sequenceOf(block).fetch_add(1, std::memory_order_release);
    d.mutex->unlock();
    // Looks again because the block may have been cut during the write; a lost message is then
    // logged and the size restored for the next one.
    keepWhole(*d.memory, *d.mutex, &d.shrinkReportedNs);
}

// ---- the frame writer ----

struct OperatorMonitorFeed::FrameWriter::State {
    std::unique_ptr<SharedMemory> memory;
    std::unique_ptr<SharedMutex> mutex;
    std::unique_ptr<kelmar::gl::ReadbackLayer> readback;
    // The size the readback was allocated for, fixed by the first frame that gets that far.
    std::uint32_t stagingWidth = 0;
    std::uint32_t stagingHeight = 0;
    // Steady time in nanoseconds from which the next copy may be issued; zero lets the next frame
    // be copied at once.
    std::int64_t nextCopyDue = 0;
    // A copy has been issued into slot 0 and not yet read back.
    bool copyPending = false;
    // Set on the first failure and not cleared again, so this writer stays off for the rest of its
    // life.
    bool unavailable = false;
    std::int64_t shrinkReportedNs = 0;
};

OperatorMonitorFeed::FrameWriter::FrameWriter(std::unique_ptr<kelmar::gl::ReadbackLayer> readback)
    : state(std::make_unique<State>())
{
    state->readback = std::move(readback);
}

OperatorMonitorFeed::FrameWriter::~FrameWriter()
{
    if (state->readback)
        state->readback->release();
}

std::unique_ptr<OperatorMonitorFeed::FrameWriter> OperatorMonitorFeed::createFrameWriter()
{
    return createFrameWriter(kelmar::gl::createGlReadbackLayer());
}

std::unique_ptr<OperatorMonitorFeed::FrameWriter>
OperatorMonitorFeed::createFrameWriter(std::unique_ptr<kelmar::gl::ReadbackLayer> readback)
{
    return std::unique_ptr<FrameWriter>(new FrameWriter(std::move(readback)));
}

void OperatorMonitorFeed::setFrameCopyEnabled(bool enabled)
{
    g_frameCopyEnabled.store(enabled);
}

bool OperatorMonitorFeed::isFrameCopyEnabled()
{
    return g_frameCopyEnabled.load();
}

void OperatorMonitorFeed::markFrameCopyUnavailable(FrameWriter& writer)
{
    writer.state->unavailable = true;
    qWarning().noquote() << "Operator monitor copy unavailable; ON AIR output is unaffected.";
}

bool OperatorMonitorFeed::isFrameCopyUnavailable(const FrameWriter& writer)
{
    return writer.state->unavailable;
}

// Called for each program frame. It first finishes the copy an earlier call issued, then issues a
// new one if the interval has passed, so the picture the operator sees is at least one call old.
// Failures of the readback or of creating the block turn the writer off; a busy reader costs only
// one picture.
void OperatorMonitorFeed::publishFrame(FrameWriter& writer, const ProgramFrameView& frame)
{
    FrameWriter::State& s = *writer.state;
    if (!g_frameCopyEnabled.load()) {
        // A copy issued earlier is abandoned unread; the next enabled frame is copied at once.
        s.copyPending = false;
        s.nextCopyDue = 0;
        return;
    }
    if (s.unavailable || !frame.context || !frame.programTexture)
        return;
    const std::int64_t now = steadyNs();
    // A pending copy is looked at on every call, even before the next one is due, so that its
    // picture is not kept waiting.
    if (now < s.nextCopyDue && !s.copyPending)
        return;
    // This goes into the header as the picture's time: it is the time of the call that reads the
    // copy, not of the one that issued it.
    const std::uint64_t tick = kelmar::platform::monotonicMilliseconds();

    // A frame with an empty or too large size, or a texture that cannot be read, turns the writer
    // off rather than skipping one frame.
    const QSize size = frame.size;
    if (size.width() <= 0 || size.height() <= 0 || size.width() > kMaxSourceWidth || size.height() > kMaxSourceHeight
        || !s.readback->isReadableTexture(frame.context, frame.programTexture, size))
        return markFrameCopyUnavailable(writer);

    // Block and readback are created with the first usable frame, as its size is not known
    // earlier; a writer that is never enabled takes no shared memory.
    if (!s.memory) {
        std::string error;
        const std::string name = operatorMonitorSharedName().toStdString();
        if (!createObjects(name, kOperatorMonitorFrameBlockBytes, &s.memory, &s.mutex, &error)) {
            qWarning().noquote() << "Operator monitor frame block unavailable:" << QString::fromStdString(name)
                                 << QString::fromStdString(error);
            return markFrameCopyUnavailable(writer);
        }
        if (!s.readback->allocate(frame.context, 1, size, true, false))
            return markFrameCopyUnavailable(writer);
        s.stagingWidth = std::uint32_t(size.width());
        s.stagingHeight = std::uint32_t(size.height());
    }
    // A new program output size needs a new compositor, and with it a new writer.
    if (std::uint32_t(size.width()) != s.stagingWidth || std::uint32_t(size.height()) != s.stagingHeight)
        return markFrameCopyUnavailable(writer);

    if (s.copyPending) {
        const kelmar::gl::ReadbackMap mapped = s.readback->tryMapComposite(0, [&](const unsigned char* pixels) {
            if (!keepWhole(*s.memory, *s.mutex, &s.shrinkReportedNs) || !kelmar::platform::isHeld(s.mutex->tryLock()))
                return; // the reader holds it (or the block was cut): this frame is dropped
            auto* block = static_cast<unsigned char*>(s.memory->data());
            const OperatorMonitorScaledSize out =
                writeOperatorMonitorPicture(block + kOperatorMonitorFrameHeaderBytes, pixels, s.stagingWidth,
                                            s.stagingHeight, std::size_t(s.stagingWidth) * 4);
            // The header holds the sequence at 0, the time at 8, the width at 16 and the height at
            // 20. The sequence is raised last, still under the mutex, so a new number stands for a
            // complete picture.
            storeU32(block, 16, out.width);
            storeU32(block, 20, out.height);
            storeU64(block, 8, tick);
            sequenceOf(block).fetch_add(1, std::memory_order_release);
            s.mutex->unlock();
            keepWhole(*s.memory, *s.mutex, &s.shrinkReportedNs);
        });
        // Slot 0 is still in use by the GPU, so no new copy may be issued into it; the next call
        // tries again.
        if (mapped == kelmar::gl::ReadbackMap::StillDrawing)
            return;
        if (mapped == kelmar::gl::ReadbackMap::Failed)
            return markFrameCopyUnavailable(writer);
        // Cleared even when the reader's lock made the write skip: that picture is given up and
        // not mapped again.
        s.copyPending = false;
    }

    if (now >= s.nextCopyDue) {
        // The next due time counts from the last due time, not from now, so late frames do not
        // lower the average rate. With a copy due at 100 ms and a frame at 110 ms, the next is due
        // at about 141.7 ms, not 151.7. After a long gap, say a frame at 300 ms, it starts afresh
        // from now instead of issuing copies to catch up.
        std::int64_t due = (s.nextCopyDue ? s.nextCopyDue : now) + kCopyIntervalNs;
        if (due <= now)
            due = now + kCopyIntervalNs;
        s.nextCopyDue = due;
        if (!s.readback->copy(0, frame.programTexture, 0))
            return markFrameCopyUnavailable(writer);
        // Set only once the copy was accepted, so the next call does not map a slot that holds
        // nothing new.
        s.copyPending = true;
    }
}

} // namespace kelmar
