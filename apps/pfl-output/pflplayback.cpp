/*
 * Keeps a PulseAudio stream supplied from a shared ring. After opening the device, one loop looks
 * for a stop request, waits for the stream, and on a writable event has the mixer render frames
 * that are written straight away. Each completed write renews both the ring's heartbeat and the
 * local stall timer. The loop ends with 0 after a drain or when the parent is gone, and otherwise
 * with a result code, taken from a table for PulseAudio errors.
 */
#include "pfl-output/pflplayback.h"

#include "audio/pulseplayback.h"
#include "pfl-output/pflmixer.h"

#include <pulse/def.h>

#include <algorithm>
#include <vector>

namespace kelmar::pfl {

namespace {

constexpr std::int64_t kStallNs = 2000000000;
constexpr std::int64_t kDrainExtraNs = 20000000;
constexpr int kWaitMs = 100;

struct ResultOfError {
    int error;
    std::uint32_t result;
};

// Searched from the top; an error number without an entry becomes kFailed.
constexpr ResultOfError kResults[] = {
    {PA_ERR_NOENTITY, 0x80070490},           // the device is not there (ERROR_NOT_FOUND)
    {PA_ERR_CONNECTIONREFUSED, 0x88890010},  // no audio service (AUDCLNT_E_SERVICE_NOT_RUNNING)
    {PA_ERR_CONNECTIONTERMINATED, 0x88890010},
    {PA_ERR_KILLED, 0x88890004},             // the device went away (AUDCLNT_E_DEVICE_INVALIDATED)
    {PA_ERR_NOTSUPPORTED, 0x88890008},       // the format is refused (AUDCLNT_E_UNSUPPORTED_FORMAT)
    {PA_ERR_INVALID, 0x88890008},
    {PA_ERR_ACCESS, 0x80070005},             // E_ACCESSDENIED
    {PA_ERR_AUTHKEY, 0x80070005},
    {PA_ERR_TIMEOUT, kStalled},
};

} // namespace

std::uint32_t resultOfPulseError(int error)
{
    for (const ResultOfError& entry : kResults) {
        if (entry.error == error)
            return entry.result;
    }
    return kFailed;
}

std::uint32_t runPflPlayback(const PflRingView& ring, const std::string& device, int parentPidFd)
{
    platform::PulsePlayback playback(parentPidFd);
    if (!playback.open(device == kSystemDefaultDevice ? std::string() : device))
        return resultOfPulseError(playback.errorCode());
    // At least one frame, since a size of zero would leave the buffer empty and each write without
    // frames.
    const std::size_t bufferFrames = std::max<std::size_t>(playback.bufferFrames(), 1);
    // Room for more than the server may ask at once, so the render path allocates nothing.
    std::vector<float> buffer(bufferFrames * 4 * 2);
    // In frames of two floats: 480 buffer frames give 3840 floats and a capacity of 1920.
    const std::size_t capacity = buffer.size() / 2;

    std::int64_t lastProgress = steadyClockNs();
    ring.heartbeat().exchange(std::uint64_t(lastProgress));
    ring.state().exchange(PflRunning);
    PflMixer mixer;
    bool draining = false;
    std::int64_t deadline = 0;
    for (;;) {
        std::int64_t now = steadyClockNs();
        // Runs once per playback; the loop goes on rendering and writing until the deadline.
        if (ring.stopRequest().load() != 0 && !draining) {
            ring.pflOn().exchange(0);
            draining = true; // stands even if the request is withdrawn
            // The playing time of a full buffer plus 20 ms: a buffer of a tenth of kSampleRate
            // drains for 120 ms.
            deadline = now + std::int64_t(bufferFrames) * 1000000000 / kSampleRate + kDrainExtraNs;
        }
        if (draining && now >= deadline)
            return 0;
        const platform::PulsePlayback::Event event = playback.wait(kWaitMs);
        // Read again because the wait can last 100 ms, which would falsify the stall check and t0.
        now = steadyClockNs();
        switch (event) {
        case platform::PulsePlayback::Event::ParentGone:
            return 0;
        case platform::PulsePlayback::Event::Failed:
            return resultOfPulseError(playback.errorCode());
        case platform::PulsePlayback::Event::Timeout:
            if (now - lastProgress > kStallNs)
                return kStalled;
            break;
        case platform::PulsePlayback::Event::Writable: {
            // Checked here too, so that writable events without a completed write cannot hide a
            // stall.
            if (now - lastProgress > kStallNs)
                return kStalled;
            const std::size_t writable = playback.writableFrames();
            if (writable == 0)
                break;
            // Frames still queued ahead of the new ones: 300 writable of 1000 leave 700, and t0
            // lies that much later than now. The comparison keeps the unsigned subtraction from
            // wrapping.
            const std::size_t padding = writable < bufferFrames ? bufferFrames - writable : 0;
            const std::size_t frames = std::min(writable, capacity);
            const std::int64_t t0 = now + std::int64_t(padding) * 1000000000 / kSampleRate;
            mixer.render(ring, buffer.data(), frames, t0);
            if (!playback.write(buffer.data(), frames))
                return resultOfPulseError(playback.errorCode());
            lastProgress = now;
            ring.heartbeat().exchange(std::uint64_t(now));
            break;
        }
        }
    }
}

} // namespace kelmar::pfl
