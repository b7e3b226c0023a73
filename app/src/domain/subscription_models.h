#pragma once

// The value types of a parsed subscription and their stored JSON form (the subscription cache
// keeps them inside its file). Values are never edited in place: every step that changes a
// field builds a new value, so they can be shared freely.

#include "core/errors.h"
#include "core/json.h"
#include "core/shared_value.h"

#include <QDateTime>
#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

struct BalancerCandidate {
    QString host {};
    qint64 port = 443;
    bool operator==(const BalancerCandidate &) const = default;
};

// The profile sections a server's ping-measure configuration may need besides its raw.
struct PingMeasureSections {
    std::optional<QString> routingJson {};
    std::optional<QString> dnsJson {};
    std::optional<QString> profileContextJson {};
};

// Builds the ping-measure configuration of one raw (share link or outbound JSON); nothing when
// none can be built (UTF-8 text). The configuration builder supplies it; an empty function
// builds none.
using PingMeasureJsonBuilder
    = std::function<std::optional<QByteArray>(const QString &raw, const PingMeasureSections &)>;
// One builder shared by every server it measures.
using SharedPingMeasure = std::shared_ptr<const PingMeasureJsonBuilder>;

// What only a server read from a full JSON profile carries, and the ping-measure configurations
// a server read back from a stored form came with. Share-link servers, nearly all of a large
// subscription, leave it unset and pay one pointer for it.
struct ServerProfileParts {
    std::optional<QString> routingJson {};
    std::optional<QString> dnsJson {};
    std::optional<QString> profileContextJson {};
    std::optional<QList<BalancerCandidate>> balancerCandidates {};
    std::optional<QStringList> balancerCandidateRaws {};
    // As stored; a server with a builder (SubscriptionServer::pingMeasure) has none of its own.
    std::optional<QByteArray> pingMeasureJson {};
    std::optional<QByteArrayList> pingMeasureCandidateJsons {}; // "" where none could be built
    bool operator==(const ServerProfileParts &) const = default;
};

struct SubscriptionServer {
    QString protocol {};
    QString host {};
    std::optional<qint64> port {};
    QString name {};
    QString raw {}; // the share link as served, or the text of one outbound JSON object
    QString stableSelectionKey {};
    std::optional<QString> serverDescription {}; // "." marks a row shown but not selectable
    std::optional<QString> commentHint {};
    SharedValue<ServerProfileParts> profile {}; // read with ->, changed through edit()
    std::optional<qint64> mirvoHostId {}; // 1-based position in its subscription
    // Builds the server's ping-measure configurations when they are asked for. Nothing reads them
    // but the stored form (probes build their own when they run), and at 100,000 servers they
    // would be the largest part of a parsed subscription and most of the cost of parsing it.
    // Without a builder the configurations are the stored ones of `profile`.
    SharedPingMeasure pingMeasure {};

    // Throws TypeError on a wrong-typed value and on a port the link parser refuses.
    static SubscriptionServer fromJson(const Json &json);
    // Builds the ping-measure configurations of a server that has a builder.
    Json toJson() const;

    // The ping-measure configuration built from `raw` and the profile sections (UTF-8 text).
    std::optional<QByteArray> pingMeasureJson() const;
    // One configuration per balancer candidate raw, "" where none could be built; nothing when
    // none could be built for any of them.
    std::optional<QByteArrayList> pingMeasureCandidateJsons() const;

    // Moves the server's own texts into one allocation (see packTexts); no value changes. Large
    // lists of share links are built this way, one server at a time.
    void compactTexts();

    bool isSelectionLocked() const;
    // "name", "description" or "comment": the first field that marks a mobile-access server.
    std::optional<QString> mobileAccessMatchedField() const;
    bool looksLikeAutoSelectNode() const;

    // Servers measured by different builders are equal when their configurations are.
    bool operator==(const SubscriptionServer &other) const;
};

} // namespace mirvo

// Every member is itself relocatable, so lists of servers grow by moving memory.
Q_DECLARE_TYPEINFO(mirvo::SubscriptionServer, Q_RELOCATABLE_TYPE);

namespace mirvo {

// Shared by the server list and auto mode: words that mark a server for mobile (LTE) access.
const QRegularExpression &mobileAccessTokenPattern();

struct SubscriptionTrafficMeta {
    std::optional<qint64> uploadBytes {};
    std::optional<qint64> downloadBytes {};
    std::optional<qint64> totalBytes {};
    std::optional<qint64> expireUnix {}; // seconds since 1970-01-01T00:00:00Z

    static SubscriptionTrafficMeta fromJson(const Json &json);
    Json toJson() const;

    // "upload=…; download=…; total=…; expire=…"; nothing when no field was found.
    static std::optional<SubscriptionTrafficMeta> parseUserInfoHeader(const std::optional<QString> &text);

    bool hasAnyField() const { return uploadBytes || downloadBytes || totalBytes || expireUnix; }
    std::optional<QDateTime> expireUtc() const;

    bool operator==(const SubscriptionTrafficMeta &) const = default;
};

struct ParsedSubscription {
    QList<SubscriptionServer> servers {};
    QStringList emptyProfileMessages {};
    qint64 totalLines = 0;
    std::optional<QString> userInfo {};
    std::optional<QString> updateInterval {};
    std::optional<QString> profileTitle {};
    QMap<QString, QString> responseHeaders {}; // lower-case names, repeated values joined with ", "
    QStringList bodyCommentLines {};
    std::optional<SubscriptionTrafficMeta> trafficMeta {};
    std::optional<QString> announceDecoded {};
    std::optional<QString> happGeoIpUrl {};
    std::optional<QString> happGeoSiteUrl {};
    QString happGeoSignature {};

    static ParsedSubscription fromJson(const Json &json); // throws TypeError on a wrong-typed value
    Json toJson() const;

    ParsedSubscription withServers(QList<SubscriptionServer> newServers) const;
    bool hasCustomHappGeo() const;
    bool hasEmptyProfileMessages() const { return !emptyProfileMessages.isEmpty(); }
    // Understood, but lists no servers (as opposed to a body nothing could be made of).
    bool isRecognizedWithoutHosts() const;
    std::optional<QString> announceHeaderRaw() const;
    std::optional<QString> contentDispositionFilename() const;
    Json toLogSummaryJson() const;

    bool operator==(const ParsedSubscription &) const = default;
};

// A base64 announcement ("base64:" prefix optional, comma-separated pieces tried one by one).
std::optional<QString> decodeSubscriptionAnnounceHeader(const std::optional<QString> &raw);

// The raw announcement among normalised headers.
std::optional<QString> pickAnnounceRawFromHeadersMap(const QMap<QString, QString> &headers);

std::optional<QString> _tryDecodeAnnounceBase64(const QString &candidate);

} // namespace mirvo
