#pragma once

#include <QObject>
#include <QString>

namespace kelmar {

// What the audio output coordinator and the switcher side need of the ON AIR playout: the PROGRAM
// audio output's device, its state and its errors, and the ON AIR and fade to black changes. The
// program playout controller implements it.
class ProgramPlayoutControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ProgramPlayoutControl() override;

    // The device the PROGRAM audio output was last asked to use; empty: the system default.
    virtual QString programAudioDeviceId() const = 0;
    // The output switches to it on its own schedule; ignored once the output is released.
    virtual void setProgramAudioDeviceId(const QString& id) = 0;
    virtual bool isProgramAudioOutputRunning() const = 0;
    // "settings.output.applying", "settings.output.failed", "settings.output.applied" or "settings.output.pending".
    virtual QString programAudioOutputStatusKey() const = 0;

signals:
    void programAudioOutputError(const QString& detail);
    // True after every TAKE of an item (a retake too); false after OFF AIR when an item was ON AIR.
    void onAirChanged(bool onAir);
    // The new fade to black target at the start of each toggle; false when OFF AIR snaps it back.
    void ftbChanged(bool active);
};

} // namespace kelmar
