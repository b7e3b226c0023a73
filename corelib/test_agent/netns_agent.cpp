// Helper processes of the tunnel tests, started inside the test's network namespaces:
//   echo  answers HTTP on port 8080 and UDP on port 9000 with the address it saw;
//   udp   sends one datagram to the echo through whatever the routes say and prints the answer;
//   core  loads the core library ($MIRVO_AGENT_LIB) and runs commands read from stdin
//         ("run <request JSON>", "stop", "stats <url>"), answering each with "ANSWER <json>".
#include "core_lib_harness.h"

#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace mirvo::test {
namespace {

constexpr const char *kEchoAddress = "10.200.2.1";

void echoAgent()
{
    const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(8080);
    bind(tcp, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    listen(tcp, 64);
    sa.sin_port = htons(9000);
    bind(udp, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    std::cout << "READY" << std::endl;
    for (;;) {
        pollfd p[2] = {{tcp, POLLIN, 0}, {udp, POLLIN, 0}};
        if (poll(p, 2, -1) <= 0)
            continue;
        sockaddr_in peer {};
        socklen_t len = sizeof peer;
        char address[INET_ADDRSTRLEN] = {};
        if (p[1].revents) {
            char buf[512];
            const ssize_t n = recvfrom(udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&peer), &len);
            if (n < 0)
                continue;
            inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
            sendto(udp, address, strlen(address), 0, reinterpret_cast<sockaddr *>(&peer), len);
            continue;
        }
        const int c = accept4(tcp, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        timeval tv {2, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            request.append(buf, size_t(n));
        }
        inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
        const std::string body = address;
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size())
            + "\r\nConnection: close\r\n\r\n" + body;
        send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(c);
    }
}

void udpAgent()
{
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(9000);
    inet_pton(AF_INET, kEchoAddress, &sa.sin_addr);
    timeval tv {0, 500000};
    setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // A few tries: the first datagram may race the core's UDP session set-up.
    for (int i = 0; i < 6; ++i) {
        sendto(udp, "ping", 4, 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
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

// Reads commands on stdin and answers each with one "ANSWER <json>" line.
void coreAgent()
{
    if (getenv("MIRVO_AGENT_NO_NET_ADMIN"))
        dropNetAdmin();
    CoreLib lib(getenv("MIRVO_AGENT_LIB"));
    std::string line;
    while (std::getline(std::cin, line)) {
        Json answer;
        try {
            if (line.rfind("run ", 0) == 0)
                answer = lib.call("CGoRunXrayFromJSON", Json::parse(line.substr(4)));
            else if (line == "stop")
                answer = lib.call("CGoStopXray");
            else if (line.rfind("stats ", 0) == 0)
                answer = lib.callText("CGoQueryStats", line.substr(6));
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
        udpAgent();
    else if (mode == "core")
        coreAgent();
    else
        return 2;
    std::cout.flush();
    return 0;
}
