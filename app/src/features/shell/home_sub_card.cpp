/*
 * Works out what one subscription card displays, as plain values with no state kept between calls.
 * homeSubCard first decides which parts the card needs, then fills them from the parsed
 * subscription, using the small helpers above it for traffic, days, validity and text length. The
 * current time arrives in the input instead of being read from the clock. Announcements, comment
 * lines and notes are shortened before display, and the warning's link is accepted only as a web
 * address.
 */
#include "features/shell/home_sub_card.h"

#include "domain/auto_mode_pools.h"
#include "features/shell/main_shell_state.h"
#include "features/shell/subscription_lifecycle_rules.h"
#include "features/shell/subscription_rotation_chip.h"
#include "features/shell/subscription_sheets.h"
#include "features/shell/vpn_status_captions.h"
#include "features/v41/shell/sub41_format.h"
#include "l10n/app_l10n.h"
#include "l10n/bilingual.h"

#include <QLocale>

#include <algorithm>

namespace mirvo {

HomeSubTraffic homeSubTraffic(const std::optional<SubscriptionTrafficMeta> &meta)
{
    const qint64 used = meta ? meta->uploadBytes.value_or(0) + meta->downloadBytes.value_or(0) : 0;
    const std::optional<qint64> total = meta ? meta->totalBytes : std::nullopt;
    // Without a total of at least one byte there is no share to compute, and returning here also
    // keeps the division below from a zero divisor.
    if (!total || *total < 1)
        return {used < 1 ? QStringLiteral("—") : formatBytesNum(used), std::nullopt};
    // With 30 used of 100 the bar gets 0.7; with 150 of 100 the raw share is -0.5, which the clamp
    // raises to 0.
    return {SubscriptionChip::formatTrafficPair(used, *total), std::clamp(1.0 - double(used) / double(*total), 0.0, 1.0)};
}

std::optional<qint64> homeSubDaysLeft(const std::optional<SubscriptionTrafficMeta> &meta, const QDateTime &now)
{
    if (!meta || !meta->expireUnix)
        return std::nullopt;
    // Integer division keeps the sign: up to a day after the expiry it is still 0.
    return (*meta->expireUnix - now.toSecsSinceEpoch()) / 86400;
}

QString homeSubValidity(std::optional<qint64> daysLeft, bool ru)
{
    if (!daysLeft || *daysLeft < 0 || *daysLeft > 4000)
        return QStringLiteral("—");
    if (*daysLeft == 0)
        return bilingual(ru, u"expires today", u"истекает сегодня");
    return u'~' + QString::number(*daysLeft) + bilingual(ru, u"d.", u" дн.");
}

std::optional<QUrl> subscriptionHeaderWebLink(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The text comes from a response header, so schemes such as file or a custom app scheme are
    // refused, as is an address without a host.
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        return std::nullopt;
    return url;
}

// The ellipsis counts toward the limit: with most = 5, "abcdefgh" becomes four letters and the
// ellipsis. Lengths are in UTF-16 units, and a cut that would split a pair makes the result one
// shorter. When the line is longer than most, most must be at least 2, because the character
// before the cut is read.
QString homeSubShownLine(const QString &line, qsizetype most)
{
    if (line.size() <= most)
        return line;
    qsizetype cut = most - 1;
    // Never between the two halves of a character outside the basic plane.
    if (line.at(cut - 1).isHighSurrogate())
        --cut;
    return line.left(cut) + QChar(0x2026);
}

qsizetype homeSubCommentRows(const SubscriptionEntry &entry)
{
    // Five lines leave 2 after a head of 3; two lines would give -1, hence the floor at zero.
    return std::max<qsizetype>(0, entry.parsed.bodyCommentLines.size() - homeSubCommentHead);
}

namespace {

// At most the head of `lines`, each bounded.
QStringList shownHead(const QStringList &lines, qsizetype head)
{
    QStringList shown;
    shown.reserve(std::min(head, lines.size()));
    for (qsizetype i = 0; i < lines.size() && i < head; ++i)
        shown.append(homeSubShownLine(lines[i]));
    return shown;
}

} // namespace

HomeSubCard homeSubCard(const SubscriptionEntry &entry, const HomeSubCardInput &in, const AppL10n &l10n)
{
    const bool ru = l10n.isRussian();
    const ParsedSubscription &parsed = entry.parsed;
    HomeSubCard card;
    card.detailsWanted = in.open && !in.autoMode;
    const QString selected = in.selectedRaw.value_or(QString());
    // An empty selection must match nothing, even a server whose raw text is empty.
    card.holdsSelected = !selected.isEmpty()
        && std::any_of(parsed.servers.cbegin(), parsed.servers.cend(), [&](const SubscriptionServer &s) { return s.raw == selected; });
    // A collapsed card, or one in automatic mode, still gets its chips while connected if the
    // selected server is its own.
    card.chipsWanted = card.detailsWanted || (in.shownConnected && card.holdsSelected);

    const std::optional<qint64> days = homeSubDaysLeft(parsed.trafficMeta, in.now);
    if (card.chipsWanted) {
        const HomeSubTraffic traffic = homeSubTraffic(parsed.trafficMeta);
        card.chips.append({.label = bilingual(ru, u"Traffic", u"Трафик"), .value = traffic.value, .remaining = traffic.remaining});
        card.chips.append({.label = bilingual(ru, u"Subscription", u"Подписка"), .value = homeSubValidity(days, ru)});
        // There are three outcomes: a picked balancer gets a countdown, one that is present but
        // not picked gets a dimmed note, and without a balancer there is no rotation chip.
        const std::optional<SubscriptionServer> node = pickBalancerForRotationChip(parsed.servers, in.selectedRaw);
        if (node && isBalancerPicked(node, in.selectedRaw)) {
            const std::chrono::milliseconds period = balancerRotationPeriod(*node);
            card.chips.append({
                .label = bilingual(ru, u"Rotation", u"Ротация"),
                .value = aboutInterval(period, ru),
                .countdown = true,
                .period = period,
                .anchor = in.shownConnected ? in.uptimeStart : std::nullopt,
            });
        } else if (node) {
            card.chips.append({.label = bilingual(ru, u"Rotation", u"Ротация"), .value = bilingual(ru, u"not selected", u"не выбран"), .dimmed = true});
        }
        if (in.nextAutoUpdate) {
            // An interval that does not parse leaves the period at zero; the chip still has its
            // deadline to count to.
            const std::optional<std::chrono::seconds> period = parseUpdateInterval(parsed.updateInterval);
            card.chips.append({
                .label = bilingual(ru, u"Refresh", u"Обновление"),
                .value = QStringLiteral("—"),
                .countdown = true,
                .period = period.value_or(std::chrono::seconds(0)),
                .deadline = in.nextAutoUpdate,
            });
        }
    }

    const QString notify = parsed.responseHeaders.value(QStringLiteral("notification-subs-expire")).trimmed();
    // The 999 stands in for a missing expiry and fails the test, so days is known to hold a value
    // where it is dereferenced below.
    if ((notify == u"true" || notify == u"1") && days.value_or(999) <= 3) {
        card.warning = *days < 0 ? bilingual(ru, u"Your subscription expires soon", u"Ваша подписка скоро истекает")
                                 : l10n.expiresInDays(*days);
        const QString link = parsed.responseHeaders.value(QStringLiteral("sub-expire-button-link")).trimmed();
        if (!link.isEmpty()) {
            const QString caption = MainShellState::_decodeHeaderString(parsed.responseHeaders.value(QStringLiteral("sub-info-button-text")));
            card.warningButton = caption.isEmpty() ? bilingual(ru, u"Learn more", u"Подробнее") : caption;
            card.warningLink = subscriptionHeaderWebLink(link).value_or(QUrl());
        }
    }

    if (card.detailsWanted) {
        // An announcement is a few sentences; a panel's mistake may make it a whole body.
        constexpr qsizetype kAnnounceChars = 4000;
        card.announce = homeSubShownLine(parsed.announceDecoded.value_or(QString()).trimmed(), kAnnounceChars);
        // The raw header is only a fallback, so at most one of the two announcement fields is
        // filled.
        if (card.announce.isEmpty())
            card.announceRaw = homeSubShownLine(parsed.announceHeaderRaw().value_or(QString()), kAnnounceChars);
        card.comments = shownHead(parsed.bodyCommentLines, homeSubCommentHead);
        card.commentsMore = homeSubCommentRows(entry);
        // With 8 comment lines and a head of 3 the closed control reads "Show 5 more lines".
        // English needs its own singular, while the abbreviated Russian word fits any count.
        if (card.commentsMore > 0) {
            const QString count = QLocale(ru ? QLocale::Russian : QLocale::English).toString(qint64(card.commentsMore));
            if (in.commentsOpen)
                card.commentsToggle = bilingual(ru, u"Show fewer lines", u"Свернуть строки");
            else if (ru)
                card.commentsToggle = QStringLiteral("Показать ещё %1 стр.").arg(count);
            else
                card.commentsToggle = (card.commentsMore == 1 ? QStringLiteral("Show 1 more line")
                                                              : QStringLiteral("Show %1 more lines").arg(count));
        }
    }
    // A panel's words in place of servers: a few, like the comment lines.
    constexpr qsizetype kEmptyNotesShown = 8;
    // This does not depend on detailsWanted, so a collapsed card without servers gets its notes
    // too.
    if (parsed.servers.isEmpty())
        card.emptyNotes = parsed.emptyProfileMessages.isEmpty()
            ? QStringList {bilingual(ru, u"This subscription has no servers. Refresh it.", u"В подписке нет серверов. Обновите её.")}
            : shownHead(parsed.emptyProfileMessages, kEmptyNotesShown);
    return card;
}

} // namespace mirvo
