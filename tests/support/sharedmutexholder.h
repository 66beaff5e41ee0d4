#pragma once

// A shared mutex held by another process, the way a reader of a shared block holds it. Header
// only: the suites that use it link the shared memory layer themselves.
#include "shm/sharedmutex.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace kelmar::test {

// A child process that takes the mutex and keeps it until it is killed; its pid once it holds
// it, -1 when it could not.
inline pid_t holdSharedMutexInChild(const std::string& name)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        std::unique_ptr<platform::SharedMutex> mutex;
        if (platform::SharedMutex::open(name, &mutex) != platform::SharedMemory::OpenResult::Opened
            || !platform::isHeld(mutex->lock()))
            _exit(2);
        const char byte = 1;
        if (write(ready[1], &byte, 1) != 1)
            _exit(3);
        for (;;)
            pause();
    }
    close(ready[1]);
    char byte = 0;
    const bool held = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!held) {
        waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

// Kills the holder while it holds the mutex, leaving it abandoned.
inline void killSharedMutexHolder(pid_t child)
{
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

} // namespace kelmar::test
