#pragma once

// Between the core's names for its nodes (an outbound tag and the host and port it dials) and the
// rows of the server list. The configuration may dial a server's host name through a pinned IPv4
// address, so the core can name the address where the row names the host: both sides are
// compared through the pins.

#include "core/json.h"
#include "domain/auto41_state.h"
#include "domain/subscription_models.h"
#include "native/xray/dial_pinning.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QString>

#include <optional>
#include <utility>

namespace mirvo {

// The text as a JSON object; none when it is blank, not JSON or not an object.
std::optional<Json> auto41JsonMap(const QString &text);
// An IPv6 literal (any ":") or a dotted quad of one- to three-digit groups.
bool auto41IsIpHost(const QString &host);
// The part of a node key before its last ":" is an IP host.
bool auto41IsIpKey(const QString &key);
// "protocol|host:port|credential|tls name" of an outbound; none when it names no node.
std::optional<QString> auto41OutboundPrint(const Json &outbound);

class Auto41NodeTags {
public:
    using Entries = QList<std::pair<QString, QString>>; // insertion order kept

    Auto41NodeTags(QHash<QString, QString> tagsByRow, Entries nodeKeyByTag, DialPinMap dialPins, QString source);

    // From the configuration the core runs; none when it has no outbounds or no row gets a tag.
    static std::optional<Auto41NodeTags> fromRunningConfig(const QString &configJson, const QList<SubscriptionServer> &rows);

    bool isEmpty() const { return m_tagsByRow.isEmpty(); }
    const QString &source() const { return m_source; }
    std::optional<QString> tagForRow(const SubscriptionServer &row) const;
    std::optional<QString> nodeKeyOf(const QString &tag) const;
    std::optional<QString> currentTagOf(const std::optional<Auto41State> &state) const;
    bool coreOnTag(const std::optional<Auto41State> &state, const QString &tag) const;

    std::optional<QString> pinnedKey(const std::optional<QString> &key) const;
    bool sameNode(const QString &rowKey, const QString &coreKey) const;

private:
    QHash<QString, QString> m_tagsByRow;
    Entries m_nodeKeyByTag;
    DialPinMap m_dialPins;
    QString m_source;
};

// One outbound of the automatic profile that has an address.
struct Auto41Node {
    QString tag;
    QString address;
    qint64 port = 0;
    std::optional<QString> label;

    bool operator==(const Auto41Node &) const = default;
};

class Auto41NodeResolver {
public:
    Auto41NodeResolver(const DialPinMap &dialPins, QList<Auto41Node> nodes, const QHash<QString, QString> &textsByNodeKey);

    std::optional<Auto41Node> nodeByTag(const QString &tag) const;
    std::optional<Auto41Node> nodeByHostPort(const std::optional<QString> &host, std::optional<qint64> port) const;
    // The country code of the first of the node's texts that names one.
    std::optional<QString> isoFor(const std::optional<QString> &host, std::optional<qint64> port, const QString &tag) const;
    QStringList textsFor(const std::optional<QString> &host, std::optional<qint64> port, const QString &tag) const;

    // Brackets of an IPv6 address dropped, then the node key.
    static std::optional<QString> key(const std::optional<QString> &host, std::optional<qint64> port);

private:
    std::optional<QString> textForHostPort(const QString &host, qint64 port) const;

    QList<Auto41Node> m_nodes;
    QHash<QString, QString> m_textsByKey;
    QHash<QString, QString> m_hostByPinnedAddress;
};

} // namespace mirvo
