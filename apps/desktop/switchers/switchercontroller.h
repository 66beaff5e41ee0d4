#pragma once

#include "runtime/warningrepeats.h"
#include "switchers/switchercheck.h"
#include "switchers/switchersettings.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace kelmar {

class ControllerOperations;

class SwitcherDevice;
class SwitcherWorker;

// Links the ON AIR playout to an external video switcher: an item taken ON AIR can put the
// configured source on the switcher's program, FTB can fade the switcher, and that source picked
// on the switcher can take the selected item ON AIR. The connection lives on a worker thread that
// is started the first time a switcher is enabled. Main thread only.
class SwitcherController : public QObject {
    Q_OBJECT
public:
    // The ON AIR playout (the program playout controller): any object with the signals
    // onAirChanged(bool) and ftbChanged(bool), connected by their signatures because the playout
    // control sits above this library. It may be null: then nothing follows ON AIR and nothing is
    // taken.
    explicit SwitcherController(QObject* playout = nullptr, QObject* parent = nullptr);
    ~SwitcherController() override;

    void setControllerOperations(ControllerOperations* operations);

    void applySettings(const kelmar::SwitcherControlSettings& settings);
    kelmar::SwitcherControlSettings settings() const { return m_settings; }

    bool isConnectionReady() const { return m_connectionReady; }
    // "Disabled" while no switcher integration is enabled, "Connecting" until the device answers.
    QString connectionDetail() const { return m_connectionDetail; }
    // Records and announces a new connection state; a repeated state does nothing.
    void reportConnectionState(bool ready, const QString& detail);

    // True before any worker was needed and once its thread has ended after shutdown().
    bool isWorkerStopped() const;
    void reconnect();

    // Roland control only; starts a fresh connection so the report begins with its handshake.
    bool startCheckRecording();
    void stopCheckRecording();
    SwitcherCheckSession& checkRecording() { return m_checkRecording; }

    // Stops a running recording, closes the device and lets the worker thread end after what is
    // already queued; everything but the getters does nothing afterwards.
    void shutdown();

    // The errors of a switcher that keeps failing go to the log once per this many milliseconds, with
    // their count (a minute; shorter for the tests).
    void setWarningWindowMs(int ms);

signals:
    void connectionStateChanged(bool ready, QString detail);

public slots:
    void handleProgramOnAirChanged(bool onAir);
    void handleProgramFtbChanged(bool active);
    void handleSwitcherProgramInputChanged(qint32 sourceNumber);

private:
    struct Effective {
        qint32 sourceNumber = 1;
        bool takeProgramWhenOnAir = false;
        bool takeOnAirWhenProgramSelected = false;
        bool ftbFollowsProgram = false;
    };
    Effective effective() const;
    void restartDevice();
    void recordEvent(const QString& kind, const QString& detail);
    void reportError(const QString& detail);

    QPointer<ControllerOperations> m_operations;
    QPointer<QObject> m_playout;
    kelmar::SwitcherControlSettings m_settings;
    SwitcherDevice* m_device = nullptr;
    quint64 m_generation = 0;
    bool m_takingOnAir = false;
    bool m_connectionReady = false;
    QString m_connectionDetail;
    kelmar::WarningRepeats m_warnings{QStringLiteral("Switcher control:")};
    std::shared_ptr<SwitcherWorker> m_worker;
    bool m_shutDown = false;
    SwitcherCheckSession m_checkRecording;
};

} // namespace kelmar
