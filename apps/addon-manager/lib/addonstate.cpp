/*
 * Builds the paths under which the add-on manager keeps one installation's state. The file and
 * backup helpers all start from addonManagerStateDirectory, so a thread's override redirects every
 * one of them at once. Nothing here creates a folder.
 */
#include "addon-manager/lib/addonstate.h"

#include "runtime/productprofile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace kelmar::addons {
namespace {
thread_local QString t_stateDirectoryOverride;
}

void setAddonStateDirectoryOverride(const QString& folder) { t_stateDirectoryOverride = folder; }

QString addonStateDirectoryOverride() { return t_stateDirectoryOverride; }

} // namespace kelmar::addons

QString addonManagerStateDirectory(const QString& root)
{
    using namespace kelmar::addons;
    if (!t_stateDirectoryOverride.isEmpty())
        return t_stateDirectoryOverride;
    // Case folding gives roots that differ only in letter case the same key, and so the same state
    // folder, even where the file system tells them apart.
    const QString key = sha256Hex(canonicalPath(root).toCaseFolded().toUtf8());
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data + u'/' + kelmar::currentProductProfileName() + QStringLiteral("/addon-manager/") + key;
}

QString addonJobFilePath(const QString& root, const QString& id)
{
    return addonManagerStateDirectory(root) + u'/' + id + QLatin1String(kelmar::addons::kJobFileSuffix);
}

QString addonRecordFilePath(const QString& root, const QString& id)
{
    return addonManagerStateDirectory(root) + u'/' + id + QStringLiteral(".json");
}

QString addonBackupDirectoryPath(const QString& root, const QString& id)
{
    return addonManagerStateDirectory(root) + u'/' + id + QStringLiteral(".backup");
}

QString addonErrorFilePath(const QString& root, const QString& id)
{
    return addonManagerStateDirectory(root) + u'/' + id + QStringLiteral(".error.txt");
}

QStringList pendingAddonJobIds(const QString& root)
{
    QStringList paths;
    for (const QString& id : kelmar::addons::knownAddonIds()) {
        // QFileInfo::exists follows links and is false for a dangling one, so the extra link test
        // still counts such a job as pending.
        const QString path = addonJobFilePath(root, id);
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            paths.append(path);
    }
    return paths;
}
