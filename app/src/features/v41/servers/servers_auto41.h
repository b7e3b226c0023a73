#pragma once

// How a row of the server list names the node the automatic mode starts on, and which pool that
// node belongs to. The node key is the one the core reports ("host:port", see auto41HostPortKey).

#include "domain/auto41_protocol.h"
#include "domain/auto41_state.h"
#include "domain/subscription_models.h"
#include "features/v41/servers/auto41_node_tags.h"
#include "features/v41/switch_server41.h"
#include "native/xray/dial_pinning.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

namespace mirvo {

// The endpoint of the row's outbound JSON as a node key; none when the row is not a JSON object.
std::optional<QString> auto41RowEndpointKey(const SubscriptionServer &row);
// The endpoint key, else the key of the row's host and port.
std::optional<QString> auto41StartNodeKey(const SubscriptionServer &row);
// "LTE" for a mobile-access row, unless the pools are known (`hasRegularPool` set) and have no
// regular pool; "REG" otherwise.
QString auto41StartNodePool(const SubscriptionServer &row, std::optional<bool> hasRegularPool);
// The rows the list shows: balancer entries (rows with candidates) left out, order kept.
QList<SubscriptionServer> serversTabRows(const QList<SubscriptionServer> &servers);
// A row that stands for a balancer of the panel (it has candidates) rather than one node.
bool auto41IsBalancerRow(const SubscriptionServer &row);

// ---- Taps on the rows of the automatic list ----

enum class Auto41NodeTapAction { readOnly, ignore, coreSwitch, setStartNode, unavailableOnLte };
enum class Auto41NodeTapOutcome { readOnly, ignored, startNodeSet, switched, targetMismatch, targetFailed, notInPool, failed, unavailableOnLte };
QString auto41NodeTapActionName(Auto41NodeTapAction action);
QString auto41NodeTapOutcomeName(Auto41NodeTapOutcome outcome);

struct Auto41NodeTapResult {
    bool targetIgnored = false; // the core said "switched" but holds another node than asked
    Auto41NodeTapOutcome outcome = Auto41NodeTapOutcome::ignored;
    std::optional<Auto41Message> message;
    std::optional<QString> to;
    QString coreCode = QStringLiteral("none");

    static Auto41NodeTapResult of(Auto41NodeTapOutcome outcome, std::optional<Auto41Message> message = std::nullopt,
        const QString &coreCode = QStringLiteral("none"))
    {
        return {false, outcome, message, std::nullopt, coreCode};
    }
};

// The core takes a named node from build 89 on.
inline constexpr int kAuto41TargetCoreBuild = 89;
bool auto41TargetSupported(const std::optional<QString> &versionText);

struct Auto41NodeTapInputs {
    bool autoSession = false;
    bool switchBusy = false; // a switch or a route request runs
    bool connectBusy = false; // a connect runs or smart connect is not idle
    bool tagsAvailable = false;
    bool targetIgnoredBefore = false;
    bool targetSupported = false;
    bool connected = false;
    bool unavailableOnLte = false;
};
Auto41NodeTapAction auto41NodeTapAction(const SubscriptionServer &row, const Auto41NodeTapInputs &in);

struct Auto41NodeTapEffects {
    Switch41Effects switchEffects; // stale, checkRoute, readState, onState (no onPhase)
    std::function<QCoro::Task<void>(QString pool, QString nodeKey)> storeStartNode;
};
QCoro::Task<Auto41NodeTapResult> runAuto41NodeTap(Auto41NodeTapAction action, Auto41NodeTapEffects effects,
    SubscriptionServer row, QString pool, qint64 pressMs, std::optional<Auto41NodeTags> tags,
    std::optional<Auto41State> stateAtPress);

QString auto41NodeTapLogLine(Auto41NodeTapAction action, Auto41NodeTapOutcome outcome, const QString &coreCode = QStringLiteral("none"),
    qint64 elapsedMs = 0, const std::optional<QString> &tag = std::nullopt, const std::optional<QString> &to = std::nullopt);
QString auto41TargetIgnoredLogLine(std::optional<int> build, const std::optional<QString> &versionText);
QString auto41PickUnsupportedLogLine(const std::optional<QString> &versionText);

// Tags of the profile built here; none unless the session runs it and it maps rows to tags.
std::optional<Auto41NodeTags> auto41BuiltProfileTags(bool ownProfile, const std::optional<DialPinMap> &dialPins,
    const QMap<QString, QString> &hostPortByTag, const QMap<QString, QString> &tagByRaw);

struct Auto41MarkInputs {
    QMap<QString, QString> lastWorking; // per pool
    std::optional<QString> startNodeKey;
    bool liveSession = false; // connected auto session
    std::optional<Auto41State> state;
    const Auto41NodeTags *tags = nullptr;
};
// The row drawn as the node in use, -1 for none.
int auto41MarkedRowIndex(const QList<SubscriptionServer> &rows, const Auto41MarkInputs &in);
// The first row whose endpoint key, else whose host and port key, is `key`; -1 for none.
int auto41RowIndexByKey(const QList<SubscriptionServer> &rows, const std::optional<QString> &key);

struct Auto41LteGuardInputs {
    bool autoModeActive = false;
    bool connectBusy = false;
    bool autoSession = false;
    std::optional<Auto41State> state;
    std::optional<qint64> stateAgeMs;
    bool targetSupported = false;
    bool connected = false;
};
// The core runs on its mobile nodes over a cellular uplink and was read at most 15 s ago: a
// regular row cannot be had now.
bool auto41NodeUnavailableOnLte(const SubscriptionServer &row, const Auto41LteGuardInputs &in);

// The dial pins of the running core, only while the profile is still the one given.
std::optional<DialPinMap> auto41ReadDialPinsFor(const QString &profileJson,
    const std::function<std::optional<QString>()> &currentProfileJson, const std::function<DialPinMap()> &readPins);

} // namespace mirvo
