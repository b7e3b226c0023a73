#include "core/heap_prefault.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14
#endif

namespace mirvo {

namespace {

// Under the 32 MiB above which blocks get mappings of their own, so they come from the heap.
constexpr std::size_t kBlock = std::size_t(8) << 20;
// The heap gives its whole free top back once the top reaches 256 MiB: stay clear of that.
constexpr std::size_t kTopLimit = std::size_t(224) << 20;
constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
// From this many servers on, a list's memory is made present before it is built.
constexpr std::size_t kLargeServerList = 10000;
// What a server takes besides its texts: the value, its slot in the list and the texts' block
// header, with the allocator's own share.
constexpr std::size_t kHeapPerServer = 500;

} // namespace

bool prefaultBuffer(void *data, std::size_t bytes)
{
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto begin = (std::uintptr_t(data) + page - 1) & ~(page - 1);
    const auto end = (std::uintptr_t(data) + bytes) & ~(page - 1);
    if (begin >= end)
        return true;
    // Whole huge pages inside it where the kernel offers them: what is written next meets a few
    // large pages instead of hundreds of small ones, and on a virtual machine every small page
    // costs its first touch again even once present.
    const auto hugeBegin = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const auto hugeEnd = end & ~(kHugePage - 1);
    if (hugeBegin < hugeEnd)
        madvise(reinterpret_cast<void *>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
    return madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE) == 0;
}

void prefaultHeap(std::size_t bytes)
{
    // A release on its way would give back what is made present here, and the free heap it is
    // about to give back is no room for the list.
    waitForFreeHeapRelease();
    const struct mallinfo2 heap = mallinfo2();
    if (heap.fordblks >= bytes)
        return;
    const std::size_t room = heap.keepcost < kTopLimit ? kTopLimit - heap.keepcost : 0;
    const std::size_t wanted = std::min(bytes - heap.fordblks, room);
    std::vector<void *> blocks;
    blocks.reserve(wanted / kBlock + 1);
    for (std::size_t taken = 0; taken + kBlock <= wanted; taken += kBlock) {
        void *block = std::malloc(kBlock);
        if (!block)
            break;
        blocks.push_back(block);
        if (!prefaultBuffer(block, kBlock))
            break;
    }
    // Newest first, so each block joins the free top it borders.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        std::free(*it);
}

void prefaultForServers(std::size_t servers, std::size_t textUnits, std::size_t otherBytes)
{
    if (servers >= kLargeServerList)
        prefaultHeap(servers * kHeapPerServer + textUnits * sizeof(char16_t) + otherBytes);
}

namespace {

// Asks for a release not yet made. The first ask starts a worker; asks while it trims are folded
// into one more trim after it, so that nothing freed before an ask is kept.
std::atomic<unsigned> g_releaseAsks {0};

void (*g_trim)() = [] { malloc_trim(0); };

void releaseOnWorker()
{
    if (g_releaseAsks.fetch_add(1) != 0)
        return;
    std::thread([] {
        for (;;) {
            unsigned seen = g_releaseAsks.load();
            g_trim();
            if (g_releaseAsks.compare_exchange_strong(seen, 0))
                break;
        }
        g_releaseAsks.notify_all();
    }).detach();
}

} // namespace

void releaseFreeHeapAfterServers(std::size_t servers)
{
    if (servers >= kLargeServerList)
        releaseOnWorker();
}

void waitForFreeHeapRelease()
{
    for (unsigned asks = g_releaseAsks.load(); asks != 0; asks = g_releaseAsks.load())
        g_releaseAsks.wait(asks);
}

void setFreeHeapTrimForTests(void (*trim)())
{
    waitForFreeHeapRelease();
    g_trim = trim ? trim : [] { malloc_trim(0); };
}

} // namespace mirvo
