// From an ON AIR change to the program command on the wire: through the switcher controller and
// its worker thread to a VR-50HD MK II on loopback, against a QTcpSocket written directly on the
// main thread to a peer of the same kind. A benchmark, not a test: run it by hand
// (build/tests/bin/bench_switcherlatency [rounds]).
#include "support/vr50hdpeer.h"
#include "switchers/switchercontroller.h"
#include "switchertestplayout.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace kelmar;

namespace {

// Runs the loop until the peer holds count program commands; false after 5 s.
bool waitForPrograms(const test::Vr50HdPeer& device, int count)
{
    QElapsedTimer limit;
    limit.start();
    while (device.commandsStartingWith("PGM:").size() < count) {
        if (limit.hasExpired(5000))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

// Microseconds from each send to its command at the peer.
std::vector<double> measure(const test::Vr50HdPeer& device, int rounds, const std::function<void()>& send)
{
    std::vector<double> samples;
    const int before = int(device.commandsStartingWith("PGM:").size());
    for (int i = 1; i <= rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        send();
        if (!waitForPrograms(device, before + i))
            break;
        samples.push_back(double(clock.nsecsElapsed()) / 1000.0);
    }
    return samples;
}

double percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, size_t(p * double(samples.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    QTemporaryDir folder;
    qputenv("KELMAR_SWITCHER_SETTINGS_FILE", folder.filePath("switcher.ini").toUtf8());

    test::Vr50HdPeer switcherPeer;
    SwitcherControlSettings settings = test::vr50HdSettings(switcherPeer.peer.port());
    settings.vr50HdTakeProgramWhenOnAir = true;
    writeSwitcherControlSettings(settings);
    test::SwitcherTestPlayout playout;
    SwitcherController controller(&playout);
    QElapsedTimer ready;
    ready.start();
    while (!controller.isConnectionReady() && !ready.hasExpired(10000))
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (!controller.isConnectionReady()) {
        std::fprintf(stderr, "the switcher did not connect: %s\n", qPrintable(controller.connectionDetail()));
        return 1;
    }

    test::Vr50HdPeer directPeer;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), directPeer.peer.port());
    if (!socket.waitForConnected(5000) || !directPeer.peer.waitForConnection()) {
        std::fprintf(stderr, "the direct peer did not connect\n");
        return 1;
    }

    const std::vector<double> worker = measure(switcherPeer, rounds, [&] { emit playout.onAirChanged(true); });
    const std::vector<double> direct = measure(directPeer, rounds, [&] {
        socket.write("\x02PGM:2;");
        socket.flush();
    });
    controller.shutdown();

    const double workerP50 = percentile(worker, 0.50), workerP99 = percentile(worker, 0.99);
    const double directP50 = percentile(direct, 0.50), directP99 = percentile(direct, 0.99);
    std::printf("rounds: %zu through the worker, %zu direct\n", worker.size(), direct.size());
    std::printf("onAirChanged -> PGM on the wire, through the worker: p50 %.1f us, p99 %.1f us\n", workerP50, workerP99);
    std::printf("QTcpSocket write on the main thread (baseline):      p50 %.1f us, p99 %.1f us\n", directP50, directP99);
    std::printf("ratio to the baseline: p50 %.2f, p99 %.2f\n", directP50 > 0 ? workerP50 / directP50 : 0.0,
                directP99 > 0 ? workerP99 / directP99 : 0.0);
    return worker.size() == size_t(rounds) && direct.size() == size_t(rounds) ? 0 : 1;
}
