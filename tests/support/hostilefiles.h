#pragma once

#include <QString>

namespace kelmar::test {

// Files a careless or hostile hand leaves where a regular file is expected.
enum class HostileFile { Fifo, LinkToDevZero, LinkToDevUrandom, SparseGiB, DanglingLink, Folder };

// Makes one at path (its folder must exist); false with the reason when it cannot be made here.
bool makeHostileFile(const QString& path, HostileFile kind, QString* error);

} // namespace kelmar::test
