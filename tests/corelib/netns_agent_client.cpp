/*
 * Drives network namespaces for the tests by running ip and nft as child commands and by talking
 * to a helper process over its pipes. NetnsPair builds two joined namespaces and records the first
 * failure as text instead of throwing, so its destructor still removes whatever was made. An agent
 * is started in a namespace, asked one command at a time and then ended, with its answers read
 * through readChildLine. Leaks are counted by an nft counter in the server namespace, and reading
 * that counter also resets it.
 */
#include "netns_agent_client.h"

#include "support/netns_prerequisites.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <signal.h>
#include <sstream>

#include <gtest/gtest.h>

namespace mirvo::test {

std::string netnsSkipReason(bool tun)
{
    return netnsUnavailableReason(tun);
}

std::string netnsMissingPrerequisite()
{
    for (const char *program : {"v2ray", "nft", "ip", "curl"})
        if (corelib::findProgram(program).empty())
            return std::string(program) + " is missing: run scripts/setup.sh";
    return {};
}

void removeStaleNamespaces(const std::string &prefix)
{
    const auto list = corelib::runCommand({"ip", "netns", "list"});
    // The prefix goes into the pattern unescaped, so it must hold no regex metacharacters. With
    // prefix "mv", the line "mvc1234 (id: 0)" yields pid 1234.
    const std::regex name("^" + prefix + R"([a-z](\d+)\b)");
    std::istringstream lines(list.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, name))
            continue;
        const int pid = std::stoi(m[1]);
        // Signal 0 only probes whether the process exists. EPERM means it is alive under another
        // user, so its namespace stays. The name ends at the first space, since ip may append an
        // id.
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
    // askAgent writes its commands to this pipe, and endNetnsAgent closes it.
    options.pipeStdin = true;
    return std::make_unique<corelib::ChildProcess>(options);
}

// Reads one byte at a time so that nothing past the newline is consumed and the next call starts
// at the next line. An empty result may mean a blank line, a timeout or the end of the output.
std::string readChildLine(corelib::ChildProcess &child, int timeoutMs)
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p {child.outputFd(), POLLIN, 0};
        // The short poll lets the deadline be checked about every 50 ms; a timeout or an
        // interrupted poll just tries again.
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

std::string awaitEngineStarted(corelib::ChildProcess &engine)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::string output;
    while (output.find(" started") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        output += readChildLine(engine, 200) + "\n";
    return output.find(" started") != std::string::npos ? std::string() : output;
}

Json askAgent(corelib::ChildProcess &agent, const std::string &command, int timeoutMs)
{
    const std::string text = command + "\n";
    EXPECT_EQ(write(agent.inputFd(), text.data(), text.size()), ssize_t(text.size()));
    // Up to 50 lines are read, so log lines before the answer are skipped. The timeout applies to
    // each line, not to the whole exchange.
    for (int i = 0; i < 50; ++i) {
        const std::string line = readChildLine(agent, timeoutMs);
        // rfind from position 0 matches only at the start of the line; the JSON begins after the 7
        // characters of "ANSWER ".
        if (line.rfind("ANSWER ", 0) == 0)
            return Json::parse(line.substr(7));
        if (line.empty())
            break;
    }
    return {{"success", false}, {"error", "no answer from the agent"}};
}

void endNetnsAgent(std::unique_ptr<corelib::ChildProcess> &agent, int timeoutMs)
{
    if (!agent)
        return;
    // The stop must go out while the input is still open. Its answer is ignored, and the process
    // is terminated either way.
    askAgent(*agent, "stop", timeoutMs + 5000);
    agent->closeInput();
    agent->terminate(timeoutMs);
    agent.reset();
}

corelib::CommandResult runInNetns(const std::string &ns, std::vector<std::string> argv, int timeoutMs)
{
    argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
    return corelib::runCommand(argv, {}, timeoutMs);
}

void clearCoreLeftovers(const std::string &ns)
{
    if (ns.empty())
        return;
    runInNetns(ns, {"nft", "delete", "table", "inet", "mirvo_core"});
    // Rules and routes are kept per address family, hence two passes. With -force the batch goes
    // on past a line that fails, such as a rule that is already gone.
    for (const char *family : {"-4", "-6"})
        corelib::runCommand({"ip", "-n", ns, family, "-force", "-batch", "-"},
            "rule del priority 9001\nrule del priority 9002\nrule del priority 9003\nrule del priority 9004\n"
            "rule del priority 9005\nroute flush table 19798\nroute flush table 19799\nroute flush table 19800\n");
    corelib::runCommand({"ip", "-n", ns, "link", "del", "MirvoVPN"});
}

NetnsPair::NetnsPair(const std::string &prefix, const std::string &clientScript, const std::string &serverScript)
{
    removeStaleNamespaces(prefix);
    const std::string id = std::to_string(getpid());
    for (auto [name, role] : {std::pair {&m_client, "c"}, std::pair {&m_server, "s"}}) {
        const auto r = corelib::runCommand({"ip", "netns", "add", prefix + role + id});
        if (r.exitCode != 0) {
            m_problem = "network namespaces cannot be created here: " + r.output;
            return;
        }
        *name = prefix + role + id;
    }
    // The veth pair comes first because the scripts can only configure c0 and s0 once they exist.
    const std::vector<std::pair<std::vector<std::string>, std::string>> steps = {
        {{"ip", "link", "add", "c0", "netns", m_client, "type", "veth", "peer", "name", "s0", "netns", m_server}, {}},
        {{"ip", "-n", m_client, "-batch", "-"}, clientScript},
        {{"ip", "-n", m_server, "-batch", "-"}, serverScript},
    };
    for (const auto &[argv, input] : steps) {
        const auto r = corelib::runCommand(argv, input);
        if (r.exitCode != 0) {
            m_problem = "namespace set-up failed: " + r.output;
            return;
        }
    }
}

NetnsPair::~NetnsPair()
{
    for (auto *ns : {&m_client, &m_server}) {
        if (ns->empty())
            continue;
        // Deleting a namespace removes only its name while a process still runs inside, so the
        // device is removed explicitly beforehand.
        corelib::runCommand({"ip", "-n", *ns, "link", "del", "MirvoVPN"});
        corelib::runCommand({"ip", "netns", "del", *ns});
    }
}

std::string NetnsPair::watchLeaks(const std::string &table, const std::string &clientAddress, const std::string &ports)
{
    // Order matters: each return lets expected traffic leave the chain uncounted, and whatever
    // reaches the last rule is counted. The accept policy means that nothing is dropped.
    const auto r = corelib::runCommand({"ip", "netns", "exec", m_server, "nft", "-f", "-"},
        "table inet " + table + " {\n counter leaked {}\n chain pre {\n"
            "  type filter hook prerouting priority -300; policy accept;\n  iifname != \"s0\" return\n"
            "  ip saddr " + clientAddress + " tcp dport " + ports + " return\n"
            "  ip6 daddr { fe80::/10, ff02::/16 } return\n"
            "  meta nfproto { ipv4, ipv6 } counter name \"leaked\"\n }\n}\n");
    if (r.exitCode != 0)
        return "the leak counter could not be set: " + r.output;
    m_leakTable = table;
    return {};
}

long long NetnsPair::leakedPackets()
{
    return readLeakCounter(m_server, m_leakTable);
}

long long readLeakCounter(const std::string &serverNs, const std::string &table)
{
    // The reset prints the old value while zeroing it, so a reading taken here is no longer seen
    // by leakedPackets on the same table. For "packets 3 bytes 180" the result is 3.
    const auto r = runInNetns(serverNs, {"nft", "reset", "counter", "inet", table, "leaked"});
    static const std::regex packets(R"(packets (\d+))");
    std::smatch m;
    return std::regex_search(r.output, m, packets) ? std::stoll(m[1]) : -1;
}

} // namespace mirvo::test
