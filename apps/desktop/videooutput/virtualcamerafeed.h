#pragma once

#include <QString>

// The program picture as a camera for other applications. No system camera service is reachable
// on this platform yet, so the feed only follows whether it is asked for and says it cannot run.
class VirtualCameraFeed {
public:
    static void create(VirtualCameraFeed*& handle);
    static void destroy(VirtualCameraFeed*& handle) noexcept;

    bool isEnabled() const;
    bool isRunning() const { return false; }

private:
    VirtualCameraFeed();
    ~VirtualCameraFeed() = default;
};

// The process-wide switch the feed follows, loaded from "virtualCamera/enabled".
bool isVirtualCameraEnabled();
// Stores the switch and syncs; only a stored change switches the flag. On failure the previous
// stored value is put back (or the key removed when there was none) and false is returned.
bool setVirtualCameraEnabled(bool enabled);
// Sets the flag from the settings file again (after an import or a reset).
void loadVirtualCameraEnabled();
// The feed's latest status text.
QString virtualCameraStatus();
