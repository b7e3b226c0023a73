// Child processes of the core: started from one long-lived thread so that the kernel's
// parent-death signal (which follows the forking thread, not the process) fires only when the
// whole program ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace mirvo::corelib {

struct SpawnOptions {
    std::vector<std::string> argv; // argv[0] is an absolute path
    std::vector<std::pair<std::string, std::string>> extraEnv;
    // False: the child sees extraEnv alone. For programs that may run with rights this
    // process's caller lacks, whose environment the caller chose.
    bool inheritEnvironment = true;
    bool pipeStdin = false;
    // Hands CAP_NET_ADMIN, when this process holds it without being root, to the child as an
    // ambient capability (through the child's dynamic loader when the child's file has
    // capabilities of its own). A program that got it from its file would otherwise lose it at
    // the child's exec.
    bool passNetworkCapability = false;
};

class ChildProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    explicit ChildProcess(const SpawnOptions &options);
    ~ChildProcess(); // terminates the child when still running
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return pid_; }
    int outputFd() const { return outFd_; } // stdout and stderr together; owned by this object
    int inputFd() const { return inFd_; } // -1 unless pipeStdin
    // Writes all of the text to the child's input; false when the child stopped reading.
    bool writeInput(const std::string &text);
    void closeInput();

    // Reaps the child when it has ended within timeoutMs (0: just look). Answers true once ended.
    bool waitExit(int timeoutMs);
    bool exited() const { return exited_; }
    int exitStatus() const { return status_; }
    // SIGTERM, then SIGKILL when it is still there after graceMs; always reaps.
    void terminate(int graceMs);
    void kill();

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int inFd_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

struct CommandResult {
    int exitCode = -1; // -1 when it could not run or was killed after the time limit
    std::string output;
};
CommandResult runCommand(const std::vector<std::string> &argv, const std::string &input = {}, int timeoutMs = 10000);
// The same for a program given by its absolute path, with the options' environment.
CommandResult runCommand(const SpawnOptions &options, const std::string &input, int timeoutMs);

// Absolute path of a program found on PATH (or in the usual system folders); empty when absent.
// Never for a program the core starts with the network capability: those have fixed paths.
std::string findProgram(const std::string &name);

} // namespace mirvo::corelib
