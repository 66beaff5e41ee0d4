#pragma once

#include <QByteArray>

// The fill, key and alpha pictures of the external program outputs, derived from the transparent
// program (BGRA, premultiplied alpha): kind 1 fill (colour kept premultiplied or made straight,
// opaque), 2 key (alpha as opaque grey), 3 alpha (straight colour with its alpha). Kind 0 and an
// empty source give the source back.
QByteArray programOutputPicture(const QByteArray& transparent, int kind, bool premultiplied);
// The same from pixels the caller holds (bytes a multiple of 4), written into `reuse` when it has
// that size and is not shared: on a frame path a fresh array per frame costs as much as the work.
QByteArray programOutputPicture(const unsigned char* transparent, qsizetype bytes, int kind, bool premultiplied,
                                QByteArray reuse = {});
