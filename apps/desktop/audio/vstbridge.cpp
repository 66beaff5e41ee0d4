/*
 * Passes audio to a plug-in host in another process through a shared memory block and two events,
 * and takes the result back under a deadline. createBridge builds a transport, publishBridge puts
 * it in a per-channel table, and processBlock picks it up there for each audio call. A call that
 * fails records its code and halts the transport, leaving the caller's samples as they were.
 * Retired transports go to a graveyard, so that the last reference is dropped there and not by an
 * audio thread in the middle of a call.
 */
#include "audio/vstbridge.h"

#include "shm/namedevent.h"
#include "shm/sharedmemory.h"
#include "shm/staleobjects.h"

#include <QDebug>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <cstring>
#include <list>

namespace kelmar::vst {

namespace {

std::atomic<bool> g_pluginsEnabled{false};
// Loading an entry yields a counted reference, so replacing the entry can't free a bridge that a
// running call still uses.
std::atomic<std::shared_ptr<Bridge>> g_published[kChannelCount];

std::int64_t counter()
{
    return platform::monotonicNanoseconds();
}

// Tests the exponent bits, which are all ones just for infinity and NaN: 1.0f is 0x3f800000 and
// passes, infinity is 0x7f800000 and fails. Unlike a floating-point comparison, this also holds
// when the compiler may assume finite maths.
bool finite(const float* values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &values[i], sizeof bits);
        if ((bits & 0x7f800000u) == 0x7f800000u)
            return false;
    }
    return true;
}

// Lives on the GUI thread for the rest of the process.
class Graveyard : public QObject {
public:
    Graveyard()
    {
        timer.setInterval(100);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { prune(); });
    }
    void prune()
    {
        // A count of 1 means that the list holds the last reference. The published table counts as
        // a holder too, so a bridge still in it is kept.
        bodies.remove_if([](const std::shared_ptr<Bridge>& b) { return b.use_count() == 1; });
        if (bodies.empty())
            timer.stop();
    }
    std::list<std::shared_ptr<Bridge>> bodies;
    QTimer timer;
};

Graveyard& graveyard()
{
    // Created on first use and not deleted, so no timer is destroyed during static destruction.
    // The first call must come from the GUI thread, because the timer belongs to the thread that
    // creates it.
    static Graveyard* g = new Graveyard;
    return *g;
}

} // namespace

Bridge::Bridge() = default;

Bridge::~Bridge() = default;

void Bridge::unlinkNames()
{
    if (mapping)
        mapping->unlinkName();
    if (requestEvent)
        requestEvent->unlinkName();
    if (responseEvent)
        responseEvent->unlinkName();
}

std::shared_ptr<Bridge> createBridge(QString* error)
{
    auto bridge = std::make_shared<Bridge>();
    bridge->name = platform::processTaggedName("/KelmarVst", QUuid::createUuid().toString(QUuid::Id128).toStdString());
    std::string why;
    bridge->mapping = platform::SharedMemory::create(bridge->name, vstblock::kBlockSize, &why);
    // Each object is made only if the one before it exists, so a missing responseEvent below
    // stands for a failure of any of the three, with the reason in why.
    if (bridge->mapping)
        bridge->requestEvent = platform::NamedEvent::create(bridge->name + vstblock::kRequestSuffix, &why);
    if (bridge->requestEvent)
        bridge->responseEvent = platform::NamedEvent::create(bridge->name + vstblock::kResponseSuffix, &why);
    if (!bridge->responseEvent) {
        qWarning().noquote() << "VST transport" << bridge->name.c_str() << QString::fromStdString(why);
        *error = QStringLiteral("Could not create VST audio transport.");
        return nullptr;
    }
    // The mapping comes zero-filled; only the fixed words are written.
    auto* block = static_cast<vstblock::Block*>(bridge->mapping->data());
    block->layout = vstblock::kLayoutWord;
    bridge->block = block;
    bridge->timing = &block->timing;
    std::memcpy(bridge->timing->magic, "KMCQ", 4);
    bridge->timing->version = 1;
    bridge->timing->size = sizeof(vstblock::Timing);
    bridge->timing->frequency = bridge->frequency;
    return bridge;
}

QString failureReason(std::int32_t code, std::uint32_t budgetMs)
{
    switch (code) {
    case BufferTooLarge:
        return QStringLiteral("The audio buffer exceeds the supported size.");
    case DeadlineMissed:
        return QStringLiteral("Audio processing exceeded its %1 ms deadline.").arg(budgetMs);
    case TransportFailed:
        return QStringLiteral("The VST audio transport failed.");
    case InvalidAudio:
        return QStringLiteral("The plug-in returned invalid audio (NaN/Inf).");
    // Also covers NoFailure, which the service passes when it sees the block's hostError before
    // any processing call has recorded a code.
    default:
        return QStringLiteral("The plug-in reported an audio processing error.");
    }
}

void logTiming(const Bridge& b)
{
    const vstblock::Block* block = b.block;
    qWarning().noquote() << "VST_TIMING warmupMaxUs=" << (block ? block->warmupMaxUs.load() : 0)
                         << "processMaxUs=" << (block ? block->processMaxUs.load() : 0)
                         << "processedBlocks=" << (block ? block->processedBlocks.load() : 0)
                         << "bufferFrames=" << b.bufferFrames.load() << "budgetMs=" << b.budgetMs.load();
    qWarning().noquote() << "VST_QPC frequency=" << b.frequency << "request=" << b.requestAt.load()
                         << "start=" << b.hostStartAt.load() << "complete=" << b.hostCompleteAt.load()
                         << "resume=" << b.resumeAt.load() << "deadline=" << b.deadlineAt.load();
}

std::atomic<bool>& pluginsEnabledFlag()
{
    return g_pluginsEnabled;
}

std::shared_ptr<Bridge> publishedBridge(int channel)
{
    if (channel < 0 || channel >= kChannelCount)
        return nullptr;
    return g_published[channel].load();
}

void publishBridge(int channel, std::shared_ptr<Bridge> bridge)
{
    if (channel >= 0 && channel < kChannelCount)
        g_published[channel].store(std::move(bridge));
}

namespace {

// The call with the lock held and the block ready: NoFailure, or why it failed (samples untouched).
std::int32_t processLocked(Bridge& b, float* samples, unsigned frames)
{
    vstblock::Block* block = b.block;
    // b.result has room for kMaxCallFrames stereo frames, so a longer call must be refused before
    // anything is copied.
    if (frames > vstblock::kMaxCallFrames)
        return BufferTooLarge;
    if (block->hostError.load() != 0)
        return HostError;
    if (frames == 0)
        return NoFailure;
    b.bufferFrames.store(frames);
    b.budgetMs.store(kBudgetMs);
    const std::int64_t start = counter();
    // One deadline covers all chunks of the call. With a frequency of 1000000000 and a budget of
    // 50 ms it lies 50000000 ticks after start.
    const std::int64_t deadline = start + (b.frequency * std::int64_t(kBudgetMs)) / 1000;
    b.deadlineAt.store(deadline);
    vstblock::Timing* timing = b.timing;
    const bool timed = timing && timing->hostActive.load() != 0;

    for (unsigned offset = 0; offset < frames; offset += vstblock::kMaxChunkFrames) {
        const unsigned chunk = std::min<unsigned>(vstblock::kMaxChunkFrames, frames - offset);
        if (counter() >= deadline)
            return DeadlineMissed;
        block->frames = chunk;
        std::memcpy(block->input, samples + std::size_t(offset) * 2, std::size_t(chunk) * 2 * sizeof(float));
        ++b.sequence;
        const std::int64_t requestAt = counter();
        b.requestAt.store(requestAt);
        b.resumeAt.store(0);
        b.hostStartAt.store(0);
        b.hostCompleteAt.store(0);
        if (timed) {
            timing->sequence = b.sequence;
            timing->requestTime = requestAt;
            timing->deadline = deadline;
            // Cleared before the request is signalled, so a matching value later can only be the
            // answer to this chunk.
            timing->ackSequence.store(0);
        }
        // The reset has to precede the signal: a response left over from earlier would end the
        // wait at once, and a reset after the signal could wipe out a fast answer.
        if (!b.responseEvent->reset() || !b.requestEvent->signal())
            return TransportFailed;

        const std::int64_t remaining = deadline - counter();
        // Rounds up to whole milliseconds: 1500000 remaining ticks give 2 ms, where rounding down
        // would give up after 1 ms.
        const std::int64_t waitMs = remaining <= 0 ? 0 : (remaining * 1000 - 1 + b.frequency) / b.frequency;
        platform::NamedEvent::Wait wait = b.responseEvent->wait(waitMs);
        // Looks once more without waiting, to catch a response that arrived just as the wait
        // expired.
        if (wait == platform::NamedEvent::Wait::TimedOut)
            wait = b.responseEvent->wait(0);
        bool onTime = false;
        if (wait == platform::NamedEvent::Wait::Signalled) {
            if (timed) {
                const std::uint64_t ack = timing->ackSequence.load();
                const std::int64_t hostStart = timing->hostStart;
                const std::int64_t hostComplete = timing->hostComplete;
                // With host timestamps the chunk is judged by when the host finished, not by when
                // this thread woke up, so a late wake-up alone is no failure. The acknowledgement
                // must carry this chunk's sequence number, and the start may lie at most one tick
                // before the request.
                onTime = ack == b.sequence && hostStart > 0 && hostStart >= requestAt - 1 && hostComplete >= hostStart
                         && hostComplete < deadline - 1;
            } else {
                onTime = counter() <= deadline;
            }
        }
        b.resumeAt.store(counter());
        if (timed && timing->ackSequence.load() == b.sequence) {
            b.hostStartAt.store(timing->hostStart);
            b.hostCompleteAt.store(timing->hostComplete);
        }
        // A host error takes precedence over lateness. A response that was signalled but came too
        // late counts as DeadlineMissed.
        if (!onTime) {
            if (block->hostError.load() != 0)
                return HostError;
            return wait == platform::NamedEvent::Wait::Failed ? TransportFailed : DeadlineMissed;
        }
        if (block->hostError.load() != 0)
            return HostError;
        if (!finite(block->output, std::size_t(chunk) * 2))
            return InvalidAudio;
        // Chunks are collected in b.result and reach samples only after the last one succeeds, so
        // a failure in the second chunk doesn't leave the buffer half processed.
        std::memcpy(b.result + std::size_t(offset) * 2, block->output, std::size_t(chunk) * 2 * sizeof(float));
    }
    std::memcpy(samples, b.result, std::size_t(frames) * 2 * sizeof(float));
    return NoFailure;
}

} // namespace

void processBlock(int channel, float* samples, unsigned frames)
{
    const std::shared_ptr<Bridge> bridge = publishedBridge(channel);
    if (!g_pluginsEnabled.load() || !bridge || bridge->halted.load() || bridge->bypass.load())
        return;
    // The audio thread doesn't wait for the lock; if another thread holds it, this call leaves the
    // samples unprocessed.
    std::unique_lock<std::mutex> held(bridge->lock, std::try_to_lock);
    if (!held.owns_lock())
        return;
    // halted is tested again because the bridge may have been retired between the first test and
    // taking the lock.
    if (bridge->halted.load() || !bridge->block || bridge->block->ready.load() == 0)
        return;
    const std::int32_t code = processLocked(*bridge, samples, frames);
    if (code != NoFailure) {
        // The code is stored before halted, so a thread that sees halted set by this call also
        // reads its code.
        bridge->failureCode.store(code);
        bridge->halted.store(true);
    }
}

void buryBridge(std::shared_ptr<Bridge> bridge)
{
    if (!bridge)
        return;
    bridge->halted.store(true);
    bridge->unlinkNames();
    Graveyard& g = graveyard();
    // If the caller has kept no reference, prune frees the bridge right here and the timer isn't
    // needed; otherwise the timer retries every 100 ms.
    g.bodies.push_back(std::move(bridge));
    g.prune();
    if (!g.bodies.empty())
        g.timer.start();
}

int graveyardSize()
{
    return int(graveyard().bodies.size());
}

} // namespace kelmar::vst
