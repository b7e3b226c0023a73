// Every refusal of the link converters with its text, on the tunnel path (FormatException) and
// the ping-measure path (ArgumentError, except the ss and hysteria2 parsers).

#include "core/base64.h"
#include "core/errors.h"
#include "native/xray/vless_to_xray_config.h"
#include "qstring_print.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

// Refusal rows change exception type with the path: FormatException on the tunnel path,
// ArgumentError on the ping-measure path. Parser and Decoder rows expect FormatException on both,
// and the test treats those two alike; the split only records which stage turns the text down.
enum class Kind { Refusal, Parser, Decoder };

// One row serves both paths, so the message has to be the same on each; only the exception type
// may differ.
struct ErrorCase {
    QString raw;
    // Compared whole, so a changed word or a lost blank fails the row.
    QString message;
    Kind kind;
};

// The JSON is encoded whole, so a row can show its fields in plain sight, such as "port":"65536",
// and still arrive as a vmess payload. Rows about a broken payload build their link by hand
// instead.
QString vmess(const char *json)
{
    return QStringLiteral("vmess://") + base64Encode(QByteArray(json));
}

// Encodes everything after the scheme, address included, which is the legacy ss form. A query such
// as ?plugin=simple-obfs is appended to the result, because it stays outside the base64.
QString ss(const char *plain)
{
    return QStringLiteral("ss://") + base64Encode(QByteArray(plain));
}

// The refusal quotes the rejected text after this prefix, so a row appends its own input to it.
const QString kUnsupported
    = QStringLiteral("Unsupported server format (use vless/vmess/trojan/ss/hysteria2 link or outbound JSON): ");

// Many rows sit on the border between two messages, so moving a check in a parser shows up as the
// wrong text. For ss, ports 0 and -5 give "missing host or port" while 70000 gives "invalid port";
// a blank host with port 80 gives "missing port", but "h :x", whose port is no number, gives
// "missing host or port". For vmess, 0, -5 and 65536 all give "invalid port".
std::vector<ErrorCase> errorCases()
{
    const QString text48 = QStringLiteral("socks://") + QString(40, u'a');
    // Some links look valid until decoded: %5B%3A%3A1%5D is [::1], which is refused as a host when
    // its brackets were escaped, and %2F, %40, %20 and %0A put a slash, an at sign, a blank and a
    // line break into the name. In 443,5000-65536 only the end of the range is one past 65535, so
    // the list must be checked to its last number. Plugin rows pin that the parameter is found
    // after an undecodable %FF value and with a capital P, and that the name ends at the first
    // semicolon, escaped as %3B or not.
    return {
        {QStringLiteral("vless://@host"), QStringLiteral("vless: missing uuid"), Kind::Refusal},
        {QStringLiteral("vless://host:443"), QStringLiteral("vless: missing uuid"), Kind::Refusal},
        {QStringLiteral("vless://id@:443"), QStringLiteral("vless: missing host"), Kind::Refusal},
        {QStringLiteral("trojan://@h"), QStringLiteral("trojan: missing password"), Kind::Refusal},
        {QStringLiteral("trojan://pw@"), QStringLiteral("trojan: missing host"), Kind::Refusal},
        {vmess(R"({"add":" ","id":"i"})"), QStringLiteral("vmess: missing add"), Kind::Refusal},
        {vmess(R"({"add":"a","id":null})"), QStringLiteral("vmess: missing id"), Kind::Refusal},
        {QStringLiteral("vless://id@h?security=reality&sni=x&pbk=+"), QStringLiteral("reality: pbk required"),
            Kind::Refusal},
        {QStringLiteral("trojan://pw@h?security=Reality"), QStringLiteral("reality: pbk required"), Kind::Refusal},
        {QStringLiteral(R"({"tag":"x"})"), QStringLiteral("outbound JSON: missing protocol"), Kind::Refusal},
        {QStringLiteral(R"({"protocol":null})"), QStringLiteral("outbound JSON: missing protocol"), Kind::Refusal},
        {QStringLiteral(R"({"protocol":"Freedom"})"), QStringLiteral("outbound protocol not usable as remote: freedom"),
            Kind::Refusal},
        {QStringLiteral(R"({"protocol":"urltest"})"), QStringLiteral("outbound protocol not usable as remote: urltest"),
            Kind::Refusal},
        {text48, kUnsupported + text48, Kind::Refusal},
        {text48 + u'b', kUnsupported + text48 + QChar(0x2026), Kind::Refusal},

        {QStringLiteral("hysteria2://"), QStringLiteral("hysteria2: invalid URI"), Kind::Parser},
        {QStringLiteral("hysteria2://host:443"), QStringLiteral("hysteria2: missing auth"), Kind::Parser},
        {QStringLiteral("hy2://@host"), QStringLiteral("hysteria2: missing auth"), Kind::Parser},
        {QStringLiteral("hy2://a@[]"), QStringLiteral("hysteria2: missing host"), Kind::Parser},
        {QStringLiteral("ss://"), QStringLiteral("ss: empty URI"), Kind::Parser},
        {QStringLiteral("ss:// /#r"), QStringLiteral("ss: empty URI"), Kind::Parser},
        {ss("aes-256-gcm:pw"), QStringLiteral("ss: invalid legacy URI"), Kind::Parser},
        {ss("@h:1"), QStringLiteral("ss: invalid legacy URI"), Kind::Parser},
        {QStringLiteral("ss://@h:1"), QStringLiteral("ss: missing userinfo"), Kind::Parser},
        {QStringLiteral("ss://aes:@h:1"), QStringLiteral("ss: missing method:password"), Kind::Parser},
        {QStringLiteral("ss://:pw@h:1"), QStringLiteral("ss: missing method:password"), Kind::Parser},
        {ss("nocolon@h:1"), QStringLiteral("ss: missing method:password"), Kind::Parser},
        {QStringLiteral("ss://m:p@ "), QStringLiteral("ss: missing host"), Kind::Parser},
        {QStringLiteral("ss://m:p@[::1"), QStringLiteral("ss: invalid IPv6 host"), Kind::Parser},
        {QStringLiteral("ss://m:p@[]:1"), QStringLiteral("ss: invalid IPv6 host"), Kind::Parser},
        {QStringLiteral("ss://m:p@[::1]8388"), QStringLiteral("ss: missing port"), Kind::Parser},
        {QStringLiteral("ss://m:p@host"), QStringLiteral("ss: missing port"), Kind::Parser},
        {QStringLiteral("ss://m:p@host:0"), QStringLiteral("ss: missing host or port"), Kind::Parser},
        {QStringLiteral("ss://m:p@host:-5"), QStringLiteral("ss: missing host or port"), Kind::Parser},
        {QStringLiteral("ss://m:p@ :80"), QStringLiteral("ss: missing port"), Kind::Parser},
        {QStringLiteral("ss://m:p@h :x"), QStringLiteral("ss: missing host or port"), Kind::Parser},

        // Ports the core could not dial, and ss plugins it cannot speak.
        {vmess(R"({"add":"a","port":"-5","id":"i"})"), QStringLiteral("vmess: invalid port"), Kind::Refusal},
        {vmess(R"({"add":"a","port":0,"id":"i"})"), QStringLiteral("vmess: invalid port"), Kind::Refusal},
        {vmess(R"({"add":"a","port":"65536","id":"i"})"), QStringLiteral("vmess: invalid port"), Kind::Refusal},
        {QStringLiteral("ss://m:p@host:70000"), QStringLiteral("ss: invalid port"), Kind::Parser},
        {ss("m:p@host:70000"), QStringLiteral("ss: invalid port"), Kind::Parser},
        {QStringLiteral("hysteria2://pw@example.com:70000"), QStringLiteral("hysteria2: invalid port"), Kind::Parser},
        {QStringLiteral("hysteria2://pw@example.com:0"), QStringLiteral("hysteria2: invalid port"), Kind::Parser},
        {QStringLiteral("hy2://pw@example.com:443,5000-65536"), QStringLiteral("hysteria2: invalid port"),
            Kind::Parser},
        {QStringLiteral("ss://") + base64Encode("aes-256-gcm:pw") + QStringLiteral("@h:8388/?plugin=obfs-local%3Bobfs%3Dhttp#n"),
            QStringLiteral("ss: plugin obfs-local is not supported"), Kind::Parser},
        {QStringLiteral("ss://m:p@h:8388?x=%FF&Plugin=v2ray-plugin;mode=websocket"),
            QStringLiteral("ss: plugin v2ray-plugin is not supported"), Kind::Parser},
        {ss("m:p@h:8388") + QStringLiteral("?plugin=simple-obfs"), QStringLiteral("ss: plugin simple-obfs is not supported"),
            Kind::Parser},
        {QStringLiteral("trojan://pw@example.com:65536"), QStringLiteral("Invalid port"), Kind::Decoder},
        {QStringLiteral("vless://id@example.com:99999?security=tls"), QStringLiteral("Invalid port"), Kind::Decoder},
        // Hosts that are no host once their escapes are decoded.
        {QStringLiteral("vless://id@%5B%3A%3A1%5D:50288"), QStringLiteral("Invalid character in host"), Kind::Decoder},
        {QStringLiteral("vless://id@ex%20ample.com:443"), QStringLiteral("Invalid character in host"), Kind::Decoder},
        {QStringLiteral("trojan://pw@a%2Fb:443"), QStringLiteral("Invalid character in host"), Kind::Decoder},
        {QStringLiteral("trojan://pw@100%:443"), QStringLiteral("Invalid character in host"), Kind::Decoder},
        {QStringLiteral("hy2://pw@ex%40ample.com:443"), QStringLiteral("Invalid character in host"), Kind::Parser},
        {QStringLiteral("ss://m:p@ex%0Aample.com:443"), QStringLiteral("Invalid character in host"), Kind::Parser},

        // Malformed text the decoders refuse, whatever the path.
        {QStringLiteral("vless://id@host:44x3"), QStringLiteral("Invalid port"), Kind::Decoder},
        {QStringLiteral("vless://id@[::zz]:443"), QStringLiteral("Invalid IPv6 address"), Kind::Decoder},
        {QStringLiteral("vless://id@[::1"), QStringLiteral("Invalid IPv6 address: missing \"]\""), Kind::Decoder},
        {QStringLiteral("vless://id@ho st"), QStringLiteral("Invalid character in host"), Kind::Decoder},
        {QStringLiteral("vless://%FF@h"), QStringLiteral("Invalid UTF-8 in percent-encoded text"), Kind::Decoder},
        {QStringLiteral("vmess://not base64!"), QStringLiteral("vmess: invalid base64 payload"), Kind::Decoder},
        {QStringLiteral("vmess://") + base64Encode("[1]"), QStringLiteral("vmess: payload is not a JSON object"),
            Kind::Decoder},
        {QStringLiteral("{\"protocol\":"), QStringLiteral("outbound JSON: invalid JSON"), Kind::Decoder},
        {QStringLiteral("ss://a$b"), QStringLiteral("ss: invalid base64"), Kind::Decoder},
    };
}

} // namespace

// An exception of some third type passes both handlers and ends the test at that row, leaving the
// later rows unchecked.
TEST(ShareLinkErrors, MessagesAndKindsOnBothPaths)
{
    for (const auto &c : errorCases()) {
        for (const auto flavour : {ShareLinkFlavour::Tunnel, ShareLinkFlavour::PingMeasure}) {
            const bool ping = flavour == ShareLinkFlavour::PingMeasure;
            // The rows share the assertions below, so the trace is what tells which link and path
            // failed.
            SCOPED_TRACE(c.raw.toStdString() + (ping ? " (ping measure)" : " (tunnel)"));
            try {
                VlessToXrayConfig::proxyOutboundFromRaw(c.raw, flavour);
                // Reached only when the link was accepted. The failure is not fatal, so the
                // remaining rows still run.
                ADD_FAILURE() << "no error";
            } catch (const ArgumentError &e) {
                EXPECT_EQ(e.message(), c.message);
                // This and the check in the other handler test the same condition from both sides:
                // ArgumentError is right for a Refusal row on the ping path and nowhere else.
                EXPECT_TRUE(ping && c.kind == Kind::Refusal) << "ArgumentError where FormatException was due";
            } catch (const FormatException &e) {
                EXPECT_EQ(e.message(), c.message);
                EXPECT_FALSE(ping && c.kind == Kind::Refusal) << "FormatException where ArgumentError was due";
            }
        }
    }
}
