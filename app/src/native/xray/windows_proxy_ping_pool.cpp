/*
 * Measures latency through a server by writing a throwaway core configuration, running the core's
 * blocking ping on a worker thread and deleting the file afterwards. A probe first takes a slot,
 * waiting in line when none is free, and the slot number becomes part of its file name. A released
 * slot goes straight to the oldest open waiter and returns to the free queue only when nobody
 * waits. The queues and flags carry no lock, so calls to one pool belong on one thread; the worker
 * sees nothing but its copied arguments. Cancellation is polled between the steps, and a ping
 * already running is left to finish.
 */
#include "native/xray/windows_proxy_ping_pool.h"

#include "core/app_paths.h"
#include "core/errors.h"
#include "core/signal_wait.h"
#include "core/text_util.h"
#include "core/wake_signal.h"
#include "diagnostics/proxy_ping_probe_log.h"
#include "native/host_resolver.h"
#include "native/xray/dial_pinning.h"
#include "native/xray/loopback_port.h"
#include "native/xray/tunnel_proxy_server_bypass.h"
#include "native/xray/vless_to_xray_config.h"
#include "native/xray/windows_tunnel_policy.h"
#include "native/xray/windows_xray_lib_bindings.h"
#include "native/xray/windows_xray_logs.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtConcurrent>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <typeinfo>

namespace mirvo {

namespace {

const QString kPoolLogSource = QStringLiteral("win-pool");
constexpr std::chrono::milliseconds kWaiterPoll {50};
constexpr qint64 kStaleAfterMs = 3600 * 1000;

QString ownPrefix()
{
    // The process id in the name lets the purge tell this process's files from those of others.
    return QStringLiteral("ping_%1_").arg(QCoreApplication::applicationPid());
}

// Probe-log lines are written in the background; they never hold up or fail a probe.
void poolLog(const QString &text)
{
    ProxyPingProbeLog::line(text, kPoolLogSource);
}

void purgeFolder(const QString &folder, const QString &own, const QDateTime &now)
{
    QDir dir(folder);
    if (!dir.exists())
        return;
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (!name.startsWith(QLatin1String("ping_")) || !name.endsWith(QLatin1String(".json")) || name.startsWith(own))
            continue;
        const QDateTime modified = entry.lastModified();
        // A file whose time lies in the future gives a negative age and is kept, as is one without
        // a valid time.
        if (modified.isValid() && modified.msecsTo(now) >= kStaleAfterMs)
            QFile::remove(entry.absoluteFilePath());
    }
}

} // namespace

QString _pingConfigDir()
{
    const QString local = AppPaths::localAppData();
    // Without a usable local data folder, the older location serves for writing too.
    if (!trimText(local).isEmpty())
        return local + QStringLiteral("/MirvoVPN/ping");
    return _legacyPingConfigDir();
}

QString _legacyPingConfigDir()
{
    return AppPaths::temporary() + QStringLiteral("/mirvo_ping");
}

bool ensurePrivatePingDir(const QString &folder)
{
    // The result of mkpath is not needed, because the check below looks at what really stands at
    // the path. It uses lstat, which reports a link as a link, so a link to a directory is turned
    // away.
    QDir().mkpath(folder);
    const QByteArray path = QFile::encodeName(folder);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

void writePrivateConfigFile(const QString &folder, const QString &fileName, const QString &content)
{
    if (!ensurePrivatePingDir(folder))
        throw StateError(QStringLiteral("ping config folder is not private: ") + folder);
    const QByteArray path = QFile::encodeName(folder + u'/' + fileName);
    ::unlink(path.constData());
    // O_EXCL fails on an existing name, which is why a leftover is unlinked first. Should
    // something appear there in between, the open fails instead of writing into it.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw StateError(QStringLiteral("cannot create ping config: ") + QString::fromLocal8Bit(strerror(errno)));
    const QByteArray bytes = content.toUtf8();
    qsizetype written = 0;
    while (written < bytes.size()) {
        // A write may take fewer bytes than asked, so the loop goes on from where the last one
        // stopped.
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0) {
            // errno is saved at once, since close and unlink may overwrite it before the message
            // is built.
            const int error = errno;
            ::close(fd);
            ::unlink(path.constData());
            throw StateError(QStringLiteral("cannot write ping config: ") + QString::fromLocal8Bit(strerror(error)));
        }
        written += n;
    }
    ::fsync(fd);
    ::close(fd);
}

void removeFileQuietly(const QString &path)
{
    if (!path.isEmpty() && QFile::exists(path))
        QFile::remove(path);
}

std::optional<qint64> _pingInIsolate(const _PingArgs &args)
{
    const auto binding = WindowsXrayLibBindings::tryLoad();
    if (!binding)
        return std::nullopt;
    const auto ms = binding->pingDelayMs(args.configPath, args.datDir, args.proxy, args.timeoutSeconds, args.url);
    // An answer of 9999 ms is kept, and one of 10000 ms is dropped.
    if (ms && *ms < kPingDiscardMs)
        return ms;
    return std::nullopt;
}

QCoro::Task<QString> buildSocksProbeConfig(HostResolver &resolver, SubscriptionServer server, int port,
    SocksInboundAuth auth, XrayMuxPolicy muxPolicy, std::optional<QString> muxConfigJson,
    std::function<void(const QString &, const QString &)> pinLog)
{
    // The server's address is resolved first because both the routing and the dial address below
    // depend on it. The resolver is held by reference across the suspension and must outlive the
    // task, while the other parameters live in the coroutine itself. The server must carry a
    // profile, as its fields are read without a check.
    auto resolving = resolveTunnelProxyServerBypass(resolver, server.raw, subscriptionParserEndpointReaders());
    const TunnelProxyServerBypassResolve resolved = co_await std::move(resolving);
    QString config = VlessToXrayConfig::buildJsonOrThrow(server.raw, server.profile->dnsJson,
        server.profile->profileContextJson, server.profile->routingJson,
        {.muxPolicy = muxPolicy,
            .muxConfigJson = muxConfigJson,
            .windowsPingProbeSocksOnly = true,
            .windowsPingProbeSocksPort = port,
            .windowsPingProbeSocksAuth = std::move(auth)});
    // Each step rewrites the text returned by the step before it, so the result has to be carried
    // forward.
    config = applyWindowsProxyServerBypassRouting(config, resolved.cidrs());
    config = applyResolvedProxyDialAddress(config, resolved);
    config = applySubscriptionDnsResolversDirect(config);
    if (resolved.shouldPinDialIp() && pinLog)
        pinLog(resolved.host().value_or(QString()), resolved.dialIpv4().value_or(QString()));
    co_return config;
}

// Shared by the waiting coroutine and the pool's list. Whoever settles the wait clears open: a
// closed waiter with a slot owns that slot, and one without has been stopped or cancelled.
struct WindowsProxyPingPool::Waiter {
    bool open = true;
    std::optional<int> slot;
    WakeSignal signal;
};

WindowsProxyPingPool::WindowsProxyPingPool(int slotCount, HostResolver *resolver)
{
    const int n = std::clamp(slotCount, 1, kPingPoolMaxSlots);
    m_slotCount = n;
    for (int i = 0; i < n; ++i)
        m_freeSlots.enqueue(i);
    m_pingThreads.setMaxThreadCount(n);
    m_sessionId = _newSessionId();
    if (!resolver) {
        m_ownResolver = std::make_unique<SystemHostResolver>();
        resolver = m_ownResolver.get();
    }
    m_resolver = resolver;
    _purgeStaleConfigs();
}

// Defined here because destroying the owned resolver needs its complete type, which the header
// only declares.
WindowsProxyPingPool::~WindowsProxyPingPool() = default;

QString WindowsProxyPingPool::_newSessionId()
{
    QString id;
    // Four random bytes, each written as two hex digits, give eight characters, for example
    // "0a1b2c3d".
    for (int i = 0; i < 4; ++i)
        id += QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(256), 2, 16, QLatin1Char('0'));
    return id;
}

void WindowsProxyPingPool::_purgeStaleConfigs()
{
    // Small folders of a few files: done at once rather than in the background, so that the
    // purge never races a later pool's own files.
    const QString own = ownPrefix();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    purgeFolder(_pingConfigDir(), own, now);
    purgeFolder(_legacyPingConfigDir(), own, now);
}

QString WindowsProxyPingPool::configPath(int slot) const
{
    // Process 1234 with session "0a1b2c3d" and slot 2 gives "ping_1234_0a1b2c3d_2.json".
    // Successive probes in a slot share this name, so a slot must have one holder at a time.
    return _pingConfigDir() + QStringLiteral("/%1%2_%3.json").arg(ownPrefix(), m_sessionId).arg(slot);
}

QCoro::Task<std::optional<int>> WindowsProxyPingPool::_acquireSlot(IsCancelled isCancelled)
{
    while (!m_stopped) {
        if (isCancelled && isCancelled())
            co_return std::nullopt;
        if (!m_freeSlots.isEmpty())
            co_return m_freeSlots.dequeue();
        auto waiter = std::make_shared<Waiter>();
        m_waiters.append(waiter);
        while (waiter->open) {
            // Cancellation sends no signal, so the wait ends every 50 ms to look for it; a slot
            // handed over wakes the waiter sooner.
            co_await waitForSignal(&waiter->signal, &WakeSignal::woken, kWaiterPoll);
            if (!waiter->open)
                break;
            if (m_stopped || (isCancelled && isCancelled())) {
                // The waiter leaves the list before the coroutine returns, otherwise a later
                // release could hand a slot to a probe that is gone.
                m_waiters.removeAll(waiter);
                waiter->open = false;
                co_return std::nullopt;
            }
        }
        // A waiter closed without a slot was woken by stopAll, and the outer loop then ends on the
        // stopped flag.
        if (waiter->slot)
            co_return int(*waiter->slot);
    }
    co_return std::nullopt;
}

void WindowsProxyPingPool::_releaseSlot(int slot)
{
    while (!m_waiters.isEmpty()) {
        const std::shared_ptr<Waiter> waiter = m_waiters.takeFirst();
        if (!waiter->open)
            continue;
        // Closing the waiter and storing the slot come before the wake, so the coroutine finds
        // both in place when it resumes. The slot bypasses the free queue, and a newcomer cannot
        // take it first.
        waiter->open = false;
        waiter->slot = slot;
        waiter->signal.wake();
        return;
    }
    m_freeSlots.enqueue(slot);
}

QCoro::Task<void> WindowsProxyPingPool::stopAll()
{
    m_stopped = true;
    // The list is emptied before anyone is woken, so nothing that resumes can change it under the
    // loop. Probes that already hold a slot are neither interrupted nor awaited.
    const QList<std::shared_ptr<Waiter>> waiters = std::exchange(m_waiters, {});
    for (const auto &waiter : waiters) {
        if (!waiter->open)
            continue;
        waiter->open = false;
        waiter->signal.wake();
    }
    poolLog(QStringLiteral("pool stopAll slots=%1 (CGoPing, ephemeral)").arg(m_slotCount));
    co_return;
}

QCoro::Task<std::optional<qint64>> WindowsProxyPingPool::measure(IsCancelled isCancelled,
    std::optional<QString> muxConfigJson, XrayMuxPolicy muxPolicy, std::chrono::milliseconds timeout, QString url,
    SubscriptionServer server)
{
    const auto cancelled = [&isCancelled] { return isCancelled && isCancelled(); };
    if (m_stopped || cancelled())
        co_return std::nullopt;
    auto acquiring = _acquireSlot(isCancelled);
    const std::optional<int> acquired = co_await std::move(acquiring);
    if (!acquired)
        co_return std::nullopt;
    const int slot = *acquired;
    // The lease stays in scope until the coroutine ends, well past the ping that uses its port.
    const LoopbackPortLease lease;
    const int port = lease.port();
    const SocksInboundAuth auth = SocksInboundAuth::random();
    const QString host = server.host;
    // The slot may arrive after the caller has cancelled, since a woken waiter returns it without
    // asking again. It has to be given back here, because the clean-up below does not exist yet.
    if (cancelled()) {
        _releaseSlot(slot);
        co_return std::nullopt;
    }

    QString file;
    // Every exit from here on must run this exactly once: skipping it loses the slot, and a second
    // call would let two probes share one. The file name stays empty until the file is written,
    // and an empty name is not removed.
    const auto cleanUp = [&] {
        _releaseSlot(slot);
        removeFileQuietly(file);
    };
    QString failure;
    QString failureType;
    try {
        QString pinned;
        // Built apart from the co_await: GCC 12 mishandles a converted temporary in a co_await operand.
        std::function<void(const QString &, const QString &)> onPin
            = [&pinned, slot](const QString &resolvedHost, const QString &dial) {
                  pinned = QStringLiteral("pool slot=%1 pinDial %2 → %3").arg(slot).arg(resolvedHost, dial);
              };
        auto building
            = buildSocksProbeConfig(*m_resolver, server, port, auth, muxPolicy, muxConfigJson, std::move(onPin));
        const QString config = co_await std::move(building);
        if (!pinned.isEmpty())
            poolLog(pinned);
        const QString path = configPath(slot);
        writePrivateConfigFile(_pingConfigDir(), QFileInfo(path).fileName(), config);
        // Set only after the write has succeeded; a write that breaks off removes its own partial
        // file.
        file = path;
        if (cancelled()) {
            cleanUp();
            co_return std::nullopt;
        }

        // Fractions are cut off before clamping: 400 ms becomes 0 and is raised to 1, 1500 ms
        // becomes 1, and a minute is lowered to 30.
        const qint64 seconds = std::clamp<qint64>(
            std::chrono::duration_cast<std::chrono::seconds>(timeout).count(), 1, 30);
        poolLog(QStringLiteral("pool slot=%1 port=%2 CGoPing begin host=%3 url=%4").arg(slot).arg(port).arg(host, url));
        // The values are matched by position to the fields of the struct. Several are strings, so
        // a changed order would still compile.
        const _PingArgs args {windowsXrayBundleDirectory(), file, int(seconds), url, auth.proxyUrl(port)};
        // The lambda copies the arguments, so the worker thread shares no strings by reference
        // with this coroutine.
        QFuture<std::optional<qint64>> ping = QtConcurrent::run(&m_pingThreads, [args] { return _pingInIsolate(args); });
        const std::optional<qint64> result = co_await ping;
        // A cancellation during the ping takes effect only here, and the measured value is then
        // discarded.
        if (cancelled()) {
            cleanUp();
            co_return std::nullopt;
        }
        if (result)
            poolLog(QStringLiteral("pool slot=%1 port=%2 CGoPing ok ms=%3 host=%4").arg(slot).arg(port).arg(*result).arg(host));
        else
            poolLog(QStringLiteral("pool slot=%1 port=%2 CGoPing fail host=%3").arg(slot).arg(port).arg(host));
        cleanUp();
        co_return result;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        failureType = QString::fromLatin1(typeid(e).name());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    // Failures arrive here with their text already saved by the handlers, are logged, and end as
    // an empty result instead of an exception.
    poolLog(QStringLiteral("pool slot=%1 port=%2 measure exc host=%3 err=%4").arg(slot).arg(port).arg(host, failure));
    // C++ keeps no stack of a caught exception; its type is what tells where it came from.
    poolLog(QStringLiteral("pool slot=%1 stack: %2").arg(slot).arg(failureType.isEmpty() ? QStringLiteral("-") : failureType));
    cleanUp();
    co_return std::nullopt;
}

} // namespace mirvo
