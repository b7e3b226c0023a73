#pragma once

// The one shop screen of a signed-in account: renew the plan or buy a tariff, buy an extra
// option, or top up the balance. This object holds the whole page: its loading, what is chosen,
// the quote with its promo code, the payment methods and their confirmation, the top-up form and
// the result. Its QML lays out `view` and calls the invokables; the payment page is shown by the
// QML when `paymentPageRequested` asks and reported back with `paymentPageClosed`.

#include "core/clock.h"
#include "domain/subscription_checkout.h"
#include "domain/subscription_option.h"
#include "domain/subscription_option_context.h"
#include "domain/subscription_payment.h"
#include "domain/subscription_purchase.h"
#include "domain/subscription_tariff.h"
#include "features/shell/text_field_controller.h"
#include "features/v41/shell/shell41_nav.h"
#include "features/v41/shop/subscription_checkout_controller.h"
#include "ui/bilingual_state.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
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

// The catalogue's selectable items as products the shop can sell.
QList<SubscriptionOptionProduct> selectableOptionProducts(const SubscriptionOptionCatalog &catalog);

// The server's own words for a failed panel call where its answer carries a "message" that is not
// blank, else the generic text; the shop and the billing page word failures alike.
QString shop41ErrorText(const std::exception_ptr &error, bool russian);

// What the page's opener hands it.
struct SubscriptionShop41Page {
    ApiClient *api = nullptr;
    QString token = {};
    // A tariff chosen before the page opened, marked on arrival.
    std::optional<QString> tariffId = {};
    bool topUpMode = false;
    bool optionMode = false;
    // The renewal sub-route's navigation: its back step asks the page first.
    QPointer<Shell41Nav> nav = {};
    // Option mode: the option to price at once.
    std::optional<SubscriptionOptionProduct> option = {};
    // Opens support; none: no Support button.
    std::function<void()> onSupport = {};
    // A purchase was paid, by the account with that id.
    std::function<QCoro::Task<void>(QString accountId)> onPaid = {};
    std::function<bool()> purchasesEnabled = {};
    std::shared_ptr<Clock> clock = {};
};

class SubscriptionShop41PageState : public mirvo::BilingualState {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("features/shell/text_field_controller.h")
    // Everything the page shows; the keys are listed at `view()`.
    Q_PROPERTY(QVariantMap view READ view NOTIFY changed)
    // The page has been handed its opener's inputs.
    Q_PROPERTY(bool started READ started NOTIFY changed)
    Q_PROPERTY(mirvo::TextFieldController *promo READ promo CONSTANT)
    Q_PROPERTY(mirvo::TextFieldController *amount READ amount CONSTANT)

public:
    explicit SubscriptionShop41PageState(QObject *parent = nullptr);
    ~SubscriptionShop41PageState() override;

    // The page's start: installs the back step on `nav` and loads.
    void start(SubscriptionShop41Page page);
    // Another navigation for the same page: the back step moves to it.
    void setNav(Shell41Nav *nav);

    QVariantMap view() const;
    bool started() const { return m_started; }
    TextFieldController *promo() const { return m_promo; }
    TextFieldController *amount() const { return m_amount; }

    // The page's actions.
    Q_INVOKABLE void retry();
    // A tariff chip chose this tariff.
    Q_INVOKABLE void selectTariff(const QString &id);
    // A tariff card was tapped: it is priced.
    Q_INVOKABLE void previewTariff(const QString &id);
    // An option card (a SubscriptionOptionProduct) was chosen: it is priced.
    Q_INVOKABLE void chooseOption(const QVariant &product);
    Q_INVOKABLE void toggleChangePlan();
    Q_INVOKABLE void setIncludeExtras(bool include);
    Q_INVOKABLE void renew();
    Q_INVOKABLE void retryRenewal();
    // The user edited the promo code (its text is in `promo`).
    Q_INVOKABLE void promoEdited();
    // "Calculate price".
    Q_INVOKABLE void calculate();
    // "Back" under a quote.
    Q_INVOKABLE void closeQuote();
    // The payment method at this index of `view.methods`.
    Q_INVOKABLE void pay(int index);
    // The user edited the top-up amount (its text is in `amount`).
    Q_INVOKABLE void amountEdited();
    Q_INVOKABLE void changeSelection();
    Q_INVOKABLE void support();
    // The payment page asked for by paymentPageRequested has gone.
    Q_INVOKABLE void paymentPageClosed();

    // The steps, for the page's own use and its tests.
    QCoro::Task<void> _load();
    QCoro::Task<void> _loadRenewalPrice();
    QCoro::Task<void> _previewTariff(QString id);
    QCoro::Task<void> _refreshQuote();
    QCoro::Task<void> _confirm(SubscriptionPaymentMethod method);
    QCoro::Task<void> _refreshBalance();
    QCoro::Task<void> _openPayment(SubscriptionCheckoutResponse checkout);
    void _select(const QString &key);
    std::optional<SubscriptionPurchase> _basket() const;
    void _closeQuote();
    bool _backFromQuote();
    bool _showRenewal() const;
    bool _busy() const;
    bool _canPayFromBalance(const std::optional<SubscriptionPurchasePreview> &preview) const;
    // The methods offered now: the balance first when it covers the quote, then the
    // configuration's, unless a rouble quote below 1 leaves only the balance.
    QList<SubscriptionPaymentMethod> _paymentMethods() const;
    // The server's own words for a failure where it gave some, else the generic text.
    QString _message(const std::exception_ptr &error) const;
    SubscriptionCheckoutController *_checkout() const { return m_checkout.get(); }
    const std::optional<QString> &_selection() const { return m_selection; }
    bool _quoteStale() const { return m_quoteStale; }
    bool _amountInvalid() const { return m_amountInvalid; }

signals:
    // The payment page is to be shown for this checkout (a SubscriptionCheckoutResponse).
    void paymentPageRequested(const QVariant &checkout);
    void paymentPageGone();

private:
    void installBackStep();
    void removeBackStep();
    std::optional<SubscriptionOptionProduct> offeredOption(const QString &kind, const QString &id) const;
    QList<SubscriptionOptionProduct> choiceOptions() const;
    const SubscriptionTariff *selectedTariff() const;
    QString noticeText() const;
    QString money(double amount, const QString &currency) const;
    QVariantMap choiceView() const;
    QVariantMap quoteView() const;
    QVariantList methodsView(const QList<SubscriptionPaymentMethod> &methods) const;
    void makeController(const QString &accountId);
    QCoro::Task<SubscriptionPurchasePreview> loadQuote(SubscriptionPurchase purchase);

    SubscriptionShop41Page m_page;
    bool m_started = false;
    std::function<bool()> m_backStep;

    bool m_loading = true;
    bool m_purchasesEnabled = false;
    std::exception_ptr m_error;
    std::optional<SubscriptionPublicConfig> m_config;
    QList<SubscriptionTariff> m_tariffs;
    std::optional<QList<SubscriptionOptionProduct>> m_catalogOptions;
    std::optional<SubscriptionOptionContext> m_optionContext;
    std::unique_ptr<SubscriptionCheckoutController> m_checkout;
    std::optional<QString> m_selection;
    bool m_selectionUnavailable = false;
    bool m_changingTariff = false;
    TextFieldController *m_promo;
    TextFieldController *m_amount;
    bool m_amountInvalid = false;
    bool m_quoteStale = false;
    std::optional<double> m_balance;
    bool m_confirming = false;
    bool m_renewIncludeExtras = true;
    bool m_renewalHasExtras = false;
    bool m_renewalLoading = false;
    bool m_renewalUnavailable = false;
    std::optional<SubscriptionPurchasePreview> m_renewalQuote;
    std::exception_ptr m_renewalError;
    // Cleared when the page goes, so that a step resuming afterwards stops.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace mirvo
