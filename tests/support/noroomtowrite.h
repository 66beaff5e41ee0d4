#pragma once

#include <csignal>

#include <sys/resource.h>

namespace kelmar::test {

// While it lives, no file of the process grows past a few bytes (writes fail with EFBIG), as on a
// full disk; an unprivileged process can do this where it cannot mount a small file system.
class NoRoomToWrite {
public:
    NoRoomToWrite()
    {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit tiny = m_previous;
        tiny.rlim_cur = 8;
        ::setrlimit(RLIMIT_FSIZE, &tiny);
    }
    ~NoRoomToWrite() { ::setrlimit(RLIMIT_FSIZE, &m_previous); }
    NoRoomToWrite(const NoRoomToWrite&) = delete;
    NoRoomToWrite& operator=(const NoRoomToWrite&) = delete;

private:
    rlimit m_previous{};
};

} // namespace kelmar::test
