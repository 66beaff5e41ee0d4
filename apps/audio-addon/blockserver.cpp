/*
 * Answers audio requests that another process places in a shared memory block. open attaches to
 * the block and its two events and must succeed before start, which runs the processing once and
 * then launches the thread in serve. That thread waits for the request event, processes the block
 * in place, publishes times and acknowledgement, and signals the response.
 */
#include "blockserver.h"

#include "rt/threadpriority.h"
#include "shm/namedevent.h"
#include "shm/sharedmemory.h"

#include <algorithm>
#include <cstring>

namespace kelmar::addon {

namespace {
// Nanoseconds to whole microseconds, rounded down: 1999 gives 1. A negative span gives 0 instead
// of wrapping to a huge unsigned value.
uint32_t microseconds(std::int64_t from, std::int64_t to)
{
    return uint32_t(std::max<std::int64_t>(0, (to - from) / 1000));
}
} // namespace

// Defined here because the unique_ptr members need SharedMemory and NamedEvent as complete types.
BlockServer::BlockServer() = default;

BlockServer::~BlockServer()
{
    stop();
}

bool BlockServer::open(const QString& blockName, QString* error)
{
    const std::string name = blockName.toStdString();
    if (platform::SharedMemory::open(name, vstblock::kBlockSize, &m_memory) != platform::SharedMemory::OpenResult::Opened) {
        *error = QStringLiteral("cannot open the block %1").arg(blockName);
        return false;
    }
    std::string why;
    m_request = platform::NamedEvent::open(name + vstblock::kRequestSuffix, &why);
    if (m_request)
        m_response = platform::NamedEvent::open(name + vstblock::kResponseSuffix, &why);
    // The response event is opened only after the request event, so this one test covers a failure
    // of either, and why holds its text.
    if (!m_response) {
        *error = QStringLiteral("cannot open the events: %1").arg(QString::fromStdString(why));
        return false;
    }
    m_block = static_cast<vstblock::Block*>(m_memory->data());
    if (m_block->layout != vstblock::kLayoutWord || std::memcmp(m_block->timing.magic, "KMCQ", 4) != 0) {
        *error = QStringLiteral("the block has another layout");
        return false;
    }
    return true;
}

void BlockServer::start(Process process)
{
    m_process = std::move(process);
    // One silent block before ready, so a plug-in's first-run costs never meet a deadline.
    static float silence[vstblock::kMaxChunkFrames * 2];
    static float scratch[vstblock::kMaxChunkFrames * 2];
    const std::int64_t before = platform::monotonicNanoseconds();
    m_process(silence, scratch, 1024);
    m_block->warmupMaxUs.store(microseconds(before, platform::monotonicNanoseconds()));
    // ready comes last, after the warm-up time and hostActive are in place.
    m_block->timing.hostActive.store(1);
    m_block->ready.store(1);
    m_thread = std::thread([this] { serve(); });
}

void BlockServer::stop()
{
    // serve looks at m_stop between waits, so the join can last one 100 ms wait or one block.
    // Nothing clears m_stop again: a stopped server cannot be restarted.
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

void BlockServer::serve()
{
    // The controller's audio thread waits on every block: this thread keeps its time.
    platform::raiseCurrentThreadPriority("plug-in host");
    vstblock::Block* b = m_block;
    while (!m_stop.load()) {
        const platform::NamedEvent::Wait wait = m_request->wait(100);
        if (wait == platform::NamedEvent::Wait::TimedOut)
            continue;
        if (wait == platform::NamedEvent::Wait::Failed)
            return;
        const std::int64_t start = platform::monotonicNanoseconds();
        // Read before processing, so the acknowledgement names the request that was taken up.
        const uint64_t sequence = b->timing.sequence;
        const uint32_t frames = std::min(b->frames, vstblock::kMaxChunkFrames);
        m_process(b->input, b->output, frames);
        const std::int64_t complete = platform::monotonicNanoseconds();
        b->timing.hostStart = start;
        b->timing.hostComplete = complete;
        b->processMaxUs.store(std::max(b->processMaxUs.load(), microseconds(start, complete)));
        b->processedBlocks.fetch_add(1);
        // Stored after the output and the times, and before the signal, so whoever sees this
        // sequence finds the results already written.
        b->timing.ackSequence.store(sequence);
        m_response->signal();
    }
}

} // namespace kelmar::addon
