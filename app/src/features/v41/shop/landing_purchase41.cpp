/*
 * Takes a guest purchase from catalogue to paid order as a chain of coroutines on one QObject. The
 * constructor or a retry loads the catalogue and the purchase switch. Paying goes through a
 * wrapper that holds the busy flag, turns a thrown error into text and emits `changed`, so the
 * steps inside it only set fields. The payment step checks the e-mail, the switch and a fresh
 * catalogue before it creates the order, then shows the page and asks once for the status. The
 * object may be destroyed during a wait, so a QPointer is tested before instance members are
 * touched again.
 */
#include "features/v41/shop/landing_purchase41.h"

#include "core/detached_task.h"
#include "core/errors.h"
#include "core/signal_wait.h"
#include "data/api_client.h"
#include "data/http_client.h"
#include "features/v41/shop/subscription_pickers41.h"
#include "l10n/bilingual.h"

#include <QLocale>
#include <QRegularExpression>
#include <QVariantMap>

#include <algorithm>
#include <utility>

namespace mirvo {

namespace {

// Returns a pointer into `catalog`, valid only until that catalogue is replaced or destroyed; null
// when nothing is selected or the id is not listed.
const SubscriptionTariff *findTariff(const LandingCatalog &catalog, const std::optional<QString> &id)
{
    if (!id)
        return nullptr;
    for (const SubscriptionTariff &tariff : catalog.tariffs)
        if (tariff.id == *id)
            return &tariff;
    return nullptr;
}

QLocale guestMoneyLocale(bool russian)
{
    return russian ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale(QLocale::English, QLocale::UnitedStates);
}

} // namespace

// Works on a copy sorted by device limit, where a missing limit counts as 0. With limits and days
// of 3/90, 1/30 and 1/90 the result is the third; without it the result is 1/30, because the
// device count outranks the 90 days.
QString landingPreselectedTariff(const QList<SubscriptionTariff> &tariffs)
{
    QList<SubscriptionTariff> pool;
    for (const SubscriptionTariff &tariff : tariffs)
        if (!tariff.trafficLimitBytes)
            pool.append(tariff);
    if (pool.isEmpty())
        pool = tariffs;
    // The stable sort keeps catalogue order among equal limits, so the fallback at the end is the
    // one the catalogue lists first.
    std::stable_sort(pool.begin(), pool.end(), [](const SubscriptionTariff &a, const SubscriptionTariff &b) {
        return a.deviceLimit.value_or(0) < b.deviceLimit.value_or(0);
    });
    if (pool.isEmpty())
        return {};
    const qint64 fewest = pool.first().deviceLimit.value_or(0);
    for (const SubscriptionTariff &tariff : pool)
        if (tariff.deviceLimit.value_or(0) == fewest && tariff.durationDays == 90)
            return tariff.id;
    return pool.first().id;
}

bool landingEmailValid(const QString &trimmedEmail)
{
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("[^\\s@]+@[^\\s@]+\\.[^\\s@]+")));
    return form.match(trimmedEmail).hasMatch();
}

LandingPurchase41State::LandingPurchase41State(LandingPurchase41Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    // The coroutine starts inside the constructor, so its first `changed` goes out before anyone
    // can connect. That is why `_loading` already starts as true.
    runDetached(_load(), "loading the guest catalogue");
}

LandingPurchase41State::~LandingPurchase41State() = default;

QString LandingPurchase41State::tr2(const char16_t *english, const char16_t *russian) const
{
    return bilingual(m_services.russian, english, russian);
}

QString LandingPurchase41State::invalidEmailText() const
{
    return tr2(u"Enter an email such as name@example.com", u"Укажите почту в формате name@example.com");
}

QString LandingPurchase41State::notConfirmedText() const
{
    return tr2(u"Payment has not been confirmed yet. If you were charged, sign in with the email you used at checkout "
               u"and check your payment history.",
        u"Оплата пока не подтверждена. Если деньги списались, войдите с почтой, указанной при оплате, и проверьте "
        u"историю платежей.");
}

void LandingPurchase41State::setEmail(const QString &email)
{
    if (email == m_email)
        return;
    m_email = email;
    emit emailChanged();
}

QVariant LandingPurchase41State::tariffsValue() const
{
    return QVariant::fromValue(_catalog ? _catalog->tariffs : QList<SubscriptionTariff>());
}

QString LandingPurchase41State::price() const
{
    const SubscriptionTariff *tariff = _catalog ? findTariff(*_catalog, _selectedTariffId) : nullptr;
    if (!tariff)
        return {};
    return money41(tariff->price, tariff->currency, guestMoneyLocale(m_services.russian));
}

// A single method gives one button with "Pay " and the amount; several are told apart by their own
// labels. The amount part is empty when the selected tariff is not in the catalogue.
QVariantList LandingPurchase41State::payButtons() const
{
    QVariantList buttons;
    if (!_catalog)
        return buttons;
    const QString amount = price();
    for (const LandingMethod &method : _catalog->methods) {
        const QString label = _catalog->methods.size() == 1
            ? tr2(u"Pay ", u"Оплатить ") + amount
            : method.label + QStringLiteral(" · ") + amount;
        buttons.append(QVariantMap {{QStringLiteral("id"), method.id}, {QStringLiteral("label"), label}});
    }
    return buttons;
}

bool LandingPurchase41State::canPay() const
{
    return !_busy && _catalog && findTariff(*_catalog, _selectedTariffId);
}

QString LandingPurchase41State::successTitle() const
{
    if (_status && _status->result == u"balance")
        return tr2(u"Payment credited to your account balance", u"Оплата зачислена на баланс аккаунта");
    return tr2(u"Payment confirmed", u"Оплата подтверждена");
}

void LandingPurchase41State::retry()
{
    if (!_busy)
        runDetached(_load(), "loading the guest catalogue");
}

// The id is not looked up here; an unknown one leaves price() empty and canPay() false. Changes
// are refused while busy because _pay() reads the selection only after its first wait.
void LandingPurchase41State::selectTariff(const QString &id)
{
    if (_busy || id.isEmpty())
        return;
    _selectedTariffId = id;
    emit changed();
}

void LandingPurchase41State::pay(qint64 methodId)
{
    runDetached(_run([this, methodId] { return _pay(methodId); }), "paying as a guest");
}

void LandingPurchase41State::connectSubscription()
{
    runDetached(_run([this] { return _connect(); }), "connecting the bought subscription");
}

QCoro::Task<void> LandingPurchase41State::_connect()
{
    if (!_status || !_status->subscriptionUrl || !m_services.onConnectSubscription)
        co_return;
    const QPointer<LandingPurchase41State> alive(this);
    const QString url = *_status->subscriptionUrl;
    const bool present = co_await m_services.onConnectSubscription(url);
    // Clearing the status leaves the success view, and _run() emits the change afterwards. A false
    // answer keeps the view, so connecting can be tried again.
    if (present && alive)
        _status.reset();
}

void LandingPurchase41State::signIn()
{
    if (!_busy && m_services.onSignIn)
        m_services.onSignIn(m_email.trimmed());
}

void LandingPurchase41State::changeSelection()
{
    if (_busy)
        return;
    _status.reset();
    emit changed();
}

void LandingPurchase41State::paymentPageClosed()
{
    emit paymentPageClosedSignal();
}

// Members are assigned only after both answers have arrived, so a failed reload keeps the previous
// catalogue and selection and only sets the error.
QCoro::Task<void> LandingPurchase41State::_load()
{
    _loading = true;
    _error.reset();
    emit changed();
    const QPointer<LandingPurchase41State> alive(this);
    try {
        // Both tasks are created before either is awaited, so the two requests can overlap instead
        // of running one after the other.
        auto catalogTask = m_services.api->landingCatalog();
        auto policyTask = m_services.purchasesEnabled();
        LandingCatalog catalog = co_await catalogTask;
        const bool enabled = co_await policyTask;
        if (!alive)
            co_return;
        const QString preselected = landingPreselectedTariff(catalog.tariffs);
        _catalog = std::move(catalog);
        _purchasesEnabled = enabled;
        _selectedTariffId = preselected.isEmpty() ? std::nullopt : std::optional<QString>(preselected);
    } catch (...) {
        if (alive)
            _error = _message(std::current_exception());
    }
    if (!alive)
        co_return;
    _loading = false;
    emit changed();
}

// `action` is taken by value so that the callable lives in the coroutine frame across the wait. A
// call made while busy is dropped, not queued.
QCoro::Task<void> LandingPurchase41State::_run(std::function<QCoro::Task<void>()> action)
{
    if (_busy)
        co_return;
    // Set before the first suspension, so a second press that arrives during the wait finds the
    // flag already up.
    _busy = true;
    _error.reset();
    emit changed();
    const QPointer<LandingPurchase41State> alive(this);
    try {
        co_await action();
    } catch (...) {
        if (alive)
            _error = _message(std::current_exception());
    }
    if (!alive)
        co_return;
    _busy = false;
    emit changed();
}

// Runs inside _run(), which clears the old error first and emits `changed` at the end. Each early
// return therefore only has to leave its reason in `_error` or `_purchasesEnabled`.
QCoro::Task<void> LandingPurchase41State::_pay(qint64 methodId)
{
    if (_orderInFlight)
        co_return;
    const QPointer<LandingPurchase41State> alive(this);
    const QString email = m_email.trimmed();
    if (!landingEmailValid(email)) {
        _error = invalidEmailText();
        co_return;
    }
    const bool allowed = co_await m_services.purchasesEnabled();
    if (!alive)
        co_return;
    if (!allowed) {
        _purchasesEnabled = false;
        co_return;
    }
    if (!_catalog)
        co_return;
    const SubscriptionTariff *chosen = findTariff(*_catalog, _selectedTariffId);
    if (!chosen)
        co_return;
    // A copy, because `chosen` points into `_catalog`, which is replaced below. The copy holds the
    // price the user agreed to.
    const SubscriptionTariff before = *chosen;
    LandingCatalog fresh = co_await m_services.api->landingCatalog();
    if (!alive)
        co_return;
    // Stored before the checks, so when one of them stops the payment the page already shows the
    // new tariffs and prices.
    _catalog = std::move(fresh);
    if (_catalog->emailVerification) {
        _error = tr2(u"The service currently requires email verification before purchase. Sign in to continue.",
            u"Сервис сейчас требует подтверждения почты перед покупкой. Войдите в аккаунт, чтобы продолжить.");
        co_return;
    }
    const SubscriptionTariff *now = findTariff(*_catalog, before.id);
    const bool methodKnown = std::any_of(_catalog->methods.begin(), _catalog->methods.end(),
        [methodId](const LandingMethod &method) { return method.id == methodId; });
    if (!now || !methodKnown) {
        _error = tr2(u"The selected plan is no longer available. Choose another plan.",
            u"Выбранный тариф больше недоступен. Выберите другой.");
        co_return;
    }
    // If the button said 500 and the fresh catalogue says 550, no order is made; the user sees the
    // new amount and has to press again.
    if (now->price != before.price || now->currency != before.currency) {
        _error = tr2(u"The price changed or the quote expired. Calculate again and confirm the new amount.",
            u"Цена изменилась или расчёт устарел. Рассчитайте стоимость заново и подтвердите сумму.");
        co_return;
    }
    Json body = Json::object();
    body["email"] = toStdString(email);
    body["tariffId"] = toStdString(now->id);
    body["method"] = methodId;
    if (methodId == 100)
        body["yk"] = "redirect";
    // Asked again because the flag is shared by all instances and another one may have begun an
    // order during the waits above. Nothing suspends between this test and setting the flag.
    if (_orderInFlight)
        co_return;
    _orderInFlight = true;
    std::optional<LandingOrder> order;
    try {
        auto request = m_services.api->createLandingOrder(std::move(body));
        order = co_await request;
    } catch (const HttpClientError &error) {
        // Cleared before the `alive` test on every path: the flag is static, so leaving it set
        // after the page has gone would block guest orders until the program ends.
        _orderInFlight = false;
        if (!alive)
            co_return;
        const std::optional<int> status = error.response() ? error.statusCode() : std::nullopt;
        // No response or a 5xx leaves it unknown whether the order was created, so the text tells
        // the user to check the payment history. A 4xx is a definite refusal and is worded from
        // its error code.
        _error = !status || *status >= 500 ? notConfirmedText() : _message(std::current_exception());
        co_return;
    } catch (const FormatException &) {
        _orderInFlight = false;
        if (alive)
            _error = notConfirmedText();
        co_return;
    } catch (...) {
        _orderInFlight = false;
        throw;
    }
    _orderInFlight = false;
    if (!alive)
        co_return;
    const bool stillAllowed = co_await m_services.purchasesEnabled();
    if (!alive)
        co_return;
    if (!stillAllowed) {
        _purchasesEnabled = false;
        co_return;
    }
    // An order without a payment page goes straight to the status question.
    if (order->browserResponse().hasPaymentPage()) {
        co_await _open(*order);
        if (!alive)
            co_return;
    }
    // The order exists by now, so any failure here, even a lost connection, is reported as not
    // confirmed rather than through _message(), whose general text invites another try.
    try {
        auto ask = m_services.api->landingOrderStatus(order->token);
        const LandingOrderStatus status = co_await ask;
        if (!alive)
            co_return;
        if (status.paid())
            _status = status;
        else if (status.status == u"failed")
            _error = tr2(u"Payment failed", u"Платёж не прошёл");
        else
            _error = notConfirmedText();
    } catch (...) {
        if (alive)
            _error = notConfirmedText();
    }
}

QCoro::Task<void> LandingPurchase41State::_open(LandingOrder order)
{
    if (m_services.openPaymentPage) {
        co_await m_services.openPaymentPage(order.browserResponse(), order.token);
        co_return;
    }
    // The wait begins only after this emit returns, so paymentPageClosed() has to be called later,
    // not from within a directly connected handler.
    emit paymentPageRequested(QVariant::fromValue(order.browserResponse()), order.token);
    co_await waitForSignal(this, &LandingPurchase41State::paymentPageClosedSignal);
}

// Rethrows the stored exception to reach its type. Only an HTTP error whose JSON body has a string
// "error" yields a code; everything else leaves it empty and falls through to the general text at
// the end.
QString LandingPurchase41State::_message(const std::exception_ptr &error) const
{
    if (std::optional<QString> words = noServiceText(error, m_services.russian))
        return *words;
    QString code;
    try {
        std::rethrow_exception(error);
    } catch (const HttpClientError &http) {
        if (const std::optional<Json> body = apiErrorBody(http); body && body->is_object())
            if (const Json *value = jsonMember(*body, "error"); value && value->is_string())
                code = fromStdString(value->get<std::string>());
    } catch (...) {
    }
    if (code == u"invalid_email" || code == u"email_domain")
        return invalidEmailText();
    if (code == u"unknown_tariff" || code == u"invalid_method")
        return tr2(u"The selected plan is no longer available. Choose another plan.",
            u"Выбранный тариф больше недоступен. Выберите другой.");
    if (code == u"forbidden")
        return tr2(u"This account is blocked. Contact support.", u"Аккаунт заблокирован. Обратитесь в поддержку.");
    if (code == u"session_expired")
        return tr2(u"The service currently requires email verification before purchase. Sign in to continue.",
            u"Сервис сейчас требует подтверждения почты перед покупкой. Войдите в аккаунт, чтобы продолжить.");
    if (code == u"rate_limited")
        return tr2(u"Too many attempts. Wait and try again later.", u"Слишком много попыток. Подождите и повторите позже.");
    return tr2(u"Unable to complete this action. Check your connection and try again.",
        u"Не удалось завершить действие. Проверьте подключение и повторите.");
}

} // namespace mirvo
