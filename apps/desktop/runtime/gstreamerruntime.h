#pragma once

#include <QString>

namespace kelmar {

// Decides, once and before the first GStreamer call, where the GStreamer runtime lives.
bool configureGStreamerRuntime();
bool gstreamerDllExists(const QString& folder);

inline constexpr char kGStreamerRuntimeTestFile[] = "libgstreamer-1.0.so.0";
inline constexpr char kGStreamerRootVariable[] = "GSTREAMER_1_0_ROOT_MSVC_X86_64";

// The system's own GStreamer installation (the multiarch library folder).
QString defaultGStreamerLibraryFolder();

struct GStreamerRuntimeChoice {
    QString libraryFolder; // candidate folder holding the core library
    bool localRuntime = false;
    bool found = false;
};

// The decision itself, on explicit folders, so it can be checked without touching the process.
// Sets the environment only for a local runtime, as configureGStreamerRuntime does.
GStreamerRuntimeChoice configureGStreamerRuntimeFor(const QString& executableFolder,
                                                    const QString& defaultLibraryFolder);

} // namespace kelmar
