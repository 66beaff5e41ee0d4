/*
 * Writes the STARTUP records of the log, each one a compact JSON object with a kind and a phase.
 * One diagnostics run goes from the process (first phase only) to the settings source, the
 * settings file, the stored keys and at last the loaded modules. What is logged of a stored value
 * depends on settingsLogPolicy and, for switcher profiles, on a filter kept in a function-local
 * static. That filter has to be set before the first run, or the profiles appear only as masked.
 */
#include "runtime/startupdiagnostics.h"

#include "process/loadedmodules.h"
#include "runtime/logger.h"
#include "runtime/productprofile.h"
#include "runtime/regularfile.h"
#include "runtime/settingskeys.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>

#include <utility>

namespace kelmar {

namespace {

const QString kKind = QStringLiteral("kind");

// Returns a reference, so the setter replaces the one shared filter. It starts as an empty
// std::function, which settingsReadRecord tests for before calling it.
kelmar::SwitcherProfilesLogFilter& switcherProfilesLogFilter()
{
    static kelmar::SwitcherProfilesLogFilter filter;
    return filter;
}

// SHA-256 of a whole file in lower-case hex; empty when it cannot be read.
QString fileSha256(QFile& file, bool* ok)
{
    // Hashing reads from the current position to the end, so the file must be open and not yet
    // read from, or the hash covers only the rest.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    *ok = hash.addData(&file);
    return *ok ? QString::fromLatin1(hash.result().toHex()) : QString();
}

// Size limit for opening the executable to hash it: 2^30 bytes, or 1 GiB. The cast comes before
// the shift so that it is done in 64 bits.
constexpr qint64 kExecutableMaxBytes = qint64(1) << 30;
constexpr int kUnknownKeysNamed = 10;

// Also works before the application object exists, when Qt cannot give the path yet: the link in
// /proc then names the running executable.
QString executablePath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

void logProcessRecord(const QString& phase)
{
    const QString executable = executablePath();
    QFile file;
    bool hashed = false;
    QString sha;
    QString reason;
    // When the open is refused, the hash stays empty and hashSucceeded false, but the record is
    // still written with the paths.
    if (kelmar::openRegularFileForReading(file, executable, kExecutableMaxBytes, &reason)
        == kelmar::RegularFileRefusal::None)
        sha = fileSha256(file, &hashed);
    logStartupPhase(phase, QJsonObject{
                               {kKind, QStringLiteral("process")},
                               {QStringLiteral("executable"), executable},
                               {QStringLiteral("executableSha256"), sha},
                               {QStringLiteral("hashSucceeded"), hashed},
                               {QStringLiteral("workingDirectory"), QDir::currentPath()},
                               {QStringLiteral("logDirectory"), currentLogDirectory()},
                               {QStringLiteral("appLocalData"),
                                QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)},
                           });
}

// Builds the record step by step, so that a failure still leaves a useful entry: a refused open
// logs the reason and stops, while a failed hash only leaves out sha256.
void logSettingsFileRecord(const QString& phase, const QString& path)
{
    QJsonObject record{{kKind, QStringLiteral("settings-file")},
                       {QStringLiteral("path"), path},
                       {QStringLiteral("exists"), QFileInfo::exists(path)}};
    QFile file;
    QString reason;
    const bool opened = kelmar::openRegularFileForReading(file, path, kelmar::kSettingsFileMaxBytes, &reason)
                        == kelmar::RegularFileRefusal::None;
    record.insert(QStringLiteral("opened"), opened);
    if (!opened) {
        record.insert(QStringLiteral("error"), reason);
        logStartupPhase(phase, record);
        return;
    }
    bool hashed = false;
    const QString sha = fileSha256(file, &hashed);
    record.insert(QStringLiteral("hashSucceeded"), hashed);
    if (hashed)
        record.insert(QStringLiteral("sha256"), sha);
    QString finalPath;
    int error = 0;
    // Asked through the open handle and not through the name, so the record can show which file
    // was really reached, for instance when the path is a symbolic link. The file must still be
    // open here.
    if (kelmar::platform::openFilePath(file.handle(), &finalPath, &error))
        record.insert(QStringLiteral("openedFilePath"), finalPath);
    else
        record.insert(QStringLiteral("pathQueryError"), error);
    logStartupPhase(phase, record);
}

} // namespace

void setSwitcherProfilesLogFilter(SwitcherProfilesLogFilter filter)
{
    switcherProfilesLogFilter() = std::move(filter);
}

// Turns one stored value into a record according to the key's policy: as it is, filtered, or
// masked. The type name is recorded in each case, even when the value itself is withheld.
QJsonObject settingsReadRecord(const QSettings& settings, const QString& key)
{
    const QVariant value = settings.value(key);
    QJsonObject record{{kKind, QStringLiteral("settings-read")},
                       {QStringLiteral("key"), key},
                       {QStringLiteral("valueType"), QString::fromLatin1(value.typeName())}};
    bool masked = false;
    QJsonValue json;
    switch (settingsLogPolicy(key)) {
    case SettingsLogPolicy::Plain:
        json = QJsonValue::fromVariant(value);
        break;
    case SettingsLogPolicy::WithoutSwitcherPasswords:
        // Anything but a map may hold a password where the removal cannot find it.
        if (value.metaType().id() == QMetaType::QVariantMap && switcherProfilesLogFilter())
            json = switcherProfilesLogFilter()(QJsonObject::fromVariantMap(value.toMap()));
        else
            masked = value.isValid();
        break;
    case SettingsLogPolicy::Masked:
        masked = value.isValid();
        break;
    }
    // The masked flag is set only when there was a value to hide. A null with the flag means a
    // withheld value; a null without it can mean that the key is not stored.
    if (masked) {
        record.insert(QStringLiteral("masked"), true);
        json = QJsonValue(QJsonValue::Null);
    }
    record.insert(QStringLiteral("value"), json);
    return record;
}

// Takes the object by value, so adding the phase does not touch the caller's copy. A "phase" entry
// already in it is replaced.
void logStartupPhase(const QString& phase, QJsonObject object)
{
    object.insert(QStringLiteral("phase"), phase);
    logRecord(QStringLiteral("INFO"), QStringLiteral("STARTUP"),
              QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

void logStartupDiagnostics(const QString& phase)
{
    // The executable and a refused settings file are reported in this phase only; the records
    // further down are written for every phase.
    if (phase == QLatin1String(kelmar::kStartupPhaseBeforeSettings)) {
        logProcessRecord(phase);
        const QCoreApplication* application = QCoreApplication::instance();
        const QString refused =
            application ? application->property(kelmar::kSettingsFileRefusedProperty).toString() : QString();
        if (!refused.isEmpty())
            logRecord(QStringLiteral("WARN"), QStringLiteral("SYSTEM"), refused);
    }

    const QString path = settingsFilePath();
    QSettings settings(path, QSettings::IniFormat);
    const QCoreApplication* app = QCoreApplication::instance();
    logStartupPhase(phase, QJsonObject{
                               {kKind, QStringLiteral("settings-source")},
                               {QStringLiteral("source"), settings.fileName()},
                               {QStringLiteral("format"), static_cast<int>(settings.format())},
                               {QStringLiteral("scope"), static_cast<int>(settings.scope())},
                               {QStringLiteral("fallbacksEnabled"), settings.fallbacksEnabled()},
                               {QStringLiteral("portable"),
                                app && app->property(kelmar::kPortableModeProperty).toBool()},
                           });
    logSettingsFileRecord(phase, path);
    // Keys of the table are logged one by one; any other key only counted, with the first few
    // names, so a file full of foreign keys cannot flood the log and rotate earlier runs away.
    const QStringList keys = settings.allKeys();
    // Despite the list's name, the test is the Masked policy: such keys never reach
    // settingsReadRecord from here, and their values are not logged. With 25 of them, one record
    // gives the count 25 and the first 10 names.
    QStringList unknown;
    for (const QString& key : keys) {
        if (kelmar::settingsLogPolicy(key) == kelmar::SettingsLogPolicy::Masked)
            unknown.append(key);
        else
            logStartupPhase(phase, kelmar::settingsReadRecord(settings, key));
    }
    if (!unknown.isEmpty())
        logStartupPhase(phase, QJsonObject{{kKind, QStringLiteral("settings-unknown-keys")},
                                           {QStringLiteral("count"), unknown.size()},
                                           {QStringLiteral("firstKeys"),
                                            QJsonArray::fromStringList(unknown.mid(0, kUnknownKeysNamed))}});
    // Comes after the keys, so its presence in the log shows that the loop over them ran to its
    // end, and its status covers those reads.
    logStartupPhase(phase, QJsonObject{{kKind, QStringLiteral("settings-read-complete")},
                                       {QStringLiteral("status"), static_cast<int>(settings.status())}});

    QList<kelmar::platform::LoadedModule> modules;
    int error = 0;
    // The module list comes last, so a failure costs only these records; a single error record
    // takes their place.
    if (!kelmar::platform::listLoadedModules(&modules, &error)) {
        logStartupPhase(phase, QJsonObject{{kKind, QStringLiteral("module-snapshot-error")},
                                           {QStringLiteral("error"), error}});
        return;
    }
    for (const kelmar::platform::LoadedModule& module : modules)
        logStartupPhase(phase, QJsonObject{{kKind, QStringLiteral("loaded-module")},
                                           {QStringLiteral("name"), module.name},
                                           {QStringLiteral("path"), module.path}});
}

} // namespace kelmar
