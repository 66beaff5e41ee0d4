#pragma once

#include <QSize>
#include <QString>

namespace kelmar::test {

// Files a careless or hostile hand leaves where a regular file is expected.
enum class HostileFile { Fifo, LinkToDevZero, LinkToDevUrandom, SparseGiB, DanglingLink, Folder };

// Makes one at path (its folder must exist); false with the reason when it cannot be made here.
bool makeHostileFile(const QString& path, HostileFile kind, QString* error);

// A valid 8-bit grey PNG of `size`, all black, whose picture data is a deflate run a few bits per
// 258 pixels: a file of a few MB that decodes to width x height bytes. Written in milliseconds.
bool writePngBomb(const QString& path, QSize size);

// A valid Matroska file of `streams` mono PCM sound tracks, a second of silence on the first:
// kilobytes that give a demuxer as many streams to expose.
bool writeMatroskaOfManyStreams(const QString& path, int streams);

// A valid Motion JPEG video in Matroska, three frames of `size` in mid grey: each frame a baseline
// JPEG whose blocks are two bits each, so a 16000x16000 picture is a file of a few MB.
bool writeMotionJpegOfSize(const QString& path, QSize size);

} // namespace kelmar::test
