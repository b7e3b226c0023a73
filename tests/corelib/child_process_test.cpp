// Starting the core's children: what a child finds when its program begins, and how a failed
// start is told.

#include "child_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>

using mirvo::corelib::ChildProcess;
using mirvo::corelib::findProgram;
using mirvo::corelib::SpawnOptions;

namespace {

std::string readAll(int fd)
{
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buf, size_t(n));
    }
}

// "Name: value" lines of the child's /proc status, as the child printed them.
std::map<std::string, std::string> statusFields(const std::string &text)
{
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const auto value = line.find_first_not_of(" \t", colon + 1);
        fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    return fields;
}

void onSignal(int) { }

} // namespace

// The program's own handlers and blocked signals, and its descriptors, are not the child's: a
// core that inherited a blocked SIGTERM could not be stopped, and an inherited descriptor keeps
// a socket or a pipe of the program open.
TEST(ChildProcess, ChildStartsWithItsOwnSignalsDescriptorsAndEnvironment)
{
    struct sigaction handler {};
    handler.sa_handler = onSignal;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &handler, &previous), 0);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
    int stray[2];
    ASSERT_EQ(pipe(stray), 0); // without close-on-exec, as a library might leave one

    SpawnOptions options;
    options.argv = {findProgram("sh"), "-c",
        "read line; echo \"input=$line\"; echo \"marker=$MIRVO_CHILD_MARKER\"; ls /proc/self/fd | tr '\\n' ' '; echo;"
        " grep -E '^(SigBlk|SigCgt):' /proc/self/status"};
    options.extraEnv = {{"MIRVO_CHILD_MARKER", "given"}};
    options.pipeStdin = true;
    ChildProcess child(options);
    EXPECT_TRUE(child.writeInput("hello\n"));
    child.closeInput();
    const std::string output = readAll(child.outputFd());
    ASSERT_TRUE(child.waitExit(5000));

    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    sigaction(SIGUSR1, &previous, nullptr);
    close(stray[0]);
    close(stray[1]);

    EXPECT_NE(output.find("input=hello\n"), std::string::npos) << output;
    EXPECT_NE(output.find("marker=given\n"), std::string::npos) << output;
    // 0, 1, 2 and the one ls opens to list them.
    EXPECT_NE(output.find("\n0 1 2 3 \n"), std::string::npos) << output;
    const auto fields = statusFields(output);
    EXPECT_EQ(fields.count("SigBlk") ? fields.at("SigBlk") : "?", "0000000000000000") << output;
    // The shell catches a few signals of its own; SIGUSR1 (bit 9 from the right, 0x200) is not one.
    const std::string caught = fields.count("SigCgt") ? fields.at("SigCgt") : "";
    ASSERT_FALSE(caught.empty()) << output;
    EXPECT_EQ(std::stoull(caught, nullptr, 16) & (1ULL << (SIGUSR1 - 1)), 0U) << output;
    EXPECT_EQ(child.exitStatus(), 0);
}

TEST(ChildProcess, FailedStartIsToldWithItsReason)
{
    // In the program's own temporary folder, which goes with the program however it ends.
    const char *temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/mirvo-child-XXXXXX";
    char *plainFile = pattern.data();
    const int fd = mkstemp(plainFile);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "not a program\n", 14), 14);
    close(fd);
    const struct {
        std::string program;
        mode_t mode;
        std::string reason;
    } cases[] = {
        {"/nonexistent/engine", 0, "No such file or directory"},
        {plainFile, 0644, "Permission denied"},
        {plainFile, 0755, "Exec format error"},
    };
    for (const auto &c : cases) {
        if (c.mode)
            chmod(c.program.c_str(), c.mode);
        SpawnOptions options;
        options.argv = {c.program};
        try {
            ChildProcess child(options);
            ADD_FAILURE() << c.program << " started";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), "cannot start " + c.program + ": " + c.reason);
        }
    }
    unlink(plainFile);
}

// Children start one after another from one thread; many starting at once from many threads
// each get their own child and their own output.
TEST(ChildProcess, ManyStartsAtOnceKeepTheirOwnChildren)
{
    constexpr int kStarts = 24;
    std::string outputs[kStarts];
    std::thread threads[kStarts];
    for (int i = 0; i < kStarts; ++i) {
        threads[i] = std::thread([i, &outputs] {
            SpawnOptions options;
            options.argv = {findProgram("sh"), "-c", "echo child " + std::to_string(i)};
            ChildProcess child(options);
            outputs[i] = readAll(child.outputFd());
            child.waitExit(5000);
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (int i = 0; i < kStarts; ++i)
        EXPECT_EQ(outputs[i], "child " + std::to_string(i) + "\n");
}
