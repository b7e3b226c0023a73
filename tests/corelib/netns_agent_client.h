// What the namespace tests share: the reason to skip them, and the helper process
// (corelib_netns_agent) started inside a namespace and spoken to line by line.
#pragma once

#include "core_lib_harness.h"

#include "child_process.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mirvo::test {

// Empty when namespaces can be made here and v2ray and nftables are installed.
std::string netnsSkipReason();

// Removes namespaces named by the prefix, a letter and the pid of a test program that has died
// (one that crashed before its clean-up).
void removeStaleNamespaces(const std::string &prefix);

// The agent in the given mode inside the namespace, loading the stand-in core.
std::unique_ptr<corelib::ChildProcess> startNetnsAgent(const std::string &ns, const std::string &mode,
    std::vector<std::pair<std::string, std::string>> env = {}, const std::vector<std::string> &args = {});

// One line of the child's output (without its end), or what arrived before the time ran out.
std::string readChildLine(corelib::ChildProcess &child, int timeoutMs);

// Sends one command to a core agent and answers its "ANSWER <json>" line.
Json askAgent(corelib::ChildProcess &agent, const std::string &command, int timeoutMs = 15000);

} // namespace mirvo::test
