/*
 * Drives one Roland switcher over a TCP socket or an RS-232 port, using short text commands with
 * one outstanding at a time. Opening leads to a password login where the model needs one, then a
 * version query that must name the selected model, then, for models that report their inputs, a
 * first status reply before the connection counts as ready. Bytes from both transports end in one
 * frame parser, whose replies complete m_current and let the next queued command go out.
 * Acknowledged selections and polled status both update m_programIndex. A connection that fails
 * goes through failConnection, which drops the exchange and retries until close() is called.
 */
#include "switchers/rolandremoteswitcher.h"

#include "serial/seriallink.h"
#include "switchers/rolandvr50hdlanswitcher.h"
#include "switchers/switchermodels.h"

#include <QDebug>
#include <QRegularExpression>
#include <QTcpSocket>

#include <cstring>
#include <utility>

namespace kelmar {

namespace {

constexpr int kMaxQueuedCommands = 32;
constexpr int kMaxFrameBytes = 1024;
constexpr int kMaxLoginBytes = 1024;
constexpr int kSerialReadBytes = 1024;
constexpr quint8 kXon = 0x11;
constexpr quint8 kXoff = 0x13;
constexpr quint8 kAck = 0x06;
constexpr quint8 kFrameStart = 0x02;
// Covers the connect attempt, the login and then each command in turn, since the one timer that
// uses it is restarted at each of these stages.
constexpr int kResponseDeadlineMs = 4000;
// The longest one XOFF may hold back sending; more XOFF bytes do not extend it.
constexpr int kMaxFlowPauseMs = 4000;

QString latin1(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

// The operator reads what the failure means for the port; the system's number and its own words go to
// the log, once a minute while the port stays away.
QString serialFailure(kelmar::WarningRepeats& log, const QString& what, const QString& port, const QString& systemText,
                      int systemError)
{
    // Falls back to the text for the errno value when the serial link has no words of its own.
    const QString system = systemText.isEmpty() ? QString::fromLocal8Bit(std::strerror(systemError)) : systemText;
    log.warn(QStringLiteral("%1 %2: errno %3 (%4)").arg(what, serial::serialPortName(port)).arg(systemError).arg(system));
    return QStringLiteral("%1: %2.").arg(what, serial::serialErrorWords(systemError, port));
}

} // namespace

RolandRemoteSwitcher::RolandRemoteSwitcher(qint32 modelId, const SwitcherConnectionProfile& profile,
                                           bool followProgram, QObject* parent)
    : SwitcherDevice(parent), m_modelId(modelId), m_model(switcherModelById(modelId)),
      m_profile(normalizeSwitcherProfile(modelId, profile)), m_followProgram(followProgram),
      m_socket(new QTcpSocket(this))
{
    m_socket->setReadBufferSize(4096);
    m_responseTimer.setSingleShot(true);
    m_responseTimer.setInterval(kResponseDeadlineMs);
    m_flowPauseTimer.setSingleShot(true);
    m_flowPauseTimer.setInterval(kMaxFlowPauseMs);
    // Polling is fast only when someone follows the program input and the model can report it;
    // otherwise a poll every 2 s merely shows that the device still answers.
    m_pollTimer.setInterval(followProgram && m_model.inputReceive ? 250 : 2000);
    m_reconnectTimer.setSingleShot(true);
    // While this timer runs it also marks the connection as failed: receiving, sending and
    // failConnection all check it and do nothing until the next attempt.
    m_reconnectTimer.setInterval(3000);
    m_serialReadTimer.setInterval(10);
    connect(m_socket, &QTcpSocket::connected, this, &RolandRemoteSwitcher::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, [this] { onTransportBytes(m_socket->readAll()); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] { failConnection(m_socket->errorString()); });
    // Aborting the socket ourselves can also raise this signal. failConnection ignores it then,
    // because close() has already cleared m_active or the reconnect timer is already running.
    connect(m_socket, &QTcpSocket::disconnected, this,
            [this] { failConnection(QStringLiteral("Transport disconnected.")); });
    connect(&m_responseTimer, &QTimer::timeout, this, [this] {
        failConnection(m_awaitingAuthentication ? QStringLiteral("Network authentication timed out.")
                                                : QStringLiteral("No response to %1").arg(latin1(m_current.payload)));
    });
    connect(&m_flowPauseTimer, &QTimer::timeout, this,
            [this] { failConnection(QStringLiteral("Flow control (XOFF) held back sending for too long.")); });
    connect(&m_reconnectTimer, &QTimer::timeout, this, &RolandRemoteSwitcher::openTransport);
    connect(&m_pollTimer, &QTimer::timeout, this, &RolandRemoteSwitcher::pollProgramInput);
    connect(&m_serialReadTimer, &QTimer::timeout, this, &RolandRemoteSwitcher::readSerialPort);
}

RolandRemoteSwitcher::~RolandRemoteSwitcher()
{
    close();
}

bool RolandRemoteSwitcher::isSerial() const
{
    return m_model.transport != Lan;
}

// Returns false only for unusable settings. True means that attempts have begun; the outcome
// arrives through connectionOpened, which for a serial port that cannot be opened is emitted
// before this returns.
bool RolandRemoteSwitcher::open(QString* error)
{
    close();
    const auto refuse = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (m_model.transport == Lan && !isUsableSwitcherAddress(m_profile.host, &m_address))
        return refuse(QStringLiteral("Enter a valid IPv4 address."));
    // Printable ASCII only, from space to tilde: the password is later sent as one Latin-1 line
    // ended by CR LF, so a control character or one outside Latin-1 could not go through
    // unchanged.
    static const QRegularExpression printable(QRegularExpression::anchoredPattern(QStringLiteral("[ -~]+")));
    if (m_model.passwordLength != 0
        && (m_profile.password.size() != m_model.passwordLength || !printable.match(m_profile.password).hasMatch()))
        return refuse(QStringLiteral("Enter the %1-character network password configured on the switcher.")
                          .arg(m_model.passwordLength));
    if (isSerial() && !serial::isValidSerialPortName(m_profile.serialPort))
        return refuse(QStringLiteral("Enter the RS-232 adapter's serial port (for example ttyUSB0)."));
    m_active = true;
    openTransport();
    return true;
}

bool RolandRemoteSwitcher::opensAsynchronously() const
{
    return true;
}

// Forgets everything that belongs to one connection. It leaves m_attempt alone, so a delayed login
// step can still tell that it is out of date, and the reconnect timer too, which failConnection
// starts just before calling this.
void RolandRemoteSwitcher::resetExchange()
{
    m_ready = false;
    m_awaitingAuthentication = false;
    m_passwordSent = false;
    m_flowPaused = false;
    m_responseTimer.stop();
    m_flowPauseTimer.stop();
    m_pollTimer.stop();
    m_queue.clear();
    m_current = {};
    m_frameBuffer.clear();
    m_loginBuffer.clear();
    m_pendingConfirmation = -1;
    m_programIndex = -1;
    m_telnet.reset();
}

void RolandRemoteSwitcher::close()
{
    // Cleared before the transport is closed, so that signals from the aborted socket are not
    // taken for a failure and no reconnect is started.
    m_active = false;
    m_reconnectTimer.stop();
    resetExchange();
    closeTransport();
}

// True means queued, not switched: m_programIndex changes only when the acknowledgement arrives.
// The index travels in the command's value, which handleAcknowledge reads back.
bool RolandRemoteSwitcher::setProgramInput(qint32 sourceNumber, QString* error)
{
    if (!m_ready || sourceNumber < 1 || sourceNumber > m_model.inputCount) {
        if (error)
            *error = QStringLiteral("Switcher is not ready or input is out of range.");
        return false;
    }
    // Sources count from 1, the device from 0. Source 11 becomes index 10, sent as "PGM:10;" in
    // decimal, or as "0A" after the address for models that have a status address.
    const int index = sourceNumber - 1;
    const QByteArray address = QByteArray(m_model.statusAddress).toUpper();
    const QByteArray command = address.isEmpty()
        ? "PGM:" + QByteArray::number(index) + ';'
        : "DTH:" + address + ',' + QByteArray::number(index, 16).toUpper().rightJustified(2, '0') + ';';
    return enqueueCommand({command, RolandCommandKind::Acknowledge, index}, error);
}

bool RolandRemoteSwitcher::setFadeToBlack(bool active, QString* error)
{
    if (!m_ready || !m_model.fade) {
        if (error)
            *error = QStringLiteral("FTB is unavailable for this model or connection.");
        return false;
    }
    QByteArray command;
    if (m_modelId == SwitcherVr120Hd)
        command = active ? "FTB:ON;" : "FTB:OFF;";
    else if (m_modelId == SwitcherV1HdPlus)
        command = active ? "OFD:-63;" : "OFD:0;";
    else
        command = active ? "FDE:1;" : "FDE:0;";
    // The value -1 tells handleAcknowledge that this command does not change the program input.
    return enqueueCommand({command, RolandCommandKind::Acknowledge, -1}, error);
}

QString RolandRemoteSwitcher::statusText() const
{
    return QLatin1String(m_model.displayName) + QStringLiteral(" / ") + switcherTransportName(m_model.transport);
}

// --- Transports ---------------------------------------------------------------------------------

void RolandRemoteSwitcher::openTransport()
{
    if (!m_active)
        return;
    m_reconnectTimer.stop();
    // Started before connecting so that a host that never answers also ends in failConnection;
    // nothing else limits the connect attempt here.
    m_responseTimer.start();
    // A new number for each attempt lets the delayed step in handleLoginByte recognise that its
    // connection is gone.
    ++m_attempt;
    if (!isSerial()) {
        m_socket->connectToHost(m_address, quint16(m_profile.port), QIODevice::ReadWrite);
        return;
    }
    m_serial = std::make_unique<serial::SerialLink>();
    QString failed;
    int systemError = 0;
    if (!m_serial->open(m_profile.serialPort, m_profile.baudRate, &failed, &systemError)) {
        // The error text is read from m_serial while the arguments are built, before
        // failConnection destroys the link. Only a failure at the "open" stage has a system error
        // worth showing; other stages concern the port settings.
        return failConnection(failed == QLatin1String("open")
                                  ? serialFailure(m_serialLog, QStringLiteral("Could not open RS-232 port"),
                                                  m_profile.serialPort, m_serial->errorText(), systemError)
                                  : QStringLiteral("Could not configure RS-232 (8N1)."));
    }
    m_serialReadTimer.start();
    enqueueCommand({"VER;", RolandCommandKind::Identify, -1}, nullptr);
}

void RolandRemoteSwitcher::closeTransport()
{
    m_socket->abort();
    m_serialReadTimer.stop();
    m_serial.reset();
}

bool RolandRemoteSwitcher::writeRaw(const QByteArray& bytes)
{
    if (isSerial())
        return m_serial && m_serial->write(bytes);
    return writeToPeer(m_socket, bytes);
}

void RolandRemoteSwitcher::readSerialPort()
{
    if (!m_serial)
        return;
    // The bytes are held in a local array because handling them can fail the connection and
    // destroy m_serial. An empty successful read just means that nothing has arrived within this
    // 10 ms tick.
    QByteArray bytes;
    int systemError = 0;
    if (!m_serial->read(&bytes, kSerialReadBytes, &systemError))
        return failConnection(serialFailure(m_serialLog, QStringLiteral("RS-232 read failed"), m_profile.serialPort,
                                            m_serial->errorText(), systemError));
    if (!bytes.isEmpty())
        onTransportBytes(bytes);
}

void RolandRemoteSwitcher::onConnected()
{
    limitSendBuffer(m_socket);
    // With a password the switcher speaks first, so nothing is sent until its prompt arrives. The
    // restarted timer gives the login a full deadline of its own, whatever time the connect took.
    if (m_model.passwordLength != 0) {
        m_awaitingAuthentication = true;
        m_responseTimer.start();
        return;
    }
    enqueueCommand({"VER;", RolandCommandKind::Identify, -1}, nullptr);
}

void RolandRemoteSwitcher::onTransportBytes(const QByteArray& bytes)
{
    for (const char c : bytes) {
        // Checked for every byte, because an earlier byte in the same block, or a slot it
        // triggered, may have closed or failed the connection. The rest then belongs to a dead
        // exchange and must not reach the cleared buffers.
        if (!m_active || m_reconnectTimer.isActive())
            return;
        if (isSerial()) {
            handleResponseByte(quint8(c));
            continue;
        }
        QByteArray reply;
        // A negative result means the byte was part of Telnet negotiation and carries no data. Any
        // reply has to go out at once, outside the command queue, since login may still be holding
        // that queue back.
        const int byte = m_telnet.feed(quint8(c), &reply);
        if (!reply.isEmpty() && !writeRaw(reply))
            return failConnection(QStringLiteral("The switcher does not read what is sent; connection dropped."));
        if (byte >= 0)
            handleResponseByte(quint8(byte));
    }
}

// --- Receiving ----------------------------------------------------------------------------------

void RolandRemoteSwitcher::handleLoginByte(quint8 byte)
{
    // Collecting the text lets a prompt be found even when it is split over several reads. Past
    // 1024 bytes the oldest 512 go, so 513 remain and a half-received "password" at the end
    // survives.
    m_loginBuffer.append(char(byte));
    if (m_loginBuffer.size() > kMaxLoginBytes)
        m_loginBuffer.remove(0, kMaxLoginBytes / 2);
    if (!m_loginBuffer.toLower().contains("password"))
        return;
    if (m_passwordSent)
        return failConnection(QStringLiteral("Network password was rejected."));
    m_passwordSent = true;
    // Emptied so that the prompt just answered is not found again with the next byte and taken for
    // a rejection.
    m_loginBuffer.clear();
    if (!writeRaw(m_profile.password.toLatin1() + "\r\n"))
        return failConnection(QStringLiteral("Authentication send failed."));
    emit diagnosticEvent(QStringLiteral("AUTH"), QStringLiteral("Password sent (omitted)."));
    // A second prompt within this time is the rejection; there is no other answer to a login.
    QTimer::singleShot(150, this, [this, attempt = m_attempt] {
        if (attempt != m_attempt || !m_active || !m_awaitingAuthentication || m_reconnectTimer.isActive())
            return;
        // Must be cleared before the version query is queued, because sendNextCommand sends
        // nothing while authentication is pending. The buffers are emptied so that login text
        // cannot become part of the first reply.
        m_awaitingAuthentication = false;
        m_loginBuffer.clear();
        m_frameBuffer.clear();
        enqueueCommand({"VER;", RolandCommandKind::Identify, -1}, nullptr);
    });
}

// Builds frames from single bytes. During login all bytes go to the prompt search instead, so flow
// control and framing apply only afterwards.
void RolandRemoteSwitcher::handleResponseByte(quint8 byte)
{
    if (m_awaitingAuthentication)
        return handleLoginByte(byte);
    switch (byte) {
    case kXoff:
        // A pause neither stops the outstanding command's deadline nor lasts beyond its own limit.
        m_flowPaused = true;
        if (!m_flowPauseTimer.isActive())
            m_flowPauseTimer.start();
        return;
    case kXon:
        m_flowPaused = false;
        m_flowPauseTimer.stop();
        sendNextCommand();
        return;
    case kFrameStart:
        // A start byte discards any unfinished frame, which brings the parser back in step after
        // lost bytes.
        m_frameBuffer.clear();
        return;
    case '\n':
    case '\r':
    case ';':
        // Several terminators in a row, such as ";" followed by CR LF, yield one frame, as the
        // empty ones are skipped. The buffer is emptied before the frame is handled, since
        // handling may reset or reuse it.
        if (!m_frameBuffer.isEmpty())
            handleResponse(std::exchange(m_frameBuffer, {}).trimmed());
        return;
    default:
        break;
    }
    // Counts as an acknowledgement only between frames; inside a frame it is dropped with the
    // other control bytes below.
    if (byte == kAck && m_frameBuffer.isEmpty())
        return handleAcknowledge();
    if (byte < 32)
        return;
    if (m_frameBuffer.size() >= kMaxFrameBytes)
        return failConnection(QStringLiteral("Response frame exceeded the limit."));
    m_frameBuffer.append(char(byte));
}

void RolandRemoteSwitcher::handleAcknowledge()
{
    // An acknowledgement that no outstanding command waits for is ignored, so a stray one cannot
    // complete a query.
    if (m_current.kind != RolandCommandKind::Acknowledge)
        return;
    emit diagnosticEvent(QStringLiteral("RX"), QStringLiteral("ACK"));
    if (m_current.value >= 0) {
        m_programIndex = m_current.value;
        // Only the profile's own source can be confirmed, because handleStatus reports either that
        // source or -1. With source 3 configured, an acknowledged index 2 waits for confirmation,
        // while index 0 sets -1 and waits for nothing.
        m_pendingConfirmation = m_current.value == m_profile.sourceNumber - 1 ? m_current.value : -1;
        m_confirmationDeadline = QDeadlineTimer(5000);
    }
    finishCommand();
}

void RolandRemoteSwitcher::handleResponse(const QByteArray& frame)
{
    if (frame == "ACK")
        return handleAcknowledge();
    if (frame.startsWith("ERR:"))
        return failConnection(QStringLiteral("Device rejected command: %1").arg(latin1(frame.left(16))));
    if (m_current.kind == RolandCommandKind::Identify && frame.startsWith("VER:")) {
        const QByteArray name = frame.mid(4).split(',').value(0).trimmed();
        // This model names itself differently from its display name, so the plain comparison would
        // refuse the right device.
        const QByteArray expected = m_modelId == SwitcherV1HdPlus ? QByteArray("V-1HD PLUS") : QByteArray(m_model.displayName);
        if (name != expected)
            return failConnection(QStringLiteral("Connected device does not match the selected model."));
        emit diagnosticEvent(QStringLiteral("VERSION"), latin1(frame.left(100)));
        finishCommand();
        if (m_model.inputReceive) {
            // m_ready stays false until the first valid status reply, so no selection is accepted
            // before the input state is known. finishCommand has already cleared m_current, so the
            // query can go out at once.
            enqueueCommand({statusPollCommand(), RolandCommandKind::Query, -1}, nullptr);
            return;
        }
        m_ready = true;
        m_pollTimer.start();
        emit connectionOpened(true, statusText());
        return;
    }
    if (m_current.kind != RolandCommandKind::Query)
        return;
    handleStatus(frame);
}

// Reduces a status reply to one question: is the profile's source on program, which is tally value
// 1? For "TLY:0,0,1,0", source 3 gives observation 2 and source 1 gives -1. A frame of another
// kind is skipped and leaves the query outstanding until its deadline.
void RolandRemoteSwitcher::handleStatus(const QByteArray& frame)
{
    const int source = m_profile.sourceNumber;
    QList<int> tallies;
    if (QByteArray(m_model.statusAddress).isEmpty()) {
        if (!frame.startsWith("TLY:"))
            return;
        const QList<QByteArray> fields = frame.mid(4).split(',');
        if (fields.size() != 4)
            return failConnection(QStringLiteral("Invalid tally response."));
        for (const QByteArray& field : fields) {
            if (field != "0" && field != "1" && field != "2")
                return failConnection(QStringLiteral("Invalid tally value."));
            tallies.append(field.at(0) - '0');
        }
    } else {
        static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-2]+")));
        const QByteArray upper = frame.toUpper();
        if (!upper.startsWith("DTH:0C0000,"))
            return;
        const QByteArray rest = upper.mid(11);
        // Each input takes two hex digits, hence twice the length. The digit check alone would let
        // "10" or "20" through; decoded they are 16 and 32, which the check in the loop refuses.
        if (rest.size() != 2 * statusLength() || !digits.match(QString::fromLatin1(rest)).hasMatch())
            return failConnection(QStringLiteral("Invalid parameter response."));
        for (const char value : QByteArray::fromHex(rest)) {
            if (quint8(value) > 2)
                return failConnection(QStringLiteral("Invalid tally value."));
            tallies.append(quint8(value));
        }
    }
    const int observation = source >= 1 && source <= tallies.size() && tallies.at(source - 1) == 1 ? source - 1 : -1;
    emit diagnosticEvent(QStringLiteral("RX"), latin1(frame));
    // Once ready, a reply in which no input is on program leaves the last known state and any
    // pending confirmation as they are. Before that it must go on, or the connection would never
    // open.
    if (m_ready && !tallies.contains(1))
        return finishCommand();
    observeProgramInput(observation);
}

// Merges a polled state with what an acknowledged selection has already set. With source 3 just
// selected, m_programIndex and the pending confirmation are both 2. A poll giving -1 is ignored
// for 5 s; a later one drops the confirmation, stores -1 and, when following, emits 0, meaning the
// source is not on program.
void RolandRemoteSwitcher::observeProgramInput(int observation)
{
    if (observation < -1 || observation > m_model.maxStatusIndex)
        return failConnection(QStringLiteral("Invalid input response."));
    const bool query = m_current.kind == RolandCommandKind::Query;
    if (m_pendingConfirmation >= 0) {
        if (observation == m_pendingConfirmation) {
            m_pendingConfirmation = -1;
        } else if (m_confirmationDeadline.hasExpired()) {
            m_pendingConfirmation = -1;
            emit diagnosticEvent(QStringLiteral("OBSERVATION"),
                                 QStringLiteral("Requested input was not observed before another source became active."));
        }
        if (m_pendingConfirmation >= 0 || observation == m_programIndex) {
            if (query)
                finishCommand();
            return;
        }
    }
    const int previous = m_programIndex;
    m_programIndex = observation;
    // State is stored and the query finished before the signal goes out, so a slot that selects an
    // input at once finds no command in the way.
    if (query)
        finishCommand();
    if (m_ready) {
        if (m_followProgram && previous != observation)
            emit programInputChanged(observation + 1);
        return;
    }
    // The first status only opens the connection; programInputChanged is kept for later changes.
    m_ready = true;
    m_pollTimer.start();
    emit connectionOpened(true, statusText());
}

// --- Commands -----------------------------------------------------------------------------------

int RolandRemoteSwitcher::statusLength() const
{
    // The indexes start at 0, so the count is normally one more than the highest; the V14K model
    // is asked for one entry fewer. handleStatus expects exactly this count, so request and check
    // must stay in step.
    return m_modelId == SwitcherV14K ? m_model.maxStatusIndex : m_model.maxStatusIndex + 1;
}

QByteArray RolandRemoteSwitcher::statusPollCommand() const
{
    if (QByteArray(m_model.statusAddress).isEmpty())
        return "TLY;";
    // The length is six hex digits: 8 entries give "000008", 16 give "000010".
    return "RQH:0C0000," + QByteArray::number(statusLength(), 16).toUpper().rightJustified(6, '0') + ';';
}

// True means accepted into the queue, not sent. A full queue counts as a connection failure, which
// also throws away the 32 waiting commands.
bool RolandRemoteSwitcher::enqueueCommand(const RolandCommand& command, QString* error)
{
    if (m_queue.size() >= kMaxQueuedCommands) {
        const QString text = QStringLiteral("Command queue full.");
        if (error)
            *error = text;
        failConnection(text);
        return false;
    }
    m_queue.append(command);
    sendNextCommand();
    return true;
}

void RolandRemoteSwitcher::sendNextCommand()
{
    // Replies are matched to m_current by its kind alone, so a second command must not leave while
    // one is outstanding. Whatever blocks sending here has to call this again or reset the
    // exchange when it ends, or the queue would stall.
    if (!m_active || m_awaitingAuthentication || m_flowPaused || m_current.kind != RolandCommandKind::None
        || m_queue.isEmpty() || m_reconnectTimer.isActive())
        return;
    m_current = m_queue.takeFirst();
    // Only the serial line gets the start byte in front; over the network the payload goes out as
    // it is.
    const QByteArray bytes = isSerial() ? char(kFrameStart) + m_current.payload : m_current.payload;
    if (!writeRaw(bytes))
        return failConnection(QStringLiteral("Command send failed."));
    emit diagnosticEvent(QStringLiteral("TX"), latin1(m_current.payload));
    m_responseTimer.start();
}

void RolandRemoteSwitcher::finishCommand()
{
    m_responseTimer.stop();
    m_current = {};
    // Deferred to the event loop so that the caller can finish its own state changes first. If
    // another command was sent meanwhile, the late call finds m_current taken and does nothing.
    QMetaObject::invokeMethod(this, &RolandRemoteSwitcher::sendNextCommand, Qt::QueuedConnection);
}

void RolandRemoteSwitcher::pollProgramInput()
{
    // A poll is skipped while anything is outstanding or waiting, so polls neither pile up nor
    // delay a selection. A silent device is caught by the response deadline instead.
    if (!m_ready || m_current.kind != RolandCommandKind::None || !m_queue.isEmpty())
        return;
    if (m_model.inputReceive)
        enqueueCommand({statusPollCommand(), RolandCommandKind::Query, -1}, nullptr);
    else
        enqueueCommand({"VER;", RolandCommandKind::Identify, -1}, nullptr);
}

void RolandRemoteSwitcher::failConnection(const QString& text)
{
    if (!m_active || m_reconnectTimer.isActive())
        return;
    // Started first because closing the transport can lead back here through the socket's signals,
    // and the check above then stops the second pass. The signals to the owner come last, when the
    // old exchange is fully cleared.
    m_reconnectTimer.start();
    resetExchange();
    closeTransport();
    const QString message = QLatin1String(m_model.displayName) + QStringLiteral(": ") + text;
    emit connectionOpened(false, message);
    emit errorOccurred(message);
}

} // namespace kelmar
