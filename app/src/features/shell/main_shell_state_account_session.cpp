// The signed-in account's session: the panel client's two callbacks, the two ends of a session
// (the user's sign-out and the panel's refusal), the generation that outlives both, the device
// unlink and the small texts the account screens share.
#include "features/shell/main_shell_state.h"

#include "core/base64.h"
#include "core/detached_task.h"
#include "data/app_preferences.h"
#include "data/auth_storage.h"
#include "data/mirvo_secure_storage.h"
#include "data/multi_subscription_cache.h"
#include "diagnostics/vpn_system_log.h"
#include "features/account/devices41_content.h"
#include "features/shell/text_field_controller.h"
#include "l10n/app_l10n.h"

#include <QPointer>
#include <QStringDecoder>

#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace mirvo {

namespace {

// The type of the exception being handled, as the log names it ("HttpClientError").
QString handledErrorTypeName()
{
    // Null unless an exception is being handled, so this helper has to be called from inside a
    // catch block; anywhere else it answers "unknown".
    const std::type_info *type = abi::__cxa_current_exception_type();
    if (!type)
        return QStringLiteral("unknown");
    int status = 0;
    // The demangler allocates the buffer with malloc and reports success as status 0; otherwise
    // the raw mangled name is used.
    char *readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && readable ? readable : type->name());
    // The text was already copied into the QString, so the buffer can go; free accepts the null
    // left by a failed demangling.
    std::free(readable);
    return name.remove(QStringLiteral("mirvo::"));
}

} // namespace

// Compares a generation noted earlier with the present one. Work begun in generation 4 fails the
// test as soon as an ending moves the counter to 5, and keeps failing after the ending flag drops
// and somebody signs in again.
bool MainShellState::_isCurrentAccountSession(int generation) const
{
    return m_mounted && !account._accountSessionEnding && generation == account._accountSessionGeneration;
}

// Tokens arriving while a session ends are dropped, or these writes could put them back into the
// store after the wipe. The writes run detached, so the token in memory changes without waiting
// for them.
void MainShellState::_onApiTokensRefreshed(const QString &accessToken, const QString &refreshToken)
{
    if (!m_mounted || !_signedIn() || account._accountSessionEnding)
        return;
    runDetached(MirvoSecureStorage::write(AuthStorage::kClientJwt, accessToken), "storing the refreshed access token");
    runDetached(_authStorage->writeRefreshToken(refreshToken), "storing the refresh token");
    setState([&] { account._jwt = accessToken; });
}

// A plain callback cannot await, so the ending runs detached. Several refusals in a row are
// harmless: the first raises the ending flag before anything suspends, and the later ones stop at
// this check.
void MainShellState::_onApiSessionExpired()
{
    if (!m_mounted || !_signedIn() || account._accountSessionEnding)
        return;
    VpnSystemLog::instance().append(QStringLiteral("account: session expired (401, refresh failed or absent) — signed out"));
    runDetached(_endAccountSession(true), "ending the expired account session");
}

QCoro::Task<void> MainShellState::_logout()
{
    co_await _endAccountSession(false);
}

QCoro::Task<void> MainShellState::_endAccountSession(bool expired)
{
    // One end at a time, and only of a session there is: a second request, of either kind, while
    // one ends or once it has ended, is dropped (no second banner, no second generation).
    if (account._accountSessionEnding || !_signedIn())
        co_return;
    // No suspension lies between the check above and this line, so two requests cannot both get
    // through. The generation moves before the body starts, which makes results still in flight
    // stale from the first step.
    account._accountSessionEnding = true;
    ++account._accountSessionGeneration;
    const QPointer<MainShellState> alive(this);
    std::exception_ptr failure;
    try {
        co_await _endAccountSessionBody(expired);
    } catch (...) {
        // Held rather than left to propagate, so that the ending flag is lowered on failure too; a
        // flag left up would block every later ending and token refresh.
        failure = std::current_exception();
    }
    if (alive)
        account._accountSessionEnding = false;
    if (failure)
        std::rethrow_exception(failure);
}

// Sign-out deletes the subscriptions marked isOriginal, while an expired session keeps the first
// of them as an ordinary entry. Both then clear the client's tokens, wipe the secure store and
// reset the state on screen. The object may be destroyed during any wait, hence the checks after
// them.
QCoro::Task<void> MainShellState::_endAccountSessionBody(bool expired)
{
    const QPointer<MainShellState> alive(this);
    const auto shown = [&alive] { return alive && alive->mounted(); };
    // Collected into a separate list because the deletions below suspend, and the member list may
    // change under a loop running over it.
    QList<SubscriptionEntry> own;
    for (const SubscriptionEntry &entry : subs._subscriptions)
        if (entry.isOriginal)
            own.append(entry);

    if (!expired) {
        // Marked first: should the program end halfway, the next start still finishes the job.
        co_await _prefs->setAccountExplicitLogout(true);
        for (const SubscriptionEntry &entry : own) {
            if (!shown())
                co_return;
            // One failed deletion is logged and passed over, so it stops neither the remaining
            // deletions nor the wipe.
            try {
                co_await _deleteSubscription(entry.id, true);
            } catch (...) {
                VpnSystemLog::instance().append(
                    QStringLiteral("account: subscription cleanup failed (") + handledErrorTypeName() + u')');
            }
        }
        if (!alive)
            co_return;
    } else if (!own.isEmpty()) {
        // The panel refused the session, not the subscription: it stays, as an ordinary one.
        SubscriptionEntry kept = own.first();
        kept.isOriginal = false;
        // The edit is made on a copy, matched by id, so the list shown and the list saved are the
        // same.
        QList<SubscriptionEntry> list = subs._subscriptions;
        for (SubscriptionEntry &entry : list)
            if (entry.id == kept.id)
                entry = kept;
        setState([&] { subs._subscriptions = list; });
        co_await _subsCache->save(list);
        if (!alive)
            co_return;
        _setupSubAutoUpdate(kept);
    }

    _api->setSession(std::nullopt, std::nullopt);

    {
        // QCoro tasks start when created, so after an expiry the mark, the slot and the wipe are
        // under way together and are merely awaited in turn. Sign-out leaves both optionals empty,
        // having written its mark at the top.
        std::optional<QCoro::Task<void>> mark;
        std::optional<QCoro::Task<void>> slot;
        if (expired) {
            mark.emplace(_prefs->setAccountExplicitLogout(true));
            slot.emplace(_prefs->setSelectedServerSlot(std::nullopt));
        }
        QCoro::Task<void> wipe = _authStorage->wipeAllSecureUserData();
        co_await std::move(wipe);
        if (mark)
            co_await std::move(*mark);
        if (slot)
            co_await std::move(*slot);
    }

    if (!shown())
        co_return;
    if (!expired) {
        // The deletions above left the selection among the remaining subscriptions; the wipe took
        // it from the store, and the next start should find it again.
        const std::optional<QString> selection = subs._selectedServerRaw;
        if (subs._subscriptionUrlController)
            subs._subscriptionUrlController->setText(QString());
        // An absent or empty selection writes nothing, and the store stays as the wipe left it.
        if (selection && !selection->isEmpty()) {
            co_await _storeSelectedServerRaw(*selection);
            if (!shown())
                co_return;
        }
    }

    _clearAppLoginDigits();
    // The tab index is corrected along with the account fields: index 3 becomes 2 after an expiry
    // and 0 after a sign-out, while 0 to 2 stay as they are.
    setState([&] {
        account._jwt.reset();
        subs._loading = false;
        account._supportUnread = false;
        account._accountProfile.reset();
        account._accountSubscriptionInfo.reset();
        account._pendingTariff.reset();
        account._accountSubscriptionMissing = false;
        account._devices.clear();
        account._devicesError.reset();
        account._devicesLoading = false;
        account._deletingDeviceHwid.reset();
        account._devicesTotal = 0;
        account._devicesLoaded = false;
        // Support and Developer exist only on the signed-in bar.
        if (legacy._legacyTabIndex > 2)
            legacy._legacyTabIndex = expired ? 2 : 0;
    });
    _syncAppLoginClipboardPoll();
    // The support tab and its poll end with the session.
    _buildSupportTab();
    if (expired)
        _showBanner(AppUserMessageKind::warning,
            _tr(QStringLiteral("Session expired. Please sign in again."), QStringLiteral("Сессия истекла, войдите снова")));
    else
        _showBanner(AppUserMessageKind::info, _tr(QStringLiteral("Logged out"), QStringLiteral("Вы вышли из аккаунта")));
}

// The device is taken by value, and the token copied before the dialog opens, because the caller's
// object or the session may be gone by the time the user answers.
QCoro::Task<void> MainShellState::_confirmDeleteSubscriptionDevice(SubscriptionDevice device)
{
    if (!_signedIn())
        co_return;
    const QString token = *account._jwt;
    const QString name = _profileDevicePrimaryLine(device);
    ShellDialog dialog;
    dialog.title = _tr(QStringLiteral("Remove device?"), QStringLiteral("Удалить устройство?"));
    dialog.text = _tr(QStringLiteral("\"") + name + QStringLiteral("\" will be unlinked from the subscription. It can register again on the next VPN connection."),
        QStringLiteral("«") + name + QStringLiteral("» будет отвязано от подписки. При следующем подключении VPN его можно зарегистрировать снова."));
    dialog.cancelLabel = _tr(QStringLiteral("Cancel"), QStringLiteral("Отмена"));
    dialog.confirmLabel = _tr(QStringLiteral("Remove"), QStringLiteral("Удалить"));
    dialog.destructive = true;
    // With no dialog to ask through, nothing is unlinked.
    if (!_dialogs.show)
        co_return;
    const QPointer<MainShellState> alive(this);
    const bool confirmed = co_await _dialogs.show(dialog);
    if (!confirmed || !alive || !mounted())
        co_return;
    // One unlink at a time: the page disables every other control meanwhile.
    if (account._deletingDeviceHwid)
        co_return;
    setState([&] { account._deletingDeviceHwid = device.hwid; });
    try {
        co_await _api->deleteSubscriptionDevice(device.hwid, token);
        if (!alive || !mounted())
            co_return;
        _showBanner(AppUserMessageKind::success, _tr(QStringLiteral("Device removed"), QStringLiteral("Устройство удалено")));
        // Reloading inside the try keeps the device marked as being deleted until the new list is
        // in; a reload that throws shows the error banner after the success one.
        co_await _loadSubscriptionDevices();
    } catch (...) {
        if (alive && mounted())
            _showBanner(AppUserMessageKind::error, _apiPreferredErrorMessage(std::current_exception()));
    }
    // Reached after success and failure alike, so the marker cannot stay behind and block the next
    // unlink.
    if (alive && mounted())
        setState([this] { account._deletingDeviceHwid.reset(); });
}

QString MainShellState::_profileDevicePrimaryLine(const SubscriptionDevice &device) const
{
    return devicePrimaryLine(device, _l10n()->isRussian());
}

QString MainShellState::_profileDeviceDateLine(const std::optional<QDateTime> &time)
{
    return deviceDateLine(time);
}

QString MainShellState::_profileDeviceCreatedLine(const SubscriptionDevice &device)
{
    return deviceDateLine(device.createdAt);
}

Devices41Content MainShellState::_buildDevices41Content() const
{
    Devices41Inputs in;
    in.russian = _l10n()->isRussian();
    in.devices = account._devices;
    in.loading = account._devicesLoading;
    in.errorText = account._devicesError;
    in.deletingHwid = account._deletingDeviceHwid;
    // The total is passed on only once devices have loaded. After a sign-out the stored total is 0
    // and the loaded flag is off, so the page gets no total instead of a false zero.
    if (account._devicesLoaded)
        in.total = account._devicesTotal;
    return buildDevices41Content(in);
}

// Plain text passes through unchanged, and "base64:SGVsbG8=" gives "Hello". If the payload is not
// strict base64 or not valid UTF-8, the whole original value comes back, prefix included.
QString MainShellState::_decodeHeaderString(const std::optional<QString> &value)
{
    if (!value)
        return QString();
    static const QString prefix = QStringLiteral("base64:");
    if (!value->startsWith(prefix))
        return *value;
    const std::optional<QByteArray> bytes = base64DecodeStrict(QStringView(*value).mid(prefix.size()));
    if (!bytes)
        return *value;
    // Stateless makes a sequence cut off at the end an error, where a stateful decoder would wait
    // for more input: a lone byte 0xC3 falls back to the original value.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens during this conversion to QString, so hasError means something only
    // afterwards.
    const QString text = utf8.decode(*bytes);
    return utf8.hasError() ? *value : text;
}

} // namespace mirvo
