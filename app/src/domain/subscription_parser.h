#pragma once

// Turns one subscription response (headers and body) into a ParsedSubscription. Every body form
// is accepted without being told which: share-link lists, plain or base64, Xray JSON profiles in
// their wrappers, profiles carrying links, and "#name: value" directive lines. A body that
// yields nothing gives a subscription without servers, never an error.

#include "domain/server_host_ids.h"
#include "domain/subscription_models.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

class QThreadPool;

namespace mirvo {

// Response headers as the HTTP layer hands them over: names in any letter case, each with its
// values (a name may also repeat).
using SubscriptionResponseHeaders = QList<std::pair<QString, QStringList>>;

class SubscriptionParser {
public:
    // Servers get their ping-measure configurations from XrayConfigBuilder::pingMeasureJsonFromRaw.
    SubscriptionParser();
    // `pingMeasure` builds each server's ping-measure configuration; an empty one builds none.
    explicit SubscriptionParser(PingMeasureJsonBuilder pingMeasure);

    // XrayConfigBuilder::pingMeasureJsonFromRaw, as the default parser gives it to its servers
    // (SubscriptionServer::pingMeasure): they build their configurations when asked.
    static const SharedPingMeasure &standardPingMeasure();

    // Throws FormatException when a header that may appear once ("profile-title",
    // "subscription-userinfo", "profile-update-interval", "announce", "announcement") came with
    // more than one value.
    ParsedSubscription parse(const SubscriptionResponseHeaders &headers, const QString &body) const;
    // The same for a body as it came over the network: UTF-8, a malformed sequence reading as
    // U+FFFD. A base64 body (the usual large one) is decoded from its bytes, and a body of
    // well-formed UTF-8 is read as such: each line becomes a text when it is read, the whole body
    // never a text twice its size.
    ParsedSubscription parseUtf8(const SubscriptionResponseHeaders &headers, const QByteArray &body) const;

    // parse on a worker of `pool` (the global pool when none is given), resuming the awaiting
    // coroutine on its own thread with the result or parse's error. Adding, refreshing and
    // restoring a subscription read it this way: a list of 100,000 links takes seconds, and the
    // window keeps answering meanwhile.
    QCoro::Task<ParsedSubscription> parseOffUiThread(
        SubscriptionResponseHeaders headers, QString body, QThreadPool *pool = nullptr) const;
    QCoro::Task<ParsedSubscription> parseUtf8OffUiThread(
        SubscriptionResponseHeaders headers, QByteArray body, QThreadPool *pool = nullptr) const;

    // Renumbers the servers 1..N and gives them this parser's ping-measure builder.
    ParsedSubscription withInjectedHostIds(const ParsedSubscription &parsed) const;
    // The same on a worker, as parseOffUiThread does: numbering the outbound JSON raws of a
    // large restored list reads and writes each of them.
    QCoro::Task<ParsedSubscription> withInjectedHostIdsOffUiThread(
        ParsedSubscription parsed, QThreadPool *pool = nullptr) const;

    static QStringList extractHashCommentLines(const QString &body);

    // Steps shared with the JSON profile reader.
    static QString _decodeIfBase64(const QString &text);
    static bool _isSubscriptionLinkLine(const QString &line);
    static std::optional<QString> _happDirectiveKey(const QString &line);

private:
    // parse of the body's decoded text, which it lets go before the servers are numbered.
    ParsedSubscription parseDecoded(const SubscriptionResponseHeaders &headers, QString decoded) const;

    SharedPingMeasure m_pingMeasure;
    // The default parser numbers the outbound JSON of profiles from the objects it parsed; one
    // given its builder reads the raws back, as a restore does.
    bool m_numbersParsedOutbounds = false;
};

} // namespace mirvo
