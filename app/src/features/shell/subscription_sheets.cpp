/*
 * Turns a subscription entry into plain data for the screens: the fact groups of the about view,
 * the action sheets, the QR sheet and the delete dialog. buildAboutSubGroups gathers the facts,
 * writing periods with aboutInterval and moments with aboutDateTime, and its result is handed to
 * subscriptionAboutSheet, which adds the link and the buttons. Nothing here performs an action or
 * keeps state; labels follow the language flag, while the words of the actions are the same in
 * both languages.
 */
#include "features/shell/subscription_sheets.h"

#include "domain/auto_mode_pools.h"
#include "features/shell/subscription_lifecycle_rules.h"
#include "features/shell/subscription_rotation_chip.h"
#include "features/shell/vpn_status_captions.h"
#include "l10n/bilingual.h"

#include <algorithm>

namespace mirvo {

QString aboutInterval(std::chrono::milliseconds d, bool ru)
{
    // Works on whole seconds cut toward zero: 9000 s gives 2 hours and 30 minutes, 3630 s gives
    // just "1 h" because its minutes are 0, and 0 falls through to "0 s".
    const qint64 totalSeconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    const qint64 hours = totalSeconds / 3600;
    const qint64 minutes = std::abs(totalSeconds / 60 % 60);
    const QString h = QString::number(hours) + bilingual(ru, u" h", u" ч");
    const QString min = QString::number(minutes) + bilingual(ru, u" min", u" мин");
    if (hours > 0 && minutes > 0)
        return h + u' ' + min;
    if (hours > 0)
        return h;
    if (minutes > 0)
        return min;
    return QString::number(totalSeconds) + bilingual(ru, u" s", u" с");
}

QString aboutDateTime(const QDateTime &t)
{
    return t.toLocalTime().toString(QStringLiteral("dd.MM.yyyy, HH:mm"));
}

// Groups are appended in display order: validity, traffic, servers, refresh, announcement. Each is
// left out when the entry has nothing for it, so the list may be empty. Every server in the entry
// must have a profile, since the balancer test dereferences it.
QList<AboutSubGroup> buildAboutSubGroups(const SubscriptionEntry &entry, const AboutSubInput &in)
{
    const bool ru = in.russian;
    QList<AboutSubGroup> groups;
    const std::optional<SubscriptionTrafficMeta> &meta = entry.parsed.trafficMeta;

    if (meta && meta->expireUnix) {
        const QDateTime expiry = QDateTime::fromSecsSinceEpoch(*meta->expireUnix, Qt::UTC);
        // Whole days only: 36 hours ahead gives 1, and an expiry 12 hours ago gives 0, which still
        // shows the "Remaining" row. From a full day past the value is negative and only the date
        // row stays.
        const qint64 days = in.now.secsTo(expiry) / 86400; // toward zero
        AboutSubGroup validity {bilingual(ru, u"VALIDITY", u"СРОК")};
        validity.rows.append({bilingual(ru, u"Active until", u"Активна до"), aboutDateTime(expiry)});
        if (days >= 0)
            validity.rows.append({bilingual(ru, u"Remaining", u"Осталось"),
                QString::number(days) + bilingual(ru, u" days", u" дн.")});
        groups.append(validity);
    }

    if (meta) {
        const bool anyUsed = meta->uploadBytes || meta->downloadBytes;
        // Stays empty when the panel reported neither direction, which keeps "unknown" apart from
        // a real zero; if just one is reported, the other counts as 0.
        const std::optional<qint64> used
            = anyUsed ? std::optional(meta->uploadBytes.value_or(0) + meta->downloadBytes.value_or(0)) : std::nullopt;
        const std::optional<qint64> &total = meta->totalBytes;
        // A total of 0 is no quota, so alone it does not bring up the group; a positive total
        // does, even with no usage reported.
        if (used || (total && *total > 0)) {
            AboutSubGroup traffic {bilingual(ru, u"TRAFFIC", u"ТРАФИК")};
            const qint64 a = used.value_or(0);
            // A quota gives the bar and its note, and the check also keeps the division from a
            // zero total. Using 3 GB of 10 GB gives 0.3; using 12 GB of 10 GB is held at a full
            // bar with 0 left. Without a quota the used amount becomes an ordinary row instead.
            if (total && *total >= 1) {
                traffic.progress = std::clamp(double(a) / double(*total), 0.0, 1.0);
                const QString rest = formatBytesNum(std::max<qint64>(*total - a, 0));
                traffic.note = ru ? formatBytesNum(a) + QStringLiteral(" из ") + formatBytesNum(*total)
                        + QStringLiteral(" · осталось ") + rest
                                  : formatBytesNum(a) + QStringLiteral(" of ") + formatBytesNum(*total)
                        + QStringLiteral(" · ") + rest + QStringLiteral(" left");
            } else {
                traffic.rows.append({bilingual(ru, u"Used", u"Использовано"), formatBytesNum(a)});
            }
            if (meta->uploadBytes)
                traffic.rows.append({bilingual(ru, u"Uploaded", u"Отдано"), formatBytesNum(*meta->uploadBytes)});
            if (meta->downloadBytes)
                traffic.rows.append({bilingual(ru, u"Downloaded", u"Принято"), formatBytesNum(*meta->downloadBytes)});
            groups.append(traffic);
        }
    }

    const QList<SubscriptionServer> &servers = entry.parsed.servers;
    if (!servers.isEmpty()) {
        AboutSubGroup group {bilingual(ru, u"SERVERS", u"СЕРВЕРЫ")};
        group.rows.append({bilingual(ru, u"Nodes", u"Всего узлов"), QString::number(servers.size())});
        // A server counts as a balancer when its profile lists at least one candidate; the same
        // test does the counting and finds the fallback node below.
        const auto isBalancer = [](const SubscriptionServer &s) {
            return s.profile->balancerCandidates && !s.profile->balancerCandidates->isEmpty();
        };
        const qsizetype balancers = std::count_if(servers.cbegin(), servers.cend(), isBalancer);
        if (balancers > 0) {
            group.rows.append({bilingual(ru, u"Balancers", u"Балансировщиков"), QString::number(balancers)});
            std::optional<SubscriptionServer> node = pickBalancerForRotationChip(servers, in.selectedRaw);
            // No balancer was picked for the selected server, so the first in the list stands in.
            // The search cannot come back empty-handed, as the count above is greater than zero.
            if (!node)
                node = *std::find_if(servers.cbegin(), servers.cend(), isBalancer);
            group.rows.append({bilingual(ru, u"Rotation", u"Ротация"), aboutInterval(balancerRotationPeriod(*node), ru)});
        }
        groups.append(group);
    }

    const std::optional<std::chrono::seconds> interval = parseUpdateInterval(entry.parsed.updateInterval);
    // Either fact is enough for the group, so a known next refresh shows even if the interval text
    // is absent or does not parse; the "Interval" row is then missing, but "Last" is still
    // written.
    if (interval || in.nextAutoUpdate) {
        AboutSubGroup refresh {bilingual(ru, u"REFRESH", u"ОБНОВЛЕНИЕ")};
        if (interval)
            refresh.rows.append({bilingual(ru, u"Interval", u"Интервал"), aboutInterval(*interval, ru)});
        refresh.rows.append({bilingual(ru, u"Last", u"Последнее"), aboutDateTime(entry.fetchedAt.dateTime)});
        if (in.nextAutoUpdate) {
            const qint64 left = in.now.msecsTo(*in.nextAutoUpdate);
            // A refresh moment already past gets no row. The time left is written in the chip's
            // countdown format, so 90 minutes reads "1:30".
            if (left >= 0)
                refresh.rows.append({bilingual(ru, u"Next in", u"Следующее через"),
                    SubscriptionRotationChip::formatCountdown(std::chrono::milliseconds(left))});
        }
        groups.append(refresh);
    }

    const QString announce = entry.parsed.announceDecoded.value_or(QString()).trimmed();
    // The announcement is carried in the body alone: no rows, no bar, no note. The values are
    // positional, so they must follow the field order of AboutSubGroup. A text of nothing but
    // whitespace adds no group.
    if (!announce.isEmpty())
        groups.append({bilingual(ru, u"PANEL ANNOUNCEMENT", u"ОБЪЯВЛЕНИЕ ПАНЕЛИ"), {}, std::nullopt, {}, announce});
    return groups;
}

ShellSheet addSubscriptionSheet(bool ru, bool offerLinkField)
{
    // The first string of each action is the word the sheet answers and the second its label.
    // Changing a word changes the answer, while a label can be reworded freely.
    ShellSheet sheet {
        .kind = ShellSheet::Kind::actions,
        .title = bilingual(ru, u"Add subscription", u"Добавить подписку"),
        .actions = {{QStringLiteral("clipboard"), bilingual(ru, u"From clipboard", u"Из буфера обмена")},
            {QStringLiteral("qr"), bilingual(ru, u"QR code", u"QR-код")}},
        .cancelLabel = bilingual(ru, u"Cancel", u"Отмена"),
    };
    if (offerLinkField)
        sheet.actions.append({QStringLiteral("link"), bilingual(ru, u"Enter a link", u"Ввести ссылку")});
    return sheet;
}

ShellSheet subscriptionManageSheet(const SubscriptionEntry &entry, bool ru)
{
    ShellSheet sheet {
        .kind = ShellSheet::Kind::actions,
        .title = entry.displayTitle(),
        .actions = {{QStringLiteral("about"), bilingual(ru, u"About the subscription", u"О подписке")},
            {QStringLiteral("refresh"), bilingual(ru, u"Refresh subscription", u"Обновить подписку")},
            {QStringLiteral("ping"), bilingual(ru, u"Ping servers", u"Пинг серверов")}},
        .cancelLabel = bilingual(ru, u"Cancel", u"Отмена"),
    };
    // The account's own subscription is never offered for deletion here; for others the trailing
    // true marks the row as destructive.
    if (!entry.isOriginal)
        sheet.actions.append({QStringLiteral("delete"), bilingual(ru, u"Delete", u"Удалить"), true});
    return sheet;
}

// Takes the groups by value and moves them into the sheet, so a caller that no longer needs its
// list can move it in and avoid a copy.
ShellSheet subscriptionAboutSheet(const SubscriptionEntry &entry, QList<AboutSubGroup> groups, bool ru)
{
    const QString link = entry.url.trimmed();
    ShellSheet sheet {
        .kind = ShellSheet::Kind::about,
        .title = entry.displayTitle(),
        .subtitle = entry.isOriginal ? bilingual(ru, u"the account's main subscription", u"основная подписка аккаунта") : QString(),
        .cancelLabel = bilingual(ru, u"Close", u"Закрыть"),
        .url = link,
        .linkCaption = bilingual(ru, u"LINK", u"ССЫЛКА"),
        .groups = std::move(groups),
    };
    // Copy, open and QR need a link, so a blank one, empty after trimming, drops all three;
    // refreshing is offered either way.
    if (!link.isEmpty()) {
        sheet.actions.append({QStringLiteral("copy"), bilingual(ru, u"Copy", u"Копировать")});
        sheet.actions.append({QStringLiteral("open"), bilingual(ru, u"Open", u"Открыть")});
        sheet.actions.append({QStringLiteral("qr"), bilingual(ru, u"QR code", u"QR-код")});
    }
    sheet.actions.append({QStringLiteral("refresh"), bilingual(ru, u"Refresh now", u"Обновить сейчас")});
    if (!entry.isOriginal)
        sheet.actions.append({QStringLiteral("delete"), bilingual(ru, u"Delete", u"Удалить"), true});
    return sheet;
}

// The code's text is the link passed in, not entry.url; the entry supplies just the title.
ShellSheet subscriptionQrSheet(const SubscriptionEntry &entry, const QString &link, bool ru)
{
    return {
        .kind = ShellSheet::Kind::qr,
        .title = entry.displayTitle(),
        .cancelLabel = bilingual(ru, u"Close", u"Закрыть"),
        .qrText = link,
    };
}

// The title is joined in by concatenation, not by arg(), so a title containing "%1" appears as
// written.
ShellDialog deleteSubscriptionDialog(const QString &title, bool ru)
{
    return {
        .title = bilingual(ru, u"Delete subscription", u"Удалить подписку"),
        .text = ru ? QStringLiteral("Удалить «") + title + QStringLiteral("»?\n\nЭто действие нельзя отменить.")
                   : QStringLiteral("Delete \"") + title + QStringLiteral("\"?\n\nThis action cannot be undone."),
        .confirmLabel = bilingual(ru, u"Delete", u"Удалить"),
        .cancelLabel = bilingual(ru, u"Cancel", u"Отмена"),
        .destructive = true,
    };
}

} // namespace mirvo
