/*
 * Serves one endless HTTP response on a loopback port so that a test can see whether its client
 * holds a transfer back. The constructor opens the listener and starts the thread; serve() accepts
 * one connection, reads the request, waits for release() and then sends until the client goes or
 * the object is destroyed. The two threads share only atomics once the server thread is running:
 * the test sets the stop and release flags, and the server thread reports progress through the
 * others.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelmar::test {

// An HTTP/1.1 server on 127.0.0.1 that answers one request, once released, with a chunked body
// without end, as fast as the other side takes it, on a thread of its own (so it goes on while the
// client's main thread is busy). Counts what the kernel took; a send that waits longer than the
// stall time marks the transfer stalled, that is held back by the client.
class FloodHttpServer {
public:
    explicit FloodHttpServer(int stallMs = 300) : m_stallMs(stallMs)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port stays 0, so the kernel picks a free one, and getsockname reads it back for
        // url(). If a step fails, no thread starts and the port remains 0.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~FloodHttpServer()
    {
        // The order matters: the flag ends the loops, the shutdown wakes a poll on the listener,
        // and the descriptor is closed only after the join, when serve() can no longer use it.
        m_stop = true;
        if (m_listener >= 0)
            ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    FloodHttpServer(const FloodHttpServer&) = delete;
    FloodHttpServer& operator=(const FloodHttpServer&) = delete;

    QUrl url(const QByteArray& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QString::fromLatin1(path)));
    }
    bool requestReceived() const { return m_requested.load(); }
    void release() { m_released = true; }
    // Includes the response head and the chunk framing, not just the body.
    qint64 bytesSent() const { return m_sent.load(); }
    bool stalled() const { return m_stalled.load(); }
    bool closedByClient() const { return m_closed.load(); }

private:
    void serve()
    {
        pollfd waiting{m_listener, POLLIN, 0};
        // Waits in slices of 100 ms so that a stop is noticed even if no client ever connects.
        while (!m_stop && ::poll(&waiting, 1, 100) == 0) {
        }
        const int peer = m_stop ? -1 : ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            return;
        QByteArray request;
        char buffer[4096];
        // The blank line ends the request head, which may arrive in several pieces.
        while (!request.contains("\r\n\r\n")) {
            const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ::close(peer);
                return;
            }
            request.append(buffer, got);
        }
        m_requested = true;
        while (!m_stop && !m_released)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
        // The chunk size is in hexadecimal: 10000 announces 65536 bytes, here all spaces. No
        // zero-length chunk follows, so the body never ends.
        const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, ' ') + "\r\n";
        QByteArray pending = head;
        qsizetype offset = 0;
        while (!m_stop) {
            if (offset == pending.size()) {
                pending = chunk;
                offset = 0;
            }
            pollfd writable{peer, POLLOUT, 0};
            const int ready = ::poll(&writable, 1, m_stallMs);
            // No room in the socket for the whole stall time means the client has stopped reading.
            // The mark stays set even if the transfer moves on later.
            if (ready == 0) {
                m_stalled = true;
                continue;
            }
            if (ready < 0 || (writable.revents & (POLLERR | POLLHUP)))
                break;
            // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that would
            // end the test process. MSG_DONTWAIT keeps the thread out of a blocking send, so it
            // returns to the stop check.
            const ssize_t sent = ::send(peer, pending.constData() + offset, size_t(pending.size() - offset),
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0) {
                if (errno == EAGAIN)
                    continue;
                break;
            }
            // A send may take only part of the buffer; the next pass goes on from here, so the
            // chunk framing stays intact.
            offset += sent;
            m_sent += sent;
        }
        // Leaving the loop without a stop request means the connection failed or was closed from
        // the other side.
        m_closed = !m_stop;
        ::close(peer);
    }

    int m_stallMs;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_requested{false};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_stalled{false};
    std::atomic<bool> m_closed{false};
    std::atomic<qint64> m_sent{0};
};

} // namespace kelmar::test
