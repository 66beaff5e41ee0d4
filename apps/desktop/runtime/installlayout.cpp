/*
 * Starts each lookup from a folder the caller names, follows a relative path fixed at build time
 * and asks the disk whether anything is there. The functions ending in For hold the rules and work
 * on explicit folders; the short forms pass them the running program's own folders. Nothing is
 * cached, so an answer can change while the program runs if files appear or go.
 */
#include "runtime/installlayout.h"

#include "runtime/productprofile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

// Relative paths from the installed bin folder; the build defines them from GNUInstallDirs.
#ifndef KELMAR_BIN_TO_LIBEXEC
#define KELMAR_BIN_TO_LIBEXEC "../libexec/kelmar"
#endif
#ifndef KELMAR_BIN_TO_DATA
#define KELMAR_BIN_TO_DATA "../share/kelmar"
#endif
#ifndef KELMAR_BIN_TO_LIB
#define KELMAR_BIN_TO_LIB "../lib/kelmar"
#endif
#ifndef KELMAR_LIBEXEC_TO_BIN
#define KELMAR_LIBEXEC_TO_BIN "../../bin"
#endif

namespace kelmar {
namespace {

QString installedOrBeside(const QString& folder, const char* relative)
{
    // With "../share/kelmar", /usr/bin gives /usr/share/kelmar. cleanPath resolves the ".." in the
    // text alone, without following links.
    const QString installed = QDir::cleanPath(QDir(folder).filePath(QLatin1String(relative)));
    return QFileInfo(installed).isDir() ? installed : folder;
}

} // namespace

QString helperFolderFor(const QString& executableFolder)
{
    return installedOrBeside(executableFolder, KELMAR_BIN_TO_LIBEXEC);
}

QString dataFolderFor(const QString& executableFolder)
{
    return installedOrBeside(executableFolder, KELMAR_BIN_TO_DATA);
}

QString libraryFolderFor(const QString& executableFolder)
{
    return installedOrBeside(executableFolder, KELMAR_BIN_TO_LIB);
}

QString controllerFolderFor(const QString& helperFolder)
{
    // The way back must also lead forth again. From /work/build/app the path gives /work/bin, and
    // a program of that name there is refused, because its helpers would lie in
    // /work/libexec/kelmar.
    const QString bin = QDir::cleanPath(QDir(helperFolder).filePath(QLatin1String(KELMAR_LIBEXEC_TO_BIN)));
    // Only an installed helper has the controller there; in the build tree it is beside it.
    return QFileInfo(QDir(bin).filePath(QStringLiteral("kelmar"))).isFile()
            && QDir::cleanPath(QDir(bin).filePath(QLatin1String(KELMAR_BIN_TO_LIBEXEC))) == QDir::cleanPath(helperFolder)
        ? bin
        : helperFolder;
}

bool isInstalledLayout(const QString& executableFolder)
{
    // Both sides are cleaned because the fallback returns the folder as it was given, perhaps with
    // a trailing slash.
    return QDir::cleanPath(helperFolderFor(executableFolder)) != QDir::cleanPath(executableFolder);
}

QString helperFolder() { return helperFolderFor(executableFolder()); }

QString helperProgram(const QString& name) { return QDir(helperFolder()).filePath(name); }

QString dataFolder() { return dataFolderFor(executableFolder()); }

QString libraryFolder() { return libraryFolderFor(executableFolder()); }

QString licenseDocumentFor(const QString& executableFolder, const QString& fileName)
{
    const QString relative = QStringLiteral("LICENSE/") + fileName;
    // Without an installed data folder this is already the path beside the executable, and both
    // lookups name the same file.
    const QString installed = QDir(dataFolderFor(executableFolder)).filePath(relative);
    if (QFileInfo::exists(installed))
        return installed;
    const QString beside = QDir(executableFolder).filePath(relative);
    return QFileInfo::exists(beside) ? beside : installed;
}

QString licenseDocument(const QString& fileName) { return licenseDocumentFor(executableFolder(), fileName); }

QString userAddonFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/kelmar/addons");
}

QString addonFileFor(const QString& helperFolder, const QString& userFolder, const QString& relativePath)
{
    const QString beside = QDir(helperFolder).filePath(relativePath);
    // An empty user folder must stop here: QDir takes an empty path as the current directory, so
    // the lookup would depend on where the program was started.
    if (QFileInfo::exists(beside) || userFolder.isEmpty())
        return beside;
    const QString user = QDir(userFolder).filePath(relativePath);
    return QFileInfo::exists(user) ? user : beside;
}

QString addonFile(const QString& relativePath)
{
    return addonFileFor(helperFolder(), userAddonFolder(), relativePath);
}

} // namespace kelmar
