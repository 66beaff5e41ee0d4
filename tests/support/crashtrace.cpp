#include "support/crashtrace.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_previous[NSIG];

void writeText(const char* text)
{
    std::size_t length = 0;
    while (text[length])
        ++length;
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, length);
}

void onFatalSignal(int signal, siginfo_t* info, void* context)
{
    writeText("\n=== Frames of the thread that faulted (module+offset for addr2line) ===\n");
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    writeText("=== End of the faulting thread ===\n");
    // The framework's handler runs next, as if it had been called first.
    const struct sigaction& previous = g_previous[signal];
    sigaction(signal, &previous, nullptr);
    if (previous.sa_flags & SA_SIGINFO)
        previous.sa_sigaction(signal, info, context);
    else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN)
        previous.sa_handler(signal);
    // Returning re-runs the faulting instruction (or the abort) under the handler now installed.
}

} // namespace

namespace kelmar::test {

void traceCrashingThread()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The unwinder is loaded now, not inside a handler.
        void* frame[1];
        backtrace(frame, 1);
        struct sigaction action {};
        action.sa_sigaction = onFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int signal : kSignals)
            sigaction(signal, &action, &g_previous[signal]);
    });
}

} // namespace kelmar::test
