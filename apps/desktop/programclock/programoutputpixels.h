#pragma once

#include <QByteArray>

namespace kelmar {

// The pictures of the external program outputs, by kind.
enum ProgramOutputPictureKind : int {
    PictureComposite = 0, // the source itself
    PictureFill = 1,      // colour kept premultiplied or made straight, opaque
    PictureKey = 2,       // alpha as opaque grey
    PictureAlpha = 3,     // straight colour with its alpha
};

// The fill, key and alpha pictures derived from the transparent program (BGRA, premultiplied
// alpha). The composite kind and an empty source give the source back.
QByteArray programOutputPicture(const QByteArray& transparent, int kind, bool premultiplied);
// The same from pixels the caller holds (bytes a multiple of 4), written into `reuse` when it has
// that size and is not shared: on a frame path a fresh array per frame costs as much as the work.
QByteArray programOutputPicture(const unsigned char* transparent, qsizetype bytes, int kind, bool premultiplied,
                                QByteArray reuse = {});

} // namespace kelmar
