#pragma once

#include <QFile>
#include <QString>

namespace kelmar {

// Why a path is refused for reading.
enum class RegularFileRefusal { None, OpenFailed, NotRegular, TooLarge };

// Opens path for reading only when it is a regular file of at most maxBytes (no limit when
// negative): the open itself never blocks (a FIFO, a device), and what is checked is what was
// opened. On refusal, the reason in words ("not a regular file", the system's text, ...).
RegularFileRefusal openRegularFileForReading(QFile& file, const QString& path, qint64 maxBytes, QString* reason);

} // namespace kelmar
