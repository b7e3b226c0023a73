#pragma once

// Allocator settings of the whole process, made before anything else allocates.

#include <malloc.h>

namespace mirvo {

// glibc hands every block above a moving threshold (128 KiB at first) to a fresh mmap and gives
// the top of the heap back to the system as soon as 128 KiB of it are free. A subscription of
// 100,000 links builds a result of over 100 MB in blocks of every size, so with those defaults
// each parse found most of its memory given back and faulted every page in again, which made
// large subscriptions slower per link than small ones (about twice, measured). With mmap kept
// for blocks of 32 MiB and more (the highest threshold glibc accepts) and up to 256 MiB of free
// heap kept, a parse reuses the pages the last one's list left when nothing gave them back
// between. What is kept is given back on purpose where a large list has replaced another:
// after an add, a refresh and a restore of 10,000 servers or more, once the old list and the
// download are gone (releaseFreeHeapAfterServers, app/src/core/heap_prefault.h), so a refreshed
// list holds no more than its first parse; the next large parse makes its memory present again
// in bulk (prefaultHeap).
//
// One heap for every thread: a parse on a worker finds what the last one freed on another (and
// what prefaultHeap made present for it), and the start's workers (QML loading, pictures,
// settings, secrets) keep no arena each: 5 MB less at 10 s after the start, measured on Home.
// The lock they share is taken far less often than the per-thread caches in front of it serve.
inline void tuneAllocatorForLargeSubscriptions()
{
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
}

// Under those settings what the start allocated and freed again stays with the process: the QML
// types it compiled, the pictures it decoded, the settings and secrets read on workers (about
// 9 MB measured on Home before the workers shared the heap). Given back once, when the window
// has settled; later, the large subscriptions' steps give back what they leave, as above.
inline void releaseMemoryFreedByTheStart()
{
    malloc_trim(0);
}

} // namespace mirvo
