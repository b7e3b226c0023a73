// The shop page's payment step: the methods under a quote, their confirmation, the balance, the
// top-up amount, the payment page and the notice of how it ended.
#include "features/v41/shop/subscription_shop41_page.h"

#include "core/detached_task.h"
#include "core/json.h"
#include "core/signal_wait.h"
#include "data/api_client.h"
#include "features/v41/shop/subscription_payment_browser.h"

#include <QLocale>

#include <cmath>

namespace mirvo {

namespace {

const QString reviewCode = QStringLiteral("FULFILLMENT_REVIEW_REQUIRED");

// The amount typed in the top-up field, with a comma or a point before the decimals; none when
// it is not a number.
std::optional<double> typedAmount(const QString &text)
{
    QString normal = text.trimmed();
    normal.replace(u',', u'.');
    bool ok = false;
    const double amount = QLocale::c().toDouble(normal, &ok);
    if (!ok || !std::isfinite(amount))
        return std::nullopt;
    return amount;
}

} // namespace

bool SubscriptionShop41PageState::_canPayFromBalance(const std::optional<SubscriptionPurchasePreview> &preview) const
{
    return !m_page.topUpMode && preview && m_balance && *m_balance >= preview->amount;
}

QList<SubscriptionPaymentMethod> SubscriptionShop41PageState::_paymentMethods() const
{
    QList<SubscriptionPaymentMethod> methods;
    const std::optional<SubscriptionPurchasePreview> preview
        = m_checkout ? m_checkout->preview() : std::optional<SubscriptionPurchasePreview> {};
    if (_canPayFromBalance(preview)) {
        SubscriptionPaymentMethod balance;
        balance.provider = SubscriptionPaymentProvider::balance;
        balance.label = tr2(u"Account balance", u"С баланса");
        methods.append(balance);
    }
    // Providers take no rouble payment below 1: such a quote is paid from the balance or not at all.
    const bool balanceOnly = preview && preview->currency == u"RUB" && preview->amount < 1;
    if (!balanceOnly && m_config)
        methods += m_config->paymentMethods;
    return methods;
}

void SubscriptionShop41PageState::pay(int index)
{
    const QList<SubscriptionPaymentMethod> methods = _paymentMethods();
    if (index >= 0 && index < methods.size())
        runDetached(_confirm(methods[index]), "confirming a payment");
}

QCoro::Task<void> SubscriptionShop41PageState::_refreshBalance()
{
    const auto alive = m_alive;
    std::optional<double> balance;
    try {
        auto pending = m_page.api->me(m_page.token);
        const Json profile = co_await pending;
        const Json *value = profile.is_object() ? jsonMember(profile, "balance") : nullptr;
        if (value && value->is_number() && std::isfinite(value->get<double>()))
            balance = value->get<double>();
    } catch (...) {
    }
    if (!*alive)
        co_return;
    m_balance = balance;
    notify();
}

QCoro::Task<void> SubscriptionShop41PageState::_confirm(SubscriptionPaymentMethod method)
{
    if (m_confirming || m_quoteStale || !m_checkout || m_checkout->busy() || !m_page.api)
        co_return;
    const auto alive = m_alive;
    SubscriptionCheckoutController *checkout = m_checkout.get();
    m_confirming = true;
    m_error = nullptr;
    notify();
    std::exception_ptr failure;
    std::optional<SubscriptionCheckoutResponse> page;
    try {
        // Methods come and go on the server: the choice is checked against what it offers now.
        auto configCall = m_page.api->subscriptionPublicConfig(m_page.token);
        SubscriptionPublicConfig config = co_await configCall;
        if (!*alive)
            co_return;
        m_config = config;
        notify();
        bool go = true;
        if (method.provider != SubscriptionPaymentProvider::balance) {
            go = config.paymentMethods.contains(method);
        } else {
            co_await _refreshBalance();
            if (!*alive)
                co_return;
            go = _canPayFromBalance(checkout->preview());
        }
        if (go && m_page.topUpMode) {
            const std::optional<double> amount = typedAmount(m_amount->text());
            const bool belowMinimum = amount && config.defaultCurrency == u"RUB" && config.minTopupRub
                && *amount < *config.minTopupRub;
            if (!amount || *amount <= 0 || belowMinimum) {
                m_amountInvalid = true;
                go = false;
            } else {
                co_await checkout->topUp(*amount, config.defaultCurrency, method.methodId, method.paymentType, method.provider);
            }
        } else if (go) {
            co_await checkout->confirm(method.methodId, method.paymentType, method.provider);
        }
        if (!*alive)
            co_return;
        if (go && checkout->checkout())
            page = checkout->checkout();
        if (page)
            co_await _openPayment(*page);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (failure)
        m_error = failure;
    m_confirming = false;
    notify();
}

QCoro::Task<void> SubscriptionShop41PageState::_openPayment(SubscriptionCheckoutResponse checkout)
{
    const auto alive = m_alive;
    emit paymentPageRequested(QVariant::fromValue(checkout));
    co_await waitForSignal(this, &SubscriptionShop41PageState::paymentPageGone);
    if (!*alive)
        co_return;
    SubscriptionCheckoutController *controller = m_checkout.get();
    co_await controller->finishPayment();
}

void SubscriptionShop41PageState::paymentPageClosed()
{
    emit paymentPageGone();
}

void SubscriptionShop41PageState::amountEdited()
{
    if (!m_amountInvalid)
        return;
    m_amountInvalid = false;
    notify();
}

void SubscriptionShop41PageState::changeSelection()
{
    if (_busy())
        return;
    _closeQuote();
    if (_showRenewal()) {
        m_renewIncludeExtras = true;
        runDetached(_loadRenewalPrice(), "pricing the renewal");
    }
}

void SubscriptionShop41PageState::support()
{
    if (m_page.onSupport)
        m_page.onSupport();
}

QString SubscriptionShop41PageState::noticeText() const
{
    const SubscriptionCheckoutController *c = m_checkout.get();
    const bool shown = m_error || (c && (c->error() || c->unconfirmed()));
    if (!shown)
        return {};
    if (c && c->quoteExpired())
        return tr2(u"The price changed or the quote expired. Calculate again and confirm the new amount.",
            u"Цена изменилась или расчёт устарел. Рассчитайте стоимость заново и подтвердите сумму.");
    if (c && c->errorCode() == reviewCode)
        return tr2(u"Payment received, delivery needs review. Contact support with the payment ID.",
            u"Оплата принята, выдача требует проверки. Обратитесь в поддержку и укажите номер платежа.");
    if (c && c->unconfirmed())
        return tr2(u"Payment has not been confirmed yet. If you were charged, check your payment history before paying again.",
            u"Оплата пока не подтверждена. Если деньги списались, проверьте историю платежей перед новой оплатой.");
    return _message(m_error ? m_error : c->error());
}

} // namespace mirvo
