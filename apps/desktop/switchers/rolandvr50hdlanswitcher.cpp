/*
 * Runs one TCP session with the switcher as a strict exchange of one command and one answer. Once
 * connected it sends VER;, checks the model, then sends QPG;, and the first valid QPG answer makes
 * the session ready and is announced through connectionOpened. Commands wait in m_queue while
 * m_current holds the one in flight; an ACK or a matching frame ends it and lets the next go out.
 * Incoming bytes pass the telnet filter, then the frame parser, then handleResponse. Timeouts,
 * socket errors and bad answers meet in failConnection, which wipes the exchange and arms the
 * reconnect timer.
 */
#include "switchers/rolandvr50hdlanswitcher.h"

#include "switchers/switcherprofile.h"

#include <QTcpSocket>

#include <utility>

namespace kelmar {

namespace {

constexpr int kMaxQueuedCommands = 32;
constexpr int kMaxFrameBytes = 1024;
constexpr char kFrameStart = 0x02;
constexpr char kAck = 0x06;

QString latin1(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

} // namespace

// Writes *address only on success, so a caller's earlier value survives a refused host. The
// explicit IPv4 test is needed because QHostAddress also parses IPv6 text.
bool isUsableSwitcherAddress(const QString& host, QHostAddress* address)
{
    QHostAddress parsed;
    if (host.isEmpty() || !isValidSwitcherHost(host) || !parsed.setAddress(host) || parsed.isNull()
        || parsed.protocol() != QAbstractSocket::IPv4Protocol || parsed.isMulticast()
        || parsed == QHostAddress(QHostAddress::AnyIPv4) || parsed == QHostAddress(QHostAddress::Broadcast))
        return false;
    if (address)
        *address = parsed;
    return true;
}

// Validity is judged on the int port because the cast to quint16 wraps: 65616 would become 80 and
// look usable. open() refuses when m_portValid is false.
RolandVr50HdLanSwitcher::RolandVr50HdLanSwitcher(const QString& host, int port, bool followProgram, QObject* parent)
    : SwitcherDevice(parent), m_host(host.trimmed()), m_port(quint16(port)), m_portValid(port >= 1 && port <= 65535),
      m_followProgram(followProgram), m_socket(new QTcpSocket(this))
{
    m_socket->setReadBufferSize(4096);
    m_responseTimer.setSingleShot(true);
    m_responseTimer.setInterval(3000);
    // Polling goes on without following, only slower; each poll also arms the response timer, so a
    // silent switcher is still noticed.
    m_pollTimer.setInterval(followProgram ? 250 : 2000);
    m_reconnectTimer.setSingleShot(true);
    m_reconnectTimer.setInterval(3000);
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        // Until now the response timer bounded the TCP connect; from here it bounds the answer to
        // VER;.
        limitSendBuffer(m_socket);
        m_responseTimer.stop();
        enqueueCommand({"VER;", RolandCommandKind::Identify, -1}, nullptr);
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &RolandVr50HdLanSwitcher::onReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
        failConnection(QStringLiteral("VR-50HD MK II LAN: %1").arg(m_socket->errorString()));
    });
    connect(m_socket, &QTcpSocket::disconnected, this,
            [this] { failConnection(QStringLiteral("VR-50HD MK II LAN disconnected.")); });
    connect(&m_responseTimer, &QTimer::timeout, this, [this] {
        failConnection(QStringLiteral("VR-50HD MK II LAN response timed out (%1).").arg(latin1(m_current.payload)));
    });
    connect(&m_reconnectTimer, &QTimer::timeout, this, &RolandVr50HdLanSwitcher::connectToSwitcher);
    connect(&m_pollTimer, &QTimer::timeout, this, &RolandVr50HdLanSwitcher::pollProgramInput);
}

RolandVr50HdLanSwitcher::~RolandVr50HdLanSwitcher()
{
    close();
}

bool RolandVr50HdLanSwitcher::open(QString* error)
{
    close();
    if (!m_portValid || !isUsableSwitcherAddress(m_host, &m_address)) {
        if (error)
            *error = QStringLiteral("Enter the VR-50HD MK II IPv4 address and TCP port (default 8023).");
        return false;
    }
    m_active = true;
    connectToSwitcher();
    return true;
}

bool RolandVr50HdLanSwitcher::opensAsynchronously() const
{
    return true;
}

// Returns the session to its state before the handshake. With m_programIndex back at -1, the first
// status after a reconnect is a new baseline and not a change of input.
void RolandVr50HdLanSwitcher::resetExchange()
{
    m_ready = false;
    m_responseTimer.stop();
    m_pollTimer.stop();
    m_queue.clear();
    m_current = {};
    m_frameBuffer.clear();
    m_inFrame = false;
    m_telnet.reset();
    m_programIndex = -1;
}

void RolandVr50HdLanSwitcher::close()
{
    // Cleared before abort(), which can emit disconnected at once; failConnection then returns
    // early and no reconnect is armed.
    m_active = false;
    m_reconnectTimer.stop();
    resetExchange();
    m_socket->abort();
}

// True means the command was queued, not that the switcher obeyed. Inputs count from 1 here and
// from 0 on the wire: INPUT 3 sends "PGM:2;" and keeps 2 as the value to store when the ACK comes.
bool RolandVr50HdLanSwitcher::setProgramInput(qint32 sourceNumber, QString* error)
{
    if (sourceNumber < 1 || sourceNumber > 4 || !m_ready) {
        if (error)
            *error = QStringLiteral("VR-50HD MK II requires a ready LAN connection and INPUT 1-4.");
        return false;
    }
    return enqueueCommand({"PGM:" + QByteArray::number(sourceNumber - 1) + ';', RolandCommandKind::Acknowledge,
                           sourceNumber - 1},
                          error);
}

bool RolandVr50HdLanSwitcher::setFadeToBlack(bool active, QString* error)
{
    if (!m_ready) {
        if (error)
            *error = QStringLiteral("VR-50HD MK II LAN is not ready.");
        return false;
    }
    // The value -1 tells the ACK handling to leave m_programIndex alone.
    return enqueueCommand({active ? "FDE:1;" : "FDE:0;", RolandCommandKind::Acknowledge, -1}, error);
}

QString RolandVr50HdLanSwitcher::statusText() const
{
    return QStringLiteral("VR-50HD MK II LAN %1:%2").arg(m_host).arg(m_port);
}

void RolandVr50HdLanSwitcher::connectToSwitcher()
{
    if (!m_active)
        return;
    m_reconnectTimer.stop();
    m_responseTimer.start();
    m_socket->connectToHost(m_address, m_port, QIODevice::ReadWrite);
}

void RolandVr50HdLanSwitcher::onReadyRead()
{
    const QByteArray chunk = m_socket->readAll();
    for (const char c : chunk) {
        // Checked for each byte because handling the previous one may have failed or closed the
        // connection; the rest of the chunk then belongs to a dead session.
        if (!m_active || m_reconnectTimer.isActive())
            return;
        QByteArray reply;
        const int byte = m_telnet.feed(quint8(c), &reply);
        if (!reply.isEmpty() && !writeToPeer(m_socket, reply))
            return failConnection(QStringLiteral("VR-50HD MK II LAN does not read what is sent; connection dropped."));
        // A negative result means the filter took the byte and there is no data to parse.
        if (byte >= 0)
            handleResponseByte(quint8(byte));
    }
}

// Splits the stream into frames that run from 0x02 to ';'. The bytes 02 "QPG:2;" yield the frame
// "QPG:2". A new 0x02 discards a half-read frame, and outside a frame only an ACK for a waiting
// Acknowledge command counts.
void RolandVr50HdLanSwitcher::handleResponseByte(quint8 byte)
{
    if (byte == kFrameStart) {
        m_frameBuffer.clear();
        m_inFrame = true;
        return;
    }
    if (!m_inFrame) {
        if (byte == kAck && m_current.kind == RolandCommandKind::Acknowledge) {
            emit diagnosticEvent(QStringLiteral("RX"), QStringLiteral("ACK"));
            // Storing the acknowledged input now keeps the next poll from reporting our own
            // selection as a change. It must precede finishCommand(), which clears m_current.
            if (m_current.value >= 0)
                m_programIndex = m_current.value;
            finishCommand();
        }
        return;
    }
    if (byte == ';') {
        m_inFrame = false;
        handleResponse(std::exchange(m_frameBuffer, {}));
        return;
    }
    if (m_frameBuffer.size() >= kMaxFrameBytes)
        return failConnection(QStringLiteral("VR-50HD MK II LAN response exceeded the frame limit."));
    m_frameBuffer.append(char(byte));
}

// An ERR: frame drops the whole connection, whichever command caused it. Frames other than ERR:,
// an awaited VER: and QPG: are ignored.
void RolandVr50HdLanSwitcher::handleResponse(const QByteArray& frame)
{
    if (frame.startsWith("ERR:"))
        return failConnection(
            QStringLiteral("VR-50HD MK II rejected %1: ERR:%2").arg(latin1(m_current.payload), latin1(frame.mid(4))));
    if (m_current.kind == RolandCommandKind::Identify && frame.startsWith("VER:")) {
        const QByteArray model = frame.mid(4).split(',').value(0).trimmed();
        if (model != "VR-50HDMK2")
            return failConnection(QStringLiteral("The LAN device did not identify itself as VR-50HDMK2."));
        emit diagnosticEvent(QStringLiteral("VERSION"), latin1(frame.left(100)));
        // Must come before enqueueCommand, because sendNextCommand sends nothing while m_current
        // is occupied.
        finishCommand();
        enqueueCommand({"QPG;", RolandCommandKind::Query, -1}, nullptr);
        return;
    }
    if (!frame.startsWith("QPG:"))
        return;
    const QByteArray value = frame.mid(4).trimmed();
    if (value.size() != 1 || value.at(0) < '0' || value.at(0) > '4')
        return failConnection(QStringLiteral("Invalid VR-50HD MK II input status."));
    // Before the session is ready, only the answer to our own query counts; afterwards an
    // unrequested status is accepted too.
    if (m_current.kind != RolandCommandKind::Query && !m_ready)
        return;
    emit diagnosticEvent(QStringLiteral("RX"), latin1(frame));
    const int previous = m_programIndex;
    m_programIndex = value.at(0) - '0';
    // Copied because finishCommand() clears m_current, and the check below needs to know what was
    // in flight.
    const RolandCommand answered = m_current;
    if (m_current.kind == RolandCommandKind::Query)
        finishCommand();
    if (m_ready) {
        // Covers a status that overtakes the ACK: with PGM:2; in flight and input 0 known, QPG:2
        // updates the index but emits no change.
        const bool ownSelection = answered.kind == RolandCommandKind::Acknowledge && answered.value == m_programIndex;
        if (m_followProgram && previous >= 0 && m_programIndex != previous && !ownSelection)
            emit programInputChanged(m_programIndex + 1);
        return;
    }
    // Set before the signal, so a slot of connectionOpened can already select an input.
    m_ready = true;
    m_pollTimer.start();
    emit connectionOpened(true, statusText());
}

// A full queue drops the connection as well as refusing the command. A failed write still returns
// true here and is reported through errorOccurred.
bool RolandVr50HdLanSwitcher::enqueueCommand(const RolandCommand& command, QString* error)
{
    if (m_queue.size() >= kMaxQueuedCommands) {
        const QString text = QStringLiteral("VR-50HD MK II LAN command queue is full.");
        if (error)
            *error = text;
        failConnection(text);
        return false;
    }
    m_queue.append(command);
    sendNextCommand();
    return true;
}

void RolandVr50HdLanSwitcher::sendNextCommand()
{
    if (!m_active || m_current.kind != RolandCommandKind::None || m_queue.isEmpty()
        || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_current = m_queue.takeFirst();
    const QByteArray bytes = kFrameStart + m_current.payload;
    if (!writeToPeer(m_socket, bytes))
        return failConnection(QStringLiteral("Could not send VR-50HD MK II LAN command."));
    emit diagnosticEvent(QStringLiteral("TX"), latin1(m_current.payload));
    m_responseTimer.start();
}

// The next send is queued to the event loop, so it runs after the current byte is handled;
// sendNextCommand checks the connection again by then.
void RolandVr50HdLanSwitcher::finishCommand()
{
    m_responseTimer.stop();
    m_current = {};
    QMetaObject::invokeMethod(this, &RolandVr50HdLanSwitcher::sendNextCommand, Qt::QueuedConnection);
}

// Skipped while anything is in flight or waiting, so polls neither pile up nor delay a user's
// command.
void RolandVr50HdLanSwitcher::pollProgramInput()
{
    if (m_ready && m_current.kind == RolandCommandKind::None && m_queue.isEmpty())
        enqueueCommand({"QPG;", RolandCommandKind::Query, -1}, nullptr);
}

void RolandVr50HdLanSwitcher::failConnection(const QString& text)
{
    if (!m_active || m_reconnectTimer.isActive())
        return;
    // Started first because an active timer marks the session as failed: abort() can emit
    // disconnected and re-enter here, and the guard above then stops a second report.
    m_reconnectTimer.start();
    resetExchange();
    m_socket->abort();
    emit connectionOpened(false, text);
    emit errorOccurred(text);
}

} // namespace kelmar
