#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace kelmar::test {

// Runs the event loop until the condition holds; false when it still does not after timeoutMs.
// Between turns it sleeps pauseMs, so a waiting suite leaves the cores to the others; a fuzz
// process, alone on its machine, waits without a pause. Header-only: the fuzz targets link no
// test library.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000, int pauseMs = 2)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (pauseMs > 0)
            QThread::msleep(pauseMs);
    }
    return true;
}

} // namespace kelmar::test
