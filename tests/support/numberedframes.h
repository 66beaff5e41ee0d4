#pragma once

// Clips whose every frame carries its clip and frame number as a row of black and white blocks
// across the middle band, and the numbers read back from a program picture (a QImage or one RGBA
// row read in a frame hook). The clip is fitted to the output, so the blocks keep their places.

#include <QImage>
#include <QPainter>

#include <cstddef>

namespace kelmar::test {

struct FrameCode {
    int clip = 0; // 0: no clip shows (black, or nothing readable)
    int frame = 0;
    friend bool operator==(const FrameCode&, const FrameCode&) = default;
};

constexpr int kFrameCodeBlocks = 20; // 4 for the clip, 16 for the frame
constexpr int kFrameCodeClipBits = 4;

// A GeneratedClip::paintFrame for clip number `clip` (1 to 15).
inline void paintFrameCode(int clip, qint64 frame, QImage& image)
{
    QPainter painter(&image);
    const qint64 code = (qint64(clip) << (kFrameCodeBlocks - kFrameCodeClipBits)) | frame;
    for (int bit = 0; bit < kFrameCodeBlocks; ++bit) {
        const bool on = (code >> (kFrameCodeBlocks - 1 - bit)) & 1;
        const int left = bit * image.width() / kFrameCodeBlocks;
        const int right = (bit + 1) * image.width() / kFrameCodeBlocks;
        painter.fillRect(left, image.height() / 3, right - left, image.height() / 3, on ? Qt::white : Qt::black);
    }
}

// The code in a row of `width` pixels of `stride` bytes each, green at byte 1, from the middle band.
inline FrameCode readFrameCode(const unsigned char* row, int width, int stride = 4)
{
    qint64 code = 0;
    for (int bit = 0; bit < kFrameCodeBlocks; ++bit) {
        const int x = int((bit + 0.5) * width / kFrameCodeBlocks);
        code = (code << 1) | (row[std::size_t(x) * std::size_t(stride) + 1] > 128 ? 1 : 0);
    }
    const int frameBits = kFrameCodeBlocks - kFrameCodeClipBits;
    return {int(code >> frameBits), int(code & ((1 << frameBits) - 1))};
}

inline FrameCode readFrameCode(const QImage& picture)
{
    if (picture.isNull())
        return {};
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    return readFrameCode(rgba.constScanLine(rgba.height() / 2), rgba.width());
}

} // namespace kelmar::test
