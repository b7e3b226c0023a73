// What the namespace tests share: the reason to skip them, and the helper process
// (corelib_netns_agent) started inside a namespace and spoken to line by line.
#pragma once

#include "core_lib_harness.h"

#include "child_process.h"
#include "support/run_task.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mirvo::test {

// Why the namespace tests cannot run on this machine (no root, no namespaces, with `tun` no TUN
// device); empty when they can.
std::string netnsSkipReason(bool tun);
// What scripts/setup.sh installs and is missing; as root that fails the namespace tests rather
// than skipping them, since a skipped leak test reads as a pass.
std::string netnsMissingPrerequisite();

// Removes namespaces named by the prefix, a letter and the pid of a test program that has died
// (one that crashed before its clean-up).
void removeStaleNamespaces(const std::string &prefix);

// The agent in the given mode inside the namespace, loading the stand-in core.
std::unique_ptr<corelib::ChildProcess> startNetnsAgent(const std::string &ns, const std::string &mode,
    std::vector<std::pair<std::string, std::string>> env = {}, const std::vector<std::string> &args = {});

// One line of the child's output (without its end), or what arrived before the time ran out.
std::string readChildLine(corelib::ChildProcess &child, int timeoutMs);

// Reads the output of a v2ray engine started as a namespace's server until it says it has
// started: empty once it has, else everything it said before the suite's patience ran out.
std::string awaitEngineStarted(corelib::ChildProcess &engine);

// Sends one command to a core agent and answers its "ANSWER <json>" line.
Json askAgent(corelib::ChildProcess &agent, const std::string &command, int timeoutMs = kPatienceMs);

// Stops the core the agent runs, ends the agent and forgets it; nothing when there is none.
void endNetnsAgent(std::unique_ptr<corelib::ChildProcess> &agent, int timeoutMs = 3000);

// Removes what a core left in the namespace (its capture table, policy rules and routes, its TUN):
// the core's stop removes them itself, this is for a test that failed half-way.
void clearCoreLeftovers(const std::string &ns);

// A command run inside the namespace.
corelib::CommandResult runInNetns(const std::string &ns, std::vector<std::string> argv, int timeoutMs = 8000);

// Two namespaces, "<prefix>c<pid>" (the client) and "<prefix>s<pid>" (the server), joined by a veth
// pair c0 - s0; each gets its `ip -batch` script. Namespaces of the prefix left by a test program
// that died are removed first; both are removed again when this goes.
class NetnsPair {
public:
    NetnsPair(const std::string &prefix, const std::string &clientScript, const std::string &serverScript);
    ~NetnsPair();
    NetnsPair(const NetnsPair &) = delete;
    NetnsPair &operator=(const NetnsPair &) = delete;

    // Empty when both namespaces stand as asked; else what failed.
    const std::string &problem() const { return m_problem; }
    // False when not even a namespace could be made here (no privilege for it).
    bool made() const { return !m_client.empty(); }
    const std::string &client() const { return m_client; }
    const std::string &server() const { return m_server; }

    // Counts in the server namespace, in the nftables table `table`, every packet that arrives on
    // s0 other than the client's own TCP connections from `clientAddress` to `ports` (an nft set or
    // range, "20001-20004") and the link's neighbour discovery: what left the client outside its
    // tunnel. Empty when set, else the reason.
    std::string watchLeaks(const std::string &table, const std::string &clientAddress, const std::string &ports);
    // Packets counted since the last call; -1 when the counter cannot be read.
    long long leakedPackets();

private:
    std::string m_client, m_server, m_problem, m_leakTable;
};

// What the counter of `NetnsPair::watchLeaks` (table `table` in the server namespace) counted
// since the last call, for a process that does not own the pair (one inside the client
// namespace); -1 when it cannot be read.
long long readLeakCounter(const std::string &serverNs, const std::string &table);

} // namespace mirvo::test
