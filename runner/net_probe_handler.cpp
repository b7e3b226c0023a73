/*
 * Answers the app's network queries, probes and host-route changes, picked by method name in
 * handle(). Route changes queue on routeWork_, while the two probes run in workers started through
 * options_.startWorker; both kinds send their answer from there, and the other calls are answered
 * directly. Arguments become a QVariantMap first, or a null pointer when they are no map, and the
 * small readers accept either. In the other direction, uplinkWatch_ triggers sendUplinkChanged(),
 * which calls the app.
 */
#include "runner/net_probe_handler.h"

#include "runner/os/net_probe_log.h"
#include "runner/os/net_socks_probe.h"
#include "runner/os/net_uplink.h"

#include <algorithm>
#include <thread>

namespace mirvo {

namespace {

constexpr int kTcpConnectDefaultMs = 5000;
constexpr int kTcpConnectMinMs = 500;
constexpr int kTcpConnectMaxMs = 30000;
constexpr int kSocksHeadDefaultMs = 5000;
constexpr int kSocksHeadMinMs = 1000;
constexpr int kSocksHeadMaxMs = 30000;

// Arguments are read leniently: a missing key or a value of another type gives the default.
std::optional<QVariantMap> netProbeArgs(const QVariant &arguments)
{
    if (arguments.typeId() == QMetaType::QVariantMap)
        return arguments.toMap();
    if (arguments.typeId() == QMetaType::QVariantHash) {
        QVariantMap map;
        const QVariantHash hash = arguments.toHash();
        for (auto it = hash.begin(); it != hash.end(); ++it)
            map.insert(it.key(), it.value());
        return map;
    }
    // No value differs from an empty map: it lets the two probes answer a call without a map with
    // an error of its own.
    return std::nullopt;
}

std::string netProbeString(const QVariantMap *arguments, const char *key)
{
    // A null map gives an invalid QVariant, whose type matches no check, so the default comes back
    // as for a missing key.
    const QVariant value = arguments ? arguments->value(QLatin1String(key)) : QVariant();
    return value.typeId() == QMetaType::QString ? value.toString().toStdString() : std::string();
}

// 32-bit and 64-bit integers alike; a 64-bit value gives its low 32 bits.
int netProbeInt(const QVariantMap *arguments, const char *key, int fallback)
{
    const QVariant value = arguments ? arguments->value(QLatin1String(key)) : QVariant();
    switch (value.typeId()) {
    case QMetaType::Int:
        return value.toInt();
    case QMetaType::LongLong:
        // For example, 4294967376 reads as 80 and 4294967295 as -1.
        return int(std::uint32_t(quint64(value.toLongLong())));
    default:
        return fallback;
    }
}

bool netProbeBool(const QVariantMap *arguments, const char *key, bool fallback)
{
    const QVariant value = arguments ? arguments->value(QLatin1String(key)) : QVariant();
    return value.typeId() == QMetaType::Bool ? value.toBool() : fallback;
}

// Whatever is not a non-empty string is dropped without an error: the list ["a", "", 7] gives one
// host, and a value that is no list gives none, just like a missing key.
std::vector<std::string> netProbeHosts(const QVariantMap *arguments)
{
    std::vector<std::string> hosts;
    const QVariant value = arguments ? arguments->value(QStringLiteral("hosts")) : QVariant();
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return hosts;
    for (const QVariant &item : value.toList())
        if (item.typeId() == QMetaType::QString && !item.toString().isEmpty())
            hosts.push_back(item.toString().toStdString());
    return hosts;
}

// Nothing joins the thread, so the work must own what it uses and may outlive the handler.
// std::thread throws when no thread can be started; both probe methods catch that and answer.
void startDetachedWorker(std::function<void()> work)
{
    std::thread(std::move(work)).detach();
}

} // namespace

NetProbeHandler::NetProbeHandler(BinaryMessenger &messenger, Options options)
    : options_(std::move(options)), channel_(QString::fromLatin1(kChannelName), messenger),
      uplinkWatch_([this] { sendUplinkChanged(); })
{
    if (!options_.startWorker)
        options_.startWorker = startDetachedWorker;
    // One thread turns the pool into a queue: a clear sent after a set can neither overtake it nor
    // run beside it on routes_.
    routeWork_.setMaxThreadCount(1);
    channel_.setMethodCallHandler(
        [this](const MethodCall &call, std::shared_ptr<MethodResult> result) { handle(call, result); });
}

NetProbeHandler::~NetProbeHandler()
{
    // The watch's callback uses channel_ through this object, so the watch is stopped before the
    // members are destroyed.
    uplinkWatch_.stop();
}

void NetProbeHandler::handle(const MethodCall &call, const std::shared_ptr<MethodResult> &result)
{
    const std::optional<QVariantMap> argumentMap = netProbeArgs(call.arguments);
    const QVariantMap *arguments = argumentMap ? &*argumentMap : nullptr;
    const QString &method = call.method;

    if (method == QLatin1String("invalidateAdapterCache")) {
        invalidateAdapterCache();
        result->success();
    } else if (method == QLatin1String("getDiagLogPath")) {
        result->success(QString::fromStdString(getDiagLogPath()));
    } else if (method == QLatin1String("getPhysicalUplink")) {
        result->success(readPhysicalUplinkMap());
    } else if (method == QLatin1String("getUplinkKind")) {
        result->success(getUplinkKind());
    } else if (method == QLatin1String("startUplinkWatch")) {
        result->success(uplinkWatch_.start());
    } else if (method == QLatin1String("stopUplinkWatch")) {
        uplinkWatch_.stop();
        result->success();
    } else if (method == QLatin1String("setProxyBypassHostRoutes")) {
        // The hosts are read here and moved into the task, because `arguments` points into a local
        // of this call that may be gone when the change runs.
        changeRoutes([this, hosts = netProbeHosts(arguments)] { return routes_.setProxyBypassHostRoutes(hosts); },
            result);
    } else if (method == QLatin1String("clearProxyBypassHostRoutes")) {
        changeRoutes(
            [this] {
                routes_.clearProxyBypassHostRoutes();
                return QVariant();
            },
            result);
    } else if (method == QLatin1String("addPingBypassHostRoutes")) {
        changeRoutes([this, hosts = netProbeHosts(arguments)] { return routes_.addPingBypassHostRoutes(hosts); },
            result);
    } else if (method == QLatin1String("clearPingBypassHostRoutes")) {
        changeRoutes(
            [this] {
                routes_.clearPingBypassHostRoutes();
                return QVariant();
            },
            result);
    } else if (method == QLatin1String("cleanupStalePingBypassHostRoutes")) {
        changeRoutes([this] { return QVariant(routes_.cleanupStalePingBypassHostRoutes()); }, result);
    } else if (method == QLatin1String("tcpConnect")) {
        startTcpConnect(arguments, result);
    } else if (method == QLatin1String("socksHttpHead")) {
        // Answered here because startSocksHttpHead() takes the map by reference. The failure
        // travels as a successful answer with an `error` entry, not as a channel error.
        if (!arguments) {
            result->success(QVariantMap {{QStringLiteral("mode"), QStringLiteral("direct")},
                {QStringLiteral("error"), QStringLiteral("bad_args")}});
            return;
        }
        startSocksHttpHead(*arguments, result);
    } else {
        result->notImplemented();
    }
}

// The task shares ownership of the result, which keeps it alive after handle() returns, and
// answers with the change's return value. The answer therefore comes after the routes were worked
// on, and from the pool's thread, so the result must accept being answered there.
void NetProbeHandler::changeRoutes(std::function<QVariant()> change, const std::shared_ptr<MethodResult> &result)
{
    routeWork_.start([change = std::move(change), result] { result->success(change()); });
}

void NetProbeHandler::startSocksHttpHead(const QVariantMap &arguments, const std::shared_ptr<MethodResult> &result)
{
    SocksProbeRequest request;
    request.url = netProbeString(&arguments, "url");
    request.socksPort = netProbeInt(&arguments, "socksPort", 0);
    request.socksUser = netProbeString(&arguments, "socksUser");
    request.socksPassword = netProbeString(&arguments, "socksPassword");
    // Without a `noAuth` entry the user name decides: an empty one means no authentication, any
    // other means that the credentials count.
    request.noAuth = netProbeBool(&arguments, "noAuth", request.socksUser.empty());
    // A missing timeout gives 5000; 200 is raised to 1000 and 60000 lowered to 30000.
    request.timeoutMs
        = std::clamp(netProbeInt(&arguments, "timeoutMs", kSocksHeadDefaultMs), kSocksHeadMinMs, kSocksHeadMaxMs);
    try {
        options_.startWorker([request, result] { result->success(socksHttpHeadProbe(request)); });
    } catch (const std::exception &) {
        result->success(QVariantMap {{QStringLiteral("mode"), QStringLiteral("direct")},
            {QStringLiteral("error"), QStringLiteral("no_reply")}});
    }
}

void NetProbeHandler::startTcpConnect(const QVariantMap *arguments, const std::shared_ptr<MethodResult> &result)
{
    if (!arguments) {
        result->success(makeProbeResult(QStringLiteral("offline"), QStringLiteral("error"), QStringLiteral("host")));
        return;
    }
    const std::string host = netProbeString(arguments, "host");
    const int port = netProbeInt(arguments, "port", 0);
    const int timeoutMs
        = std::clamp(netProbeInt(arguments, "timeoutMs", kTcpConnectDefaultMs), kTcpConnectMinMs, kTcpConnectMaxMs);
    // Copied, so that the worker does not reach into this handler, which may be gone before a slow
    // connect ends.
    const ProbeSettings settings = options_.probe;
    try {
        options_.startWorker([host, port, timeoutMs, settings, result] {
            QVariantMap answer;
            // An exception that left a detached thread would end the whole program; caught here,
            // it becomes the probe's answer.
            try {
                answer = tcpConnectProbe(host, port, timeoutMs, settings);
            } catch (const std::exception &) {
                answer = makeProbeResult(QStringLiteral("direct"), QStringLiteral("error"), QStringLiteral("no_reply"));
            }
            result->success(answer);
        });
    } catch (const std::exception &) {
        // The app waits for exactly one answer: without a worker the probe is simply not made.
        result->success(makeProbeResult(QStringLiteral("direct"), QStringLiteral("error"), QStringLiteral("no_reply")));
    }
}

void NetProbeHandler::sendUplinkChanged()
{
    // The uplink is read when the notice is sent, and the map has the same form as the answer to
    // getPhysicalUplink.
    channel_.invokeMethod(QStringLiteral("uplinkChanged"), readPhysicalUplinkMap(), {});
}

} // namespace mirvo
