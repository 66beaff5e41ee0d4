/*
 * Works out which saved audio output ids are absent from a device list and whether PFL and ON AIR
 * resolve to one device, and reads and writes those choices. An id is first resolved against the
 * default device, then compared without regard to case. Getters and setters keep no value between
 * calls; each builds its own QSettings over the same INI file.
 */
#include "audio/audiooutputdevices.h"

#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"

#include <QSettings>

#include <memory>

namespace kelmar {

namespace {

std::unique_ptr<QSettings> openAudioSettings()
{
    return std::make_unique<QSettings>(settingsFilePath(), QSettings::IniFormat);
}

bool writeAudioSetting(const char* key, const QVariant& value)
{
    auto settings = openAudioSettings();
    return writeSettingsValues(*settings, {{QLatin1String(key), value}});
}

bool isListed(const QList<AudioOutputDevice>& devices, const QString& id)
{
    // Ends the search early for an id that resolved to nothing, so an empty id counts as not
    // listed.
    if (id.isEmpty())
        return false;
    for (const AudioOutputDevice& device : devices) {
        if (device.id.compare(id, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString resolvedPflId(const QString& pflId, const QString& defaultId)
{
    return pflId == QLatin1String(kSystemDefaultPflDevice) ? defaultId : pflId;
}

} // namespace

MissingAudioOutputs findMissingAudioOutputs(const QList<AudioOutputDevice>& devices, const QString& defaultId,
                                            const QString& programId, const QString& pflId)
{
    MissingAudioOutputs missing;
    // With both programId and defaultId empty, isListed gets an empty id and ON AIR is reported
    // missing.
    missing.programMissing = !isListed(devices, programId.isEmpty() ? defaultId : programId);
    missing.pflMissing = !pflId.isEmpty() && !isListed(devices, resolvedPflId(pflId, defaultId));
    return missing;
}

bool isSameAudioOutputDevice(const QString& programId, const QString& pflId, const QString& defaultId)
{
    const QString a = programId.isEmpty() ? defaultId : programId;
    const QString b = resolvedPflId(pflId, defaultId);
    // Two unknown devices are not the same one, hence the check on a. With default "A", an empty
    // programId and pflId "@system-default", both sides become "A" and the result is true.
    return !pflId.isEmpty() && !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

QString programOutputDeviceId()
{
    return openAudioSettings()->value(QLatin1String(SettingsKey::ProgramOutputDeviceId)).toString();
}

QString editPflOutputDeviceId()
{
    return openAudioSettings()->value(QLatin1String(SettingsKey::EditPflOutputDeviceId)).toString();
}

bool useDefaultWhenMissing()
{
    return openAudioSettings()->value(QLatin1String(SettingsKey::UseDefaultWhenMissing), false).toBool();
}

bool setProgramOutputDeviceId(const QString& id)
{
    return writeAudioSetting(SettingsKey::ProgramOutputDeviceId, id);
}

bool setEditPflOutputDeviceId(const QString& id)
{
    return writeAudioSetting(SettingsKey::EditPflOutputDeviceId, id);
}

bool setUseDefaultWhenMissing(bool enabled)
{
    return writeAudioSetting(SettingsKey::UseDefaultWhenMissing, enabled);
}

} // namespace kelmar
