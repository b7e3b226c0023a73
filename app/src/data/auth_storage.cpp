/*
 * Keeps the account's entries in MirvoSecureStorage up to date: one call writes or clears the
 * refresh token, another deletes all six entries. The class holds no data of its own, so both work
 * through the fixed key names alone, and accountKeys decides what a wipe covers: a new account key
 * has to join that list to be deleted.
 */
#include "data/auth_storage.h"

#include "data/mirvo_secure_storage.h"

#include <exception>
#include <vector>

namespace mirvo {

const QString AuthStorage::kClientJwt = QStringLiteral("client_jwt");
const QString AuthStorage::kClientRefreshJwt = QStringLiteral("client_refresh_jwt");
const QString AuthStorage::kSubscriptionUrl = QStringLiteral("subscription_url");
const QString AuthStorage::kSelectedServerRaw = QStringLiteral("selected_server_raw");
const QString AuthStorage::kAccountProfileJson = QStringLiteral("account_profile_json");
const QString AuthStorage::kOriginalSubUrl = QStringLiteral("original_sub_url");

const QStringList &AuthStorage::accountKeys()
{
    static const QStringList keys {
        kClientJwt, kClientRefreshJwt, kSubscriptionUrl, kSelectedServerRaw, kAccountProfileJson, kOriginalSubUrl};
    return keys;
}

QCoro::Task<void> AuthStorage::wipeAllSecureUserData()
{
    // Tasks start when made, so all six deletions are under way before the first is awaited.
    std::vector<QCoro::Task<void>> deletions;
    for (const QString &key : accountKeys())
        deletions.push_back(MirvoSecureStorage::delete_(key));
    std::exception_ptr firstError;
    for (QCoro::Task<void> &deletion : deletions) {
        try {
            co_await std::move(deletion);
        } catch (...) {
            // The first failure in key order is the one kept; a later one is dropped, and the loop
            // still waits for the remaining deletions.
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    if (firstError)
        std::rethrow_exception(firstError);
}

QCoro::Task<void> AuthStorage::writeRefreshToken(std::optional<QString> token)
{
    if (token && !token->isEmpty())
        co_await MirvoSecureStorage::write(kClientRefreshJwt, *token);
    else
        co_await MirvoSecureStorage::delete_(kClientRefreshJwt);
}

} // namespace mirvo
