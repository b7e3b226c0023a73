/*
 * Builds the JSON requests that ask the core to check, heal or switch a route, and makes the small
 * choices around them: which text to show, which URLs to test, whether the core is recent enough,
 * whether a check may start. The functions keep no state between calls; the clock, the last check
 * times and the core's reading all come in as arguments. A list of check URLs goes through
 * auto41CheckUrlsForCore, which packs it into two strings, and a core version text goes through
 * auto41CoreBuildOf before the gate compares it.
 */
#include "domain/auto41_protocol.h"

#include "core/json.h"
#include "core/text_util.h"
#include "l10n/bilingual.h"

#include <QRegularExpression>

namespace mirvo {

// The switch names each message and has no default, so a compiler that warns about unhandled
// enumerators points at a new message left without a text. Such a message would fall through to
// the empty string at the end.
QString auto41MessageText(Auto41Message message, bool russian)
{
    switch (message) {
    case Auto41Message::internetProblem:
        return bilingual(russian, u"There seems to be an internet problem, switching server", u"Кажется, с интернетом проблема, меняю сервер");
    case Auto41Message::searching:
        return bilingual(russian, u"The server is not responding, looking for another", u"Сервер не отвечает, ищу другой");
    case Auto41Message::noWorking:
        return bilingual(russian, u"No working servers", u"Нет рабочих серверов");
    case Auto41Message::noNetwork:
        return bilingual(russian, u"No internet on this network", u"Нет интернета в этой сети");
    case Auto41Message::noAlternative:
        return bilingual(russian, u"No other working servers", u"Других рабочих серверов нет");
    case Auto41Message::switchFailed:
        return bilingual(russian, u"Could not change the server, please try again", u"Не удалось сменить сервер, попробуйте ещё раз");
    case Auto41Message::targetFailed:
        return bilingual(russian, u"This server is not responding", u"Этот сервер не отвечает");
    case Auto41Message::notInPool:
        return bilingual(russian, u"This server is not available in AUTO right now", u"Этот сервер сейчас недоступен в АВТО");
    case Auto41Message::autoUnavailable:
        return bilingual(russian, u"AUTO unavailable: the subscription has no regular and LTE groups",
            u"АВТО недоступен: в подписке нет ни обычной, ни LTE-группы");
    case Auto41Message::autoGroupsWithoutServers:
        return bilingual(russian, u"AUTO unavailable: the subscription's groups hold no single servers",
            u"АВТО недоступен: в группах подписки нет отдельных серверов");
    case Auto41Message::autoOnNextConnect:
        return bilingual(russian, u"AUTO will turn on at the next connection", u"АВТО включится при следующем подключении");
    case Auto41Message::helperNoAnswer:
        return bilingual(russian, u"The network helper did not answer, so AUTO could not start. Connect again",
            u"Сетевой помощник не ответил, АВТО не запустился. Подключитесь ещё раз");
    case Auto41Message::lte:
        return bilingual(russian, u"Regular servers are not answering — mobile ones are on. Their traffic is usually more expensive.",
            u"Обычные серверы не отвечают — включены мобильные. У них обычно дороже трафик.");
    }
    return {};
}

bool auto41MessageSaysUnavailable(Auto41Message message)
{
    return message == Auto41Message::autoUnavailable || message == Auto41Message::autoGroupsWithoutServers;
}

QString auto41CheckRouteRequest(bool heal)
{
    // The last URL of auto41CheckUrls asks for the same 24576 bytes, so change the two figures
    // together.
    Json request = {{"v", 1}, {"mode", heal ? "heal" : "check"}, {"balancer", "REG"}, {"bytes", 24576},
        {"minStallMs", 1500}, {"maxFirstByteMs", 5000}, {"timeoutMs", 6000}};
    if (heal) {
        request["maxSwitches"] = 3;
        request["excludeMin"] = 15;
        request["closeConnections"] = true;
    }
    // Set for both modes: a heal carries the reason "foreground" as well.
    request["reason"] = "foreground";
    return jsonCompact(request);
}

QString auto41SwitchRouteRequest(const std::optional<QString> &target)
{
    Json request = {{"v", 1}, {"mode", "switch"}, {"reason", "manual"}};
    // No target and a blank target end the same way, with no "target" key in the request, so an
    // empty tag is never sent.
    const QString tag = target ? trimText(*target) : QString();
    if (!tag.isEmpty())
        request["target"] = toStdString(tag);
    return jsonCompact(request);
}

QStringList auto41CheckUrls()
{
    // The hosts are macros joined to the text around them at compile time, so each must expand to
    // a string literal.
    return {
        QStringLiteral("https://" MIRVO_AUTO41_CDN_HOST "/npm/jquery@3.7.1/dist/jquery.min.js"),
        QStringLiteral("https://" MIRVO_AUTO41_LIBRARY_HOST "/jquery-3.7.1.min.js"),
        QStringLiteral("https://" MIRVO_AUTO41_SPEEDTEST_HOST "/__down?bytes=24576"),
    };
}

std::pair<QString, QString> auto41CheckUrlsForCore(const QStringList &urls)
{
    QStringList kept;
    for (const QString &url : urls) {
        const QString trimmed = trimText(url);
        if (!trimmed.isEmpty())
            kept.append(trimmed);
    }
    // takeFirst needs a non-empty list, so a list with nothing but blanks has to leave here.
    if (kept.isEmpty())
        return {};
    const QString first = kept.takeFirst();
    // {" a ", "", "b", "c"} gives ("a", "b c"), and a single URL leaves the second string empty.
    // The blank is the separator, so a URL must not contain one.
    return {first, kept.join(u' ')};
}

std::optional<int> auto41CoreBuildOf(const std::optional<QString> &versionText)
{
    // Static, so the pattern is built once. At least one blank must stand between the word and the
    // digits: "Mirvo 86" matches, "mirvo86" does not.
    static const QRegularExpression pattern(
        QStringLiteral("\\bmirvo\\s+(\\d+)"), QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = pattern.match(versionText.value_or(QString()));
    if (!match.hasMatch())
        return std::nullopt;
    // The pattern accepts a digit run of any length; one too large for an int fails the conversion
    // and counts as no build, not as a wrapped number.
    bool ok = false;
    const int build = match.captured(1).toInt(&ok);
    return ok ? std::optional<int>(build) : std::nullopt;
}

bool auto41WindowsGate(bool apiAvailable, const std::optional<QString> &versionText, bool ui41Active)
{
    if (!ui41Active || !apiAvailable)
        return false;
    // An unreadable version refuses just as an old one does: build 85 or none gives false, 86
    // gives true.
    const std::optional<int> build = auto41CoreBuildOf(versionText);
    return build && *build >= kAuto41MinCoreBuild;
}

QString auto41ProbeNodeLabel(
    const std::optional<QString> &host, std::optional<qint64> port, const std::optional<Auto41State> &state)
{
    // An inactive state, or one without a usable host and port, is passed over for the caller's
    // own pair. With neither host nor port given, that label reads ":0".
    if (state && state->active && state->hasCurrent()) {
        QString label = state->host + u':' + QString::number(state->port);
        if (!state->tag.isEmpty())
            label += QStringLiteral(" tag=") + state->tag;
        return label;
    }
    return host.value_or(QString()) + u':' + QString::number(port.value_or(0));
}

std::optional<Auto41Message> auto41LineMessage(const std::optional<Auto41Message> &message,
    const std::optional<QDateTime> &messageAt, Auto41Notice notice, const QDateTime &now)
{
    // The limit is exclusive: a message shows at 14999 ms and gives way to the notice at 15000 ms.
    // One without a time is never shown.
    if (message && messageAt && messageAt->msecsTo(now) < kAuto41MessageLifetimeMs)
        return message;
    switch (notice) {
    case Auto41Notice::noNetwork:
        return Auto41Message::noNetwork;
    case Auto41Notice::noWorking:
        return Auto41Message::noWorking;
    case Auto41Notice::searching:
        return Auto41Message::searching;
    case Auto41Notice::none:
    case Auto41Notice::lte:
        break;
    }
    return std::nullopt;
}

// The first condition that fails names the decision, so the order matters: a busy session reports
// busy even when the last check was also too recent.
Auto41CheckDecision auto41ForegroundCheckDecision(const Auto41CheckInputs &in)
{
    if (!in.autoSession)
        return Auto41CheckDecision::notAutoSession;
    if (!in.vpnWanted)
        return Auto41CheckDecision::vpnOff;
    if (!in.connected)
        return Auto41CheckDecision::notConnected;
    if (in.busy)
        return Auto41CheckDecision::busy;
    // Applies whatever the outcome of that last check was, so checks stay at least 60 s apart even
    // while none succeeds.
    if (in.lastCheckAt && in.lastCheckAt->msecsTo(in.now) < 60000)
        return Auto41CheckDecision::tooSoon;
    // With the last check 90 s ago, a success 200 s old gives run and one 100 s old gives
    // recentSuccess. No success yet also gives run.
    if (!in.lastSuccessAt || in.lastSuccessAt->msecsTo(in.now) >= 180000)
        return Auto41CheckDecision::run;
    return Auto41CheckDecision::recentSuccess;
}

} // namespace mirvo
