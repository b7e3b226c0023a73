/*
 * Boils the machine's interfaces down to one text that can be compared for equality, and looks up
 * host names under a time limit. The system listing drops addresses that say nothing about the
 * network, the signature step picks interfaces by name and sorts them, and the wrapper turns a
 * failed listing into an empty text. The name patterns are tried in a fixed order, so while the
 * first one finds an interface, changes on the mobile links go unseen. The lookup shares no state
 * with the signature.
 */
#include "features/v41/speedtest41_controller/speedtest41_network.h"

#include "native/host_resolver.h"

#include <QHostAddress>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QRegularExpression>

#include <algorithm>
#include <exception>

namespace mirvo {

namespace {

// Tunnels, loopback and virtual links come and go without the network changing.
const QRegularExpression &sigIgnoredIface()
{
    // Anchored at the start only, so "tun0" and "tun1" both match. "ap" counts only with a digit
    // right after it.
    static const QRegularExpression pattern(
        QStringLiteral("^(tun|utun|ipsec|ims|lo|dummy|p2p|awdl|llw|ap\\d|bridge|veth|vethernet|rmnet_ims|wlan_ims)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &sigWifiIface()
{
    static const QRegularExpression pattern(QStringLiteral("^(wlan|eth|en)\\d"), QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &sigCellIface()
{
    static const QRegularExpression pattern(QStringLiteral("^(rmnet|ccmni|seth|pdp_ip)"), QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

bool nameMatches(const QRegularExpression &pattern, const QString &name)
{
    return pattern.match(name).hasMatch();
}

} // namespace

QList<Speedtest41Interface> speedtest41SystemInterfaces()
{
    QList<Speedtest41Interface> interfaces;
    for (const QNetworkInterface &link : QNetworkInterface::allInterfaces()) {
        Speedtest41Interface entry {.name = link.name()};
        for (const QNetworkAddressEntry &address : link.addressEntries()) {
            const QHostAddress ip = address.ip();
            if (ip.isNull() || ip.isLoopback() || ip.isLinkLocal())
                continue;
            entry.addresses.append(ip.toString());
        }
        if (!entry.addresses.isEmpty())
            interfaces.append(std::move(entry));
    }
    return interfaces;
}

QString speedtest41SignatureOf(const QList<Speedtest41Interface> &interfaces)
{
    QList<Speedtest41Interface> candidates;
    for (const Speedtest41Interface &link : interfaces)
        if (!nameMatches(sigIgnoredIface(), link.name))
            candidates.append(link);
    const auto only = [&candidates](const QRegularExpression &pattern) {
        QList<Speedtest41Interface> chosen;
        for (const Speedtest41Interface &link : candidates)
            if (nameMatches(pattern, link.name))
                chosen.append(link);
        return chosen;
    };
    QList<Speedtest41Interface> chosen = only(sigWifiIface());
    if (chosen.isEmpty())
        chosen = only(sigCellIface());
    // The last resort takes the full input, not the filtered candidates, so a machine with only a
    // tunnel still gets a text that is not empty.
    if (chosen.isEmpty())
        chosen = interfaces;

    // Both levels are sorted because equal networks must give equal texts whatever order the
    // system lists them in: "wlan0" with addresses b and a becomes "wlan0=a,b".
    QStringList entries;
    for (const Speedtest41Interface &link : chosen) {
        QStringList addresses = link.addresses;
        std::sort(addresses.begin(), addresses.end());
        entries.append(link.name + u'=' + addresses.join(u','));
    }
    std::sort(entries.begin(), entries.end());
    return entries.join(u';');
}

QString speedtest41NetworkSignature(const std::function<QList<Speedtest41Interface>()> &list)
{
    try {
        return speedtest41SignatureOf(list());
    } catch (const std::exception &) {
        return {};
    }
}

QCoro::Task<QStringList> speedtest41Lookup(QString host)
{
    // Outlives a lookup that runs on after the limit.
    static SystemHostResolver resolver;
    QStringList addresses;
    try {
        auto looking = lookupHostWithin(resolver, std::move(host), kSpeedtest41LookupLimit);
        const HostLookupResult result = co_await std::move(looking);
        if (result.ok)
            for (const QHostAddress &address : result.addresses)
                addresses.append(address.toString());
    } catch (...) {
        // Converting the addresses can throw halfway, so the partial list is dropped: the caller
        // gets the full answer or an empty list.
        addresses.clear();
    }
    co_return addresses;
}

} // namespace mirvo
