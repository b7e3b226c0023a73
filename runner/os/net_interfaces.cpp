/*
 * Converts IP addresses between text, bytes and host-order integers. The bytes are kept in network
 * order, an IPv4 address in the first four with the other twelve left zero, and the defaulted
 * comparison depends on that zero tail. Both parsers share one helper that sets the family only
 * after inet_pton has succeeded.
 */
#include "runner/os/net_interfaces.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

namespace mirvo {

namespace {

std::optional<IpAddress> parseIpLiteral(std::string_view text, int family)
{
    // inet_pton wants a terminated string; no literal is this long.
    char buffer[INET6_ADDRSTRLEN] = {};
    // The >= keeps a byte for the terminator.
    if (text.empty() || text.size() >= sizeof buffer)
        return std::nullopt;
    std::memcpy(buffer, text.data(), text.size());
    IpAddress address;
    if (inet_pton(family, buffer, address.bytes.data()) != 1)
        return std::nullopt;
    address.family = family;
    return address;
}

} // namespace

std::optional<IpAddress> IpAddress::parseV4(std::string_view text)
{
    return parseIpLiteral(text, AF_INET);
}

std::optional<IpAddress> IpAddress::parse(std::string_view text)
{
    if (auto v4 = parseV4(text))
        return v4;
    return parseIpLiteral(text, AF_INET6);
}

IpAddress IpAddress::v4(std::uint32_t hostOrder)
{
    IpAddress address;
    address.family = AF_INET;
    // The highest byte goes first: 0x0A000001 gives 10, 0, 0, 1.
    address.bytes[0] = std::uint8_t(hostOrder >> 24);
    address.bytes[1] = std::uint8_t(hostOrder >> 16);
    address.bytes[2] = std::uint8_t(hostOrder >> 8);
    address.bytes[3] = std::uint8_t(hostOrder);
    return address;
}

bool IpAddress::isV4() const
{
    return family == AF_INET;
}

bool IpAddress::isV6() const
{
    return family == AF_INET6;
}

std::uint32_t IpAddress::v4HostOrder() const
{
    if (!isV4())
        return 0;
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8)
        | std::uint32_t(bytes[3]);
}

bool IpAddress::isZero() const
{
    // An address without a family is compared over all 16 bytes, so a default one counts as zero
    // too.
    const std::size_t length = isV4() ? 4 : 16;
    for (std::size_t i = 0; i < length; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

std::string IpAddress::toString() const
{
    if (isNone())
        return {};
    char buffer[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(family, bytes.data(), buffer, sizeof buffer))
        return {};
    return buffer;
}

} // namespace mirvo
