#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QSerialPort;

namespace kelmar::serial {

// The device's name under /dev as the operator may write it: "ttyUSB0" and "/dev/ttyUSB0" both give
// "ttyUSB0" (blanks around it dropped).
QString serialPortName(const QString& entered);
// Whether a port name, with or without "/dev/", can stand for a device under /dev as the system lists
// it ("ttyUSB0", "ttyACM0", "ttyS0") or a pty ("pts/3"): at most 12 characters, no "..".
bool isValidSerialPortName(const QString& name);
// The device path of a valid name.
QString serialDevicePath(const QString& name);
// What a system error number on a serial port means to the operator ("the port is gone: is the
// adapter unplugged?"), without the number.
QString serialErrorWords(int systemError, const QString& name);

// One open serial port at 8 data bits, no parity, one stop bit, without hardware or XON/XOFF flow
// control (a caller that needs XON/XOFF keeps it itself). Reads never wait; writes wait at most
// 100 ms. Lives on one thread with an event loop, which fills the read buffer.
class SerialLink {
public:
    SerialLink();
    ~SerialLink();

    // False with the failure and the system's error number: what failed is "open" or "configure".
    bool open(const QString& name, qint32 baudRate, QString* failed, int* systemError);
    void close();
    bool isOpen() const;
    // Up to maxBytes of what has arrived; false with the system's error number on a read error.
    bool read(QByteArray* bytes, qint64 maxBytes, int* systemError);
    // All bytes, or false.
    bool write(const QByteArray& bytes);
    // Drops what waits in both directions.
    bool clear();
    // The system's words for the last failure (the error number can be stale by the time it is read).
    QString errorText() const;

private:
    std::unique_ptr<QSerialPort> m_port;
};

} // namespace kelmar::serial
