#pragma once

#include "runtime/warningrepeats.h"
#include "switchers/rolandcommand.h"
#include "switchers/switcherdevice.h"
#include "switchers/switcherprofile.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QTimer>

#include <memory>

class QTcpSocket;

namespace kelmar {

struct SwitcherModel;
namespace serial {
class SerialLink;
}

// The Roland switchers that speak the text remote-control command set: over TCP with the network
// password login (LAN models) or over RS-232 (V-1HD+). Identifies the selected model, selects the
// program input, fades to black where the model can, and follows whether the configured source is
// on program. Opens asynchronously and reconnects by itself every 3000 ms after a failure. The
// password goes only to the switcher's transport: no event, error text or log line holds it.
class RolandRemoteSwitcher : public SwitcherDevice {
    Q_OBJECT

public:
    RolandRemoteSwitcher(qint32 modelId, const SwitcherConnectionProfile& profile, bool followProgram,
                         QObject* parent = nullptr);
    ~RolandRemoteSwitcher() override;

    bool open(QString* error) override;
    bool opensAsynchronously() const override;
    void close() override;
    bool setProgramInput(qint32 sourceNumber, QString* error) override;
    bool setFadeToBlack(bool active, QString* error) override;
    QString statusText() const override;

private:
    bool isSerial() const;
    void openTransport();
    void closeTransport();
    bool writeRaw(const QByteArray& bytes);
    void readSerialPort();
    void onConnected();
    void onTransportBytes(const QByteArray& bytes);
    void handleResponseByte(quint8 byte);
    void handleLoginByte(quint8 byte);
    void handleAcknowledge();
    void handleResponse(const QByteArray& frame);
    void handleStatus(const QByteArray& frame);
    void observeProgramInput(int observation);
    bool enqueueCommand(const RolandCommand& command, QString* error);
    void sendNextCommand();
    void finishCommand();
    void pollProgramInput();
    QByteArray statusPollCommand() const;
    int statusLength() const;
    void failConnection(const QString& text);
    void resetExchange();

    qint32 m_modelId;
    const SwitcherModel& m_model;
    SwitcherConnectionProfile m_profile;
    bool m_followProgram;
    QHostAddress m_address;
    bool m_active = false;
    bool m_ready = false;
    bool m_awaitingAuthentication = false;
    bool m_passwordSent = false;
    bool m_flowPaused = false;
    quint64 m_attempt = 0;
    int m_programIndex = -1;
    int m_pendingConfirmation = -1;
    QDeadlineTimer m_confirmationDeadline;
    TelnetFilter m_telnet;
    QByteArray m_frameBuffer;
    QByteArray m_loginBuffer;
    RolandCommand m_current;
    QList<RolandCommand> m_queue;
    QTcpSocket* m_socket;
    QTimer m_responseTimer;
    QTimer m_flowPauseTimer;
    QTimer m_pollTimer;
    QTimer m_reconnectTimer;
    QTimer m_serialReadTimer;
    kelmar::WarningRepeats m_serialLog{QStringLiteral("Switcher:")};
    std::unique_ptr<serial::SerialLink> m_serial;
};

} // namespace kelmar
