#pragma once

#include "switchers/rolandcommand.h"
#include "switchers/switcherdevice.h"

#include <QHostAddress>
#include <QList>
#include <QTimer>

class QTcpSocket;

namespace kelmar {

// The Roland VR-50HD MK II over TCP: identifies the device, follows which input is on program,
// selects INPUT 1-4 and fades to black. Opens asynchronously and, after any failure, reconnects by
// itself every 3000 ms until closed. Lives on the switcher worker thread.
class RolandVr50HdLanSwitcher : public SwitcherDevice {
    Q_OBJECT

public:
    RolandVr50HdLanSwitcher(const QString& host, int port, bool followProgram, QObject* parent = nullptr);
    ~RolandVr50HdLanSwitcher() override;

    bool open(QString* error) override;
    bool opensAsynchronously() const override;
    void close() override;
    bool setProgramInput(qint32 sourceNumber, QString* error) override;
    bool setFadeToBlack(bool active, QString* error) override;
    QString statusText() const override;

private:
    void connectToSwitcher();
    void onReadyRead();
    void handleResponseByte(quint8 byte);
    void handleResponse(const QByteArray& frame);
    bool enqueueCommand(const RolandCommand& command, QString* error);
    void sendNextCommand();
    void finishCommand();
    void pollProgramInput();
    void failConnection(const QString& text);
    void resetExchange();

    QString m_host;
    QHostAddress m_address;
    quint16 m_port;
    bool m_portValid;
    bool m_followProgram;
    QTcpSocket* m_socket;
    QTimer m_responseTimer;
    QTimer m_pollTimer;
    QTimer m_reconnectTimer;
    QList<RolandCommand> m_queue;
    RolandCommand m_current;
    QByteArray m_frameBuffer;
    bool m_inFrame = false;
    TelnetFilter m_telnet;
    bool m_active = false;
    bool m_ready = false;
    int m_programIndex = -1;
};

// Whether host is an IPv4 address a switcher can have: a dotted quad that is not 0.0.0.0,
// 255.255.255.255 or a multicast address.
bool isUsableSwitcherAddress(const QString& host, QHostAddress* address = nullptr);

} // namespace kelmar
