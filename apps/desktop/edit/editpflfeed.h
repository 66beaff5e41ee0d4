#pragma once

#include "shm/pflring.h"

#include <gst/gst.h>

#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace kelmar::platform {
class SharedMemory;
}

namespace kelmar {

// Block-writes n interleaved stereo frames stamped t0 (steady clock) under generation g, 480 frames a
// block. With 64 blocks pending the rest is dropped and the drop count rises once. A writer that may
// be told to stop mid-buffer passes its flag, read again before every block.
void writePflBlocks(const pfl::PflRingView& ring, std::uint32_t generation, std::int64_t t0, const float* frames,
                    std::size_t count, const std::atomic<bool>* active = nullptr);

// The same for a buffer's bytes: written only for a whole number of frames, at most one second.
bool writePflBuffer(const pfl::PflRingView& ring, std::uint32_t generation, std::int64_t t0, const void* bytes,
                    std::size_t size, const std::atomic<bool>* active = nullptr);

// The writer side of the PFL ring: creates it (mode 0600, a taken name refused) and removes it
// when it goes. Shared by the EDIT player, the PFL output client and the live input tap.
class EditPflFeed {
public:
    EditPflFeed();
    // A ring of the given name (a name taken already leaves the feed unmapped).
    explicit EditPflFeed(const QString& name);
    ~EditPflFeed();
    EditPflFeed(const EditPflFeed&) = delete;
    EditPflFeed& operator=(const EditPflFeed&) = delete;

    // The shared memory name, "/KELMAR-EDIT-PFL-pid<this process>-" and a random id; set also when mapping failed.
    QString mappingName() const { return m_name; }
    const pfl::PflRingView* view() const { return m_view ? &*m_view : nullptr; }
    bool isMapped() const { return m_view.has_value(); }

    void bumpGeneration();
    void setSourceActive(bool active);

    // The EDIT player's probe on its PFL tap: events bump the generation, buffers are written while
    // PFL is on, the source is active and the segment plays at rate 1. The data always passes.
    static GstPadProbeReturn pushSamples(GstPad* pad, GstPadProbeInfo* info, gpointer userData);

private:
    QString m_name;
    std::unique_ptr<platform::SharedMemory> m_memory;
    std::optional<pfl::PflRingView> m_view;
};

// The probe's user data: a share of the feed, the pipeline whose clock times the audio, the last
// TIME segment seen, and whether its writer is the ring's one writer now.
struct PflProbeState {
    std::shared_ptr<EditPflFeed> feed;
    GstElement* pipeline = nullptr; // not owned
    GstSegment segment;
    // Cleared by an owner that may share the ring with another writer (the EDIT player beside the
    // live tap) or that stops: the probe writes only while it is set, checked before every block.
    std::atomic<bool> writing{true};

    PflProbeState(std::shared_ptr<EditPflFeed> f, GstElement* p) : feed(std::move(f)), pipeline(p)
    {
        gst_segment_init(&segment, GST_FORMAT_TIME);
    }
};

} // namespace kelmar
