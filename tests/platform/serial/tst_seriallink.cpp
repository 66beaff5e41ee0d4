/*
 * Checks the rules for serial port names and the wording of system errors with tables, then runs a
 * real link over a pseudo terminal. In that last test the link opens the slave side as its port
 * while the test plays the device on the master side. Bytes are sent both ways, and the line
 * settings are read back from the terminal itself.
 */
#include "serial/seriallink.h"

#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace kelmar::serial;

class SerialLinkTest : public QObject {
    Q_OBJECT
private slots:
    void portNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("USB adapter") << "ttyUSB0" << true;
        QTest::newRow("ACM") << "ttyACM12" << true;
        QTest::newRow("pty") << "pts/3" << true;
        QTest::newRow("Windows name") << "COM3" << true;
        // The longest name allowed: "ttyUSB" is 6 characters and the digits are 6 more. The next
        // row has one digit too many.
        QTest::newRow("12 characters") << "ttyUSB123456" << true;
        QTest::newRow("13 characters") << "ttyUSB1234567" << false;
        QTest::newRow("device path") << "/dev/ttyS0" << true;
        QTest::newRow("pty path") << "/dev/pts/3" << true;
        // The limit counts the name without "/dev/": the 13 characters after it are too many,
        // while "/dev/pts/3" above passes.
        QTest::newRow("device path of 13 characters") << "/dev/ttyUSB1234567" << false;
        QTest::newRow("device path out of /dev") << "/dev/../sda" << false;
        QTest::newRow("another folder") << "/tmp/ttyS0" << false;
        QTest::newRow("parent folder") << "pts/../sda" << false;
        // Two dots in a row are refused here even with no slash beside them.
        QTest::newRow("dot dot alone") << "tty..0" << false;
        // One folder is accepted, as in "pts/3"; a second slash is not.
        QTest::newRow("two folders") << "a/b/c" << false;
        QTest::newRow("blank") << "tty S0" << false;
        QTest::newRow("empty") << "" << false;
        // A pattern that ends in $ can match before a final line feed, so this row guards against
        // a check that lets one through.
        QTest::newRow("line feed") << "ttyS0\n" << false;
    }
    void portNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(isValidSerialPortName(name), valid);
    }

    void portNamesWithOrWithoutTheFolder_data()
    {
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::newRow("name") << "ttyUSB0" << "ttyUSB0" << "/dev/ttyUSB0";
        QTest::newRow("path") << "/dev/ttyUSB0" << "ttyUSB0" << "/dev/ttyUSB0";
        // Blanks around the entry are dropped before the folder is, so the name becomes "pts/3"
        // and the path is built from that.
        QTest::newRow("pty path with blanks") << "  /dev/pts/3 " << "pts/3" << "/dev/pts/3";
        QTest::newRow("pty") << "pts/3" << "pts/3" << "/dev/pts/3";
    }
    void portNamesWithOrWithoutTheFolder()
    {
        QFETCH(QString, entered);
        QFETCH(QString, name);
        QFETCH(QString, path);
        // Both functions take either form and must agree, so a caller need not know which one the
        // operator typed.
        QCOMPARE(serialPortName(entered), name);
        QCOMPARE(serialDevicePath(entered), path);
    }

    // The operator reads what the number means for the port, in words and naming it, never the number.
    void systemErrorsInWords_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("words");
        QTest::newRow("no such device") << ENOENT << "there is no serial port ttyUSB0 (is the adapter plugged in, is the name right?)";
        QTest::newRow("gone") << ENODEV << "there is no serial port ttyUSB0 (is the adapter plugged in, is the name right?)";
        QTest::newRow("not allowed") << EACCES << "this user may not use the serial port ttyUSB0 (add the user to the dialout group)";
        QTest::newRow("in use") << EBUSY << "the serial port ttyUSB0 is in use by another program";
        QTest::newRow("unplugged while open") << EAGAIN << "the serial port ttyUSB0 stopped answering (was the adapter unplugged?)";
        QTest::newRow("input/output error") << EIO << "the serial port ttyUSB0 stopped answering (was the adapter unplugged?)";
    }
    void systemErrorsInWords()
    {
        QFETCH(int, error);
        QFETCH(QString, words);
        // The port is passed as a path, yet the words must name it without the folder.
        QCOMPARE(serialErrorWords(error, QStringLiteral("/dev/ttyUSB0")), words);
        const QString other = serialErrorWords(EINVAL, QStringLiteral("ttyS1"));
        // An error with no words of its own still names the port. The number is looked for
        // together with the closing bracket, "22)" on Linux, so digits in a port name do not count
        // as a match.
        QVERIFY2(other.startsWith(QLatin1String("the serial port ttyS1 failed (")) && !other.contains(QString::number(EINVAL) + u')'),
                 qPrintable(other));
    }

    void aPtyAt115200()
    {
        int master = -1;
        int slave = -1;
        char path[64] = {};
        // Gives both ends and the slave's path. The test keeps its own slave descriptor open
        // throughout, so the terminal does not hang up while the link closes and opens again.
        QCOMPARE(openpty(&master, &slave, path, nullptr, nullptr), 0);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        SerialLink link;
        QString failed;
        int error = 0;
        // A failed open names the step that failed and gives the system's error, and the same link
        // object must still open a real port afterwards.
        QVERIFY(!link.open(QStringLiteral("ttyKELMAR9"), 38400, &failed, &error));
        QCOMPARE(failed, QStringLiteral("open"));
        QVERIFY(error != 0);
        // By its path as the system gives it, and below by its name.
        QVERIFY(link.open(QString::fromLatin1(path), 115200, &failed, &error));
        link.close();
        // Drops the 5 characters of "/dev/", so "/dev/pts/3" is opened as "pts/3".
        QVERIFY(link.open(QString::fromLatin1(path).mid(5), 115200, &failed, &error));
        termios settings{};
        // Line settings belong to the terminal and not to a descriptor, so the test's slave
        // descriptor shows what the link has set.
        QCOMPARE(tcgetattr(slave, &settings), 0);
        QCOMPARE(cfgetispeed(&settings), speed_t(B115200));
        // With the mask, equality to CS8 means 8 data bits, no parity, one stop bit and no
        // hardware flow control.
        QCOMPARE(settings.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));

        QVERIFY(link.write("\x02VER;"));
        QByteArray out;
        // The master does not block, so a read with nothing pending returns at once and the wait
        // tries again. Pieces are added up, as the text may come in parts.
        QVERIFY(QTest::qWaitFor([&] {
            char buffer[64];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0)
                out.append(buffer, int(n));
            return out == "\x02VER;";
        }, 5000));
        // The length 4 leaves out the string's closing zero. No line feed is sent, so a terminal
        // still in line mode would hold the bytes back and the wait below would run out.
        QCOMPARE(::write(master, "ACK\x06", 4), ssize_t(4));
        QByteArray in;
        QVERIFY(QTest::qWaitFor([&] {
            QByteArray chunk;
            link.read(&chunk, 2, &error);
            in += chunk;
            // Stops at four or more bytes, so any extra ones read fail the comparison instead of
            // being waited on.
            return in.size() >= 4;
        }, 5000));
        QCOMPARE(in, QByteArray("ACK\x06"));
        link.close();
        ::close(master);
        ::close(slave);
    }
};

QTEST_GUILESS_MAIN(SerialLinkTest)
#include "tst_seriallink.moc"
