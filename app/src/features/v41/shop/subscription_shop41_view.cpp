// What the shop page shows, as one map its QML lays out.
#include "features/v41/shop/subscription_shop41_page.h"

#include "features/v41/home/home41_rules.h"
#include "features/v41/shop/subscription_payment_label.h"
#include "features/v41/shop/subscription_pickers41.h"
#include "features/v41/shop/subscription_pickers41_model.h"

#include <QVariantList>

#include <cmath>

namespace mirvo {

namespace {

QVariantMap row(const QString &title, const QString &value)
{
    return {{QStringLiteral("title"), title}, {QStringLiteral("value"), value}};
}

QString methodIcon(SubscriptionPaymentProvider provider)
{
    switch (provider) {
    case SubscriptionPaymentProvider::balance:
        return QStringLiteral("wallet");
    case SubscriptionPaymentProvider::cryptopay:
    case SubscriptionPaymentProvider::heleket:
        return QStringLiteral("crypto");
    case SubscriptionPaymentProvider::platega:
        return QStringLiteral("qr");
    default:
        return QStringLiteral("card");
    }
}

} // namespace

QString SubscriptionShop41PageState::money(double amount, const QString &currency) const
{
    return money41(amount, currency, moneyLocale41(russian()));
}

QVariantList SubscriptionShop41PageState::methodsView(const QList<SubscriptionPaymentMethod> &methods) const
{
    QVariantList list;
    for (const SubscriptionPaymentMethod &method : methods)
        list.append(QVariantMap {{QStringLiteral("label"), method.label}, {QStringLiteral("icon"), methodIcon(method.provider)}});
    return list;
}

// Keys: frame ("loading", "error", "content", "unavailable"), errorText, busy, optionHeader,
// unavailable, notice, support, body ("topUp", "result", "choice", "quote"), choice, quote,
// methods [{label, icon}], methodsEnabled, amountLabel, amountInvalid, result {label, amount,
// id}, back (the page's own Back under a quote).
QVariantMap SubscriptionShop41PageState::view() const
{
    QVariantMap v;
    const SubscriptionCheckoutController *c = m_checkout.get();
    QString frame;
    if (m_loading)
        frame = QStringLiteral("loading");
    else if (!m_purchasesEnabled && !m_error)
        frame = QStringLiteral("unavailable");
    else
        frame = c ? QStringLiteral("content") : QStringLiteral("error");
    v[QStringLiteral("frame")] = frame;
    v[QStringLiteral("errorText")] = m_error ? _message(m_error) : QString();
    if (frame != u"content")
        return v;

    const bool busy = _busy();
    v[QStringLiteral("busy")] = busy;
    if (m_page.optionMode && m_selection && m_selection->startsWith(QStringLiteral("option:"))) {
        QString header = tr2(u"Options", u"Опции");
        const QList<SubscriptionOptionProduct> products = choiceOptions();
        for (const SubscriptionOptionProduct &product : products)
            if (QStringLiteral("option:") + product.kind + u':' + product.id == *m_selection)
                header = product.name;
        v[QStringLiteral("optionHeader")] = header;
    }
    if (m_selectionUnavailable)
        v[QStringLiteral("unavailable")] = m_page.optionMode
            ? tr2(u"This option is no longer available for the current plan. Choose another.",
                  u"Эта опция больше недоступна для текущего тарифа. Выберите другую.")
            : tr2(u"The selected plan is no longer available. Choose another plan.",
                  u"Выбранный тариф больше недоступен. Выберите другой.");
    const QString notice = noticeText();
    v[QStringLiteral("notice")] = notice;
    const bool review = (c->payment() && c->payment()->requiresReview()) || c->errorCode() == u"FULFILLMENT_REVIEW_REQUIRED";
    v[QStringLiteral("support")] = review && bool(m_page.onSupport);

    const QList<SubscriptionPaymentMethod> methods = _paymentMethods();
    v[QStringLiteral("methods")] = methodsView(methods);
    QString body;
    if (m_page.topUpMode && !c->payment()) {
        body = QStringLiteral("topUp");
        v[QStringLiteral("methodsEnabled")] = !busy;
        const QString currency = m_config ? m_config->defaultCurrency : QStringLiteral("RUB");
        v[QStringLiteral("amountLabel")] = tr2(u"Top-up amount · ", u"Сумма пополнения · ") + currency;
        v[QStringLiteral("amountInvalid")] = m_amountInvalid;
    } else if (c->payment()) {
        body = QStringLiteral("result");
        const SubscriptionPayment &payment = *c->payment();
        v[QStringLiteral("result")] = QVariantMap {{QStringLiteral("label"), subscriptionPaymentLabel(payment, russian())},
            {QStringLiteral("amount"), money(payment.amount, payment.currency)}, {QStringLiteral("id"), payment.id}};
    } else if (!c->preview()) {
        body = QStringLiteral("choice");
        QVariantMap choice = choiceView();
        // The notice above already says the quote expired when the server said so.
        choice[QStringLiteral("expired")] = c->quoteExpired() && notice.isEmpty();
        v[QStringLiteral("choice")] = choice;
    } else {
        body = QStringLiteral("quote");
        v[QStringLiteral("quote")] = quoteView();
        v[QStringLiteral("methodsEnabled")] = !busy && !m_quoteStale;
        v[QStringLiteral("back")] = !m_page.nav;
    }
    v[QStringLiteral("body")] = body;
    return v;
}

QVariantMap SubscriptionShop41PageState::choiceView() const
{
    QVariantMap v;
    const bool busy = _busy();
    v[QStringLiteral("optionMode")] = m_page.optionMode;
    if (m_page.optionMode) {
        v[QStringLiteral("options")] = QVariant::fromValue(choiceOptions());
        return v;
    }
    if (m_renewalUnavailable)
        v[QStringLiteral("renewalRefused")] = _message(m_renewalError);
    const bool renewal = _showRenewal();
    if (renewal) {
        QVariantMap card;
        card[QStringLiteral("price")] = m_renewalQuote ? money(m_renewalQuote->amount, m_renewalQuote->currency) : QString();
        card[QStringLiteral("extras")] = m_renewalHasExtras;
        card[QStringLiteral("extrasTitle")]
            = m_renewIncludeExtras ? tr2(u"With options", u"С опциями") : tr2(u"Without options", u"Без опций");
        card[QStringLiteral("includeExtras")] = m_renewIncludeExtras;
        card[QStringLiteral("extrasEnabled")] = !busy && !m_renewalLoading;
        card[QStringLiteral("loading")] = m_renewalLoading;
        card[QStringLiteral("error")] = m_renewalError ? _message(m_renewalError) : QString();
        card[QStringLiteral("renewEnabled")] = !busy && m_renewalQuote.has_value();
        v[QStringLiteral("renewal")] = card;
    }
    v[QStringLiteral("noOffers")] = m_tariffs.isEmpty() && !renewal;
    v[QStringLiteral("tariffsShown")] = !m_tariffs.isEmpty();
    v[QStringLiteral("changeRow")] = renewal;
    v[QStringLiteral("changing")] = m_changingTariff;
    v[QStringLiteral("picker")] = !m_tariffs.isEmpty() && (!renewal || m_changingTariff);
    v[QStringLiteral("tariffs")] = QVariant::fromValue(m_tariffs);
    const SubscriptionTariff *selected = selectedTariff();
    v[QStringLiteral("selectedId")] = selected ? selected->id : QString();
    return v;
}

QVariantMap SubscriptionShop41PageState::quoteView() const
{
    QVariantMap v;
    const SubscriptionPurchasePreview &quote = *m_checkout->preview();
    const bool renewal = m_selection == QStringLiteral("renew");
    const SubscriptionTariff *tariff = selectedTariff();
    if (renewal || tariff) {
        v[QStringLiteral("title")] = renewal ? tr2(u"Renew current plan", u"Продлить текущий тариф") : tariff->name;
        v[QStringLiteral("icon")] = renewal ? QStringLiteral("refresh") : QStringLiteral("card");
        if (tariff && !tariff->trafficLimitBytes && tariff->deviceLimit)
            v[QStringLiteral("subtitle")] = QString::number(*tariff->deviceLimit) + tr2(u" devices", u" устр.");
    }
    v[QStringLiteral("promo")] = renewal || (tariff && !tariff->promoCodesDisabled);
    v[QStringLiteral("promoEnabled")] = !_busy();
    v[QStringLiteral("stale")] = m_quoteStale;

    QVariantList rows;
    if (quote.tariffAmount)
        rows.append(row(tr2(u"Plan", u"Тариф"), money(*quote.tariffAmount, quote.currency)));
    if (quote.extrasAmount && *quote.extrasAmount > 0)
        rows.append(row(tr2(u"Options", u"Опции"), money(*quote.extrasAmount, quote.currency)));
    if (quote.discountAmount && *quote.discountAmount != 0)
        rows.append(row(tr2(u"Discount", u"Скидка"), QStringLiteral("−") + money(std::abs(*quote.discountAmount), quote.currency)));
    rows.append(row(tr2(u"Total", u"К оплате"), money(quote.amount, quote.currency)));
    if (quote.paidUntil)
        rows.append(row(tr2(u"Paid until", u"Оплачено до"), format41Date(*quote.paidUntil)));
    v[QStringLiteral("rows")] = rows;
    if (quote.daysLeft)
        v[QStringLiteral("daysLeft")] = russian() ? QStringLiteral("ещё %1 дн.").arg(*quote.daysLeft)
                                                  : QStringLiteral("%1 days left").arg(*quote.daysLeft);
    v[QStringLiteral("warnings")] = quote.warnings;
    return v;
}

} // namespace mirvo
