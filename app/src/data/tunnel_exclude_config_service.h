#pragma once

// Builds the exclusion record from the settings and writes "mirvo_tunnel_exclude.json".
// Holds no state of its own: every call reads the settings again.

#include "data/tunnel_exclude_config.h"

#include <QCoroTask>
#include <QStringList>

namespace mirvo {

class AppPreferences;

class TunnelExcludeConfigService {
public:
    static constexpr const char *fileName = "mirvo_tunnel_exclude.json";

    explicit TunnelExcludeConfigService(AppPreferences &preferences);

    QCoro::Task<TunnelExcludeConfig> buildConfig();
    // Replaces the whole file with the compact JSON of the record; errors reach the caller.
    QCoro::Task<void> persistConfig(TunnelExcludeConfig config);
    QCoro::Task<void> persistFromPrefs();

    // Where the file lies: directly in the application-support folder.
    static QString filePath();

private:
    AppPreferences &m_preferences;
};

} // namespace mirvo
