/*
 * Settles which settings file a run uses and whether the run is portable, and keeps both as
 * properties of the application object. configurePortableMode does this once that object exists;
 * settingsFilePath then returns the stored path, so it has to be called afterwards to see a
 * portable choice. A marker file separates release from development, which decides the folder name
 * in portable mode. A settings file that is refused is replaced by one in a temporary folder.
 */
#include "runtime/productprofile.h"

#include "runtime/installlayout.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariant>

namespace kelmar {

QString executableFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Before the application object exists Qt cannot tell; the kernel can.
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    // The link has to be resolved first, since its own folder is /proc/self. A target of
    // /opt/demo/bin/app gives /opt/demo/bin.
    return QFileInfo(self.symLinkTarget()).absolutePath();
}

bool decidePortableMode(const QStringList& arguments, const QString& executableFolder)
{
    if (isInstalledLayout(executableFolder))
        return false;
    const QDir exeDir(executableFolder);
    return arguments.contains(QStringLiteral("--portable"), Qt::CaseSensitive)
        || QFileInfo::exists(exeDir.filePath(QStringLiteral("portable_mode")))
        || QFileInfo::exists(exeDir.filePath(QStringLiteral("portable_mode.txt")));
}

QString settingsFileRefusal(const QString& path)
{
    const QFileInfo info(path);
    // exists() follows links, so it is false for a dangling link too; isSymLink() tells that case
    // from a path with nothing there, which is accepted as a file still to be created.
    if (!info.exists() && !info.isSymLink())
        return {};
    if (!info.exists())
        return QStringLiteral("it is a link to nothing");
    if (!info.isFile())
        return QStringLiteral("it is not a regular file");
    // A file of exactly 4194304 bytes still passes; one byte more is refused.
    if (info.size() > kSettingsFileMaxBytes)
        return QStringLiteral("it is larger than %1 bytes").arg(kSettingsFileMaxBytes);
    return {};
}

namespace {
// The file a run uses in place of a settings file it refused: empty, private to the run, gone
// with it, so the run starts with the defaults and never writes into the refused file.
QString substituteSettingsFile()
{
    // Being static, the folder is made at the first refusal and shared by later calls, so they all
    // get the same path. It is removed when the process ends normally. If it cannot be made, the
    // path is empty.
    static QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("kelmar-settings-XXXXXX")));
    return folder.isValid() ? folder.filePath(QStringLiteral("user.ini")) : QString();
}

QString usableSettingsFile(const QString& path, QString* refusal)
{
    *refusal = kelmar::settingsFileRefusal(path);
    return refusal->isEmpty() ? path : substituteSettingsFile();
}
} // namespace

namespace {
bool holdsReleaseMarker(const QString& folder)
{
    QFile marker(QDir(folder).filePath(QLatin1String(kelmar::kDistributionMarkerFile)));
    if (!marker.open(QIODevice::ReadOnly))
        return false;
    // Whitespace around the name, such as a final line feed, does not matter, but the rest must
    // match exactly, including case.
    return marker.readAll().trimmed() == QByteArray(kelmar::kReleaseProfileName);
}
} // namespace

bool isReleaseDistribution(const QString& folder)
{
    // An installation keeps its data files out of the system's program folder, the marker too.
    return holdsReleaseMarker(folder) || (kelmar::isInstalledLayout(folder) && holdsReleaseMarker(kelmar::dataFolderFor(folder)));
}

QString productProfileName(const QString& folder)
{
    return QLatin1String(isReleaseDistribution(folder) ? kelmar::kReleaseProfileName
                                                       : kelmar::kDevelopmentProfileName);
}

QString currentProductProfileName()
{
    return productProfileName(kelmar::executableFolder());
}

QString userIniPath(const QString& baseFolder, const QString& executableFolder, bool portable)
{
    // A portable run in /media/demo without a release marker gets
    // /media/demo/config/KELMAR3-Dev/user.ini. Otherwise the base folder is used as given, with no
    // profile name added.
    const QString folder = portable
        ? QDir(executableFolder).filePath(QStringLiteral("config/") + productProfileName(executableFolder))
        : baseFolder;
    // An empty folder would make QDir mean the current directory, and user.ini would land wherever
    // the program was started.
    if (folder.isEmpty())
        return {};
    return QFileInfo(QDir(folder).filePath(QStringLiteral("user.ini"))).absoluteFilePath();
}

void configurePortableMode()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    const QString exeFolder = kelmar::executableFolder();
    const bool portable = kelmar::decidePortableMode(app->arguments(), exeFolder);
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString path = userIniPath(base, exeFolder, portable);
    QString refusal;
    app->setProperty(kelmar::kSettingsFileProperty, usableSettingsFile(path, &refusal));
    app->setProperty(kelmar::kPortableModeProperty, portable);
    if (!refusal.isEmpty()) {
        const QString text = QStringLiteral("The settings file %1 is not used (%2); this run starts with the "
                                            "default settings and leaves that file alone.")
                                 .arg(path, refusal);
        app->setProperty(kelmar::kSettingsFileRefusedProperty, text);
        qWarning().noquote() << text;
    }
}

QString settingsFilePath()
{
    if (const QCoreApplication* app = QCoreApplication::instance()) {
        const QVariant stored = app->property(kelmar::kSettingsFileProperty);
        // An unset property gives an invalid QVariant, while a stored empty path is still valid
        // and is returned as it is.
        if (stored.isValid())
            return stored.toString();
    }
    // With no stored path the choice is worked out afresh, as for a run that is not portable. The
    // reason for a refusal is not reported here.
    QString refusal;
    return usableSettingsFile(userIniPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                                          kelmar::executableFolder(), false),
                              &refusal);
}

} // namespace kelmar
