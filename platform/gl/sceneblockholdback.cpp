#include "gl/sceneblockholdback.h"

#include "gl/gldevice.h"

#include <QRegularExpression>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <elf.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kelmar::gl {
namespace {

// llvmpipe's scene data block: 64 KB of data, a used count and the next block.
constexpr std::size_t kSceneBlockBytes = 64 * 1024 + 8 + 8;
// A walk takes microseconds, but a walking thread can be preempted for a long while on a busy
// two-core machine. The program's scenes free a few hundred blocks a second, and a scene frees its
// blocks at once, so the ring leaves room for bursts: a full ring gives back its oldest early. At
// most 256 MB is held; the program holds about 20 MB in a show, the four-context test about 120.
constexpr int kCapacity = 4096;
// Blocks given back per turn of the lock: a full ring's worth would not fit a thread's stack.
constexpr int kReleaseBatch = 32;

using FreeFunction = void (*)(void*);
FreeFunction g_free = ::free;
std::size_t g_blockUsable = 0;

struct Held {
    void* block;
    long long at;
};
std::mutex g_mutex;
Held g_ring[kCapacity];
int g_head = 0;
int g_count = 0;
std::atomic<unsigned long long> g_held{0};
std::atomic<unsigned long long> g_released{0};
std::atomic<unsigned long long> g_early{0};
std::atomic<bool> g_active{false};

long long nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void heldFree(void* block)
{
    if (!block)
        return;
    if (malloc_usable_size(block) != g_blockUsable) {
        g_free(block);
        return;
    }
    // Due blocks go back in batches, each freed outside the lock; the new block goes in as soon
    // as the ring has room for it.
    bool inserted = false;
    for (;;) {
        void* release[kReleaseBatch];
        int released = 0;
        int early = 0;
        bool more = false;
        {
            std::lock_guard lock(g_mutex);
            const long long now = nowMs();
            while (g_count > 0 && (g_count == kCapacity || now - g_ring[g_head].at >= kSceneBlockHoldMs)) {
                if (released == kReleaseBatch) {
                    more = true;
                    break;
                }
                if (now - g_ring[g_head].at < kSceneBlockHoldMs)
                    ++early;
                release[released++] = g_ring[g_head].block;
                g_head = (g_head + 1) % kCapacity;
                --g_count;
            }
            if (!inserted && g_count < kCapacity) {
                g_ring[(g_head + g_count) % kCapacity] = {block, now};
                ++g_count;
                inserted = true;
            }
        }
        g_released.fetch_add(static_cast<unsigned long long>(released), std::memory_order_relaxed);
        g_early.fetch_add(static_cast<unsigned long long>(early), std::memory_order_relaxed);
        for (int i = 0; i < released; ++i)
            g_free(release[i]);
        if (inserted && !more)
            break;
    }
    g_held.fetch_add(1, std::memory_order_relaxed);
}

#if defined(__x86_64__)
constexpr unsigned kJumpSlot = R_X86_64_JUMP_SLOT;
constexpr unsigned kGlobDat = R_X86_64_GLOB_DAT;
#elif defined(__aarch64__)
constexpr unsigned kJumpSlot = R_AARCH64_JUMP_SLOT;
constexpr unsigned kGlobDat = R_AARCH64_GLOB_DAT;
#endif

// The Mesa driver: the DRI megadriver, or the gallium library newer releases move it into.
bool isMesaDriver(const char* path)
{
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    const std::size_t length = std::strlen(name);
    return (length > 7 && std::strcmp(name + length - 7, "_dri.so") == 0) || std::strncmp(name, "libgallium", 10) == 0;
}

#if defined(__x86_64__) || defined(__aarch64__)
// Points the object's relocated "free" slots at heldFree; counts the slots.
int patchObject(const dl_phdr_info* info)
{
    const ElfW(Addr) base = info->dlpi_addr;
    const ElfW(Dyn)* dynamic = nullptr;
    ElfW(Addr) relroStart = 0;
    ElfW(Addr) relroEnd = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(base + header.p_vaddr);
        else if (header.p_type == PT_GNU_RELRO) {
            relroStart = base + header.p_vaddr;
            relroEnd = relroStart + header.p_memsz;
        }
    }
    if (!dynamic)
        return 0;
    // The loader rewrites these addresses in place on most targets; where it does not they are
    // still relative to the object.
    auto absolute = [base](ElfW(Addr) address) { return address < base ? address + base : address; };
    const ElfW(Sym)* symbols = nullptr;
    const char* strings = nullptr;
    const ElfW(Rela)* tables[2] = {nullptr, nullptr};
    std::size_t sizes[2] = {0, 0};
    bool pltIsRela = true;
    for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        switch (entry->d_tag) {
        case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(absolute(entry->d_un.d_ptr)); break;
        case DT_STRTAB: strings = reinterpret_cast<const char*>(absolute(entry->d_un.d_ptr)); break;
        case DT_JMPREL: tables[0] = reinterpret_cast<const ElfW(Rela)*>(absolute(entry->d_un.d_ptr)); break;
        case DT_PLTRELSZ: sizes[0] = entry->d_un.d_val; break;
        case DT_PLTREL: pltIsRela = entry->d_un.d_val == DT_RELA; break;
        case DT_RELA: tables[1] = reinterpret_cast<const ElfW(Rela)*>(absolute(entry->d_un.d_ptr)); break;
        case DT_RELASZ: sizes[1] = entry->d_un.d_val; break;
        default: break;
        }
    }
    if (!symbols || !strings || !pltIsRela)
        return 0;
    const long page = sysconf(_SC_PAGESIZE);
    int patched = 0;
    for (int t = 0; t < 2; ++t) {
        if (!tables[t])
            continue;
        for (std::size_t i = 0; i < sizes[t] / sizeof(ElfW(Rela)); ++i) {
            const ElfW(Rela)& relocation = tables[t][i];
            const unsigned type = ELF64_R_TYPE(relocation.r_info);
            if (type != kJumpSlot && type != kGlobDat)
                continue;
            if (std::strcmp(strings + symbols[ELF64_R_SYM(relocation.r_info)].st_name, "free") != 0)
                continue;
            const ElfW(Addr) slot = base + relocation.r_offset;
            const bool readOnly = slot >= relroStart && slot < relroEnd;
            void* pageStart = reinterpret_cast<void*>(slot & ~static_cast<ElfW(Addr)>(page - 1));
            if (readOnly && mprotect(pageStart, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE) != 0)
                continue;
            __atomic_store_n(reinterpret_cast<FreeFunction*>(slot), &heldFree, __ATOMIC_RELEASE);
            if (readOnly)
                mprotect(pageStart, static_cast<std::size_t>(page), PROT_READ);
            ++patched;
        }
    }
    return patched;
}
#endif

} // namespace

bool rendererWalksScenesUnlocked(const RendererInfo& renderer)
{
    if (!renderer.renderer.contains(QLatin1String("llvmpipe"), Qt::CaseInsensitive))
        return false;
    static const QRegularExpression mesa(QStringLiteral("Mesa (\\d+)\\."));
    const QRegularExpressionMatch match = mesa.match(renderer.version);
    return match.hasMatch() && match.captured(1).toInt() < 25;
}

bool holdBackSceneBlocks(const char** reason)
{
    static std::mutex once;
    std::lock_guard lock(once);
    if (g_active.load())
        return true;
#if defined(__x86_64__) || defined(__aarch64__)
    void* probe = std::malloc(kSceneBlockBytes);
    g_blockUsable = malloc_usable_size(probe);
    std::free(probe);
    int patched = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (info->dlpi_name && isMesaDriver(info->dlpi_name))
                *static_cast<int*>(data) += patchObject(info);
            return 0;
        },
        &patched);
    if (patched == 0) {
        if (reason)
            *reason = "no loaded Mesa driver calls free through a relocated slot";
        return false;
    }
    g_active.store(true);
    return true;
#else
    if (reason)
        *reason = "not built for this processor";
    return false;
#endif
}

bool sceneBlocksHeldBack()
{
    return g_active.load();
}

SceneBlockCounts sceneBlockCounts()
{
    return {g_held.load(std::memory_order_relaxed), g_released.load(std::memory_order_relaxed),
            g_early.load(std::memory_order_relaxed)};
}

} // namespace kelmar::gl
