#pragma once

#include <QObject>
#include <QString>

namespace kelmar {

// What the audio output coordinator needs of the ON AIR playout: the PROGRAM audio output's device,
// its state, and its errors. The program playout controller implements it.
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
};

} // namespace kelmar
