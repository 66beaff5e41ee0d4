// kelmar-test-shrinker <path> <short size> <full size> [<path> <short size> <full size>...]
// A second process that cuts files short and gives them their size back, over and over: what shared
// memory and mapped files meet when another program of the user shrinks them. It prints "SHRINKING"
// after the first cut, ends on SIGTERM, when its parent ends or after a minute, and leaves every file
// at its full size.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;

void onTerm(int)
{
    g_stop = 1;
}

struct Target {
    int fd = -1;
    off_t shortSize = 0;
    off_t fullSize = 0;
};

void pause(long microseconds)
{
    timespec ts{0, microseconds * 1000};
    nanosleep(&ts, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || (argc - 1) % 3 != 0) {
        std::fputs("usage: kelmar-test-shrinker <path> <short size> <full size> [...]\n", stderr);
        return 2;
    }
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    struct sigaction action {};
    action.sa_handler = onTerm;
    sigaction(SIGTERM, &action, nullptr);
    std::vector<Target> targets;
    for (int i = 1; i + 2 < argc; i += 3) {
        Target target;
        target.fd = open(argv[i], O_RDWR | O_CLOEXEC);
        target.shortSize = off_t(std::strtoll(argv[i + 1], nullptr, 10));
        target.fullSize = off_t(std::strtoll(argv[i + 2], nullptr, 10));
        if (target.fd < 0) {
            std::perror(argv[i]);
            return 1;
        }
        targets.push_back(target);
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool told = false;
    srand(unsigned(getpid()));
    while (!g_stop) {
        for (const Target& target : targets)
            (void)!ftruncate(target.fd, target.shortSize);
        if (!told) {
            std::puts("SHRINKING");
            std::fflush(stdout);
            told = true;
        }
        pause(100 + rand() % 600);
        for (const Target& target : targets)
            (void)!ftruncate(target.fd, target.fullSize);
        pause(100 + rand() % 600);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > 60)
            break;
    }
    for (const Target& target : targets)
        (void)!ftruncate(target.fd, target.fullSize);
    return 0;
}
