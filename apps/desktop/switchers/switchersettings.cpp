/*
 * Loads and stores the switcher settings in an INI file, and offers one profile view over model
 * groups that are stored differently. Reading and writing open the file anew and apply the same
 * number ranges, the same ATEM-over-Roland rule and the same profile normalisation, so a change on
 * one side has to be made on the other. Passwords are opened on the way in and protected again on
 * the way out. The two profile functions at the end work on the struct alone, so a profile set
 * there reaches the file only with the next write.
 */
#include "switchers/switchersettings.h"

#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"
#include "secrets/secretprotection.h"
#include "switchers/switchermodels.h"

#include <QJsonObject>
#include <QSettings>

#include <algorithm>

namespace kelmar {

namespace {

namespace K = SettingsKey;


bool flag(QSettings& settings, const char* key)
{
    return settings.value(QLatin1String(key), false).toBool();
}

// A missing key or text that is no number gives the fallback, and a number outside the range moves
// to the nearer end. For the VR-50HD port, "abc" reads as 8023, 0 as 1 and 70000 as 65535.
qint32 number(QSettings& settings, const char* key, qint32 fallback, qint32 low, qint32 high)
{
    bool ok = false;
    const int value = settings.value(QLatin1String(key), fallback).toInt(&ok);
    return std::clamp(ok ? value : fallback, low, high);
}

} // namespace

std::unique_ptr<QSettings> openSwitcherSettings()
{
    const QString redirected = qEnvironmentVariable("KELMAR_SWITCHER_SETTINGS_FILE").trimmed();
    return std::make_unique<QSettings>(redirected.isEmpty() ? settingsFilePath() : redirected, QSettings::IniFormat);
}

bool protectSwitcherPassword(const QString& plain, QString* stored)
{
    // Empty means no password, which is a success; the output is cleared so that an earlier value
    // in it cannot be stored by mistake.
    if (plain.isEmpty()) {
        stored->clear();
        return true;
    }
    return secrets::protectSecret(plain, stored);
}

QString unprotectSwitcherPassword(const QString& stored)
{
    QString plain;
    // The result is dropped on purpose of the signature: callers get a text only and cannot tell a
    // password that did not open from an empty one.
    secrets::unprotectSecret(stored, &plain);
    return plain;
}

SwitcherControlSettings readSwitcherControlSettings()
{
    const std::unique_ptr<QSettings> file = openSwitcherSettings();
    QSettings& settings = *file;
    SwitcherControlSettings value;
    value.atemEnabled = flag(settings, K::AtemEnabled);
    // Needs atemEnabled from the line above. A file with both flags set loads with ATEM on and
    // Roland off.
    value.rolandEnabled = flag(settings, K::RolandEnabled) && !value.atemEnabled;
    value.rolandModelId = switcherModelIdForKey(settings.value(QLatin1String(K::RolandModel)).toString());
    const QJsonObject profiles = QJsonObject::fromVariantMap(settings.value(QLatin1String(K::RolandProfiles)).toMap());
    for (auto it = profiles.begin(); it != profiles.end(); ++it) {
        // Entries under an unknown model key, or whose value is no JSON object, are skipped and so
        // are missing from the next write as well.
        if (!isSwitcherModelKey(it.key()) || !it.value().isObject())
            continue;
        SwitcherConnectionProfile profile = switcherProfileFromJson(it.value().toObject());
        // Up to here the profile carries the stored form of the password. It is opened before
        // normalising, so the normaliser sees the same clear form as in the write path.
        profile.password = unprotectSwitcherPassword(profile.password);
        value.rolandProfiles.insert(it.key(), normalizeSwitcherProfile(switcherModelIdForKey(it.key()), profile));
    }
    value.vr50HdHost = settings.value(QLatin1String(K::Vr50HdHost)).toString().trimmed();
    value.vr50HdPort = number(settings, K::Vr50HdPort, 8023, 1, 65535);
    value.vr50HdSourceNumber = number(settings, K::Vr50HdSourceNumber, 1, 1, 4);
    value.vr50HdTakeProgramWhenOnAir = flag(settings, K::Vr50HdTakeProgramWhenOnAir);
    value.vr50HdTakeOnAirWhenProgramSelected = flag(settings, K::Vr50HdTakeOnAirWhenProgramSelected);
    value.vr50HdFtbFollowsProgram = flag(settings, K::Vr50HdFtbFollowsProgram);
    value.v8HdSourceNumber = number(settings, K::V8HdSourceNumber, 1, 1, 8);
    value.v8HdTakeProgramWhenOnAir = flag(settings, K::V8HdTakeProgramWhenOnAir);
    value.v8HdTakeOnAirWhenProgramSelected = flag(settings, K::V8HdTakeOnAirWhenProgramSelected);
    value.v8HdFtbFollowsProgram = flag(settings, K::V8HdFtbFollowsProgram);
    value.atemSourceNumber = number(settings, K::AtemSourceNumber, 1, 1, 40);
    value.atemTakeProgramWhenOnAir = flag(settings, K::AtemTakeProgramWhenOnAir);
    value.atemTakeOnAirWhenProgramSelected = flag(settings, K::AtemTakeOnAirWhenProgramSelected);
    value.atemFtbFollowsProgram = flag(settings, K::AtemFtbFollowsProgram);
    return value;
}

bool writeSwitcherControlSettings(const SwitcherControlSettings& value)
{
    QJsonObject profiles;
    // A password that cannot be protected does not stop the write; it is only remembered for the
    // return value.
    bool passwordsProtected = true;
    for (auto it = value.rolandProfiles.begin(); it != value.rolandProfiles.end(); ++it) {
        if (!isSwitcherModelKey(it.key()))
            continue;
        const SwitcherConnectionProfile profile = normalizeSwitcherProfile(switcherModelIdForKey(it.key()), it.value());
        QJsonObject object = switcherProfileToJson(profile, false);
        // The password enters the object only through this text, after protection succeeded. On
        // failure the profile is still written, with its other fields.
        QString stored;
        if (protectSwitcherPassword(profile.password, &stored))
            object.insert(QStringLiteral("password"), stored);
        else
            passwordsProtected = false;
        profiles.insert(it.key(), object);
    }
    const std::unique_ptr<QSettings> settings = openSwitcherSettings();
    // The limits repeat those of the read path because callers can fill the struct freely: a V-8HD
    // source number of 12 is written as 8. The model is stored by its key, not its number.
    const bool written = writeSettingsValues(
        *settings, {
                       {K::RolandEnabled, value.rolandEnabled && !value.atemEnabled},
                       {K::RolandModel, QLatin1String(switcherModelById(value.rolandModelId).key)},
                       {K::RolandProfiles, profiles.toVariantMap()},
                       {K::Vr50HdHost, value.vr50HdHost.trimmed()},
                       {K::Vr50HdPort, std::clamp(value.vr50HdPort, 1, 65535)},
                       {K::Vr50HdSourceNumber, std::clamp(value.vr50HdSourceNumber, 1, 4)},
                       {K::Vr50HdTakeProgramWhenOnAir, value.vr50HdTakeProgramWhenOnAir},
                       {K::Vr50HdTakeOnAirWhenProgramSelected, value.vr50HdTakeOnAirWhenProgramSelected},
                       {K::Vr50HdFtbFollowsProgram, value.vr50HdFtbFollowsProgram},
                       {K::V8HdSourceNumber, std::clamp(value.v8HdSourceNumber, 1, 8)},
                       {K::V8HdTakeProgramWhenOnAir, value.v8HdTakeProgramWhenOnAir},
                       {K::V8HdTakeOnAirWhenProgramSelected, value.v8HdTakeOnAirWhenProgramSelected},
                       {K::V8HdFtbFollowsProgram, value.v8HdFtbFollowsProgram},
                       {K::AtemEnabled, value.atemEnabled},
                       {K::AtemSourceNumber, std::clamp(value.atemSourceNumber, 1, 40)},
                       {K::AtemTakeProgramWhenOnAir, value.atemTakeProgramWhenOnAir},
                       {K::AtemTakeOnAirWhenProgramSelected, value.atemTakeOnAirWhenProgramSelected},
                       {K::AtemFtbFollowsProgram, value.atemFtbFollowsProgram},
                   });
    // False can also mean that the file was written but at least one profile lacks its password.
    return written && passwordsProtected;
}

// The V-8HD and the VR-50HD MK II keep their values in fields of the struct, the other models in
// the map. Fields that a branch does not fill keep the defaults of a new profile before the
// normalisation.
SwitcherConnectionProfile selectedSwitcherProfile(const SwitcherControlSettings& value)
{
    SwitcherConnectionProfile profile;
    if (value.rolandModelId == SwitcherV8Hd) {
        profile.sourceNumber = value.v8HdSourceNumber;
        profile.takeProgramWhenOnAir = value.v8HdTakeProgramWhenOnAir;
        profile.takeOnAirWhenProgramSelected = value.v8HdTakeOnAirWhenProgramSelected;
        profile.ftbFollowsProgram = value.v8HdFtbFollowsProgram;
    } else if (value.rolandModelId == SwitcherVr50HdMk2) {
        profile.host = value.vr50HdHost;
        profile.port = value.vr50HdPort;
        profile.sourceNumber = value.vr50HdSourceNumber;
        profile.takeProgramWhenOnAir = value.vr50HdTakeProgramWhenOnAir;
        profile.takeOnAirWhenProgramSelected = value.vr50HdTakeOnAirWhenProgramSelected;
        profile.ftbFollowsProgram = value.vr50HdFtbFollowsProgram;
    } else {
        // A model with no entry in the map yet gives a default profile, which the last line then
        // fits to the model.
        profile = value.rolandProfiles.value(QLatin1String(switcherModelById(value.rolandModelId).key));
    }
    return normalizeSwitcherProfile(value.rolandModelId, profile);
}

// The counterpart of selectedSwitcherProfile, with the same three branches. Only the fields copied
// in a branch survive: a host given while the V-8HD is selected is not kept, as that model has no
// field for it here.
void setSelectedSwitcherProfile(SwitcherControlSettings& value, const SwitcherConnectionProfile& given)
{
    const SwitcherConnectionProfile profile = normalizeSwitcherProfile(value.rolandModelId, given);
    if (value.rolandModelId == SwitcherV8Hd) {
        value.v8HdSourceNumber = profile.sourceNumber;
        value.v8HdTakeProgramWhenOnAir = profile.takeProgramWhenOnAir;
        value.v8HdTakeOnAirWhenProgramSelected = profile.takeOnAirWhenProgramSelected;
        value.v8HdFtbFollowsProgram = profile.ftbFollowsProgram;
    } else if (value.rolandModelId == SwitcherVr50HdMk2) {
        value.vr50HdHost = profile.host;
        value.vr50HdPort = profile.port;
        value.vr50HdSourceNumber = profile.sourceNumber;
        value.vr50HdTakeProgramWhenOnAir = profile.takeProgramWhenOnAir;
        value.vr50HdTakeOnAirWhenProgramSelected = profile.takeOnAirWhenProgramSelected;
        value.vr50HdFtbFollowsProgram = profile.ftbFollowsProgram;
    } else {
        // Replaces the whole entry under the model's key and leaves the profiles of the other
        // models alone.
        value.rolandProfiles.insert(QLatin1String(switcherModelById(value.rolandModelId).key), profile);
    }
}

} // namespace kelmar
