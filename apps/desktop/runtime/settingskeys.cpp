/*
 * Holds the table of managed settings with their defaults, and writes settings so that a refused
 * write is noticed and taken back. A write stamps the file, changes the QSettings object, syncs it
 * and stamps the file again; only when the stamps are equal are the contents compared. The verdict
 * goes to SaveHealth, and after a failure the earlier values return to the object. The same table
 * also decides which keys clearManagedSettingsKeys removes and which values a log may show
 * unmasked.
 */
#include "runtime/settingskeys.h"

#include "runtime/productprofile.h"
#include "runtime/regularfile.h"
#include "runtime/savehealth.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <optional>

#include <sys/stat.h>

namespace kelmar {

const QJsonObject& settingsDefaults()
{
    // Built on the first call and kept, so callers can hold the reference; C++ makes this
    // initialization happen once even when threads race for it.
    static const QJsonObject table = [] {
        namespace K = SettingsKey;
        const QString empty;
        QJsonObject t;
        t.insert(K::StillCaptureDirectory, empty);
        t.insert(K::DocumentConversionDirectory, empty);
        t.insert(K::ShortcutBindings, QJsonObject());
        // The whole object lives under one key: the table contains "midi/control" but not
        // "midi/control/enabled", which settingsLogPolicy would therefore mask.
        t.insert(K::MidiControl, QJsonObject{{QStringLiteral("enabled"), false},
                                             {QStringLiteral("device"), empty},
                                             {QStringLiteral("bindings"), QJsonObject()}});
        t.insert(K::ControllerSkin, QStringLiteral("hardware"));
        t.insert(K::SendActivityNotice, false);
        t.insert(K::CheckUpdatesAutomatically, true);
        t.insert(K::TextSize, 0);
        t.insert(K::UiLanguage, QStringLiteral("en"));
        t.insert(K::TimeZone, QStringLiteral("Asia/Tokyo"));
        t.insert(K::RemainingTotal, false);
        t.insert(K::TimeFontFamily, empty);
        t.insert(K::TimeFontSize, 12);
        t.insert(K::OperatorMonitorScreen, empty);
        t.insert(K::OperatorMonitorInformation, false);
        t.insert(K::OperatorMonitorRemaining, true);
        t.insert(K::OperatorMonitorFile, true);
        t.insert(K::OperatorMonitorModes, true);
        t.insert(K::OperatorMonitorRate, true);
        t.insert(K::OperatorMonitorPages, true);
        t.insert(K::OperatorTimerEnabled, false);
        t.insert(K::OperatorTimerDurationSeconds, 300);
        t.insert(K::OperatorTimerWarning1Minutes, 2);
        t.insert(K::OperatorTimerWarning2Minutes, 1);
        t.insert(K::OperatorTimerWarning1Color, QStringLiteral("#ffe900"));
        t.insert(K::OperatorTimerWarning2Color, QStringLiteral("#f55700"));
        t.insert(K::GpuAdapterId, empty);
        t.insert(K::SoftwareDecoding, false);
        t.insert(K::ProgramOutput4k, false);
        t.insert(K::VirtualCameraEnabled, false);
        // Null still makes the key a member of the table, so it is cleared and logged like the
        // others; an unknown key gives undefined instead.
        t.insert(K::TestPatternEntries, QJsonValue(QJsonValue::Null));
        t.insert(K::NetworkVideoOutputEnabled, false);
        t.insert(K::NetworkVideoInputEnabled, false);
        t.insert(K::NetworkVideoOutputName, empty);
        t.insert(K::NetworkVideoCompositeEnabled, true);
        t.insert(K::NetworkVideoFillEnabled, false);
        t.insert(K::NetworkVideoKeyEnabled, false);
        t.insert(K::NetworkVideoAlphaEnabled, false);
        t.insert(K::NetworkVideoFillFormat, QStringLiteral("straight"));
        t.insert(K::DeckLinkInputEnabled, true);
        t.insert(K::DeckLinkOutputEnabled, false);
        t.insert(K::DeckLinkOutputChannel, empty);
        // A string although it looks like a number: the default's JSON type is the key's type, so
        // this differs from the numeric 0 of EditActivationMode.
        t.insert(K::DeckLinkOutputMode, QStringLiteral("0"));
        t.insert(K::DeckLinkInputMode, QStringLiteral("0"));
        t.insert(K::DeckLinkCompositeEnabled, true);
        t.insert(K::DeckLinkFillEnabled, false);
        t.insert(K::DeckLinkKeyEnabled, false);
        t.insert(K::DeckLinkFillFormat, QStringLiteral("straight"));
        t.insert(K::DeckLinkFillChannel, empty);
        t.insert(K::DeckLinkKeyChannel, empty);
        t.insert(K::DeckLinkFillMode, QStringLiteral("0"));
        t.insert(K::DeckLinkKeyMode, QStringLiteral("0"));
        t.insert(K::PlayerBackgroundColor, QStringLiteral("#000000"));
        t.insert(K::EditActivationMode, 0);
        t.insert(K::AutoSelectNextItemAfterOnAir, false);
        t.insert(K::PreferAudioAlbumArt, false);
        t.insert(K::AllowSameItemRetake, false);
        t.insert(K::OnAirToggleMode, false);
        t.insert(K::ShowPlaybackRateControls, true);
        t.insert(K::DisableFtbButton, false);
        t.insert(K::ShowBgmPlayerControls, false);
        t.insert(K::ProgramOutputDeviceId, empty);
        t.insert(K::EditPflOutputDeviceId, empty);
        t.insert(K::UseDefaultWhenMissing, false);
        t.insert(K::UseVstPlugins, false);
        t.insert(K::VstEditPath, empty);
        t.insert(K::VstEditUid, empty);
        t.insert(K::VstItemPath, empty);
        t.insert(K::VstItemUid, empty);
        t.insert(K::VstMasterPath, empty);
        t.insert(K::VstMasterUid, empty);
        t.insert(K::RolandEnabled, false);
        t.insert(K::RolandModel, QStringLiteral("v8hd"));
        t.insert(K::RolandProfiles, QJsonObject());
        t.insert(K::Vr50HdHost, empty);
        t.insert(K::Vr50HdPort, 8023);
        t.insert(K::Vr50HdSourceNumber, 1);
        t.insert(K::Vr50HdTakeProgramWhenOnAir, false);
        t.insert(K::Vr50HdTakeOnAirWhenProgramSelected, false);
        t.insert(K::Vr50HdFtbFollowsProgram, false);
        t.insert(K::V8HdSourceNumber, 1);
        t.insert(K::V8HdTakeProgramWhenOnAir, false);
        t.insert(K::V8HdTakeOnAirWhenProgramSelected, false);
        t.insert(K::V8HdFtbFollowsProgram, false);
        t.insert(K::AtemEnabled, false);
        t.insert(K::AtemSourceNumber, 1);
        t.insert(K::AtemTakeProgramWhenOnAir, false);
        t.insert(K::AtemTakeOnAirWhenProgramSelected, false);
        t.insert(K::AtemFtbFollowsProgram, false);
        return t;
    }();
    return table;
}

QJsonValue settingsDefault(const char* key)
{
    return settingsDefaults().value(QLatin1String(key));
}

bool storeSettingsValue(const char* key, const QVariant& value)
{
    // A short-lived object is enough, because QSettings objects on the same file share one copy of
    // its values within the process.
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    return writeSettingsValues(settings, {{QLatin1String(key), value}});
}

bool writeSettingsValues(QSettings& settings, const QList<QPair<QString, QVariant>>& values)
{
    return writeSettingsValues(settings, values, [](QSettings& s) { s.sync(); });
}

bool writeSettingsValues(QSettings& settings, const QList<QPair<QString, QVariant>>& values,
                                 const std::function<void(QSettings&)>& sync)
{
    // Must come before the sync: a stamp taken afterwards would equal the one settingsWritten
    // takes, and a real write would look like none.
    const SettingsFileStamp before = settingsFileStamp(settings.fileName());
    QList<QPair<QString, QVariant>> previous;
    for (const auto& [key, value] : values) {
        // An invalid QVariant records that the key was absent, so the undo removes it rather than
        // storing an empty value. Each entry is recorded just before its own change, so a key
        // listed twice is recorded twice.
        previous.append({key, settings.contains(key) ? settings.value(key) : QVariant()});
        if (value.isValid())
            settings.setValue(key, value);
        else
            settings.remove(key);
    }
    sync(settings);
    if (settingsWritten(settings, before))
        return true;
    // Undone backwards for the sake of repeated keys: with a at 1 and the list (a, 2), (a, 3),
    // previous holds 1 and 2, and going back sets 2, then 1. Going forwards would leave a at 2.
    for (auto it = previous.crbegin(); it != previous.crend(); ++it) {
        if (it->second.isValid())
            settings.setValue(it->first, it->second);
        else
            settings.remove(it->first);
    }
    // No sync follows the undo; the restored values stay pending in the object until a later sync.
    return false;
}

bool settingsFileTakesWrites(QSettings& settings)
{
    // The status tells only what Qt has met so far, so the sync comes first to bring it up to
    // date.
    settings.sync();
    return settingsFileAccessible(settings) && settings.isWritable();
}

bool settingsFileAccessible(const QSettings& settings)
{
    // A format error passes on purpose: a file with an unreadable line can still be written.
    return settings.status() != QSettings::AccessError;
}

bool settingsFileHasUnreadableLine(const QSettings& settings)
{
    if (settings.status() != QSettings::FormatError)
        return false;
    qWarning().noquote() << "The settings file" << settings.fileName()
                         << "has a line that cannot be read; it is left out and the rest is used.";
    return true;
}

kelmar::SettingsFileStamp settingsFileStamp(const QString& fileName)
{
    SettingsFileStamp stamp;
    struct stat status {};
    // An empty name or a failed stat leaves exists false. Two such stamps are equal, so a file
    // missing before and after a sync counts as unchanged.
    if (fileName.isEmpty() || ::stat(QFile::encodeName(fileName).constData(), &status) != 0)
        return stamp;
    stamp.exists = true;
    // Device and inode reveal a file that was replaced by another, even one of the same size.
    stamp.device = quint64(status.st_dev);
    stamp.inode = quint64(status.st_ino);
    stamp.size = qint64(status.st_size);
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005. The cast comes
    // before the multiplication so that it is done in 64 bits.
    stamp.modifiedNs = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    // The change time also moves when a rewrite in place keeps the size and the modification time
    // is set back.
    stamp.changedNs = qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    return stamp;
}

namespace {

// Every key of an INI text as Qt reads it afresh: Qt keeps one parsed copy per file name in the
// process, so the text is read under a name of its own.
std::optional<QVariantMap> parsedIni(const QByteArray& text)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.ini"));
    QFile file(path);
    // The flush pushes Qt's buffer out to the file, so a full disk shows up here and not as
    // missing keys later.
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush())
        return std::nullopt;
    file.close();
    // The status is not consulted: a line Qt cannot read is simply absent from the map.
    const QSettings parsed(path, QSettings::IniFormat);
    QVariantMap values;
    const QStringList keys = parsed.allKeys();
    for (const QString& key : keys)
        values.insert(key, parsed.value(key));
    // The values are copied out because the temporary folder is deleted on return.
    return values;
}

// Whether the file on disk holds what the settings object holds, both read as Qt reads a file.
bool diskMatches(const QSettings& settings)
{
    // Stays empty when there is no file, which then matches a settings object without keys.
    QByteArray disk;
    if (QFileInfo::exists(settings.fileName())) {
        QFile file;
        // A file that is not regular, or is above the size limit, counts as not matching, so
        // settingsWritten reports a failure.
        if (openRegularFileForReading(file, settings.fileName(), kSettingsFileMaxBytes, nullptr)
            != RegularFileRefusal::None)
            return false;
        disk = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return false;
    }
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("expected.ini"));
    {
        // The values take a trip through a file of their own because INI text loses types: a
        // number 12 in memory reads back as the string "12", and a direct comparison would find a
        // difference that is none.
        QSettings expected(path, QSettings::IniFormat);
        const QStringList keys = settings.allKeys();
        for (const QString& key : keys)
            expected.setValue(key, settings.value(key));
        expected.sync();
        if (!folder.isValid() || expected.status() != QSettings::NoError)
            return false;
    }
    // Nothing to hold writes no file at all.
    QFile expectedFile(path);
    if (QFileInfo::exists(path) && !expectedFile.open(QIODevice::ReadOnly))
        return false;
    const std::optional<QVariantMap> onDisk = parsedIni(disk);
    const std::optional<QVariantMap> wanted = parsedIni(expectedFile.isOpen() ? expectedFile.readAll() : QByteArray());
    // If either side could not be parsed, the answer is false: an unproven write is treated as a
    // failed one.
    return onDisk && wanted && *onDisk == *wanted;
}

} // namespace

// The order of the conditions matters for cost: diskMatches, with its temporary files, runs only
// when the stamp has not changed.
bool settingsWritten(const QSettings& settings, const SettingsFileStamp& before)
{
    // The status tells a refused write, but not a good one: Qt keeps the first error it met, and a
    // line of the file it could not read is such an error for good (a later refusal then leaves no
    // trace in it either). A sync with changes to write replaces the file or rewrites it in place;
    // a file left as it was must already hold everything, as after a sync with nothing to write.
    const bool written = settingsFileAccessible(settings) && !settings.fileName().isEmpty()
                         && (settingsFileStamp(settings.fileName()) != before || diskMatches(settings));
    // Successes are reported too, since a good write is what ends a failed episode.
    SaveHealth::instance().noteSettingsWrite(written, settings.fileName());
    return written;
}

// Accepts exactly 64 lowercase hexadecimal digits after the prefix; 63 digits, or an uppercase A,
// do not match.
bool isUvcMappingSettingsKey(const QString& key)
{
    // Anchored on the whole key: "$" alone would also accept a key that ends in a line feed.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("audio/uvcMappings/[0-9a-f]{64}")));
    return pattern.match(key).hasMatch();
}

void clearManagedSettingsKeys(QSettings& settings)
{
    const QJsonObject& table = settingsDefaults();
    // A copy of the key list, so removing keys inside the loop does not disturb it.
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys) {
        // Other keys survive, such as "fileDialog/lastMediaDirectory". Nothing is synced here;
        // writing the file out is left to the caller.
        if (table.contains(key) || isUvcMappingSettingsKey(key)
            || key == QLatin1String(SettingsKey::LegacyFadeToBackground))
            settings.remove(key);
    }
}

QString readPathSetting(const char* key, const QString& fallback)
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    const QString value = settings.value(QLatin1String(key)).toString().trimmed();
    // Checked after trimming, so a value of spaces alone also gives the fallback, which is
    // returned as passed, without cleaning.
    if (value.isEmpty())
        return fallback;
    // Makes equal paths look equal: "/a//b/../c/" becomes "/a/c".
    return QDir::cleanPath(value);
}

kelmar::SettingsLogPolicy settingsLogPolicy(const QString& key)
{
    // Must be tested first: this key is in the table as well, and the next test would return
    // Plain, passwords included.
    if (key == QLatin1String(SettingsKey::RolandProfiles))
        return SettingsLogPolicy::WithoutSwitcherPasswords;
    if (settingsDefaults().contains(key) || isUvcMappingSettingsKey(key)
        || key == QLatin1String(SettingsKey::LegacyFadeToBackground))
        return SettingsLogPolicy::Plain;
    // Keys declared outside the table end here too, for example "privacy/activityLastSentUtcDay";
    // a new key stays masked until it is added to the table.
    return SettingsLogPolicy::Masked;
}

} // namespace kelmar
