#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QSettings;

namespace kelmar {

// Which audio input goes with each camera, kept in the one settings file under a key derived from
// the camera's device path. No state of its own: every call reads or writes the file.
class UvcAudioMappingStore : public QObject {
    Q_OBJECT

public:
    explicit UvcAudioMappingStore(QObject* parent = nullptr);

    static QString settingsKey(const QString& uvcDevicePath);
    QString audioDeviceId(const QString& uvcDevicePath) const;
    // True when the stored state equals the request afterwards; an empty id removes the mapping.
    bool setAudioDeviceId(const QString& uvcDevicePath, const QString& audioDeviceId, QString* error = nullptr);
    static std::unique_ptr<QSettings> openSettings();

signals:
    void mappingChanged(QString uvcDevicePath, QString audioDeviceId);
};

} // namespace kelmar
