// Share links and outbound JSON to the proxy outbound: one table per protocol, each row the
// exact outbound text (member order included) the core is handed.

#include "core/base64.h"
#include "core/errors.h"
#include "core/json.h"
#include "native/xray/vless_to_xray_config.h"
#include "qstring_print.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

struct LinkCase {
    const char *name;
    QString raw;
    const char *outbound;
};

void expectOutbounds(const std::vector<LinkCase> &cases)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const ProxyOutbound result = VlessToXrayConfig::proxyOutboundFromRaw(c.raw);
            EXPECT_EQ(jsonCompact(result.outbound).toStdString(), c.outbound);
            EXPECT_EQ(result.tag, QStringLiteral("proxy"));
        } catch (const std::exception &e) {
            ADD_FAILURE() << "threw: " << e.what();
        }
    }
}

QString b64(const char *text, Base64Alphabet alphabet = Base64Alphabet::Standard, bool padding = true)
{
    return base64Encode(QByteArray(text), alphabet, padding);
}

} // namespace

TEST(ShareLinkConversion, Vless)
{
    expectOutbounds({
        {"ws with tls, empty sni and alpn pieces",
            QStringLiteral(
                "vless://U1@Example.COM?type=ws&security=tls&sni=&alpn=h2,,http/1.1&flow=xtls-rprx-vision#x"),
            R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"example.com","port":443,"users":[{"id":"U1","encryption":"none","flow":"xtls-rprx-vision"}]}]},"streamSettings":{"network":"ws","security":"tls","tlsSettings":{"serverName":"example.com","fingerprint":"chrome","allowInsecure":false,"alpn":["h2","http/1.1"]},"wsSettings":{"path":"/","headers":{"Host":"example.com"}}}})"},
        {"port 0, no security, empty encryption, capital scheme",
            QStringLiteral("VLESS://a%2Fb@h.example:0?encryption=&flow="),
            R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"h.example","port":443,"users":[{"id":"a/b","encryption":"none"}]}]},"streamSettings":{"network":"tcp","security":"none","tlsSettings":{}}})"},
        {"xtls in capitals keeps an empty tlsSettings",
            QStringLiteral("vless://id@h:8443?security=XTLS&encryption=mlkem"),
            R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"h","port":8443,"users":[{"id":"id","encryption":"mlkem"}]}]},"streamSettings":{"network":"tcp","security":"xtls","tlsSettings":{}}})"},
        {"reality over gun with IPv6 host, host as server name, first short id",
            QStringLiteral("vless://"
                           "id@[2001:DB8::1]:8443?security=reality&pbk=Ab+Cd%20&sid=AB12,CD34&host=h.example&type=gun&"
                           "ServiceName=svc&mode=Multi&spx=%2Fx+y&fp=firefox&dest=+d.example:443+"),
            R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"2001:db8::1","port":8443,"users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"grpc","security":"reality","realitySettings":{"show":false,"serverName":"h.example","fingerprint":"firefox","publicKey":"AbCd","shortId":"ab12","spiderX":"/x y","dest":"d.example:443"},"grpcSettings":{"serviceName":"svc","multiMode":true}}})"},
        {"tcp http header with path and host lists",
            QStringLiteral("vless://id@h?type=tcp&headerType=http&path=/a,+/b&host=x.example,y.example"),
            R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"h","port":443,"users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"tcp","security":"none","tlsSettings":{},"tcpSettings":{"header":{"type":"http","request":{"path":["/a","/b"],"headers":{"Host":["x.example","y.example"]}}}}}})"},
        {"header type in capitals adds nothing; h2 passes through",
            QStringLiteral("vless://id@h?type=h2&headerType=HTTP&path=/a"),
            R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"h","port":443,"users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"h2","security":"none","tlsSettings":{}}})"},
        {"raw with http header writes rawSettings", QStringLiteral("vless://id@h?type=RAW&headertype=http"),
            R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"h","port":443,"users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"raw","security":"none","tlsSettings":{},"rawSettings":{"header":{"type":"http","request":{}}}}})"},
        {"xhttp extra is lifted, xmux defaults added, mux banned",
            QStringLiteral("vless://id@h?type=xhttp&security=tls&sni=s&path=/"
                           "p&mode=auto&host=cdn&extra=%7B%22xmux%22%3A%7B%22maxConcurrency%22%3A2%7D%2C%22path%22%3A%"
                           "22%2Fe%22%7D"),
            R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"h","port":443,"users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"xhttp","security":"tls","tlsSettings":{"serverName":"s","fingerprint":"chrome","allowInsecure":false},"xhttpSettings":{"xmux":{"maxConcurrency":2,"hMaxRequestTimes":"600-900","hMaxReusableSecs":"1800-3000"},"path":"/p","host":"cdn","mode":"auto"}},"mux":{"enabled":false}})"},
        {"splithttp with an extra that is not an object", QStringLiteral("vless://id@h?type=splithttp&extra=%5B1%5D"),
            R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"h","port":443,"users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"splithttp","security":"none","tlsSettings":{},"splithttpSettings":{"path":"/"}},"mux":{"enabled":false}})"},
        {"mkcp seed from path, finalmask from fm",
            QStringLiteral("vless://id@h?type=mkcp&headerType=wechat-video&path=s1&fm=%7B%22udp%22%3A%5B%5D%7D"),
            R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"h","port":443,"users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"kcp","security":"none","tlsSettings":{},"kcpSettings":{"header":{"type":"wechat-video"},"seed":"s1"},"finalmask":{"udp":[]}}})"},
        {"httpupgrade defaults; fm holding a list is ignored",
            QStringLiteral("vless://id@h?type=httpupgrade&fm=%5B%5D"),
            R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"h","port":443,"users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"httpupgrade","security":"none","tlsSettings":{},"httpupgradeSettings":{"path":"/","host":"h"}}})"},
        {"hysteria network over vless keeps version as integer or text",
            QStringLiteral("vless://id@h?type=hy2&version=2&auth=+a+"),
            R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"h","port":443,"users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"hysteria","security":"none","tlsSettings":{},"hysteriaSettings":{"version":2,"auth":" a "}}})"},
        {"websocket without path or host; last repeated key wins",
            QStringLiteral("vless://id@h?type=tcp&TYPE=websocket&security=tls&servername=sn&allowInsecure=1&fp=safari"),
            R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"h","port":443,"users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"ws","security":"tls","tlsSettings":{"serverName":"sn","fingerprint":"safari","allowInsecure":true},"wsSettings":{"path":"/","headers":{"Host":"h"}}}})"},
        {"blanks, line breaks and byte-order marks around the link",
            QStringLiteral(u"\uFEFF \r\n vless://id@h\n\uFEFF "),
            R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"h","port":443,"users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"tcp","security":"none","tlsSettings":{}}})"},
    });
}

TEST(ShareLinkConversion, Trojan)
{
    expectOutbounds({
        {"default tls without alpn, escaped password",
            QStringLiteral("trojan://p%40ss@Host.Example:8443?alpn=h2,,http/1.1&sni=s.example&allowInsecure=TRUE#r"),
            R"({"tag":"proxy","protocol":"trojan","settings":{"servers":[{"address":"host.example","port":8443,"password":"p@ss"}]},"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"s.example","fingerprint":"chrome","allowInsecure":true}}})"},
        {"reality over ws", QStringLiteral("Trojan://pw@h?security=reality&publicKey=K&type=ws&path=/w&host=wh"),
            R"({"tag":"proxy","protocol":"trojan","settings":{"servers":[{"address":"h","port":443,"password":"pw"}]},"streamSettings":{"network":"ws","security":"reality","realitySettings":{"show":false,"serverName":"wh","fingerprint":"chrome","publicKey":"K","shortId":"","spiderX":"/"},"wsSettings":{"path":"/w","headers":{"Host":"wh"}}}})"},
        {"unescaped at-sign in the password: the last one separates the host", QStringLiteral("trojan://p@ss@h"),
            R"({"tag":"proxy","protocol":"trojan","settings":{"servers":[{"address":"h","port":443,"password":"p@ss"}]},"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"h","fingerprint":"chrome","allowInsecure":false}}})"},
        {"security none", QStringLiteral("trojan://pw@h:80?security=none"),
            R"({"tag":"proxy","protocol":"trojan","settings":{"servers":[{"address":"h","port":80,"password":"pw"}]},"streamSettings":{"network":"tcp","security":"none","tlsSettings":{}}})"},
    });
}

TEST(ShareLinkConversion, Vmess)
{
    const auto vmess = [](const char *json) { return QStringLiteral("vmess://") + b64(json); };
    const char *urlSafeJson = R"({"add":"vm.example","port":"443","id":"u?>~","net":"tcp","ps":"??>>x"})";
    const QString urlSafe = b64(urlSafeJson, Base64Alphabet::UrlSafe, false);
    ASSERT_TRUE(urlSafe.contains(u'-') && urlSafe.size() % 4 != 0);

    expectOutbounds({
        {"ws with tls, trimmed members, host as server name",
            vmess(
                R"({"v":"2","add":" vm.example ","port":"8443","id":" uid ","aid":"0","scy":"","net":"ws","type":"none","host":"h.example","path":"/ws","tls":"TLS","sni":" ","alpn":"h2,,http/1.1","allowInsecure":true})"),
            R"({"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"vm.example","port":8443,"users":[{"id":"uid","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"ws","security":"tls","tlsSettings":{"serverName":"h.example","fingerprint":"chrome","allowInsecure":true,"alpn":["h2","http/1.1"]},"wsSettings":{"path":"/ws","headers":{"Host":"h.example"}}}})"},
        {"URL-safe alphabet without padding, remark ignored",
            QStringLiteral("VMESS://") + urlSafe + QStringLiteral("#remark"),
            R"({"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"vm.example","port":443,"users":[{"id":"u?>~","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"tcp","security":"none","tlsSettings":{}}})"},
        {"port 65535, numeric aid, security kept untrimmed",
            vmess(R"({"add":"a","port":65535,"id":"i","aid":2,"scy":" aes-128-gcm "})"),
            R"({"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"a","port":65535,"users":[{"id":"i","alterId":2,"security":" aes-128-gcm "}]}]},"streamSettings":{"network":"tcp","security":"none","tlsSettings":{}}})"},
        {"a fractional port is not a port; text aid falls back to 0",
            vmess(R"({"add":"a","port":8443.0,"id":"i","aid":"x"})"),
            R"({"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"a","port":443,"users":[{"id":"i","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"tcp","security":"none","tlsSettings":{}}})"},
        {"text port that does not parse", vmess(R"({"add":"a","port":"abc","id":"i"})"),
            R"({"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"a","port":443,"users":[{"id":"i","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"tcp","security":"none","tlsSettings":{}}})"},
        {"grpc service in path and mode in type",
            vmess(R"({"add":"a","port":"443","id":"i","net":"grpc","type":"multi","path":"svc","authority":"au"})"),
            R"({"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"a","port":443,"users":[{"id":"i","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"grpc","security":"none","tlsSettings":{},"grpcSettings":{"serviceName":"svc","authority":"au","multiMode":true}}})"},
        {"grpc service from serviceName when path is null",
            vmess(R"({"add":"a","id":"i","net":"gun","path":null,"serviceName":"s2"})"),
            R"({"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"a","port":443,"users":[{"id":"i","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"grpc","security":"none","tlsSettings":{},"grpcSettings":{"serviceName":"s2"}}})"},
        {"tls reality means no tls; the text null counts as absent",
            vmess(R"({"add":"a","id":"i","net":"ws","tls":"reality","host":"null","path":"null"})"),
            R"({"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"a","port":443,"users":[{"id":"i","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"ws","security":"none","tlsSettings":{},"wsSettings":{"path":"/","headers":{"Host":"a"}}}})"},
        {"kcp seed and header type", vmess(R"({"add":"a","id":"i","net":"mkcp","type":"wechat-video","path":"seed1"})"), R"({"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"a","port":443,"users":[{"id":"i","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"kcp","security":"none","tlsSettings":{},"kcpSettings":{"header":{"type":"wechat-video"},"seed":"seed1"}}})"},
        {"tcp http header from type, path and host",
            vmess(R"({"add":"a","id":"i","type":"http","path":"/a,/b","host":"x"})"),
            R"({"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"a","port":443,"users":[{"id":"i","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"tcp","security":"none","tlsSettings":{},"tcpSettings":{"header":{"type":"http","request":{"path":["/a","/b"],"headers":{"Host":["x"]}}}}}})"},
    });
}

TEST(ShareLinkConversion, Shadowsocks)
{
    expectOutbounds({
        {"legacy form, password with at-signs and colons",
            QStringLiteral("ss://") + b64("aes-256-gcm:p@ss:w@rd@1.2.3.4:8388") + QStringLiteral("#remark"),
            R"({"tag":"proxy","protocol":"shadowsocks","settings":{"servers":[{"address":"1.2.3.4","port":8388,"method":"aes-256-gcm","password":"p@ss:w@rd"}]}})"},
        {"SIP002 with base64 user part, slash and an empty plugin dropped",
            QStringLiteral("SS://") + b64("chacha20-ietf-poly1305:se/cr?et>", Base64Alphabet::UrlSafe, false)
                + QStringLiteral("@Example.com:443/?plugin=#name"),
            R"({"tag":"proxy","protocol":"shadowsocks","settings":{"servers":[{"address":"Example.com","port":443,"method":"chacha20-ietf-poly1305","password":"se/cr?et>"}]}})"},
        {"SIP002 plain user part, colon in password, IPv6 host",
            QStringLiteral("ss://%20aes-128-gcm:pa:s%40s%20@[2001:db8::2]:8443"),
            R"({"tag":"proxy","protocol":"shadowsocks","settings":{"servers":[{"address":"2001:db8::2","port":8443,"method":"aes-128-gcm","password":"pa:s@s "}]}})"},
        {"a broken escape keeps the user part as written", QStringLiteral("ss://m:p%ZZ%FF@h:1?x=%FF"),
            R"({"tag":"proxy","protocol":"shadowsocks","settings":{"servers":[{"address":"h","port":1,"method":"m","password":"p%ZZ%FF"}]}})"},
    });
}

TEST(ShareLinkConversion, Hysteria2)
{
    expectOutbounds({
        {"IPv6 host, port list, salamander, pinned certificate",
            QStringLiteral("hysteria2://a%40uth@[2001:db8::5]:443,20000-30000/"
                           "?sni=s.example&obfs=Salamander&obfs-password=pw&pinSHA256=AB:CD:%20EF&insecure=1#x"),
            R"({"tag":"proxy","protocol":"hysteria","settings":{"version":2,"address":"2001:db8::5","port":443},"streamSettings":{"network":"hysteria","security":"tls","tlsSettings":{"serverName":"s.example","fingerprint":"chrome","allowInsecure":true,"pinnedPeerCertSha256":"ABCDEF"},"hysteriaSettings":{"version":2,"auth":"a@uth"},"finalmask":{"udp":[{"type":"salamander","settings":{"password":"pw"}}],"quicParams":{"udpHop":{"ports":"443,20000-30000","interval":30}}}}})"},
        {"range only; gecko without password",
            QStringLiteral("HY2://auth@Host.Example:20000-30000?obfs=gecko&allowInsecure=yes&ech=E1"),
            R"({"tag":"proxy","protocol":"hysteria","settings":{"version":2,"address":"Host.Example","port":20000},"streamSettings":{"network":"hysteria","security":"tls","tlsSettings":{"serverName":"Host.Example","fingerprint":"chrome","allowInsecure":true,"echConfigList":"E1"},"hysteriaSettings":{"version":2,"auth":"auth"},"finalmask":{"udp":[{"type":"salamander","settings":{"packetSize":"512-1200"}}],"quicParams":{"udpHop":{"ports":"20000-30000","interval":30}}}}})"},
        {"no port; unknown obfs without password adds nothing; insecure wins over allowinsecure",
            QStringLiteral("hy2://auth@h?obfs=other&obfspassword=&insecure=0&allowinsecure=1&fp=ios"),
            R"({"tag":"proxy","protocol":"hysteria","settings":{"version":2,"address":"h","port":443},"streamSettings":{"network":"hysteria","security":"tls","tlsSettings":{"serverName":"h","fingerprint":"ios","allowInsecure":false},"hysteriaSettings":{"version":2,"auth":"auth"}}})"},
        {"password alone turns on salamander; bad first port", QStringLiteral("hysteria2://auth@h:x,5?obfspassword=pw"),
            R"({"tag":"proxy","protocol":"hysteria","settings":{"version":2,"address":"h","port":443},"streamSettings":{"network":"hysteria","security":"tls","tlsSettings":{"serverName":"h","fingerprint":"chrome","allowInsecure":false},"hysteriaSettings":{"version":2,"auth":"auth"},"finalmask":{"udp":[{"type":"salamander","settings":{"password":"pw"}}],"quicParams":{"udpHop":{"ports":"x,5","interval":30}}}}})"},
    });
}

TEST(ShareLinkConversion, OutboundJson)
{
    struct Case {
        const char *name;
        QString raw;
        const char *outbound;
        const char *tag;
    };
    const Case cases[] = {
        {"bookkeeping key removed, tag added",
            QStringLiteral(R"( {"protocol":"vless","settings":{},"_profileOrdinal":3} )"),
            R"({"protocol":"vless","settings":{},"tag":"proxy"})", "proxy"},
        {"own tag kept, Reality normalised, protocol not rewritten",
            QStringLiteral(
                R"({"tag":" my ","protocol":"VLESS","streamSettings":{"security":"REALITY","realitySettings":{"serverNames":[" a.example "],"shortId":"AB , CD","publicKey":" x y "}}})"),
            R"({"tag":" my ","protocol":"VLESS","streamSettings":{"security":"REALITY","realitySettings":{"shortId":"ab","publicKey":"xy","serverName":"a.example"}}})",
            "my"},
        {"null tag replaced in place; xhttp left for the final pass",
            QStringLiteral(
                R"({"tag":null,"protocol":"vless","streamSettings":{"network":"xhttp","xhttpSettings":{"extra":{"a":1}}}})"),
            R"({"tag":"proxy","protocol":"vless","streamSettings":{"network":"xhttp","xhttpSettings":{"extra":{"a":1}}}})",
            "proxy"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ProxyOutbound result = VlessToXrayConfig::proxyOutboundFromRaw(c.raw);
        EXPECT_EQ(jsonCompact(result.outbound).toStdString(), c.outbound);
        EXPECT_EQ(result.tag.toStdString(), c.tag);
    }
}

TEST(ShareLinkConversion, PingMeasureFlavourKeepsRealityKeysAsFound)
{
    const ShareQueryMap query
        = {{QStringLiteral("pbk"), QStringLiteral(" a b ")}, {QStringLiteral("sid"), QStringLiteral(" AB,CD ")}};
    const Json ping
        = VlessToXrayConfig::buildRealitySettings(query, QStringLiteral("h"), ShareLinkFlavour::PingMeasure);
    EXPECT_EQ(ping["publicKey"], "a b");
    EXPECT_EQ(ping["shortId"], "AB,CD");
    const Json tunnel = VlessToXrayConfig::buildRealitySettings(query, QStringLiteral("h"));
    EXPECT_EQ(tunnel["publicKey"], "ab");
    EXPECT_EQ(tunnel["shortId"], "ab");

    // The ping-measure vmess converter trims the cipher; outbound JSON there is fully normalised.
    const QString vmess = QStringLiteral("vmess://") + b64(R"({"add":"a","id":"i","scy":" none "})");
    EXPECT_EQ(VlessToXrayConfig::proxyOutboundFromRaw(vmess, ShareLinkFlavour::PingMeasure)
                  .outbound["settings"]["vnext"][0]["users"][0]["security"],
        "none");
    const QString xhttp = QStringLiteral(R"({"protocol":"vless","streamSettings":{"network":"xhttp"}})");
    EXPECT_EQ(jsonCompact(VlessToXrayConfig::proxyOutboundFromRaw(xhttp, ShareLinkFlavour::PingMeasure).outbound),
        QStringLiteral(
            R"({"protocol":"vless","streamSettings":{"network":"xhttp"},"tag":"proxy","mux":{"enabled":false}})"));
    // A byte-order mark that went through a Latin-1 decoder is dropped on that path only.
    const QString mojibake = QStringLiteral(u"\u00EF\u00BB\u00BFvless://id@h");
    EXPECT_EQ(VlessToXrayConfig::proxyOutboundFromRaw(mojibake, ShareLinkFlavour::PingMeasure).tag, u"proxy");
    EXPECT_THROW(VlessToXrayConfig::proxyOutboundFromRaw(mojibake), FormatException);
}
