#pragma once

// The body of the "Server information" dialog: on opening it starts, all at once, a name lookup
// of the server's host, an ICMP series, TCP series to port 22 and to the server's own port, and a
// latency series through the proxy itself, and fills its nine rows as the answers arrive. Closing
// it stops every series before its next attempt; late answers are dropped.

#include "domain/subscription_models.h"
#include "services/server_host_probe_service.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

// How a proxy latency reads in the dialog: "bad" without a measurement or above 1000 ms, "good"
// up to 500 ms, "warn" between.
QString serverInfoProxyLevel(const ServerCheckResult &result);
// The DOMAIN row: the trimmed host, "—" when it is empty, "unknown" or an address.
QString serverInfoDomainValue(const QString &host);
// The port the dialog probes and shows: the server's, 443 when it has none.
int serverInfoTcpPort(const SubscriptionServer &server);

class ServerInfoDialogContent : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The server information is opened by the shell")
    Q_PROPERTY(QString nameLabel READ nameLabel CONSTANT)
    Q_PROPERTY(QString nameText READ nameText CONSTANT)
    Q_PROPERTY(QString copyLabel READ copyLabel CONSTANT)
    // No copy button without a link.
    Q_PROPERTY(bool canCopy READ canCopy CONSTANT)
    Q_PROPERTY(bool copied READ copied NOTIFY changed)
    // Undefined while the lookup runs, then the addresses joined by ", " or "—".
    Q_PROPERTY(QVariant ipText READ ipText NOTIFY changed)
    Q_PROPERTY(QString domainText READ domainText CONSTANT)
    Q_PROPERTY(QString portLabel READ portLabel CONSTANT)
    Q_PROPERTY(QString sniText READ sniText CONSTANT)
    Q_PROPERTY(QString protocolText READ protocolText CONSTANT)
    // Each check: undefined while running, else {ok, text} (text: the milliseconds when ok).
    Q_PROPERTY(QVariant icmp READ icmp NOTIFY changed)
    Q_PROPERTY(QVariant ssh READ ssh NOTIFY changed)
    Q_PROPERTY(QVariant tcp READ tcp NOTIFY changed)
    // Undefined while running, else {level: "good"|"warn"|"bad", text: milliseconds or ""}.
    Q_PROPERTY(QVariant proxy READ proxy NOTIFY changed)

public:
    struct Input {
        SubscriptionServer server;
        QString nameText;
        QString nameLabel;
        std::chrono::milliseconds probeTimeout {5000};
        ServerHostProbeService *probeService = nullptr; // outlives the dialog
        std::function<QCoro::Task<std::optional<int>>()> measureProxy;
        std::function<QString(qint64)> formatMs;
        QString copyLabel;
    };
    static constexpr std::chrono::milliseconds kCopiedFor {2000};

    explicit ServerInfoDialogContent(Input input, QObject *parent = nullptr);
    ~ServerInfoDialogContent() override;

    // Starts the probes; a second call does nothing.
    void start();

    QString nameLabel() const { return m_in.nameLabel; }
    QString nameText() const;
    QString copyLabel() const { return m_in.copyLabel; }
    bool canCopy() const { return m_shareLink.has_value(); }
    bool copied() const { return m_copied; }
    QVariant ipText() const;
    QString domainText() const;
    QString portLabel() const;
    QString sniText() const;
    QString protocolText() const;
    QVariant icmp() const { return checkValue(m_icmp); }
    QVariant ssh() const { return checkValue(m_ssh); }
    QVariant tcp() const { return checkValue(m_tcp); }
    QVariant proxy() const;
    bool isCancelled() const { return *m_cancelled; }
    bool isClosed() const { return m_closed; }
    // Whether any probe was started.
    bool probing() const { return m_probing; }

    Q_INVOKABLE void copyShareLink();
    // The dialog went away: the series stop before their next attempt, the confirmation ends.
    Q_INVOKABLE void close();

signals:
    void changed();
    void closed();

private:
    QVariant checkValue(const std::optional<ServerCheckResult> &result) const;
    QCoro::Task<void> runCheck(QCoro::Task<ServerCheckResult> check, std::optional<ServerCheckResult> ServerInfoDialogContent::*slot);
    QCoro::Task<void> runLookup();

    Input m_in;
    std::optional<QString> m_shareLink;
    std::shared_ptr<bool> m_cancelled = std::make_shared<bool>(false);
    bool m_started = false;
    bool m_probing = false;
    bool m_closed = false;
    bool m_copied = false;
    QTimer m_copyTimer;
    std::optional<QStringList> m_ips;
    std::optional<ServerCheckResult> m_icmp;
    std::optional<ServerCheckResult> m_ssh;
    std::optional<ServerCheckResult> m_tcp;
    std::optional<ServerCheckResult> m_proxy;
};

} // namespace mirvo
