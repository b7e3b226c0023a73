#include "runner/os/net_link_kind.h"

#include "runner/os/net_interfaces.h"

#include <linux/if_arp.h>

namespace mirvo {

std::uint32_t ifTypeOfLinuxLink(unsigned arphrd, std::string_view devtype, bool wireless)
{
    if (devtype == "wwan")
        return IfType::Wwan;
    switch (arphrd) {
    case ARPHRD_ETHER:
        return wireless || devtype == "wlan" ? IfType::Ieee80211 : IfType::Ethernet;
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_PRISM:
    case ARPHRD_IEEE80211_RADIOTAP:
        return IfType::Ieee80211;
    case ARPHRD_LOOPBACK:
        return IfType::SoftwareLoopback;
    case ARPHRD_PPP:
        return IfType::Ppp;
    // Raw-IP links are what the mobile-broadband drivers bring up.
    case ARPHRD_RAWIP:
        return IfType::Wwan;
    // TUN devices (and WireGuard) have no hardware type at all.
    case ARPHRD_NONE:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE:
        return IfType::Tunnel;
    default:
        return IfType::Other;
    }
}

} // namespace mirvo
