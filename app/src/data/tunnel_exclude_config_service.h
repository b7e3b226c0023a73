#pragma once

// Builds the exclusion record from the settings and writes "mirvo_tunnel_exclude.json".
// Holds no state of its own: every call reads the settings again.

#include "data/tunnel_exclude_config.h"

#include <QCoroTask>
#include <QStringList>

namespace mirvo {

// The two settings the record comes from (the settings store answers them).
class TunnelExcludeSettings {
public:
    virtual ~TunnelExcludeSettings() = default;
    // "tunnel_exclude_enabled_v1", true when absent.
    virtual QCoro::Task<bool> getTunnelExcludeEnabled() = 0;
    // Enabled presets and custom CIDRs, canonical, de-duplicated and sorted.
    virtual QCoro::Task<QStringList> collectActiveExcludeCidrs() = 0;
};

class TunnelExcludeConfigService {
public:
    static constexpr const char *fileName = "mirvo_tunnel_exclude.json";

    explicit TunnelExcludeConfigService(TunnelExcludeSettings &preferences);

    QCoro::Task<TunnelExcludeConfig> buildConfig();
    // Replaces the whole file with the compact JSON of the record; errors reach the caller.
    QCoro::Task<void> persistConfig(TunnelExcludeConfig config);
    QCoro::Task<void> persistFromPrefs();

    // Where the file lies: directly in the application-support folder.
    static QString filePath();

private:
    TunnelExcludeSettings &m_preferences;
};

} // namespace mirvo
