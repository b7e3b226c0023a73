// Outbounds back to share links: the exact link text (key order and encoding included), and
// links that survive being read, written and read again.

#include "core/base64.h"
#include "core/json.h"
#include "domain/server_endpoint.h"
#include "native/xray/hysteria2_share_link.h"
#include "native/xray/share_link_export.h"
#include "native/xray/vless_to_xray_config.h"
#include "qstring_print.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

// Takes the outbound as text so that the cases can be written as JSON literals; an empty remark
// means a link without a fragment, or an empty "ps" for vmess.
std::optional<QString> exportJson(const char *outbound, const QString &remark = {})
{
    const std::optional<Json> json = parseJson(QString::fromUtf8(outbound));
    if (!json) {
        // Several cases expect no link at all, and a fixture that does not parse would satisfy
        // them by accident. Recording a failure here keeps a typing error from passing as a
        // refused outbound.
        ADD_FAILURE() << "bad fixture: " << outbound;
        return std::nullopt;
    }
    return ShareLinkExport::fromOutboundMap(*json, remark);
}

// Undoes the outer layer of a vmess link so that a test can compare the JSON inside it.
Json vmessBody(const QString &link)
{
    const auto bytes = base64DecodeStrict(QStringView(link).mid(8));
    // Bad base64 and bad JSON both end as a null value, which makes the caller's text comparison
    // fail instead of dereferencing an empty optional.
    return bytes ? parseJsonBytes(*bytes).value_or(Json()) : Json();
}

} // namespace

// Links are compared as whole strings, so a reordered query key or another escape for the same
// character fails. Blanks show why this matters: they become %20 in the password and the fragment
// but + in the query, as in path=%2Fp+q.
TEST(ShareLinkExport, WritesLinksWithTheirKeyOrderAndEncoding)
{
    struct Case {
        const char *name;
        const char *outbound;
        // Blanks around it are cut before it becomes the fragment: " My node/1 " is written as
        // #My%20node/1, with the slash left as it is although the same slash in a password becomes
        // %2F.
        QString remark;
        // Empty means that the outbound must be refused without a link.
        std::optional<QString> link;
    };
    // Defaults are left out: fingerprint chrome, a ws path of /, and a host equal to the address.
    // A tcp http header differs, as its path of / is written. Text is accepted for some flags
    // only: allowInsecure "TRUE" gives allowInsecure=1, while multiMode "true" gives no mode.
    // Trojan writes security=tls even where the outbound says none. For hysteria the hop range
    // 20000-30000 takes the place of port 443.
    const Case cases[] = {
        {"vless reality: default fingerprint and spiderX left out",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"R.example","port":443,"users":[{"id":"U","encryption":"none","flow":"xtls-rprx-vision"}]}]},"streamSettings":{"network":"tcp","security":"reality","realitySettings":{"serverName":"sni.example","publicKey":" pk 1 ","shortId":"ab12","fingerprint":"chrome","spiderX":"/"}}})",
            "R", "vless://U@r.example:443?flow=xtls-rprx-vision&security=reality&sni=sni.example&pbk=pk1&sid=ab12#R"},
        {"trojan: slash and blanks of password and name",
            R"({"protocol":"trojan","settings":{"servers":[{"address":"t.example","port":8443,"password":"p/a ss"}]},"streamSettings":{"security":"none"}})",
            " My node/1 ", "trojan://p%2Fa%20ss@t.example:8443?security=tls#My%20node/1"},
        {"vless tls: server name equal to the address, chrome and insecure false write nothing",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"h.example","port":443,"users":[{"id":"id","encryption":"none","flow":""}]}]},"streamSettings":{"security":"tls","tlsSettings":{"serverName":"h.example","fingerprint":"Chrome","allowInsecure":false}}})",
            "", "vless://id@h.example:443?security=tls"},
        {"vless tls with every key",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"h.example","port":443,"users":[{"id":"id","encryption":"mlkem","packetEncoding":"xudp"}]}]},"streamSettings":{"security":"TLS","tlsSettings":{"serverName":"s.example","fingerprint":"firefox","allowInsecure":"TRUE","alpn":["h2","","http/1.1"],"pinnedPeerCertSha256":"AB:CD"},"finalmask":{"k":1}}})",
            "",
            "vless://id@h.example:443?encryption=mlkem&packetEncoding=xudp&security=tls&sni=s.example&fp=firefox&"
            "allowInsecure=1&alpn=h2%2Chttp%2F1.1&pinSHA256=ABCD&fm=%7B%22k%22%3A1%7D"},
        {"ws with path / and Host equal to the address writes only its type",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"h.example","port":80,"users":[{"id":"id"}]}]},"streamSettings":{"network":"websocket","wsSettings":{"path":"/","headers":{"Host":"h.example"}}}})",
            "", "vless://id@h.example:80?type=ws"},
        {"ws host from a lower-case header list",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"h.example","port":80,"users":[{"id":"id"}]}]},"streamSettings":{"network":"ws","wsSettings":{"path":"/p q","headers":{"Host":null,"host":["f.example","g"]}}}})",
            "", "vless://id@h.example:80?type=ws&path=%2Fp+q&host=f.example"},
        {"grpc multiMode true",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"h.example","port":443,"users":[{"id":"id"}]}]},"streamSettings":{"network":"gun","grpcSettings":{"serviceName":"svc","authority":"a.example","multiMode":true}}})",
            "", "vless://id@h.example:443?type=grpc&serviceName=svc&authority=a.example&mode=multi"},
        {"grpc multiMode as text writes no mode",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"h.example","port":443,"users":[{"id":"id"}]}]},"streamSettings":{"network":"grpc","grpcSettings":{"serviceName":"svc","multiMode":"true"}}})",
            "", "vless://id@h.example:443?type=grpc&serviceName=svc"},
        {"tcp http header: a path list of / alone is written",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"h.example","port":80,"users":[{"id":"id"}]}]},"streamSettings":{"network":"raw","rawSettings":{"header":{"type":"HTTP","request":{"path":["/",""],"headers":{"Host":["x.example"]}}}}}})",
            "", "vless://id@h.example:80?type=raw&headerType=http&path=%2F&host=x.example"},
        {"xhttp with mode and extra",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"h.example","port":443,"users":[{"id":"id"}]}]},"streamSettings":{"network":"xhttp","splithttpSettings":{"path":"/x","host":"h.example","mode":"auto","extra":{"a":1}}}})",
            "", "vless://id@h.example:443?type=xhttp&path=%2Fx&mode=auto&extra=%7B%22a%22%3A1%7D"},
        {"kcp header and seed",
            R"({"protocol":"vless","settings":{"vnext":[{"address":"h.example","port":443,"users":[{"id":"id"}]}]},"streamSettings":{"network":"mkcp","kcpSettings":{"header":{"type":"wechat-video"},"seed":"s"}}})",
            "", "vless://id@h.example:443?type=kcp&headerType=wechat-video&seed=s"},
        {"flat vless settings", R"({"protocol":"VLESS","settings":{"address":"h.example","port":"8443","id":"flat"}})",
            "", "vless://flat@h.example:8443"},
        {"ss with cipher: slashes of the base64 escaped",
            R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"s.example","port":8388,"cipher":"aes-128-gcm","password":"pw??"}]}})",
            "", "ss://YWVzLTEyOC1nY206cHc%2FPw==@s.example:8388"},
        {"IPv6 address in brackets, remark blanks as %20, a valid escape kept",
            R"({"protocol":"trojan","settings":{"servers":[{"address":"2001:DB8::1","port":443,"password":"pw"}]},"streamSettings":{"security":"tls","tlsSettings":{"serverName":"t.example"}}})",
            "a b 50% c%20d", "trojan://pw@[2001:db8::1]:443?security=tls&sni=t.example#a%20b%2050%25%20c%20d"},
        {"missing port counts as 443; bookkeeping keys dropped",
            R"({"protocol":"trojan","settings":{"servers":[{"address":"t.example","password":"pw"}]},"_mirvoHostId":3,"_profileOrdinal":1})",
            "", "trojan://pw@t.example:443?security=tls"},
        {"hysteria with hop ports and salamander",
            R"({"protocol":"hysteria","settings":{"address":"hy.example","port":443},"streamSettings":{"hysteriaSettings":{"auth":"a b/c"},"tlsSettings":{"serverName":"s.example","allowInsecure":true,"fingerprint":"chrome"},"finalmask":{"quicParams":{"udpHop":{"ports":"20000-30000"}},"udp":[{"type":"Salamander","settings":{"password":"op"}}]}}})",
            "Hy node",
            "hysteria2://"
            "a%20b%2Fc@hy.example:20000-30000?sni=s.example&insecure=1&obfs=salamander&obfs-password=op#Hy%20node"},
        {"wireguard is no share link", R"({"protocol":"wireguard","settings":{"address":"w.example"}})", "",
            std::nullopt},
        {"a list is no outbound", R"([{"protocol":"vless"}])", "", std::nullopt},
        {"vless without id", R"({"protocol":"vless","settings":{"vnext":[{"address":"h","port":1,"users":[{}]}]}})", "",
            std::nullopt},
        {"unknown address", R"({"protocol":"trojan","settings":{"servers":[{"password":"pw"}]}})", "", std::nullopt},
        {"address that is not text", R"({"protocol":"trojan","settings":{"servers":[{"address":5,"password":"pw"}]}})",
            "", std::nullopt},
        {"invalid IPv6", R"({"protocol":"trojan","settings":{"servers":[{"address":"1:2:zz","password":"pw"}]}})", "",
            std::nullopt},
        {"ss without password", R"({"protocol":"ss","settings":{"address":"s","port":1,"method":"m"}})", "",
            std::nullopt},
        {"hysteria without auth", R"({"protocol":"hysteria2","settings":{"address":"h"}})", "", std::nullopt},
    };
    for (const Case &c : cases) {
        // Rows are named by what they pin down, so the trace reads as the broken rule instead of a
        // long JSON text.
        SCOPED_TRACE(c.name);
        // Both sides are optionals, so one comparison covers the exact link and the refusal, and a
        // link where none was expected fails too.
        EXPECT_EQ(exportJson(c.outbound, c.remark), c.link);
    }
}

// The outer text of a vmess link is unreadable base64, so the payload is decoded and compared as
// compact JSON. The comparison is on text, which makes key order part of the expectation.
TEST(ShareLinkExport, VmessCarriesItsSettingsAsBase64Json)
{
    // An empty user security must come out as "auto" and alterId "2" as aid "2". For grpc the
    // service name travels in "path", and without a serverName no "sni" key is written.
    const auto grpc = exportJson(
        R"({"protocol":"vmess","settings":{"vnext":[{"address":"v.example","port":443,"users":[{"id":"id","alterId":"2","security":""}]}]},"streamSettings":{"network":"grpc","security":"tls","tlsSettings":{"fingerprint":"chrome","alpn":"h2"},"grpcSettings":{"serviceName":"svc","authority":"a.example"}}})",
        QStringLiteral(" V "));
    // Stops here on a refusal, since the lines below dereference the optional.
    ASSERT_TRUE(grpc);
    EXPECT_TRUE(grpc->startsWith(u"vmess://"));
    EXPECT_EQ(jsonCompact(vmessBody(*grpc)),
        QStringLiteral(R"({"v":"2","ps":"V","add":"v.example","port":"443","id":"id","aid":"2","scy":"auto",)"
                       R"("net":"grpc","type":"none","tls":"tls","fp":"chrome","alpn":"h2",)"
                       R"("authority":"a.example","path":"svc"})"));

    // The same settings over ws without TLS: "tls" is an empty string but still present, and "sni"
    // takes the Host header, f.example. The absent alterId counts as "0", and the omitted remark
    // gives an empty "ps".
    const auto ws = exportJson(
        R"({"protocol":"vmess","settings":{"vnext":[{"address":"v.example","port":80,"users":[{"id":"id","security":"aes-128-gcm"}]}]},"streamSettings":{"network":"ws","wsSettings":{"path":"/w","headers":{"Host":"f.example"}}}})");
    ASSERT_TRUE(ws);
    EXPECT_EQ(jsonCompact(vmessBody(*ws)),
        QStringLiteral(R"({"v":"2","ps":"","add":"v.example","port":"80","id":"id","aid":"0",)"
                       R"("scy":"aes-128-gcm","net":"ws","type":"none","host":"f.example","path":"/w",)"
                       R"("tls":"","sni":"f.example"})"));
}

// Text that is already a share link is handed back, while JSON goes through the converter. Text
// that is neither yields no link.
TEST(ShareLinkExport, RawTextsAndServers)
{
    // The upper-case scheme and the fragment are there to prove that an existing link is not
    // normalised on its way through.
    const QString link = QStringLiteral("VLESS://id@h.example:443?security=tls#own");
    // Only the surrounding blanks and the line break are removed. The remark "other" must not
    // replace the link's own #own.
    EXPECT_EQ(
        ShareLinkExport::fromRaw(QStringLiteral("  ") + link + QStringLiteral("\n"), QStringLiteral("other")), link);
    // A link without a fragment does not gain one from the remark either.
    EXPECT_EQ(
        ShareLinkExport::fromRaw(QStringLiteral("Hy2://a@h:1"), QStringLiteral("x")), QStringLiteral("Hy2://a@h:1"));
    EXPECT_EQ(ShareLinkExport::fromRaw(QStringLiteral("socks://h:1"), {}), std::nullopt);
    // Text that starts like JSON but does not parse gives no link; an exception here would end the
    // test.
    EXPECT_EQ(ShareLinkExport::fromRaw(QStringLiteral("{broken"), {}), std::nullopt);
    EXPECT_EQ(ShareLinkExport::fromRaw(QString(), {}), std::nullopt);

    SubscriptionServer server;
    server.protocol = QStringLiteral("trojan");
    server.name = QStringLiteral("Node 1");
    // The blanks around the JSON are deliberate: the server's raw text must be trimmed or skipped
    // over before it is read as an outbound.
    server.raw = QStringLiteral(
        R"( {"protocol":"trojan","settings":{"servers":[{"address":"t.example","port":443,"password":"pw"}]}} )");
    // The fragment comes from the server's name, with its blank as %20, because the JSON itself
    // holds no remark.
    EXPECT_EQ(ShareLinkExport::fromServer(server), QStringLiteral("trojan://pw@t.example:443?security=tls#Node%201"));

    // The scheme alone decides: nothing needs to follow it, case does not count, and a blank ahead
    // of it is ignored.
    for (const char *text : {"vless://", "VMESS://x", " trojan://", "ss://", "hysteria2://", "HY2://"})
        EXPECT_TRUE(ShareLinkExport::isShareLink(QString::fromUtf8(text))) << text;
    for (const char *text : {"hysteria://x", "vless:/x", "socks5://x", "{}"})
        EXPECT_FALSE(ShareLinkExport::isShareLink(QString::fromUtf8(text))) << text;
}

TEST(ShareLinkExport, LinkToOutboundAndBackKeepsItsMeaning)
{
    // The path carries its own query, ?ed=2048, so the round trip also covers whatever the import
    // makes of that part.
    const QString vmessJson = QStringLiteral(
        R"({"v":"2","ps":"vm","add":"v.example","port":"8443","id":"11111111-2222-3333-4444-555555555555","aid":"0",)"
        R"("scy":"auto","net":"ws","type":"none","host":"cdn.example","path":"/ws?ed=2048","tls":"tls",)"
        R"("sni":"s.example","fp":"firefox","alpn":"h2,http/1.1"})");
    // Values are chosen to break careless escaping: a password with a slash and a blank, a path
    // list whose comma is written %2C, an IPv6 host in brackets, and an ss password holding both a
    // slash and a question mark.
    const QString links[] = {
        // vless
        QStringLiteral("vless://uuid-1@r.example:443?flow=xtls-rprx-vision&security=reality&sni=sni.example&"
                       "pbk=PublicKey_1&sid=ab12&fp=safari&spx=%2Fs&type=grpc&serviceName=svc&mode=multi#R"),
        QStringLiteral("vless://uuid-2@[2001:db8::1]:8443?security=tls&sni=s.example&alpn=h2&allowInsecure=1&"
                       "type=ws&path=%2Fp+q&host=cdn.example#ipv6"),
        QStringLiteral("vless://uuid-3@h.example:80?type=httpupgrade&path=%2Fup&host=u.example"),
        QStringLiteral("vless://uuid-4@h.example:80?type=tcp&headerType=http&path=%2Fa%2C%2Fb&host=x.example"),
        QStringLiteral("vless://uuid-5@h.example:443?security=tls&type=xhttp&path=%2Fx&host=x.example&mode=auto"),
        // vmess
        QStringLiteral("vmess://") + base64Encode(vmessJson.toUtf8()),
        // trojan
        QStringLiteral("trojan://p%2Fa%20ss@t.example:443?security=tls&sni=s.example&type=grpc&serviceName=g#T"),
        QStringLiteral("trojan://pw@t.example:8443?type=ws&path=%2Fw#plain"),
        // shadowsocks
        QStringLiteral("ss://") + base64Encode("chacha20-ietf-poly1305:pw/with?marks")
            + QStringLiteral("@s.example:8388#S"),
        // hysteria2
        QStringLiteral("hysteria2://a%20uth@hy.example:443?sni=s.example&insecure=1&obfs=salamander&"
                       "obfs-password=op#H"),
        QStringLiteral("hy2://auth@hy.example:20000-30000?sni=s.example&pinSHA256=ABCD#hop"),
    };
    for (const QString &link : links) {
        SCOPED_TRACE(link.toStdString());
        try {
            const Json first = VlessToXrayConfig::proxyOutboundFromRaw(link).outbound;
            // The remark differs from the fragments in the list, so equal outbounds also show that
            // the name does not leak into them.
            const std::optional<QString> exported = ShareLinkExport::fromOutboundMap(first, QStringLiteral("name"));
            // A fatal assertion: one refused export ends the whole test, and the links after it
            // are not tried.
            ASSERT_TRUE(exported);
            const Json second = VlessToXrayConfig::proxyOutboundFromRaw(*exported).outbound;
            // Compared as text, so the second import must also produce its keys in the same order.
            EXPECT_EQ(jsonCompact(second), jsonCompact(first)) << "exported as " << exported->toStdString();
        } catch (const std::exception &e) {
            // An exception is charged to the current link, and the loop goes on with the next one.
            ADD_FAILURE() << "threw: " << e.what();
        }
    }
}

// Narrower than the test before it: only the dialled address and port are followed, over hosts
// with escapes, capitals and Cyrillic letters.
TEST(ShareLinkExport, HostAndPortSurviveImportExportImport)
{
    struct Case {
        QString link;
        QString address; // as dialled after the first import
        // The rows lean on 1 and 65535, the two ends of the valid range, where an off-by-one in a
        // port check would show.
        qint64 port;
    };
    // Passes the bytes of the literal on unconverted, so the Cyrillic host lies in the payload as
    // plain text and not as escapes.
    const auto vmess = [](const char *json) { return QStringLiteral("vmess://") + base64Encode(QByteArray(json)); };
    // %61 is "a", so ex%61mple.com must dial example.com, and %41 is "A", which vless also
    // lower-cases to a.example. Case is handled per scheme: trojan turns a capital Cyrillic first
    // letter into a small one, while vmess and hysteria2 keep it.
    const Case cases[] = {
        {QStringLiteral("vless://id@ex%61mple.com:1?security=tls"), QStringLiteral("example.com"), 1},
        {QStringLiteral("vless://id@%41.example:443"), QStringLiteral("a.example"), 443},
        {QStringLiteral("vless://id@[2001:db8::1]:65535"), QStringLiteral("2001:db8::1"), 65535},
        {QStringLiteral(u"trojan://pw@Пример.рф:65535"), QStringLiteral(u"пример.рф"), 65535},
        {QStringLiteral("trojan://pw@%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80.%D1%80%D1%84:8443"),
            QStringLiteral(u"пример.рф"), 8443},
        {vmess(R"({"add":"Пример.рф","port":"1","id":"i"})"), QStringLiteral(u"Пример.рф"), 1},
        {vmess(R"({"add":"v.example","port":65535,"id":"i"})"), QStringLiteral("v.example"), 65535},
        {QStringLiteral("ss://m:p@%61b.example:65535"), QStringLiteral("ab.example"), 65535},
        {QStringLiteral(u"ss://m:p@пример.рф:1"), QStringLiteral(u"пример.рф"), 1},
        {QStringLiteral(u"hysteria2://a@Пример.рф:1?sni=s.example"), QStringLiteral(u"Пример.рф"), 1},
        {QStringLiteral("hy2://a@ex%61mple.com:65535"), QStringLiteral("example.com"), 65535},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        try {
            const Json first = VlessToXrayConfig::proxyOutboundFromRaw(c.link).outbound;
            const OutboundEndpoint imported = extractEndpointForOutbound(first);
            // Pins the first import to written values. Without it, an import that spoiled the host
            // in the same way twice would pass the round trip.
            EXPECT_EQ(imported, (OutboundEndpoint {c.address, c.port}));
            const std::optional<QString> exported = ShareLinkExport::fromOutboundMap(first, QStringLiteral("n"));
            ASSERT_TRUE(exported);
            // A registered name is written as it is dialled, never as escapes.
            if (!exported->startsWith(QStringLiteral("vmess://"))) {
                // A vmess link hides its address in base64, so only the other schemes are
                // searched. Case is ignored because export may lower-case a host, as R.example
                // became r.example in an earlier test.
                EXPECT_TRUE(exported->contains(c.address, Qt::CaseInsensitive)) << exported->toStdString();
            }
            const Json second = VlessToXrayConfig::proxyOutboundFromRaw(*exported).outbound;
            // Measured against the first import, so this catches a loss in the export or in
            // reading its link.
            EXPECT_EQ(extractEndpointForOutbound(second), imported) << "exported as " << exported->toStdString();
        } catch (const std::exception &e) {
            ADD_FAILURE() << "threw: " << e.what();
        }
    }
}
