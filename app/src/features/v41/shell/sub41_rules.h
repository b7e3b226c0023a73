#pragma once

// Which stored subscription the v4.1 screens call primary, whether it has expired, and the short
// facts its rows show. Pure rules: the shell hands in its subscriptions and the time.
// The value types are gadgets so the screens read them as they are.

#include "core/iso_time.h"
#include "domain/app_setting_enums.h"
#include "domain/subscription_models.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace mirvo {

enum class Sub41Status { none, active, expired };
QString sub41StatusName(Sub41Status status);

struct Sub41Summary {
    Q_GADGET
    QML_VALUE_TYPE(sub41Summary)
    // "none", "active" or "expired"; `until` is undefined when there is no date.
    Q_PROPERTY(QString status READ statusName)
    Q_PROPERTY(QVariant until READ untilValue)

public:
    Sub41Status status = Sub41Status::none;
    std::optional<QDateTime> until;

    QString statusName() const { return sub41StatusName(status); }
    QVariant untilValue() const { return until ? QVariant(*until) : QVariant(); }
    bool operator==(const Sub41Summary &) const = default;
};

// Active when any expiry is absent or strictly after now (until the latest such expiry, or
// without a date when one had none); otherwise expired at the latest expiry; none when empty.
Sub41Summary summarizeSubscriptions(const QList<std::optional<QDateTime>> &expiries, const QDateTime &now);

// An expiry at or before now has passed; no expiry never does.
bool isExpiredByData(const std::optional<QDateTime> &expiry, const QDateTime &now);

// The facts of one parsed subscription shown on its row.
struct Sub41Info {
    Q_GADGET
    QML_VALUE_TYPE(sub41Info)
    Q_PROPERTY(QVariant validUntil READ validUntilValue)
    Q_PROPERTY(QVariant usedBytes READ usedBytesValue)
    Q_PROPERTY(QVariant totalBytes READ totalBytesValue)
    Q_PROPERTY(int serverCount MEMBER serverCount)

public:
    std::optional<QDateTime> validUntil;
    std::optional<qint64> usedBytes; // upload plus download
    std::optional<qint64> totalBytes; // only when above zero
    int serverCount = 0; // plain servers: no balancer records, none locked for selection

    static Sub41Info of(const ParsedSubscription &parsed);

    QVariant validUntilValue() const { return validUntil ? QVariant(*validUntil) : QVariant(); }
    QVariant usedBytesValue() const { return usedBytes ? QVariant(*usedBytes) : QVariant(); }
    QVariant totalBytesValue() const { return totalBytes ? QVariant(*totalBytes) : QVariant(); }
    bool operator==(const Sub41Info &) const = default;
};

// The subscription row of the transfer page.
struct Sub41Row {
    Q_GADGET
    QML_VALUE_TYPE(sub41Row)
    Q_PROPERTY(QVariant link READ linkValue)
    Q_PROPERTY(QVariant info READ infoValue) // a sub41Info, or undefined
    Q_PROPERTY(bool checking MEMBER checking)
    Q_PROPERTY(QVariant error READ errorValue)
    Q_PROPERTY(bool updateFailed MEMBER updateFailed)
    // Why the link check would refuse the saved subscription (it lacks a server group); undefined
    // when the check accepts it.
    Q_PROPERTY(QVariant refusal READ refusalValue)

public:
    std::optional<QString> link;
    std::optional<Sub41Info> info;
    bool checking = false;
    std::optional<QString> error;
    bool updateFailed = false;
    std::optional<QString> refusal;

    QVariant linkValue() const { return link ? QVariant(*link) : QVariant(); }
    QVariant infoValue() const { return info ? QVariant::fromValue(*info) : QVariant(); }
    QVariant errorValue() const { return error ? QVariant(*error) : QVariant(); }
    QVariant refusalValue() const { return refusal ? QVariant(*refusal) : QVariant(); }
    bool operator==(const Sub41Row &) const = default;
};

enum class Sub41Validity { valid, notSubscription, noRegular, noLte, noBoth };

// A subscription is usable on the v4.1 screens when it has both a regular and a mobile panel
// balancer; the other values say what is missing.
Sub41Validity validateSubscription(const ParsedSubscription &parsed);
bool isSubscriptionValid(const ParsedSubscription &parsed);

struct Sub41Candidate {
    QString id;
    QString url;
    bool valid = false;
    // A plain list of servers (no panel balancer at all) with a server that can be connected.
    bool usable = false;
};

// The current subscription when it is valid, else the first valid one; failing both, the current
// one when it is usable, else the first usable one; else none. A subscription of plain links is
// one the user has and can connect, so Home never says there is none while one is kept; a panel
// subscription missing one of its two balancers stays passed over.
std::optional<QString> pickPrimaryId(const QList<Sub41Candidate> &candidates, const std::optional<QString> &currentId);

// The subscription the launch re-downloads: the primary one, else the first with a link, so that
// a stored subscription missing a server group can become usable.
std::optional<QString> pickRecheckId(const QList<Sub41Candidate> &candidates, const std::optional<QString> &currentId);

// The button mode the v4.1 screens' start writes, none when it stays: the first start turns any
// mode into `auto`; later only `semiAuto` (which these screens do not offer) is turned.
std::optional<SmartVpnButtonMode> ui41ModeToWrite(bool migrated, SmartVpnButtonMode current);

// A refresh succeeded when it left a fetch time strictly later than before and was not marked
// failed (a rejected refresh moves the fetch time too).
bool didRefreshSucceed(const std::optional<PreciseTime> &after, const PreciseTime &before, bool failed);

} // namespace mirvo
