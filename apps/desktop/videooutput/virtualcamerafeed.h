#pragma once

// The program picture as a camera for other applications. No system camera service is reachable
// on this platform yet, so the feed only records whether it was asked for and says it cannot run.
class VirtualCameraFeed {
public:
    static void create(VirtualCameraFeed*& handle);
    static void destroy(VirtualCameraFeed*& handle) noexcept;

    bool isEnabled() const { return m_enabled; }
    bool isRunning() const { return false; }

private:
    VirtualCameraFeed();
    ~VirtualCameraFeed() = default;

    bool m_enabled = false;
};
