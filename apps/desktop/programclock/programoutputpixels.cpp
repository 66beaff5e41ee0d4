/*
 * Turns a premultiplied BGRA picture into its fill, key or alpha picture, one pixel at a time. The
 * array overload returns its source for the composite kind or empty input and otherwise hands its
 * bytes to the pointer overload, which takes straight colour from a shared table built on first
 * use.
 */
#include "programclock/programoutputpixels.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kelmar {

namespace {

// min(255, (c x 255 + a / 2) / a), 0 for a = 0, looked up: a division per channel is the cost.
const std::array<unsigned char, 65536>& unpremultiplyTable()
{
    static const auto table = [] {
        std::array<unsigned char, 65536> t{};
        // The row is the alpha and the column the channel: a = 128, c = 64 gives (16320 + 64) /
        // 128 = 128. A channel above its alpha is capped at 255.
        for (int a = 1; a < 256; ++a)
            for (int c = 0; c < 256; ++c)
                t[size_t(a) << 8 | size_t(c)] = (unsigned char)std::min(255, (c * 255 + a / 2) / a);
        return t;
    }();
    return table;
}

} // namespace

QByteArray programOutputPicture(const QByteArray& transparent, int kind, bool premultiplied)
{
    if (kind == PictureComposite || transparent.isEmpty())
        return transparent;
    return programOutputPicture(reinterpret_cast<const unsigned char*>(transparent.constData()), transparent.size(),
                                kind, premultiplied);
}

QByteArray programOutputPicture(const unsigned char* in, qsizetype bytes, int kind, bool premultiplied,
                                QByteArray reuse)
{
    QByteArray out = std::move(reuse);
    // Uninitialized memory is enough, since the copy or the loop below writes the whole array.
    if (out.size() != bytes)
        out = QByteArray(bytes, Qt::Uninitialized);
    // data() detaches a shared array first, so other holders of it keep their pixels.
    auto* px = reinterpret_cast<unsigned char*>(out.data());
    if (kind == PictureComposite) {
        std::memcpy(px, in, size_t(bytes));
        return out;
    }
    const qsizetype pixels = bytes / 4;
    const unsigned char* table = unpremultiplyTable().data();
    for (qsizetype i = 0; i < pixels; ++i, in += 4, px += 4) {
        const unsigned char a = in[3];
        const unsigned char* row = table + (size_t(a) << 8);
        switch (kind) {
        case PictureFill:
            if (premultiplied) {
                px[0] = in[0], px[1] = in[1], px[2] = in[2];
            } else {
                px[0] = row[in[0]], px[1] = row[in[1]], px[2] = row[in[2]];
            }
            px[3] = 255;
            break;
        case PictureKey:
            px[0] = px[1] = px[2] = a;
            px[3] = 255;
            break;
        default: // PictureAlpha
            px[0] = row[in[0]], px[1] = row[in[1]], px[2] = row[in[2]];
            px[3] = a;
            break;
        }
    }
    return out;
}

} // namespace kelmar
