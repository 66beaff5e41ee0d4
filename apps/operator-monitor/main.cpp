// kelmar-operator-monitor <base name> <controller pid> <title>: the Return Monitor window.
#include "operatormonitorpoll.h"
#include "operatormonitorwidget.h"
#include "process/helpercommandline.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <sys/syscall.h>
#include <unistd.h>

using namespace kelmar;


namespace {
constexpr char kUsage[] =
    "Usage: kelmar-operator-monitor <base name> <controller pid> <title>\n"
    "Shows the Return Monitor window of a running KELMAR controller. Started by the controller.\n";
} // namespace

// Exits with 1 for bad arguments or a controller that cannot be opened, 0 when the controller ends
// and 3 when frames stop coming.
int main(int argc, char** argv)
{
    // Before the application object, which needs a display.
    if (const std::optional<int> answered = kelmar::platform::answerHelperCommandLine({kUsage, {}, true}, argc, argv))
        return *answered;
    QApplication app(argc, argv);
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/kelmar/assets/icons/kelmar3/windows/png/KELMAR3_%1x%1.png").arg(size));
    QApplication::setWindowIcon(icon);

    const QStringList arguments = QCoreApplication::arguments();
    // The program name and three arguments, counted after QApplication has taken out the options
    // it handles itself.
    if (arguments.size() != 4)
        return 1;
    const std::optional<std::uint32_t> parent = parseProcessId(arguments.at(2));
    if (!parent)
        return 1;
    OperatorMonitorPoll poll;
    // A process descriptor keeps meaning this one process even if its number is reused, and
    // becomes readable when the process ends, which each poll checks.
    poll.parentFd = int(syscall(SYS_pidfd_open, pid_t(*parent), 0));
    if (poll.parentFd < 0)
        return 1;

    OperatorMonitorWidget widget;
    // Kept as the fallback for presentation data that carries no title.
    poll.commandLineTitle = arguments.at(3);
    widget.setWindowTitle(poll.commandLineTitle);
    widget.resize(960, 540);
    widget.show();

    poll.baseName = arguments.at(1).toStdString();
    poll.infoName = poll.baseName + "-info";
    // The silence limits count from here, so a controller that has not sent a frame yet gets the
    // full waiting time.
    poll.lastFrameTick = kelmar::platform::monotonicMilliseconds();
    poll.lastStatisticsTick = poll.lastFrameTick;
    poll.diagnostics = qEnvironmentVariableIsSet("KELMAR_OPERATOR_MONITOR_DIAGNOSTICS");

    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    // About 60 polls a second.
    timer.setInterval(16);
    // The captured locals outlive the event loop, and the lambda does not run after exec returns.
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        switch (pollSharedMemory(poll, widget, kelmar::platform::monotonicMilliseconds())) {
        case OperatorMonitorStep::ParentEnded:
            QCoreApplication::exit(0);
            timer.stop();
            break;
        case OperatorMonitorStep::NoFrames:
            QCoreApplication::exit(3);
            timer.stop();
            break;
        case OperatorMonitorStep::Continue:
            break;
        }
    });
    timer.start();
    const int result = app.exec();
    poll.frameMemory.reset();
    poll.frameMutex.reset();
    poll.infoMemory.reset();
    poll.infoMutex.reset();
    close(poll.parentFd);
    return result;
}
