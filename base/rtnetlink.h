#pragma once

// One rtnetlink conversation over a plain socket: a request and the kernel's answer to it, or a
// dump of every object of a kind. The helper's host routes and the reading of the links (which
// the window does too, with no capability) go through it; it needs no library.

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace mirvo {

// One rtnetlink socket, closed on every path.
class Rtnetlink {
public:
    Rtnetlink() : m_fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) { }
    ~Rtnetlink()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Rtnetlink(const Rtnetlink &) = delete;
    Rtnetlink &operator=(const Rtnetlink &) = delete;

    bool send(const nlmsghdr *message) const
    {
        sockaddr_nl kernel {};
        kernel.nl_family = AF_NETLINK;
        return m_fd >= 0
            && ::sendto(m_fd, message, message->nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel)
            == ssize_t(message->nlmsg_len);
    }

    // Calls `each` for every message of the answer to the request numbered `sequence` until the
    // kernel says it is done (an acknowledgement or the end of a dump); the kernel's error, 0,
    // or -EIO when the answer could not be read.
    template<typename Each> int receive(std::uint32_t sequence, Each each) const
    {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            const ssize_t got = ::recv(m_fd, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return -EIO;
            int left = int(got);
            for (auto *message = reinterpret_cast<nlmsghdr *>(buffer.data()); NLMSG_OK(message, left);
                 message = NLMSG_NEXT(message, left)) {
                if (message->nlmsg_seq != sequence)
                    continue;
                if (message->nlmsg_type == NLMSG_DONE)
                    return 0;
                if (message->nlmsg_type == NLMSG_ERROR) {
                    const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(message));
                    return error->error;
                }
                each(message);
            }
        }
    }

private:
    int m_fd = -1;
};

inline std::uint32_t nextRtnetlinkSequence()
{
    static std::uint32_t sequence = 0;
    return __atomic_add_fetch(&sequence, 1, __ATOMIC_RELAXED);
}

// Asks for every object of `type` that `body` selects and calls `each` with each message of the
// answer; the kernel's error, 0, or -EIO when it could not be asked or read.
template<typename Body, typename Each> int rtnetlinkDump(std::uint16_t type, const Body &body, Each each)
{
    const Rtnetlink netlink;
    struct {
        nlmsghdr header;
        Body body;
    } dump {};
    dump.header.nlmsg_len = NLMSG_LENGTH(sizeof(Body));
    dump.header.nlmsg_type = type;
    dump.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    dump.header.nlmsg_seq = nextRtnetlinkSequence();
    dump.body = body;
    return netlink.send(&dump.header) ? netlink.receive(dump.header.nlmsg_seq, each) : -EIO;
}

// A socket that hears the kernel's news of the groups `groups` names (RTMGRP_LINK, …) from the
// moment it is made. Never blocks unless asked to wait.
class RtnetlinkNews {
public:
    explicit RtnetlinkNews(std::uint32_t groups)
        : m_fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE))
    {
        // Room for a burst (a flush of many routes) between two readings.
        const int size = 1 << 20;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_nl local {};
        local.nl_family = AF_NETLINK;
        local.nl_groups = groups;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RtnetlinkNews()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RtnetlinkNews(const RtnetlinkNews &) = delete;
    RtnetlinkNews &operator=(const RtnetlinkNews &) = delete;

    bool ok() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Calls `each` for every message heard so far; false when the kernel dropped news because
    // they came faster than they were read (then nothing heard can be trusted to be complete).
    template<typename Each> bool drain(Each each) const
    {
        std::vector<char> buffer(64 * 1024);
        bool complete = true;
        for (;;) {
            const ssize_t got = ::recv(m_fd, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && errno == ENOBUFS) {
                complete = false;
                continue;
            }
            if (got <= 0)
                return complete;
            int left = int(got);
            for (auto *message = reinterpret_cast<nlmsghdr *>(buffer.data()); NLMSG_OK(message, left);
                 message = NLMSG_NEXT(message, left))
                each(message);
        }
    }

private:
    int m_fd = -1;
};

} // namespace mirvo
