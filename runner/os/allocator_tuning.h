#pragma once

// Allocator settings of the whole process, made before anything else allocates.

#include <malloc.h>

namespace mirvo {

// glibc hands every block above a moving threshold (128 KiB at first) to a fresh mmap and gives
// the top of the heap back to the system as soon as 128 KiB of it are free. A subscription of
// 100,000 links builds a result of over 100 MB in blocks of every size, so with those defaults
// each refresh found most of its memory given back and faulted every page in again, which made
// large subscriptions slower per link than small ones (about twice, measured). With mmap kept
// for blocks of 32 MiB and more (the highest threshold glibc accepts) and up to 256 MiB of free
// heap kept, a refresh reuses what the last one freed. What is kept never exceeds the largest
// parse's own peak.
inline void tuneAllocatorForLargeSubscriptions()
{
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
}

} // namespace mirvo
