#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo {

// The account's keys in the secure store.
class AuthStorage {
public:
    static const QString kClientJwt; // "client_jwt"
    static const QString kClientRefreshJwt; // "client_refresh_jwt"
    static const QString kSubscriptionUrl; // "subscription_url"
    static const QString kSelectedServerRaw; // "selected_server_raw"
    static const QString kAccountProfileJson; // "account_profile_json"
    static const QString kOriginalSubUrl; // "original_sub_url"

    // The six keys above, in that order.
    static const QStringList &accountKeys();

    // Deletes the six account keys at once (the installation id stays); fails with one of the
    // errors when any deletion failed, after all have finished.
    QCoro::Task<void> wipeAllSecureUserData();
    // A non-empty token is stored; none or an empty text deletes the key.
    QCoro::Task<void> writeRefreshToken(std::optional<QString> token);
};

} // namespace mirvo
