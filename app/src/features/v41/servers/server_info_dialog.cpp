/*
 * Prepares the values of a server information view and runs its network checks. start launches a
 * lookup and four check series that do not wait for one another; each stores its result and emits
 * changed, so values can fill in one at a time. A result not yet there is an invalid QVariant,
 * while a finished but empty one is a dash or an empty text. A cancel flag shared with the checks
 * and the closed state make late results harmless after close or destruction.
 */
#include "features/v41/servers/server_info_dialog.h"

#include "core/detached_task.h"
#include "native/xray/share_link_export.h"
#include "services/server_mask_domain.h"
#include "services/server_protocol_transport_label.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace mirvo {

namespace {

const QString kDash = QStringLiteral("—");

bool isUnknownHost(const QString &host)
{
    return host.isEmpty() || host == QLatin1String("unknown");
}

} // namespace

// Both limits belong to the better level: 500 ms is good, 501 to 1000 ms warn, and 1001 ms bad. A
// check that succeeded without a time also counts as bad.
QString serverInfoProxyLevel(const ServerCheckResult &result)
{
    if (!result.ok || !result.ms || *result.ms > 1000)
        return QStringLiteral("bad");
    return *result.ms <= 500 ? QStringLiteral("good") : QStringLiteral("warn");
}

QString serverInfoDomainValue(const QString &host)
{
    const QString trimmed = host.trimmed();
    // An IP literal is no domain, so it gets the dash here.
    if (isUnknownHost(trimmed) || ServerHostProbeService::isIpLiteral(trimmed))
        return kDash;
    return trimmed;
}

int serverInfoTcpPort(const SubscriptionServer &server)
{
    return server.port ? int(*server.port) : 443;
}

ServerInfoDialogContent::ServerInfoDialogContent(Input input, QObject *parent)
    : QObject(parent)
    , m_in(std::move(input))
{
    // The link is made once; a missing or empty one leaves m_shareLink unset, and copyShareLink
    // then does nothing.
    const std::optional<QString> link = ShareLinkExport::fromServer(m_in.server);
    if (link && !link->isEmpty())
        m_shareLink = link;
    m_copyTimer.setSingleShot(true);
    m_copyTimer.setInterval(kCopiedFor);
    connect(&m_copyTimer, &QTimer::timeout, this, [this] {
        m_copied = false;
        emit changed();
    });
}

ServerInfoDialogContent::~ServerInfoDialogContent()
{
    *m_cancelled = true;
}

void ServerInfoDialogContent::start()
{
    // A second call would start another set of checks writing to the same slots.
    if (m_started)
        return;
    m_started = true;
    const QString host = m_in.server.host.trimmed();
    if (isUnknownHost(host) || !m_in.probeService) {
        // An empty list means the lookup is over without addresses; unset would leave ipText
        // reporting a value still to come. The checks are set to failed for the same reason.
        m_ips = QStringList {};
        m_icmp = m_ssh = m_tcp = m_proxy = ServerCheckResult::failed;
        emit changed();
        return;
    }
    m_probing = true;
    // The checks hold their own share of the flag and do not capture this, so they can still read
    // it after the destructor has set it.
    const std::shared_ptr<bool> cancelled = m_cancelled;
    const IsCancelled isCancelled = [cancelled] { return *cancelled; };
    ServerHostProbeService &probes = *m_in.probeService;
    const std::chrono::milliseconds timeout = m_in.probeTimeout;
    runDetached(runLookup(), "the server information lookup");
    runDetached(runCheck(probes.checkIcmp(host, isCancelled, timeout), &ServerInfoDialogContent::m_icmp),
        "the server information ICMP series");
    runDetached(runCheck(probes.checkTcp(host, isCancelled, 22, timeout), &ServerInfoDialogContent::m_ssh),
        "the server information SSH series");
    runDetached(runCheck(probes.checkTcp(host, isCancelled, serverInfoTcpPort(m_in.server), timeout),
                    &ServerInfoDialogContent::m_tcp),
        "the server information port series");
    MsProbe measure = m_in.measureProxy;
    // Without a proxy probe the series runs on one that yields no time, so the proxy slot is
    // filled along the same path as the others.
    if (!measure)
        measure = []() -> QCoro::Task<std::optional<int>> { co_return std::nullopt; };
    runDetached(runCheck(ServerHostProbeService::runSeries(std::move(measure), isCancelled), &ServerInfoDialogContent::m_proxy),
        "the server information proxy series");
}

QCoro::Task<void> ServerInfoDialogContent::runLookup()
{
    // The object can be deleted while the lookup is suspended. The guard is taken before the wait
    // and tested before a member is touched.
    const QPointer<ServerInfoDialogContent> alive(this);
    auto lookup = m_in.probeService->resolveIps(m_in.server.host.trimmed(), m_in.probeTimeout);
    const QStringList ips = co_await std::move(lookup);
    if (!alive || alive->m_closed)
        co_return;
    m_ips = ips;
    emit changed();
}

// The member pointer names the slot to fill, so one coroutine serves all four checks. As in
// runLookup, members are used after the wait only if the object lives and is not closed.
QCoro::Task<void> ServerInfoDialogContent::runCheck(
    QCoro::Task<ServerCheckResult> check, std::optional<ServerCheckResult> ServerInfoDialogContent::*slot)
{
    const QPointer<ServerInfoDialogContent> alive(this);
    const ServerCheckResult result = co_await std::move(check);
    if (!alive || alive->m_closed)
        co_return;
    this->*slot = result;
    emit changed();
}

QString ServerInfoDialogContent::nameText() const
{
    return m_in.nameText.isEmpty() ? kDash : m_in.nameText;
}

QVariant ServerInfoDialogContent::ipText() const
{
    // An invalid QVariant stands for a lookup without a result yet; the dash appears once an empty
    // list has arrived.
    if (!m_ips)
        return {};
    return m_ips->isEmpty() ? kDash : m_ips->join(QStringLiteral(", "));
}

QString ServerInfoDialogContent::domainText() const
{
    return serverInfoDomainValue(m_in.server.host);
}

QString ServerInfoDialogContent::portLabel() const
{
    return QString::number(serverInfoTcpPort(m_in.server));
}

QString ServerInfoDialogContent::sniText() const
{
    const std::optional<QString> sni = ServerMaskDomain::fromServerRaw(m_in.server.raw);
    return sni && !sni->isEmpty() ? *sni : kDash;
}

QString ServerInfoDialogContent::protocolText() const
{
    const QString label = ServerProtocolTransportLabel::format(m_in.server);
    return label.isEmpty() ? kDash : label;
}

QVariant ServerInfoDialogContent::checkValue(const std::optional<ServerCheckResult> &result) const
{
    if (!result)
        return {};
    QVariantMap value {{QStringLiteral("ok"), result->ok}, {QStringLiteral("text"), QString()}};
    // A success without a time is formatted as 0 ms. A failure, or a missing formatter, leaves the
    // text empty.
    if (result->ok && m_in.formatMs)
        value.insert(QStringLiteral("text"), m_in.formatMs(result->ms.value_or(0)));
    return value;
}

QVariant ServerInfoDialogContent::proxy() const
{
    if (!m_proxy)
        return {};
    QVariantMap value {{QStringLiteral("level"), serverInfoProxyLevel(*m_proxy)}, {QStringLiteral("text"), QString()}};
    // Unlike checkValue, this needs a measured time: without one the level is bad, and a formatted
    // zero would contradict it.
    if (m_proxy->ok && m_proxy->ms && m_in.formatMs)
        value.insert(QStringLiteral("text"), m_in.formatMs(*m_proxy->ms));
    return value;
}

void ServerInfoDialogContent::copyShareLink()
{
    if (!m_shareLink || m_closed)
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(*m_shareLink);
    m_copyTimer.start(); // a running confirmation starts over
    m_copied = true;
    emit changed();
}

void ServerInfoDialogContent::close()
{
    if (m_closed)
        return;
    // Set before closed is emitted, so a slot that calls close again returns at once and the
    // signal is not repeated.
    m_closed = true;
    *m_cancelled = true;
    m_copyTimer.stop();
    emit closed();
}

} // namespace mirvo
