/*
 * Creates, checks, maps and locks the frames file, and writes pictures into it. A path from
 * framesFilePath() goes to createFramesFile(), which puts a full-size file in place, and then to
 * Mapping::open(), which checks and maps it. writeFrame() works through an open Mapping: byte
 * locks on its descriptor settle who may use a slot, while atomic fields in the mapped memory tell
 * what the slot holds. Another process may cut the file, so its length is tested before and after
 * a frame is written.
 */
#include "vcam/framesfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelmar::vcam {

// A relative XDG_DATA_HOME is passed over in favour of HOME, while the forced path is returned as
// given.
std::string framesFilePath()
{
    if (const char* forced = std::getenv("KELMAR_VIRTUAL_CAMERA_FRAMES_FILE"); forced && *forced)
        return forced;
    std::string base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        base = data;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        base = std::string(home) + "/.local/share";
    else
        return {};
    return base + "/kelmar/virtual-camera/frames-v2.bin";
}

namespace {

// Every missing folder of path, made private to the user.
bool makeFolders(const std::string& folder)
{
    // The search starts at 1 to skip the leading slash: /a/b makes /a, then, when no slash is
    // left, /a/b itself.
    for (std::size_t at = folder.find('/', 1); ; at = folder.find('/', at + 1)) {
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (at == std::string::npos)
            return true;
    }
}

} // namespace

bool createFramesFile(const std::string& path, std::string* reason)
{
    auto fail = [reason](const char* why) {
        if (reason)
            *reason = std::string(why) + ": " + std::strerror(errno);
        return false;
    };
    struct stat st {};
    if (path.empty() || path.front() != '/')
        return fail("no folder for the frames file");
    // lstat() does not follow links, so even a dangling symbolic link counts as an existing entry;
    // open() then refuses it through O_NOFOLLOW.
    if (lstat(path.c_str(), &st) == 0)
        return true;
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!folder.empty() && !makeFolders(folder))
        return fail("cannot make its folder");
    // Sized under a name of its own, then linked into place: a reader never sees a short file.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail("cannot make the file");
    const bool made = fchmod(fd, 0600) == 0 && ftruncate(fd, off_t(kFileBytes)) == 0;
    const int savedErrno = errno;
    ::close(fd);
    // link() fails with EEXIST when the name is taken, where rename() would replace a file that
    // others may already have mapped.
    const bool linked = made && link(temporary.c_str(), path.c_str()) == 0;
    const int linkErrno = errno;
    unlink(temporary.c_str());
    if (!made) {
        errno = savedErrno;
        return fail("cannot size the file");
    }
    // Another controller may have made it meanwhile; then that one is used.
    if (!linked && linkErrno != EEXIST) {
        errno = linkErrno;
        return fail("cannot put the file in place");
    }
    return true;
}

bool isAcceptableFramesFile(int fd, std::string* reason)
{
    struct stat st {};
    const char* why = nullptr;
    if (fstat(fd, &st) != 0)
        why = "cannot be inspected";
    else if (!S_ISREG(st.st_mode))
        why = "is not a regular file";
    else if (st.st_uid != geteuid())
        why = "belongs to another user";
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        why = "is writable by others";
    else if (std::uint64_t(st.st_size) != kFileBytes)
        why = "has the wrong size";
    if (why && reason)
        *reason = why;
    return !why;
}

Mapping::~Mapping()
{
    close();
}

bool Mapping::open(const std::string& path)
{
    if (m_view)
        return true;
    if (path.empty())
        return false;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Checked on the descriptor, so the file judged is the file mapped, whatever happens to the
    // path meanwhile.
    if (!isAcceptableFramesFile(fd, nullptr)) {
        ::close(fd);
        return false;
    }
    void* view = mmap(nullptr, kFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    // The descriptor stays open beside the mapping because the byte locks and isWhole() work
    // through it.
    m_fd = fd;
    m_view = static_cast<unsigned char*>(view);
    m_guard = std::make_unique<kelmar::platform::MappingGuard>(view, kFileBytes, true);
    return true;
}

void Mapping::close()
{
    m_guard.reset();
    if (m_view)
        munmap(m_view, kFileBytes);
    if (m_fd >= 0)
        ::close(m_fd);
    m_view = nullptr;
    m_fd = -1;
}

// The guard reports a cut that an access ran into, even if the file has grown back since; fstat()
// finds one that no access has met.
bool Mapping::isWhole() const
{
    struct stat st {};
    return m_fd >= 0 && !(m_guard && m_guard->isLost()) && fstat(m_fd, &st) == 0
        && std::uint64_t(st.st_size) >= kFileBytes;
}

bool Mapping::lockOwnerByte()
{
    return m_fd >= 0 && tryLockByte(m_fd, 0);
}

// atomic_ref needs an aligned address: offset must be a multiple of 4, and of 8 for u64(). Slots
// start at multiples of 64, so the slot field offsets keep this.
std::atomic_ref<std::uint32_t> Mapping::u32(std::size_t offset) const
{
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(m_view + offset));
}

std::atomic_ref<std::uint64_t> Mapping::u64(std::size_t offset) const
{
    return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(m_view + offset));
}

namespace {

// Locks held per open file description, like the byte locks of the file's other users expect;
// a process's own locks (F_SETLK) would drop when any of its descriptors of the file closes.
bool setByteLock(int fd, std::size_t offset, short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(offset);
    lock.l_len = 1;
    // Does not wait. Locks conflict only between open file descriptions, so two SlotLocks for one
    // slot through the same Mapping would both be held, and the first to end would free the byte.
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

} // namespace

bool tryLockByte(int fd, std::size_t offset)
{
    return setByteLock(fd, offset, F_WRLCK);
}

void unlockByte(int fd, std::size_t offset)
{
    setByteLock(fd, offset, F_UNLCK);
}

Mapping::SlotLock::SlotLock(const Mapping& mapping, int slot) : m_fd(mapping.fileDescriptor()), m_slot(slot)
{
    m_held = m_fd >= 0 && tryLockByte(m_fd, 1 + std::size_t(slot));
}

Mapping::SlotLock::~SlotLock()
{
    if (m_held)
        unlockByte(m_fd, 1 + std::size_t(m_slot));
}

int writeFrame(const Mapping& mapping, std::uint64_t frameNumber, std::uint32_t generation, std::uint64_t tick,
               const unsigned char* rows, std::size_t pitch)
{
    for (int k = 0; k < kSlotCount; ++k) {
        // Frame 7 tries slots 1, 2 and 0, in that order.
        const int slot = int((frameNumber + std::uint64_t(k)) % kSlotCount);
        Mapping::SlotLock lock(mapping, slot);
        if (!lock.isHeld())
            continue;
        if (!mapping.isWhole())
            return -1;
        const std::size_t at = slotOffset(slot);
        // Marked before the picture changes; the real tick is stored after picture, generation and
        // frame number, so a half-written slot carries the busy value.
        mapping.u32(at + kSlotStateAt).exchange(SlotWriting);
        mapping.u64(at + kSlotTimestampAt).store(kBusyTimestamp);
        unsigned char* picture = mapping.view() + at + kSlotPictureAt;
        // Copied row by row because the source rows may be padded, while the slot's rows are
        // packed.
        for (int r = 0; r < kPictureHeight * 3 / 2; ++r)
            std::memcpy(picture + std::size_t(r) * kPictureWidth, rows + std::size_t(r) * pitch, kPictureWidth);
        mapping.u32(at + kSlotGenerationAt).store(generation);
        mapping.u64(at + kSlotFrameNumberAt).store(frameNumber);
        mapping.u64(at + kSlotTimestampAt).store(tick);
        mapping.u32(at + kSlotStateAt).exchange(SlotIdle);
        // Published last, so the header points at a finished slot.
        mapping.u32(kNewestSlotAt).exchange(std::uint32_t(slot));
        return mapping.isWhole() ? slot : -1;
    }
    return -1;
}

} // namespace kelmar::vcam
