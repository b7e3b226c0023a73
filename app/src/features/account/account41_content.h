#pragma once

// What the v4.1 account page shows, worked out from the shell's account state: the sign-in form's
// flags while signed out, and the overview's facts (tariff, expiry, devices, traffic, options,
// auto-renewal) while signed in. A value the panel sent in an unexpected kind counts as missing.

#include "core/json.h"
#include "domain/subscription_models.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace mirvo {

struct Account41Content {
    Q_GADGET
    QML_VALUE_TYPE(account41Content)
    Q_PROPERTY(bool signedIn MEMBER signedIn)
    Q_PROPERTY(bool appCodeMode MEMBER appCodeMode)
    Q_PROPERTY(bool appCodeOffered MEMBER appCodeOffered)
    Q_PROPERTY(bool loading MEMBER loading)
    Q_PROPERTY(bool appCodeReady MEMBER appCodeReady)
    Q_PROPERTY(bool refreshing MEMBER refreshing)
    Q_PROPERTY(QStringList optionNames MEMBER optionNames)
    Q_PROPERTY(QVariant loginMessage READ loginMessageValue)
    Q_PROPERTY(QVariant accountName READ accountNameValue)
    Q_PROPERTY(QVariant tariffName READ tariffNameValue)
    Q_PROPERTY(QVariant expiresAt READ expiresAtValue)
    Q_PROPERTY(QVariant devicesText READ devicesTextValue)
    Q_PROPERTY(QVariant trafficText READ trafficTextValue)
    Q_PROPERTY(bool accessUnavailable MEMBER accessUnavailable)
    Q_PROPERTY(bool hasSubscription MEMBER hasSubscription)
    Q_PROPERTY(QVariant autoRenewEnabled READ autoRenewEnabledValue)
    Q_PROPERTY(bool autoRenewBusy MEMBER autoRenewBusy)

public:
    bool signedIn = false;
    bool appCodeMode = false;
    bool appCodeOffered = false; // the form may switch to the app code
    bool loading = false;
    bool appCodeReady = false;
    bool refreshing = false;
    QStringList optionNames;
    std::optional<QString> loginMessage;
    std::optional<QString> accountName;
    std::optional<QString> tariffName;
    std::optional<QDateTime> expiresAt;
    std::optional<QString> devicesText;
    std::optional<QString> trafficText;
    bool accessUnavailable = false;
    bool hasSubscription = false;
    std::optional<bool> autoRenewEnabled; // none: the page shows no switch
    bool autoRenewBusy = false;

    QVariant loginMessageValue() const { return text(loginMessage); }
    QVariant accountNameValue() const { return text(accountName); }
    QVariant tariffNameValue() const { return text(tariffName); }
    QVariant expiresAtValue() const { return expiresAt ? QVariant(*expiresAt) : QVariant(); }
    QVariant devicesTextValue() const { return text(devicesText); }
    QVariant trafficTextValue() const { return text(trafficText); }
    QVariant autoRenewEnabledValue() const { return autoRenewEnabled ? QVariant(*autoRenewEnabled) : QVariant(); }
    bool operator==(const Account41Content &) const = default;

private:
    static QVariant text(const std::optional<QString> &value) { return value ? QVariant(*value) : QVariant(); }
};

// The account state the page is built from.
struct Account41Inputs {
    bool russian = false;
    bool signedIn = false;
    bool appCodeMode = false;
    bool appCodeOffered = false;
    bool loading = false;
    bool appCodeReady = false;
    bool refreshing = false;
    bool autoRenewBusy = false;
    std::optional<QString> loginError;
    std::optional<Json> profile;
    std::optional<Json> subscriptionData; // the panel's account-subscription answer
    bool subscriptionUnavailable = false; // its last fetch failed
    bool ownSubscriptionStored = false; // the account's own subscription is among the stored ones
    std::optional<SubscriptionTrafficMeta> ownTraffic; // that subscription's traffic header
    bool devicesLoaded = false;
    qint64 deviceTotal = 0;
};

Account41Content buildAccount41Content(const Account41Inputs &in, const QDateTime &now = QDateTime::currentDateTimeUtc());

// Used traffic, and " / " with the total when there is one (≥ 1); none when nothing was used and
// there is no total. GB with one decimal from 1 GiB, KB below 1 MiB, else MB.
std::optional<QString> account41TrafficText(bool russian, qint64 used, std::optional<qint64> total);

// The device count, and " / " with the limit when it is at least 1; none before the list loaded.
std::optional<QString> account41DevicesText(bool loaded, qint64 total, std::optional<qint64> limit);

} // namespace mirvo
