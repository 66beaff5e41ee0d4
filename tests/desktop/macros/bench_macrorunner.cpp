// How late wait-until steps are dispatched while the main thread is busy with repaints and timers,
// against a bare 25 ms precise timer in the same event loop: for each scheduled time, the first tick
// of that timer at or after it. Both poll every 25 ms, so about half a tick of lateness is inherent;
// the ratio shows what the runner adds. A benchmark, not a test.
//
//   bench_macrorunner [steps]   (default 60 steps, 150 ms apart)

#include "macros/macrorunner.h"
#include "operations/controlleroperations.h"
#include "playlist/playlistmodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace kelmar;

namespace {
// Reads the system clock, not a monotonic one, because the scheduled times are wall-clock
// QDateTime values and lateness is the difference between the two.
qint64 wallMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Spins instead of sleeping, so the calling thread stays occupied and can deliver no events
// meanwhile. The volatile sink keeps the additions from being optimised away.
void burn(int microseconds)
{
    QElapsedTimer timer;
    timer.start();
    volatile double sink = 0;
    while (timer.nsecsElapsed() < qint64(microseconds) * 1000)
        sink = sink + 1.0;
}

// Repaints itself as fast as the event loop lets it, with enough drawing to cost something.
class BusyCanvas : public QWidget
{
public:
    BusyCanvas() { resize(1280, 720); }
    int frames() const { return m_frame; }

protected:
    // The closing update() only queues the next repaint, so control returns to the event loop
    // between frames and the timers still get their turn.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        for (int i = 0; i < 400; ++i) {
            painter.setPen(QColor::fromHsv((i * 7 + m_frame) % 360, 200, 220));
            painter.drawLine((i * 37 + m_frame) % width(), 0, (i * 53) % width(), height());
        }
        painter.drawText(rect(), Qt::AlignCenter, QString::number(m_frame++));
        update();
    }

private:
    int m_frame = 0;
};

// Picks the nearest rank without interpolating. With 60 values, 0.5 gives index 30 and 0.99 gives
// int(58.91) = 58. The vector is taken by value, so sorting leaves the caller's order alone.
double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
    return values[index];
}
} // namespace

int main(int argc, char **argv)
{
    // Has to come before QApplication, whose constructor chooses the platform plugin. A platform
    // already set in the environment is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const int steps = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    constexpr int spacingMs = 150;

    BusyCanvas canvas;
    canvas.show();
    // The intervals share no common factor, so the timeouts keep shifting against each other. At
    // 2.5 ms each they ask for about 92% of the main thread before any painting.
    for (const int interval : {7, 11, 13, 17}) {
        auto *timer = new QTimer(&app);
        QObject::connect(timer, &QTimer::timeout, [] { burn(2500); });
        timer->start(interval);
    }

    PlaylistModel model;
    ControllerOperations operations;
    MacroRunner runner(&model, &operations, {});
    MacroDefinition macro;
    macro.name = QStringLiteral("Bench");
    // The 500 ms lead keeps the first step in the future while the rest is set up and the runner
    // starts.
    const QDateTime first = QDateTime::currentDateTime().addMSecs(500);
    std::vector<qint64> due;
    for (int i = 0; i < steps; ++i) {
        MacroStep step;
        step.type = MacroStepType::WaitUntil;
        step.scheduledAt = first.addMSecs(qint64(i) * spacingMs);
        macro.steps.append(step);
        // Milliseconds become microseconds to match wallMicroseconds(). Entry i belongs to step i,
        // which the log handler relies on.
        due.push_back(step.scheduledAt.toMSecsSinceEpoch() * 1000);
    }

    std::vector<double> runnerLateness;
    // Dispatch is recognised by the end of the log line, and the current index must still name the
    // finished step at that moment. If the wording changes, no samples arrive and percentile()
    // reports 0.
    QObject::connect(&runner, &MacroRunner::logAdded, [&](const QString &line) {
        if (line.endsWith(QString::fromUtf8("ステップ完了 / Step completed"))) {
            const size_t index = size_t(runner.currentStepIndex());
            runnerLateness.push_back(double(wallMicroseconds() - due[index]) / 1000.0);
        }
    });
    std::vector<qint64> ticks;
    QTimer bare;
    bare.setTimerType(Qt::PreciseTimer);
    bare.setInterval(25);
    QObject::connect(&bare, &QTimer::timeout, [&] { ticks.push_back(wallMicroseconds()); });
    // Quits on failure as well as on completion, so the state is checked again after exec().
    QObject::connect(&runner, &MacroRunner::stateChanged, [&] {
        if (!runner.isActive())
            app.quit();
    });

    bare.start();
    if (!runner.start(macro)) {
        std::fprintf(stderr, "the macro did not start: %s\n", qPrintable(runner.statusText()));
        return 1;
    }
    app.exec();
    if (runner.state() != MacroRunner::Completed) {
        std::fprintf(stderr, "the run ended in %s\n", qPrintable(runner.statusText()));
        return 1;
    }

    std::vector<double> bareLateness;
    for (const qint64 at : due) {
        // Ticks were appended in time order, as the binary search needs. A step due at 1000 ms
        // with ticks at 990 and 1015 counts as 15 ms late; one with no later tick is left out.
        const auto tick = std::lower_bound(ticks.begin(), ticks.end(), at);
        if (tick != ticks.end())
            bareLateness.push_back(double(*tick - at) / 1000.0);
    }
    const double runnerP50 = percentile(runnerLateness, 0.5), runnerP99 = percentile(runnerLateness, 0.99);
    const double bareP50 = percentile(bareLateness, 0.5), bareP99 = percentile(bareLateness, 0.99);
    std::printf("wait-until dispatch lateness with the main thread busy (%zu steps, %d ms apart, %d repaints)\n",
                runnerLateness.size(), spacingMs, canvas.frames());
    std::printf("  macro runner:              p50 %7.2f ms   p99 %7.2f ms\n", runnerP50, runnerP99);
    std::printf("  bare 25 ms PreciseTimer:   p50 %7.2f ms   p99 %7.2f ms\n", bareP50, bareP99);
    std::printf("  ratio runner / bare:       p50 %7.2f      p99 %7.2f\n", bareP50 > 0 ? runnerP50 / bareP50 : 0.0,
                bareP99 > 0 ? runnerP99 / bareP99 : 0.0);
    return 0;
}
