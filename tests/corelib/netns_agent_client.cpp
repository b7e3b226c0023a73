#include "netns_agent_client.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <signal.h>
#include <sstream>

#include <gtest/gtest.h>

namespace mirvo::test {

std::string netnsSkipReason()
{
    if (geteuid() != 0)
        return "network namespaces need root; the namespace tests run in CI as root";
    if (corelib::findProgram("v2ray").empty() || corelib::findProgram("nft").empty())
        return "v2ray and nftables are needed (scripts/setup.sh installs them)";
    return {};
}

void removeStaleNamespaces(const std::string &prefix)
{
    const auto list = corelib::runCommand({"ip", "netns", "list"});
    const std::regex name("^" + prefix + R"([a-z](\d+)\b)");
    std::istringstream lines(list.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, name))
            continue;
        const int pid = std::stoi(m[1]);
        if (kill(pid, 0) != 0 && errno != EPERM)
            corelib::runCommand({"ip", "netns", "del", line.substr(0, line.find(' '))});
    }
}

std::unique_ptr<corelib::ChildProcess> startNetnsAgent(const std::string &ns, const std::string &mode,
    std::vector<std::pair<std::string, std::string>> env, const std::vector<std::string> &args)
{
    env.push_back({"MIRVO_AGENT_LIB", CoreLib::corePath()});
    env.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
    corelib::SpawnOptions options;
    options.argv = {corelib::findProgram("ip"), "netns", "exec", ns, MIRVO_CORELIB_NETNS_AGENT, mode};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.extraEnv = env;
    options.pipeStdin = true;
    return std::make_unique<corelib::ChildProcess>(options);
}

std::string readChildLine(corelib::ChildProcess &child, int timeoutMs)
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p {child.outputFd(), POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char c;
        if (read(child.outputFd(), &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    return line;
}

Json askAgent(corelib::ChildProcess &agent, const std::string &command, int timeoutMs)
{
    const std::string text = command + "\n";
    EXPECT_EQ(write(agent.inputFd(), text.data(), text.size()), ssize_t(text.size()));
    for (int i = 0; i < 50; ++i) {
        const std::string line = readChildLine(agent, timeoutMs);
        if (line.rfind("ANSWER ", 0) == 0)
            return Json::parse(line.substr(7));
        if (line.empty())
            break;
    }
    return {{"success", false}, {"error", "no answer from the agent"}};
}

} // namespace mirvo::test
