#pragma once

#include <QByteArray>
#include <QString>

typedef struct _GstElement GstElement;

namespace kelmar {

// Parses a launch description; any error, even one parsing recovers from (a missing property or
// element), gives null and the error's text.
GstElement* parseProgramPipeline(const QByteArray& description, QString* error);

// The same for a bin description; with ghostUnlinkedPads its unlinked pads become ghost pads.
GstElement* parseProgramBin(const QByteArray& description, bool ghostUnlinkedPads, QString* error);

} // namespace kelmar
