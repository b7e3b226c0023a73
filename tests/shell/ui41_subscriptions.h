#pragma once

// Subscriptions as the v4.1 screens want them: JSON profiles with a regular and, optionally, a
// mobile ("LTE") balancer over two vmess nodes of 203.0.113.1, with traffic and expiry.

#include "domain/subscription_entry.h"
#include "domain/subscription_parser.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace mirvo::test {

// A JSON profile with a balancer over two nodes; "LTE" in its name makes it the mobile one.
inline QByteArray balancerProfile(const QString &name)
{
    const QString node = QStringLiteral(
        R"({"tag":"%1","protocol":"vmess","settings":{"vnext":[{"address":"203.0.113.1","port":%2,"users":[{"id":"11111111-2222-3333-4444-555555555555"}]}]}})");
    return QStringLiteral(R"({"remarks":"%1","routing":{"balancers":[{"tag":"BEST","selector":["proxy"]}]},"outbounds":[%2,%3]})")
        .arg(name, node.arg(QStringLiteral("proxy")).arg(20001), node.arg(QStringLiteral("proxy-2")).arg(20002))
        .toUtf8();
}

inline QByteArray subscriptionBody(bool withLte)
{
    QByteArray body = "[" + balancerProfile(QStringLiteral("Auto"));
    if (withLte)
        body += "," + balancerProfile(QStringLiteral("Auto LTE"));
    return body + "]";
}

inline QByteArray userInfo(const QDateTime &expiry)
{
    return "upload=1024; download=2048; total=0; expire=" + QByteArray::number(expiry.toSecsSinceEpoch());
}

inline ParsedSubscription parse(const QByteArray &body, const QDateTime &expiry)
{
    const SubscriptionResponseHeaders headers {{QStringLiteral("subscription-userinfo"), {QString::fromUtf8(userInfo(expiry))}}};
    return SubscriptionParser().parse(headers, QString::fromUtf8(body));
}

inline SubscriptionEntry entry(const QString &id, const QString &url, ParsedSubscription parsed)
{
    SubscriptionEntry e;
    e.id = id;
    e.url = url;
    e.parsed = std::move(parsed);
    e.fetchedAt = PreciseTime::fromEpochMicros(nowEpochMicros() - 3'600'000'000LL); // an hour ago
    return e;
}

} // namespace mirvo::test
