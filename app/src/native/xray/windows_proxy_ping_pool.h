#pragma once

// Latency through a server itself: a throwaway core configuration with a local SOCKS inbound and
// the server as outbound, and the core's ping fetching a probe URL through that port. Slots bound
// how many throwaway cores run at once; each probe's inbound takes a free port and a password of
// its own, so that concurrent cores never collide and no other local program dials through them.
// One pool per sweep.

#include "domain/subscription_models.h"
#include "domain/xray_mux_policy.h"
#include "native/xray/vless_to_xray_config.h"

#include <QCoroTask>
#include <QList>
#include <QQueue>
#include <QString>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

class HostResolver;

// Pings of this long or longer are no answer.
inline constexpr qint64 kPingDiscardMs = 10000;
inline constexpr int kPingPoolMaxSlots = 20;

// The folder for throwaway core configurations (they hold the server's credentials), and the
// older location that is only cleaned.
QString _pingConfigDir();
QString _legacyPingConfigDir();

// Makes `folder` (with parents) and makes sure it is a real directory of this user that nobody
// else can enter; false when it is anything else (a link, another owner, wider rights that
// cannot be narrowed).
bool ensurePrivatePingDir(const QString &folder);
// Writes `content` to a new file in a private folder: the folder is made private first, a file
// left at that name is removed, and the file is created exclusively, owner-only, never through
// a link. Raises a StateError on failure.
void writePrivateConfigFile(const QString &folder, const QString &fileName, const QString &content);
// Removes the file when it exists; errors ignored.
void removeFileQuietly(const QString &path);

// Arguments of one core ping, handed by value to a worker thread.
struct _PingArgs {
    QString datDir;
    QString configPath;
    int timeoutSeconds = 1;
    QString url;
    QString proxy;
};
std::optional<qint64> _pingInIsolate(const _PingArgs &args);

using IsCancelled = std::function<bool()>;

// The core configuration a probe runs for one server: SOCKS-only on `port` with `auth` its only
// password, the proxy server's own addresses routed direct, its dial address pinned, the
// subscription's DNS servers direct. `pinLog` receives the pinned address when the dial is
// pinned. Raises the builder's error.
QCoro::Task<QString> buildSocksProbeConfig(HostResolver &resolver, SubscriptionServer server, int port,
    SocksInboundAuth auth, XrayMuxPolicy muxPolicy, std::optional<QString> muxConfigJson,
    std::function<void(const QString &host, const QString &dialIpv4)> pinLog = {});

class WindowsProxyPingPool {
public:
    // `slotCount` is clamped to 1..20. The resolver must outlive the pool; none uses the system's.
    explicit WindowsProxyPingPool(int slotCount, HostResolver *resolver = nullptr);
    ~WindowsProxyPingPool();
    WindowsProxyPingPool(const WindowsProxyPingPool &) = delete;
    WindowsProxyPingPool &operator=(const WindowsProxyPingPool &) = delete;

    // Milliseconds through the server, or nothing. Never raises. The pool must outlive the call.
    QCoro::Task<std::optional<qint64>> measure(IsCancelled isCancelled, std::optional<QString> muxConfigJson,
        XrayMuxPolicy muxPolicy, std::chrono::milliseconds timeout, QString url, SubscriptionServer server);
    QCoro::Task<void> stopAll();

    const QString &sessionId() const { return m_sessionId; }
    int slotCount() const { return m_slotCount; }
    bool stopped() const { return m_stopped; }
    // The file a slot writes its configuration to.
    QString configPath(int slot) const;

    static QString _newSessionId();
    // Removes other processes' configuration files older than an hour; the process's own are kept.
    static void _purgeStaleConfigs();

private:
    struct Waiter;
    QCoro::Task<std::optional<int>> _acquireSlot(IsCancelled isCancelled);
    void _releaseSlot(int slot);

    QString m_sessionId;
    int m_slotCount = 0;
    QQueue<int> m_freeSlots;
    QList<std::shared_ptr<Waiter>> m_waiters;
    bool m_stopped = false;
    // The core's ping blocks its thread for as long as the probe waits on the network, so pings
    // cannot share Qt's global pool (as many threads as cores, and other work's): the pool keeps
    // one thread per slot, reused from probe to probe, and every slot can run at once.
    QThreadPool m_pingThreads;
    std::unique_ptr<HostResolver> m_ownResolver;
    HostResolver *m_resolver = nullptr;
};

} // namespace mirvo
