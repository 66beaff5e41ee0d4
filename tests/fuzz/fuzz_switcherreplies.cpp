// libFuzzer entry: each Roland switcher driver takes arbitrary bytes as its peer's replies without
// crashing or growing without bound. The first byte picks the driver and its transport: the
// VR-50HD MK II over TCP, the V-160HD over TCP with its login and Telnet, the V-1HD+ over a pty.
#include "fuzzapplication.h"
#include "switchers/rolandremoteswitcher.h"
#include "switchers/rolandvr50hdlanswitcher.h"

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

constexpr qint32 kV160Hd = 3;
constexpr qint32 kV1HdPlus = 6;

bool failed = false;

void watch(kelmar::SwitcherDevice* device)
{
    failed = false;
    QObject::connect(device, &kelmar::SwitcherDevice::connectionOpened, device, [](bool ok, const QString&) {
        if (!ok)
            failed = true;
    });
}

// Writes the bytes to the device's peer side and runs its events until it has read them or failed.
void feedOverTcp(kelmar::SwitcherDevice* device, QTcpServer* server, const QByteArray& bytes)
{
    watch(device);
    if (!device->open(nullptr) || !server->waitForNewConnection(1000))
        return;
    std::unique_ptr<QTcpSocket> peer(server->nextPendingConnection());
    peer->write(bytes);
    peer->waitForBytesWritten(100);
    int rounds = 0;
    kelmar::fuzz::pumpUntil([&] { return failed || ++rounds > bytes.size() / 1024 + 8; }, 200);
    device->close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kelmar::fuzz::application();
    if (size < 1)
        return 0;
    static QTcpServer* server = [] {
        auto* listener = new QTcpServer;
        listener->listen(QHostAddress::LocalHost, 0);
        return listener;
    }();
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    kelmar::SwitcherConnectionProfile profile;
    profile.host = QStringLiteral("127.0.0.1");
    profile.port = server->serverPort();
    profile.password = QStringLiteral("Qz7!");
    profile.sourceNumber = 2;
    switch (data[0] % 3) {
    case 0: {
        kelmar::RolandVr50HdLanSwitcher device(profile.host, profile.port, true);
        feedOverTcp(&device, server, bytes);
        break;
    }
    case 1: {
        kelmar::RolandRemoteSwitcher device(kV160Hd, profile, true);
        feedOverTcp(&device, server, bytes);
        break;
    }
    default: {
        static int master = -1;
        static int slave = -1;
        static QString name;
        if (master < 0) {
            char path[64] = {};
            if (openpty(&master, &slave, path, nullptr, nullptr) != 0)
                return 0;
            ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
            name = QString::fromLatin1(path).mid(5);
        }
        profile.serialPort = name;
        kelmar::RolandRemoteSwitcher device(kV1HdPlus, profile, true);
        watch(&device);
        if (!device.open(nullptr))
            return 0;
        if (!bytes.isEmpty() && ::write(master, bytes.constData(), size_t(bytes.size())) < 0)
            return 0;
        // The driver polls the port every 10 ms.
        kelmar::fuzz::pumpUntil([] { return failed; }, 25);
        device.close();
        char drain[4096];
        while (::read(master, drain, sizeof drain) > 0) {
        }
        tcflush(slave, TCIFLUSH);
        break;
    }
    }
    return 0;
}
