/*
 * Wraps a PulseAudio context and its main loop so that asynchronous calls can be waited for in
 * line. connect and wait both rest on runUntil, which turns the loop on the calling thread until a
 * condition holds. Callbacks therefore run inside these calls, and connect must come before any
 * operation on the context.
 */
#include "audio/pulseconnection.h"

#include <pulse/pulseaudio.h>

#include <chrono>

namespace kelmar::platform {

PulseConnection::PulseConnection() : m_loop(pa_mainloop_new()) {}

PulseConnection::~PulseConnection()
{
    // The context uses the loop's API, so it must go before the loop is freed.
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    if (m_loop)
        pa_mainloop_free(m_loop);
}

bool PulseConnection::connect(const char* clientName, int timeoutMs, std::string* error)
{
    if (!m_loop) {
        *error = "no main loop";
        return false;
    }
    m_context = pa_context_new(pa_mainloop_get_api(m_loop), clientName);
    if (!m_context) {
        *error = "no context";
        return false;
    }
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        *error = lastError();
        return false;
    }
    const bool settled = runUntil([this] {
        const pa_context_state_t state = pa_context_get_state(m_context);
        // A failed state also ends the wait, so the caller gets the server's text and not a
        // timeout.
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    }, timeoutMs);
    if (settled && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        return true;
    *error = settled ? lastError() : std::string("connection timed out");
    return false;
}

bool PulseConnection::runUntil(const std::function<bool()>& done, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (m_context && !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
            return false;
        int waitMs = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // The cast drops fractions, so less than 1 ms left already counts as expired.
            if (left <= 0)
                return false;
            waitMs = int(left);
        }
        // The library takes microseconds here, so 5000 ms become 5000000; -1 waits without limit.
        if (pa_mainloop_prepare(m_loop, waitMs >= 0 ? waitMs * 1000 : -1) < 0 || pa_mainloop_poll(m_loop) < 0 ||
            pa_mainloop_dispatch(m_loop) < 0)
            return false;
    }
    return true;
}

bool PulseConnection::wait(pa_operation* operation, int timeoutMs)
{
    if (!operation)
        return false;
    const bool done = runUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
                               timeoutMs);
    // Cancelling keeps the callback from firing later, when the caller's result variable may no
    // longer exist.
    if (!done)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

std::string PulseConnection::lastError() const
{
    return m_context ? pa_strerror(pa_context_errno(m_context)) : std::string("no context");
}

} // namespace kelmar::platform
