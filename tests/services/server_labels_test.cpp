/*
 * Checks what is derived from a server's raw configuration, which may be a share link or outbound
 * JSON: a protocol and transport label, whether the TCP ping gate is skipped, and the mask domain.
 * Each test is a table of inputs and expected results put through a static function, without
 * network or files. The first two pass a server built by the helper, the third passes the raw text
 * alone. Unreadable input is expected to give a default or no value, not an error.
 */
#include "services/server_mask_domain.h"
#include "services/server_protocol_transport_label.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

// Without candidates the field stays unset, which is not the same as an empty list; the ping table
// has a row for each.
SubscriptionServer server(const QString &protocol, const QString &raw, std::optional<QStringList> candidates = {})
{
    SubscriptionServer s;
    s.protocol = protocol;
    s.host = QStringLiteral("h.example");
    s.raw = raw;
    s.profile.edit().balancerCandidateRaws = std::move(candidates);
    return s;
}

const QString kHy2 = QStringLiteral("hysteria2://auth@h.example:443?sni=a.example#x");
const QString kTcpVless = QStringLiteral("vless://id@h.example:443?security=tls#y");

} // namespace

// The part before the slash comes from the protocol field alone: with an empty one a vless link
// still gives "—/grpc". The part after it comes from raw and is tcp when no transport can be read.
TEST(ServerProtocolTransportLabel, LabelsFromProtocolAndRaw)
{
    struct Case {
        QString protocol;
        QString raw;
        QString expected;
    };
    // Transport names are decoded, trimmed, lowercased and brought to one spelling:
    // "%20WebSocket%20" becomes "ws", "xhttp" becomes "splithttp", " h2 " becomes "http". Names
    // without such a mapping, like "gun", pass through. A port too large to parse spoils the whole
    // link, so its type=ws is lost and tcp remains.
    const Case cases[] = {
        {"vless", "vless://id@h.example:443?type=xhttp&security=tls#n", "VLESS/splithttp"},
        {"vless", "vless://id@h.example:443?security=tls#n", "VLESS/tcp"},
        {"VLESS", "vless://id@h.example:443?TYPE=%20WebSocket%20", "VLESS/ws"}, // keys and values any case
        {"vless", "vless://id@h.example:443?type=ws&type=grpc", "VLESS/grpc"}, // the later one wins
        {"trojan", "trojan://pw@h.example:443?type=ws", "Trojan/ws"},
        {"trojan", "trojan://pw@h.example:443", "Trojan/tcp"},
        {"vmess", "vmess://eyJ2IjoiMiJ9", "VMess/tcp"}, // base64 settings carry no query
        {"ss", "ss://YWVzOnB3@h.example:8388", "Shadowsocks/tcp"},
        {"shadowsocks", R"({"protocol":"shadowsocks","streamSettings":{"network":" h2 "}})", "Shadowsocks/http"},
        {"vless", R"({"streamSettings":{"network":"mkcp"}})", "VLESS/kcp"},
        {"vless", R"({"streamSettings":{"network":"httpupgrade"}})", "VLESS/httpupgrade"},
        {"vless", R"({"streamSettings":{"network":"quic"}})", "VLESS/quic"},
        {"vless", R"({"streamSettings":{"network":"gun"}})", "VLESS/gun"},
        {"vless", R"({"streamSettings":"ws"})", "VLESS/tcp"},
        {"vless", R"({"streamSettings":{"network":)", "VLESS/tcp"}, // broken JSON
        {"vless", "vless://id@h.example:99999999999999999999?type=ws", "VLESS/tcp"}, // no URI
        {"", "vless://id@h.example:443?type=grpc", "—/grpc"},
        {"socks", "", "SOCKS/tcp"},
        {"http", "", "HTTP/tcp"},
        {"wireguard", "", "WireGuard/tcp"},
        {"hysteria", "", "Hysteria/tcp"},
        {"hysteria2", kHy2, "Hysteria2/tcp"},
        {"tuic", "", "TUIC/tcp"},
        {"hy2", "", "HY2/tcp"},
        {"naive+", "", "NAIVE+/tcp"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ServerProtocolTransportLabel::format(server(c.protocol, c.raw)), c.expected) << c.raw.toStdString();
}

// A TCP connect tells nothing about a server that listens on UDP only, so the gate is skipped for
// such protocols (hysteria2, tuic, wireguard) and transports (kcp, quic). The label is no guide
// here, as it reads "Hysteria2/tcp".
TEST(ServerProtocolTransportLabel, TcpPingGate)
{
    struct Case {
        SubscriptionServer server;
        bool skips;
    };
    // Where candidates exist they decide, not the entry's own link: two Hysteria2 candidates give
    // true although kTcpVless alone gives false. An unreadable candidate does not count as UDP, so
    // "not json {" beside kHy2 gives false. With an empty list the entry itself decides.
    const Case cases[] = {
        {server("vless", kTcpVless), false},
        {server("hysteria2", kHy2), true},
        {server(" Hy2 ", ""), true},
        {server("tuic", ""), true},
        {server("wireguard", R"({"protocol":"wireguard"})"), true},
        {server("vless", R"({"streamSettings":{"network":"mkcp"}})"), true},
        {server("vmess", "vmess://id@h.example:443?type=kcp"), true},
        {server("vless", "vless://id@h.example:443?type=quic"), true},
        {server("vless", "vless://id@h.example:443?type=grpc"), false},
        // A balancer entry: only when every candidate listens on UDP only.
        {server("vless", kTcpVless, QStringList {kHy2, kTcpVless}), false},
        {server("vless", kTcpVless, QStringList {kHy2, kHy2}), true},
        {server("vless", kTcpVless, QStringList {R"({"protocol":"Hysteria"})", R"({"type":"tuic"})"}), true},
        {server("vless", kTcpVless, QStringList {R"({"protocol":"vless","streamSettings":{"network":"kcp"}})"}), true},
        {server("vless", kTcpVless, QStringList {"not json {", kHy2}), false},
        {server("vless", kTcpVless, QStringList {}), false},
    };
    // The rows carry no name, so a failure is reported by its index.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ServerProtocolTransportLabel::skipsTcpPingGate(cases[i].server), cases[i].skips) << "case " << i;
}

TEST(ServerMaskDomain, FromLinksAndOutbounds)
{
    struct Case {
        QString raw;
        // No value means that no mask domain was found; an empty string would not compare equal to
        // it.
        std::optional<QString> expected;
    };
    const Case cases[] = {
        // REALITY: the named server first, then the destination.
        {"vless://id@1.2.3.4:443?security=reality&sni=Cdn.Example&pbk=k", "Cdn.Example"},
        {"vless://id@1.2.3.4:443?security=reality&serverName=%20a.example%20", "a.example"},
        {"vless://id@1.2.3.4:443?security=reality&pbk=k&dest=www.example.com:443", "www.example.com"},
        {"vless://id@r.example:443?security=reality&pbk=k", "r.example"}, // falls back to the link host
        // TLS: "unknown" is nothing, with no fallback to the host.
        {"vless://id@h.example:443?security=tls&sni=unknown", std::nullopt},
        {"vless://id@h.example:443?security=tls&peer=p.example", "p.example"},
        {"vless://id@h.example:443?security=tls", "h.example"},
        {"trojan://pw@h.example:443?sni=https://t.example/path", "t.example"},
        {"trojan://pw@h.example:443", std::nullopt},
        // Without security only a "host" other than the link's own counts.
        {"vless://id@h.example:443?type=ws&host=front.example", "front.example"},
        {"vless://id@h.example:443?type=ws&host=h.example", std::nullopt},
        {"vmess://id@h.example:443?security=tls&sni=v.example:8443", "v.example"},
        {"hy2://pw@h.example:443?security=tls&sni=hy.example", "hy.example"},
        {"vless://id@h.example:notaport?security=tls", std::nullopt},
        // Outbound JSON.
        {R"({"streamSettings":{"security":"reality","realitySettings":{"serverName":" r.example "}}})", "r.example"},
        {R"({"streamSettings":{"security":"REALITY","realitySettings":{"serverNames":["n1.example","n2"]}}})",
            "n1.example"},
        {R"({"streamSettings":{"security":"reality","realitySettings":{"dest":"d.example:443"}}})", "d.example"},
        {R"({"streamSettings":{"security":"reality","realitySettings":{}}})", std::nullopt},
        {R"({"streamSettings":{"security":"tls","tlsSettings":{"serverName":"t.example"}}})", "t.example"},
        {R"({"streamSettings":{"security":"tls","tlsSettings":{"serverName":""}}})", std::nullopt},
        {R"({"streamSettings":{"security":"none"}})", std::nullopt},
        {R"([{"streamSettings":{}}])", std::nullopt},
        {"ss://YWVzOnB3@h.example:8388", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ServerMaskDomain::fromServerRaw(c.raw), c.expected) << c.raw.toStdString();
}
