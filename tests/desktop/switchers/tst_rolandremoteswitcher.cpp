/*
 * Drives RolandRemoteSwitcher over both of its links: TCP on loopback, with a scripted peer as the
 * V-160HD, and a pseudo terminal in place of the V-1HD+'s serial port. After open() the device
 * logs in where needed, asks for the identity and then for the status, and connectionOpened tells
 * how that ended; the same signal reports a link lost later. The tests play the other side, change
 * what it answers while the device runs, and check times, texts and sent bytes. The LAN tests also
 * make sure that the network password turns up in no signal and no log line.
 */
#include "support/loopbackpeer.h"
#include "support/messagecapture.h"
#include "support/telnetfloodpeer.h"
#include "switcherdevicespies.h"
#include "switchers/rolandremoteswitcher.h"
#include "switchers/switchermodels.h"

#include <QElapsedTimer>
#include <QtTest>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace kelmar;
using kelmar::test::LoopbackPeer;

namespace {

constexpr qint32 kV160Hd = 3;
constexpr qint32 kV1HdPlus = 6;
// Has the four characters this model asks for, and is odd enough that finding it in a signal or
// log line means it leaked there.
const QString kPassword = QStringLiteral("Qz7!");

// A pseudo terminal standing in for the RS-232 port: the device opens its slave side by name,
// the test reads and writes the master side.
struct Pty {
    int master = -1;
    // Held open by the test: a master whose slave side is closed everywhere gives a read error,
    // and the line settings are read through this one.
    int slave = -1;
    QString name; // "pts/N"
    QByteArray received;

    Pty()
    {
        char path[64] = {};
        // On failure the name stays empty, which the tests check before they go on.
        if (openpty(&master, &slave, path, nullptr, nullptr) == 0) {
            // Cuts off the five characters of "/dev/".
            name = QString::fromLatin1(path).mid(5);
            ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        }
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
    void drain()
    {
        char buffer[256];
        // The master does not block, so the loop ends as soon as nothing is waiting.
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            received.append(buffer, int(n));
    }
    bool waitFor(const QByteArray& bytes)
    {
        // Looks through all that has arrived since the start, as nothing is removed. To wait for a
        // repeated command, give the whole sequence, as the V-1HD+ test does.
        return QTest::qWaitFor([&] { drain(); return received.contains(bytes); }, 10000);
    }
    // A partial write counts as a failure. QVERIFY leaves this helper and not the test function,
    // which runs on with the failure recorded.
    void send(const QByteArray& bytes) { QVERIFY(::write(master, bytes.constData(), size_t(bytes.size())) == bytes.size()); }
};

using Spies = kelmar::test::SwitcherDeviceSpies;

// The default source is the one V160Peer has on program at first, so a plain connection starts
// with the own source on program.
SwitcherConnectionProfile lanProfile(quint16 port, int source = 3)
{
    SwitcherConnectionProfile profile;
    profile.host = QStringLiteral("127.0.0.1");
    profile.port = port;
    profile.password = kPassword;
    profile.sourceNumber = source;
    return profile;
}

// A V-160HD status reply: 52 tally bytes, 1 for the source on program.
QByteArray v160Status(int onProgram)
{
    // The 52 bytes are the 34 hex that the status request asks for. With 3 on program the data
    // begin 000001, and with 0 no byte is set.
    QByteArray tallies(52, '\0');
    if (onProgram > 0)
        tallies[onProgram - 1] = 1;
    return "DTH:0C0000," + tallies.toHex().toUpper() + ';';
}

// A V-160HD on loopback behind a password prompt.
struct V160Peer {
    // The responder keeps a pointer to this object, so a V160Peer must stay where it was created
    // and not be copied.
    LoopbackPeer peer;
    // Read anew for every command, so a test can change it while the device is connected and the
    // next poll shows it.
    int onProgram = 3;
    QByteArray identity = "V-160HD,1.00";
    V160Peer()
    {
        peer.setGreeting("Enter password: ");
        peer.setResponder([this](const QByteArray& command) -> QByteArray {
            if (command == "VER;")
                return "VER:" + identity + ';';
            if (command == "RQH:0C0000,000034;")
                return v160Status(onProgram);
            if (command.startsWith("DTH:002100,"))
                return "\x06";
            // Whatever is not known, the password line included, gets an empty answer.
            return {};
        });
    }
};

} // namespace

class RolandRemoteSwitcherTest : public QObject {
    Q_OBJECT
private slots:
    void openRefusesWhatCannotWork_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("serialPort");
        QTest::addColumn<QString>("error");
        const QString passwordText = QStringLiteral("Enter the 4-character network password configured on the switcher.");
        QTest::newRow("no address") << kV160Hd << "" << "abcd" << "" << "Enter a valid IPv4 address.";
        // Well formed as an address, but it names a group and not a single host.
        QTest::newRow("multicast") << kV160Hd << "239.1.1.1" << "abcd" << "" << "Enter a valid IPv4 address.";
        QTest::newRow("short password") << kV160Hd << "10.0.0.1" << "abc" << "" << passwordText;
        // Four characters long, so it is the character outside ASCII that has to be refused, not
        // the length.
        QTest::newRow("non-ASCII password") << kV160Hd << "10.0.0.1" << "abc\u00e9" << "" << passwordText;
        QTest::newRow("8 characters for V-80HD") << 4 << "10.0.0.1" << "abcd" << ""
                                                 << "Enter the 8-character network password configured on the switcher.";
        const QString portText = QStringLiteral("Enter the RS-232 adapter's serial port (for example ttyUSB0).");
        QTest::newRow("no serial port") << kV1HdPlus << "" << "" << "" << portText;
        // A name must not lead out of the device folder, so this gets the same text as a missing
        // one.
        QTest::newRow("a path out of /dev") << kV1HdPlus << "" << "" << "../ttyS0" << portText;
    }
    void openRefusesWhatCannotWork()
    {
        QFETCH(int, model);
        QFETCH(QString, host);
        QFETCH(QString, password);
        QFETCH(QString, serialPort);
        QFETCH(QString, error);
        SwitcherConnectionProfile profile;
        profile.host = host;
        profile.password = password;
        profile.serialPort = serialPort;
        RolandRemoteSwitcher switcher(model, profile, true);
        Spies spies(&switcher);
        QString text;
        QVERIFY(!switcher.open(&text));
        QCOMPARE(text, error);
        // Lets a queued signal arrive, if there were one: a refusal is told by open() alone.
        QCoreApplication::processEvents();
        QVERIFY(spies.opened.isEmpty());
    }

    void theV1HdPlusOverRs232()
    {
        Pty pty;
        QVERIFY(!pty.name.isEmpty());
        SwitcherConnectionProfile profile;
        profile.serialPort = pty.name;
        profile.sourceNumber = 2;
        RolandRemoteSwitcher switcher(kV1HdPlus, profile, true);
        Spies spies(&switcher);
        QVERIFY(switcher.open(nullptr));
        QVERIFY(pty.waitFor("\x02VER;"));
        // On the serial line each command starts with the byte 02, and nothing may be sent ahead
        // of the identity question.
        QVERIFY(pty.received.startsWith("\x02VER;"));
        termios settings{};
        // Both ends of the slave share one set of line settings, so the test's own descriptor
        // shows what the device has set: 38400 baud, 8 data bits, no parity, one stop bit, no
        // hardware flow control.
        QCOMPARE(tcgetattr(pty.slave, &settings), 0);
        QCOMPARE(cfgetospeed(&settings), speed_t(B38400));
        QCOMPARE(settings.c_cflag & CSIZE, tcflag_t(CS8));
        QCOMPARE(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
        // Off in the terminal driver, which would otherwise swallow XOFF and stop the output by
        // itself; the device has to see the byte to limit the pause.
        QCOMPARE(settings.c_iflag & (IXON | IXOFF), tcflag_t(0));

        pty.send("VER:V-1HD PLUS,1.02\r\n");
        QVERIFY(pty.waitFor("\x02VER;\x02TLY;"));
        // The second tally is set and the own source is 2, so the first status agrees with the
        // profile and no change is reported.
        pty.send("TLY:0,1,0,0;");
        QVERIFY(QTest::qWaitFor([&] { return !spies.opened.isEmpty(); }, 10000));
        QCOMPARE(spies.opened.first(), (QVariantList{true, QStringLiteral("V-1HD+ / RS-232 / USB\u2013RS-232")}));
        QVERIFY(spies.changed.isEmpty());

        // XOFF holds back the next command, for a bounded time only.
        pty.send("\x13");
        QElapsedTimer sinceXoff;
        sinceXoff.start();
        QVERIFY(QTest::qWaitFor([&] { return spies.opened.size() == 2; }, 10000));
        // The limit is 4 s; the lower bound leaves room for a clock that was started after the
        // byte was written.
        QVERIFY(sinceXoff.elapsed() >= 3500);
        QCOMPARE(spies.opened.last(),
                 (QVariantList{false, QStringLiteral("V-1HD+: Flow control (XOFF) held back sending for too long.")}));
    }

    // Noise on the line with XOFF bytes among it no longer keeps pushing the answer's deadline away.
    void aNoisyLineStillFailsInTime()
    {
        Pty pty;
        QVERIFY(!pty.name.isEmpty());
        SwitcherConnectionProfile profile;
        profile.serialPort = pty.name;
        RolandRemoteSwitcher switcher(kV1HdPlus, profile, true);
        Spies spies(&switcher);
        QVERIFY(switcher.open(nullptr));
        QVERIFY(pty.waitFor("\x02VER;"));
        QElapsedTimer sinceRequest;
        sinceRequest.start();
        // 380 bytes: XOFF at each multiple of 7, a carriage return at the remaining multiples of
        // 5, otherwise letters from A to T. V is not among them, so the noise cannot form the
        // expected VER answer by chance.
        QByteArray noise;
        for (int i = 0; i < 380; ++i)
            noise.append(char(i % 7 == 0 ? 0x13 : i % 5 == 0 ? '\r' : 'A' + i % 20));
        QVERIFY(QTest::qWaitFor(
            [&] {
                pty.drain();
                // Sent again at each turn of the wait, so bytes keep coming right up to the
                // deadline.
                pty.send(noise);
                return !spies.opened.isEmpty();
            },
            10000));
        // Two seconds above the limit of 4 s: enough for a slow machine, too little for a deadline
        // that starts over with the noise.
        QVERIFY(sinceRequest.elapsed() < 6000);
        // The answer's deadline and the pause limit are both 4 s: either may end it.
        const QString failure = spies.opened.first().at(1).toString();
        QVERIFY2(failure == QStringLiteral("V-1HD+: No response to VER;")
                     || failure == QStringLiteral("V-1HD+: Flow control (XOFF) held back sending for too long."),
                 qPrintable(failure));
        // Both limits may run out close together, yet the failure has to be reported once.
        QCOMPARE(spies.errors.size(), 1);
    }

    // A peer that answers once and then only says XOFF is dropped: nothing is sent meanwhile, and the
    // link fails through the usual path instead of staying ready for good.
    void aPeerThatOnlySaysXoffIsDropped()
    {
        V160Peer device;
        RolandRemoteSwitcher switcher(kV160Hd, lanProfile(device.peer.port()), false);
        Spies spies(&switcher);
        QVERIFY(switcher.open(nullptr));
        QVERIFY(QTest::qWaitFor([&] { return !spies.opened.isEmpty(); }, 10000));
        QCOMPARE(spies.opened.first().at(0).toBool(), true);
        device.peer.send("\x13");
        const qsizetype sentBefore = device.peer.received().size();
        QElapsedTimer sincePause;
        sincePause.start();
        // Repeats XOFF every second, well within the limit, so a limit that started over with each
        // one would not run out.
        QTimer again;
        QObject::connect(&again, &QTimer::timeout, &device.peer, [&] { device.peer.send("\x13"); });
        again.start(1000);
        QVERIFY(QTest::qWaitFor([&] { return spies.opened.size() == 2; }, 10000));
        QVERIFY(sincePause.elapsed() >= 3500);
        // The pause has to hold for status requests too, so not one byte may have been added.
        QCOMPARE(device.peer.received().size(), sentBefore);
        QCOMPARE(spies.opened.last(),
                 (QVariantList{false, QStringLiteral("V-160HD: Flow control (XOFF) held back sending for too long.")}));
        QCOMPARE(spies.errors.last().at(0).toString(), spies.opened.last().at(1).toString());
    }

    // A serial fault reaches the operator in words; the errno stays in the log.
    void serialFaultsAreWords()
    {
        {
            SwitcherConnectionProfile profile;
            profile.serialPort = QStringLiteral("ttyKelmarNo0");
            RolandRemoteSwitcher switcher(kV1HdPlus, profile, true);
            Spies spies(&switcher);
            // The result is left open here; the failure has to arrive through the signal, in
            // words.
            switcher.open(nullptr);
            QVERIFY(QTest::qWaitFor([&] { return !spies.opened.isEmpty(); }, 10000));
            QCOMPARE(spies.opened.first(),
                     (QVariantList{false, QStringLiteral("V-1HD+: Could not open RS-232 port: there is no serial port "
                                                         "ttyKelmarNo0 (is the adapter plugged in, is the name right?).")}));
        }
        Pty pty;
        QVERIFY(!pty.name.isEmpty());
        SwitcherConnectionProfile profile;
        profile.serialPort = QStringLiteral("/dev/") + pty.name; // as the system lists it
        RolandRemoteSwitcher switcher(kV1HdPlus, profile, true);
        Spies spies(&switcher);
        test::MessageCapture log;
        QVERIFY(switcher.open(nullptr));
        QVERIFY(pty.waitFor("\x02VER;"));
        ::close(pty.master); // the adapter is pulled: reads on the port fail
        // The destructor closes this field again, and by then the old number could belong to
        // another file.
        pty.master = -1;
        QVERIFY(QTest::qWaitFor([&] { return !spies.opened.isEmpty(); }, 10000));
        QCOMPARE(spies.opened.first().at(0), QVariant(false));
        // What it means, naming the port; the number only in the log.
        QCOMPARE(spies.opened.first().at(1).toString(),
                 QStringLiteral("V-1HD+: RS-232 read failed: the serial port %1 stopped answering (was the adapter "
                                "unplugged?).").arg(pty.name));
        // The log line has to name the port and a number other than zero, followed by an opening
        // bracket.
        QVERIFY2(QRegularExpression(QStringLiteral("Switcher: RS-232 read failed %1: errno [1-9][0-9]* \\(")
                                        .arg(QRegularExpression::escape(pty.name)))
                     .match(log.messages().join(QLatin1Char('\n'))).hasMatch(),
                 qPrintable(log.messages().join(QLatin1Char('\n'))));
    }

    void theLoginAndTheStatusPoll()
    {
        V160Peer device;
        // No greeting from the peer, so that the test can send the prompt itself, in pieces.
        device.peer.setGreeting({});
        test::MessageCapture log;
        RolandRemoteSwitcher switcher(kV160Hd, lanProfile(device.peer.port()), true);
        Spies spies(&switcher);
        QVERIFY(switcher.open(nullptr));
        QVERIFY(device.peer.waitForConnection());
        // The prompt comes in pieces and in capitals.
        device.peer.send("PASS");
        // Lets the first piece be read on its own; otherwise both could arrive as one.
        QCoreApplication::processEvents();
        device.peer.send("WORD: ");
        QVERIFY(device.peer.waitForCommand("VER;"));
        // The halves must be recognised as one prompt and answered once. The byte 02 of the serial
        // line must not appear on the LAN.
        QCOMPARE(device.peer.received().count((kPassword + "\r\n").toLatin1()), 1);
        QVERIFY(!device.peer.received().contains("\x02"));
        QVERIFY(QTest::qWaitFor([&] { return !spies.opened.isEmpty(); }, 10000));
        QCOMPARE(spies.opened.first(), (QVariantList{true, QStringLiteral("V-160HD / LAN")}));
        QVERIFY(device.peer.commands().contains("RQH:0C0000,000034;"));
        QVERIFY(spies.changed.isEmpty());

        // The own source is 3, so with 5 on program the report is 0: not the other source's
        // number, just that the own one is off.
        device.onProgram = 5;
        QVERIFY(QTest::qWaitFor([&] { return spies.changed.size() == 1; }, 10000));
        QCOMPARE(spies.changed.last().at(0).toInt(), 0);
        device.onProgram = 0;
        const int polls = int(device.peer.commands().size());
        // Two more commands give the device time to see the empty status. Going from 5 to none
        // changes nothing for source 3, so no second report may follow.
        QVERIFY(QTest::qWaitFor([&] { return device.peer.commands().size() > polls + 1; }, 10000));
        QCOMPARE(spies.changed.size(), 1);
        device.onProgram = 3;
        QVERIFY(QTest::qWaitFor([&] { return spies.changed.size() == 2; }, 10000));
        QCOMPARE(spies.changed.last().at(0).toInt(), 3);

        QVERIFY(!spies.anyHolds(kPassword));
        // The log was captured from before the login, so it covers the moment the password was
        // sent.
        for (const QString& line : log.messages())
            QVERIFY2(!line.contains(kPassword), qPrintable(line));
    }

    void aSelectionNotSeenInTimeIsObserved()
    {
        V160Peer device;
        RolandRemoteSwitcher switcher(kV160Hd, lanProfile(device.peer.port()), true);
        Spies spies(&switcher);
        QVERIFY(switcher.open(nullptr));
        QVERIFY(QTest::qWaitFor([&] { return !spies.opened.isEmpty(); }, 10000));
        // Takes source 3 off program first, so the selection below asks for something the status
        // does not show yet.
        device.onProgram = 5;
        QVERIFY(QTest::qWaitFor([&] { return spies.changed.size() == 1; }, 10000));
        QVERIFY(switcher.setProgramInput(3, nullptr));
        // Source 3 is written as 02. The peer confirms the command, but its status stays at 5, so
        // the selection is not seen to arrive.
        QVERIFY(device.peer.waitForCommand("DTH:002100,02;"));
        QElapsedTimer sinceSelection;
        sinceSelection.start();
        QVERIFY(QTest::qWaitFor([&] { return spies.count("OBSERVATION") == 1; }, 10000));
        // Contradicting polls are ignored for about five seconds; the bound is a little lower, as
        // the clock starts when the command has already arrived.
        QVERIFY(sinceSelection.elapsed() >= 4900);
        // That poll is then taken as it stands: the source is not on program.
        QVERIFY(QTest::qWaitFor([&] { return spies.changed.size() == 2; }, 10000));
        QCOMPARE(spies.changed.last().at(0).toInt(), 0);
    }

    // A peer that offers Telnet options without end and reads nothing is dropped once the unsent
    // refusals pass a bound, long before any timer would.
    void aPeerThatDoesNotReadIsDropped()
    {
        test::TelnetFloodPeer peer;
        RolandRemoteSwitcher switcher(kV160Hd, lanProfile(peer.port()), true);
        Spies spies(&switcher);
        QVERIFY(switcher.open(nullptr));
        QVERIFY(QTest::qWaitFor([&] { return !spies.opened.isEmpty(); }, 10000));
        QCOMPARE(spies.opened.first(),
                 (QVariantList{false, QStringLiteral("V-160HD: The switcher does not read what is sent; connection dropped.")}));
        // Shows that the peer really sent offers, so the connection was not dropped for lack of
        // them.
        QVERIFY2(peer.offersSent() > 0, qPrintable(QString::number(peer.offersSent())));
    }

    void loginFailures_data()
    {
        QTest::addColumn<QByteArray>("identity");
        QTest::addColumn<bool>("secondPrompt");
        QTest::addColumn<bool>("prompt");
        QTest::addColumn<QString>("text");
        // The columns are identity, second prompt, prompt at all. A prompt that comes back after
        // the password means that it was refused.
        QTest::newRow("rejected") << QByteArray("V-160HD,1.00") << true << true << "V-160HD: Network password was rejected.";
        QTest::newRow("no prompt") << QByteArray("V-160HD,1.00") << false << false << "V-160HD: Network authentication timed out.";
        QTest::newRow("another model") << QByteArray("V-1HD PLUS,1.00") << false << true
                                       << "V-160HD: Connected device does not match the selected model.";
    }
    void loginFailures()
    {
        QFETCH(QByteArray, identity);
        QFETCH(bool, secondPrompt);
        QFETCH(bool, prompt);
        QFETCH(QString, text);
        V160Peer device;
        device.identity = identity;
        if (!prompt)
            device.peer.setGreeting({});
        // A second prompt right behind the first comes within the 150 ms the login waits.
        if (secondPrompt)
            device.peer.setGreeting("Password: \r\nPassword: ");
        // The greeting and the identity have to be set before this point, as the peer greets as
        // soon as the device connects.
        RolandRemoteSwitcher switcher(kV160Hd, lanProfile(device.peer.port()), true);
        Spies spies(&switcher);
        QVERIFY(switcher.open(nullptr));
        QVERIFY(QTest::qWaitFor([&] { return !spies.opened.isEmpty(); }, 10000));
        QCOMPARE(spies.opened.first(), (QVariantList{false, text}));
        QCOMPARE(spies.errors.first().at(0).toString(), text);
        // A failed login is not the end: the device connects a second time without another open().
        QVERIFY(device.peer.waitForConnection(2));
        QVERIFY(!spies.anyHolds(kPassword));
    }
};

QTEST_GUILESS_MAIN(RolandRemoteSwitcherTest)
#include "tst_rolandremoteswitcher.moc"
