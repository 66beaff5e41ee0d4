#include "switchers/atemaddon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kelmar {

QString atemAddonLibraryPath()
{
    QString folder = qEnvironmentVariable("KELMAR_SWITCHER_ADDON_DIR").trimmed();
    if (folder.isEmpty())
        folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("switcher-addons"));
    return QDir(folder).filePath(QStringLiteral("kelmar-atem-addon.so"));
}

bool isAtemAddonInstalled()
{
    static const bool installed = QFileInfo(atemAddonLibraryPath()).isFile();
    return installed;
}

} // namespace kelmar
