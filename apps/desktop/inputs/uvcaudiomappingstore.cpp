/*
 * Keeps one audio device id per camera in an INI settings file. The camera's path is hashed into
 * the key, so reads and writes meet at the same entry. A write compares with the stored id first
 * and signals a change only after the new state has been saved.
 */
#include "inputs/uvcaudiomappingstore.h"

#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"

#include <QCryptographicHash>
#include <QSettings>

namespace kelmar {

UvcAudioMappingStore::UvcAudioMappingStore(QObject* parent) : QObject(parent) {}

QString UvcAudioMappingStore::settingsKey(const QString& uvcDevicePath)
{
    // The hash turns a path of whatever length into 64 hex digits, so slashes in it cannot split
    // the key into settings groups.
    const QByteArray digest = QCryptographicHash::hash(uvcDevicePath.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QLatin1String(kelmar::SettingsKey::UvcMappingPrefix) + QString::fromLatin1(digest);
}

std::unique_ptr<QSettings> UvcAudioMappingStore::openSettings()
{
    return std::make_unique<QSettings>(settingsFilePath(), QSettings::IniFormat);
}

QString UvcAudioMappingStore::audioDeviceId(const QString& uvcDevicePath) const
{
    if (uvcDevicePath.isEmpty())
        return {};
    return openSettings()->value(settingsKey(uvcDevicePath)).toString();
}

bool UvcAudioMappingStore::setAudioDeviceId(const QString& uvcDevicePath, const QString& audioDeviceId, QString* error)
{
    if (error)
        error->clear();
    if (uvcDevicePath.isEmpty()) {
        if (error)
            *error = QStringLiteral("The UVC device path is empty.");
        return false;
    }
    // Nothing is written or signalled when the id is already stored. Clearing a mapping that does
    // not exist also ends here, as a missing key reads back as an empty string.
    if (this->audioDeviceId(uvcDevicePath) == audioDeviceId)
        return true;
    const std::unique_ptr<QSettings> settings = openSettings();
    const QString key = settingsKey(uvcDevicePath);
    // An empty id removes the mapping.
    const QVariant stored = audioDeviceId.isEmpty() ? QVariant() : QVariant(audioDeviceId);
    if (!kelmar::writeSettingsValues(*settings, {{key, stored}})) {
        if (error)
            *error = QStringLiteral("The UVC audio mapping could not be saved.");
        return false;
    }
    emit mappingChanged(uvcDevicePath, audioDeviceId);
    return true;
}

} // namespace kelmar
