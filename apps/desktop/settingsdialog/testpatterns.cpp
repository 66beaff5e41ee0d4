/*
 * Keeps the test pattern list as strings in the settings and turns them into file paths. Reading
 * takes the stored list if its key exists and otherwise builds one from catalog.json. A bundled
 * item is stored with its "builtin:" prefix and resolved against the asset folder on use, so a
 * moved folder needs no rewrite of the settings.
 */
#include "settingsdialog/testpatterns.h"

#include "runtime/installlayout.h"
#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

namespace kelmar {

namespace {
constexpr char kBuiltinPrefix[] = "builtin:";
constexpr char kFolderProperty[] = "kelmar.testPatternFolder";
}

QString testPatternAssetFolder()
{
    // Without an application object there is no property to ask, so the data folder is used.
    const QString overridden = qApp ? qApp->property(kFolderProperty).toString() : QString();
    if (!overridden.isEmpty())
        return overridden;
    return QDir(kelmar::dataFolder()).filePath(QStringLiteral("assets/testpatterns"));
}

QStringList TestPatternCatalog::load()
{
    QFile file(QDir(testPatternAssetFolder()).filePath(QStringLiteral("catalog.json")));
    const bool opened = file.open(QIODevice::ReadOnly);
    qInfo().noquote() << "READ_SOURCE test-pattern-catalog" << file.fileName() << "opened=" << (opened ? "true" : "false");
    QStringList entries;
    if (!opened)
        return entries;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isArray())
        return entries;
    for (const QJsonValue& value : document.array()) {
        const QString name = value.toString();
        // A name with a folder part is skipped: "a/b.png" has the file name "b.png", which
        // differs.
        if (value.isString() && !name.isEmpty() && QFileInfo(name).fileName() == name)
            entries.append(QLatin1String(kBuiltinPrefix) + name);
    }
    return entries;
}

QStringList readTestPatternEntries(QSettings& settings)
{
    const QString key = QLatin1String(kelmar::SettingsKey::TestPatternEntries);
    if (settings.contains(key))
        return settings.value(key).toStringList();
    return TestPatternCatalog::load();
}

QString resolveTestPatternEntry(const QString& entry)
{
    // "builtin:bars.png" loses its first 8 characters and becomes "media/bars.png" below the asset
    // folder; other entries are returned as they are.
    if (entry.startsWith(QLatin1String(kBuiltinPrefix)))
        return QDir(testPatternAssetFolder()).filePath(QStringLiteral("media/") + entry.mid(int(qstrlen(kBuiltinPrefix))));
    return entry;
}

bool saveTestPatternEntries(QSettings& settings, const QStringList& entries)
{
    if (!settings.isWritable())
        return false;
    return kelmar::writeSettingsValues(settings, {{QLatin1String(kelmar::SettingsKey::TestPatternEntries), entries}});
}

bool isTestPatternMediaFile(const QString& fileName)
{
    static const QStringList suffixes{"mp4", "mov", "mkv", "webm", "avi",  "mxf", "m4v", "mpg", "mpeg", "ts", "png",
                                      "jpg", "jpeg", "wav", "mp3", "flac", "aac", "m4a", "ogg", "aif",  "aiff"};
    // The part after the last dot counts: "clip.old.MP4" gives "mp4" and is accepted, while a name
    // without a dot gives an empty suffix and is not.
    return suffixes.contains(QFileInfo(fileName).suffix().toLower());
}

} // namespace kelmar
