// Helper processes of the tunnel tests, started inside the test's network namespaces:
//   echo  answers HTTP on ports 8080 and 53 and UDP on ports 9000 and 53 with the address it saw;
//   udp   [address [port [tries]]] sends one datagram (to the echo by default) through whatever the routes
//         say and prints the answer;
//   core  loads the core library ($MIRVO_AGENT_LIB) and runs commands read from stdin
//         ("run <request JSON>", "stop", "stats <url>", "plain [export, texts...]"), answering each
//         with "ANSWER <json>".
#include "core_lib_harness.h"

#include <arpa/inet.h>
#include <grp.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

namespace mirvo::test {
namespace {

constexpr const char *kEchoAddress = "10.200.2.1";

// The peer's address as text; IPv4 peers of a dual-stack socket in their plain form.
std::string peerText(const sockaddr_in6 &peer)
{
    char address[INET6_ADDRSTRLEN] = {};
    if (IN6_IS_ADDR_V4MAPPED(&peer.sin6_addr))
        inet_ntop(AF_INET, &peer.sin6_addr.s6_addr[12], address, sizeof address);
    else
        inet_ntop(AF_INET6, &peer.sin6_addr, address, sizeof address);
    return address;
}

int dualStackSocket(int type, int port)
{
    const int fd = socket(AF_INET6, type | SOCK_CLOEXEC, 0);
    int one = 1, zero = 0;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    sockaddr_in6 sa {};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(uint16_t(port));
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    if (type == SOCK_STREAM)
        listen(fd, 64);
    return fd;
}

void echoAgent()
{
    // HTTP on 8080 and 53, datagrams on 9000 and 53 (a resolver's port), both address families.
    std::vector<pollfd> fds;
    for (int port : {8080, 53})
        fds.push_back({dualStackSocket(SOCK_STREAM, port), POLLIN, 0});
    const size_t firstUdp = fds.size();
    for (int port : {9000, 53})
        fds.push_back({dualStackSocket(SOCK_DGRAM, port), POLLIN, 0});
    std::cout << "READY" << std::endl;
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            sockaddr_in6 peer {};
            socklen_t len = sizeof peer;
            if (i >= firstUdp) {
                char buf[512];
                const ssize_t n = recvfrom(fds[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&peer), &len);
                if (n < 0)
                    continue;
                const std::string address = peerText(peer);
                sendto(fds[i].fd, address.data(), address.size(), 0, reinterpret_cast<sockaddr *>(&peer), len);
                continue;
            }
            const int c = accept4(fds[i].fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            answerHttp(c, peerText(peer));
        }
    }
}

// One datagram to address:port (the echo's UDP port by default) and the answer, or "no answer".
void udpAgent(const std::string &address, int port, int tries)
{
    sockaddr_in6 sa {};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(uint16_t(port));
    const bool v4 = address.find(':') == std::string::npos;
    inet_pton(AF_INET6, (v4 ? "::ffff:" + address : address).c_str(), &sa.sin6_addr);
    const int udp = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    timeval tv {0, 500000};
    setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // A few tries: the first datagram may race the core's UDP session set-up.
    for (int i = 0; i < tries; ++i) {
        if (sendto(udp, "ping", 4, 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0) {
            std::cout << "refused: " << std::strerror(errno) << std::endl;
            return;
        }
        char buf[128];
        const ssize_t n = recv(udp, buf, sizeof buf - 1, 0);
        if (n > 0) {
            std::cout << std::string(buf, size_t(n)) << std::endl;
            return;
        }
    }
    std::cout << "no answer" << std::endl;
}

void dropNetAdmin()
{
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] {};
    syscall(SYS_capget, &header, data);
    data[0].effective &= ~(1u << CAP_NET_ADMIN);
    data[0].permitted &= ~(1u << CAP_NET_ADMIN);
    syscall(SYS_capset, &header, data);
}

// Becomes the unprivileged user "uid:gid" holding CAP_NET_ADMIN alone, effective but neither
// inheritable nor ambient: what a program given the capability by its file (setcap) holds.
void becomeUserWithNetAdmin(const char *user)
{
    unsigned uid = 0, gid = 0;
    if (std::sscanf(user, "%u:%u", &uid, &gid) != 2 || uid == 0)
        std::exit(3);
    // The TUN device as a desktop's udev leaves it, open to everyone (the capability is what
    // counts), in a mount namespace of this agent's own: the machine's device stays as it is.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || mount("tmpfs", "/dev/net", "tmpfs", 0, "mode=0755") != 0
        || mknod("/dev/net/tun", S_IFCHR | 0666, makedev(10, 200)) != 0 || chmod("/dev/net/tun", 0666) != 0)
        std::exit(3);
    prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0);
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
        std::exit(3);
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] {};
    data[0].effective = data[0].permitted = 1u << CAP_NET_ADMIN;
    if (syscall(SYS_capset, &header, data) != 0)
        std::exit(3);
}

// A plain-text export named by the first item, with the other items (up to two) as its texts.
std::string callPlain(const CoreLib &lib, const Json &call)
{
    const std::string name = call.at(0).get<std::string>();
    std::vector<std::string> args;
    for (size_t i = 1; i < call.size() && i < 3; ++i)
        args.push_back(call[i].get<std::string>());
    void *fn = lib.symbol(name.c_str());
    if (!fn)
        throw std::runtime_error("missing export " + name);
    char *answer = args.empty() ? reinterpret_cast<char *(*)()>(fn)()
        : args.size() == 1      ? reinterpret_cast<char *(*)(char *)>(fn)(args[0].data())
                                : reinterpret_cast<char *(*)(char *, char *)>(fn)(args[0].data(), args[1].data());
    const std::string text = answer ? answer : "";
    if (auto freeFn = reinterpret_cast<void (*)(char *)>(lib.symbol("CGoFree")); freeFn && answer)
        freeFn(answer);
    return text;
}

// Reads commands on stdin and answers each with one "ANSWER <json>" line.
void coreAgent()
{
    if (getenv("MIRVO_AGENT_NO_NET_ADMIN"))
        dropNetAdmin();
    if (const char *user = getenv("MIRVO_AGENT_AS_USER"))
        becomeUserWithNetAdmin(user);
    CoreLib lib(getenv("MIRVO_AGENT_LIB"));
    std::string line;
    while (std::getline(std::cin, line)) {
        Json answer;
        try {
            if (line.rfind("run ", 0) == 0)
                answer = lib.call("CGoRunXrayFromJSON", Json::parse(line.substr(4)));
            else if (line.rfind("ping ", 0) == 0)
                answer = lib.call("CGoPing", Json::parse(line.substr(5)));
            else if (line == "stop")
                answer = lib.call("CGoStopXray");
            else if (line.rfind("stats ", 0) == 0)
                answer = lib.callText("CGoQueryStats", line.substr(6));
            else if (line.rfind("plain ", 0) == 0)
                answer = {{"text", callPlain(lib, Json::parse(line.substr(6)))}};
            else
                break;
        } catch (const std::exception &e) {
            answer = {{"success", false}, {"error", std::string("agent: ") + e.what()}};
        }
        std::cout << "ANSWER " << answer.dump() << std::endl;
    }
}

} // namespace
} // namespace mirvo::test

int main(int argc, char **argv)
{
    using namespace mirvo::test;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "echo")
        echoAgent();
    else if (mode == "udp")
        udpAgent(
            argc > 2 ? argv[2] : kEchoAddress, argc > 3 ? std::atoi(argv[3]) : 9000, argc > 4 ? std::atoi(argv[4]) : 6);
    else if (mode == "core")
        coreAgent();
    else
        return 2;
    std::cout.flush();
    return 0;
}
