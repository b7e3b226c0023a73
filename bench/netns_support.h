#pragma once

// What the benchmarks that run inside network namespaces share: entering a namespace by name and
// a responder that answers every HTTP request on the server side.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace mirvo::bench {

inline bool enterNamespace(const std::string &name)
{
    const int fd = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0)
        close(fd);
    return entered;
}

// Answers every connection to `address`:`port` inside the namespace with a short HTTP response,
// from a thread of its own that has entered that namespace.
class HttpResponder {
public:
    HttpResponder(const std::string &netns, const char *address, int port)
    {
        thread_ = std::thread([this, netns, address, port] {
            if (!enterNamespace(netns))
                return;
            fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int one = 1;
            setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in sa {};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(uint16_t(port));
            inet_pton(AF_INET, address, &sa.sin_addr);
            if (bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd_, 256) != 0)
                return;
            ready_ = true;
            while (!stop_) {
                pollfd p {fd_, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0)
                    continue;
                const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    continue;
                char buf[1024];
                (void)!recv(c, buf, sizeof buf, 0);
                const char answer[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
                send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
                close(c);
            }
        });
        for (int i = 0; i < 200 && !ready_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~HttpResponder()
    {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    HttpResponder(const HttpResponder &) = delete;
    HttpResponder &operator=(const HttpResponder &) = delete;
    bool ready() const { return ready_; }

private:
    std::thread thread_;
    int fd_ = -1;
    std::atomic<bool> ready_ {false}, stop_ {false};
};

} // namespace mirvo::bench
