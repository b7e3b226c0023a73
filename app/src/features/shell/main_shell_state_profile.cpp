// The earlier screens' Profile and Developer tabs: the account view's facts, the bar's
// destinations, the test payment and the partner tariff list. Neither action writes its key,
// tariff or payment address to a log: the status line on screen is their only report.

#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "domain/subscription_purchase_policy.h"
#include "features/shell/text_field_controller.h"
#include "l10n/app_l10n.h"

#include <QPointer>

namespace mirvo {

// Gives the first entry marked as original, or null. The pointer leads into the subscription list,
// so don't keep it across a wait or a change of that list.
const SubscriptionEntry *MainShellState::_originalSubscription() const
{
    for (const SubscriptionEntry &entry : subs._subscriptions)
        if (entry.isOriginal)
            return &entry;
    return nullptr;
}

ProfileTabContent MainShellState::_profileTabContent() const
{
    ProfileTabInputs in;
    in.profile = account._accountProfile;
    // Without an original subscription, traffic and headers keep their default values and the
    // content is built from the profile alone.
    if (const SubscriptionEntry *own = _originalSubscription()) {
        in.traffic = own->parsed.trafficMeta;
        in.headers = own->parsed.responseHeaders;
    }
    return buildProfileTabContent(in, *_l10n(), _clock->nowUtc());
}

// An index out of range is ignored, not clamped. The new index is stored before the polls are
// updated, since they depend on the tab that shows. Choosing the current tab again repeats its
// loads.
void MainShellState::_selectLegacyTab(int index)
{
    if (!mounted() || index < 0 || index > _developerNavIndex())
        return;
    setState([&] { legacy._legacyTabIndex = index; });
    _syncAppLoginClipboardPoll();
    // The support list paces its poll by whether it shows.
    _buildSupportTab();
    if (index == 1) {
        runDetached(_refreshNativeVersionInfo(), "native version info");
        runDetached(_refreshWindowsAutostart(), "the autostart state");
    }
    // Devices belong to an account, so nothing is requested while signed out.
    if (index == 2 && _signedIn())
        runDetached(_loadSubscriptionDevices(), "loading the account's devices");
}

QString MainShellState::_desktopChromePageTitle() const
{
    switch (legacy._legacyTabIndex) {
    case 0:
        return _tr(QStringLiteral("Home"), QStringLiteral("Главная"));
    case 1:
        return _tr(QStringLiteral("Settings"), QStringLiteral("Настройки"));
    case 2:
        return _tr(QStringLiteral("Profile"), QStringLiteral("Профиль"));
    // Index 3 has two meanings: signed in it is Support, signed out it falls through to Developer,
    // which then has no Support tab before it.
    case 3:
        if (_signedIn())
            return _tr(QStringLiteral("Support"), QStringLiteral("Поддержка"));
        break;
    default:
        break;
    }
    return _tr(QStringLiteral("Developer"), QStringLiteral("Разработчик"));
}

// Both the payment link and a failure end up in conn._lastError, which serves as the status line
// here.
QCoro::Task<void> MainShellState::_createPayment()
{
    const QPointer<MainShellState> alive(this);
    if (!SubscriptionPurchasePolicy::enabled()) {
        if (mounted())
            setState([&] {
                conn._lastError = _tr(QStringLiteral("Purchases are unavailable in this build."),
                    QStringLiteral("Покупки в этой сборке недоступны."));
            });
        co_return;
    }
    const QString tariffId = legacy._devPaymentController->text().trimmed();
    if (!_signedIn() || tariffId.isEmpty() || !mounted())
        co_return;
    // A copy, because a sign-out or reset during the request may clear the stored token.
    const QString token = *account._jwt;
    setState([&] { subs._loading = true; });
    std::exception_ptr failure;
    try {
        auto pending = _api->createPlategaPayment(tariffId, token);
        const Json answer = co_await pending;
        if (!alive || !mounted())
            co_return;
        // Takes paymentUrl if it has text, then url, and shows a dash when the answer holds
        // neither.
        QString url = jsonMemberText(answer, "paymentUrl");
        if (url.isEmpty())
            url = jsonMemberText(answer, "url");
        if (url.isEmpty())
            url = QStringLiteral("—");
        setState([&] { conn._lastError = _tr(QStringLiteral("Payment: "), QStringLiteral("Платёж: ")) + url; });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive || !mounted())
        co_return;
    // Runs after success and failure alike, so the loading mark goes either way; a link written
    // above stays unless there was an error.
    setState([&] {
        if (failure)
            conn._lastError = _tr(QStringLiteral("Status: "), QStringLiteral("Статус: ")) + _shortErr(failure);
        subs._loading = false;
    });
}

// Follows the same course as _createPayment, but needs a key and no sign-in.
QCoro::Task<void> MainShellState::_loadTariffs()
{
    const QPointer<MainShellState> alive(this);
    const QString key = legacy._devTariffsController->text().trimmed();
    if (key.isEmpty() || !mounted())
        co_return;
    setState([&] { subs._loading = true; });
    std::exception_ptr failure;
    try {
        auto pending = _api->tariffsByApiKey(key);
        Json answer = co_await pending;
        if (!alive || !mounted())
            co_return;
        // The list is replaced just when an answer has arrived; a failed request leaves the
        // previous tariffs in place.
        setState([&] { legacy._devTariffs = std::move(answer); });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive || !mounted())
        co_return;
    setState([&] {
        if (failure)
            conn._lastError = _tr(QStringLiteral("Status: "), QStringLiteral("Статус: ")) + _shortErr(failure);
        subs._loading = false;
    });
}

} // namespace mirvo
