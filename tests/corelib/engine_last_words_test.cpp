// Why a failed engine says it failed: its last line, or the first line of a Go runtime crash
// rather than the end of the stack trace below it.

#include "engine_child.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using mirvo::corelib::EngineLastWords;

namespace {

// Feeds each sample of engine output line by line into a fresh EngineLastWords and compares the
// reason it gives with the expected text. The samples sit in one table, so a new kind of ending
// needs a new row and no new code.
std::string reasonOf(const std::string &output)
{
    EngineLastWords words;
    std::istringstream lines(output);
    // getline strips the newline and still delivers a last line that lacks one. Blank lines are
    // passed on as empty strings, and empty output makes no add call at all, so the last row
    // checks an untouched object.
    for (std::string line; std::getline(lines, line);)
        words.add(line);
    return words.reason();
}

TEST(EngineLastWords, ACrashIsToldByItsFirstLine)
{
    // In the first row the expected text is the second of nine lines, so taking simply the first
    // or the last line would fail.
    const struct {
        const char *name;
        const char *output;
        const char *reason;
    } cases[] = {
        {"a panic and its trace",
            "2026/12/16 10:00:00 [Warning] v2ray.com/core: V2Ray 4.34.0 started\n"
            "panic: runtime error: invalid memory address or nil pointer dereference\n"
            "[signal SIGSEGV: segmentation violation code=0x1 addr=0x0 pc=0x8c6b2f]\n"
            "\n"
            "goroutine 1 [running]:\n"
            "v2ray.com/core/app/router.(*Router).Init(0x0, 0xc0001a2000)\n"
            "\tv2ray.com/core/app/router/router.go:40 +0x2f\n"
            "main.main()\n"
            "\tv2ray.com/core/main/main.go:151 +0x15f\n",
            "panic: runtime error: invalid memory address or nil pointer dereference"},
        {"a panic raised again while recovering",
            "panic: first [recovered]\n\tpanic: second\n\ngoroutine 7 [running]:\n\tmain.go:1 +0x1\n", "panic: first [recovered]"},
        {"the runtime's own fatal error",
            "fatal error: concurrent map writes\n\ngoroutine 12 [running]:\nruntime.throw({0x1, 0x2})\n"
            "\truntime/panic.go:1198 +0x71\n",
            "fatal error: concurrent map writes"},
        {"an engine that refuses its configuration",
            "V2Ray 4.34.0 (V2Fly, a community-driven edition of V2Ray.) Custom (go1.19.8 linux/amd64)\n"
            "main: failed to read config files: [stdin:] > infra/conf: failed to build outbound > unknown protocol\n",
            "main: failed to read config files: [stdin:] > infra/conf: failed to build outbound > unknown protocol"},
        {"nothing said", "", ""},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed name tells which
    // row failed.
    for (const auto &c : cases)
        EXPECT_EQ(reasonOf(c.output), c.reason) << c.name;
}

} // namespace
