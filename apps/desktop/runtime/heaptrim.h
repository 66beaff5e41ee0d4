#pragma once

namespace kelmar {

// Sets the C library's heaps up for a long show, before the first thread starts: a few heaps shared
// by all threads, and every block of 256 KiB or more (video frames, their copies) mapped on its own,
// so that it goes back to the system the moment it is freed instead of staying in a heap; a heap
// gives back the free space at its top on its own. Memory then stays flat without a trim, which
// locks the heaps one by one and stalls every thread that allocates meanwhile.
void configureProcessHeaps();

} // namespace kelmar
