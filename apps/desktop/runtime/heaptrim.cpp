#include "runtime/heaptrim.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kelmar {

void configureProcessHeaps()
{
#ifdef __GLIBC__
    // By default every allocating thread may get a heap of its own (up to eight per core); the
    // streaming threads each TAKE starts leave their freed memory in them.
    mallopt(M_ARENA_MAX, 4);
    // Fixed, not the library's moving threshold, which rises to the largest block freed so far
    // (up to 32 MiB) and from then on takes frames from the heaps, where their pages stay.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Free space at the top of a heap goes back once it passes this much.
    mallopt(M_TRIM_THRESHOLD, 2 * 1024 * 1024);
#endif
}

} // namespace kelmar
