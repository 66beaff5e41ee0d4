/*
 * Locates the add-on library and remembers whether it is there.
 */
#include "switchers/atemaddon.h"

#include "runtime/installlayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kelmar {

QString atemAddonLibraryPath()
{
    const QString folder = qEnvironmentVariable("KELMAR_SWITCHER_ADDON_DIR").trimmed();
    if (folder.isEmpty())
        return addonFile(QStringLiteral("switcher-addons/kelmar-atem-addon.so"));
    return QDir(folder).filePath(QStringLiteral("kelmar-atem-addon.so"));
}

bool isAtemAddonInstalled()
{
    // Evaluated at the first call, so a file added or removed later is not noticed until the
    // process restarts.
    static const bool installed = QFileInfo(atemAddonLibraryPath()).isFile();
    return installed;
}

} // namespace kelmar
