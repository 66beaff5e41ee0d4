#pragma once

#include <QList>
#include <QString>

namespace kelmar {

// One audio output of the device list, as the PFL output program prints it.
struct AudioOutputDevice {
    QString id;
    QString name;

    bool operator==(const AudioOutputDevice& other) const = default;
};

struct MissingAudioOutputs {
    bool programMissing = false;
    bool pflMissing = false;
};

// The PFL device id that stands for the system default device (matched exactly).
inline constexpr char kSystemDefaultPflDevice[] = "@system-default";

// Whether the saved ON AIR and PFL devices are absent from the list. An empty ON AIR id is the
// default device; an empty PFL id is no device (never missing).
MissingAudioOutputs findMissingAudioOutputs(const QList<AudioOutputDevice>& devices, const QString& defaultId,
                                            const QString& programId, const QString& pflId);
// True when PFL would play on the ON AIR device.
bool isSameAudioOutputDevice(const QString& programId, const QString& pflId, const QString& defaultId);

// The three audio output settings, read and written afresh in the one settings file.
QString programOutputDeviceId();
QString editPflOutputDeviceId();
bool useDefaultWhenMissing();
bool setProgramOutputDeviceId(const QString& id);
bool setEditPflOutputDeviceId(const QString& id);
bool setUseDefaultWhenMissing(bool enabled);

} // namespace kelmar
