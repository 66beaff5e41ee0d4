/*
 * Runs the VR-50HD MK II LAN switcher against peers on the local host and checks its whole
 * connection life: address check, identification, polling, commands, faults and reconnection. Each
 * test sets up a peer, opens a Device on the peer's port and waits for recorded signals or log
 * events. A connection is ready after VER is answered with the right model and QPG has been asked;
 * from then on polls report the program input. Faults arrive as a second connectionOpened signal
 * carrying false and a text. Peer fields such as program and acknowledge can be changed while
 * connected to steer the next replies.
 */
#include "support/telnetfloodpeer.h"
#include "support/vr50hdpeer.h"
#include "switcherdevicespies.h"
#include "switchers/rolandvr50hdlanswitcher.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace kelmar;
using kelmar::test::Vr50HdPeer;

namespace {

// Joins the switcher and its signal spies in one object. Bases are constructed in the order
// listed, so the switcher part exists before the spies receive the pointer to it. The tests make
// their calls through the switcher reference.
struct Device : RolandVr50HdLanSwitcher, kelmar::test::SwitcherDeviceSpies {
    RolandVr50HdLanSwitcher& switcher;

    Device(quint16 port, bool follow)
        : RolandVr50HdLanSwitcher(QStringLiteral("127.0.0.1"), port, follow), SwitcherDeviceSpies(this), switcher(*this)
    {
    }
    // Returns as soon as a connection result is recorded, good or bad, and then requires the
    // latest one to be a success. A refused connection therefore fails at once instead of using up
    // the 10 seconds.
    bool waitReady() { return QTest::qWaitFor([&] { return !opened.isEmpty(); }, 10000) && opened.last().at(0).toBool(); }
    QStringList eventDetails(const QString& kind) const { return details(kind); }
};

} // namespace

class RolandVr50HdLanSwitcherTest : public QObject {
    Q_OBJECT
private slots:
    void unusableAddressesAreRefusedSilently_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("any") << "0.0.0.0" << 8023;
        QTest::newRow("broadcast") << "255.255.255.255" << 8023;
        QTest::newRow("multicast") << "224.0.0.1" << 8023;
        QTest::newRow("IPv6") << "::1" << 8023;
        QTest::newRow("host name") << "localhost" << 8023;
        QTest::newRow("short form") << "127.1" << 8023;
        QTest::newRow("empty") << "" << 8023;
        QTest::newRow("port 0") << "127.0.0.1" << 0;
        // 70000 would wrap to 4464 in 16 bits, so this row also fails if the port is narrowed
        // before it is checked.
        QTest::newRow("port 70000") << "127.0.0.1" << 70000;
    }
    void unusableAddressesAreRefusedSilently()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        RolandVr50HdLanSwitcher switcher(host, port, true);
        QSignalSpy opened(&switcher, &SwitcherDevice::connectionOpened);
        QString error;
        QVERIFY(!switcher.open(&error));
        QCOMPARE(error, QStringLiteral("Enter the VR-50HD MK II IPv4 address and TCP port (default 8023)."));
        // Lets a queued signal arrive before the check. The refusal must come back through the
        // return value and the error text alone, with no connectionOpened signal.
        QCoreApplication::processEvents();
        QVERIFY(opened.isEmpty());
    }

    void identification_data()
    {
        QTest::addColumn<QByteArray>("identity");
        QTest::addColumn<bool>("accepted");
        // Blanks around the model name are ignored for the comparison, while the logged VERSION
        // text keeps them, as the startsWith check below shows.
        QTest::newRow("with blanks") << QByteArray(" VR-50HDMK2 , 1.02") << true;
        QTest::newRow("another model") << QByteArray("VR-50HD,1.02") << false;
        QTest::newRow("no fields") << QByteArray("") << false;
    }
    void identification()
    {
        QFETCH(QByteArray, identity);
        QFETCH(bool, accepted);
        Vr50HdPeer device;
        device.identity = identity;
        Device d(device.peer.port(), true);
        QVERIFY(d.switcher.open(nullptr));
        QVERIFY(QTest::qWaitFor([&] { return !d.opened.isEmpty(); }, 10000));
        if (accepted) {
            QCOMPARE(d.opened.first(), (QVariantList{true, QStringLiteral("VR-50HD MK II LAN 127.0.0.1:%1").arg(device.peer.port())}));
            QVERIFY(d.eventDetails("VERSION").value(0).startsWith("VER: VR-50HDMK2"));
            QCOMPARE(device.peer.commands().mid(0, 2), (QList<QByteArray>{"VER;", "QPG;"}));
            return;
        }
        const QString text = QStringLiteral("The LAN device did not identify itself as VR-50HDMK2.");
        QCOMPARE(d.opened.first(), (QVariantList{false, text}));
        QCOMPARE(d.errors.first().at(0).toString(), text);
        QElapsedTimer sinceFailure;
        sinceFailure.start();
        QVERIFY(device.peer.waitForConnection(2));
        // The timer starts only after the failure has been noticed, a little into the 3000 ms
        // wait, so the limit leaves 500 ms of slack.
        QVERIFY2(sinceFailure.elapsed() >= 2500, "the device waits 3000 ms before it reconnects");
        // The input query must wait for an accepted identity, so a wrong model gets no QPG.
        QVERIFY(!device.peer.commands().contains("QPG;"));
    }

    void programChangesOnTheSwitcher()
    {
        for (const bool follow : {true, false}) {
            Vr50HdPeer device;
            device.program = 2;
            Device d(device.peer.port(), follow);
            QVERIFY(d.switcher.open(nullptr));
            QVERIFY(d.waitReady());
            // The input found on connecting is the starting point, not a change, so nothing is
            // reported for it even with follow on.
            QVERIFY(d.changed.isEmpty());
            device.program = 4;
            // The status is read in both modes; follow decides only whether a change is signalled.
            // The device counts from 0, so QPG:4 is reported as input 5.
            QVERIFY(QTest::qWaitFor([&] { return d.eventDetails("RX").contains("QPG:4"); }, 10000));
            if (follow)
                QCOMPARE(d.changed.value(0).value(0).toInt(), 5);
            else
                QVERIFY(d.changed.isEmpty());
        }
    }

    void anInputOutOfRangeFailsTheConnection()
    {
        Vr50HdPeer device;
        Device d(device.peer.port(), true);
        QVERIFY(d.switcher.open(nullptr));
        QVERIFY(d.waitReady());
        // 4 is the highest status value accepted in the test above, so 5 is the first one out of
        // range. It ends the connection rather than being skipped.
        device.program = 5;
        QVERIFY(QTest::qWaitFor([&] { return d.opened.size() == 2; }, 10000));
        QCOMPARE(d.opened.last(), (QVariantList{false, QStringLiteral("Invalid VR-50HD MK II input status.")}));
    }

    void anAcknowledgedSelectionIsNotReportedBack()
    {
        Vr50HdPeer device;
        device.program = 2;
        Device d(device.peer.port(), true);
        QVERIFY(d.switcher.open(nullptr));
        QVERIFY(d.waitReady());
        QString error;
        // Input 5 can be reported by the device but not selected from here: selection is limited
        // to 1 to 4. The refusal leaves the connection up, as the next call shows.
        QVERIFY(!d.switcher.setProgramInput(5, &error));
        QCOMPARE(error, QStringLiteral("VR-50HD MK II requires a ready LAN connection and INPUT 1-4."));
        QVERIFY(d.switcher.setProgramInput(1, &error));
        QVERIFY(device.peer.waitForBytes("\x02PGM:0;"));
        QVERIFY(QTest::qWaitFor([&] { return d.eventDetails("RX").contains("ACK"); }, 10000));
        // Counting first and then waiting for one more QPG:0 makes sure a poll has read the new
        // input back after the acknowledgement. Without that wait, the empty list would prove
        // nothing.
        const int polls = int(d.eventDetails("RX").count("QPG:0"));
        QVERIFY(QTest::qWaitFor([&] { return d.eventDetails("RX").count("QPG:0") > polls; }, 10000));
        QVERIFY(d.changed.isEmpty());
    }

    void telnetNegotiationIsAnsweredAndFiltered()
    {
        Vr50HdPeer device;
        // The literal is split because the hex escape would otherwise take in the 0. In Telnet a
        // data byte FF is sent doubled, so the two must arrive as one.
        device.identity = "VR-50HDMK2,1\xff\xff" "0";
        // The greeting is WILL 1, DO 3 and a subnegotiation ended by FF F0. The replies expected
        // below are DONT 1 and WONT 3, and none of the 12 bytes may end up in the VER reply.
        device.peer.setGreeting(QByteArray("\xff\xfb\x01\xff\xfd\x03\xff\xfa\x18\x01\xff\xf0", 12));
        Device d(device.peer.port(), true);
        QVERIFY(d.switcher.open(nullptr));
        QVERIFY(d.waitReady());
        QVERIFY(device.peer.received().contains(QByteArray("\xff\xfe\x01", 3)));
        QVERIFY(device.peer.received().contains(QByteArray("\xff\xfc\x03", 3)));
        QCOMPARE(d.eventDetails("VERSION").value(0), QStringLiteral("VER:VR-50HDMK2,1\u00ff0"));
    }

    // Refusals to a peer that never reads stay bounded: the peer is dropped.
    void aPeerThatDoesNotReadIsDropped()
    {
        kelmar::test::TelnetFloodPeer peer;
        Device d(peer.port(), true);
        QVERIFY(d.switcher.open(nullptr));
        QVERIFY(QTest::qWaitFor([&] { return !d.opened.isEmpty(); }, 10000));
        QCOMPARE(d.opened.first(),
                 (QVariantList{false, QStringLiteral("VR-50HD MK II LAN does not read what is sent; connection dropped.")}));
    }

    void faultsFailTheConnection_data()
    {
        QTest::addColumn<QByteArray>("fadeReply");
        QTest::addColumn<QString>("text");
        // The split literal keeps the E of ERR out of the hex escape. The expected text names the
        // command that was waiting for its reply.
        QTest::newRow("error reply") << QByteArray("\x02" "ERR:1;") << "VR-50HD MK II rejected FDE:1;: ERR:1";
        // There is no closing semicolon, so the frame must be given up on its length while it is
        // still incomplete.
        QTest::newRow("oversized frame") << QByteArray("\x02") + QByteArray(1025, 'A')
                                         << "VR-50HD MK II LAN response exceeded the frame limit.";
    }
    void faultsFailTheConnection()
    {
        QFETCH(QByteArray, fadeReply);
        QFETCH(QString, text);
        Vr50HdPeer device;
        device.fadeReply = fadeReply;
        Device d(device.peer.port(), true);
        QVERIFY(d.switcher.open(nullptr));
        QVERIFY(d.waitReady());
        QVERIFY(d.switcher.setFadeToBlack(true, nullptr));
        // The first result is the successful connection and the second the fault; the third,
        // further down, is the automatic reconnection.
        QVERIFY(QTest::qWaitFor([&] { return d.opened.size() == 2; }, 10000));
        QCOMPARE(d.opened.last(), (QVariantList{false, text}));
        QCOMPARE(d.errors.last().at(0).toString(), text);
        // Empties the record so that the last check sees only what is sent after the fault. The
        // fade that failed must not be repeated on the new connection, where it could act long
        // after it was asked for.
        device.peer.clear();
        QVERIFY(device.peer.waitForConnection(2));
        QVERIFY(QTest::qWaitFor([&] { return d.opened.size() == 3; }, 10000));
        QVERIFY(d.opened.last().at(0).toBool());
        QVERIFY(!device.peer.commands().contains("FDE:1;"));
    }

    void aFullQueueFailsTheConnection()
    {
        Vr50HdPeer device;
        Device d(device.peer.port(), true);
        QVERIFY(d.switcher.open(nullptr));
        QVERIFY(d.waitReady());
        device.acknowledge = false;
        // One command goes out (a poll may be out already) and 32 wait; the next fails the link.
        int accepted = 0;
        QString error;
        // The loop does not return to the event loop, so no reply can empty the queue meanwhile.
        // The call that overflows it reports the failure before it returns, which is why opened is
        // checked without waiting.
        while (d.switcher.setProgramInput(2, &error))
            ++accepted;
        QVERIFY2(accepted == 32 || accepted == 33, qPrintable(QString::number(accepted)));
        const QString text = QStringLiteral("VR-50HD MK II LAN command queue is full.");
        QCOMPARE(error, text);
        QCOMPARE(d.opened.last(), (QVariantList{false, text}));
    }
};

QTEST_GUILESS_MAIN(RolandVr50HdLanSwitcherTest)
#include "tst_rolandvr50hdlanswitcher.moc"
