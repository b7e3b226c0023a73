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
    // One batch: each ip process costs tens of milliseconds, and a missing piece is no error here.
    std::string batch;
    for (int p = kFirstRulePriority; p < kFirstRulePriority + kRuleCount; ++p)
        batch += "rule del priority " + std::to_string(p) + "\n";
    batch += std::string("route flush table ") + kLocalTable + "\nroute flush table " + kTunTable + "\n";
    if (!name.empty())
        batch += "link del dev " + name + "\n";
    runCommand({"ip", "-force", "-batch", "-"}, batch);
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

        // The name and every range were checked by the translator, so the batch lines stay lines.
        std::string batch = "addr add " + plan.address + " dev " + name_ + "\n";
        batch += "link set dev " + name_ + " mtu " + std::to_string(plan.mtu) + " up\n";
        batch += std::string("route replace local 0.0.0.0/0 dev lo table ") + kLocalTable + "\n";
        for (const auto &route : plan.routes)
            batch += "route replace " + route + " dev " + name_ + " table " + kTunTable + "\n";
        int p = kFirstRulePriority;
        batch += "rule add fwmark " + std::to_string(kCaptureMark) + " lookup " + kLocalTable + " priority "
            + std::to_string(p++) + "\n";
        batch += "rule add fwmark " + std::to_string(kCoreMark) + " lookup main priority " + std::to_string(p++) + "\n";
        // More specific routes of the system (the local network, host routes) win over the interface.
        batch += "rule add lookup main suppress_prefixlength 0 priority " + std::to_string(p++) + "\n";
        batch += std::string("rule add lookup ") + kTunTable + " priority " + std::to_string(p++) + "\n";
        mustRun({"ip", "-batch", "-"}, batch);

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
