#include "shm/mappingguard.h"

#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kelmar::platform {

namespace {

constexpr int kSlotCount = 256;

// Read by the signal handler without a lock: a slot is live while its base is not 0, and its size
// and protection are stored before the base.
struct Slot {
    std::atomic<std::uintptr_t> base{0};
    std::atomic<std::size_t> size{0};
    std::atomic<int> protection{0};
    std::atomic<bool> lost{false};
};

Slot g_slots[kSlotCount];
std::atomic<int> g_live{0};
std::mutex g_registration;
struct sigaction g_previous {};

void onBusError(int number, siginfo_t* info, void* context);

bool isOurs(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == onBusError;
}

// What the process did with SIGBUS before us: that handler, or the default end.
void forward(int number, siginfo_t* info, void* context)
{
    const struct sigaction previous = g_previous;
    const bool handler = (previous.sa_flags & SA_SIGINFO)
        ? previous.sa_sigaction != nullptr
        : previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN;
    if (!handler || (previous.sa_flags & SA_RESETHAND)) {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(number, &fallback, nullptr);
    }
    if (!handler) {
        // Delivered once this handler returns: the end the system would have given.
        raise(number);
        return;
    }
    if (previous.sa_flags & SA_SIGINFO)
        previous.sa_sigaction(number, info, context);
    else
        previous.sa_handler(number);
}

void onBusError(int number, siginfo_t* info, void* context)
{
    // Only faults the kernel raised name an address; a SIGBUS sent by a process goes on as before.
    if (info && info->si_code > 0 && g_live.load() > 0) {
        const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        for (Slot& slot : g_slots) {
            const std::uintptr_t base = slot.base.load();
            const std::size_t size = slot.size.load();
            if (base == 0 || address < base || address - base >= size)
                continue;
            void* zeros = mmap(reinterpret_cast<void*>(base), size, slot.protection.load(),
                               MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (zeros == MAP_FAILED)
                break;
            slot.lost.store(true);
            return; // the access is made again, on the zero pages
        }
    }
    forward(number, info, context);
}

// Ours stays first even when someone installed a handler after us (it is then the one forwarded to).
void installHandler()
{
    struct sigaction current {};
    if (sigaction(SIGBUS, nullptr, &current) == 0 && isOurs(current))
        return;
    struct sigaction mine {};
    mine.sa_sigaction = onBusError;
    mine.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&mine.sa_mask);
    struct sigaction previous {};
    if (sigaction(SIGBUS, &mine, &previous) == 0)
        g_previous = previous;
}

// A library that is unloaded gives the signal back to whoever had it before.
struct HandlerRelease {
    ~HandlerRelease()
    {
        const std::lock_guard lock(g_registration);
        struct sigaction current {};
        if (g_live.load() == 0 && sigaction(SIGBUS, nullptr, &current) == 0 && isOurs(current))
            sigaction(SIGBUS, &g_previous, nullptr);
    }
} g_handlerRelease;

} // namespace

MappingGuard::MappingGuard(void* base, std::size_t size, bool writable)
{
    if (!base || size == 0)
        return;
    const std::lock_guard lock(g_registration);
    installHandler();
    for (int i = 0; i < kSlotCount; ++i) {
        Slot& slot = g_slots[i];
        if (slot.base.load() != 0)
            continue;
        slot.size.store(size);
        slot.protection.store(writable ? PROT_READ | PROT_WRITE : PROT_READ);
        slot.lost.store(false);
        slot.base.store(reinterpret_cast<std::uintptr_t>(base));
        g_live.fetch_add(1);
        m_slot = i;
        return;
    }
}

MappingGuard::~MappingGuard()
{
    if (m_slot < 0)
        return;
    const std::lock_guard lock(g_registration);
    g_slots[m_slot].base.store(0);
    g_live.fetch_sub(1);
}

bool MappingGuard::isLost() const
{
    return m_slot >= 0 && g_slots[m_slot].lost.load();
}

} // namespace kelmar::platform
