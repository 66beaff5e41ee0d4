#include "virtual-camera/framesreader.h"

#include "shm/sharedmutex.h"

#include <cstdio>
#include <cstring>

namespace kelmar::vcam {

namespace {

// A tick counts when it is not in the future and at most kFreshMs old.
bool isFresh(std::uint64_t tick, std::uint64_t now)
{
    return tick <= now && now - tick <= kFreshMs;
}

} // namespace

std::vector<unsigned char> makeBlackNv12Frame()
{
    std::vector<unsigned char> picture(kPictureBytes, 128);
    std::memset(picture.data(), 16, std::size_t(kPictureWidth) * kPictureHeight);
    return picture;
}

bool FrameFileView::open(const std::string& path)
{
    return m_mapping.open(path);
}

bool FrameFileView::copyNewestFrame(unsigned char* destination, std::uint64_t* lastFrameTick,
                                    std::uint32_t* lastFrameGeneration)
{
    const Mapping& m = m_mapping;
    if (!m.isOpen() || !m.isWhole() || m.u32(kMagicAt).load() != kMagic || m.u32(kActiveAt).load() == 0)
        return false;
    const std::uint64_t now = kelmar::platform::monotonicMilliseconds();
    if (!isFresh(m.u64(kWriterHeartbeatAt).load(), now))
        return false;
    const std::uint32_t generation = m.u32(kGenerationAt).load();
    const std::uint32_t slot = m.u32(kNewestSlotAt).load();
    if (slot > 2)
        return false;
    Mapping::SlotLock lock(m, int(slot));
    if (!lock.isHeld() || !m.isWhole())
        return false;
    const std::size_t at = slotOffset(int(slot));
    m.u32(at + kSlotStateAt).exchange(SlotReading);
    const std::uint64_t stamp = m.u64(at + kSlotTimestampAt).load();
    if (m.u32(at + kSlotGenerationAt).load() != generation || !isFresh(stamp, now)) {
        m.u32(at + kSlotStateAt).exchange(SlotIdle);
        return false;
    }
    const std::uint64_t frameNumber = m.u64(at + kSlotFrameNumberAt).load();
    std::memcpy(destination, m.view() + at + kSlotPictureAt, kPictureBytes);
    // Cut and grown again, or written over, while it was copied: the slot no longer holds what was
    // read before the copy, and the copy may hold zeros or two pictures.
    const bool unchanged = m.u32(at + kSlotGenerationAt).load() == generation &&
                           m.u64(at + kSlotFrameNumberAt).load() == frameNumber &&
                           m.u64(at + kSlotTimestampAt).load() == stamp;
    m.u32(at + kSlotStateAt).exchange(SlotIdle);
    // Cut while it was copied: the copy is void, and so is the header read after it.
    if (!unchanged || !m.isWhole())
        return false;
    if (lastFrameTick)
        *lastFrameTick = stamp;
    if (lastFrameGeneration)
        *lastFrameGeneration = generation;
    return m.u32(kActiveAt).load() != 0 && m.u32(kGenerationAt).load() == generation && m.isWhole();
}

void FrameReader::buildPictures()
{
    if (m_card.size() == kPictureBytes && m_black.size() == kPictureBytes && m_frame.size() == kPictureBytes &&
        m_copy.size() == kPictureBytes)
        return;
    m_card = renderPlaceholderCard();
    m_black = makeBlackNv12Frame();
    m_frame.assign(kPictureBytes, 0);
    m_copy.assign(kPictureBytes, 0);
}

void FrameReader::reset()
{
    m_view.close();
    m_lastFrameGeneration = kNoSlot;
    m_lastFrameTick = 0;
    m_nextReopenTick = 0;
}

FrameReader::Picture FrameReader::pictureForTick(const std::string& path)
{
    buildPictures();
    const std::uint64_t now = kelmar::platform::monotonicMilliseconds();
    if (!m_view.isOpen() && now >= m_nextReopenTick) {
        if (m_view.open(path))
            m_shrinkReported = false;
        m_nextReopenTick = now + 1000;
    }
    letGoIfShrunk();
    const Mapping& m = m_view.mapping();
    if (m.isOpen())
        m.u64(kReaderHeartbeatAt).exchange(now);
    const bool copied = m_view.copyNewestFrame(m_copy.data(), &m_lastFrameTick, &m_lastFrameGeneration);
    if (copied)
        m_frame.swap(m_copy);
    if (letGoIfShrunk() || !m.isOpen() || m.u32(kMagicAt).load() != kMagic)
        return Picture::Black; // nothing can have been copied either
    const bool active = m.u32(kActiveAt).load() != 0;
    const bool hold = active && m.u32(kGenerationAt).load() == m_lastFrameGeneration
        && isFresh(m_lastFrameTick, now) && isFresh(m.u64(kWriterHeartbeatAt).load(), now);
    if (copied || hold)
        return Picture::Frame;
    if (active)
        return Picture::Black;
    return isFresh(m.u64(kWriterHeartbeatAt).load(), kelmar::platform::monotonicMilliseconds()) ? Picture::Card
                                                                                                 : Picture::Black;
}

// A file shrunk by another process is let go, and with it the last frame (a copy it cut is void);
// reopening refuses it until it has its size again. Said once per episode on the host's standard
// error.
bool FrameReader::letGoIfShrunk()
{
    if (!m_view.isOpen() || m_view.mapping().isWhole())
        return false;
    m_view.close();
    m_lastFrameGeneration = kNoSlot;
    m_lastFrameTick = 0;
    if (!m_shrinkReported)
        std::fputs("kelmar-virtual-camera: the frames file was shrunk by another process; it is not read until it "
                   "has its size again\n",
                   stderr);
    m_shrinkReported = true;
    return true;
}

const unsigned char* FrameReader::data(Picture picture) const
{
    switch (picture) {
    case Picture::Frame:
        return m_frame.data();
    case Picture::Card:
        return m_card.data();
    case Picture::Black:
        break;
    }
    return m_black.data();
}

} // namespace kelmar::vcam
