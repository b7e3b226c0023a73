// Giving the free heap back after a large list: on a worker, never on the thread that asks.
#include "core/heap_prefault.h"

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
#include <thread>

using namespace mirvo;

namespace {

std::atomic<int> g_trims {0};
std::atomic<std::thread::id> g_trimThread {};
// The first trim says it has begun and waits until the test lets it end: the moment it runs is
// the test's.
std::binary_semaphore g_firstTrimBegun {0};
std::binary_semaphore g_firstTrimMayEnd {0};

void recordTrim()
{
    g_trimThread = std::this_thread::get_id();
    if (g_trims.fetch_add(1) == 0) {
        g_firstTrimBegun.release();
        g_firstTrimMayEnd.acquire();
    }
}

} // namespace

TEST(HeapRelease, GivenBackOnAWorkerAndAsksMeanwhileFoldIntoOneMore)
{
    setFreeHeapTrimForTests(recordTrim);
    releaseFreeHeapAfterServers(9999); // a small list leaves little: nothing is done
    waitForFreeHeapRelease();
    EXPECT_EQ(g_trims.load(), 0);

    // The ask returns while its trim is held: the trim is not the asking thread's work.
    releaseFreeHeapAfterServers(100000);
    g_firstTrimBegun.acquire();
    releaseFreeHeapAfterServers(100000);
    releaseFreeHeapAfterServers(50000);
    g_firstTrimMayEnd.release();
    waitForFreeHeapRelease();
    // The first trim, and one more for what was freed before the two asks made during it.
    EXPECT_EQ(g_trims.load(), 2);
    EXPECT_NE(g_trimThread.load(), std::this_thread::get_id());
    setFreeHeapTrimForTests(nullptr);
}
