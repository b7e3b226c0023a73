/*
 * Checks IPv4 route blocks: reading them from text, the stricter form for custom exclusions, and
 * the list of routes that remains once exclusions are taken out of the whole address space. The
 * parsing tests come first because the later ones build on them: the coverage test reads both the
 * exclusions and the resulting routes back through tryParse. The complement is tested twice,
 * against exact lists for small inputs and by probing addresses for a realistic mix.
 */
#include "domain/tunnel_route_cidr.h"

#include <gtest/gtest.h>

using namespace mirvo;

TEST(TunnelRouteCidr, ParsesAndNormalises)
{
    struct Case {
        const char *text;
        const char *canonical; // nullptr: no value
    };
    // Host bits are cleared by the prefix: 254 is 11111110 in binary, so /4 keeps 1111 and gives
    // 240. A bare address is a /32, and so is a text with two slashes, where neither number is
    // used. An empty prefix after a single slash is refused, not read as /32.
    const Case cases[] = {
        {"10.1.2.3/8", "10.0.0.0/8"},
        {"1.2.3.4", "1.2.3.4/32"},
        {"1.2.3.4/0", "0.0.0.0/0"},
        {"1.2.3.4/8/9", "1.2.3.4/32"},
        {" 1.2.3.4/ 24 ", "1.2.3.0/24"},
        {"1.2.3.4/24 ", "1.2.3.0/24"},
        {"254.0.0.0/4", "240.0.0.0/4"},
        {"255.255.255.255/32", "255.255.255.255/32"},
        {"0x0A.0.0.1/32", "10.0.0.1/32"}, // the general integer reader takes hex octets
        {"+1. 2.3.4", "1.2.3.4/32"},
        {"1.2.3.4/33", nullptr},
        {"1.2.3.4/-1", nullptr},
        {"1.2.3.4/", nullptr},
        {"256.0.0.1/8", nullptr},
        {"-1.0.0.1", nullptr},
        {"1.2.3/8", nullptr},
        {"1.2.3.4.5", nullptr},
        {"a.b.c.d", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"/8", nullptr},
    };
    for (const auto &c : cases) {
        const auto cidr = TunnelRouteCidr::tryParse(QString::fromUtf8(c.text));
        if (!c.canonical) {
            EXPECT_FALSE(cidr) << c.text;
            continue;
        }
        // Stops the test before the dereference below when a text that should parse gives no
        // value.
        ASSERT_TRUE(cidr) << c.text;
        EXPECT_EQ(cidr->canonical().toStdString(), c.canonical) << c.text;
    }

    const auto ten = TunnelRouteCidr::tryParse(u"10.1.2.3/8");
    EXPECT_EQ(ten->network(), 10LL << 24);
    EXPECT_EQ(ten->prefixLength(), 8);
    // The constructor keeps host bits as given.
    EXPECT_EQ(TunnelRouteCidr(0x0A010203, 8).canonical(), QStringLiteral("10.1.2.3/8"));
    EXPECT_EQ(TunnelRouteCidr::_dotted(0xFFFFFFFFLL), QStringLiteral("255.255.255.255"));
}

TEST(TunnelRouteCidr, CustomExclusionCanonicalForm)
{
    // The shortest prefix accepted for a custom exclusion is 8: /7 and /0 give no value although
    // tryParse itself takes /0. What is accepted comes back with its host bits cleared.
    EXPECT_FALSE(tunnelExcludeCustomCanonical(u"10.0.0.0/7"));
    EXPECT_EQ(tunnelExcludeCustomCanonical(u"10.0.0.0/8"), QStringLiteral("10.0.0.0/8"));
    EXPECT_EQ(tunnelExcludeCustomCanonical(u"10.1.2.3/8"), QStringLiteral("10.0.0.0/8"));
    EXPECT_EQ(tunnelExcludeCustomCanonical(u"192.168.1.7"), QStringLiteral("192.168.1.7/32"));
    EXPECT_FALSE(tunnelExcludeCustomCanonical(u"1.2.3.4/0"));
    EXPECT_FALSE(tunnelExcludeCustomCanonical(u"nonsense"));
}

TEST(TunnelRouteCidr, ComplementIsMinimalAndOrdered)
{
    // Excluding a /8 leaves eight blocks, one for each prefix bit: 0-7, 8-9, 11, 12-15, 16-31,
    // 32-63, 64-127 and 128-255 in the first octet. Fewer blocks could not leave out exactly 10.
    const QStringList tenOnly = {
        "0.0.0.0/5", "8.0.0.0/7", "11.0.0.0/8", "12.0.0.0/6", "16.0.0.0/4", "32.0.0.0/3", "64.0.0.0/2", "128.0.0.0/1"};
    EXPECT_EQ(tunnelIpv4IncludedRoutesExcluding({"10.0.0.0/8"}), tenOnly);
    // A nested exclusion adds nothing.
    EXPECT_EQ(tunnelIpv4IncludedRoutesExcluding({"10.1.0.0/16", "10.0.0.0/8"}), tenOnly);

    const QStringList privateTwo = {"0.0.0.0/5", "8.0.0.0/7", "11.0.0.0/8", "12.0.0.0/6", "16.0.0.0/4", "32.0.0.0/3",
        "64.0.0.0/2", "128.0.0.0/3", "160.0.0.0/5", "168.0.0.0/6", "172.0.0.0/12", "172.32.0.0/11", "172.64.0.0/10",
        "172.128.0.0/9", "173.0.0.0/8", "174.0.0.0/7", "176.0.0.0/4", "192.0.0.0/2"};
    EXPECT_EQ(tunnelIpv4IncludedRoutesExcluding({"10.0.0.0/8", "172.16.0.0/12"}), privateTwo);

    // The longest split for one exclusion: a single address leaves one block of each length from
    // /1 to /32.
    const QStringList lastAddress = tunnelIpv4IncludedRoutesExcluding({"255.255.255.255/32"});
    ASSERT_EQ(lastAddress.size(), 32);
    EXPECT_EQ(lastAddress.first(), QStringLiteral("0.0.0.0/1"));
    EXPECT_EQ(lastAddress.last(), QStringLiteral("255.255.255.254/32"));

    // Excluding everything leaves no route, while unreadable entries are skipped, so a list of
    // nothing but junk acts like an empty one and keeps the whole space.
    EXPECT_TRUE(tunnelIpv4IncludedRoutesExcluding({"0.0.0.0/0"}).isEmpty());
    EXPECT_EQ(tunnelIpv4IncludedRoutesExcluding({"junk", ""}), QStringList {"0.0.0.0/0"});
    EXPECT_EQ(tunnelIpv4IncludedRoutesExcluding({}), QStringList {"0.0.0.0/0"});
}

TEST(TunnelRouteCidr, ComplementCoversExactlyTheOutside)
{
    // Every probe address is inside exactly one kept block when it is outside the exclusions,
    // and inside none otherwise.
    const QStringList exclusions = {"10.0.0.0/8", "100.64.0.0/10", "169.254.0.0/16", "172.16.0.0/12", "192.168.0.0/16",
        "224.0.0.0/4", "240.0.0.0/4", "192.168.5.9"};
    // Parsing the routes back is safe to dereference only because each one is expected to be in
    // canonical form.
    std::vector<TunnelRouteCidr> kept;
    for (const QString &text : tunnelIpv4IncludedRoutesExcluding(exclusions))
        kept.push_back(*TunnelRouteCidr::tryParse(text));
    for (qint64 i = 0; i < 5000; ++i) {
        // The step spreads 5000 probes over the whole 32-bit range without wrapping: the last is
        // 4999 * 858993 + 12345 = 4294118352, just below 2^32.
        const qint64 address = (i * 858993LL + 12345) & 0xFFFFFFFFLL;
        const auto contains = [address](const TunnelRouteCidr &c) {
            // The shift runs in 64 bits and is cut back to 32, so /8 gives 0xFF000000. Comparing
            // with network() works because tryParse has cleared the host bits.
            const qint64 mask = c.prefixLength() == 0 ? 0 : ((0xFFFFFFFFLL << (32 - c.prefixLength())) & 0xFFFFFFFFLL);
            return (address & mask) == c.network();
        };
        bool excluded = false;
        for (const QString &text : exclusions)
            excluded = excluded || contains(*TunnelRouteCidr::tryParse(text));
        int hits = 0;
        for (const auto &block : kept)
            hits += contains(block) ? 1 : 0;
        // Counting hits, not just asking for one, shows both faults: 0 outside the exclusions is a
        // gap and 2 is an overlap.
        EXPECT_EQ(hits, excluded ? 0 : 1) << TunnelRouteCidr::_dotted(address).toStdString();
    }
}
