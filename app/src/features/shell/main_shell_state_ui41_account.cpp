// The account page of the v4.1 Subscription tab: what it shows, the auto-renewal switch, the
// tokens a sign-in hands over, the device list and the user's sign-out.
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "data/app_preferences.h"
#include "data/auth_storage.h"
#include "data/http_client.h"
#include "data/mirvo_secure_storage.h"
#include "features/account/code_verification41.h"
#include "features/shell/text_field_controller.h"
#include "l10n/app_l10n.h"

#include <QPointer>

#include <stdexcept>

namespace mirvo {

namespace {

// Supplies the account page with its content and carries out its actions through the API. A
// sign-in answer passes from _ui41AcceptEmailAuth to _installSignInTokens, which stores the
// tokens, hands them to the API client and publishes the JWT; _afterAuthSubscriptionSync then
// fills the subscription list and starts the device load. The state can change during any wait, so
// the methods test the controller again afterwards, and the auto-renewal also compares the profile
// id taken at its start. Failures of the auto-renewal and the device list become user text in
// _apiPreferredErrorMessage.
std::optional<QString> profileId(const std::optional<Json> &profile)
{
    if (!profile || !profile->is_object())
        return std::nullopt;
    const Json *id = jsonMember(*profile, "id");
    if (!id || id->is_null())
        return std::nullopt;
    return jsonTextForm(*id);
}

} // namespace

Account41Content MainShellState::_buildAccount41Content() const
{
    Account41Inputs in;
    in.russian = _l10n()->isRussian();
    in.signedIn = _signedIn();
    in.appCodeMode = account._appLoginCodeMode;
    in.appCodeOffered = ui41._appCodeSignInOffered;
    in.loading = subs._loading;
    in.appCodeReady = _appLoginCodeReady();
    in.refreshing = account._profileSubRefreshing;
    in.autoRenewBusy = account._accountAutoRenewBusy;
    in.loginError = account._loginError;
    in.profile = account._accountProfile;
    in.subscriptionData = account._accountSubscriptionInfo;
    in.subscriptionUnavailable = account._accountSubscriptionMissing;
    // The first original entry alone supplies the traffic figures; imported subscriptions do not
    // count as the account's own.
    for (const SubscriptionEntry &entry : subs._subscriptions) {
        if (!entry.isOriginal)
            continue;
        in.ownSubscriptionStored = true;
        in.ownTraffic = entry.parsed.trafficMeta;
        break;
    }
    in.devicesLoaded = account._devicesLoaded;
    in.deviceTotal = account._devicesTotal;
    return buildAccount41Content(in);
}

// Picks the most helpful text: a fixed sentence for an expired session, then the message in the
// server's JSON answer, then the short form of the error. An HTTP error without a response, or
// with a body that is not a JSON object, falls through to the short form.
QString MainShellState::_apiPreferredErrorMessage(const std::exception_ptr &error) const
{
    try {
        std::rethrow_exception(error);
    } catch (const SessionExpiredException &) {
        return _tr(QStringLiteral("Session expired. Please sign in again."), QStringLiteral("Сессия истекла, войдите снова"));
    } catch (const HttpClientError &http) {
        if (http.response()) {
            if (const std::optional<Json> body = parseJsonBytes(http.response()->body); body && body->is_object()) {
                const Json *message = jsonMember(*body, "message");
                if (message && message->is_string()) {
                    const QString text = fromStdString(message->get<std::string>()).trimmed();
                    // A message of blanks only is trimmed to nothing and passed over, so the user
                    // does not get an empty banner.
                    if (!text.isEmpty())
                        return text;
                }
            }
        }
    } catch (...) {
    }
    return _shortErr(error);
}

// Asks the user, sends the change and merges the answer into the profile. Without a signed-in
// account that has an id, or with a change already running, it does nothing.
QCoro::Task<void> MainShellState::_ui41ChangeAccountAutoRenew(bool wanted)
{
    const std::optional<QString> id = profileId(account._accountProfile);
    if (!_signedIn() || !id || account._accountAutoRenewBusy)
        co_return;
    // Turning it on needs no platform permission on the desktop.
    const QPointer<MainShellState> alive(this);
    ShellDialog dialog;
    dialog.title = _tr(QStringLiteral("Subscription auto-renewal"), QStringLiteral("Автопродление подписки"));
    dialog.text = _tr(QStringLiteral("Change subscription auto-renewal? When enabled, the next payment is made automatically "
                                     "using your account settings."),
        QStringLiteral("Изменить автопродление подписки? При включённом продлении следующая оплата выполняется "
                       "автоматически по настройкам аккаунта."));
    dialog.cancelLabel = _tr(QStringLiteral("Cancel"), QStringLiteral("Отмена"));
    dialog.confirmLabel = _tr(QStringLiteral("Confirm"), QStringLiteral("Подтвердить"));
    // With no way to ask there is no consent, so nothing is changed.
    if (!_dialogs.show)
        co_return;
    const bool confirmed = co_await _dialogs.show(dialog);
    if (!confirmed || !alive || !mounted())
        co_return;
    // Another account, or a change confirmed meanwhile: this one is dropped.
    if (profileId(account._accountProfile) != id || account._accountAutoRenewBusy || !_signedIn())
        co_return;
    // Copied before the request, because a sign-out during the wait may clear the stored token.
    const QString token = *account._jwt;
    setState([this] { account._accountAutoRenewBusy = true; });
    try {
        const Json answer = co_await _api->setSubscriptionAutoRenewal(wanted, token);
        if (alive && mounted() && profileId(account._accountProfile) == id) {
            Json profile = *account._accountProfile;
            // The answer may hold only some of the fields, so it is laid over the current profile:
            // {id: 7, renew: false} with {renew: true} gives {id: 7, renew: true}. An answer that
            // is not an object leaves the profile as it was.
            if (answer.is_object())
                for (auto it = answer.begin(); it != answer.end(); ++it)
                    profile[it.key()] = it.value();
            co_await MirvoSecureStorage::write(AuthStorage::kAccountProfileJson, jsonCompact(profile));
            // The write was another wait, so the account is compared once more before the merged
            // profile is shown; otherwise it could replace the profile of someone who signed in
            // meanwhile.
            if (alive && mounted() && profileId(account._accountProfile) == id)
                setState([&] { account._accountProfile = std::move(profile); });
        }
    } catch (...) {
        // An error about an account that is no longer the current one is not shown.
        if (alive && mounted() && profileId(account._accountProfile) == id)
            _showBanner(AppUserMessageKind::error, _apiPreferredErrorMessage(std::current_exception()));
    }
    // Cleared on success and failure alike, and whichever account is current, or the switch would
    // stay blocked.
    if (alive && mounted())
        setState([this] { account._accountAutoRenewBusy = false; });
}

QCoro::Task<void> MainShellState::_ui41AcceptEmailAuth(Json tokens)
{
    const Json *token = jsonMember(tokens, "token");
    // A missing token or one that is not a string throws before anything is stored. The refresh
    // token is optional, and a sign-in without one goes on.
    if (!token || !token->is_string())
        throw std::invalid_argument("The sign-in answer has no token.");
    std::optional<QString> refresh;
    if (const Json *value = jsonMember(tokens, "refreshToken"); value && value->is_string())
        refresh = fromStdString(value->get<std::string>());
    co_await _installSignInTokens(fromStdString(token->get<std::string>()), std::move(refresh));
}

QCoro::Task<void> MainShellState::_installSignInTokens(QString access, std::optional<QString> refresh)
{
    const QPointer<MainShellState> alive(this);
    co_await MirvoSecureStorage::write(AuthStorage::kClientJwt, access);
    if (!alive)
        co_return;
    co_await _authStorage->writeRefreshToken(refresh);
    if (!alive)
        co_return;
    _api->setSession(access, refresh);
    co_await _prefs->setAccountExplicitLogout(false);
    if (!alive || !mounted())
        co_return;
    // Published after storage and the API client have the token, so code that wakes up on the
    // sign-in finds a session ready to use.
    setState([&] { account._jwt = access; });
    co_await _afterAuthSubscriptionSync(access);
}

QCoro::Task<void> MainShellState::_afterAuthSubscriptionSync(QString token)
{
    const QPointer<MainShellState> alive(this);
    // The cache is read only into an empty list, since a restore replaces the whole list and would
    // undo what is already loaded.
    if (subs._subscriptions.isEmpty()) {
        co_await _restoreSubscriptionsFromCache();
        if (!alive)
            co_return;
    }
    // Detached, so the subscription does not wait for the device list. The load handles its own
    // API failures and shows them as the list's error.
    runDetached(_loadSubscriptionDevices(), "loading the account's devices");
    co_await _fetchAndApplyOriginalSubscriptionWithRetry(token, QStringLiteral("login"), true);
    // A tariff picked before signing in would be resumed here; nothing records one yet.
}

QCoro::Task<void> MainShellState::_loadSubscriptionDevices()
{
    if (!_signedIn() || !mounted())
        co_return;
    const QString token = *account._jwt;
    setState([this] {
        account._devicesLoading = true;
        account._devicesError.reset();
    });
    const QPointer<MainShellState> alive(this);
    try {
        const SubscriptionDevicesResponse answer = co_await _api->listSubscriptionDevices(token);
        if (!alive || !mounted())
            co_return;
        QList<SubscriptionDevice> devices;
        // A device without a hwid is left out of the list, while the total stays as the server
        // gave it: 3 reported with one lacking a hwid gives 2 rows and a total of 3.
        for (const SubscriptionDevice &device : answer.devices)
            if (!device.hwid.isEmpty())
                devices.append(device);
        setState([&] {
            account._devices = std::move(devices);
            account._devicesTotal = int(answer.total);
            account._devicesLoaded = true;
            account._devicesLoading = false;
        });
    } catch (...) {
        // Only the loading flag and the error change, so devices from an earlier load stay in
        // place after a failed refresh.
        if (alive && mounted()) {
            const QString message = _apiPreferredErrorMessage(std::current_exception());
            setState([&] {
                account._devicesLoading = false;
                account._devicesError = message;
            });
        }
    }
}

void MainShellState::_clearAppLoginDigits()
{
    // The verification state is reset as well as the text, so no outcome of the old digits
    // remains. The text controller may be absent, and then the reset alone is enough.
    account._codeVerification->reset();
    if (account._appLoginCodeController)
        account._appLoginCodeController->setText(QString());
}

} // namespace mirvo
