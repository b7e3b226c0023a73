#include "features/shell/tunnel_failure_text.h"

#include "l10n/bilingual.h"
#include "native/xray/windows_xray_lib_bindings.h"

#include <QList>
#include <QRegularExpression>

#include <optional>
#include <utility>

namespace mirvo {

namespace {

struct Feature {
    QString en;
    QString ru;
};

QString quoted(const QString &text, bool russian)
{
    return russian ? u'«' + text + u'»' : u'"' + text + u'"';
}

// The name a transport or protocol goes by where people write about it.
QString displayName(const QString &given)
{
    static const QList<std::pair<QString, QString>> names {{QStringLiteral("xhttp"), QStringLiteral("XHTTP")},
        {QStringLiteral("splithttp"), QStringLiteral("SplitHTTP")}, {QStringLiteral("grpc"), QStringLiteral("gRPC")},
        {QStringLiteral("httpupgrade"), QStringLiteral("HTTPUpgrade")},
        {QStringLiteral("hysteria2"), QStringLiteral("Hysteria2")},
        {QStringLiteral("hy2"), QStringLiteral("Hysteria2")}, {QStringLiteral("hysteria"), QStringLiteral("Hysteria")},
        {QStringLiteral("wireguard"), QStringLiteral("WireGuard")}, {QStringLiteral("tuic"), QStringLiteral("TUIC")}};
    for (const auto &[key, name] : names) {
        if (given.compare(key, Qt::CaseInsensitive) == 0)
            return name;
    }
    return given;
}

// The feature a refusal's key names ("streamSettings.network \"xhttp\"", "routing.rules[0].process
// (per-application rules)", …); nothing for a key this table does not know.
std::optional<Feature> featureOf(const QString &what)
{
    const auto captured = [&what](const char *pattern) -> std::optional<QString> {
        const QRegularExpression expression(QString::fromLatin1(pattern));
        const QRegularExpressionMatch match = expression.match(what);
        if (!match.hasMatch())
            return std::nullopt;
        return match.captured(1);
    };
    if (what.contains(u".process"))
        return Feature {QStringLiteral("per-application rules"), QStringLiteral("правила для отдельных приложений")};
    if (const auto security = captured(R"re(^streamSettings\.security "([^"]*)")re"))
        return Feature {security->toUpper(), security->toUpper()};
    if (captured(R"re(\.(flow) ")re"))
        return Feature {QStringLiteral("XTLS"), QStringLiteral("XTLS")};
    if (const auto network = captured(R"re(^streamSettings\.network "([^"]*)")re"))
        return Feature {QStringLiteral("the %1 transport").arg(displayName(*network)),
            QStringLiteral("транспорт %1").arg(displayName(*network))};
    if (const auto protocol = captured(R"re(^protocol "([^"]*)")re"))
        return Feature {QStringLiteral("the %1 protocol").arg(displayName(*protocol)),
            QStringLiteral("протокол %1").arg(displayName(*protocol))};
    if (captured(R"re(\.(method) "2022-)re"))
        return Feature {QStringLiteral("Shadowsocks 2022 encryption"), QStringLiteral("шифрование Shadowsocks 2022")};
    if (captured(R"re(\.(uot|UoT|uotVersion)$)re"))
        return Feature {QStringLiteral("UDP over TCP"), QStringLiteral("UDP поверх TCP")};
    if (captured(R"re(\.(encryption) ")re"))
        return Feature {QStringLiteral("VLESS encryption"), QStringLiteral("шифрование VLESS")};
    if (captured(R"re(\.(pinnedPeerCert))re"))
        return Feature {QStringLiteral("pinned certificates"), QStringLiteral("закреплённые сертификаты")};
    if (const auto strategy = captured(R"re(\.strategy "([^"]*)")re"))
        return Feature {QStringLiteral("the balancer strategy ") + quoted(*strategy, false),
            QStringLiteral("стратегия балансировщика ") + quoted(*strategy, true)};
    if (what == u"fakedns" || what.endsWith(u"\"fakedns\""))
        return Feature {QStringLiteral("FakeDNS"), QStringLiteral("FakeDNS")};
    if (what.contains(u"dialerProxy"))
        return Feature {
            QStringLiteral("a chained proxy (dialerProxy)"), QStringLiteral("цепочка прокси (dialerProxy)")};
    if (const auto condition = captured(R"re(^routing\.rules\[\d+\]\.(\w+)$)re"))
        return Feature {QStringLiteral("the routing rule condition ") + quoted(*condition, false),
            QStringLiteral("условие правила маршрутизации ") + quoted(*condition, true)};
    return std::nullopt;
}

// The message without the "Bad state: " or "FormatException: " that says where it was raised.
QString withoutRaiser(const QString &message)
{
    static const QRegularExpression raisedAt(QStringLiteral(R"(^(Bad state|[A-Za-z]+Exception):\s*)"));
    return message.trimmed().remove(raisedAt);
}

// What the core cannot do, said by the refusal's code: whether the server's own outbound needs
// it or the subscription's settings use it. Its words, "unsupported by this core: <key> [in
// <owner>]", name the key, for a feature this table knows by name.
QString refusalText(const QString &words, bool server, bool russian)
{
    static const QLatin1String refused("unsupported by this core: ");
    QString refusal = withoutRaiser(words);
    if (refusal.startsWith(refused))
        refusal.remove(0, refused.size());
    const qsizetype in = refusal.indexOf(QLatin1String(" in "));
    const QString what = in < 0 ? refusal : refusal.left(in);
    const std::optional<Feature> feature = featureOf(what.trimmed());
    if (server) {
        if (!feature)
            return bilingual(russian,
                u"This server needs a setting that this program's VPN core does not support (the System log names it). "
                u"Choose another server.",
                u"Этому серверу нужна настройка, которой нет в ядре VPN этой программы (она названа в журнале "
                u"«Система»). Выберите другой сервер.");
        return russian ? QStringLiteral("Этому серверу нужно то, чего нет в ядре VPN этой программы: %1. Выберите "
                                        "другой сервер.")
                             .arg(feature->ru)
                       : QStringLiteral("This server needs %1, which this program's VPN core does not support. Choose "
                                        "another server.")
                             .arg(feature->en);
    }
    if (!feature)
        return bilingual(russian,
            u"The subscription's settings use something that this program's VPN core does not support (the System log "
            u"names it).",
            u"Настройки подписки используют то, чего нет в ядре VPN этой программы (это названо в журнале «Система»).");
    return russian
        ? QStringLiteral("Настройки подписки используют то, чего нет в ядре VPN этой программы: %1.").arg(feature->ru)
        : QStringLiteral("The subscription's settings use %1, which this program's VPN core does not support.")
              .arg(feature->en);
}

// The core's refusals it gives a code, in words; nothing for a failure without one. `said` is the
// refusal's own words (the network helper's, which name the library and the folder it refused).
std::optional<QString> coreRefusalText(corelib::CoreErrorCode code, const QString &said, bool russian)
{
    using corelib::CoreErrorCode;
    switch (code) {
    case CoreErrorCode::UnsupportedByServer:
    case CoreErrorCode::UnsupportedSetting:
        return refusalText(said, code == CoreErrorCode::UnsupportedByServer, russian);
    case CoreErrorCode::OtherUsersCapture:
        return bilingual(russian, u"Another user's VPN is connected on this computer.",
            u"На этом компьютере подключён VPN другого пользователя.");
    case CoreErrorCode::OtherUsersLeftCapture:
        return otherUsersLeftCaptureText(russian);
    case CoreErrorCode::EngineMissing:
        return bilingual(russian, u"The VPN core's engine (v2ray) is not installed: install the Debian package v2ray.",
            u"Движок ядра VPN (v2ray) не установлен: установите пакет Debian v2ray.");
    case CoreErrorCode::CallerNotAllowed:
        return bilingual(russian,
            u"This computer's administrator has not allowed this account to connect the VPN. Ask the administrator "
            u"to allow it.",
            u"Администратор компьютера не разрешил этой учётной записи подключать VPN. Попросите администратора "
            u"разрешить её.");
    // Short enough for Home's three lines in the narrowest window.
    case CoreErrorCode::CallerUnchecked:
        return bilingual(russian,
            u"The authorization service (polkit) that lets this account connect the VPN is not running. Ask the "
            u"administrator to start it.",
            u"Служба авторизации (polkit), которая разрешает подключать VPN, не запущена. Попросите администратора её "
            u"запустить.");
    // The system's refusal of the TUN device, and what the user can do about it.
    case CoreErrorCode::TunDenied:
        return bilingual(russian,
            u"The VPN could not create its network adapter: the system did not allow it to use the TUN device "
            u"(/dev/net/tun). Install the program again (sudo make install) so that its network helper holds that "
            u"right, or, in a container, allow it the TUN device.",
            u"VPN не смог создать свой сетевой адаптер: система не разрешила ему TUN-устройство (/dev/net/tun). "
            u"Установите программу заново (sudo make install), чтобы её сетевой помощник получил это право, "
            u"или, в контейнере, разрешите ему TUN-устройство.");
    // Not the program's right but the device's own permissions: only the administrator mends that.
    // Short enough for Home's three lines in the narrowest window; the mode is in the System log.
    case CoreErrorCode::TunDeviceRestricted:
        return bilingual(russian,
            u"This system's TUN device (/dev/net/tun) lets only the administrator open it. Ask the administrator to "
            u"give it the usual permissions: sudo chmod 0666 /dev/net/tun",
            u"TUN-устройство этой системы (/dev/net/tun) открывает только администратор. Попросите его дать "
            u"обычные права: sudo chmod 0666 /dev/net/tun");
    case CoreErrorCode::TunDeviceMissing:
        return bilingual(russian,
            u"The VPN could not create its network adapter: this system has no TUN device (/dev/net/tun). Load the "
            u"tun kernel module (sudo modprobe tun), or, in a container, give it the TUN device.",
            u"VPN не смог создать свой сетевой адаптер: в системе нет TUN-устройства (/dev/net/tun). Загрузите "
            u"модуль ядра tun (sudo modprobe tun) или, в контейнере, дайте ему TUN-устройство.");
    case CoreErrorCode::TunSetupFailed:
        return bilingual(russian,
            u"The VPN could not set up its network adapter (TUN). Connect again; the System log says what the "
            u"system answered.",
            u"VPN не смог настроить свой сетевой адаптер (TUN). Подключитесь ещё раз; ответ системы записан в "
            u"журнале «Система».");
    // A build tree, or any folder its user may change, holds the library: with the capability the
    // helper never loads it, so no password helps either (the window says so before asking).
    case CoreErrorCode::CoreLibraryRefused:
        // Short enough for Home's three lines in the narrowest window; the helper's own words, which
        // name the folder, are in the System log.
        return bilingual(russian,
            u"Only the installed program can connect: install it with sudo make install, or try it with make demo.",
            u"Подключается только установленная программа: установите её (sudo make install) или попробуйте "
            u"make demo.");
    // The dialog went unanswered: a new Connect starts a helper that asks again.
    case CoreErrorCode::CallerUnanswered:
        return bilingual(russian,
            u"Nobody answered the administrator's password dialog in time, so the VPN did not connect. Connect again "
            u"to be asked again.",
            u"На запрос пароля администратора вовремя не ответили, поэтому VPN не подключился. Подключитесь снова, "
            u"чтобы пароль запросили ещё раз.");
    // What is missing is named in the System log (the client's words); the way out is the same.
    case CoreErrorCode::ElevationUnavailable:
        return bilingual(russian,
            u"No administrator's password can be asked for here (the System log says why). Install with sudo make "
            u"install.",
            u"Здесь не запросить пароль администратора (причина — в журнале «Система»). Установите: sudo make "
            u"install.");
    case CoreErrorCode::ElevationRefused:
        return bilingual(russian,
            u"The network helper did not start: the administrator's password was not accepted, or no authentication "
            u"agent could ask for it. Connect to try again, or install with sudo make install.",
            u"Сетевой помощник не запущен: пароль администратора не принят или его некому было запросить. "
            u"Подключитесь, чтобы попробовать снова, или установите: sudo make install.");
    case CoreErrorCode::Unspecified:
        break;
    }
    return std::nullopt;
}

} // namespace

QString otherUsersLeftCaptureText(bool russian)
{
    // Home gives its detail three lines in the narrowest window: all of it has to fit.
    return bilingual(russian,
        u"Another user's VPN ended without turning off and blocks all traffic here, this account's too, until that "
        u"user connects or turns it off, or the computer restarts.",
        u"VPN другого пользователя не выключился при выходе и блокирует весь трафик, ваш тоже, пока тот не "
        u"выключит VPN или до перезагрузки.");
}

QString otherUsersLiveCaptureText(bool russian)
{
    // Three lines of Home's detail in the narrowest window, like the words above.
    return bilingual(russian,
        u"Another user's VPN is connected on this computer: all traffic here, this account's too, goes through it "
        u"until that user turns it off.",
        u"На этом компьютере подключён VPN другого пользователя: весь трафик, ваш тоже, идёт через него, пока тот не "
        u"выключит VPN.");
}

QString vpnCoreMissingText(bool russian)
{
    const QString library = QString::fromLatin1(kCoreLibraryFileName);
    return russian
        ? QStringLiteral("Ядро VPN (%1) не установлено или не запускается, поэтому VPN не подключится. "
                         "Соберите и установите программу заново.")
              .arg(library)
        : QStringLiteral("The VPN core (%1) is not installed or could not be started, so VPN cannot connect. "
                         "Build and install the program again.")
              .arg(library);
}

QString networkHelperElevationFailedText(bool russian)
{
    // Short enough for Home's three lines in the narrowest window, the command whole.
    return bilingual(russian,
        u"Could not start the network helper with administrator rights (the System log says why). Install with "
        u"sudo make install to connect without a password.",
        u"Не удалось запустить сетевой помощник с правами администратора (причина — в журнале «Система»). "
        u"Установите: sudo make install.");
}

QString tunnelFailureText(const QString &message, corelib::CoreErrorCode code, bool russian)
{
    if (std::optional<QString> refusal = coreRefusalText(code, message, russian))
        return *refusal;
    return tunnelFailureText(message, russian);
}

QString tunnelFailureText(const QString &message, bool russian)
{
    const QString text = withoutRaiser(message);
    if (text == u"missing_libxray_dll")
        return vpnCoreMissingText(russian);
    if (text == u"libxray_stop_stuck_restart_required")
        return bilingual(russian,
            u"The VPN core did not stop after the last connection. Restart the program and connect again.",
            u"Ядро VPN не остановилось после прошлого подключения. Перезапустите программу и подключитесь снова.");
    if (text == u"wintun_dataplane_missing" || text.startsWith(u"TUN:"))
        return bilingual(russian,
            u"The VPN adapter (TUN) did not come up. Connect again; if it keeps failing, restart the computer.",
            u"VPN-адаптер (TUN) не поднялся. Подключитесь ещё раз; если не выйдет, перезагрузите компьютер.");
    return text;
}

bool tunnelFailureAsksForAnotherServer(corelib::CoreErrorCode code)
{
    return code == corelib::CoreErrorCode::UnsupportedByServer;
}

} // namespace mirvo
