#pragma once

#include <QObject>
#include <QString>

namespace kelmar {

// What the audio output coordinator needs of the EDIT session: PFL on and off, the PFL device,
// and the operator's PFL requests and the PFL output's errors. The EDIT session controller
// implements it.
class EditPflControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~EditPflControl() override;

    // Ignored while the session shuts down; the state already held changes nothing.
    virtual void setPflEnabled(bool enabled) = 0;
    // Empty: no device; "@system-default": the default device. An unchanged id does nothing.
    virtual void setPflOutputDevice(const QString& id) = 0;

signals:
    void pflRequested(bool enabled);
    void pflOutputError(const QString& text);
};

} // namespace kelmar
