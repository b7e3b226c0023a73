#pragma once

// The account's money matters in one of three forms: the payment history, the balance with its
// top-up, and the paid options with their renewal and the purchase of further options (through a
// shop page shown inside this one). Its QML lays out `view` and calls the invokables.

#include "core/clock.h"
#include "core/json.h"
#include "domain/subscription_checkout.h"
#include "domain/subscription_option.h"
#include "domain/subscription_option_context.h"
#include "domain/subscription_payment.h"
#include "features/shell/shell_dialogs.h"
#include "ui/bilingual_state.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

class ApiClient;
class SubscriptionShop41PageState;

// What the page's opener hands it; exactly one of the three modes is set.
struct SubscriptionBilling41Page {
    ApiClient *api = nullptr;
    QString token = {};
    bool paymentHistoryMode = false;
    bool billingMode = false;
    bool optionsMode = false;
    // "Top up balance".
    std::function<void()> onTopUp = {};
    // Handed to the shop of a chosen option: a purchase was paid by the account with that id.
    std::function<QCoro::Task<void>(QString accountId)> onPaid = {};
    // Asks the user; true only for the confirming action.
    std::function<QCoro::Task<bool>(ShellDialog)> confirm = {};
    std::function<bool()> purchasesEnabled = {};
    std::shared_ptr<Clock> clock = {};
};

class SubscriptionBilling41PageState : public mirvo::BilingualState {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("features/v41/shop/subscription_shop41_page.h")
    // Everything the page shows; the keys are listed at `view()`.
    Q_PROPERTY(QVariantMap view READ view NOTIFY changed)
    Q_PROPERTY(bool started READ started NOTIFY changed)

public:
    explicit SubscriptionBilling41PageState(QObject *parent = nullptr);
    ~SubscriptionBilling41PageState() override;

    void start(SubscriptionBilling41Page page);

    QVariantMap view() const;
    bool started() const { return m_started; }

    Q_INVOKABLE void load();
    // The renewal button of the active option at this index of the page's list.
    Q_INVOKABLE void toggleRenewal(int index);
    // An option (a SubscriptionOptionProduct) chosen in the picker: its shop shows.
    Q_INVOKABLE void chooseOption(const QVariant &product);
    // Back from the option's shop.
    Q_INVOKABLE void closeShop();
    Q_INVOKABLE void topUp();
    // Starts the shop shown for the chosen option.
    Q_INVOKABLE void startOptionShop(mirvo::SubscriptionShop41PageState *shop);

    QCoro::Task<void> _load();
    QCoro::Task<void> _change(SubscriptionOption option, bool enabled);
    QCoro::Task<bool> _confirm(QString text);
    // The options offered under "Add to subscription".
    QList<SubscriptionOptionProduct> _offered() const;
    const QList<SubscriptionOption> &_options() const { return m_options; }

private:
    QCoro::Task<void> loadOffers();
    QVariantList paymentsView() const;
    QVariantMap optionsView() const;

    SubscriptionBilling41Page m_page;
    bool m_started = false;

    bool m_loading = false;
    bool m_purchasesEnabled = false;
    std::exception_ptr m_error;
    std::optional<Json> m_profile;
    QList<SubscriptionOption> m_options;
    QList<SubscriptionOption> m_scheduledOptions;
    QList<SubscriptionPayment> m_payments;
    std::optional<SubscriptionPublicConfig> m_config;
    std::optional<SubscriptionOptionContext> m_optionContext;
    std::optional<QList<SubscriptionOptionProduct>> m_offers;
    std::exception_ptr m_offersError;
    std::optional<SubscriptionOptionProduct> m_selectedProduct;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace mirvo
