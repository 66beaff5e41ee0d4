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

} // namespace kelmar::test
