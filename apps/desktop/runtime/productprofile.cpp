#include "runtime/productprofile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QVariant>

namespace kelmar {

QString executableFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Before the application object exists Qt cannot tell; the kernel can.
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    return QFileInfo(self.symLinkTarget()).absolutePath();
}

bool decidePortableMode(const QStringList& arguments, const QString& executableFolder)
{
    const QDir exeDir(executableFolder);
    return arguments.contains(QStringLiteral("--portable"), Qt::CaseSensitive)
        || QFileInfo::exists(exeDir.filePath(QStringLiteral("portable_mode")))
        || QFileInfo::exists(exeDir.filePath(QStringLiteral("portable_mode.txt")));
}

} // namespace kelmar

bool isReleaseDistribution(const QString& folder)
{
    QFile marker(QDir(folder).filePath(QLatin1String(kelmar::kDistributionMarkerFile)));
    if (!marker.open(QIODevice::ReadOnly))
        return false;
    return marker.readAll().trimmed() == QByteArray(kelmar::kReleaseProfileName);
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
    const QString folder = portable
        ? QDir(executableFolder).filePath(QStringLiteral("config/") + productProfileName(executableFolder))
        : baseFolder;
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
    app->setProperty(kelmar::kSettingsFileProperty, userIniPath(base, exeFolder, portable));
    app->setProperty(kelmar::kPortableModeProperty, portable);
}

QString settingsFilePath()
{
    if (const QCoreApplication* app = QCoreApplication::instance()) {
        const QVariant stored = app->property(kelmar::kSettingsFileProperty);
        if (stored.isValid())
            return stored.toString();
    }
    return userIniPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                       kelmar::executableFolder(), false);
}
