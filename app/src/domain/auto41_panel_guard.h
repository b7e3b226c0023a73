#pragma once

// Whether a configuration carries a balancer of the service's panel rather than the app's own
// auto-mode balancers (which hold their node with "mirvoSticky" and probe only on demand), and
// whether a running tunnel that does must be restarted once into the app's profile.

#include "core/json.h"
#include "domain/auto41_state.h"

#include <QString>

#include <optional>

namespace mirvo {

// What makes the profile a panel balancer ("; "-joined), or none when it is the app's own.
// "профиль не разобрать" / "профиль не объект" for text that is no JSON object.
std::optional<QString> auto41PanelBalancerViolation(const std::optional<QString> &profileJson);

// Proxy outbounds of a configuration; outbounds reached only as another's dialer count with it.
int auto41ProxyOutboundCount(const Json &root);

// More than one proxy outbound and a violation.
bool auto41RunningIsPanelBalancer(const std::optional<QString> &configJson);

struct Auto41RepairInputs {
    bool repairDone = false;
    bool autoActive = false;
    bool supported = false;
    bool attached = false;
    std::optional<QString> runningConfigJson {};
    bool connected = false;
};
bool auto41ShouldRepairRunning(const Auto41RepairInputs &in);

// The node key of the node the core holds; none unless the state is holding.
std::optional<QString> auto41LiveNodeKey(const std::optional<Auto41State> &state);

} // namespace mirvo
