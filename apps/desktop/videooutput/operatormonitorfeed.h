#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kelmar {
struct ProgramFrameView;
}
namespace kelmar::gl {
class ReadbackLayer;
}

namespace kelmar {

// The operator monitor's two shared blocks: the latest program picture and the presentation
// message, each guarded by its own shared mutex. The controller only writes and never waits: a
// busy mutex drops the frame or message.
inline constexpr std::size_t kOperatorMonitorFrameHeaderBytes = 24;
inline constexpr std::uint32_t kOperatorMonitorMaxWidth = 1920;
inline constexpr std::uint32_t kOperatorMonitorMaxHeight = 1080;
inline constexpr std::size_t kOperatorMonitorFrameBlockBytes =
    kOperatorMonitorFrameHeaderBytes + std::size_t(kOperatorMonitorMaxWidth) * kOperatorMonitorMaxHeight * 4;
inline constexpr std::size_t kOperatorMonitorInfoHeaderBytes = 12;
inline constexpr std::size_t kOperatorMonitorMaxMessageBytes = 16384;
inline constexpr std::size_t kOperatorMonitorInfoBlockBytes =
    kOperatorMonitorInfoHeaderBytes + kOperatorMonitorMaxMessageBytes + 4;
static_assert(kOperatorMonitorFrameBlockBytes == 8294424);
static_assert(kOperatorMonitorInfoBlockBytes == 16400);

// "/KelmarOperator-<pid>-<uuid>", the same for the life of the process. The frame block has this
// name, its mutex the name + "-mutex"; the info block the name + "-info", its mutex + "-info-mutex".
QString operatorMonitorSharedName();

// Nearest-neighbour copy of a top-down BGRA picture into a frame block's pixels, halved (or more)
// to fit 1920 x 1080 and never enlarged; returns the size written.
struct OperatorMonitorScaledSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
OperatorMonitorScaledSize writeOperatorMonitorPicture(unsigned char* pixels, const unsigned char* source,
                                                      std::uint32_t width, std::uint32_t height,
                                                      std::size_t sourceStride);

class OperatorMonitorFeed {
public:
    // The frame writer: created with the compositor, called on its GL thread after every frame.
    class FrameWriter;

    ~OperatorMonitorFeed();
    OperatorMonitorFeed(const OperatorMonitorFeed&) = delete;
    OperatorMonitorFeed& operator=(const OperatorMonitorFeed&) = delete;

    // Creates the info block and its mutex. A name that exists already is never used: the writer
    // then publishes nothing and says so once.
    static std::unique_ptr<OperatorMonitorFeed> create();
    // Writes the message when it is at most 16,384 bytes and the mutex is free at once.
    static void publishInfo(OperatorMonitorFeed& feed, const QByteArray& message);
    bool canPublish() const;

    static std::unique_ptr<FrameWriter> createFrameWriter();
    // The same reading back through the given layer (tests script the GPU's answers).
    static std::unique_ptr<FrameWriter> createFrameWriter(std::unique_ptr<kelmar::gl::ReadbackLayer> readback);
    static void publishFrame(FrameWriter& writer, const kelmar::ProgramFrameView& frame);
    static void setFrameCopyEnabled(bool enabled);
    static bool isFrameCopyEnabled();
    static void markFrameCopyUnavailable(FrameWriter& writer);
    static bool isFrameCopyUnavailable(const FrameWriter& writer);

private:
    struct Impl;
    explicit OperatorMonitorFeed(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

// Destroying it removes its shared objects and releases its GL buffers.
class OperatorMonitorFeed::FrameWriter {
public:
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    struct State;
    std::unique_ptr<State> state;

private:
    friend class OperatorMonitorFeed;
    explicit FrameWriter(std::unique_ptr<kelmar::gl::ReadbackLayer> readback);
};

} // namespace kelmar
