#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace kelmar {
struct ProgramFrameView;
}
namespace kelmar::vcam {
class Mapping;
}

namespace kelmar {

// The program picture as a camera for other applications. The feed's worker owns the frames file
// (kelmar::vcam::Mapping) and the camera host process and keeps the file's header alive; the
// compositor's frame writer converts each frame to NV12 on the GPU and writes it into a free slot
// while a camera client reads.
class VirtualCameraFeed {
public:
    // Created and owned by the compositor; converts on its GL thread.
    class FrameWriter;

    static void create(VirtualCameraFeed*& handle);
    static void destroy(VirtualCameraFeed*& handle) noexcept;

    bool isEnabled() const;

    static std::unique_ptr<FrameWriter> createFrameWriter();
    // After every composited frame, on the compositor's GL thread. Never waits.
    static void publishFrame(FrameWriter& writer, const kelmar::ProgramFrameView& frame);

private:
    VirtualCameraFeed();
    ~VirtualCameraFeed();
    void run(std::stop_token stop);
    void start(std::stop_token stop);
    void reportCameraPath(const QString& path);

    bool m_cameraPathReported = false;
    std::jthread m_worker;
};

class VirtualCameraFeed::FrameWriter {
public:
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // What a test may see of it: readbacks in flight, conversions issued, whether it has stopped.
    int pendingReadbacks() const;
    std::uint64_t frameCounter() const;
    bool hasFailed() const;

    struct State;
    std::unique_ptr<State> state;

private:
    friend class VirtualCameraFeed;
    FrameWriter();
};

// The hand-off of the open frames file from the feed's worker to the frame writer; the writer
// only tries the mutex and takes a reference for one frame.
struct VirtualCameraMappingHandOff {
    std::mutex mutex;
    std::shared_ptr<kelmar::vcam::Mapping> mapping;
};
VirtualCameraMappingHandOff& currentVirtualCameraMapping();

// The process-wide switch the feed follows, loaded from "virtualCamera/enabled".
bool isVirtualCameraEnabled();
// Stores the switch and syncs; only a stored change switches the flag. On failure the previous
// stored value is put back (or the key removed when there was none) and false is returned.
bool setVirtualCameraEnabled(bool enabled);
// Sets the flag from the settings file again (after an import or a reset).
void loadVirtualCameraEnabled();
// The feed's latest status text; setting it also logs it.
QString virtualCameraStatus();
void setVirtualCameraStatus(const QString& text);

} // namespace kelmar
