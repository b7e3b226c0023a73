#pragma once

#include <cstdint>
#include <string_view>

namespace mirvo {

// The IANA interface type of a Linux link, from its hardware type (ARPHRD_*) and what sysfs says
// of its device: the DEVTYPE of its uevent ("wlan", "wwan") and whether it has a wireless
// directory. Wireless and mobile-broadband links report plain Ethernet or raw-IP hardware.
std::uint32_t ifTypeOfLinuxLink(unsigned arphrd, std::string_view devtype, bool wireless);

} // namespace mirvo
