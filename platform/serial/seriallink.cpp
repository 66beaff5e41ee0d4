#include "serial/seriallink.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSerialPort>

#include <cerrno>

namespace kelmar::serial {

namespace {

constexpr int kWriteTimeoutMs = 100;

int errorNumber(const QSerialPort& port)
{
    return errno != 0 ? errno : int(port.error());
}

} // namespace

bool isValidSerialPortName(const QString& name)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z][A-Za-z0-9_.-]*(/[A-Za-z0-9_.-]+)?")));
    return name.size() <= 12 && !name.contains(QLatin1String("..")) && pattern.match(name).hasMatch();
}

QString serialDevicePath(const QString& name)
{
    return QStringLiteral("/dev/") + name;
}

SerialLink::SerialLink() = default;

SerialLink::~SerialLink()
{
    close();
}

bool SerialLink::open(const QString& name, qint32 baudRate, QString* failed, int* systemError)
{
    close();
    if (!isValidSerialPortName(name)) {
        *failed = QStringLiteral("open");
        *systemError = ENOENT;
        return false;
    }
    auto port = std::make_unique<QSerialPort>(serialDevicePath(name));
    errno = 0;
    if (!port->open(QIODevice::ReadWrite)) {
        *failed = QStringLiteral("open");
        *systemError = errorNumber(*port);
        return false;
    }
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
    if (!isOpen() || m_port->write(bytes) != bytes.size())
        return false;
    const QDeadlineTimer deadline(kWriteTimeoutMs);
    while (m_port->bytesToWrite() > 0) {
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
