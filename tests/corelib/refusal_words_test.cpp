// What a user reads when the core refuses a configuration: each refusal the translator makes,
// said in words by the shell (the refusal's text is the translator's own, as a start reports it).
#include "config_translator.h"
#include "features/shell/tunnel_failure_text.h"

#include "core_lib_harness.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace mirvo::test {
namespace {

struct StartFailure {
    QString message;
    corelib::CoreErrorCode code = corelib::CoreErrorCode::Unspecified;
};

// "Bad state: " + the translator's refusal of `document`, and its code, as the tunnel start
// reports them.
StartFailure startFailureOf(const Json &document)
{
    try {
        corelib::translateConfig(document, {});
    } catch (const corelib::ConfigError &e) {
        return {QStringLiteral("Bad state: ") + QString::fromUtf8(e.what()), e.code};
    }
    ADD_FAILURE() << "accepted: " << document.dump();
    return {};
}

Json &proxy(Json &document)
{
    return document["outbounds"][0];
}

TEST(RefusalWords, EachRefusalOfTheCoreIsSaidInWords)
{
    const QString serverNeeds = QStringLiteral("This server needs %1, which this program's VPN core does not support. "
                                               "Choose another server.");
    const QString settingsUse
        = QStringLiteral("The subscription's settings use %1, which this program's VPN core does not support.");
    struct Case {
        const char *name;
        std::function<void(Json &)> edit;
        QString words;
    };
    const std::vector<Case> cases = {
        {"reality",
            [](Json &d) {
                proxy(d)["streamSettings"] = {{"security", "reality"}};
            },
            serverNeeds.arg("REALITY")},
        {"xtls security",
            [](Json &d) {
                proxy(d)["streamSettings"] = {{"security", "xtls"}};
            },
            serverNeeds.arg("XTLS")},
        {"xtls flow",
            [](Json &d) {
                proxy(d) = {{"tag", "proxy"}, {"protocol", "vless"},
                    {"settings",
                        {{"vnext",
                            {{{"address", "10.0.0.1"}, {"port", 443},
                                {"users", {{{"id", "u"}, {"flow", "xtls-rprx-vision"}}}}}}}}}};
            },
            serverNeeds.arg("XTLS")},
        {"xhttp",
            [](Json &d) {
                proxy(d)["streamSettings"] = {{"network", "xhttp"}};
            },
            serverNeeds.arg("the XHTTP transport")},
        {"grpc",
            [](Json &d) {
                proxy(d)["streamSettings"] = {{"network", "grpc"}};
            },
            serverNeeds.arg("the gRPC transport")},
        {"httpupgrade",
            [](Json &d) {
                proxy(d)["streamSettings"] = {{"network", "httpupgrade"}};
            },
            serverNeeds.arg("the HTTPUpgrade transport")},
        {"hysteria2", [](Json &d) { proxy(d)["protocol"] = "hysteria2"; }, serverNeeds.arg("the Hysteria2 protocol")},
        {"wireguard", [](Json &d) { proxy(d)["protocol"] = "wireguard"; }, serverNeeds.arg("the WireGuard protocol")},
        {"shadowsocks 2022",
            [](Json &d) {
                proxy(d) = {{"tag", "proxy"}, {"protocol", "shadowsocks"},
                    {"settings",
                        {{"servers",
                            {{{"address", "10.0.0.1"}, {"port", 8388}, {"method", "2022-blake3-aes-128-gcm"},
                                {"password", "x"}}}}}}};
            },
            serverNeeds.arg("Shadowsocks 2022 encryption")},
        {"udp over tcp",
            [](Json &d) {
                proxy(d) = {{"tag", "proxy"}, {"protocol", "shadowsocks"},
                    {"settings",
                        {{"servers",
                            {{{"address", "10.0.0.1"}, {"port", 8388}, {"method", "aes-128-gcm"}, {"uot", true}}}}}}};
            },
            serverNeeds.arg("UDP over TCP")},
        {"vless encryption",
            [](Json &d) {
                proxy(d) = {{"tag", "proxy"}, {"protocol", "vless"},
                    {"settings",
                        {{"vnext",
                            {{{"address", "10.0.0.1"}, {"port", 443},
                                {"users", {{{"id", "u"}, {"encryption", "mlkem768x25519plus"}}}}}}}}}};
            },
            serverNeeds.arg("VLESS encryption")},
        {"pinned certificate",
            [](Json &d) {
                proxy(d)["streamSettings"]
                    = {{"security", "tls"}, {"tlsSettings", {{"pinnedPeerCertificateChainSha256", {"abc"}}}}};
            },
            serverNeeds.arg("pinned certificates")},
        {"chained proxy",
            [](Json &d) {
                proxy(d)["streamSettings"] = {{"sockopt", {{"dialerProxy", "direct"}}}};
            },
            serverNeeds.arg("a chained proxy (dialerProxy)")},
        {"process rule", [](Json &d) { d["routing"]["rules"][0]["process"] = {"/usr/bin/curl"}; },
            settingsUse.arg("per-application rules")},
        {"another rule condition", [](Json &d) { d["routing"]["rules"][0]["localPort"] = 80; },
            settingsUse.arg("the routing rule condition \"localPort\"")},
        {"balancer strategy",
            [](Json &d) {
                d["routing"]["balancers"]
                    = {{{"tag", "REG"}, {"selector", {"proxy"}}, {"strategy", {{"type", "roundRobin"}}}}};
            },
            settingsUse.arg("the balancer strategy \"roundRobin\"")},
        {"fakedns section",
            [](Json &d) {
                d["fakedns"] = {{{"ipPool", "198.18.0.0/15"}}};
            },
            settingsUse.arg("FakeDNS")},
        {"fakedns server",
            [](Json &d) {
                d["dns"] = {{"servers", {"fakedns"}}};
            },
            settingsUse.arg("FakeDNS")},
    };
    for (const Case &c : cases) {
        Json document = socksConfig(1080);
        c.edit(document);
        const StartFailure failure = startFailureOf(document);
        EXPECT_EQ(tunnelFailureText(failure.message, failure.code, false), c.words)
            << c.name << ": " << failure.message.toStdString();
        // Home offers the server list instead of a retry exactly when the words ask for it.
        EXPECT_EQ(tunnelFailureAsksForAnotherServer(failure.code), c.words.endsWith(u"Choose another server."))
            << c.name;
        // Without its code the refusal is the core's own words, never read for a meaning.
        EXPECT_EQ(tunnelFailureText(failure.message, false), failure.message.mid(11)) << c.name;
    }
}

TEST(RefusalWords, RussianWordsAndTheFailuresThatAreNoRefusal)
{
    Json hysteria = socksConfig(1080);
    proxy(hysteria)["protocol"] = "hysteria2";
    const StartFailure hysteriaFailure = startFailureOf(hysteria);
    EXPECT_EQ(tunnelFailureText(hysteriaFailure.message, hysteriaFailure.code, true),
        QStringLiteral("Этому серверу нужно то, чего нет в ядре VPN этой программы: протокол Hysteria2. "
                       "Выберите другой сервер."));
    Json process = socksConfig(1080);
    process["routing"]["rules"][0]["process"] = {"/usr/bin/curl"};
    const StartFailure processFailure = startFailureOf(process);
    EXPECT_EQ(tunnelFailureText(processFailure.message, processFailure.code, true),
        QStringLiteral("Настройки подписки используют то, чего нет в ядре VPN этой программы: правила для отдельных "
                       "приложений."));

    using corelib::CoreErrorCode;
    struct Case {
        const char *message;
        const char *en;
        CoreErrorCode code = CoreErrorCode::Unspecified;
    };
    const Case cases[] = {
        {"Bad state: missing_libxray_dll",
            "The VPN core (libXray.so) is not installed or could not be started, so VPN cannot connect. Build and "
            "install the program again."},
        {"Bad state: libxray_stop_stuck_restart_required",
            "The VPN core did not stop after the last connection. Restart the program and connect again."},
        {"TUN: dataplane не готов (адаптер без IPv4 198.18.x). Повторите подключение; при повторе — перезагрузка ПК.",
            "The VPN adapter (TUN) did not come up. Connect again; if it keeps failing, restart the computer."},
        {"Bad state: unsupported by this core: a second TUN inbound in inbound \"tun2\"",
            "The subscription's settings use something that this program's VPN core does not support (the System log "
            "names it).",
            CoreErrorCode::UnsupportedSetting},
        {"Bad state: unsupported by this core: streamSettings.somethingNew in outbound \"proxy\"",
            "This server needs a setting that this program's VPN core does not support (the System log names it). "
            "Choose another server.",
            CoreErrorCode::UnsupportedByServer},
        // Anything else keeps its own words, without where it was raised.
        {"FormatException: Unsupported server format", "Unsupported server format"},
        {"Bad state: configuration has no outbound", "configuration has no outbound"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tunnelFailureText(QString::fromUtf8(c.message), c.code, false), QString::fromUtf8(c.en)) << c.message;
        EXPECT_EQ(tunnelFailureAsksForAnotherServer(c.code),
            QString::fromUtf8(c.en).endsWith(u"Choose another server."))
            << c.message;
    }
}

// The refusals the core and its network helper give a code are said by the code, whatever their
// words; a code this build does not know keeps the words.
TEST(RefusalWords, ACodedRefusalIsSaidByItsCodeNotItsWords)
{
    using corelib::CoreErrorCode;
    const QString changedWords = QStringLiteral("Bad state: words the core may reword at any time");
    struct Case {
        CoreErrorCode code;
        const char *en;
        const char *ru;
    };
    const Case cases[] = {
        {CoreErrorCode::OtherUsersCapture, "Another user's VPN is connected on this computer.",
            "На этом компьютере подключён VPN другого пользователя."},
        {CoreErrorCode::EngineMissing,
            "The VPN core's engine (v2ray) is not installed: install the Debian package v2ray.",
            "Движок ядра VPN (v2ray) не установлен: установите пакет Debian v2ray."},
        {CoreErrorCode::TunDenied,
            "The VPN could not create its network adapter: the system did not allow it to use the TUN device "
            "(/dev/net/tun). Install the program again (sudo make install) so that its network helper holds that "
            "right, or, in a container, allow it the TUN device.",
            "VPN не смог создать свой сетевой адаптер: система не разрешила ему TUN-устройство (/dev/net/tun). "
            "Установите программу заново (sudo make install), чтобы её сетевой помощник получил это право, или, в "
            "контейнере, разрешите ему TUN-устройство."},
        // The device's own permissions keep the helper out: the administrator's to mend, not an install's.
        {CoreErrorCode::TunDeviceRestricted,
            "This system's TUN device (/dev/net/tun) lets only the administrator open it. Ask the administrator to "
            "give it the usual permissions: sudo chmod 0666 /dev/net/tun",
            "TUN-устройство этой системы (/dev/net/tun) открывает только администратор. Попросите его дать обычные "
            "права: sudo chmod 0666 /dev/net/tun"},
        {CoreErrorCode::TunDeviceMissing,
            "The VPN could not create its network adapter: this system has no TUN device (/dev/net/tun). Load the "
            "tun kernel module (sudo modprobe tun), or, in a container, give it the TUN device.",
            "VPN не смог создать свой сетевой адаптер: в системе нет TUN-устройства (/dev/net/tun). Загрузите "
            "модуль ядра tun (sudo modprobe tun) или, в контейнере, дайте ему TUN-устройство."},
        {CoreErrorCode::TunSetupFailed,
            "The VPN could not set up its network adapter (TUN). Connect again; the System log says what the system "
            "answered.",
            "VPN не смог настроить свой сетевой адаптер (TUN). Подключитесь ещё раз; ответ системы записан в журнале "
            "«Система»."},
        {CoreErrorCode::CallerNotAllowed,
            "This computer's administrator has not allowed this account to connect the VPN. Ask the administrator to "
            "allow it.",
            "Администратор компьютера не разрешил этой учётной записи подключать VPN. Попросите администратора "
            "разрешить её."},
        {CoreErrorCode::CallerUnchecked,
            "The authorization service (polkit) that lets this account connect the VPN is not running. Ask the "
            "administrator to start it.",
            "Служба авторизации (polkit), которая разрешает подключать VPN, не запущена. Попросите администратора её "
            "запустить."},
        // Words with no key this build knows by name: what lacks is said by the code alone.
        {CoreErrorCode::UnsupportedByServer,
            "This server needs a setting that this program's VPN core does not support (the System log names it). "
            "Choose another server.",
            "Этому серверу нужна настройка, которой нет в ядре VPN этой программы (она названа в журнале «Система»). "
            "Выберите другой сервер."},
        {CoreErrorCode::UnsupportedSetting,
            "The subscription's settings use something that this program's VPN core does not support (the System log "
            "names it).",
            "Настройки подписки используют то, чего нет в ядре VPN этой программы (это названо в журнале «Система»)."},
        {CoreErrorCode::OtherUsersLeftCapture,
            "Another user's VPN ended without turning off and blocks all traffic here, this account's too, until that "
            "user connects or turns it off, or the computer restarts.",
            "VPN другого пользователя не выключился при выходе и блокирует весь трафик, ваш тоже, пока тот не выключит VPN "
            "или до перезагрузки."},
        // The helper's own words, which name the folder, go to the System log; Home says what to do.
        {CoreErrorCode::CoreLibraryRefused,
            "Only the installed program can connect: install it with sudo make install, or try it with make demo.",
            "Подключается только установленная программа: установите её (sudo make install) или попробуйте make "
            "demo."},
        // The password dialog nobody answered: Connect again asks again.
        {CoreErrorCode::CallerUnanswered,
            "Nobody answered the administrator's password dialog in time, so the VPN did not connect. Connect again "
            "to be asked again.",
            "На запрос пароля администратора вовремя не ответили, поэтому VPN не подключился. Подключитесь снова, "
            "чтобы пароль запросили ещё раз."},
        {CoreErrorCode::ElevationUnavailable,
            "No administrator's password can be asked for here (the System log says why). Install with sudo make "
            "install.",
            "Здесь не запросить пароль администратора (причина — в журнале «Система»). Установите: sudo make "
            "install."},
        {CoreErrorCode::ElevationRefused,
            "The network helper did not start: the administrator's password was not accepted, or no authentication "
            "agent could ask for it. Connect to try again, or install with sudo make install.",
            "Сетевой помощник не запущен: пароль администратора не принят или его некому было запросить. Подключитесь, "
            "чтобы попробовать снова, или установите: sudo make install."},
    };
    ASSERT_EQ(std::size(cases), corelib::kCoreErrorCodeNames.size()) << "every code has its words";
    for (const Case &c : cases) {
        const std::string_view name = corelib::coreErrorCodeName(c.code);
        EXPECT_EQ(tunnelFailureText(changedWords, c.code, false), QString::fromUtf8(c.en)) << name;
        EXPECT_EQ(tunnelFailureText(changedWords, c.code, true), QString::fromUtf8(c.ru)) << name;
        EXPECT_EQ(corelib::coreErrorCodeNamed(name), c.code) << name;
        EXPECT_EQ(corelib::coreErrorCodeOf(std::uint8_t(c.code)), c.code) << name;
    }
    EXPECT_EQ(tunnelFailureText(changedWords, corelib::coreErrorCodeNamed("a_later_code"), false),
        QStringLiteral("words the core may reword at any time"));
    EXPECT_EQ(corelib::coreErrorCodeOf(200), std::nullopt) << "a byte no code has is refused on the wire";
}

} // namespace
} // namespace mirvo::test
