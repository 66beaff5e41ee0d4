// The panel's clock follows network time: a time server on loopback (through the test-only time
// server override) answers two hours ahead, and the clock row shows that time in the set zone.
#include "playlistpanelfixtures.h"
#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"

#include <QLabel>
#include <QSettings>
#include <QSocketNotifier>
#include <QtEndian>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kelmar;

namespace {
constexpr qint64 kAheadMs = 2 * 3600 * 1000;

// Answers every SNTP request with the computer's time plus two hours (a plain UDP socket: the panel's
// suites do not link the network module).
class AheadTimeServer {
public:
    // Port 0 in the address lets the system pick a free port, read back with getsockname. A
    // failure in any step leaves m_port at 0, which the test checks before it builds the panel.
    AheadTimeServer()
    {
        // answer() reads until recvfrom fails, so a blocking socket would hang there, and the
        // test's thread with it.
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { answer(); });
    }
    ~AheadTimeServer()
    {
        // The notifier goes first, so that it does not watch a descriptor that is already closed.
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    quint16 port() const { return m_port; }

private:
    void answer()
    {
        unsigned char request[64];
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        // An empty queue returns -1 and ends the loop; a datagram shorter than the 48 bytes of an
        // SNTP packet ends it too.
        while (::recvfrom(m_fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&from), &length) >= 48) {
            QByteArray reply(48, '\0');
            // 0x24 is binary 00 100 100: no leap warning, version 4, mode 4 for a server. The next
            // byte is the stratum.
            reply[0] = char(0x24);
            reply[1] = char(2);
            // The client's transmit time at offset 40 goes back as the originate time at 24, by
            // which a client matches a reply to its request.
            reply.replace(24, 8, QByteArray(reinterpret_cast<const char*>(request) + 40, 8));
            const qint64 ms = QDateTime::currentMSecsSinceEpoch() + kAheadMs;
            // NTP counts seconds from 1900, which is 2208988800 before the Unix epoch, in 32 bits.
            // For ms = 1500 the seconds are 2208988801 and the fraction is 500 * 2^32 / 1000 =
            // 2147483648.
            const quint32 seconds = quint32((ms / 1000 + 2208988800LL) & 0xffffffffLL);
            const quint32 fraction = quint32((quint64(ms % 1000) << 32) / 1000);
            for (int offset : {32, 40}) {
                qToBigEndian(seconds, reply.data() + offset);
                qToBigEndian(fraction, reply.data() + offset + 4);
            }
            ::sendto(m_fd, reply.constData(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
            length = sizeof(from);
        }
    }
    int m_fd = -1;
    quint16 m_port = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

void writeSetting(const char* key, const QVariant& value)
{
    // QSettings writes the file when it goes out of scope, so the value is there for a panel built
    // or refreshed afterwards.
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.setValue(QLatin1String(key), value);
}
} // namespace

class PlaylistPanelClockTest : public QObject {
    Q_OBJECT

private slots:
    void theClockRowShowsNetworkTime()
    {
        test::ScopedSettingsFile settings;
        UiLanguageManager languages(qApp);
        QVERIFY(languages.setLanguage(UiLanguage::English));
        writeSetting(SettingsKey::TimeZone, QStringLiteral("Europe/Berlin"));
        AheadTimeServer server;
        QVERIFY(server.port() != 0);
        // The variable is set just while the panel is constructed, so the address has to be picked
        // up there.
        qputenv("KELMAR_TEST_TIME_SERVER", "127.0.0.1:" + QByteArray::number(server.port()));
        PlaylistModel model;
        ControllerOperations operations;
        PlaylistPanel panel(&model, nullptr, false, nullptr, true, &operations);
        qunsetenv("KELMAR_TEST_TIME_SERVER");
        QVERIFY(panel.clock());
        auto* label = panel.findChild<QLabel*>(QStringLiteral("playlistCurrentTime"));
        // The event loop has not turned yet, and the server answers from it, so no network time
        // can have arrived.
        QCOMPARE(label->toolTip(), QStringLiteral("Showing the local computer time because NTP is unavailable."));

        QVERIFY(test::waitFor([&] { return label->toolTip() == QStringLiteral("Current time synchronized with pool.ntp.org."); }, 10000));
        const auto shownIn = [&](const char* zone) {
            return test::waitFor([&] {
                const QDateTime ahead = QDateTime::currentDateTimeUtc().addMSecs(kAheadMs).toTimeZone(QTimeZone(zone));
                // The label may have been written just before a second boundary, so the text of
                // one second earlier also counts.
                return label->text() == ahead.toString("HH:mm:ss") || label->text() == ahead.addSecs(-1).toString("HH:mm:ss");
            }, 5000);
        };
        QVERIFY2(shownIn("Europe/Berlin"), qPrintable(label->text()));

        // A new zone reaches the clock with the clock settings.
        writeSetting(SettingsKey::TimeZone, QStringLiteral("Asia/Tokyo"));
        panel.applyClockSettings();
        QVERIFY2(shownIn("Asia/Tokyo"), qPrintable(label->text()));
    }
};

QTEST_MAIN(PlaylistPanelClockTest)
#include "tst_playlistpanelclock.moc"
