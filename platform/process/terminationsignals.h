#pragma once

#include <QObject>

class QSocketNotifier;

namespace kelmar::platform {

// Turns SIGTERM, SIGINT and SIGHUP into a queued request on the main thread, so a session logout,
// a service manager or Ctrl+C ends the run through the normal teardown instead of killing it.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool isActive() const { return m_notifier != nullptr; }

signals:
    void terminationRequested(int signalNumber);

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace kelmar::platform
