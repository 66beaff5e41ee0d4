#include "services/networktimeclock.h"

#include "services/serviceendpoints.h"

#include <QHostInfo>
#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

#include <cmath>

namespace kelmar {

namespace {
constexpr int kResyncIntervalMs = 1800000;
constexpr int kRequestTimeoutMs = 1600;
constexpr int kAttemptTimeoutMs = 8000;
constexpr int kPacketSize = 48;
constexpr qint64 kSecondsFrom1900To1970 = 2208988800LL;
constexpr double kTwoTo32 = 4294967296.0;
constexpr double kMaxDelayMs = 5000.0;
constexpr double kMinDelayMs = -10.0;
} // namespace

double sntpTimestampToUnixMs(quint32 seconds, quint32 fraction)
{
    // Seconds wrap every 2^32: a value below 2^31 is read in the era after 2036-02-07.
    qint64 secondsSince1900 = seconds;
    if (seconds < 0x80000000u)
        secondsSince1900 += 0x100000000LL;
    return double(secondsSince1900 - kSecondsFrom1900To1970) * 1000.0 + double(fraction) * 1000.0 / kTwoTo32;
}

NetworkTimeClock::NetworkTimeClock(const QString& server, quint16 port, QObject* parent)
    : QObject(parent), m_timeZone(QTimeZone::systemTimeZone()), m_server(server), m_port(port)
{
    m_socket = new QUdpSocket(this);
    m_resyncTimer = new QTimer(this);
    m_requestTimer = new QTimer(this);
    m_attemptTimer = new QTimer(this);
    m_resyncTimer->setInterval(kResyncIntervalMs);
    m_requestTimer->setSingleShot(true);
    m_attemptTimer->setSingleShot(true);
    // A coarse timer may fire early; each address is owed its full wait.
    m_requestTimer->setTimerType(Qt::PreciseTimer);
    m_attemptTimer->setTimerType(Qt::PreciseTimer);
    connect(m_resyncTimer, &QTimer::timeout, this, &NetworkTimeClock::synchronize);
    connect(m_requestTimer, &QTimer::timeout, this, &NetworkTimeClock::handleRequestTimeout);
    connect(m_attemptTimer, &QTimer::timeout, this, &NetworkTimeClock::failSynchronization);
    connect(m_socket, &QUdpSocket::readyRead, this, &NetworkTimeClock::readPendingDatagrams);
    m_resyncTimer->start();
    // The first attempt waits for the owner's event loop.
    QTimer::singleShot(0, this, &NetworkTimeClock::synchronize);
}

NetworkTimeClock::NetworkTimeClock(QObject* parent)
    : NetworkTimeClock(defaultTimeServer().host, defaultTimeServer().port, parent)
{
}

NetworkTimeClock::~NetworkTimeClock()
{
    abortLookup();
}

void NetworkTimeClock::abortLookup()
{
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    m_lookupId = -1;
}

qint64 NetworkTimeClock::wallClockMs() const
{
    return m_wallClock ? m_wallClock() : QDateTime::currentMSecsSinceEpoch();
}

void NetworkTimeClock::synchronize()
{
    if (m_synchronizing)
        return;
    m_synchronizing = true;
    m_candidates.clear();
    m_candidateIndex = -1;
    m_currentServer.clear();
    m_requestTransmitStamp.clear();
    m_socket->close();
    m_attemptTimer->start(kAttemptTimeoutMs);
    emit synchronizationStarted();

    const QHostAddress literal(m_server);
    if (!literal.isNull()) {
        m_candidates.append(literal);
        sendNextRequest();
        return;
    }
    m_lookupId = QHostInfo::lookupHost(m_server, this, [this](const QHostInfo& info) {
        // An aborted lookup that had already finished still delivers: only the pending one counts,
        // or its addresses would be asked again and cut short the request in flight.
        if (m_lookupId >= 0 && info.lookupId() == m_lookupId)
            handleHostLookup(info);
    });
}

void NetworkTimeClock::handleHostLookup(const QHostInfo& info)
{
    // A result handed in from elsewhere ends the pending lookup; a finished one aborts as nothing.
    abortLookup();
    if (!m_synchronizing || info.error() != QHostInfo::NoError) {
        failSynchronization();
        return;
    }
    const QList<QHostAddress> addresses = info.addresses();
    for (const QAbstractSocket::NetworkLayerProtocol protocol :
         {QAbstractSocket::IPv4Protocol, QAbstractSocket::IPv6Protocol}) {
        for (const QHostAddress& address : addresses) {
            if (address.protocol() == protocol && !m_candidates.contains(address))
                m_candidates.append(address);
        }
    }
    if (m_candidates.isEmpty())
        failSynchronization();
    else
        sendNextRequest();
}

void NetworkTimeClock::sendNextRequest()
{
    m_requestTimer->stop();
    ++m_candidateIndex;
    if (!m_synchronizing || m_candidateIndex >= m_candidates.size()) {
        failSynchronization();
        return;
    }
    m_currentServer = m_candidates.at(m_candidateIndex);

    QByteArray request(kPacketSize, '\0');
    request[0] = char(0x23); // LI 0, version 4, client
    const qint64 t1 = wallClockMs();
    const qint64 wholeSeconds = t1 / 1000;
    const qint64 remainderMs = t1 - wholeSeconds * 1000;
    const quint32 seconds = quint32((wholeSeconds + kSecondsFrom1900To1970) & 0xffffffffLL);
    // Random bits below the millisecond make the originate stamp, the one check against a forged
    // reply, unpredictable; the millisecond the fraction reads as stays T1's.
    const quint32 millisecondFraction = quint32((quint64(remainderMs < 0 ? 0 : remainderMs) << 32) / 1000);
    const quint32 fraction = millisecondFraction + QRandomGenerator::system()->bounded(quint32(4294967));
    qToBigEndian(seconds, request.data() + 40);
    qToBigEndian(fraction, request.data() + 44);
    m_requestSendTimeMs = t1;
    m_requestTransmitStamp = request.mid(40, 8);

    const qint64 written = m_socket->writeDatagram(request, m_currentServer, m_port);
    if (written == kPacketSize) {
        m_requestTimer->start(kRequestTimeoutMs);
        return;
    }
    sendNextRequest();
}

void NetworkTimeClock::handleRequestTimeout()
{
    if (m_synchronizing)
        sendNextRequest();
}

void NetworkTimeClock::readPendingDatagrams()
{
    while (m_socket->hasPendingDatagrams()) {
        QByteArray datagram(qMax<qint64>(m_socket->pendingDatagramSize(), 0), '\0');
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 read = m_socket->readDatagram(datagram.data(), datagram.size(), &sender, &senderPort);
        if (read < 0 || !m_synchronizing)
            continue;
        datagram.truncate(int(read));
        if (!sender.isEqual(m_currentServer, QHostAddress::TolerantConversion) || senderPort != m_port
            || datagram.size() < kPacketSize)
            continue;
        const auto* bytes = reinterpret_cast<const uchar*>(datagram.constData());
        const int leap = bytes[0] >> 6;
        const int version = (bytes[0] >> 3) & 0x7;
        const int mode = bytes[0] & 0x7;
        const int stratum = bytes[1];
        if (leap == 3 || (version != 3 && version != 4) || mode != 4 || stratum < 1 || stratum > 15)
            continue;
        if (datagram.mid(24, 8) != m_requestTransmitStamp)
            continue;

        const double t4 = double(wallClockMs());
        const double t1 = double(m_requestSendTimeMs);
        const double t2 = sntpTimestampToUnixMs(qFromBigEndian<quint32>(bytes + 32), qFromBigEndian<quint32>(bytes + 36));
        const double t3 = sntpTimestampToUnixMs(qFromBigEndian<quint32>(bytes + 40), qFromBigEndian<quint32>(bytes + 44));
        if (!std::isfinite(t2) || !std::isfinite(t3) || t2 <= 0 || t3 <= 0 || t2 > t3)
            continue;
        const double delay = (t4 - t1) - (t3 - t2);
        if (delay < kMinDelayMs || delay > kMaxDelayMs)
            continue;
        const double now = t4 + ((t2 - t1) + (t3 - t4)) / 2.0;
        applyNetworkTime(QDateTime::fromMSecsSinceEpoch(qint64(std::round(now)), Qt::UTC));
        return;
    }
}

void NetworkTimeClock::applyNetworkTime(const QDateTime& networkTimeUtc)
{
    m_requestTimer->stop();
    m_attemptTimer->stop();
    m_socket->close();
    m_synchronizing = false;
    m_anchor = networkTimeUtc;
    m_anchorTimer.start();
    const bool first = !m_synchronized;
    m_synchronized = true;
    if (first)
        emit networkSynchronizationChanged(true);
    emit synchronizationFinished(true);
}

void NetworkTimeClock::failSynchronization()
{
    if (!m_synchronizing)
        return;
    abortLookup();
    m_requestTimer->stop();
    m_attemptTimer->stop();
    m_socket->close();
    m_synchronizing = false;
    emit synchronizationFinished(false);
}

QDateTime NetworkTimeClock::currentDateTime() const
{
    const QDateTime utc = (m_synchronized && m_anchorTimer.isValid())
                              ? m_anchor.addMSecs(m_anchorTimer.elapsed())
                              : QDateTime::fromMSecsSinceEpoch(wallClockMs(), Qt::UTC);
    return utc.toTimeZone(m_timeZone);
}

void NetworkTimeClock::setTimeZone(const QTimeZone& zone)
{
    m_timeZone = zone.isValid() ? zone : QTimeZone::systemTimeZone();
}

} // namespace kelmar
