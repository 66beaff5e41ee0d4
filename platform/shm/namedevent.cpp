/*
 * Carries an event between processes on the count of a named POSIX semaphore. Either handle,
 * created or opened, can post, wait or drain, and the count is the only signalling state, so two
 * signals before any wait let two waits through. Only the handle from create owns the name, which
 * goes at unlinkName or at destruction.
 */
#include "shm/namedevent.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace kelmar::platform {

namespace {
sem_t* sem(void* p)
{
    return static_cast<sem_t*>(p);
}
} // namespace

NamedEvent::NamedEvent(std::string name, void* semaphore, bool owner)
    : m_name(std::move(name)), m_semaphore(semaphore), m_owner(owner)
{
}

NamedEvent::~NamedEvent()
{
    if (m_semaphore)
        sem_close(sem(m_semaphore));
    unlinkName();
}

std::unique_ptr<NamedEvent> NamedEvent::create(const std::string& name, std::string* error)
{
    // The umask could only narrow 0600; the name is refused when it exists, so nobody else's
    // semaphore is ever taken over.
    sem_t* s = sem_open(name.c_str(), O_CREAT | O_EXCL, S_IRUSR | S_IWUSR, 0u);
    if (s == SEM_FAILED) {
        *error = std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<NamedEvent>(new NamedEvent(name, s, true));
}

std::unique_ptr<NamedEvent> NamedEvent::open(const std::string& name, std::string* error)
{
    sem_t* s = sem_open(name.c_str(), 0);
    if (s == SEM_FAILED) {
        *error = std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<NamedEvent>(new NamedEvent(name, s, false));
}

bool NamedEvent::signal()
{
    return sem_post(sem(m_semaphore)) == 0;
}

bool NamedEvent::reset()
{
    // Each pass takes one pending post without blocking. EAGAIN means the count has reached zero,
    // the one ending reported as success.
    while (sem_trywait(sem(m_semaphore)) == 0) {
    }
    return errno == EAGAIN;
}

NamedEvent::Wait NamedEvent::wait(std::int64_t timeoutMs)
{
    if (timeoutMs <= 0) {
        if (sem_trywait(sem(m_semaphore)) == 0)
            return Wait::Signalled;
        return errno == EAGAIN ? Wait::TimedOut : Wait::Failed;
    }
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    // The nanoseconds must stay below one second or the wait is refused, so the excess carries
    // over: 1500 ms from tv_nsec 700000000 gives ns 1200000000, hence 2 s more and tv_nsec
    // 200000000.
    const std::int64_t ns = std::int64_t(until.tv_nsec) + (timeoutMs % 1000) * 1000000;
    until.tv_sec += time_t(timeoutMs / 1000 + ns / 1000000000);
    until.tv_nsec = long(ns % 1000000000);
    for (;;) {
        if (sem_clockwait(sem(m_semaphore), CLOCK_MONOTONIC, &until) == 0)
            return Wait::Signalled;
        // The deadline is absolute, so starting again after a signal handler ran does not lengthen
        // the wait.
        if (errno == EINTR)
            continue;
        return errno == ETIMEDOUT ? Wait::TimedOut : Wait::Failed;
    }
}

void NamedEvent::unlinkName()
{
    if (m_owner)
        sem_unlink(m_name.c_str());
    // Makes the destructor's later call do nothing, so a name someone has since created again is
    // not removed.
    m_owner = false;
}

std::int64_t monotonicNanoseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace kelmar::platform
