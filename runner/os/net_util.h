#pragma once

// Small text and address helpers shared by the runner's network files.

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "runner/os/net_interfaces.h"
#include <cstring>

namespace mirvo::netutil {

inline std::string asciiLower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

inline bool containsAny(const std::string &text, std::initializer_list<const char *> needles)
{
    for (const char *needle : needles)
        if (text.find(needle) != std::string::npos)
            return true;
    return false;
}

// The lines of `text` without their line feeds; a last line without one counts too.
inline std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Whether host-order IPv4 `address` lies in `net`/`prefix`.
inline bool inV4Net(std::uint32_t address, std::uint32_t net, int prefix)
{
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
    return (address & mask) == net;
}

inline bool isPrivateV4(std::uint32_t a)
{
    return inV4Net(a, 0x0A000000, 8) || inV4Net(a, 0xAC100000, 12) || inV4Net(a, 0xC0A80000, 16);
}

// printf into a std::string, cut at `limit` - 1 characters.
__attribute__((format(printf, 2, 0))) inline std::string vformat(std::size_t limit, const char *pattern, va_list args)
{
    std::string text(limit, '\0');
    const int n = std::vsnprintf(text.data(), limit, pattern, args);
    text.resize(n < 0 ? 0 : std::min<std::size_t>(std::size_t(n), limit - 1));
    return text;
}

__attribute__((format(printf, 1, 2))) inline std::string format(const char *pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    std::string text = vformat(2048, pattern, args);
    va_end(args);
    return text;
}

// `address` and `port` as a socket address; `length` receives its size (0 for no address).
inline sockaddr_storage toSockaddr(const IpAddress &address, std::uint16_t port, socklen_t *length)
{
    sockaddr_storage storage {};
    *length = 0;
    if (address.isV4()) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        std::memcpy(&v4->sin_addr, address.bytes.data(), 4);
        *length = sizeof(sockaddr_in);
    } else if (address.isV6()) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        std::memcpy(&v6->sin6_addr, address.bytes.data(), 16);
        *length = sizeof(sockaddr_in6);
    }
    return storage;
}

} // namespace mirvo::netutil
