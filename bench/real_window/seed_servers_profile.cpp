// Writes the profile of a user who added one subscription of many servers, as the program itself
// keeps it: the subscription cache with the parsed servers, and the settings. The program started
// on these folders restores the subscription as it would for that user. The folders come from the
// environment (XDG_DATA_HOME and the others), as the program's do.
//
//     bench_seed_servers_profile <servers> [auto|manual]
//
// "manual" stores the hand-picked server mode, where the servers page lists every server; the
// default, as on a fresh profile, is AUTO. With 0 servers only that mode is stored: the profile
// of a user about to add a subscription.

#include "bench_support.h"

#include "core/app_paths.h"
#include "data/app_preferences.h"
#include "data/multi_subscription_cache.h"
#include "domain/subscription_parser.h"

#include <QCoreApplication>

#include <cstdio>
#include <stdexcept>

using namespace mirvo;
using namespace mirvo::bench;

namespace {

// The panel's two balancer profiles, the regular and the mobile one, each over two nodes: the
// v4.1 screens take a subscription only with both, and Home offers its servers only then.
QByteArray balancerBody()
{
    const auto profile = [](const char *name) {
        const QByteArray node = R"({"protocol":"vless","settings":{"vnext":[{"address":"edge.example.net","port":443,)"
                                R"("users":[{"id":"6f1c0e6a-1b2c-4d5e-8f90-123456789abc","encryption":"none"}]}]}})";
        return QByteArray(R"({"remarks":")") + name
            + R"(","routing":{"balancers":[{"tag":"BEST","selector":["proxy"],"strategy":{"type":"leastPing"}}]},)"
            + R"("outbounds":[{"tag":"proxy",)" + node.mid(1) + R"(,{"tag":"proxy-2",)" + node.mid(1)
            + R"(,{"tag":"direct","protocol":"freedom"}]})";
    };
    return "[" + profile("Auto") + "," + profile("Auto LTE") + "]";
}

void seedSubscription(int servers, bool generated)
{
    // One subscription as the program keeps it: the balancers, then the servers of the links.
    const SubscriptionParser parser;
    ParsedSubscription parsed = parser.parseUtf8({}, generated ? linkBody(servers) : realisticLinkBody(servers));
    parsed.servers = parser.parseUtf8({}, balancerBody()).servers + parsed.servers;
    const SubscriptionEntry entry {.id = generateSubscriptionId(),
        .url = QStringLiteral("http://127.0.0.1:9/sub/bench"),
        .parsed = parser.withInjectedHostIds(parsed),
        .fetchedAt = PreciseTime::now()};
    finish(MultiSubscriptionCache().save({entry}));
}

void seed(int servers, bool manual, bool generated)
{
    // The program makes its folder at its start; the settings alone would find none.
    if (!makeOwnerOnlyFolder(AppPaths::applicationSupport()))
        throw std::runtime_error("cannot make the application-support folder");
    if (servers > 0)
        seedSubscription(servers, generated);
    if (manual) {
        // As a user who chose the manual mode after the first start of these screens.
        AppPreferences prefs;
        finish(prefs.setUi41ModeMigrated());
        finish(prefs.setSmartVpnButtonMode(SmartVpnButtonMode::regular));
    }
}

} // namespace

int main(int argc, char **argv)
{
    tuneAllocatorForLargeSubscriptions();
    QCoreApplication app(argc, argv);
    // The program's name, so the folders are the program's.
    QCoreApplication::setApplicationName(QStringLiteral("MirvoVPN"));
    bool counted = false;
    const int servers = argc > 1 ? QByteArray(argv[1]).toInt(&counted) : 0;
    const QByteArray mode = argc > 2 ? QByteArray(argv[2]) : QByteArray("auto");
    // The links as panels write them, or the parser benchmark's shorter ones with "#" comment lines.
    const QByteArray shape = argc > 3 ? QByteArray(argv[3]) : QByteArray("realistic");
    if (!counted || servers < 0 || (mode != "auto" && mode != "manual") || (shape != "realistic" && shape != "generated")) {
        std::fprintf(stderr, "usage: %s <servers> [auto|manual] [realistic|generated]\n", argv[0]);
        return 2;
    }
    try {
        seed(servers, mode == "manual", shape == "generated");
    } catch (const std::exception &error) {
        std::fprintf(stderr, "the profile was not written: %s\n", error.what());
        return 1;
    }
    return 0;
}
