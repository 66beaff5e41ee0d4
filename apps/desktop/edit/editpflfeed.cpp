/*
 * Copies stereo float audio from a GStreamer pad into a block ring in shared memory. The probe
 * follows the stream's events, works out when a buffer will sound and passes its bytes through
 * writePflBuffer() to writePflBlocks(). Each block carries that time and the generation, a counter
 * raised at breaks in the stream so that blocks from before and after can be told apart. The ring
 * takes one writer at a time, which alone moves the write index.
 */
#include "edit/editpflfeed.h"

#include "shm/sharedmemory.h"
#include "shm/staleobjects.h"

#include <QUuid>

#include <algorithm>
#include <cstring>

namespace kelmar {

namespace {
constexpr std::size_t kMaxBufferBytes = 384000; // one second
}

// Splits the frames into blocks: 1000 frames become 480, 480 and 40. Nothing waits for the reader,
// since this runs in the audio path.
void writePflBlocks(const pfl::PflRingView& ring, std::uint32_t generation, std::int64_t t0, const float* frames,
                    std::size_t count, const std::atomic<bool>* active)
{
    for (std::size_t offset = 0; offset < count; offset += pfl::kBlockFrames) {
        if (active && !active->load(std::memory_order_acquire))
            return;
        // Relaxed is enough for the index this writer alone stores; the acquire on the read index
        // pairs with the reader's release of a block.
        const std::uint32_t write = ring.writeIndex().load(std::memory_order_relaxed);
        const std::uint32_t read = ring.readIndex().load(std::memory_order_acquire);
        // Unsigned subtraction stays right when the indices wrap: write 2 and read 4294967290 give
        // 8 pending blocks.
        if (std::uint32_t(write - read) >= pfl::kBlockCount) {
            ring.dropCount().fetch_add(1);
            return; // the rest of this buffer is dropped
        }
        const std::size_t chunk = std::min(pfl::kBlockFrames, count - offset);
        pfl::PflBlock* block = ring.block(write);
        block->generation = generation;
        block->frames = std::uint32_t(chunk);
        // Each block gets its own time: at 48000 frames a second, offset 480 adds 10000000 ns.
        // Multiplying before dividing keeps the precision.
        block->timestamp = t0 + std::int64_t(offset) * 1000000000 / pfl::kSampleRate;
        std::memcpy(block->samples, frames + 2 * offset, chunk * 2 * sizeof(float));
        // Published last, with release, so a reader that sees the new index also sees the filled
        // block.
        ring.writeIndex().store(write + 1, std::memory_order_release);
    }
}

bool writePflBuffer(const pfl::PflRingView& ring, std::uint32_t generation, std::int64_t t0, const void* bytes,
                    std::size_t size, const std::atomic<bool>* active)
{
    // A frame is two floats, 8 bytes. True means the buffer was accepted, though a full ring may
    // still have dropped part of it.
    if (size % 8 != 0 || size > kMaxBufferBytes || size == 0)
        return false;
    writePflBlocks(ring, generation, t0, static_cast<const float*>(bytes), size / 8, active);
    return true;
}

EditPflFeed::EditPflFeed()
    : EditPflFeed(QString::fromStdString(platform::processTaggedName(
          "/KELMAR-EDIT-PFL", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString())))
{
}

// With no mapping, view() returns null and the other methods do nothing.
EditPflFeed::EditPflFeed(const QString& name) : m_name(name)
{
    std::string error;
    m_memory = platform::SharedMemory::create(m_name.toStdString(), pfl::kRingBytes, &error);
    if (!m_memory)
        return; // unmapped: the player then goes without PFL
    // A new object reads as zeros; only the non-zero words are set.
    m_view.emplace(m_memory->data());
    m_view->u32(pfl::kVersionOffset).store(pfl::kRingVersion);
    m_view->generation().store(1);
}

EditPflFeed::~EditPflFeed() = default;

void EditPflFeed::bumpGeneration()
{
    if (m_view)
        m_view->generation().fetch_add(1);
}

void EditPflFeed::setSourceActive(bool active)
{
    // The exchange returns the old value, so the generation rises only on a real change, not on a
    // repeated call.
    if (m_view && m_view->sourceActive().exchange(active ? 1 : 0) != (active ? 1u : 0u))
        bumpGeneration();
}

// Runs on the pipeline's streaming threads and returns OK on every path, so a skipped copy never
// holds up the audio.
GstPadProbeReturn EditPflFeed::pushSamples(GstPad*, GstPadProbeInfo* info, gpointer userData)
{
    auto* state = static_cast<PflProbeState*>(userData);
    EditPflFeed* feed = state->feed.get();
    // GStreamer flags flush events apart from other downstream events, so both masks are tested.
    if (GST_PAD_PROBE_INFO_TYPE(info) & (GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH)) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_SEGMENT: {
            const GstSegment* segment = nullptr;
            gst_event_parse_segment(event, &segment);
            // Running time is computed in TIME format below, so a segment in another format is not
            // kept; the generation rises all the same.
            if (segment && segment->format == GST_FORMAT_TIME)
                gst_segment_copy_into(segment, &state->segment);
            feed->bumpGeneration();
            break;
        }
        case GST_EVENT_FLUSH_START:
        case GST_EVENT_EOS:
            feed->bumpGeneration();
            break;
        default:
            break;
        }
        return GST_PAD_PROBE_OK;
    }
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const pfl::PflRingView* ring = feed->view();
    // A rate other than 1 means scanning, for instance, and writes nothing.
    if (!buffer || !ring || !state->writing.load(std::memory_order_acquire) || ring->pflOn().load() == 0 ||
        ring->sourceActive().load() == 0 || state->segment.rate != 1.0)
        return GST_PAD_PROBE_OK;
    // Read once before the timing, so a break during the copy leaves these blocks marked with the
    // old generation.
    const std::uint32_t generation = ring->generation().load();
    if (!GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    const GstClockTime running = gst_segment_to_running_time(&state->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    GstClock* clock = state->pipeline ? gst_element_get_clock(state->pipeline) : nullptr;
    if (!GST_CLOCK_TIME_IS_VALID(running) || !clock) {
        // gst_element_get_clock() returns a reference, which has to be released on this path too.
        if (clock)
            gst_object_unref(clock);
        return GST_PAD_PROBE_OK;
    }
    const GstClockTime base = gst_element_get_base_time(state->pipeline);
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    // With base time 100 s, clock 103 s and running time 3.5 s, the first frame sounds 0.5 s from
    // now.
    if (!GST_CLOCK_TIME_IS_VALID(base))
        return GST_PAD_PROBE_OK;
    // When the first frame sounds, on the steady clock: now + running time + (base − clock now).
    const std::int64_t t0 =
        pfl::steadyClockNs() + std::int64_t(running) + (std::int64_t(base) - std::int64_t(now));
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    // Passing the flag lets an owner stop the copy between two blocks.
    writePflBuffer(*ring, generation, t0, map.data, map.size, &state->writing);
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}

} // namespace kelmar
