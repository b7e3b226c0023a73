/*
 * Loads the data of one billing form and turns it into the map that QML lays out. start() stores
 * the page's settings and calls load(), whose coroutine fills the members; view() builds its map
 * anew from them at each read. m_loading covers both a load and a renewal change, so the two never
 * overlap. Coroutines that use members after an await take a copy of m_alive first and stop once
 * it turns false. Choosing an offer opens a shop inside the page, and closing that shop loads the
 * page again.
 */
#include "features/v41/shop/subscription_billing41_page.h"

#include "core/detached_task.h"
#include "core/errors.h"
#include "data/api_client.h"
#include "domain/subscription_purchase_policy.h"
#include "features/v41/home/home41_rules.h"
#include "features/v41/shop/settled_task.h"
#include "features/v41/shop/subscription_payment_label.h"
#include "features/v41/shop/subscription_pickers41.h"
#include "features/v41/shop/subscription_pickers41_model.h"
#include "features/v41/shop/subscription_shop41_page.h"

#include <QVariantList>

#include <algorithm>
#include <array>
#include <cmath>

namespace mirvo {

namespace {

struct KindSection {
    const char *kind;
    const char16_t *english;
    const char16_t *russian;
};

// The order of this table is the order of the groups on the page; `kind` is compared with the
// option's kind as it stands, case included.
constexpr std::array<KindSection, 3> kindSections {{
    {"devices", u"Devices", u"Устройства"},
    {"traffic", u"Traffic", u"Трафик"},
    {"servers", u"Servers", u"Серверы"},
}};

// An option of another kind gets no group in optionsView(), so it must not count as an active one
// there.
bool knownKind(const QString &kind)
{
    return std::any_of(kindSections.cbegin(), kindSections.cend(), [&](const KindSection &s) { return kind == QLatin1String(s.kind); });
}

} // namespace

SubscriptionBilling41PageState::SubscriptionBilling41PageState(QObject *parent) : BilingualState(parent) { }

// A coroutine still waiting holds its own share of the flag, so it can read false after the
// members are gone.
SubscriptionBilling41PageState::~SubscriptionBilling41PageState()
{
    *m_alive = false;
}

void SubscriptionBilling41PageState::start(SubscriptionBilling41Page page)
{
    if (m_started)
        return;
    m_page = std::move(page);
    if (!m_page.purchasesEnabled)
        m_page.purchasesEnabled = &SubscriptionPurchasePolicy::enabled;
    if (!m_page.clock)
        m_page.clock = Clock::system();
    m_started = true;
    notify();
    load();
}

void SubscriptionBilling41PageState::load()
{
    if (m_started)
        runDetached(_load(), "loading the billing page");
}

QCoro::Task<void> SubscriptionBilling41PageState::_load()
{
    // A load asked for while another load or a renewal change runs is dropped, not queued.
    if (m_loading || !m_page.api)
        co_return;
    const auto alive = m_alive;
    ApiClient *api = m_page.api;
    const QString token = m_page.token;
    m_loading = true;
    // Only the error goes: the data of the last load stays, so a failed reload still leaves it in
    // the view.
    m_error = nullptr;
    notify();
    try {
        if (m_page.paymentHistoryMode) {
            auto paymentsCall = api->subscriptionPayments(token);
            QList<SubscriptionPayment> payments = co_await paymentsCall;
            if (*alive)
                m_payments = std::move(payments);
        } else {
            // QCoro tasks start at once, so both calls are under way before the first await;
            // settle() holds a failure back until both have ended.
            auto profileCall = settle(api->me(token));
            std::optional<QCoro::Task<Settled<SubscriptionOptionInventory>>> inventoryCall;
            if (!m_page.billingMode)
                inventoryCall.emplace(settle(api->subscriptionOptionInventory(token)));
            const bool purchasesEnabled = m_page.purchasesEnabled();
            Settled<Json> profile = co_await std::move(profileCall);
            Settled<SubscriptionOptionInventory> inventory;
            // The billing form makes no inventory call; this empty value keeps take() from
            // dereferencing an empty optional.
            inventory.value.emplace();
            if (inventoryCall) {
                Settled<SubscriptionOptionInventory> answered = co_await std::move(*inventoryCall);
                inventory = std::move(answered);
            }
            if (!*alive)
                co_return;
            // Nothing is stored unless both calls succeeded; when both failed, the profile's
            // failure is the one kept.
            if (const std::exception_ptr first = firstFailure(profile, inventory))
                std::rethrow_exception(first);
            m_profile = profile.take();
            const SubscriptionOptionInventory options = inventory.take();
            m_options = options.items;
            m_scheduledOptions = options.scheduledItems;
            m_purchasesEnabled = purchasesEnabled;
            // The paid options can be shown now, while the offers are still loading.
            notify();
            if (m_page.optionsMode)
                co_await loadOffers();
        }
    } catch (...) {
        if (*alive)
            m_error = std::current_exception();
    }
    if (!*alive)
        co_return;
    m_loading = false;
    notify();
}

// The offers' own failure stays inside: what is paid stays on screen.
QCoro::Task<void> SubscriptionBilling41PageState::loadOffers()
{
    const auto alive = m_alive;
    ApiClient *api = m_page.api;
    const QString token = m_page.token;
    std::exception_ptr failure;
    try {
        auto configCall = settle(api->subscriptionPublicConfig(token));
        auto subscriptionCall = settle(api->subscription(token));
        Settled<SubscriptionPublicConfig> config = co_await std::move(configCall);
        Settled<Json> subscription = co_await std::move(subscriptionCall);
        if (!*alive)
            co_return;
        if (const std::exception_ptr first = firstFailure(config, subscription))
            std::rethrow_exception(first);
        m_config = config.take();
        m_optionContext = SubscriptionOptionContext::fromJson(*subscription.value, m_page.clock->nowUtc());
        m_offersError = nullptr;
        // Offers come from one of two places: the catalog when the config turns selection on,
        // otherwise the config's own sellOptions, which _offered() filters.
        if (m_config->subscriptionOptionSelectionEnabled) {
            auto catalogCall = api->subscriptionOptionCatalog(token);
            const SubscriptionOptionCatalog catalog = co_await catalogCall;
            if (!*alive)
                co_return;
            // Thrown so that the catch below clears the offers and optionsView() reports
            // offersError instead of a list.
            if (catalog.historySyncRequired)
                throw StateError(QStringLiteral("Option history requires sync"));
            m_offers = selectableOptionProducts(catalog);
        } else {
            // A catalog from an earlier load would otherwise keep winning in _offered().
            m_offers.reset();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !*alive)
        co_return;
    // All three go together, so offers from an earlier load cannot be picked next to the error.
    m_config.reset();
    m_offers.reset();
    m_optionContext.reset();
    m_offersError = failure;
}

QList<SubscriptionOptionProduct> SubscriptionBilling41PageState::_offered() const
{
    // A catalog that came back empty still counts: the result is no offers, not a fall back to the
    // config.
    if (m_offers)
        return *m_offers;
    QList<SubscriptionOptionProduct> offered;
    if (!m_config || !m_optionContext || m_error || m_offersError)
        return offered;
    for (const SubscriptionOptionProduct &product : m_config->sellOptions)
        if (product.availableFor(*m_optionContext))
            offered.append(product);
    return offered;
}

void SubscriptionBilling41PageState::toggleRenewal(int index)
{
    // The index comes from a row of view(), and the list may have shrunk since.
    if (index < 0 || index >= m_options.size())
        return;
    // Copied, because a load may replace m_options while the user is being asked.
    const SubscriptionOption option = m_options[index];
    runDetached(_change(option, !option.renewEnabled.value_or(false)), "changing an option's renewal");
}

QCoro::Task<bool> SubscriptionBilling41PageState::_confirm(QString text)
{
    // With no way to ask, the answer is no, so the renewal stays as it is.
    if (!m_page.confirm)
        co_return false;
    ShellDialog dialog;
    dialog.text = std::move(text);
    dialog.cancelLabel = tr2(u"Cancel", u"Отмена");
    dialog.confirmLabel = tr2(u"Confirm", u"Подтвердить");
    auto asked = m_page.confirm(dialog);
    const bool answer = co_await asked;
    co_return answer;
}

// Turning renewal off works even when purchases are disabled; only turning it on needs them. The
// user is asked first, and the option the server sends back, not the requested value, replaces the
// held one.
QCoro::Task<void> SubscriptionBilling41PageState::_change(SubscriptionOption option, bool enabled)
{
    if (m_loading || (enabled && !m_purchasesEnabled) || !m_page.api)
        co_return;
    const auto alive = m_alive;
    auto asked = _confirm(tr2(u"The option stays available until its paid date. Change its renewal?",
        u"Опция останется доступна до оплаченной даты. Изменить её продление?"));
    const bool confirmed = co_await asked;
    // m_loading is still false while the dialog is open, so a load can start in between; hence the
    // second check.
    if (!confirmed || !*alive || m_loading)
        co_return;
    m_loading = true;
    m_error = nullptr;
    notify();
    try {
        auto changeCall = m_page.api->setSubscriptionOptionRenewal(enabled, option.id, m_page.token);
        const SubscriptionOption changed = co_await changeCall;
        if (*alive)
            for (SubscriptionOption &held : m_options)
                if (held.id == changed.id)
                    held = changed;
    } catch (...) {
        if (*alive)
            m_error = std::current_exception();
    }
    if (!*alive)
        co_return;
    m_loading = false;
    notify();
}

void SubscriptionBilling41PageState::chooseOption(const QVariant &product)
{
    // QML hands over a plain QVariant, so a value of another type is turned away before the
    // conversion.
    if (m_loading || !product.canConvert<SubscriptionOptionProduct>())
        return;
    m_selectedProduct = product.value<SubscriptionOptionProduct>();
    notify();
}

void SubscriptionBilling41PageState::closeShop()
{
    if (!m_selectedProduct)
        return;
    m_selectedProduct.reset();
    notify();
    // A purchase in the shop may have changed the paid options, so they are fetched again.
    load();
}

void SubscriptionBilling41PageState::topUp()
{
    if (!m_loading && m_page.onTopUp)
        m_page.onTopUp();
}

void SubscriptionBilling41PageState::startOptionShop(SubscriptionShop41PageState *shop)
{
    if (!shop || !m_selectedProduct)
        return;
    shop->setRussian(russian());
    shop->start({.api = m_page.api,
        .token = m_page.token,
        .optionMode = true,
        .option = m_selectedProduct,
        .onPaid = m_page.onPaid,
        .purchasesEnabled = m_page.purchasesEnabled,
        .clock = m_page.clock});
}

// Keys: form ("paymentHistory", "billing", "options"), loading, error, payments [{title, amount,
// status, date, id}], noPayments, profile (the balance and options forms' content shows),
// balance, topUp, shop ("" or the chosen option's kind and id), and the options form's
// optionsView keys.
QVariantMap SubscriptionBilling41PageState::view() const
{
    QVariantMap v;
    // Payment history wins over billing, and with neither flag set the form is options.
    v[QStringLiteral("form")] = m_page.paymentHistoryMode ? QStringLiteral("paymentHistory")
        : m_page.billingMode                              ? QStringLiteral("billing")
                                                          : QStringLiteral("options");
    v[QStringLiteral("loading")] = m_loading;
    v[QStringLiteral("error")] = m_error ? shop41ErrorText(m_error, russian()) : QString();
    v[QStringLiteral("shop")] = m_selectedProduct ? m_selectedProduct->kind + u':' + m_selectedProduct->id : QString();
    if (m_page.paymentHistoryMode) {
        v[QStringLiteral("payments")] = paymentsView();
        v[QStringLiteral("noPayments")] = m_payments.isEmpty() && !m_loading && !m_error;
        return v;
    }
    v[QStringLiteral("profile")] = m_profile.has_value();
    // Until a profile has loaded, the keys below are absent from the map, not empty.
    if (!m_profile)
        return v;
    if (m_page.billingMode) {
        const Json *balance = m_profile->is_object() ? jsonMember(*m_profile, "balance") : nullptr;
        QString currency = QStringLiteral("RUB");
        if (const Json *preferred = m_profile->is_object() ? jsonMember(*m_profile, "preferredCurrency") : nullptr;
            preferred && preferred->is_string() && !preferred->get<std::string>().empty())
            currency = fromStdString(preferred->get<std::string>());
        else if (m_config)
            currency = m_config->defaultCurrency;
        // A balance that is missing or not a finite number shows as a dash, so it cannot be
        // mistaken for zero.
        v[QStringLiteral("balance")] = balance && balance->is_number() && std::isfinite(balance->get<double>())
            ? money41(balance->get<double>(), currency, moneyLocale41(russian()), 2)
            : QStringLiteral("—");
        v[QStringLiteral("topUp")] = m_purchasesEnabled;
        return v;
    }
    v.insert(optionsView());
    return v;
}

QVariantList SubscriptionBilling41PageState::paymentsView() const
{
    QVariantList list;
    for (const SubscriptionPayment &payment : m_payments) {
        QVariantMap card;
        card[QStringLiteral("title")] = payment.description.isEmpty() ? tr2(u"Payment history", u"История платежей") : payment.description;
        // An amount of 149.5 in RUB gives "149.50 RUB".
        card[QStringLiteral("amount")] = QString::number(payment.amount, 'f', 2) + u' ' + payment.currency;
        card[QStringLiteral("status")] = subscriptionPaymentLabel(payment, russian());
        card[QStringLiteral("date")] = payment.createdAt ? format41Date(*payment.createdAt) : QString();
        card[QStringLiteral("id")] = payment.id;
        list.append(card);
    }
    return list;
}

// Keys: noActive, groups [{title, rows: [{index, name, subtitle, button, enabled}]}], scheduled
// [{name, lines}], add (the purchase section shows), offersError, noOffers, offers.
QVariantMap SubscriptionBilling41PageState::optionsView() const
{
    QVariantMap v;
    const QString paidUntil = tr2(u"Paid until", u"Оплачено до") + QStringLiteral(": ");
    const bool anyKnown = std::any_of(m_options.cbegin(), m_options.cend(), [](const SubscriptionOption &o) { return knownKind(o.kind); });
    v[QStringLiteral("noActive")] = !anyKnown && !m_error;
    QVariantList groups;
    for (const KindSection &section : kindSections) {
        QVariantList rows;
        for (qsizetype i = 0; i < m_options.size(); ++i) {
            const SubscriptionOption &option = m_options[i];
            if (option.kind != QLatin1String(section.kind))
                continue;
            // An unknown renewal state reads as off here, but `enabled` below also requires
            // has_value(), so such a row's button stays disabled. Restoring a renewal needs
            // purchases enabled, the same rule as in _change().
            const bool renewing = option.renewEnabled.value_or(false);
            // `index` is the position in m_options, not in the group, since toggleRenewal() looks
            // it up there: with a traffic option first and a devices option second, the Devices
            // group comes first but its row has index 1.
            rows.append(QVariantMap {{QStringLiteral("index"), int(i)}, {QStringLiteral("name"), option.name},
                {QStringLiteral("subtitle"), option.paidUntil ? paidUntil + format41Date(*option.paidUntil) : QString()},
                {QStringLiteral("button"),
                    renewing ? tr2(u"Turn off renewal", u"Отключить продление") : tr2(u"Restore renewal", u"Восстановить продление")},
                {QStringLiteral("enabled"),
                    !m_loading && option.renewEnabled.has_value() && (renewing || m_purchasesEnabled)}});
        }
        if (!rows.isEmpty())
            groups.append(QVariantMap {{QStringLiteral("title"), tr2(section.english, section.russian)}, {QStringLiteral("rows"), rows}});
    }
    v[QStringLiteral("groups")] = groups;
    QVariantList scheduled;
    for (const SubscriptionOption &option : m_scheduledOptions) {
        QStringList lines;
        if (option.startsAt)
            lines.append(tr2(u"Starts on", u"Начало действия") + QStringLiteral(": ") + format41Date(*option.startsAt));
        if (option.paidUntil)
            lines.append(paidUntil + format41Date(*option.paidUntil));
        scheduled.append(QVariantMap {{QStringLiteral("name"), option.name}, {QStringLiteral("lines"), lines.join(u'\n')}});
    }
    v[QStringLiteral("scheduled")] = scheduled;
    v[QStringLiteral("add")] = m_purchasesEnabled;
    const QList<SubscriptionOptionProduct> offered = _offered();
    v[QStringLiteral("offersError")] = bool(m_offersError);
    // An empty list counts as "no offers" only once loading is over and no offers error is held.
    v[QStringLiteral("noOffers")] = !m_offersError && offered.isEmpty() && !m_loading;
    v[QStringLiteral("offers")] = QVariant::fromValue(offered);
    return v;
}

} // namespace mirvo
