#include "tun_capture.h"

#include "child_process.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace mirvo::corelib {

namespace {

constexpr const char *kTable = "mirvo_core";
constexpr const char *kLocalTable = "19798"; // marked packets: delivered to the local stack
constexpr const char *kTunTable = "19799"; // the document's routes into the interface
constexpr int kFirstRulePriority = 9001;
constexpr int kRuleCount = 4;

void mustRun(const std::vector<std::string> &argv, const std::string &input = {})
{
    const CommandResult r = runCommand(argv, input);
    if (r.exitCode != 0) {
        std::string command;
        for (const auto &a : argv)
            command += (command.empty() ? "" : " ") + a;
        std::string output = r.output;
        while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
            output.pop_back();
        throw std::runtime_error(command + " failed: " + output);
    }
}

void teardown(const std::string &name)
{
    runCommand({"nft", "delete", "table", "ip", kTable});
    for (int p = kFirstRulePriority; p < kFirstRulePriority + kRuleCount; ++p) {
        for (int i = 0; i < 8; ++i)
            if (runCommand({"ip", "rule", "del", "priority", std::to_string(p)}).exitCode != 0)
                break;
    }
    runCommand({"ip", "route", "flush", "table", kLocalTable});
    runCommand({"ip", "route", "flush", "table", kTunTable});
    if (!name.empty() && access(("/sys/class/net/" + name).c_str(), F_OK) == 0)
        runCommand({"ip", "link", "del", "dev", name});
}

} // namespace

bool TunCapture::haveNetAdmin()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) == 0) {
            const unsigned long long caps = std::stoull(line.substr(7), nullptr, 16);
            return caps & (1ULL << 12); // CAP_NET_ADMIN
        }
    }
    return false;
}

void TunCapture::removeLeftovers(const std::string &interfaceName)
{
    teardown(interfaceName);
}

TunCapture::TunCapture(const TunPlan &plan, int tproxyPort, const LogLine &log) : name_(plan.name)
{
    removeLeftovers(name_);
    try {
        fd_ = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (fd_ < 0)
            throw std::runtime_error(std::string("open /dev/net/tun: ") + std::strerror(errno));
        ifreq ifr {};
        ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(ifr.ifr_name, name_.c_str(), IFNAMSIZ - 1);
        if (ioctl(fd_, TUNSETIFF, &ifr) != 0)
            throw std::runtime_error("create " + name_ + ": " + std::strerror(errno));
        // Persistent: should this process die, the interface and its routes stay and keep traffic
        // captured (and refused) instead of letting it fall back to the uplink.
        if (ioctl(fd_, TUNSETPERSIST, 1) != 0)
            throw std::runtime_error("persist " + name_ + ": " + std::strerror(errno));
        log(name_ + " created");

        mustRun({"ip", "addr", "add", plan.address, "dev", name_});
        mustRun({"ip", "link", "set", "dev", name_, "mtu", std::to_string(plan.mtu), "up"});
        mustRun({"ip", "route", "replace", "local", "0.0.0.0/0", "dev", "lo", "table", kLocalTable});
        for (const auto &route : plan.routes)
            mustRun({"ip", "route", "replace", route, "dev", name_, "table", kTunTable});
        int p = kFirstRulePriority;
        mustRun({"ip", "rule", "add", "fwmark", std::to_string(kCaptureMark), "lookup", kLocalTable, "priority",
            std::to_string(p++)});
        mustRun({"ip", "rule", "add", "fwmark", std::to_string(kCoreMark), "lookup", "main", "priority",
            std::to_string(p++)});
        // More specific routes of the system (the local network, host routes) win over the interface.
        mustRun({"ip", "rule", "add", "lookup", "main", "suppress_prefixlength", "0", "priority", std::to_string(p++)});
        mustRun({"ip", "rule", "add", "lookup", kTunTable, "priority", std::to_string(p++)});

        const std::string nft = std::string("table ip ") + kTable + " {\n"
            + "  chain prerouting {\n"
              "    type filter hook prerouting priority mangle; policy accept;\n"
              "    meta mark "
            + std::to_string(kCaptureMark)
            + " meta l4proto { tcp, udp } tproxy to 127.0.0.1:" + std::to_string(tproxyPort)
            + " accept\n"
              "  }\n"
              "  chain output {\n"
              "    type route hook output priority mangle; policy accept;\n"
              "    meta mark "
            + std::to_string(kCoreMark)
            + " return\n"
              "    oifname \""
            + name_ + "\" meta l4proto { tcp, udp } meta mark set " + std::to_string(kCaptureMark)
            + "\n"
              "  }\n"
              "}\n";
        mustRun({"nft", "-f", "-"}, nft);
        log(name_ + " up");
    } catch (...) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        teardown(name_);
        throw;
    }
}

TunCapture::~TunCapture()
{
    if (fd_ >= 0)
        close(fd_);
    teardown(name_);
}

} // namespace mirvo::corelib
