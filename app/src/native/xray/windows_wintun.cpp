/*
 * Looks at the TUN interface through netlink and reduces what it finds to one snapshot: ready,
 * zombie or absent. Queries share a process-wide cache that keeps ready answers alone. Waiting for
 * a start joins that query with a search of the tunnel log past a stored mark, so markLogStart()
 * has to run before the core writes anything for the new start. The release helpers have the core
 * library's stop clear a leftover interface, look again and, if it is still there, pause and
 * repeat. The last functions turn start-up failures into texts for the user.
 */
#include "native/xray/windows_wintun.h"

#include "native/xray/windows_xray_lib_bindings.h"
#include "native/xray/windows_xray_logs.h"

#include "base/capture_links.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>

#include <netlink/netlink.h>
#include <netlink/route/addr.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace mirvo {

namespace {

using namespace std::chrono_literals;

constexpr auto kSnapshotCacheMs = 2500;
constexpr auto kAbsentWaitMs = 3000;
// With a 3000 ms limit this gives about 25 looks at the links at most.
constexpr auto kAbsentPoll = 120ms;
// An adapter that outlives the core's release (an engine still closing it) is released once more
// after this pause.
constexpr auto kPauseBeforeSecondReleaseAtStart = 300ms;
constexpr auto kPauseBeforeSecondReleaseAfterStop = 250ms;

// A default-made value means "no answer kept", so assigning {} is how the cache is emptied.
struct CachedSnapshot {
    WintunDataplaneSnapshot snapshot;
    QDeadlineTimer expires;
    bool valid = false;
};

// One value for the whole process, handed out by reference and without a lock, so its users must
// stay on one thread. The same goes for logMark().
CachedSnapshot &snapshotCache()
{
    static CachedSnapshot cache;
    return cache;
}

// Length in bytes of the tunnel log at the last markLogStart(). What lies before it belongs to
// earlier runs and must not count; 0 means the whole file is searched.
qint64 &logMark()
{
    static qint64 mark = 0;
    return mark;
}

// The addresses of every link, from one netlink conversation (the links themselves come from
// readLinkFacts(), which says what a capture needs to know of them).
class NetlinkView {
public:
    // A failure at any step leaves m_addresses null, which is what ok() reports. A socket that was
    // allocated is still freed by the destructor.
    NetlinkView()
    {
        m_socket = nl_socket_alloc();
        if (!m_socket || nl_connect(m_socket, NETLINK_ROUTE) != 0)
            return;
        if (rtnl_addr_alloc_cache(m_socket, &m_addresses) != 0)
            m_addresses = nullptr;
    }
    ~NetlinkView()
    {
        if (m_addresses)
            nl_cache_free(m_addresses);
        if (m_socket)
            nl_socket_free(m_socket);
    }
    // A copy would free the same cache and socket a second time.
    NetlinkView(const NetlinkView &) = delete;
    NetlinkView &operator=(const NetlinkView &) = delete;

    bool ok() const { return m_addresses; }

    // Call it only when ok() is true; windowsListNetAdapters() tests that first. A link without
    // IPv4 gives an empty list.
    QStringList ipv4Of(int ifindex) const
    {
        QStringList out;
        for (nl_object *o = nl_cache_get_first(m_addresses); o; o = nl_cache_get_next(o)) {
            // The cache was filled with address objects only, so the generic object can be read as
            // rtnl_addr.
            auto *address = reinterpret_cast<rtnl_addr *>(o);
            if (rtnl_addr_get_family(address) != AF_INET || rtnl_addr_get_ifindex(address) != ifindex)
                continue;
            nl_addr *local = rtnl_addr_get_local(address);
            // inet_ntop() reads exactly four bytes for AF_INET, so an address of another length is
            // passed over.
            if (!local || nl_addr_get_len(local) != 4)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, nl_addr_get_binary_addr(local), text, sizeof text))
                out.append(QString::fromLatin1(text));
        }
        return out;
    }

private:
    nl_sock *m_socket = nullptr;
    nl_cache *m_addresses = nullptr;
};

// A failed listing counts as "no adapter": the release helpers then do nothing and
// windowsWaitForWintunAdapterAbsent() answers true.
bool _adapterNamePresent()
{
    const auto adapters = windowsListNetAdapters();
    if (!adapters)
        return false;
    return std::any_of(adapters->begin(), adapters->end(), windowsIsMirvoTunAdapter);
}

// Whether the core's tunnel log gained the marker since the mark; each byte is one character.
QCoro::Task<bool> _tailContainsMarker(QString marker)
{
    try {
        auto fileTask = WindowsXrayLogs::tunnelLogFile();
        QFile file(co_await fileTask);
        const qint64 mark = logMark();
        // A file no longer than the mark holds nothing new. With a mark of 5000, a size of 5000
        // gives false without opening the file, while a size of 5200 has its last 200 bytes
        // searched.
        if (!file.exists() || file.size() <= mark || !file.open(QIODevice::ReadOnly) || !file.seek(mark))
            co_return false;
        co_return QString::fromLatin1(file.readAll()).contains(marker);
    } catch (...) {
        co_return false;
    }
}

} // namespace

std::optional<QList<NetAdapter>> windowsListNetAdapters()
{
    const std::optional<std::vector<LinkFacts>> links = readLinkFacts();
    const NetlinkView view;
    // Both reads must succeed: links without their addresses would make a working adapter look
    // like a zombie.
    if (!links || !view.ok())
        return std::nullopt;
    QList<NetAdapter> adapters;
    for (const LinkFacts &link : *links)
        adapters.append(NetAdapter {.description = QString::fromStdString(link.kind),
            .ipv4 = view.ipv4Of(link.index),
            .name = QString::fromStdString(link.name),
            .alias = QString::fromStdString(link.alias),
            .owner = link.owner,
            .carrier = link.carrier});
    return adapters;
}

bool windowsIsMirvoTunAdapter(const NetAdapter &adapter)
{
    const std::optional<CaptureLink> capture = captureLinkOf({.index = 0,
        .name = adapter.name.toStdString(),
        .kind = adapter.description.toStdString(),
        .alias = adapter.alias.toStdString(),
        .carrier = adapter.carrier,
        .owner = adapter.owner});
    // getuid() is the real user id, so the match follows who started the program, not an effective
    // id it may run under.
    return capture && capture->role == CaptureLink::Role::Capture && capture->owner == getuid();
}

bool _isTunIpv4(const QString &address)
{
    in_addr parsed {};
    return inet_pton(AF_INET, address.toLatin1().constData(), &parsed) == 1 && inCaptureRange(ntohl(parsed.s_addr));
}

WintunDataplaneSnapshot _dataplaneFromAdapters(const std::optional<QList<NetAdapter>> &adapters)
{
    if (!adapters)
        return {};
    std::optional<QString> firstOurs;
    for (const NetAdapter &adapter : *adapters) {
        if (!windowsIsMirvoTunAdapter(adapter))
            continue;
        if (!firstOurs)
            firstOurs = adapter.name;
        for (const QString &address : adapter.ipv4) {
            if (_isTunIpv4(address))
                return {adapter.name, address, WindowsWintunDataplaneState::ready};
        }
    }
    if (firstOurs)
        return {firstOurs, std::nullopt, WindowsWintunDataplaneState::zombie};
    return {};
}

QCoro::Task<WintunDataplaneSnapshot> _queryWintunDataplane()
{
    CachedSnapshot &cache = snapshotCache();
    if (cache.valid && !cache.expires.hasExpired()) {
        const auto snapshot = cache.snapshot;
        co_return snapshot;
    }
    // Netlink answers at once, so concurrent readers never find a query in flight to share.
    const WintunDataplaneSnapshot snapshot = _dataplaneFromAdapters(windowsListNetAdapters());
    // Any other state empties the cache, so polling during a start sees the adapter as soon as it
    // has its address and not an older "absent".
    if (snapshot.state == WindowsWintunDataplaneState::ready)
        cache = {snapshot, QDeadlineTimer(kSnapshotCacheMs), true};
    else
        cache = {};
    co_return snapshot;
}

// Call it when the adapter may have changed; until then a ready answer up to 2.5 s old can still
// be served for an interface that is gone.
void windowsWintunDropDataplaneSnapshot()
{
    snapshotCache() = {};
}

QCoro::Task<bool> windowsWintunDataplaneReady()
{
    auto query = _queryWintunDataplane();
    const WintunDataplaneSnapshot snapshot = co_await query;
    co_return snapshot.state == WindowsWintunDataplaneState::ready;
}

QCoro::Task<std::optional<QString>> windowsWintunBindIpv4()
{
    auto query = _queryWintunDataplane();
    const WintunDataplaneSnapshot snapshot = co_await query;
    if (snapshot.state != WindowsWintunDataplaneState::ready)
        co_return std::nullopt;
    co_return snapshot.bindIpv4;
}

QCoro::Task<bool> windowsWintunAdapterPresent()
{
    co_return _adapterNamePresent();
}

// True says that a release was tried, not that it worked: a library that does not load is passed
// over and a failing stop() is swallowed. Callers therefore look at the links again.
QCoro::Task<bool> WindowsWintunFfi::tryCloseMirvoAdapter()
{
    if (!_adapterNamePresent())
        co_return false;
    // The library's stop also removes what an earlier run left; it runs on a worker of its own
    // like every other core stop, so a slow library never holds up the screen.
    auto released = QtConcurrent::run([] {
        // The binding is asked for inside the worker because tryLoad() caches it per thread; one
        // held by the calling thread is not seen here.
        try {
            if (const auto binding = WindowsXrayLibBindings::tryLoad())
                binding->stop();
        } catch (...) {
        }
    });
    co_await released;
    co_return true;
}

QCoro::Task<bool> windowsWintunPrepareForTunnelStart()
{
    auto closed = WindowsWintunFfi::tryCloseMirvoAdapter();
    co_await closed;
    if (!_adapterNamePresent())
        co_return false;
    co_await QCoro::sleepFor(kPauseBeforeSecondReleaseAtStart);
    auto closedAgain = WindowsWintunFfi::tryCloseMirvoAdapter();
    co_await closedAgain;
    // The links are not looked at again, so this is true even when the second release cleared the
    // adapter.
    co_return true;
}

QCoro::Task<void> windowsWintunTeardownAfterStop()
{
    auto closed = WindowsWintunFfi::tryCloseMirvoAdapter();
    co_await closed;
    if (!_adapterNamePresent())
        co_return;
    co_await QCoro::sleepFor(kPauseBeforeSecondReleaseAfterStop);
    auto closedAgain = WindowsWintunFfi::tryCloseMirvoAdapter();
    co_await closedAgain;
}

QCoro::Task<bool> windowsWaitForWintunAdapterAbsent()
{
    const QDeadlineTimer deadline(kAbsentWaitMs);
    while (!deadline.hasExpired()) {
        if (!_adapterNamePresent())
            co_return true;
        co_await QCoro::sleepFor(kAbsentPoll);
    }
    co_return false;
}

QCoro::Task<void> WindowsXrayTunReady::markLogStart()
{
    try {
        auto fileTask = WindowsXrayLogs::tunnelLogFile();
        const QFileInfo info(co_await fileTask);
        // Without a log file the mark is 0, so a log the core creates later is searched from its
        // first byte.
        logMark() = info.isFile() ? info.size() : 0;
    } catch (...) {
        logMark() = 0;
    }
}

QCoro::Task<bool> WindowsXrayTunReady::tailSawUpSinceMark()
{
    return _tailContainsMarker(QStringLiteral("MirvoVPN up"));
}

QCoro::Task<bool> WindowsXrayTunReady::tailSawCreatedSinceMark()
{
    return _tailContainsMarker(QStringLiteral("MirvoVPN created"));
}

// Either sign is enough: the "up" line in the log or an interface with a data-plane address. At 60
// ms a round, 5000 ms allow about 83 rounds at most.
QCoro::Task<bool> WindowsXrayTunReady::waitForDataplane()
{
    const QDeadlineTimer deadline(kDataplaneWaitMs);
    while (!deadline.hasExpired()) {
        auto up = tailSawUpSinceMark();
        if (co_await up)
            co_return true;
        auto ready = windowsWintunDataplaneReady();
        if (co_await ready)
            co_return true;
        co_await QCoro::sleepFor(std::chrono::milliseconds(kDataplanePollMs));
    }
    // One more look catches an address that appeared during the last sleep.
    auto last = windowsWintunDataplaneReady();
    co_return co_await last;
}

QCoro::Task<std::optional<QString>> WindowsXrayTunReady::dataplaneFailureHint()
{
    // Both success signs are tested again first, so a data plane that came up just after the wait
    // ended is not reported as failed.
    auto up = tailSawUpSinceMark();
    if (co_await up)
        co_return std::nullopt;
    auto ready = windowsWintunDataplaneReady();
    if (co_await ready)
        co_return std::nullopt;
    auto created = tailSawCreatedSinceMark();
    if (co_await created)
        co_return QStringLiteral("created_without_up");
    co_return QStringLiteral("timeout");
}

// Any hint but "created_without_up", including "timeout" and none, gives the general text. Both
// texts begin with "TUN:", which windowsFormatTunnelStartupError() passes through, so formatting a
// text twice changes nothing.
QString windowsWintunDataplaneMissingMessage(const std::optional<QString> &hint)
{
    if (hint && hint->trimmed() == QLatin1String("created_without_up"))
        return QStringLiteral("TUN: интерфейс создан, но dataplane не поднялся (нет «MirvoVPN up» / IPv4 198.18.x). "
                              "Повторите подключение; при повторе — перезагрузка ПК.");
    return QStringLiteral(
        "TUN: dataplane не готов (адаптер без IPv4 198.18.x). Повторите подключение; при повторе — перезагрузка ПК.");
}

QString windowsFormatTunnelStartupError(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return trimmed;
    if (trimmed == QLatin1String("wintun_dataplane_missing"))
        return windowsWintunDataplaneMissingMessage(std::nullopt);
    if (trimmed.startsWith(QLatin1String("TUN:")))
        return trimmed;
    // Both phrases together are taken as an adapter created but not up; the whole raw output then
    // gives way to that message.
    if (trimmed.contains(QLatin1String("A unified platform for anti-censorship"))
        && trimmed.contains(QLatin1String("Reading config")))
        return windowsWintunDataplaneMissingMessage(QStringLiteral("created_without_up"));
    return trimmed;
}

bool tunnelWindowsOutputLooksLikeWintunAccessDenied(const QString &text)
{
    // The needles are compared with lower-cased text, so a new one must be written in lower case.
    const QString lower = text.toLower();
    for (const char *needle : {"0x00000005", "access is denied", "failed to take device installation mutex",
             "failed to create private namespace"}) {
        if (lower.contains(QLatin1String(needle)))
            return true;
    }
    // Tested apart from the list because QLatin1String cannot hold Cyrillic.
    return lower.contains(QStringLiteral("отказано в доступе"));
}

} // namespace mirvo
