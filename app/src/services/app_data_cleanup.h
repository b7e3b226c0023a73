#pragma once

// Removing what the client left in its application-support folder. The subscription cache
// "multi_subs_v1.json" and the settings are never touched here.

#include <QCoroTask>

namespace mirvo {

// The subscription dumps, the legacy subscription cache and the tunnel's JSON side files
// ("mirvo_tunnel_*.json" directly in the folder). Files that are missing or cannot be deleted
// are skipped; fails (StateError) only when the application-support folder is unknown.
QCoro::Task<void> clearEphemeralSupportFiles();

// The same, and the per-subscription geodata folder "subscription_geo" with its contents.
QCoro::Task<void> clearApplicationDataCaches();

} // namespace mirvo
