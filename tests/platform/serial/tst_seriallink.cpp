#include "serial/seriallink.h"

#include <QtTest>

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
        QTest::newRow("12 characters") << "ttyUSB123456" << true;
        QTest::newRow("13 characters") << "ttyUSB1234567" << false;
        QTest::newRow("leading slash") << "/dev/ttyS0" << false;
        QTest::newRow("parent folder") << "pts/../sda" << false;
        QTest::newRow("dot dot alone") << "tty..0" << false;
        QTest::newRow("two folders") << "a/b/c" << false;
        QTest::newRow("blank") << "tty S0" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("line feed") << "ttyS0\n" << false;
    }
    void portNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(isValidSerialPortName(name), valid);
    }

    void aPtyAt115200()
    {
        int master = -1;
        int slave = -1;
        char path[64] = {};
        QCOMPARE(openpty(&master, &slave, path, nullptr, nullptr), 0);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        SerialLink link;
        QString failed;
        int error = 0;
        QVERIFY(!link.open(QStringLiteral("ttyKELMAR9"), 38400, &failed, &error));
        QCOMPARE(failed, QStringLiteral("open"));
        QVERIFY(error != 0);
        QVERIFY(link.open(QString::fromLatin1(path).mid(5), 115200, &failed, &error));
        termios settings{};
        QCOMPARE(tcgetattr(slave, &settings), 0);
        QCOMPARE(cfgetispeed(&settings), speed_t(B115200));
        QCOMPARE(settings.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));

        QVERIFY(link.write("\x02VER;"));
        QByteArray out;
        QVERIFY(QTest::qWaitFor([&] {
            char buffer[64];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0)
                out.append(buffer, int(n));
            return out == "\x02VER;";
        }, 5000));
        QCOMPARE(::write(master, "ACK\x06", 4), ssize_t(4));
        QByteArray in;
        QVERIFY(QTest::qWaitFor([&] {
            QByteArray chunk;
            link.read(&chunk, 2, &error);
            in += chunk;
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
