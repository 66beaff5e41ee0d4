#pragma once

// The host's end of the shared block: it opens the block and both events that the controller
// made, and answers every request on its own audio thread.

#include "shm/vstblock.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace kelmar::platform {
class SharedMemory;
class NamedEvent;
} // namespace kelmar::platform

namespace kelmar::addon {

class BlockServer {
public:
    using Process = std::function<void(const float* in, float* out, uint32_t frames)>;

    BlockServer();
    ~BlockServer();

    bool open(const QString& blockName, QString* error);
    vstblock::Block* block() const { return m_block; }
    // Warms the processing up, marks the block ready and starts answering requests.
    void start(Process process);
    void stop();

private:
    void serve();

    std::unique_ptr<platform::SharedMemory> m_memory;
    std::unique_ptr<platform::NamedEvent> m_request;
    std::unique_ptr<platform::NamedEvent> m_response;
    vstblock::Block* m_block = nullptr;
    Process m_process;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace kelmar::addon
