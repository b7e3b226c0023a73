/*
 * Supplies the fixed level and writes a level into a parsed copy of the configuration.
 */
#include "native/xray/xray_log_level.h"

#include "core/json.h"

namespace mirvo {

QCoro::Task<QString> TunnelLogLevelResolver::resolveForTunnel() const
{
    co_return QStringLiteral("warning");
}

QString XrayLogLevel::applyLogLevelToConfigJson(const QString &configJson, const QString &level)
{
    auto root = parseJsonObject(configJson);
    if (!root)
        return configJson;
    // Indexing creates a null member when "log" is absent, so one check covers both cases.
    Json &log = (*root)["log"];
    if (!log.is_object())
        log = Json::object();
    log["loglevel"] = toStdString(level);
    return jsonCompact(*root);
}

} // namespace mirvo
