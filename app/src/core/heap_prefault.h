#pragma once

// Pages for a large result, made present in one call before it is built.

#include <cstddef>

namespace mirvo {

// Makes about `bytes` of free heap present in memory, beyond what the heap already holds free:
// blocks taken from it, each made present as prefaultBuffer does and given back, where the
// program's allocator settings (one heap that keeps up to 256 MiB free, blocks under 32 MiB from
// the heap; runner/os/allocator_tuning.h) keep them for what comes next. A first parse of a large
// subscription otherwise meets its memory one page fault at a time, and each costs far more
// than a page populated in bulk (about ten times on a virtual machine, measured). Without those
// settings, or on a kernel without MADV_POPULATE_WRITE, nothing is gained and nothing breaks.
void prefaultHeap(std::size_t bytes);

// Makes the pages of a buffer about to be written whole present in one call (huge pages where
// the kernel offers them). False where the kernel cannot: the writes then fault them in as usual.
bool prefaultBuffer(void *data, std::size_t bytes);

// Makes present, as prefaultHeap does, the memory of a list of `servers` servers about to be
// built (a parse or a restore), whose texts come to about `textUnits` UTF-16 code units in all,
// and `otherBytes` of heap more that building them takes. Below 10,000 servers nothing: their
// faults cost little.
void prefaultForServers(std::size_t servers, std::size_t textUnits, std::size_t otherBytes = 0);

// Gives the system back the free heap a list of `servers` servers just built leaves behind: what
// was made present for it and not used, and the buffers of the reading. Kept, it stays resident
// beside the list for as long as the list lives (about 40 MB at 100,000 servers, measured); the
// next large parse or restore makes its own memory present again in bulk. Below 10,000 servers
// nothing: what they leave is small, and the heap's lock is not held for it.
void releaseFreeHeapAfterServers(std::size_t servers);

} // namespace mirvo
