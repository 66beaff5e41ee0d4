// The SNTP clock against a fake time server on loopback: when it asks, whom it asks in which order,
// which replies it takes, and what its time reads afterwards.
#include "services/networktimeclock.h"
#include "support/testenv.h"

#include <QHostInfo>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>

#include <deque>
#include <memory>

using kelmar::NetworkTimeClock;
using kelmar::test::waitFor;

namespace {

// Seconds between the NTP epoch, 1900, and the Unix epoch, 1970. Added to Unix seconds it gives
// the seconds field of a packet.
constexpr qint64 kFrom1900 = 2208988800LL;
// 2026-12-17 05:00:00 UTC, the fake computer clock.
constexpr qint64 kWallMs = 1797483600000LL;
constexpr qint64 kHourMs = 3600000;

// A received datagram with its sender. The sender's address and port are where send() directs the
// answer, so a test has to keep the request to be able to reply.
struct Request {
    QByteArray bytes;
    QHostAddress from;
    quint16 port = 0;
};

// A time server on one loopback address that records every request and answers only when told.
class FakeSntpServer {
public:
    // Port 0 lets the system pick a free port. Tests that need several servers on one port let the
    // first one pick and hand its port() to the others, whose binding can fail; isBound() tells.
    explicit FakeSntpServer(const QHostAddress& address, quint16 port = 0)
    {
        m_bound = m_socket.bind(address, port);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] { drain(); });
    }
    bool isBound() const { return m_bound; }
    quint16 port() const { return m_socket.localPort(); }
    QHostAddress address() const { return m_socket.localAddress(); }
    bool waitForRequests(int count, int timeoutMs = 10000)
    {
        return waitFor([&] { drain(); return m_requests.size() >= count; }, timeoutMs);
    }
    // Reads the socket directly before counting, so a datagram that has already arrived is counted
    // even if no event loop has run since.
    int requestCount() { drain(); return int(m_requests.size()); }
    const Request& request(int i) const { return m_requests.at(i); }
    void send(const QByteArray& bytes, const Request& to) { m_socket.writeDatagram(bytes, to.from, to.port); }
    // Requests seen in the order they came, across servers.
    static inline QList<FakeSntpServer*> order;

private:
    // Takes what is waiting on the socket, whether called by readyRead or by a count. The shared
    // order list gets its entry here, when a datagram is read, one entry for each request. It
    // outlives a single test, so a test that compares it clears it first.
    void drain()
    {
        while (m_socket.hasPendingDatagrams()) {
            Request r;
            // The buffer needs the full size beforehand, because readDatagram drops whatever does
            // not fit.
            r.bytes.resize(int(m_socket.pendingDatagramSize()));
            m_socket.readDatagram(r.bytes.data(), r.bytes.size(), &r.from, &r.port);
            m_requests.append(r);
            order.append(this);
        }
    }
    QUdpSocket m_socket;
    QList<Request> m_requests;
    bool m_bound = false;
};

// Writes a 64-bit NTP timestamp in network byte order: whole seconds at the offset, the binary
// fraction of a second four bytes later. The packet must already reach offset + 8.
void putTimestamp(QByteArray& packet, int offset, quint32 seconds, quint32 fraction)
{
    qToBigEndian(seconds, packet.data() + offset);
    qToBigEndian(fraction, packet.data() + offset + 4);
}

// Drops the milliseconds and wraps at 2^32 as the 32-bit field does. For the start of 2040,
// 2208988800 + 2208988800 = 4417977600 becomes 123010304; the fake clock's 2026 time gives
// 4006472400 and does not wrap.
quint32 secondsOf(qint64 unixMs) { return quint32((unixMs / 1000 + kFrom1900) & 0xffffffffLL); }

// A server reply to a request: version 4, mode 4, stratum 2, both times at unixMs.
QByteArray replyTo(const Request& request, qint64 unixMs)
{
    QByteArray packet(48, '\0');
    // 0x24 is 00 100 100 in bits: leap indicator 0, version 4, mode 4, which is a server's answer.
    packet[0] = char(0x24);
    packet[1] = char(2);
    // The request's transmit stamp, bytes 40 to 47, goes back as the originate stamp in bytes 24
    // to 31. The clock recognises the answer to its own request by it; the stale originate row
    // shows that a changed copy is refused.
    packet.replace(24, 8, request.bytes.mid(40, 8));
    putTimestamp(packet, 32, secondsOf(unixMs), 0);
    putTimestamp(packet, 40, secondsOf(unixMs), 0);
    return packet;
}

// The computer's clock for the clock under test: each reading takes the next value, the last repeats.
struct FakeWallClock {
    // Shared with the functions handed out, so set() also changes the readings of a clock that
    // already holds one. The list must not be empty, since a reading takes its front.
    std::shared_ptr<std::deque<qint64>> values = std::make_shared<std::deque<qint64>>(std::deque<qint64>{kWallMs});
    std::function<qint64()> function() const
    {
        // The lambda keeps its own reference to the values and not to this struct. The tests
        // declare the wall clock after the clock under test, so it is destroyed first.
        auto v = values;
        return [v] {
            const qint64 value = v->front();
            if (v->size() > 1)
                v->pop_front();
            return value;
        };
    }
    void set(std::initializer_list<qint64> next) { *values = next; }
};

qint64 msOf(const QDateTime& time) { return time.toMSecsSinceEpoch(); }

} // namespace

class NetworkTimeClockTest : public QObject {
    Q_OBJECT

private slots:
    // Constructing the clock queues a first attempt but sends nothing: the counts are still zero
    // until waitForRequests lets the event loop run.
    void nothingIsSentBeforeTheEventLoopRuns()
    {
        FakeSntpServer server(QHostAddress::LocalHost);
        NetworkTimeClock clock(QStringLiteral("127.0.0.1"), server.port());
        QSignalSpy started(&clock, &NetworkTimeClock::synchronizationStarted);
        QVERIFY(!clock.isSynchronizing());
        QCOMPARE(server.requestCount(), 0);

        QVERIFY(server.waitForRequests(1));
        QCOMPARE(started.count(), 1);
        QVERIFY(clock.isSynchronizing());
        const QByteArray request = server.request(0).bytes;
        QCOMPARE(request.size(), 48);
        // 0x23 is 00 100 011 in bits: leap indicator 0, version 4, mode 3, a client's request. The
        // bytes up to 39 stay zero; the transmit stamp follows them.
        QCOMPARE(quint8(request[0]), quint8(0x23));
        QCOMPARE(request.mid(1, 39), QByteArray(39, '\0'));
    }

    void aSecondSynchronizeChangesNothing()
    {
        FakeSntpServer server(QHostAddress::LocalHost);
        NetworkTimeClock clock(QStringLiteral("127.0.0.1"), server.port());
        QSignalSpy started(&clock, &NetworkTimeClock::synchronizationStarted);
        QSignalSpy finished(&clock, &NetworkTimeClock::synchronizationFinished);
        QVERIFY(server.waitForRequests(1));
        // The server has not answered, so the first attempt is still running and this call must
        // neither start another nor end it. The zero wait below gives a wrongly queued request the
        // chance to show up.
        clock.synchronize();
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 0);
        QTest::qWait(0);
        QCOMPARE(server.requestCount(), 1);
    }

    void aLiteralAddressIsAskedWithinTheCall()
    {
        FakeSntpServer server(QHostAddress::LocalHost);
        NetworkTimeClock clock(QStringLiteral("127.0.0.1"), server.port());
        FakeWallClock wall;
        wall.set({kWallMs + 789});
        clock.setWallClockForTesting(wall.function());
        clock.synchronize(); // before the queued first attempt: no event loop has run
        QVERIFY(clock.isSynchronizing());
        QCOMPARE(server.requestCount(), 1);

        // T1 as the request carries it: the second and the millisecond, with random bits below it.
        const QByteArray request = server.request(0).bytes;
        // The fake time is a whole second plus 789 ms, so the seconds field is the same as for
        // kWallMs alone.
        QCOMPARE(qFromBigEndian<quint32>(request.constData() + 40), secondsOf(kWallMs));
        // One millisecond is about 4294967 units of the fraction. Multiplying by 1000 and dropping
        // the low 32 bits gives the millisecond back, so the random bits must stay below the next
        // one.
        const quint32 fraction = qFromBigEndian<quint32>(request.constData() + 44);
        QCOMPARE(quint64(fraction) * 1000 >> 32, quint64(789));
    }

    void theOriginateStampIsNotPredictable()
    {
        // Two requests at the same millisecond differ below it.
        FakeSntpServer server(QHostAddress::LocalHost);
        NetworkTimeClock first(QStringLiteral("127.0.0.1"), server.port());
        NetworkTimeClock second(QStringLiteral("127.0.0.1"), server.port());
        FakeWallClock wall;
        first.setWallClockForTesting(wall.function());
        second.setWallClockForTesting(wall.function());
        first.synchronize();
        second.synchronize();
        QCOMPARE(server.requestCount(), 2);
        // Both clocks read the same fixed time, so the eight stamp bytes can differ just in the
        // random part.
        QVERIFY(server.request(0).bytes.mid(40, 8) != server.request(1).bytes.mid(40, 8));
    }

    void candidatesAreAskedIPv4FirstAndOnce_data()
    {
        QTest::addColumn<bool>("builtLookup");
        QTest::newRow("built lookup result") << true;
        QTest::newRow("lookup of localhost") << false;
    }

    void candidatesAreAskedIPv4FirstAndOnce()
    {
        QFETCH(bool, builtLookup);
        // The clock uses one port for all its candidates, so the first server picks it and the
        // others must bind the same number on their own addresses.
        FakeSntpServer v4a(QHostAddress(QStringLiteral("127.0.0.2")));
        QVERIFY(v4a.isBound());
        const quint16 port = v4a.port();
        FakeSntpServer v4b(QHostAddress(QStringLiteral("127.0.0.3")), port);
        FakeSntpServer v6(QHostAddress::LocalHostIPv6, port);
        FakeSntpServer v4local(QHostAddress::LocalHost, port);
        if (!v6.isBound() || !v4b.isBound() || !v4local.isBound())
            QSKIP("no IPv6 loopback or a port taken on one of the loopback addresses");
        FakeSntpServer::order.clear();

        NetworkTimeClock clock(QStringLiteral("localhost"), port);
        QSignalSpy finished(&clock, &NetworkTimeClock::synchronizationFinished);
        if (builtLookup) {
            clock.synchronize(); // starts a real lookup; the built result stands in for it
            QHostInfo info;
            info.setAddresses({QHostAddress::LocalHostIPv6, QHostAddress(QStringLiteral("127.0.0.2")),
                               QHostAddress(QStringLiteral("127.0.0.2")), QHostAddress(QStringLiteral("127.0.0.3"))});
            clock.handleHostLookup(info);
            QVERIFY(waitFor([&] { return finished.count() == 1; }, 15000));
            // No server answers, so the attempt runs through its candidates and ends in failure.
            // That end is the signal that the list of asked servers is complete.
            QCOMPARE(finished.at(0).at(0).toBool(), false);
            v4a.requestCount(); v4b.requestCount(); v6.requestCount();
            QCOMPARE(FakeSntpServer::order, (QList<FakeSntpServer*>{&v4a, &v4b, &v6}));
        } else {
            QVERIFY(waitFor([&] { return finished.count() == 1; }, 15000));
            v4local.requestCount(); v6.requestCount();
            // What localhost resolves to depends on the machine, so the expected number of servers
            // is taken from the same kind of lookup.
            const QList<QHostAddress> addresses = QHostInfo::fromName(QStringLiteral("localhost")).addresses();
            const bool hasV6 = addresses.contains(QHostAddress::LocalHostIPv6);
            QCOMPARE(FakeSntpServer::order.value(0), &v4local);
            QCOMPARE(FakeSntpServer::order.size(), hasV6 ? 2 : 1);
            if (hasV6)
                QCOMPARE(FakeSntpServer::order.value(1), &v6);
        }
    }

    void ignoredReplies_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<int>("byte0");
        QTest::addColumn<int>("stratum");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("staleOriginate");
        QTest::addColumn<qint64>("t2Seconds"); // -1: an hour after the computer's clock
        QTest::addColumn<qint64>("t2Fraction");
        QTest::addColumn<qint64>("t3Seconds");
        QTest::addColumn<qint64>("t3Fraction");
        QTest::addColumn<qint64>("t4OffsetMs");
        QTest::addColumn<bool>("accepted");

        // Keeps the column order in one place. The t2 and t3 values are seconds and fraction of
        // the two server stamps, and t4 is how far the computer's clock has moved when the reply
        // arrives.
        auto row = [](const char* name, const char* sender, int byte0, int stratum, int size, bool stale,
                      qint64 t2s, qint64 t2f, qint64 t3s, qint64 t3f, qint64 t4, bool accepted) {
            QTest::newRow(name) << QString::fromLatin1(sender) << byte0 << stratum << size << stale << t2s << t2f
                                << t3s << t3f << t4 << accepted;
        };
        row("a good reply", "server", 0x24, 2, 48, false, -1, 0, -1, 0, 0, true);
        row("version 3", "server", 0x1c, 2, 48, false, -1, 0, -1, 0, 0, true);
        row("stratum 15 and extra bytes", "server", 0x24, 15, 68, false, -1, 0, -1, 0, 0, true);
        row("from another port", "otherPort", 0x24, 2, 48, false, -1, 0, -1, 0, 0, false);
        row("from 127.0.0.2", "otherAddress", 0x24, 2, 48, false, -1, 0, -1, 0, 0, false);
        row("stale originate", "server", 0x24, 2, 48, true, -1, 0, -1, 0, 0, false);
        // 0xe4 is 11 100 100: a normal version 4 answer except for the leap indicator 3, by which
        // a server says that it is not synchronized.
        row("leap indicator 3", "server", 0xe4, 2, 48, false, -1, 0, -1, 0, 0, false);
        row("version 2", "server", 0x14, 2, 48, false, -1, 0, -1, 0, 0, false);
        row("version 5", "server", 0x2c, 2, 48, false, -1, 0, -1, 0, 0, false);
        row("mode 3", "server", 0x23, 2, 48, false, -1, 0, -1, 0, 0, false);
        row("stratum 0", "server", 0x24, 0, 48, false, -1, 0, -1, 0, 0, false);
        row("stratum 16", "server", 0x24, 16, 48, false, -1, 0, -1, 0, 0, false);
        row("47 bytes", "server", 0x24, 2, 47, false, -1, 0, -1, 0, 0, false);
        // Both stamps share the same second, and a fraction of 2^20 puts T2 about 0.24 ms after
        // T3, so even a small step backwards refuses the reply.
        row("T2 after T3", "server", 0x24, 2, 48, false, -1, 1 << 20, -1, 0, 0, false);
        row("T2 exactly 1970", "server", 0x24, 2, 48, false, kFrom1900, 0, -1, 0, 0, false);
        // The seconds 0x80000000 have their top bit set and count from 1900, which puts them in
        // 1968, before the Unix epoch.
        row("both before 1970", "server", 0x24, 2, 48, false, 0x80000000LL, 0, 0x80000001LL, 0, 0, false);
        // The delay is (T4 - T1) - (T3 - T2). Here it is 5000 - 0, the largest value still taken;
        // the next row has 5001 - 0.5 = 5000.5 and is refused.
        row("delay 5000.0", "server", 0x24, 2, 48, false, -1, 0, -1, 0, 5000, true);
        row("delay 5000.5", "server", 0x24, 2, 48, false, -1, 0, -1, 2147484, 5001, false);
        // A computer clock that steps back during the exchange makes the delay negative; -10 ms is
        // still taken and -11 ms is not.
        row("delay -10", "server", 0x24, 2, 48, false, -1, 0, -1, 0, -10, true);
        row("delay -11", "server", 0x24, 2, 48, false, -1, 0, -1, 0, -11, false);
    }

    // The row's reply goes first, a good one after it: the time taken tells which was accepted.
    void ignoredReplies()
    {
        QFETCH(QString, sender);
        QFETCH(int, byte0);
        QFETCH(int, stratum);
        QFETCH(int, size);
        QFETCH(bool, staleOriginate);
        QFETCH(qint64, t2Seconds);
        QFETCH(qint64, t2Fraction);
        QFETCH(qint64, t3Seconds);
        QFETCH(qint64, t3Fraction);
        QFETCH(qint64, t4OffsetMs);
        QFETCH(bool, accepted);

        FakeSntpServer server(QHostAddress::LocalHost);
        FakeSntpServer otherPort(QHostAddress::LocalHost);
        FakeSntpServer otherAddress(QHostAddress(QStringLiteral("127.0.0.2")), server.port());
        QVERIFY(otherAddress.isBound());
        NetworkTimeClock clock(QStringLiteral("127.0.0.1"), server.port());
        FakeWallClock wall;
        clock.setWallClockForTesting(wall.function());
        QSignalSpy finished(&clock, &NetworkTimeClock::synchronizationFinished);
        clock.synchronize();
        QVERIFY(server.waitForRequests(1));
        const Request request = server.request(0);

        // The row's reply is an hour ahead of the good one, far more than the one second of
        // tolerance below, so the resulting time shows which of the two was used.
        const quint32 later = secondsOf(kWallMs + kHourMs);
        QByteArray bad = replyTo(request, kWallMs + kHourMs);
        bad[0] = char(byte0);
        bad[1] = char(stratum);
        putTimestamp(bad, 32, t2Seconds < 0 ? later : quint32(t2Seconds), quint32(t2Fraction));
        putTimestamp(bad, 40, t3Seconds < 0 ? later : quint32(t3Seconds), quint32(t3Fraction));
        // Flips the lowest bit of the last originate byte, so the reply answers a request that was
        // not sent.
        if (staleOriginate)
            bad[31] = char(bad[31] ^ 1);
        // Cut or lengthened last, after the fields are in place: 47 loses the final byte of T3, 68
        // leaves the first 48 bytes as they were.
        bad.resize(size);
        // T4 of the row's reply, then the computer's clock again for the good one.
        wall.set({kWallMs + t4OffsetMs, kWallMs});
        // The same bytes leave from a different socket, so in the sender rows the source address
        // or port is the sole reason for refusal.
        FakeSntpServer& from = sender == "otherPort" ? otherPort : sender == "otherAddress" ? otherAddress : server;
        from.send(bad, request);
        server.send(replyTo(request, kWallMs), request);

        QVERIFY(waitFor([&] { return finished.count() == 1; }, 5000));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        const qint64 shown = msOf(clock.currentDateTime());
        // With T2 = T3 an hour ahead, T4 plus the offset comes to an hour plus half the clock's
        // movement: for 5000 ms that is kWallMs + 3602500. If the row's reply is refused, the good
        // one gives kWallMs.
        const qint64 expected = accepted ? kWallMs + kHourMs + t4OffsetMs / 2 : kWallMs;
        QVERIFY2(qAbs(shown - expected) < 1000, qPrintable(QString::number(shown - expected)));
    }

    void theNetworkTimeMidwayBetweenTheStamps()
    {
        // The server is 10 s ahead; 40 ms there and back, 20 ms spent at the server.
        FakeSntpServer server(QHostAddress::LocalHost);
        NetworkTimeClock clock(QStringLiteral("127.0.0.1"), server.port());
        FakeWallClock wall;
        clock.setWallClockForTesting(wall.function());
        QSignalSpy changed(&clock, &NetworkTimeClock::networkSynchronizationChanged);
        QSignalSpy finished(&clock, &NetworkTimeClock::synchronizationFinished);
        clock.synchronize();
        QVERIFY(server.waitForRequests(1));
        const Request request = server.request(0);
        QByteArray reply = replyTo(request, 0);
        // 10 ms is 42949672.96 units; the division drops the rest and the 1 added keeps the stamp
        // from falling just below 10 ms. The 30 ms stamp on the next line is built the same way.
        putTimestamp(reply, 32, secondsOf(kWallMs + 10000), quint32((quint64(10) << 32) / 1000) + 1);
        putTimestamp(reply, 40, secondsOf(kWallMs + 10000), quint32((quint64(30) << 32) / 1000) + 1);
        wall.set({kWallMs + 60});
        server.send(reply, request);
        QVERIFY(waitFor([&] { return finished.count() == 1; }));
        QCOMPARE(changed.count(), 1);
        QVERIFY(clock.isSynchronized());
        QVERIFY(!clock.isSynchronizing());
        // T4 + ((T2 - T1) + (T3 - T4)) / 2 = 60 + (10010 + 9970) / 2
        const qint64 shown = msOf(clock.currentDateTime()) - kWallMs;
        // The lower bound is the exact result, 10050 ms. The upper one leaves a second for the
        // time that runs on between the reply and this reading.
        QVERIFY2(shown >= 10050 && shown < 10050 + 1000, qPrintable(QString::number(shown)));
    }

    void silentCandidatesFailWithinTheAttemptLimit()
    {
        QList<std::shared_ptr<FakeSntpServer>> servers;
        servers << std::make_shared<FakeSntpServer>(QHostAddress(QStringLiteral("127.0.0.2")));
        const quint16 port = servers.first()->port();
        QList<QHostAddress> addresses{servers.first()->address()};
        for (int i = 3; i <= 7; ++i) {
            servers << std::make_shared<FakeSntpServer>(QHostAddress(QStringLiteral("127.0.0.%1").arg(i)), port);
            QVERIFY(servers.last()->isBound());
            addresses << servers.last()->address();
        }
        NetworkTimeClock clock(QStringLiteral("time.invalid"), port);
        QSignalSpy finished(&clock, &NetworkTimeClock::synchronizationFinished);
        QElapsedTimer elapsed;
        elapsed.start();
        // Starts the attempt that handleHostLookup then supplies with addresses; the name is in
        // the reserved .invalid domain and does not resolve by itself.
        clock.synchronize();
        QHostInfo info;
        info.setAddresses(addresses);
        clock.handleHostLookup(info);
        QVERIFY(waitFor([&] { return finished.count() == 1; }, 15000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QVERIFY(!clock.isSynchronizing());
        // Six candidates at 1600 ms each would take 9600 ms; the attempt ends at 8000 ms.
        QVERIFY2(elapsed.elapsed() < 9000, qPrintable(QString::number(elapsed.elapsed())));
        int asked = 0;
        for (const auto& server : servers)
            asked += server->requestCount();
        // Requests go out at about 0, 1600, 3200, 4800 and 6400 ms. The sixth would be due at 8000
        // ms, when the attempt is over.
        QCOMPARE(asked, 5);
    }

    void aFailureAfterASuccessKeepsTheRunningTime()
    {
        FakeSntpServer server(QHostAddress::LocalHost);
        NetworkTimeClock clock(QStringLiteral("127.0.0.1"), server.port());
        FakeWallClock wall;
        clock.setWallClockForTesting(wall.function());
        QSignalSpy changed(&clock, &NetworkTimeClock::networkSynchronizationChanged);
        QSignalSpy finished(&clock, &NetworkTimeClock::synchronizationFinished);
        clock.synchronize();
        QVERIFY(server.waitForRequests(1));
        server.send(replyTo(server.request(0), kWallMs + kHourMs), server.request(0));
        QVERIFY(waitFor([&] { return finished.count() == 1; }));

        // The computer's clock moves back an hour; the server falls silent.
        wall.set({kWallMs - kHourMs});
        clock.synchronize();
        QVERIFY(waitFor([&] { return finished.count() == 2; }, 5000));
        QCOMPARE(finished.at(1).at(0).toBool(), false);
        QVERIFY(clock.isSynchronized());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toBool(), true);
        const qint64 shown = msOf(clock.currentDateTime()) - (kWallMs + kHourMs);
        // Counted from the time the server gave, the clock has moved by the roughly 1600 ms of the
        // failed attempt, with 10 ms of slack. Had it followed the computer's clock, it would have
        // jumped back.
        QVERIFY2(shown >= 1590 && shown < 1600 + 3000, qPrintable(QString::number(shown)));
    }

    void beforeAnyAnswerTheComputersClockInTheZone()
    {
        NetworkTimeClock clock(QStringLiteral("127.0.0.1"), 9);
        FakeWallClock wall;
        clock.setWallClockForTesting(wall.function());
        clock.setTimeZone(QTimeZone("Asia/Tokyo"));
        QDateTime now = clock.currentDateTime();
        QCOMPARE(now.toMSecsSinceEpoch(), kWallMs);
        QCOMPARE(now.timeZone().id(), QByteArray("Asia/Tokyo"));
        // 05:00 UTC is 14:00 in Tokyo, nine hours ahead; the instant itself is unchanged.
        QCOMPARE(now.time().hour(), 14);
        // An unknown zone name gives an invalid QTimeZone, which has to fall back to the system's
        // zone and not keep Tokyo.
        clock.setTimeZone(QTimeZone("Not/AZone"));
        QCOMPARE(clock.currentDateTime().timeZone(), QTimeZone::systemTimeZone());
    }

    void eraConversion_data()
    {
        QTest::addColumn<quint32>("seconds");
        QTest::addColumn<quint32>("fraction");
        QTest::addColumn<double>("unixMs");
        QTest::newRow("1970") << quint32(kFrom1900) << 0u << 0.0;
        QTest::newRow("1970 and half a second") << quint32(kFrom1900) << 0x80000000u << 500.0;
        QTest::newRow("before 1970") << quint32(kFrom1900 - 1) << 0u << -1000.0;
        // The top bit decides the era: with it set, seconds count from 1900, and without it from
        // 2^32 seconds later. This value is the lowest of era 0 and lies before 1970.
        QTest::newRow("2^31, still era 0") << 0x80000000u << 0u << (2147483648.0 - kFrom1900) * 1000;
        QTest::newRow("last second of era 0") << 0xffffffffu << 0u << (4294967295.0 - kFrom1900) * 1000;
        // Zero stands for 2^32 seconds after 1900: 4294967296 - 2208988800 = 2085978496 seconds in
        // Unix time.
        QTest::newRow("2036-02-07 06:28:16, era 1") << 0u << 0u << 2085978496000.0;
        QTest::newRow("era 1, 2^31 - 1") << 0x7fffffffu << 0u << (6442450943.0 - kFrom1900) * 1000;
        QTest::newRow("today") << secondsOf(kWallMs) << 0u << double(kWallMs);
    }

    void eraConversion()
    {
        QFETCH(quint32, seconds);
        QFETCH(quint32, fraction);
        QFETCH(double, unixMs);
        QCOMPARE(kelmar::sntpTimestampToUnixMs(seconds, fraction), unixMs);
    }

    void aReplyAfter2036IsTaken()
    {
        // The request's seconds wrap; the reply in era 1 converts back to the same instant.
        constexpr qint64 wall2040 = 2208988800000LL; // 2040-01-01
        FakeSntpServer server(QHostAddress::LocalHost);
        NetworkTimeClock clock(QStringLiteral("127.0.0.1"), server.port());
        FakeWallClock wall;
        wall.set({wall2040});
        clock.setWallClockForTesting(wall.function());
        QSignalSpy finished(&clock, &NetworkTimeClock::synchronizationFinished);
        clock.synchronize();
        QVERIFY(server.waitForRequests(1));
        // Proves that the wrap took place: the seconds field is about 123 million, below the 2^31
        // limit from which era 0 is assumed.
        QVERIFY(qFromBigEndian<quint32>(server.request(0).bytes.constData() + 40) < 0x80000000u);
        server.send(replyTo(server.request(0), wall2040 + kHourMs), server.request(0));
        QVERIFY(waitFor([&] { return finished.count() == 1; }));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QVERIFY(qAbs(msOf(clock.currentDateTime()) - (wall2040 + kHourMs)) < 1000);
    }
};

// Runs the tests with a QCoreApplication, which gives sockets and timers their event loop without
// needing a display.
QTEST_GUILESS_MAIN(NetworkTimeClockTest)
#include "tst_networktimeclock.moc"
