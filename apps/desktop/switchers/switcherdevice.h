#pragma once

#include <QObject>
#include <QString>

namespace kelmar {

// The one interface through which the controller drives a video switcher. Drivers live on the
// switcher worker thread; source numbers are 1-based.
//
// open() false means the attempt could not even begin (reason in *error). After a true result a
// device that opensAsynchronously() reports readiness itself through connectionOpened; any other
// is ready at once and the caller reports connectionOpened(true, statusText()). close() must be
// safe on a device that never opened or is closed already; callers disconnect first. A device is
// opened once and never reopened.
class SwitcherDevice : public QObject {
    Q_OBJECT

public:
    explicit SwitcherDevice(QObject* parent = nullptr);
    ~SwitcherDevice() override;

    virtual bool open(QString* error) = 0;
    virtual bool opensAsynchronously() const;
    virtual void close() = 0;
    // True means the request was accepted for sending, not that the switcher acknowledged it.
    virtual bool setProgramInput(qint32 sourceNumber, QString* error) = 0;
    virtual bool setFadeToBlack(bool active, QString* error) = 0;
    // Names the connected device; the detail of a successful connection.
    virtual QString statusText() const;

signals:
    void connectionOpened(bool ready, const QString& detail);
    void programInputChanged(qint32 sourceNumber);
    void errorOccurred(const QString& detail);
    // One line of protocol trace ("TX", "RX", "DRIVER", "VERSION", "AUTH", "OBSERVATION",
    // "SKIPPED"); the detail never holds a password.
    void diagnosticEvent(const QString& kind, const QString& detail);
};

} // namespace kelmar
