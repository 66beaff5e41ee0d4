// A page step of a live PDF session whose target is already cached, timed from the request to the
// collected outcome, against one bare QPdfDocument::render of the page at the size the session
// renders it. Needs an X server for the session's GL sink (a private one is started). Run by hand.
#include "documents/pdfsourcesessionmanager.h"
#include "support/generatedpdf.h"
#include "support/xvfbserver.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPdfDocument>
#include <QTemporaryDir>
#include <QThread>

#include <gst/gst.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kelmar;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    kelmar::test::startXvfbForQt();
    QGuiApplication app(argc, argv);
    gst_init(&argc, &argv);
    QTemporaryDir dir;
    const QString path = dir.filePath("steps.pdf");
    kelmar::test::writeSolidPdf(path, QSizeF(960, 540), 40, {Qt::red, Qt::green, Qt::blue});

    std::vector<double> renders;
    QPdfDocument document;
    document.load(path);
    for (int page = 0; page < 20; ++page) {
        QElapsedTimer timer;
        timer.start();
        const QImage image = document.render(page, QSize(1920, 1080));
        renders.push_back(timer.nsecsElapsed() / 1e6);
        if (image.isNull()) {
            std::fprintf(stderr, "bench_pdfpagestep: cannot run: page %d of the generated PDF did not render\n", page);
            return 1;
        }
    }

    PdfSourceSessionManager manager(1920, 1080);
    QString error;
    if (!manager.startSession(0, path, &error)) {
        std::fprintf(stderr, "bench_pdfpagestep: cannot run: the PDF session did not start: %s\n", qPrintable(error));
        return 1;
    }
    QElapsedTimer started;
    started.start();
    while (!manager.isDeckRunning(0) && started.elapsed() < 20000)
        QThread::msleep(5);
    if (!manager.isDeckRunning(0)) {
        std::fprintf(stderr, "the session did not start\n");
        return 1;
    }
    std::vector<double> steps;
    for (int i = 0; i < 20; ++i) {
        QThread::msleep(100); // the neighbour page is cached meanwhile
        QElapsedTimer timer;
        timer.start();
        while (manager.nextPage(0).status == int(DocumentStepStatus::Pending))
            QThread::usleep(200);
        steps.push_back(timer.nsecsElapsed() / 1e6);
    }
    manager.beginShutdown();
    while (!manager.isShutdownComplete())
        QThread::msleep(5);
    const double step = median(steps);
    const double render = median(renders);
    std::printf("cached page step: %.2f ms (median of %zu)\n", step, steps.size());
    std::printf("bare QPdfDocument::render 1920x1080: %.2f ms (median of %zu)\n", render, renders.size());
    std::printf("ratio step/render: %.2f\n", render > 0 ? step / render : 0.0);
    return 0;
}
