/*
 * Wraps one QSerialPort as a raw 8N1 link and turns system error numbers into words for the
 * operator. Port names are checked and brought to a path under /dev before a port is opened. The
 * port becomes a member only once it is open and fully configured, so a failed open leaves the
 * link closed. Reads take what the event loop has already buffered, while writes push their bytes
 * out within a deadline.
 */
#include "serial/seriallink.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSerialPort>

#include <cerrno>
#include <cstring>

namespace kelmar::serial {

namespace {

constexpr int kWriteTimeoutMs = 100;

int errorNumber(const QSerialPort& port)
{
    // Must run right after the failure, as later calls can overwrite errno.
    return errno != 0 ? errno : int(port.error());
}

} // namespace

QString serialPortName(const QString& entered)
{
    const QString trimmed = entered.trimmed();
    static const QLatin1String devices("/dev/");
    return trimmed.startsWith(devices) ? trimmed.mid(devices.size()) : trimmed;
}

bool isValidSerialPortName(const QString& name)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z][A-Za-z0-9_.-]*(/[A-Za-z0-9_.-]+)?")));
    const QString device = name.startsWith(QLatin1String("/dev/")) ? name.mid(5) : name;
    // The length is counted without "/dev/", so "/dev/ttyUSB0" counts as 7. The pattern allows one
    // slash, as in "pts/3", and because it also allows dots, ".." is ruled out separately. Blanks
    // are not trimmed here, so " ttyUSB0" fails.
    return device.size() <= 12 && !device.contains(QLatin1String("..")) && pattern.match(device).hasMatch();
}

QString serialDevicePath(const QString& name)
{
    return QStringLiteral("/dev/") + serialPortName(name);
}

QString serialErrorWords(int systemError, const QString& name)
{
    const QString port = serialPortName(name);
    switch (systemError) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return QStringLiteral("there is no serial port %1 (is the adapter plugged in, is the name right?)").arg(port);
    case EACCES:
    case EPERM:
        return QStringLiteral("this user may not use the serial port %1 (add the user to the dialout group)").arg(port);
    case EBUSY:
        return QStringLiteral("the serial port %1 is in use by another program").arg(port);
    case EAGAIN:
    case EIO:
    case EBADF:
        return QStringLiteral("the serial port %1 stopped answering (was the adapter unplugged?)").arg(port);
    default:
        return QStringLiteral("the serial port %1 failed (%2)").arg(port, QString::fromLocal8Bit(std::strerror(systemError)));
    }
}

SerialLink::SerialLink() = default;

SerialLink::~SerialLink()
{
    close();
}

bool SerialLink::open(const QString& name, qint32 baudRate, QString* failed, int* systemError)
{
    close();
    // An impossible name is reported as ENOENT, which serialErrorWords words like a port that is
    // not there.
    if (!isValidSerialPortName(name)) {
        *failed = QStringLiteral("open");
        *systemError = ENOENT;
        return false;
    }
    auto port = std::make_unique<QSerialPort>(serialDevicePath(name));
    // Cleared so that a number left over from an earlier call is not reported as the cause.
    errno = 0;
    if (!port->open(QIODevice::ReadWrite)) {
        *failed = QStringLiteral("open");
        *systemError = errorNumber(*port);
        return false;
    }
    // The chain stops at the first setting the port refuses. Clearing comes last and drops bytes
    // that arrived before the settings were complete. On failure the local pointer destroys the
    // port, which closes it.
    const bool configured = port->setBaudRate(baudRate) && port->setDataBits(QSerialPort::Data8)
        && port->setParity(QSerialPort::NoParity) && port->setStopBits(QSerialPort::OneStop)
        && port->setFlowControl(QSerialPort::NoFlowControl) && port->clear(QSerialPort::AllDirections);
    if (!configured) {
        *failed = QStringLiteral("configure");
        *systemError = errorNumber(*port);
        return false;
    }
    m_port = std::move(port);
    return true;
}

void SerialLink::close()
{
    if (m_port)
        m_port->close();
    m_port.reset();
}

bool SerialLink::isOpen() const
{
    return m_port && m_port->isOpen();
}

bool SerialLink::read(QByteArray* bytes, qint64 maxBytes, int* systemError)
{
    bytes->clear();
    if (!isOpen()) {
        *systemError = EBADF;
        return false;
    }
    // The port keeps an earlier error, so it is reported here before more data is taken. True with
    // empty bytes just means nothing has arrived.
    if (m_port->error() == QSerialPort::ReadError || m_port->error() == QSerialPort::ResourceError) {
        *systemError = errorNumber(*m_port);
        return false;
    }
    *bytes = m_port->read(maxBytes);
    return true;
}

QString SerialLink::errorText() const
{
    return m_port ? m_port->errorString() : QString();
}

bool SerialLink::write(const QByteArray& bytes)
{
    // QSerialPort's write only queues the bytes; the loop below gets them to the device.
    if (!isOpen() || m_port->write(bytes) != bytes.size())
        return false;
    // One deadline covers all waits together: after a first wait of 70 ms the next gets at most
    // 30.
    const QDeadlineTimer deadline(kWriteTimeoutMs);
    while (m_port->bytesToWrite() > 0) {
        // A wait that fails still counts as success if the queue has emptied. After false, part of
        // the bytes may already have gone out.
        if (deadline.hasExpired() || !m_port->waitForBytesWritten(int(deadline.remainingTime())))
            return m_port->bytesToWrite() == 0;
    }
    return true;
}

bool SerialLink::clear()
{
    return isOpen() && m_port->clear(QSerialPort::AllDirections);
}

} // namespace kelmar::serial
