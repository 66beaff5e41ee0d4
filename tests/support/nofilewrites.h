#pragma once

#include <csignal>

#include <sys/resource.h>

namespace kelmar::test {

// The file size limit at zero: no settings file can be written, not even by root.
class NoFileWrites {
public:
    NoFileWrites()
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = m_saved;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &none);
    }
    ~NoFileWrites() { setrlimit(RLIMIT_FSIZE, &m_saved); }
    NoFileWrites(const NoFileWrites&) = delete;
    NoFileWrites& operator=(const NoFileWrites&) = delete;

private:
    rlimit m_saved{};
};

} // namespace kelmar::test
