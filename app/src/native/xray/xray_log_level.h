#pragma once

// The core's log level for a tunnel start: decided by the resolver, written into the
// configuration as one step of the start pipeline.

#include <QCoroTask>
#include <QString>

namespace mirvo {

class TunnelLogLevelResolver {
public:
    // The level the core logs at while it runs the tunnel: "warning".
    QCoro::Task<QString> resolveForTunnel() const;
};

class XrayLogLevel {
public:
    XrayLogLevel() = delete;

    // Sets log.loglevel (in place when present, else last), replacing a "log" that is not an
    // object; other log members and the member order stay. The text comes back unchanged when it
    // is not a JSON object.
    static QString applyLogLevelToConfigJson(const QString &configJson, const QString &level);
};

} // namespace mirvo
