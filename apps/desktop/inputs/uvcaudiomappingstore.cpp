#include "inputs/uvcaudiomappingstore.h"

#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"

#include <QCryptographicHash>
#include <QSettings>

UvcAudioMappingStore::UvcAudioMappingStore(QObject* parent) : QObject(parent) {}

QString UvcAudioMappingStore::settingsKey(const QString& uvcDevicePath)
{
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
    if (this->audioDeviceId(uvcDevicePath) == audioDeviceId)
        return true;
    const std::unique_ptr<QSettings> settings = openSettings();
    const QString key = settingsKey(uvcDevicePath);
    const QVariant previous = settings->value(key);
    if (audioDeviceId.isEmpty())
        settings->remove(key);
    else
        settings->setValue(key, audioDeviceId);
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        // Qt keeps a refused change for every later reader of the file: take it back.
        if (previous.isValid())
            settings->setValue(key, previous);
        else
            settings->remove(key);
        if (error)
            *error = QStringLiteral("The UVC audio mapping could not be saved.");
        return false;
    }
    emit mappingChanged(uvcDevicePath, audioDeviceId);
    return true;
}
