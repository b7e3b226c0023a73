#pragma once

// The questions the connection flow puts to the user: the VPN disclosure before the first start,
// what to do when a subscription's geo files are missing, and whether to ask for the administrator
// password for the network helper. The window's screens answer them; tests answer them from a
// script. An answer of none means nobody could be asked (no screen attached, or the page was
// closed).

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace mirvo {

enum class GeoVpnStartChoice { retry, degraded, cancel };

struct GeoPromptAnswer {
    GeoVpnStartChoice choice = GeoVpnStartChoice::cancel;
    bool remember = false; // "Remember for this subscription"
};

class ShellPrompts {
public:
    virtual ~ShellPrompts() = default;

    // The full-screen disclosure; `accept` runs (and is awaited) before the page reports true.
    virtual QCoro::Task<std::optional<bool>> vpnDisclosure(bool beforeFirstStart, std::function<QCoro::Task<void>()> accept) = 0;
    virtual QCoro::Task<std::optional<GeoPromptAnswer>> geoUnavailable(QString subscriptionId) = 0;
    // True: ask for the password and start the network helper with it; false: cancel.
    virtual QCoro::Task<std::optional<bool>> elevationRequired() = 0;
};

} // namespace mirvo
