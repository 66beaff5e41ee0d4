#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace kelmar {

class EditPflFeed;

// How long the client waits for the PFL output program.
struct EditPflOutputLimits {
    qint64 startTimeoutMs = 5000;   // state 1 for longer: failed
    qint64 heartbeatTimeoutMs = 2000;
    qint64 stopKillMs = 1500;       // a stop request unanswered for longer: killed
};

// Makes the PFL ring audible: runs the PFL output program as a child that dies with the
// controller, hands it the ring, the device and the controller's id, watches its state, result and
// heartbeat every 100 ms, switches the ring's PFL-on flag and reports failures.
class EditPflOutput : public QObject {
    Q_OBJECT
public:
    using Limits = EditPflOutputLimits;

    // The program path is empty for the PFL output program beside the controller.
    EditPflOutput(std::shared_ptr<EditPflFeed> feed, QObject* parent = nullptr, const QString& programPath = QString(),
                  const Limits& limits = Limits());
    ~EditPflOutput() override;

    bool isAvailable() const;
    bool isActive() const;
    QString outputDeviceId() const;
    QString statusKey() const;
    QString statusText() const;
    void setOutputDevice(const QString& id);
    void setEnabled(bool on);
    bool isEnabled() const;
    void shutdown();
    bool isStopped() const;
    // The running program's process id, 0 when none runs.
    qint64 processId() const;

signals:
    void stateChanged();
    void outputError(const QString& message);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kelmar
