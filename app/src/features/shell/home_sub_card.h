#pragma once

// What one subscription card of the servers list shows besides its servers: the chips row
// (traffic, validity, the balancer's rotation and the next refresh), the expiry warning with its
// button, and which of its parts are wanted for the card's state.

#include "domain/subscription_entry.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace mirvo {

class AppL10n;

// The traffic chip's value and, with a total, the remaining share for its bar.
struct HomeSubTraffic {
    QString value;
    std::optional<double> remaining;
    bool operator==(const HomeSubTraffic &) const = default;
};
HomeSubTraffic homeSubTraffic(const std::optional<SubscriptionTrafficMeta> &meta);

// Whole days from `now` to the expiry, the fraction dropped toward zero; none without one.
std::optional<qint64> homeSubDaysLeft(const std::optional<SubscriptionTrafficMeta> &meta, const QDateTime &now);
// "—", "expires today" or "~12d." ("~12 дн.").
QString homeSubValidity(std::optional<qint64> daysLeft, bool russian);

// A chip of the row: a plain fact, or a countdown that ticks on its own (an anchor or a deadline).
struct HomeSubChip {
    QString label;
    QString value; // a countdown's fallback
    std::optional<double> remaining = {};
    bool dimmed = false;
    bool countdown = false;
    std::chrono::milliseconds period {0};
    std::optional<QDateTime> anchor = {};
    std::optional<QDateTime> deadline = {};
    bool operator==(const HomeSubChip &) const = default;
};

struct HomeSubCardInput {
    QDateTime now; // UTC
    bool open = true;
    bool autoMode = false;
    bool autoRows = false; // the card lists the automatic mode's rows
    bool shownConnected = false;
    std::optional<QString> selectedRaw = {};
    std::optional<QDateTime> uptimeStart = {};
    std::optional<QDateTime> nextAutoUpdate = {};
    // The user asked for every comment line of the body, not only the first few.
    bool commentsOpen = false;
};

struct HomeSubCard {
    bool detailsWanted = false;
    bool chipsWanted = false;
    QList<HomeSubChip> chips;
    // The expiry warning and, when the panel gave a web link, its button.
    QString warning;
    QString warningButton;
    QUrl warningLink;
    QString announce; // decoded
    QString announceRaw; // shown when the announcement did not decode
    // The body's first comment lines (at most homeSubCommentHead, each cut by homeSubShownLine):
    // a body may carry any number of them, and the card shows the rest only when asked, as rows
    // of the list (homeSubCommentRows).
    QStringList comments;
    // How many lines follow the first few, and the words of the control that shows or hides
    // them ("" when all fit).
    qsizetype commentsMore = 0;
    QString commentsToggle;
    // Said in place of servers when there are none; as bounded as the comment lines.
    QStringList emptyNotes;
    bool holdsSelected = false; // one of its servers is the selected one
};
HomeSubCard homeSubCard(const SubscriptionEntry &entry, const HomeSubCardInput &in, const AppL10n &l10n);

// The comment lines a card shows in its header; the rest wait for the user's "show all".
inline constexpr qsizetype homeSubCommentHead = 3;
// A line of a body's text as the card shows it: at most this many characters, cut with "…".
inline constexpr qsizetype homeSubShownLineChars = 500;
QString homeSubShownLine(const QString &line, qsizetype most = homeSubShownLineChars);
// The comment lines shown as rows of their own once the user opened them: those after the head.
qsizetype homeSubCommentRows(const SubscriptionEntry &entry);

// A link from a subscription's headers opens only as a web address.
std::optional<QUrl> subscriptionHeaderWebLink(const QString &text);

} // namespace mirvo
