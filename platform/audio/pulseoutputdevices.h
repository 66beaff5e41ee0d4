#pragma once

#include <QList>
#include <QString>

namespace kelmar::platform {

struct PulseOutputDevice {
    QString id;   // the sink name, what pulsesink's "device" takes
    QString name; // its description, the id when that is empty
};

struct PulseOutputDeviceList {
    QString defaultId; // the default sink; empty when none is set
    QList<PulseOutputDevice> devices; // in the server's order
};

enum class PulseListResult {
    Listed,
    Unreachable, // no server answered within the time: the list stays empty
    NoMainLoop,  // nothing could be asked at all
};

// The server's sinks and its default sink.
PulseListResult listPulseOutputDevices(PulseOutputDeviceList* list, int timeoutMs);

} // namespace kelmar::platform
