// The sign-in wizard of the Subscription tab as the shell holds it: built while nobody is signed
// in (one for the whole signed-out time, so a step survives a switch of tabs), fed the chosen
// tariff and the language at every rebuild, and gone once a token is held.

#include "features/shell/main_shell_state.h"

#include "domain/subscription_purchase_policy.h"
#include "features/account/subscription_entry41.h"
#include "features/shell/text_field_controller.h"
#include "features/v41/shell/shell41_nav.h"
#include "l10n/app_l10n.h"

#include <QPointer>

namespace mirvo {

SubscriptionEntry41State *MainShellState::_buildSubscriptionEntry41()
{
    if (!mounted() || _signedIn()) {
        delete _subscriptionEntryKey.data();
        return nullptr;
    }
    SubscriptionEntry41Inputs inputs;
    inputs.selectedTariffId = account._pendingTariff;
    inputs.russian = _l10n()->isRussian();
    if (_subscriptionEntryKey) {
        _subscriptionEntryKey->setInputs(std::move(inputs));
        return _subscriptionEntryKey;
    }
    SubscriptionEntry41Services services;
    services.api = _api.get();
    services.clock = _clock;
    services.lifecycle = &_lifecycleSource();
    services.launcher = _desktopLauncher;
    services.presentSecondFactor = _dialogs.secondFactor;
    services.onAuthenticated = [this](Json answer) { return _ui41AcceptEmailAuth(std::move(answer)); };
    services.onTwoFactorRequired = [this] {
        setState([this] {
            account._appLoginCodeMode = false;
            account._loginError.reset();
        });
        _syncAppLoginClipboardPoll();
    };
    services.onOpenCatalog = [this] { setState([this] { account._pendingTariff.reset(); }); };
    services.onConnectSubscription = [this](QString url) { return _ui41ConnectBoughtSubscription(std::move(url)); };
    services.purchasesEnabled = []() -> QCoro::Task<bool> { co_return SubscriptionPurchasePolicy::enabled(); };
    _subscriptionEntryKey = new SubscriptionEntry41State(std::move(services), std::move(inputs), this);
    return _subscriptionEntryKey;
}

QCoro::Task<bool> MainShellState::_ui41ConnectBoughtSubscription(QString url)
{
    const QPointer<MainShellState> alive(this);
    const qsizetype before = subs._subscriptions.size();
    co_await _addSubscriptionFromUrl(url);
    if (!alive)
        co_return false;
    bool present = subs._subscriptions.size() > before;
    for (const SubscriptionEntry &entry : subs._subscriptions)
        present = present || entry.url == url;
    if (present && mounted())
        _shell41Nav->selectTab(Tab41::home);
    co_return present;
}

} // namespace mirvo
