/*
 * Turns the kernel's link notifications into one settled() signal per burst. subscribe() opens a
 * netlink socket, whose notifier calls drain() to empty it; noteChange() then runs two single-shot
 * timers, and whichever ends first calls report().
 */
#include "native/link_watch.h"

#include <QSocketNotifier>

#include <cerrno>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mirvo {

LinkWatch::LinkWatch(QObject *parent) : QObject(parent)
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(kSettle);
    m_longest.setSingleShot(true);
    m_longest.setInterval(kLongestWait);
    connect(&m_quiet, &QTimer::timeout, this, &LinkWatch::report);
    connect(&m_longest, &QTimer::timeout, this, &LinkWatch::report);
}

LinkWatch::~LinkWatch()
{
    // The notifier is a child deleted only after this body, so it must stop watching the
    // descriptor before that is closed.
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (m_fd >= 0)
        ::close(m_fd);
}

std::unique_ptr<LinkWatch> LinkWatch::subscribe()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return nullptr;
    sockaddr_nl address {};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto watch = std::make_unique<LinkWatch>();
    watch->m_fd = fd;
    watch->m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, watch.get());
    connect(watch->m_notifier, &QSocketNotifier::activated, watch.get(), &LinkWatch::drain);
    return watch;
}

// News restarts the quiet timer but not the longest one: news every 500 ms keeps pushing the 800
// ms back, and m_longest reports at 3000 ms.
void LinkWatch::noteChange()
{
    m_quiet.start();
    if (!m_longest.isActive())
        m_longest.start();
}

void LinkWatch::drain()
{
    // What the messages say does not matter: the reader looks at the links afresh once the burst
    // is over. A queue that overflowed (ENOBUFS) lost news, which is news as well.
    char buffer[8192];
    // The bound keeps a steady stream of messages from holding the event loop.
    for (int i = 0; i < 256; ++i) {
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno != ENOBUFS)
            break;
    }
    noteChange();
}

void LinkWatch::report()
{
    // Both timers stop before the signal, so one burst cannot report twice.
    m_quiet.stop();
    m_longest.stop();
    emit settled();
}

} // namespace mirvo
