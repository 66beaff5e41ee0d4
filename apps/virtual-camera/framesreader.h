#pragma once

#include "vcam/framesfile.h"

#include <cstdint>
#include <string>
#include <vector>

// The camera's side of the frames file: the mapping it opens lazily, the newest frame it copies
// under the slot's lock, and the choice between that frame, black and the placeholder card.
namespace kelmar::vcam {

// Y 16 and U, V 128: the black NV12 picture.
std::vector<unsigned char> makeBlackNv12Frame();
// Black with "KELMAR Virtual Camera" in white, 22 px, 48 px from the left edge and vertically
// centred; plain black when no font can be loaded.
std::vector<unsigned char> renderPlaceholderCard();

class FrameFileView {
public:
    bool open(const std::string& path);
    void close() { m_mapping.close(); }
    bool isOpen() const { return m_mapping.isOpen(); }
    const Mapping& mapping() const { return m_mapping; }

    // Copies the newest slot into destination (kPictureBytes) when the header and the slot are
    // current; true only when the header still says so after the copy and the file was not cut
    // under it. Either out may be null.
    bool copyNewestFrame(unsigned char* destination, std::uint64_t* lastFrameTick, std::uint32_t* lastFrameGeneration);

private:
    Mapping m_mapping;
};

// The view, its reader state and the three pictures of one stream.
class FrameReader {
public:
    enum class Picture { Frame, Black, Card };

    // Builds the three pictures unless they are all there already.
    void buildPictures();
    // After a stop: closes the view and forgets the last frame, so the next tick reopens at once.
    void reset();
    void close() { m_view.close(); }

    // One delivery's step: reopen (at most once a second), the reader heartbeat, the copy, then
    // which picture the sample gets.
    Picture pictureForTick(const std::string& path);
    const unsigned char* data(Picture picture) const;

    const FrameFileView& view() const { return m_view; }

private:
    bool letGoIfShrunk();

    FrameFileView m_view;
    bool m_shrinkReported = false;
    std::uint64_t m_nextReopenTick = 0;
    std::uint64_t m_lastFrameTick = 0;
    std::uint32_t m_lastFrameGeneration = kNoSlot;
    std::vector<unsigned char> m_frame;
    // Each copy lands here first: a copy that fails its checks never replaces the frame held.
    std::vector<unsigned char> m_copy;
    std::vector<unsigned char> m_black;
    std::vector<unsigned char> m_card;
};

} // namespace kelmar::vcam
