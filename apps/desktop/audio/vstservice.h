#pragma once

#include <QObject>

namespace kelmar {

// The VST plug-in service. Plug-in hosting is not available in this build: plug-ins stay disabled,
// every block comes back dry, and the service never reports a change.
class VstService : public QObject {
    Q_OBJECT
public:
    // The process-wide service, made on first use (main thread).
    static VstService* instance();

    static bool pluginsEnabled();
    static void processBlock(int channel, float* interleaved, unsigned frames);

signals:
    // The plug-in state or configuration changed.
    void changed();

private:
    VstService();
};

} // namespace kelmar
