#pragma once

#include "shm/mappingguard.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The virtual camera's frames file: a 64-byte header and three NV12 1920 x 1080 slots, shared by
// the controller (writer) and the camera library (reader) through a file mapping, with one-byte
// open-file-description locks that order them. The controller makes the file when it is missing;
// the reader never does.
namespace kelmar::vcam {

inline constexpr std::size_t kHeaderBytes = 64;
inline constexpr int kPictureWidth = 1920;
inline constexpr int kPictureHeight = 1080;
inline constexpr std::size_t kPictureBytes = std::size_t(kPictureWidth) * kPictureHeight * 3 / 2;
inline constexpr std::size_t kSlotBytes = 24 + kPictureBytes + 40;
inline constexpr int kSlotCount = 3;
inline constexpr std::size_t kFileBytes = kHeaderBytes + kSlotCount * kSlotBytes;
static_assert(kPictureBytes == 3110400 && kSlotBytes == 3110464 && kFileBytes == 9331456);

inline constexpr std::uint32_t kMagic = 0x4B4D4332;
inline constexpr std::uint32_t kNoSlot = 0xFFFFFFFF;
inline constexpr std::uint64_t kBusyTimestamp = ~std::uint64_t(0);
// How old a heartbeat or a frame may be and still count.
inline constexpr std::uint64_t kFreshMs = 1500;

// Header fields.
inline constexpr std::size_t kMagicAt = 0;
inline constexpr std::size_t kGenerationAt = 4;
inline constexpr std::size_t kActiveAt = 8;
inline constexpr std::size_t kNewestSlotAt = 12;
inline constexpr std::size_t kWriterHeartbeatAt = 16;
inline constexpr std::size_t kReaderHeartbeatAt = 24;
// Slot fields, relative to slotOffset().
inline constexpr std::size_t kSlotStateAt = 0;
inline constexpr std::size_t kSlotGenerationAt = 4;
inline constexpr std::size_t kSlotFrameNumberAt = 8;
inline constexpr std::size_t kSlotTimestampAt = 16;
inline constexpr std::size_t kSlotPictureAt = 24;
enum SlotState : std::uint32_t { SlotIdle = 0, SlotWriting = 1, SlotReading = 2 };

constexpr std::size_t slotOffset(int slot)
{
    return kHeaderBytes + std::size_t(slot) * kSlotBytes;
}

// "$XDG_DATA_HOME/kelmar/virtual-camera/frames-v2.bin" (~/.local/share when unset), or the file
// named by KELMAR_VIRTUAL_CAMERA_FRAMES_FILE (tests). Empty when no folder is known.
std::string framesFilePath();

// Makes a missing frames file, its folders included (mode 0700), as the sides require it: a
// regular file of mode 0600, exactly kFileBytes long (sparse). The file appears whole or not at
// all, and an existing entry is left for open() to judge. False, with the reason, when there is
// no file afterwards.
bool createFramesFile(const std::string& path, std::string* reason);

// Whether an existing file may be used: a regular file of this user, no group or other write
// access, exactly kFileBytes long. The reason on refusal.
bool isAcceptableFramesFile(int fd, std::string* reason);

// The open, mapped frames file. Closing the file drops every lock taken through it.
class Mapping {
public:
    Mapping() = default;
    ~Mapping();
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    // True at once when open; otherwise opens the existing file (never creating it, never through
    // a symbolic link), checks it and maps it whole. Any failure leaves it closed.
    bool open(const std::string& path);
    void close();
    bool isOpen() const { return m_view != nullptr; }
    unsigned char* view() const { return m_view; }
    int fileDescriptor() const { return m_fd; }
    // Whether the file still has its full size and was not cut under an access since it was mapped.
    // Another process may shrink it at any time: the mapping is guarded (an access to the lost part
    // meets zero pages instead of ending this process), and what was read or written while it was
    // not whole is void, so both sides check after each access.
    bool isWhole() const;

    // The controller's ownership lock, byte 0: tried once, held until the file is closed.
    bool lockOwnerByte();

    // Fields of the mapped file, all sequentially consistent atomics; the view must be open.
    std::atomic_ref<std::uint32_t> u32(std::size_t offset) const;
    std::atomic_ref<std::uint64_t> u64(std::size_t offset) const;

    // The lock of one slot (byte 1 + slot), tried once on construction and released on
    // destruction when it was taken.
    class SlotLock {
    public:
        SlotLock(const Mapping& mapping, int slot);
        ~SlotLock();
        SlotLock(const SlotLock&) = delete;
        SlotLock& operator=(const SlotLock&) = delete;
        bool isHeld() const { return m_held; }

    private:
        int m_fd = -1;
        int m_slot = 0;
        bool m_held = false;
    };

private:
    unsigned char* m_view = nullptr;
    int m_fd = -1;
    std::unique_ptr<kelmar::platform::MappingGuard> m_guard;
};

// One byte lock through an open file description: exclusive, never waiting.
bool tryLockByte(int fd, std::size_t offset);
void unlockByte(int fd, std::size_t offset);

// The writer's slot step: the first of slots (frameNumber + k) mod 3 whose lock can be taken
// receives the 1,620 rows of NV12 (luma, then interleaved chroma, 1,920 bytes each, `pitch` apart)
// with the busy markers set while it is written; then the header's newest slot points at it.
// Returns the slot written, or -1 when every slot was held or the file was shrunk, before or while it
// was written (the frame is dropped).
int writeFrame(const Mapping& mapping, std::uint64_t frameNumber, std::uint32_t generation, std::uint64_t tick,
               const unsigned char* rows, std::size_t pitch);

} // namespace kelmar::vcam
