#pragma once

#include <functional>
#include <string>

struct pa_context;
struct pa_mainloop;
struct pa_operation;

namespace kelmar::platform {

// One client connection to the PulseAudio server (PipeWire's pulse server answers it too) on a
// main loop of its own, driven by the thread that owns it. PULSE_SERVER is honoured; a server is
// never spawned.
class PulseConnection {
public:
    PulseConnection();
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // False when no main loop could be made.
    bool isValid() const { return m_loop != nullptr; }

    // Connects and waits until the context is ready; false with the server's text on failure.
    bool connect(const char* clientName, int timeoutMs, std::string* error);

    // Runs the loop until done() holds; false on the time limit (below 0: none), a lost server
    // or a failing loop.
    bool runUntil(const std::function<bool()>& done, int timeoutMs);

    // Runs the loop until the operation is done, then releases it; false as runUntil.
    bool wait(pa_operation* operation, int timeoutMs);

    // The server's text for the context's last error.
    std::string lastError() const;

    pa_mainloop* mainloop() const { return m_loop; }
    pa_context* context() const { return m_context; }

private:
    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};

} // namespace kelmar::platform
