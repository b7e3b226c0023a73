// Helper processes of the tunnel tests, started inside the test's network namespaces:
//   echo  answers HTTP on ports 8080 and 53 and UDP on ports 9000 and 53 with the address it saw;
//   udp   [address [port [tries]]] sends one datagram (to the echo by default) through whatever the routes
//         say and prints the answer;
//   dns   answer [address] a resolver on port 53 (UDP and TCP, every address unless one is given)
//         that answers every A query with `answer` and prints "QUERY <name> <asker>" for each;
//   ask   resolver name udp|tcp asks the resolver for the name's A record as a stub resolver
//         does (an answer from another source is no answer) and prints the address, "no answer"
//         or "refused: <reason>";
//   hold  port  accepts every connection on the port and never answers; prints "HELD <peer>" for
//         each and keeps it open until its peer closes it;
//   core  loads the core library ($MIRVO_AGENT_LIB) and runs commands read from stdin
//         ("run <request JSON>", "stop", "stats <url>", "plain [export, texts...]"), answering each
//         with "ANSWER <json>". With $MIRVO_AGENT_QUIT_ON_TERM set, SIGTERM quits as a program
//         does: the core is stopped (also in the middle of a start) and the process ends through
//         exit() with status 0; "READY" says when the signal is taken.
#include "core_lib_harness.h"

#include <arpa/inet.h>
#include <grp.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>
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
    // A resolver of its own may listen on one of the addresses beside it.
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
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

// A far end that leaves whoever dials it waiting: what arrives is read and dropped, nothing goes back.
void holdAgent(int port)
{
    std::vector<pollfd> fds {{dualStackSocket(SOCK_STREAM, port), POLLIN, 0}};
    std::cout << "READY" << std::endl;
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) <= 0)
            continue;
        for (size_t i = fds.size() - 1; i >= 1; --i) {
            char buf[4096];
            if (fds[i].revents && read(fds[i].fd, buf, sizeof buf) <= 0) {
                close(fds[i].fd);
                fds.erase(fds.begin() + long(i));
            }
        }
        if (!fds[0].revents)
            continue;
        sockaddr_in6 peer {};
        socklen_t len = sizeof peer;
        const int c = accept4(fds[0].fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        fds.push_back({c, POLLIN, 0});
        std::cout << "HELD " << peerText(peer) << std::endl;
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

// An IPv4 address, or "::" for every address of both families, as a socket address.
sockaddr_in6 socketAddress(const std::string &address, int port)
{
    sockaddr_in6 sa {};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(uint16_t(port));
    const bool v4 = address.find(':') == std::string::npos;
    inet_pton(AF_INET6, (v4 ? "::ffff:" + address : address).c_str(), &sa.sin6_addr);
    return sa;
}

// The query's name in dotted form; empty when it is no single question.
std::string questionName(const std::string &query, size_t *end)
{
    if (query.size() < 12 || query[4] != 0 || query[5] != 1)
        return {};
    std::string name;
    size_t at = 12;
    while (at < query.size() && query[at] != 0) {
        const size_t length = uint8_t(query[at]);
        if (length > 63 || at + 1 + length > query.size())
            return {};
        name += (name.empty() ? "" : ".") + query.substr(at + 1, length);
        at += 1 + length;
    }
    *end = at + 5; // the root label, type and class
    return *end <= query.size() ? name : std::string();
}

// The answer to a query: the address for an A question, no records for any other.
std::string dnsAnswer(const std::string &query, const in_addr &address, const std::string &asker)
{
    size_t end = 0;
    const std::string name = questionName(query, &end);
    if (name.empty())
        return {};
    std::cout << "QUERY " << name << " " << asker << std::endl;
    const bool typeA = query[end - 4] == 0 && query[end - 3] == 1;
    std::string reply = query.substr(0, end);
    reply[2] = char(0x81);
    reply[3] = char(0x80);
    reply[6] = 0;
    reply[7] = typeA ? 1 : 0;
    reply[8] = reply[9] = reply[10] = reply[11] = 0;
    if (typeA) {
        reply += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04", 12);
        reply.append(reinterpret_cast<const char *>(&address), 4);
    }
    return reply;
}

void dnsAgent(const std::string &answerText, const std::string &address)
{
    in_addr answer {};
    inet_pton(AF_INET, answerText.c_str(), &answer);
    const sockaddr_in6 sa = socketAddress(address, 53);
    pollfd fds[2];
    for (int i = 0; i < 2; ++i) {
        const int fd = socket(AF_INET6, (i ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
        int one = 1, zero = 0;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        if (bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0 || (!i && listen(fd, 16) != 0)) {
            std::cout << "bind: " << std::strerror(errno) << std::endl;
            return;
        }
        fds[i] = {fd, POLLIN, 0};
    }
    std::cout << "READY" << std::endl;
    for (;;) {
        if (poll(fds, 2, -1) <= 0)
            continue;
        sockaddr_in6 peer {};
        socklen_t len = sizeof peer;
        char buf[1024];
        if (fds[1].revents) {
            const ssize_t n = recvfrom(fds[1].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&peer), &len);
            const std::string reply = n > 0 ? dnsAnswer(std::string(buf, size_t(n)), answer, peerText(peer)) : "";
            if (!reply.empty())
                sendto(fds[1].fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&peer), len);
        }
        if (fds[0].revents) {
            const int c = accept4(fds[0].fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            timeval tv {2, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::string query;
            for (ssize_t n; (query.size() < 2 || query.size() < 2 + size_t(uint8_t(query[0]) << 8 | uint8_t(query[1])))
                 && (n = recv(c, buf, sizeof buf, 0)) > 0;)
                query.append(buf, size_t(n));
            const std::string reply = query.size() > 2 ? dnsAnswer(query.substr(2), answer, peerText(peer)) : "";
            if (!reply.empty()) {
                const std::string framed = std::string {char(reply.size() >> 8), char(reply.size() & 0xff)} + reply;
                [[maybe_unused]] const ssize_t sent = send(c, framed.data(), framed.size(), MSG_NOSIGNAL);
            }
            close(c);
        }
    }
}

// Asks the resolver for the name's A record; a stub resolver's socket is connected to the
// resolver, so an answer from any other source never reaches it.
void askAgent(const std::string &resolver, const std::string &name, bool tcp)
{
    std::string query("\x4d\x56\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    size_t at = 0;
    while (at <= name.size()) {
        const size_t dot = std::min(name.find('.', at), name.size());
        query += char(dot - at);
        query += name.substr(at, dot - at);
        at = dot + 1;
    }
    query += std::string("\x00\x00\x01\x00\x01", 5);
    const sockaddr_in6 sa = socketAddress(resolver, 53);
    const int fd = socket(AF_INET6, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    timeval tv {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
        std::cout << (errno == EINPROGRESS || errno == EAGAIN ? "no answer" : "refused: " + std::string(std::strerror(errno)))
                  << std::endl;
        return;
    }
    if (tcp)
        query = std::string {char(query.size() >> 8), char(query.size() & 0xff)} + query;
    std::string reply;
    char buf[1024];
    for (int tries = 0; tries < (tcp ? 1 : 2) && reply.empty(); ++tries) {
        if (send(fd, query.data(), query.size(), MSG_NOSIGNAL) < 0) {
            std::cout << "refused: " << std::strerror(errno) << std::endl;
            return;
        }
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
            reply.append(buf, size_t(n));
            if (!tcp || (reply.size() > 2 && reply.size() >= 2 + size_t(uint8_t(reply[0]) << 8 | uint8_t(reply[1]))))
                break;
        }
        if (reply.empty() && errno != EAGAIN) {
            std::cout << "refused: " << std::strerror(errno) << std::endl;
            return;
        }
    }
    if (tcp && reply.size() > 2)
        reply.erase(0, 2);
    if (reply.size() < 4 || reply[0] != 0x4d || reply[1] != 0x56 || reply.size() < query.size() + 4) {
        std::cout << "no answer" << std::endl;
        return;
    }
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, reply.data() + reply.size() - 4, address, sizeof address);
    std::cout << address << std::endl;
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

// A program's quit on SIGTERM, from a thread of its own: the core's stop, then, once no call of
// the main thread is inside the library and none can begin, exit(0).
void quitOnTerm(const CoreLib &lib, std::mutex &calling, std::atomic<bool> &quitting)
{
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    std::thread([&lib, &calling, &quitting, term] {
        int signal = 0;
        sigwait(&term, &signal);
        quitting = true;
        // A start whose command was read just before `quitting` was set begins after a stop:
        // the next stop ends it, until no call is inside the library.
        while (!calling.try_lock()) {
            lib.call("CGoStopXray");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        lib.call("CGoStopXray");
        std::exit(0);
    }).detach();
}

// Reads commands on stdin and answers each with one "ANSWER <json>" line.
void coreAgent()
{
    if (getenv("MIRVO_AGENT_NO_NET_ADMIN"))
        dropNetAdmin();
    if (const char *user = getenv("MIRVO_AGENT_AS_USER"))
        becomeUserWithNetAdmin(user);
    const bool quitOnSignal = getenv("MIRVO_AGENT_QUIT_ON_TERM") != nullptr;
    if (quitOnSignal) {
        // Blocked before any thread exists, so that only the quitting thread takes it.
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term, nullptr);
    }
    CoreLib lib(getenv("MIRVO_AGENT_LIB"));
    std::mutex calling;
    std::atomic<bool> quitting {false};
    if (quitOnSignal) {
        quitOnTerm(lib, calling, quitting);
        std::cout << "READY" << std::endl;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        Json answer;
        std::unique_lock lock(calling);
        if (quitting) {
            // The quitting thread ends the process.
            lock.unlock();
            for (;;)
                pause();
        }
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
        // Answered before a quit can end the process: a start the quit stopped says so.
        std::cout << "ANSWER " << answer.dump() << std::endl;
        lock.unlock();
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
    else if (mode == "hold" && argc > 2)
        holdAgent(std::atoi(argv[2]));
    else if (mode == "dns" && argc > 2)
        dnsAgent(argv[2], argc > 3 ? argv[3] : "::");
    else if (mode == "ask" && argc > 4)
        askAgent(argv[2], argv[3], std::string(argv[4]) == "tcp");
    else
        return 2;
    std::cout.flush();
    return 0;
}
