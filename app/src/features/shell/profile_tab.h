#pragma once

// What the Profile tab of the earlier screens shows while signed in, worked out from the account's
// profile and the account's own stored subscription: who is signed in, the plan, how long the
// subscription is valid (with a warning when the panel asks for one), the traffic, and the
// renewal button the subscription's headers offer.

#include "core/json.h"
#include "domain/subscription_models.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace mirvo {

class AppL10n;

struct ProfileTabContent {
    Q_GADGET
    QML_VALUE_TYPE(profileTabContent)
    Q_PROPERTY(QString email MEMBER email)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString plan MEMBER plan)
    Q_PROPERTY(QString validUntil MEMBER validUntil)
    Q_PROPERTY(QString validRemark MEMBER validRemark)
    Q_PROPERTY(bool warn MEMBER warn)
    Q_PROPERTY(QString warning MEMBER warning)
    Q_PROPERTY(QString trafficText MEMBER trafficText)
    Q_PROPERTY(double trafficFraction MEMBER trafficFraction)
    Q_PROPERTY(QString renewLabel MEMBER renewLabel)

public:
    QString email;
    QString name;
    QString plan; // "" when the profile names none
    QString validUntil; // "dd.MM.yyyy" in local time, "—" when unknown
    QString validRemark; // "expired" or "{n} days left"; "" without the subscription's own expiry
    bool warn = false; // the panel asked to warn and fewer than four days are left
    QString warning; // the warning row; "" when there is none
    QString trafficText; // "" when nothing was used and there is no total
    double trafficFraction = -1; // used / total in 0..1; −1 without a total
    QString renewLabel; // the renewal button's caption; "" when there is no button
    bool operator==(const ProfileTabContent &) const = default;
};

struct ProfileTabInputs {
    std::optional<Json> profile; // the panel's profile answer
    // The account's own stored subscription: its traffic header and response headers (lower-case).
    std::optional<SubscriptionTrafficMeta> traffic;
    QMap<QString, QString> headers;
};

ProfileTabContent buildProfileTabContent(const ProfileTabInputs &in, const AppL10n &l10n,
    const QDateTime &now = QDateTime::currentDateTimeUtc());

} // namespace mirvo
