#pragma once

#include <QObject>

namespace kelmar {

// The VST plug-in service. Plug-in hosting is not available in this build: without the host
// program plug-ins stay disabled, every block comes back dry, and the service never reports a
// change.
class VstService : public QObject {
    Q_OBJECT
public:
    // The process-wide service, made on first use (main thread).
    static VstService* instance();

    // Whether "audio-addons/kelmar-vst3-addon" beside the executable exists; looked at once.
    static bool hostAvailable();
    static bool pluginsEnabled();
    static void processBlock(int channel, float* interleaved, unsigned frames);

    // Reads "audio/useVstPlugins" again; it is in force only with the host program.
    void reloadSettings();
    // Stores the choice; enabling fails without the host program. True when it was stored.
    bool setPluginsEnabled(bool enabled);

signals:
    // The plug-in state or configuration changed.
    void changed();

private:
    VstService();
};

} // namespace kelmar
