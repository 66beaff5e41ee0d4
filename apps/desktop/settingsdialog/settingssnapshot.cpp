/*
 * Moves the settings between the settings file, a JSON snapshot in memory and an export file.
 * captureSettingsSnapshot reads leniently and replaces or repairs stored values that break the
 * rules, while validateSettingsSnapshot is strict and refuses at the first bad member. Applying
 * validates first, then merges in the stored switcher passwords and writes; an import ends in the
 * same path, and an export starts from a capture. A snapshot stands for the whole managed state,
 * so a managed key it lacks is removed from the file on apply.
 */
#include "settingsdialog/settingssnapshot.h"

#include "operations/midicontrolsettings.h"
#include "operations/shortcutsettings.h"
#include "playlist/sourcekinds.h"
#include "runtime/regularfile.h"
#include "runtime/settingskeys.h"
#include "switchers/switchermodels.h"
#include "switchers/switcherprofile.h"
#include "switchers/switchersettings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QTimeZone>

#include <cmath>
#include <initializer_list>

namespace kelmar {

namespace K = kelmar::SettingsKey;

namespace {

// Lengths count UTF-16 units, as QString::size does, not bytes or visible characters.
constexpr qsizetype kMaxStringLength = 32768;
constexpr qsizetype kMaxTestPatterns = 512;
constexpr qsizetype kMaxTestPatternLength = 4096;
constexpr qsizetype kMaxOutputNameLength = 200;

// A QString can hold a NUL anywhere, while a path or name passed on as a C string ends at the
// first one.
bool hasNul(const QString& text)
{
    return text.contains(QChar(u'\0'));
}

// The whole text must match: a closing "$" would also accept a trailing line feed.
QRegularExpression wholeTextPattern(const char* pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)));
}

bool isDottedIpv4(const QString& text)
{
    static const QRegularExpression pattern = wholeTextPattern(
        "((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\\.){3}(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])");
    return pattern.match(text).hasMatch();
}

bool isDeckLinkMode(const QString& text)
{
    // Ten digits at most keep toULongLong from overflowing; the comparison then cuts at 32 bits,
    // so 4294967295 passes and 4294967296 does not. A leading zero, as in "07", is refused.
    static const QRegularExpression pattern = wholeTextPattern("0|[1-9][0-9]{0,9}");
    return pattern.match(text).hasMatch() && text.toULongLong() <= 4294967295ULL;
}

bool isDeckLinkChannel(const QString& text)
{
    // The prefix is escaped so that its characters count literally. After it come three numbers,
    // of which only the first may be negative, and a fixed 0, as in "-12/3/1/0".
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(QLatin1String(kDeckLinkUriPrefix)) + QStringLiteral("-?[0-9]+/[0-9]+/[0-9]+/0")));
    return pattern.match(text).hasMatch();
}

bool isColour(const QString& text)
{
    // Exactly six digits are needed: "#fff" and colour names are refused.
    static const QRegularExpression pattern = wholeTextPattern("#[0-9a-fA-F]{6}");
    return pattern.match(text).hasMatch();
}

bool keyIs(const QString& key, const char* name)
{
    return key == QLatin1String(name);
}

// The length limit applies to each string first; after that the first rule that fits the key
// decides. A key without a rule of its own is accepted with any text within the limit.
bool validStringMember(const QString& key, const QString& value)
{
    if (value.size() > kMaxStringLength)
        return false;
    // Whether a path is absolute is judged by the running platform: "C:/clips" is absolute on
    // Windows but relative on Linux.
    if (key.startsWith(QLatin1String("files/")))
        return value.isEmpty() || (QDir::isAbsolutePath(value) && !hasNul(value));
    if (keyIs(key, K::NetworkVideoOutputName))
        return value.size() <= kMaxOutputNameLength && !hasNul(value);
    if (keyIs(key, K::NetworkVideoFillFormat) || keyIs(key, K::DeckLinkFillFormat))
        return value == QLatin1String("straight") || value == QLatin1String("premultiplied");
    if (keyIs(key, K::DeckLinkOutputMode) || keyIs(key, K::DeckLinkInputMode) || keyIs(key, K::DeckLinkFillMode)
        || keyIs(key, K::DeckLinkKeyMode))
        return isDeckLinkMode(value);
    if (keyIs(key, K::DeckLinkOutputChannel) || keyIs(key, K::DeckLinkFillChannel)
        || keyIs(key, K::DeckLinkKeyChannel))
        return value.isEmpty() || isDeckLinkChannel(value);
    if (keyIs(key, K::ControllerSkin))
        return value == QLatin1String("hardware") || value == QLatin1String("material-dark")
            || value == QLatin1String("kelmar-clasic");
    if (keyIs(key, K::UiLanguage))
        return value == QLatin1String("en") || value == QLatin1String("ja");
    if (keyIs(key, K::RolandModel))
        return kelmar::isSwitcherModelKey(value);
    if (keyIs(key, K::Vr50HdHost))
        return value.isEmpty() || isDottedIpv4(value);
    if (keyIs(key, K::PlayerBackgroundColor) || keyIs(key, K::OperatorTimerWarning1Color)
        || keyIs(key, K::OperatorTimerWarning2Color))
        return isColour(value);
    // The id is looked up on the running system, so a zone known on one machine may be refused on
    // another.
    if (keyIs(key, K::TimeZone))
        return value.isEmpty() || QTimeZone::isTimeZoneIdAvailable(value.toUtf8());
    return true;
}

// Both ends belong to the range.
struct NumberRange {
    double minimum;
    double maximum;
};

// Exact keys and key prefixes pick the range, and the last line serves all other number keys. A
// new number setting that may leave 1 to 8 therefore needs a line of its own.
NumberRange numberRange(const QString& key)
{
    if (keyIs(key, K::TextSize))
        return {0, 2};
    // 59999 seconds are 999 minutes and 59 seconds, which matches the 999 minutes allowed for the
    // warnings.
    if (keyIs(key, K::OperatorTimerDurationSeconds))
        return {1, 59999};
    if (keyIs(key, K::OperatorTimerWarning1Minutes) || keyIs(key, K::OperatorTimerWarning2Minutes))
        return {0, 999};
    if (keyIs(key, K::TimeFontSize))
        return {8, 48};
    if (key.startsWith(QLatin1String("playlist/")))
        return {0, 1};
    if (keyIs(key, K::Vr50HdPort))
        return {1, 65535};
    if (keyIs(key, K::Vr50HdSourceNumber))
        return {1, 4};
    if (key.startsWith(QLatin1String("switcher/atem/")))
        return {1, 40};
    return {1, 8};
}

bool validNumberMember(const QString& key, double value)
{
    // JSON numbers are doubles, so whole numbers must be checked for: 2.5 has the floor 2 and is
    // refused.
    if (!std::isfinite(value) || std::floor(value) != value)
        return false;
    const NumberRange range = numberRange(key);
    return value >= range.minimum && value <= range.maximum;
}

// The rules of one member on its own; the cross-key rules come after all members.
bool validMember(const QString& key, const QJsonValue& value)
{
    const QJsonObject& defaults = settingsDefaults();
    // A key without a default is accepted only as a UVC mapping text. Any other unknown key makes
    // the whole snapshot invalid instead of being skipped.
    if (!defaults.contains(key))
        return isUvcMappingSettingsKey(key) && value.isString() && value.toString().size() <= kMaxStringLength;
    // This comes before the type comparison because the key may hold null as well as an array.
    if (keyIs(key, K::TestPatternEntries))
        return validateTestPatternEntries(value);
    const QJsonValue fallback = defaults.value(key);
    // The default sets the expected type and nothing is converted: the text "2" is refused where
    // the default is a number.
    if (value.type() != fallback.type())
        return false;
    switch (value.type()) {
    case QJsonValue::Object:
        if (keyIs(key, K::ShortcutBindings))
            return kelmar::shortcutSettings::validateShortcutBindings(value.toObject()).isEmpty();
        if (keyIs(key, K::MidiControl))
            return validateMidiControlSettings(value.toObject()).isEmpty();
        if (keyIs(key, K::RolandProfiles))
            return kelmar::isValidSwitcherProfilesJson(value.toObject());
        return true;
    case QJsonValue::String:
        return validStringMember(key, value.toString());
    case QJsonValue::Double:
        return validNumberMember(key, value.toDouble());
    default:
        return true;
    }
}

// The second warning may not come before the first.
bool timerWarningsInOrder(const QJsonObject& snapshot)
{
    // A missing warning counts as 2 or 1 here, which are in order by themselves. The fallback
    // still takes part: a snapshot with only the first warning, set to 0, fails because 1 is
    // greater than 0. Equal values pass.
    const double warning1 = snapshot.value(QLatin1String(K::OperatorTimerWarning1Minutes)).toDouble(2);
    const double warning2 = snapshot.value(QLatin1String(K::OperatorTimerWarning2Minutes)).toDouble(1);
    return warning2 <= warning1;
}

bool atMostOneSwitcherEnabled(const QJsonObject& snapshot)
{
    // Both may be off, and a missing flag counts as off.
    return !(snapshot.value(QLatin1String(K::AtemEnabled)).toBool(false)
             && snapshot.value(QLatin1String(K::RolandEnabled)).toBool(false));
}

void logReplacedValue(const QString& key, const QString& what)
{
    qWarning().noquote() << "Settings: stored value of" << key << what;
}

void logDroppedParts(const QString& key, const QStringList& faults)
{
    if (!faults.isEmpty())
        logReplacedValue(key, QStringLiteral("has invalid parts; they are left out: ") + faults.join(u"; "));
}

// An INI file gives scalars back as text, so the type comes from the default and not from the
// stored value. Only a number can clear the readable flag; toBool takes each text except an empty
// one, "0" and "false" as true.
QJsonValue readTableValue(QSettings& settings, const QString& key, const QJsonValue& fallback, bool* readable)
{
    *readable = true;
    // A key the file does not hold yields its default.
    const QVariant stored = settings.value(key, fallback.toVariant());
    switch (fallback.type()) {
    case QJsonValue::Object:
        return QJsonObject::fromVariantMap(stored.toMap());
    case QJsonValue::Bool:
        return stored.toBool();
    case QJsonValue::Double: {
        // A text such as "big" gives 0 and clears the flag, so the capture takes the default
        // instead of the 0.
        const int number = stored.toInt(readable);
        return number;
    }
    default:
        return stored.toString();
    }
}

// The stored test patterns without the entries that break the rules.
QJsonArray repairedTestPatterns(const QStringList& stored, bool* changed)
{
    QJsonArray kept;
    QSet<QString> seen;
    for (const QString& entry : stored) {
        const QString folded = entry.toCaseFolded();
        // Each entry is validated alone, so a bad one does not cost the others. That call cannot
        // see the rest of the list, which is why the count and the duplicates are checked here: of
        // "builtin:Bars" and "builtin:bars" the first one stays.
        if (kept.size() >= kMaxTestPatterns || seen.contains(folded)
            || !validateTestPatternEntries(QJsonArray{entry})) {
            *changed = true;
            continue;
        }
        seen.insert(folded);
        kept.append(entry);
    }
    return kept;
}

// The profiles without the models whose stored profile breaks the rules.
QJsonObject repairedSwitcherProfiles(const QJsonObject& profiles, bool* changed)
{
    QJsonObject kept;
    for (auto it = profiles.begin(); it != profiles.end(); ++it) {
        // Wrapped in an object of its own, each profile is judged without the others.
        const QJsonObject single{{it.key(), it.value()}};
        if (kelmar::isValidSwitcherProfilesJson(single))
            kept.insert(it.key(), it.value());
        else
            *changed = true;
    }
    return kept;
}

// snapshotWrites removes only keys for which this is true; foreign keys stay in the file. The
// legacy key counts as managed but is taken out of the snapshot before the write, so a file that
// still has it loses it.
bool isManagedKey(const QString& key)
{
    return settingsDefaults().contains(key) || isUvcMappingSettingsKey(key)
        || key == QLatin1String(K::LegacyFadeToBackground);
}

// A stored password is kept in whatever form it has; a protected one is longer than a plain one.
bool isStorablePassword(const QJsonValue& password)
{
    return password.isString() && password.toString().size() <= 1024 && !hasNul(password.toString());
}

// A snapshot carries no passwords: a profile that arrives without one keeps the stored one. One
// that arrives with one (an import file) has it stored protected; false when that cannot be done,
// as a password is never written in clear.
bool withStoredPasswords(QJsonObject& incoming, const QJsonObject& stored)
{
    const QString passwordKey = QStringLiteral("password");
    for (auto it = incoming.begin(); it != incoming.end(); ++it) {
        if (!it.value().isObject())
            continue;
        QJsonObject profile = it.value().toObject();
        if (profile.contains(passwordKey)) {
            QString protectedForm;
            // One password that cannot be protected fails the whole operation, before anything is
            // written.
            if (!kelmar::protectSwitcherPassword(profile.value(passwordKey).toString(), &protectedForm))
                return false;
            profile.insert(passwordKey, protectedForm);
        } else {
            // A model that is not stored yet gives an undefined value here, which is no string, so
            // its profile goes on without a password.
            const QJsonValue password = stored.value(it.key()).toObject().value(passwordKey);
            if (!isStorablePassword(password))
                continue;
            profile.insert(passwordKey, password);
        }
        // The profile is a copy, so it has to be put back into the incoming object.
        it.value() = profile;
    }
    return true;
}

QVariant settingsValue(const QString& key, const QJsonValue& value)
{
    const QJsonValue fallback = settingsDefaults().value(key);
    // Validation lets only whole numbers within small ranges through, so the cast loses nothing,
    // and readTableValue reads the number back with toInt.
    if (value.isDouble() && fallback.isDouble())
        return static_cast<int>(value.toDouble());
    if (value.isObject())
        return value.toObject().toVariantMap();
    return value.toVariant();
}

// What the file holds after the snapshot: every managed key it leaves out is removed (an invalid
// value), and each of its own keys takes its value.
QList<QPair<QString, QVariant>> snapshotWrites(const QSettings& settings, const QJsonObject& snapshot)
{
    // An invalid QVariant in the list stands for a removal. Nothing is written here: the complete
    // list goes to writeSettingsValues in one call.
    QList<QPair<QString, QVariant>> writes;
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys) {
        if (isManagedKey(key) && !snapshot.contains(key))
            writes.append({key, QVariant()});
    }
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
        if (it.key() == QLatin1String(K::TestPatternEntries)) {
            // Null means that no list is stored, so the key is removed and the next capture yields
            // null again. An empty array is a different state and is passed on as an empty list.
            if (it.value().isNull()) {
                writes.append({it.key(), QVariant()});
                continue;
            }
            // The entries go out as a string list because the capture reads them with
            // toStringList.
            QStringList entries;
            for (const QJsonValue& entry : it.value().toArray())
                entries << entry.toString();
            writes.append({it.key(), entries});
            continue;
        }
        writes.append({it.key(), settingsValue(it.key(), it.value())});
    }
    return writes;
}

} // namespace

bool validateTestPatternEntries(const QJsonValue& entries)
{
    // Null is what captureSettingsSnapshot puts in when the file has no list.
    if (entries.isNull())
        return true;
    if (!entries.isArray())
        return false;
    const QJsonArray array = entries.toArray();
    if (array.size() > kMaxTestPatterns)
        return false;
    QSet<QString> seen;
    for (const QJsonValue& element : array) {
        if (!element.isString())
            return false;
        const QString entry = element.toString();
        if (entry.isEmpty() || entry.size() > kMaxTestPatternLength || hasNul(entry))
            return false;
        if (entry.startsWith(QLatin1String("builtin:"))) {
            // The prefix has 8 characters, so "builtin:bars" leaves "bars". The id must be a bare
            // name without any folder part.
            const QString id = entry.mid(8);
            // Either separator counts: the file may come from a system that uses the other one.
            if (id.isEmpty() || id.contains(u'/') || id.contains(u'\\') || QFileInfo(id).fileName() != id)
                return false;
        } else if (!QDir::isAbsolutePath(entry)) {
            return false;
        }
        // Entries that differ only in case count as duplicates, which refuses the list.
        const QString folded = entry.toCaseFolded();
        if (seen.contains(folded))
            return false;
        seen.insert(folded);
    }
    return true;
}

namespace {

// "time/fontSize" = "huge": a key and its value as the file writes them, cut short where long.
QString keyAndValue(const QString& key, const QJsonValue& value)
{
    // A JSON document has an object or an array at its top. A plain value is therefore wrapped in
    // an array and the brackets are cut off again: the text huge becomes ["huge"] and then "huge"
    // with its quotes.
    QString text;
    if (value.isUndefined())
        text = QStringLiteral("(missing)");
    else if (value.isObject())
        text = QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    else if (value.isArray())
        text = QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    else
        text = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    // The result has at most 60 characters: a text of 61 keeps its first 57 and gets three dots.
    if (text.size() > 60)
        text = text.left(57) + QStringLiteral("...");
    return QStringLiteral("\"%1\" = %2").arg(key, text);
}

} // namespace

// A key that is absent is not a fault here; only present members are checked, each alone and then
// the two rules between keys. The refused argument may be null. When it is given, it receives the
// key and value that failed, and it stays untouched on success.
bool validateSettingsSnapshot(const QJsonObject& snapshot, QString* refused)
{
    const auto refuse = [refused](const QString& what) {
        if (refused)
            *refused = what;
        return false;
    };
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
        if (!validMember(it.key(), it.value()))
            return refuse(keyAndValue(it.key(), it.value()));
    }
    // A broken rule between two keys names both, since either one may be the one to change; an
    // absent one shows as "(missing)".
    const auto both = [&](const char* first, const char* second) {
        return keyAndValue(QLatin1String(first), snapshot.value(QLatin1String(first))) + QStringLiteral(", ")
            + keyAndValue(QLatin1String(second), snapshot.value(QLatin1String(second)));
    };
    if (!timerWarningsInOrder(snapshot))
        return refuse(both(K::OperatorTimerWarning1Minutes, K::OperatorTimerWarning2Minutes));
    if (!atMostOneSwitcherEnabled(snapshot))
        return refuse(both(K::AtemEnabled, K::RolandEnabled));
    return true;
}

// Goes through the defaults, so the result holds every key of that table, and then adds the UVC
// mappings found in the file. Replaced and dropped values are logged, but the file itself is not
// changed; it takes the repaired values only when the snapshot is applied.
QJsonObject captureSettingsSnapshot(QSettings& settings)
{
    const QJsonObject& defaults = settingsDefaults();
    QJsonObject snapshot;
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        const QString key = it.key();
        if (key == QLatin1String(K::TestPatternEntries)) {
            if (!settings.contains(key)) {
                snapshot.insert(key, QJsonValue::Null);
                continue;
            }
            bool changed = false;
            snapshot.insert(key, repairedTestPatterns(settings.value(key).toStringList(), &changed));
            if (changed)
                logReplacedValue(key, QStringLiteral("holds invalid entries; they are left out"));
            continue;
        }
        bool readable = true;
        QJsonValue value = readTableValue(settings, key, it.value(), &readable);
        // The MIDI, shortcut and profile objects are repaired part by part. In the general branch
        // below, one bad part would replace the whole object with its default.
        if (key == QLatin1String(K::MidiControl)) {
            QStringList faults;
            value = repairMidiControlSettings(normalizeMidiControlSettings(value.toObject()), &faults);
            logDroppedParts(key, faults);
        } else if (key == QLatin1String(K::ShortcutBindings)) {
            QStringList faults;
            value = kelmar::shortcutSettings::repairShortcutBindings(value.toObject(), &faults);
            logDroppedParts(key, faults);
        } else if (key == QLatin1String(K::RolandProfiles)) {
            bool changed = false;
            // Passwords are taken out before the check, so they reach neither the snapshot nor an
            // export made from it. withStoredPasswords puts the stored ones back on apply.
            value = repairedSwitcherProfiles(kelmar::removeSwitcherProfilePasswords(value.toObject()), &changed);
            if (changed)
                logReplacedValue(key, QStringLiteral("holds invalid profiles; they are left out"));
        } else if (!readable || !validMember(key, value)) {
            logReplacedValue(key, QStringLiteral("is invalid; the default is used"));
            value = it.value();
        }
        snapshot.insert(key, value);
    }
    // Only the keys of a broken rule go back to their defaults; the defaults satisfy both rules.
    const auto restoreDefaults = [&](std::initializer_list<const char*> keys) {
        for (const char* key : keys) {
            // A key that already has its default is passed over, so the log names only values that
            // really change.
            if (snapshot.value(QLatin1String(key)) != defaults.value(QLatin1String(key))) {
                logReplacedValue(QLatin1String(key), QStringLiteral("conflicts with another setting; the default is used"));
                snapshot.insert(QLatin1String(key), defaults.value(QLatin1String(key)));
            }
        }
    };
    // Both keys go back together, because one default beside the other stored value could still
    // break the rule.
    if (!timerWarningsInOrder(snapshot))
        restoreDefaults({K::OperatorTimerWarning1Minutes, K::OperatorTimerWarning2Minutes});
    if (!atMostOneSwitcherEnabled(snapshot))
        restoreDefaults({K::AtemEnabled, K::RolandEnabled});
    // The mapping keys are not in the table of defaults, so they can only be found by going
    // through the keys of the file.
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys) {
        if (!isUvcMappingSettingsKey(key))
            continue;
        const QString value = settings.value(key).toString();
        if (value.size() > kMaxStringLength) {
            logReplacedValue(key, QStringLiteral("is too long; it is left out"));
            continue;
        }
        snapshot.insert(key, value);
    }
    return snapshot;
}

// The usual way to write: the final step is a plain sync of the settings object.
bool applySettingsSnapshot(QSettings& settings, const QJsonObject& snapshot)
{
    return kelmar::applySettingsSnapshotWithFinalSync(settings, snapshot, [](QSettings& s) { s.sync(); });
}

// The order matters: the snapshot is cleaned and validated, the state of the file is checked, the
// passwords are merged, and only then is anything written. Each false before the last line
// therefore leaves the settings as they were. The finalSync argument is handed on to
// writeSettingsValues.
bool applySettingsSnapshotWithFinalSync(QSettings& settings, const QJsonObject& snapshot,
                                                const std::function<void(QSettings&)>& finalSync)
{
    QJsonObject copy = snapshot;
    copy.remove(QLatin1String(K::LegacyFadeToBackground));
    const QString midiKey = QLatin1String(K::MidiControl);
    // A value that is no object stays as it is, so that the validation refuses it.
    if (copy.value(midiKey).isObject())
        copy.insert(midiKey, normalizeMidiControlSettings(copy.value(midiKey).toObject()));
    if (!validateSettingsSnapshot(copy))
        return false;

    // The old file's state comes first: nothing may change before a refusal.
    if (!kelmar::settingsFileTakesWrites(settings))
        return false;
    kelmar::settingsFileHasUnreadableLine(settings);

    const QString profilesKey = QLatin1String(K::RolandProfiles);
    if (copy.value(profilesKey).isObject()) {
        // The stored profiles are read before the write replaces them, as they are the only source
        // of passwords the snapshot lacks.
        const QJsonObject stored = QJsonObject::fromVariantMap(settings.value(profilesKey).toMap());
        QJsonObject profiles = copy.value(profilesKey).toObject();
        if (!withStoredPasswords(profiles, stored))
            return false;
        copy.insert(profilesKey, profiles);
    }

    // A refused write is taken back in full: the old values stay in force for every reader.
    return kelmar::writeSettingsValues(settings, snapshotWrites(settings, copy), finalSync);
}

// Exports what a capture gives, with defaults for missing keys and repairs applied, and not the
// raw content of the file.
bool exportSettingsFile(QSettings& settings, const QString& filePath)
{
    const QJsonObject snapshot = captureSettingsSnapshot(settings);
    if (!validateSettingsSnapshot(snapshot) || !kelmar::settingsFileAccessible(settings))
        return false;
    kelmar::settingsFileHasUnreadableLine(settings);
    const QJsonObject root{{QStringLiteral("format"), QLatin1String(kelmar::SettingsExportFormat)},
                           {QStringLiteral("settings"), snapshot},
                           {QStringLiteral("version"), kelmar::SettingsExportVersion}};
    // A raw U+FEFF at the start of a string would be lost on import: it is written as an escape.
    const QByteArray bytes =
        QJsonDocument(root).toJson(QJsonDocument::Indented).replace("\xEF\xBB\xBF", "\\ufeff");
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed
    // export leaves an earlier file at that path intact.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Checks the file from the outside in: size and kind, JSON, format and version, then the settings
// themselves. The refused text is set when the file or its content is turned down; a failed open,
// read or write returns false without one.
bool importSettingsFile(QSettings& settings, const QString& filePath, QString* refused)
{
    const auto refuse = [refused](const QString& what) {
        if (refused)
            *refused = what;
        return false;
    };
    // Only a regular file within the limit is opened, and the open never blocks (a FIFO, a device).
    QFile file;
    QString reason;
    switch (kelmar::openRegularFileForReading(file, filePath, kelmar::SettingsImportMaxBytes, &reason)) {
    case kelmar::RegularFileRefusal::None:
        break;
    case kelmar::RegularFileRefusal::TooLarge:
        return refuse(QStringLiteral("the file is larger than %1 MB").arg(kelmar::SettingsImportMaxBytes / (1024 * 1024)));
    case kelmar::RegularFileRefusal::NotRegular:
        return refuse(QStringLiteral("the file is ") + reason);
    case kelmar::RegularFileRefusal::OpenFailed:
        return false;
    }
    // One byte more than the limit is requested, so a file that has grown since it was opened is
    // noticed instead of being cut short.
    const QByteArray bytes = file.read(kelmar::SettingsImportMaxBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kelmar::SettingsImportMaxBytes)
        return false;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return refuse(QStringLiteral("the file is not JSON (%1 at byte %2)").arg(parseError.errorString()).arg(parseError.offset));
    const QJsonObject root = document.object();
    const QJsonValue format = root.value(QLatin1String("format"));
    const QJsonValue version = root.value(QLatin1String("version"));
    const QJsonValue content = root.value(QLatin1String("settings"));
    const QString cannot = QStringLiteral(" cannot be used");
    if (!format.isString() || format.toString() != QLatin1String(kelmar::SettingsExportFormat))
        return refuse(keyAndValue(QStringLiteral("format"), format) + cannot);
    // The version must be equal, so both a lower and a higher number are refused.
    if (!version.isDouble() || version.toDouble() != kelmar::SettingsExportVersion)
        return refuse(keyAndValue(QStringLiteral("version"), version) + cannot);
    if (!content.isObject())
        return refuse(keyAndValue(QStringLiteral("settings"), content) + cannot);
    // The copy gets the same preparation as in applySettingsSnapshotWithFinalSync, so both
    // validate the same content. It is checked here first because the apply step returns only
    // false and could not name the refused setting.
    QJsonObject copy = content.toObject();
    copy.remove(QLatin1String(K::LegacyFadeToBackground));
    const QString midiKey = QLatin1String(K::MidiControl);
    if (copy.value(midiKey).isObject())
        copy.insert(midiKey, normalizeMidiControlSettings(copy.value(midiKey).toObject()));
    QString rejected;
    if (!validateSettingsSnapshot(copy, &rejected))
        return refuse(rejected + cannot);
    // The unprepared content is passed on, as the apply step prepares its own copy. Passwords in
    // the imported profiles are protected there before they are stored.
    return applySettingsSnapshot(settings, content.toObject());
}

} // namespace kelmar
