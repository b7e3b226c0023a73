/*
 * Collects the decisions around a subscription's life: when it refreshes next, what to say when it
 * is empty or busy, where its link sits in an API answer, and what picking a server does to a
 * running tunnel. The functions keep no state; times, flags and JSON come in as arguments, and a
 * missing or unusable value comes back as an empty optional. The scheduling functions form a
 * chain: the interval text is parsed, added to the last fetch time, and the result is turned into
 * a timer delay.
 */
#include "features/shell/subscription_lifecycle_rules.h"

#include "domain/subscription_refresh_policy.h"
#include "l10n/bilingual.h"

#include <QRegularExpression>
#include <QStringList>

namespace mirvo {

namespace {

// Longer intervals mean "never" in practice and would overflow date arithmetic.
constexpr qint64 kMaxUpdateIntervalSeconds = qint64(100) * 366 * 24 * 3600;

std::optional<QString> trimmedJsonText(const Json &object, const char *key)
{
    // Each test shields the next: at() and get() throw on a missing key or a value of another
    // type, while this helper answers such input with nothing.
    if (!object.is_object() || !object.contains(key) || !object.at(key).is_string())
        return std::nullopt;
    const QString text = fromStdString(object.at(key).get<std::string>()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<std::chrono::seconds> parseUpdateInterval(const std::optional<QString> &text)
{
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    // Both anchors make the whole text count, so "90m" and "12 H" pass while "1h30m" and "1.5h"
    // are refused.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d+)\\s*(h|m|s)?$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(text->trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    // The conversion fails on more digits than 64 bits can hold; zero is refused too, as it would
    // make a refresh due at once every time.
    const qint64 amount = match.captured(1).toLongLong(&ok);
    if (!ok || amount <= 0)
        return std::nullopt;
    const QString unit = match.captured(2).toLower();
    // A bare number means hours: "12" gives 43200 seconds, "90m" gives 5400.
    const qint64 unitSeconds = unit == u"m" ? 60 : unit == u"s" ? 1 : 3600;
    // Dividing the maximum instead of multiplying the amount keeps the test itself from
    // overflowing. In hours the bound is 878400, which is still accepted.
    if (amount > kMaxUpdateIntervalSeconds / unitSeconds)
        return std::nullopt;
    return std::chrono::seconds(amount * unitSeconds);
}

bool subscriptionCanAutoRefresh(const SubscriptionEntry &entry, const QString &jwt)
{
    // An original entry can do without a URL as long as there is a token to ask with; any other
    // entry needs its URL.
    return !entry.url.isEmpty() || (entry.isOriginal && !jwt.isEmpty());
}

std::optional<QDateTime> subAutoUpdateNextAt(
    const SubscriptionEntry &entry, const QString &jwt, const SubRefreshFailureRecord &failures)
{
    if (!subscriptionCanAutoRefresh(entry, jwt))
        return std::nullopt;
    const std::optional<std::chrono::seconds> interval = parseUpdateInterval(entry.parsed.updateInterval);
    if (!interval || !entry.fetchedAt.isValid())
        return std::nullopt;
    // The regular due time is the last fetch plus the interval. The refresh policy then gets it
    // together with the failure record and decides the final time.
    const QDateTime base = entry.fetchedAt.dateTime.toUTC().addSecs(interval->count());
    return subscriptionAdjustedNextAt(base, failures.count, *interval, failures.lastAt);
}

std::chrono::milliseconds subAutoUpdateDelay(
    const QDateTime &nextAt, const QDateTime &now, std::chrono::milliseconds cap)
{
    const qint64 ms = now.msecsTo(nextAt);
    // An overdue refresh gives a zero delay, not a negative one.
    if (ms <= 0)
        return std::chrono::milliseconds(0);
    // A capped delay ends before the due time: with three days to go and a cap of one day the
    // result is one day. The caller has to compute the delay again then instead of refreshing
    // straight away.
    return std::min(std::chrono::milliseconds(ms), cap);
}

QString emptySubscriptionBannerMessage(const ParsedSubscription &parsed, bool russian)
{
    // A single message is quoted in the banner itself; several are only counted, and the card is
    // left to show them.
    const qsizetype messages = parsed.emptyProfileMessages.size();
    if (messages == 1)
        return bilingual(russian, u"Subscription has no servers: ", u"Подписка без серверов: ")
            + parsed.emptyProfileMessages.first();
    if (messages > 1)
        return russian ? QStringLiteral("Подписка без серверов (%1 профилей). Смотрите карточку.").arg(messages)
                       : QStringLiteral("Subscription has no servers (%1 profiles). See the card.").arg(messages);
    if (parsed.isRecognizedWithoutHosts())
        return bilingual(russian, u"Subscription has no servers.", u"Подписка без серверов.");
    return bilingual(russian, u"Subscription is empty or unrecognized.", u"Подписка пуста или не распознана.");
}

bool homeSubPullRefreshBlocked(const SubActionsBusyState &state)
{
    // Refreshes in flight are not among these flags, although the busy summary below does list
    // them.
    return state.subPingRunning || state.pingSweepMode || state.vpnConnecting || state.vpnDisconnecting
        || state.smartConnectSearching || state.smartConnectConnecting;
}

std::optional<QString> subActionsBusySummary(const SubActionsBusyState &state)
{
    // The parts are joined in a fixed order and in English only, for example "connecting,
    // subscription refresh (2)".
    QStringList parts;
    if (state.subPingRunning)
        parts << QStringLiteral("server check");
    if (state.pingSweepMode)
        parts << QStringLiteral("check mode");
    if (state.vpnConnecting)
        parts << QStringLiteral("connecting");
    if (state.vpnDisconnecting)
        parts << QStringLiteral("disconnecting");
    if (state.smartConnectSearching)
        parts << QStringLiteral("choosing a server");
    if (state.smartConnectConnecting)
        parts << QStringLiteral("connecting to the chosen server");
    if (state.refreshesInFlight > 0)
        parts << QStringLiteral("subscription refresh (%1)").arg(state.refreshesInFlight);
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(", "));
}

QString refreshBlockedReason(bool pingRunning, bool thisSubscriptionRefreshing, bool russian)
{
    // A subscription already refreshing keeps the ordinary label even while a ping runs.
    if (pingRunning && !thisSubscriptionRefreshing)
        return bilingual(russian, u"Cannot refresh subscription while ping is in progress.",
            u"Нельзя обновить подписку, пока идёт пинг.");
    return bilingual(russian, u"Refresh subscription", u"Обновить подписку");
}

std::optional<QString> subscriptionHttpsUrlFromApiSubMap(const Json &subscription)
{
    if (!subscription.is_object())
        return std::nullopt;
    // The camel-case key decides when present, even with a blank value.
    if (subscription.contains("subscriptionUrl"))
        return trimmedJsonText(subscription, "subscriptionUrl");
    return trimmedJsonText(subscription, "subscription_url");
}

std::optional<QString> subscriptionUrlFromApiResponse(const Json &answer)
{
    if (!answer.is_object())
        return std::nullopt;
    // The link is searched from the inside out: the nested response, then the subscription object
    // around it, then the top-level key. A missing or blank link at one level lets the next one
    // answer.
    if (answer.contains("subscription") && answer.at("subscription").is_object()) {
        const Json &subscription = answer.at("subscription");
        if (subscription.contains("response"))
            if (auto url = subscriptionHttpsUrlFromApiSubMap(subscription.at("response")))
                return url;
        if (auto url = subscriptionHttpsUrlFromApiSubMap(subscription))
            return url;
    }
    return trimmedJsonText(answer, "happCrypt4Link");
}

QString normalizeCrypt4Link(const QString &text)
{
    static const QString mirvoPrefix = QStringLiteral("mirvo://crypt4/");
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(mirvoPrefix))
        return (QStringLiteral("happ://crypt4/") + trimmed.mid(mirvoPrefix.size())).trimmed();
    return trimmed;
}

bool isHappCrypt4Link(const QString &url)
{
    // Expects text that normalizeCrypt4Link has already handled: a leading space or the mirvo
    // prefix makes this false.
    return url.startsWith(QStringLiteral("happ://crypt4/"));
}

QString originalSubLogUrl(const QString &url)
{
    constexpr qsizetype kShown = 48;
    return url.size() > kShown ? url.left(kShown) + QChar(0x2026) : url;
}

bool liveApplyTooSoon(const std::optional<QDateTime> &lastAppliedAt, const QDateTime &now)
{
    // With no earlier apply nothing is too soon, and a gap of exactly the minimum is enough. If
    // the clock was set back, the difference is negative and counts as too soon.
    return lastAppliedAt && lastAppliedAt->msecsTo(now) < std::chrono::milliseconds(kLiveApplyMinGap).count();
}

bool tunnelBusyForApply(const TunnelApplyBusyState &state)
{
    return state.pingSweepMode || state.vpnConnecting || state.vpnStartInFlight || state.holdNePoll;
}

ServerSelectAction decideServerSelect(const ServerSelectState &state)
{
    // These cases come before the ping check, so choosing a locked, unknown or already selected
    // server during a ping is ignored silently instead of being refused.
    if (state.cycleInFlight || state.alreadySelected || !state.known || state.selectionLocked)
        return ServerSelectAction::ignore;
    if (state.pingBlocks)
        return ServerSelectAction::refusedWhilePinging;
    if (state.connectingOrStopping)
        return ServerSelectAction::ignore;
    // A tunnel started in the automatic mode keeps its nodes while that mode stays chosen; once
    // the manual mode is chosen, a picked server is the one the tunnel must run.
    if (!state.tunnelRunning || (state.autoModeShapeRunning && state.autoModeChosen))
        return ServerSelectAction::storeOnly;
    // Reached only with the tunnel running and at least one of the two automatic-mode flags clear.
    return ServerSelectAction::cycle;
}

} // namespace mirvo
