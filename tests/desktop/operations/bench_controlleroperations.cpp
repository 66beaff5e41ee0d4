// Times a continuous action through the dispatcher against a direct call of the same handler.
// Not a test: prints nanoseconds per request and the ratios.
#include "operations/controlleroperations.h"
#include "operations/operationlog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>

#include <cstdio>
#include <functional>

using namespace kelmar;

namespace {

// Means are taken over this many calls, so that one reading of the timer, at its own cost, is
// spread thin.
constexpr int kRequests = 10000;
constexpr int kRounds = 20;
// Volatile keeps each handler's store in the program; otherwise the optimiser could remove the
// baseline's work and skew the ratios.
volatile int s_sink = 0;

// The logger drops what debug mode does not let through; this stands in for it.
void dropMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

// Returns the lowest mean of kRounds rounds, because interruptions by the system can only make a
// round slower. The loop index is passed on so that the argument varies.
template <typename F>
double nanosecondsPerCall(F&& call)
{
    // Larger than any real mean, so the first round replaces it.
    double best = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kRequests; ++i)
            call(i);
        best = std::min(best, double(timer.nsecsElapsed()) / kRequests);
    }
    return best;
}

class Receiver : public QObject {
    Q_OBJECT
public:
    // Invokable because the benchmark calls it by its name as a string, which needs the
    // meta-object.
    Q_INVOKABLE void setVolume(int value) { s_sink = value; }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(dropMessages);

    ControllerOperations operations;
    Receiver receiver;
    // Same body as the direct handler below, so the difference between the two times is the
    // dispatcher's own cost.
    operations.bind(ControllerOperations::SetMasterVolume, &receiver, [](int value) { s_sink = value; });
    const std::function<void(int)> direct = [](int value) { s_sink = value; };

    // Values run from 0 down to -959 and start again; i = 961 gives -1.
    const double baseline = nanosecondsPerCall([&](int i) { direct(-(i % 960)); });
    // A direct connection runs the method inside the call, so its store is part of the measured
    // time.
    const double invokeMethod = nanosecondsPerCall(
        [&](int i) { QMetaObject::invokeMethod(&receiver, "setVolume", Qt::DirectConnection, Q_ARG(int, -(i % 960))); });
    kelmar::setOperationDebugRecordsEnabled(false);
    const double debugOff = nanosecondsPerCall(
        [&](int i) { operations.invokeOperationWithInt(ControllerOperations::SetMasterVolume, -(i % 960)); });
    // Same requests as the run before; only the debug switch differs.
    kelmar::setOperationDebugRecordsEnabled(true);
    const double debugFormattedAndDropped = nanosecondsPerCall(
        [&](int i) { operations.invokeOperationWithInt(ControllerOperations::SetMasterVolume, -(i % 960)); });
    kelmar::setOperationDebugRecordsEnabled(false);

    std::printf("baseline std::function call:             %8.1f ns\n", baseline);
    std::printf("QMetaObject::invokeMethod:               %8.1f ns  (%.1fx baseline)\n", invokeMethod,
                invokeMethod / baseline);
    std::printf("invoke(SetMasterVolume), debug off:      %8.1f ns  (%.1fx baseline)\n", debugOff, debugOff / baseline);
    std::printf("invoke, debug lines formatted, dropped:  %8.1f ns  (%.1fx baseline, %.1fx debug off)\n",
                debugFormattedAndDropped, debugFormattedAndDropped / baseline, debugFormattedAndDropped / debugOff);
    return 0;
}

#include "bench_controlleroperations.moc"
