/*
 * Tests the shared memory mutex and the clean-up of shared objects against the real /dev/shm and
 * real child processes. Objects get names that carry this process's id, so runs side by side do
 * not meet. The tests look at an object in two ways: through the classes' own results, and through
 * the mode of its file. A child that is killed while it holds the mutex, and one that ends at
 * once, stand in for crashed programs.
 */
#include "shm/sharedmutex.h"
#include "support/sharedmutexholder.h"

#include <QtTest>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using kelmar::platform::SharedMemory;
using kelmar::platform::SharedMutex;

namespace {

std::string uniqueName(const char* what)
{
    return QStringLiteral("/kelmar-test-%1-%2-%3").arg(getpid()).arg(QLatin1String(what)).arg(qint64(rand())).toStdString();
}


// Gives the permission bits of the object's file, or 0 when it cannot be read, which the tests
// take as "gone". The name brings its own leading slash.
mode_t modeOf(const std::string& name)
{
    struct stat info{};
    if (stat(("/dev/shm" + name).c_str(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}

} // namespace

class SharedMutexTest : public QObject {
    Q_OBJECT

private slots:
    void objectsAreNewAndPrivate()
    {
        // With no umask the mode 0600 must come from create() itself. The mask holds for the whole
        // process, so it is put back before the first check, which would leave the function on
        // failure.
        const mode_t previous = umask(0);
        const std::string name = uniqueName("mutex");
        std::string error;
        auto mutex = SharedMutex::create(name, &error);
        umask(previous);
        QVERIFY2(mutex, error.c_str());
        QCOMPARE(modeOf(name), mode_t(0600));
        // A name that exists is never taken over, whoever made it.
        QVERIFY(!SharedMutex::create(name, &error));
        QVERIFY(!error.empty());
        // Memory and mutexes share one set of names, so a mutex also blocks plain memory of the
        // same name.
        QVERIFY(!SharedMemory::create(name, 128, &error));
        mutex.reset();
        QCOMPARE(modeOf(name), mode_t(0)); // the creator removes its name
    }

    void openerSeesOnlyAFinishedMutex()
    {
        const std::string name = uniqueName("half");
        std::string error;
        auto memory = SharedMemory::create(name, 128, &error); // made, never set up as a mutex
        QVERIFY(memory);
        std::unique_ptr<SharedMutex> mutex;
        // An object that exists but is not set up must look the same to an opener as one that does
        // not exist, so nobody locks a half-made mutex.
        QCOMPARE(SharedMutex::open(name, &mutex), SharedMemory::OpenResult::Missing);
        QCOMPARE(SharedMutex::open(uniqueName("none"), &mutex), SharedMemory::OpenResult::Missing);
    }

    void tryLockNeverWaitsAndTakesAnAbandonedMutex()
    {
        const std::string name = uniqueName("held");
        std::string error;
        auto mutex = SharedMutex::create(name, &error);
        QVERIFY(mutex);
        QCOMPARE(mutex->tryLock(), SharedMutex::Lock::Acquired);
        mutex->unlock();

        const pid_t holder = kelmar::test::holdSharedMutexInChild(name);
        QVERIFY(holder > 0);
        QCOMPARE(mutex->tryLock(), SharedMutex::Lock::Busy);
        // The child dies without unlocking. The next tryLock() does take the mutex, but says
        // Abandoned, so the taker knows that the data it guards may be half written.
        kelmar::test::killSharedMutexHolder(holder);
        QCOMPARE(mutex->tryLock(), SharedMutex::Lock::Abandoned);
        mutex->unlock();
        // Made consistent by the taker: later takers find it ordinary again.
        QCOMPARE(mutex->tryLock(), SharedMutex::Lock::Acquired);
        mutex->unlock();
    }

    void staleObjectsOfEndedProcessesGo()
    {
        const pid_t ended = fork();
        if (ended == 0)
            _exit(0);
        // Until it is waited for, an ended child keeps its process id and would still count as
        // existing.
        waitpid(ended, nullptr, 0);
        // The prefix holds this process's id, so the removal reaches just the objects of this run.
        // If this process were 500 and the child 731, the dead name would be
        // "/kelmar-stale-500-731-a".
        const std::string prefix = QStringLiteral("kelmar-stale-%1-").arg(getpid()).toStdString();
        const std::string dead = "/" + prefix + std::to_string(ended) + "-a";
        // The parent serves as a process that runs but is not this one.
        const std::string alive = "/" + prefix + std::to_string(getppid()) + "-b";
        const std::string own = "/" + prefix + std::to_string(getpid()) + "-c";
        const std::string noPid = "/" + prefix + "x-d";
        std::string error;
        // Keeps the four objects alive until the test ends, so a name that goes before then was
        // taken by the removal call.
        std::vector<std::unique_ptr<SharedMemory>> kept;
        for (const std::string& name : {dead, alive, own, noPid}) {
            kept.push_back(SharedMemory::create(name, 64, &error));
            QVERIFY2(kept.back(), error.c_str());
        }
        QCOMPARE(kelmar::platform::removeStaleSharedObjects(prefix), 1);
        QCOMPARE(modeOf(dead), mode_t(0));
        QCOMPARE(modeOf(alive), mode_t(0600));
        QCOMPARE(modeOf(own), mode_t(0600));
        QCOMPARE(modeOf(noPid), mode_t(0600));
    }

    void monotonicMillisecondsAdvance()
    {
        const std::uint64_t first = kelmar::platform::monotonicMilliseconds();
        // Two readings within one millisecond are equal, so this tries again until the clock has
        // moved.
        QTRY_VERIFY(kelmar::platform::monotonicMilliseconds() > first);
    }
};

QTEST_GUILESS_MAIN(SharedMutexTest)
#include "tst_sharedmutex.moc"
