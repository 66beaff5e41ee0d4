// The cost of one run-status update of the macro editor on a 10,000-step macro (the runner's
// progress signal, which fires every poll while a step waits) against a plain replacement of the
// same steps in a step table view, in one run. A benchmark, not a test.
//
//   bench_macroeditor [steps] [rounds]   (default 10000 steps, 40 rounds)

#include "macros/ui/macroeditorwindow.h"
#include "macros/macrorunner.h"
#include "macros/ui/macrosteptablemodel.h"
#include "operations/controlleroperations.h"
#include "playlist/playlistmodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kelmar;

namespace {
double medianMicroseconds(std::vector<qint64> nanoseconds)
{
    std::sort(nanoseconds.begin(), nanoseconds.end());
    return nanoseconds[nanoseconds.size() / 2] / 1000.0;
}

template <typename F>
double measure(int rounds, F &&work)
{
    std::vector<qint64> samples;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        samples.push_back(timer.nsecsElapsed());
        QCoreApplication::processEvents();
    }
    return medianMicroseconds(samples);
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int stepCount = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 40;

    PlaylistModel model;
    ControllerOperations operations;
    MacroRunner runner(&model, &operations, {});
    MacroDefinition macro;
    macro.name = QStringLiteral("Long");
    for (int i = 0; i < stepCount; ++i) {
        MacroStep step;
        step.type = i % 2 ? MacroStepType::Delay : MacroStepType::Note;
        step.label = QStringLiteral("Step %1").arg(i + 1);
        macro.steps << step;
    }
    QString error;
    if (!model.setMacros({macro}, &error)) {
        std::fprintf(stderr, "setMacros: %s\n", qPrintable(error));
        return 1;
    }
    MacroEditorWindow window(&model, &runner);
    window.show();
    QCoreApplication::processEvents();
    const double update = measure(rounds, [&] { emit runner.progressChanged(); });

    QTableView view;
    auto *table = new StepTableModel(&model, &view);
    view.setModel(table);
    view.resize(900, 500);
    view.show();
    QCoreApplication::processEvents();
    const double reset = measure(rounds, [&] { table->setSteps(macro.steps); });

    std::printf("steps %d, rounds %d\n", stepCount, rounds);
    std::printf("run-status update: %.1f us (median)\n", update);
    std::printf("plain setSteps:    %.1f us (median)\n", reset);
    std::printf("ratio update / setSteps: %.2f\n", update / reset);
    return 0;
}
