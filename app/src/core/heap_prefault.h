#pragma once

// Pages for a large result, made present in one call before it is built.

#include <cstddef>

namespace mirvo {

// Makes about `bytes` of free heap present in memory, beyond what the heap already holds free:
// blocks taken from it, each made present as prefaultBuffer does and given back, where the
// program's allocator settings (one heap that keeps up to 256 MiB free, blocks under 32 MiB from
// the heap; runner/os/allocator_tuning.h) keep them for what comes next. A first parse of a large
// subscription otherwise meets its memory one page fault at a time, and each costs far more
// than a page populated in bulk (about ten times on a virtual machine, measured). Where the heap
// already holds that much free (a parse after another whose list is gone, nothing given back
// between) nothing is done. Without those settings, or on a kernel without
// MADV_POPULATE_WRITE, nothing is gained and nothing breaks.
void prefaultHeap(std::size_t bytes);

// Makes the pages of a buffer about to be written whole present in one call (huge pages where
// the kernel offers them). False where the kernel cannot: the writes then fault them in as usual.
bool prefaultBuffer(void *data, std::size_t bytes);

// Makes present, as prefaultHeap does, the memory of a list of `servers` servers about to be
// built (a parse or a restore), whose texts come to about `textUnits` UTF-16 code units in all,
// and `otherBytes` of heap more that building them takes. Below 10,000 servers nothing: their
// faults cost little.
void prefaultForServers(std::size_t servers, std::size_t textUnits, std::size_t otherBytes = 0);

// Gives the system back the free heap once a list of `servers` servers has been built and what
// it replaced is gone: the old list of a refresh, the buffers of the download and the parse, and
// what was made present for the new list and not used. Kept, it stays resident beside the new
// list for as long as that lives (about 100 MB at a refresh of 100,000 servers, measured), as the
// heap keeps up to 256 MiB free. A parse itself gives nothing back, so parses that follow one
// another with nothing kept between (a list checked and dropped) reuse the pages of the last;
// the next large parse after a release makes its memory present again in bulk. Below 10,000
// servers nothing: what they leave is small, and the heap's lock is not held for it.
// The release runs on a worker thread of its own and this returns at once: giving back some
// 100 MB holds the heap's one lock for its whole walk, which is no work for the window's thread
// (only an allocation made meanwhile waits for it). A release asked for while one runs is made
// once more after it.
void releaseFreeHeapAfterServers(std::size_t servers);

// Returns once no release asked for is still to be made (prefaultHeap waits so).
void waitForFreeHeapRelease();

// Tests: what a release does instead of giving the heap back; null for the real release.
void setFreeHeapTrimForTests(void (*trim)());

// Calls releaseFreeHeapAfterServers when it goes out of scope, for the largest list it was told
// of. Declared before the lists of a step that replaces one (a coroutine's locals included), it
// runs once they are gone.
class FreeHeapRelease {
public:
    FreeHeapRelease() = default;
    FreeHeapRelease(const FreeHeapRelease &) = delete;
    FreeHeapRelease &operator=(const FreeHeapRelease &) = delete;
    ~FreeHeapRelease() { releaseFreeHeapAfterServers(m_servers); }

    void note(std::size_t servers) { m_servers = servers > m_servers ? servers : m_servers; }

private:
    std::size_t m_servers = 0;
};

} // namespace mirvo
