#include "native/host_resolver.h"

#include "core/signal_wait.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QObject>

#include <memory>
#include <optional>

namespace mirvo {

namespace {

class LookupRelay : public QObject {
    Q_OBJECT
signals:
    void answered();
};

class HostInfoRelay : public QObject {
    Q_OBJECT
signals:
    void answered(const QHostInfo &info);
};

struct PendingLookup {
    std::optional<HostLookupResult> result;
    LookupRelay relay;
};

QCoro::Task<void> relayLookup(QCoro::Task<HostLookupResult> lookup, std::shared_ptr<PendingLookup> pending)
{
    HostLookupResult result;
    try {
        result = co_await std::move(lookup);
    } catch (...) {
        result = HostLookupResult {};
    }
    pending->result = std::move(result);
    emit pending->relay.answered();
}

} // namespace

bool neverResolves(const QString &host)
{
    QString name = host.trimmed().toLower();
    if (name.endsWith(u'.'))
        name.chop(1);
    return name == QLatin1String("invalid") || name.endsWith(QLatin1String(".invalid"));
}

QCoro::Task<HostLookupResult> SystemHostResolver::lookup(QString host)
{
    if (neverResolves(host))
        co_return HostLookupResult {};
    // A lookup delivers through the application object: once that goes, none is started (a start
    // of the tunnel overtaken by the program's quit).
    if (!QCoreApplication::instance() || QCoreApplication::closingDown())
        co_return HostLookupResult {};
    auto relay = std::make_unique<HostInfoRelay>();
    HostInfoRelay *target = relay.get();
    // QHostInfo always delivers through the event loop, so the signal cannot fire before the
    // await below starts listening.
    QHostInfo::lookupHost(host, target, [target](const QHostInfo &info) { emit target->answered(info); });
    const auto answer = co_await nextSignal(target, &HostInfoRelay::answered);
    if (!answer)
        co_return HostLookupResult {};
    const QHostInfo info = std::get<0>(*answer);
    HostLookupResult result;
    result.ok = info.error() == QHostInfo::NoError;
    if (result.ok)
        result.addresses = info.addresses();
    co_return result;
}

QCoro::Task<HostLookupResult> lookupHostWithin(HostResolver &resolver, QString host, std::chrono::milliseconds limit)
{
    auto pending = std::make_shared<PendingLookup>();
    // The relay coroutine keeps running on its own when we stop waiting for it.
    auto relay = relayLookup(resolver.lookup(std::move(host)), pending);
    if (!pending->result)
        co_await waitForSignal(&pending->relay, &LookupRelay::answered, limit);
    co_return pending->result.value_or(HostLookupResult {});
}

} // namespace mirvo

#include "host_resolver.moc"
