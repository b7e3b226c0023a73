/*
 * Derives the subscription state the screens show from parsed data, stored candidates and a time
 * passed in by the caller. Expiry dates fold into one summary, a parsed subscription yields its
 * row facts and a validity, and candidates carrying such verdicts are ranked to find the primary
 * one and the one to download again. The functions keep no state, so equal inputs give equal
 * answers.
 */
#include "features/v41/shell/sub41_rules.h"

#include "domain/auto_panel_balancers.h"

namespace mirvo {

QString sub41StatusName(Sub41Status status)
{
    switch (status) {
    case Sub41Status::active:
        return QStringLiteral("active");
    case Sub41Status::expired:
        return QStringLiteral("expired");
    case Sub41Status::none:
        break;
    }
    // Reached for none and for a value outside the enum; leaving out a default lets the compiler
    // warn when a new status is not handled.
    return QStringLiteral("none");
}

Sub41Summary summarizeSubscriptions(const QList<std::optional<QDateTime>> &expiries, const QDateTime &now)
{
    if (expiries.isEmpty())
        return {};
    bool active = false;
    bool openEnded = false;
    std::optional<QDateTime> latestFuture;
    std::optional<QDateTime> latestPast;
    for (const std::optional<QDateTime> &expiry : expiries) {
        // One subscription without an expiry makes the whole summary active and undated, whatever
        // dates the others have.
        if (!expiry) {
            active = true;
            openEnded = true;
        } else if (*expiry > now) {
            active = true;
            if (!latestFuture || *expiry > *latestFuture)
                latestFuture = expiry;
        } else if (!latestPast || *expiry > *latestPast) {
            latestPast = expiry;
        }
    }
    // Expiries of yesterday, next week and next month give active until next month; past dates
    // matter only when nothing is active.
    if (active)
        return {.status = Sub41Status::active, .until = openEnded ? std::nullopt : latestFuture};
    return {.status = Sub41Status::expired, .until = latestPast};
}

bool isExpiredByData(const std::optional<QDateTime> &expiry, const QDateTime &now)
{
    // Written as "not after" so that an expiry equal to now counts as passed, the same boundary
    // summarizeSubscriptions() uses.
    return expiry && !(*expiry > now);
}

Sub41Info Sub41Info::of(const ParsedSubscription &parsed)
{
    Sub41Info info;
    if (const auto &meta = parsed.trafficMeta) {
        info.validUntil = meta->expireUtc();
        // With neither count present usedBytes stays empty, which keeps unknown usage apart from
        // zero; with just one, the other counts as 0.
        if (meta->uploadBytes || meta->downloadBytes)
            info.usedBytes = meta->uploadBytes.value_or(0) + meta->downloadBytes.value_or(0);
        if (meta->totalBytes && *meta->totalBytes > 0)
            info.totalBytes = meta->totalBytes;
    }
    for (const SubscriptionServer &server : parsed.servers) {
        const auto &candidates = server.profile->balancerCandidates;
        if ((!candidates || candidates->isEmpty()) && !server.isSelectionLocked())
            ++info.serverCount;
    }
    return info;
}

Sub41Validity validateSubscription(const ParsedSubscription &parsed)
{
    // An empty list is told apart here, since finding no balancers would otherwise report it as
    // noBoth.
    if (parsed.servers.isEmpty())
        return Sub41Validity::notSubscription;
    const AutoPanelBalancers balancers = pickAutoPanelBalancers(parsed.servers);
    if (balancers.regular && balancers.lte)
        return Sub41Validity::valid;
    if (balancers.regular)
        return Sub41Validity::noLte;
    if (balancers.lte)
        return Sub41Validity::noRegular;
    return Sub41Validity::noBoth;
}

bool isSubscriptionValid(const ParsedSubscription &parsed)
{
    return validateSubscription(parsed) == Sub41Validity::valid;
}

namespace {

// The current candidate when it has `quality`, else the first one that has it.
std::optional<QString> pickWith(
    const QList<Sub41Candidate> &candidates, const std::optional<QString> &currentId, bool Sub41Candidate::*quality)
{
    // A current id that is no longer in the list, or lacks the quality, falls through to the first
    // candidate in list order that has it.
    if (currentId) {
        for (const Sub41Candidate &candidate : candidates)
            if (candidate.id == *currentId && candidate.*quality)
                return candidate.id;
    }
    for (const Sub41Candidate &candidate : candidates)
        if (candidate.*quality)
            return candidate.id;
    return std::nullopt;
}

} // namespace

std::optional<QString> pickPrimaryId(const QList<Sub41Candidate> &candidates, const std::optional<QString> &currentId)
{
    // Validity is searched through the whole list before usability, so a current subscription that
    // is merely usable gives way to a valid one further down.
    if (std::optional<QString> valid = pickWith(candidates, currentId, &Sub41Candidate::valid))
        return valid;
    return pickWith(candidates, currentId, &Sub41Candidate::usable);
}

std::optional<QString> pickRecheckId(const QList<Sub41Candidate> &candidates, const std::optional<QString> &currentId)
{
    if (std::optional<QString> primary = pickPrimaryId(candidates, currentId))
        return primary;
    // This last resort ignores currentId and takes the first candidate with a link in list order.
    for (const Sub41Candidate &candidate : candidates)
        if (!candidate.url.isEmpty())
            return candidate.id;
    return std::nullopt;
}

std::optional<SmartVpnButtonMode> ui41ModeToWrite(bool migrated, SmartVpnButtonMode current)
{
    // Before migration the wanted mode is auto_ whatever the current one is; if it is auto_
    // already, the next test returns none and nothing needs writing.
    const SmartVpnButtonMode wanted = !migrated || current == SmartVpnButtonMode::semiAuto ? SmartVpnButtonMode::auto_ : current;
    if (wanted == current)
        return std::nullopt;
    return wanted;
}

bool didRefreshSucceed(const std::optional<PreciseTime> &after, const PreciseTime &before, bool failed)
{
    // A missing time fails before it is read, and an equal time fails too: the fetch time must
    // move by at least one microsecond.
    return after && after->toEpochMicros() > before.toEpochMicros() && !failed;
}

} // namespace mirvo
