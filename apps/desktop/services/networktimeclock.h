#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>

class QHostInfo;
class QTimer;
class QUdpSocket;

namespace kelmar {

// An SNTP timestamp (seconds since 1900 and a 2^-32 fraction) as milliseconds since 1970. Seconds
// below 2^31 belong to the era that starts on 2036-02-07 06:28:16 UTC.
double sntpTimestampToUnixMs(quint32 seconds, quint32 fraction);

// A wall clock that follows network time: the last accepted SNTP answer as an anchor, advanced by
// a monotonic timer; the computer's clock until the first answer. Tries again every 30 minutes and
// on request. Lives on its owner's thread; logs and shows nothing, its outcome comes by signal.
class NetworkTimeClock : public QObject {
    Q_OBJECT

public:
    NetworkTimeClock(const QString& server, quint16 port, QObject* parent = nullptr);
    explicit NetworkTimeClock(QObject* parent = nullptr);
    ~NetworkTimeClock() override;

    void synchronize();
    QDateTime currentDateTime() const;
    void setTimeZone(const QTimeZone& zone);
    bool isSynchronized() const { return m_synchronized; }
    bool isSynchronizing() const { return m_synchronizing; }

    // The asynchronous lookup's result; tests feed a built one in.
    void handleHostLookup(const QHostInfo& info);
    // Replaces the computer's clock (milliseconds since 1970) for tests.
    void setWallClockForTesting(std::function<qint64()> clock) { m_wallClock = std::move(clock); }

signals:
    void synchronizationStarted();
    void synchronizationFinished(bool succeeded);
    void networkSynchronizationChanged(bool synchronized);

private:
    void sendNextRequest();
    void readPendingDatagrams();
    void applyNetworkTime(const QDateTime& networkTimeUtc);
    void failSynchronization();
    void handleRequestTimeout();
    qint64 wallClockMs() const;
    void abortLookup();

    QTimeZone m_timeZone;
    QString m_server;
    quint16 m_port = 123;
    QUdpSocket* m_socket = nullptr;
    QTimer* m_resyncTimer = nullptr;
    QTimer* m_requestTimer = nullptr;
    QTimer* m_attemptTimer = nullptr;
    QList<QHostAddress> m_candidates;
    qint64 m_candidateIndex = -1;
    QHostAddress m_currentServer;
    QByteArray m_requestTransmitStamp;
    qint64 m_requestSendTimeMs = 0;
    int m_lookupId = -1;
    bool m_synchronizing = false;
    bool m_synchronized = false;
    QDateTime m_anchor;
    QElapsedTimer m_anchorTimer;
    std::function<qint64()> m_wallClock;
};

} // namespace kelmar
