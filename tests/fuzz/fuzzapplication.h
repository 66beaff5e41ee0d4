#pragma once

#include "tests/support/waitfor.h"

#include <QCoreApplication>

#include <functional>

// The one application object of a fuzz process, made on first use, and an event pump bounded in time.
namespace kelmar::fuzz {

inline QCoreApplication* application()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return app;
}

// Runs events until done() or the deadline; false on the deadline.
inline bool pumpUntil(const std::function<bool()>& done, int milliseconds)
{
    return kelmar::test::waitFor(done, milliseconds, 0);
}

} // namespace kelmar::fuzz
