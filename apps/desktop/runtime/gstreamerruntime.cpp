#include "runtime/gstreamerruntime.h"

#include "runtime/productprofile.h"

#include <QDir>
#include <QFileInfo>

#include <cstdlib>

namespace kelmar {

#ifndef KELMAR_SYSTEM_LIBRARY_DIR
#define KELMAR_SYSTEM_LIBRARY_DIR "/usr/lib/x86_64-linux-gnu"
#endif

namespace {

constexpr qsizetype kMaxVariableLength = 32767;

void setVariable(const char* name, const QString& value)
{
    ::setenv(name, value.toLocal8Bit().constData(), 1);
}

} // namespace

bool gstreamerDllExists(const QString& folder)
{
    return QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(kelmar::kGStreamerRuntimeTestFile));
}

QString defaultGStreamerLibraryFolder()
{
    // Tests name an empty folder to play a machine without GStreamer.
    const QString overridden = qEnvironmentVariable("KELMAR_TEST_SYSTEM_GSTREAMER_DIR");
    return overridden.isEmpty() ? QStringLiteral(KELMAR_SYSTEM_LIBRARY_DIR) : overridden;
}

GStreamerRuntimeChoice configureGStreamerRuntimeFor(const QString& executableFolder,
                                                    const QString& defaultLibraryFolder)
{
    GStreamerRuntimeChoice choice;
    const QString root = QDir(executableFolder).absolutePath();
    // A release marker means a bundled runtime only when it is there: an installed copy beside a
    // marker uses the system's GStreamer like any other build.
    if (isReleaseDistribution(root) && (gstreamerDllExists(root + QStringLiteral("/gstreamer/lib"))
                                        || !gstreamerDllExists(defaultLibraryFolder))) {
        // A release brings its own runtime and uses nothing else.
        choice.localRuntime = true;
        choice.libraryFolder = root + QStringLiteral("/gstreamer/lib");
        setVariable("GST_PLUGIN_SYSTEM_PATH_1_0", root + QStringLiteral("/gstreamer/lib/gstreamer-1.0"));
        setVariable("GST_PLUGIN_PATH_1_0", QString());
        setVariable("GST_PLUGIN_SCANNER", root + QStringLiteral("/gstreamer/libexec/gstreamer-1.0/gst-plugin-scanner"));
        // The loader reads LD_LIBRARY_PATH only when a program starts, so for this process the
        // release build's run path ($ORIGIN/gstreamer/lib) takes the place of a search folder;
        // the variable carries the folder to the programs we start.
        const QString previous = QString::fromLocal8Bit(qgetenv("LD_LIBRARY_PATH"));
        setVariable("LD_LIBRARY_PATH", choice.libraryFolder + QLatin1Char(':') + previous);
    } else {
        const QString installed = QString::fromLocal8Bit(qgetenv(kGStreamerRootVariable));
        if (!installed.isEmpty() && installed.size() <= kMaxVariableLength
            && gstreamerDllExists(installed + QStringLiteral("/lib")))
            choice.libraryFolder = installed + QStringLiteral("/lib");
        else
            choice.libraryFolder = defaultLibraryFolder;
    }
    choice.found = gstreamerDllExists(choice.libraryFolder);
    return choice;
}

bool configureGStreamerRuntime()
{
    // No search folder can be added to a running process here: a found runtime is the answer.
    return kelmar::configureGStreamerRuntimeFor(kelmar::executableFolder(), kelmar::defaultGStreamerLibraryFolder()).found;
}

} // namespace kelmar
