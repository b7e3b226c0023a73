/*
 * Carries an account through a purchase or a top-up: quote, checkout request, payment page and
 * result. The public coroutines run between _begin() and _end(), which let one operation run at a
 * time per controller and keep its failure for errorMessage(). confirm() spends the quote of
 * loadPreview(), while topUp() needs none; both go through _submit(), which either opens a
 * checkout, to be closed by finishPayment(), or reads the payment at once. When the outcome of a
 * payment cannot be told, m_unconfirmed is set, separately from any error.
 */
#include "features/v41/shop/subscription_checkout_controller.h"

#include "core/errors.h"
#include "data/api_client.h"
#include "data/http_client.h"

#include <QRegularExpression>

namespace mirvo {

namespace {

// The panel's answer when the price it would charge is no longer the quoted one.
bool isPriceMismatch(const HttpClientError &error, const std::optional<Json> &body)
{
    // The whole message has to match: "Сумма не совпадает с ценой тарифа (ожидалось 299.5)"
    // counts, while the same text with other words around it stays an ordinary error.
    static const QRegularExpression mismatch(
        QRegularExpression::anchoredPattern(QStringLiteral("Сумма не совпадает с ценой (?:тарифа|опции) \\(ожидалось \\d+(?:\\.\\d+)?\\)")));
    if (error.statusCode() != 400 || !body)
        return false;
    const Json *message = jsonMember(*body, "message");
    return message && message->is_string() && mismatch.match(fromStdString(message->get<std::string>())).hasMatch();
}

std::optional<QString> errorCodeOf(const std::optional<Json> &body)
{
    const Json *code = body ? jsonMember(*body, "code") : nullptr;
    if (!code || !code->is_string())
        return std::nullopt;
    return fromStdString(code->get<std::string>());
}

// Takes the account off the in-flight list when the request is over, however it ended.
class SubmittingMark {
public:
    explicit SubmittingMark(QString accountId) : m_accountId(std::move(accountId))
    {
        SubscriptionCheckoutController::_submittingAccounts().insert(m_accountId);
    }
    ~SubmittingMark() { SubscriptionCheckoutController::_submittingAccounts().remove(m_accountId); }
    // A copy would take the account off the list when destroyed, with the request still running.
    SubmittingMark(const SubmittingMark &) = delete;
    SubmittingMark &operator=(const SubmittingMark &) = delete;

private:
    // Its own copy of the id, as the mark lives in a coroutine that may outlast the controller.
    QString m_accountId;
};

} // namespace

SubscriptionCheckoutController::SubscriptionCheckoutController(QString accountId, LoadQuote loadQuote,
    CreateCheckout createCheckout, LoadPayment loadPayment, OnPaid onPaid, std::shared_ptr<Clock> clock,
    QObject *parent)
    : QObject(parent), m_accountId(std::move(accountId)), m_loadQuote(std::move(loadQuote)),
      m_createCheckout(std::move(createCheckout)), m_loadPayment(std::move(loadPayment)), m_onPaid(std::move(onPaid)),
      m_clock(clock ? std::move(clock) : Clock::system())
{ }

SubscriptionCheckoutController::~SubscriptionCheckoutController()
{
    *m_alive = false;
}

// One set for the whole process, so two controllers of the same account cannot submit at the same
// time.
QSet<QString> &SubscriptionCheckoutController::_submittingAccounts()
{
    static QSet<QString> accounts;
    return accounts;
}

QString SubscriptionCheckoutController::errorMessage() const
{
    if (!m_error)
        return {};
    // Rethrowing is how the type behind an exception_ptr is found again, and with it the right
    // message.
    try {
        std::rethrow_exception(m_error);
    } catch (const AppError &e) {
        return e.message();
    } catch (const HttpClientError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

// A caller that gets true must reach _end(), or the controller stays busy and refuses further
// work.
bool SubscriptionCheckoutController::_begin()
{
    if (m_busy || m_disposed)
        return false;
    m_busy = true;
    m_error = nullptr;
    m_errorCode.reset();
    m_unconfirmed = false;
    _notify();
    return true;
}

void SubscriptionCheckoutController::_end(std::exception_ptr failure)
{
    if (failure && !m_disposed) {
        m_error = failure;
        try {
            std::rethrow_exception(failure);
        } catch (const HttpClientError &e) {
            // Only HTTP failures have a response body to take a code from; others leave
            // m_errorCode empty.
            m_errorCode = errorCodeOf(apiErrorBody(e));
        } catch (...) {
        }
    }
    m_busy = false;
    _notify();
}

void SubscriptionCheckoutController::_notify()
{
    if (!m_disposed)
        emit changed();
}

QCoro::Task<void> SubscriptionCheckoutController::loadPreview(SubscriptionPurchase purchase)
{
    if (!_begin())
        co_return;
    const auto alive = m_alive;
    std::exception_ptr failure;
    try {
        m_purchase = purchase;
        // Dropped before the request, so a failed quote leaves nothing that confirm() could still
        // submit.
        m_preview.reset();
        m_checkout.reset();
        m_payment.reset();
        m_quoteExpired = false;
        auto pending = m_loadQuote(std::move(purchase));
        const SubscriptionPurchasePreview preview = co_await pending;
        if (*alive)
            m_preview = preview;
    } catch (...) {
        failure = std::current_exception();
    }
    if (*alive)
        _end(failure);
}

QCoro::Task<void> SubscriptionCheckoutController::confirm(
    std::optional<qint64> methodId, std::optional<QString> paymentType, SubscriptionPaymentProvider provider)
{
    if (!_begin())
        co_return;
    const auto alive = m_alive;
    std::exception_ptr failure;
    try {
        if (m_checkout || !m_preview || !m_purchase)
            throw StateError(QStringLiteral("Checkout is not ready"));
        const QDateTime now = m_clock->nowUtc();
        // An expired quote sends no request and records no error; m_quoteExpired alone tells that
        // a new quote is needed.
        if (m_preview->expiredAt(now)) {
            m_quoteExpired = true;
            m_preview.reset();
        } else {
            const auto intent
                = SubscriptionCheckoutIntent::purchase(now, methodId, paymentType, *m_preview, provider, *m_purchase);
            co_await _submit(intent);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (*alive)
        _end(failure);
}

// No quote is involved, but an open checkout blocks the call; _submit() drops a held quote all the
// same.
QCoro::Task<void> SubscriptionCheckoutController::topUp(double amount, QString currency,
    std::optional<qint64> methodId, std::optional<QString> paymentType, SubscriptionPaymentProvider provider)
{
    if (!_begin())
        co_return;
    const auto alive = m_alive;
    std::exception_ptr failure;
    try {
        if (m_checkout)
            throw StateError(QStringLiteral("Checkout is already open"));
        const auto intent = SubscriptionCheckoutIntent::topUp(amount, currency, methodId, paymentType, provider);
        co_await _submit(intent);
    } catch (...) {
        failure = std::current_exception();
    }
    if (*alive)
        _end(failure);
}

QCoro::Task<void> SubscriptionCheckoutController::finishPayment()
{
    if (!_begin())
        co_return;
    const auto alive = m_alive;
    std::exception_ptr failure;
    try {
        // The id is copied out before the checkout goes; with no checkout open the call ends
        // without reading anything.
        const std::optional<QString> paymentId = m_checkout ? m_checkout->paymentId : std::nullopt;
        m_checkout.reset();
        if (paymentId)
            co_await _readResult(*paymentId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (*alive)
        _end(failure);
}

void SubscriptionCheckoutController::clearSelection()
{
    if (m_busy)
        return;
    m_preview.reset();
    m_purchase.reset();
    m_checkout.reset();
    m_payment.reset();
    m_error = nullptr;
    m_errorCode.reset();
    m_quoteExpired = false;
    m_unconfirmed = false;
    _notify();
}

void SubscriptionCheckoutController::dispose()
{
    // Requests already running go on to their end; from here on there are no signals, no stored
    // failures and no new operations.
    m_disposed = true;
}

QCoro::Task<void> SubscriptionCheckoutController::_submit(SubscriptionCheckoutIntent intent)
{
    // A second checkout of the account is refused before it touches anything, the running one's
    // mark included.
    if (_submittingAccounts().contains(m_accountId))
        throw StateError(QStringLiteral("Checkout request already running"));
    // The mark stays until _submit() ends, which includes reading the payment and m_onPaid when
    // there is no payment page.
    const SubmittingMark mark(m_accountId);
    const auto alive = m_alive;
    // The quote is spent by this attempt whatever comes of it.
    m_payment.reset();
    m_preview.reset();

    std::optional<SubscriptionCheckoutResponse> response;
    try {
        auto pending = m_createCheckout(intent);
        response = co_await pending;
    } catch (const HttpClientError &e) {
        if (*alive) {
            const std::optional<Json> body = apiErrorBody(e);
            m_quoteExpired = errorCodeOf(body) == QStringLiteral("QUOTE_EXPIRED_OR_CHANGED") || isPriceMismatch(e, body);
            const std::optional<int> status = e.statusCode();
            // No status or a 5xx leaves open whether the payment was created: 503 sets the flag,
            // 409 does not.
            m_unconfirmed = !status || *status >= 500;
        }
        throw;
    } catch (const FormatException &) {
        // An answer arrived but could not be read: the payment may exist.
        if (*alive)
            m_unconfirmed = true;
        throw;
    } catch (const TypeError &) {
        if (*alive)
            m_unconfirmed = true;
        throw;
    }
    if (!*alive)
        co_return;
    // Without an id the payment cannot be looked up, so its outcome stays open.
    if (!response->paymentId || response->paymentId->isEmpty()) {
        m_unconfirmed = true;
    } else if (response->hasPaymentPage()) {
        m_checkout = *response;
    } else {
        co_await _readResult(*response->paymentId);
    }
}

QCoro::Task<void> SubscriptionCheckoutController::_readResult(QString paymentId)
{
    const auto alive = m_alive;
    std::optional<SubscriptionPayment> payment;
    // A failed read is not reported as an error: the payment itself may have gone through, so it
    // ends as unconfirmed.
    try {
        auto pending = m_loadPayment(paymentId);
        payment = co_await pending;
    } catch (...) {
    }
    if (!*alive)
        co_return;
    if (!payment) {
        m_unconfirmed = true;
        co_return;
    }
    // PENDING that requires review is kept as a result; plain PENDING is not one yet, so only the
    // flag is set.
    if (payment->status == u"PENDING" && !payment->requiresReview())
        m_unconfirmed = true;
    else
        m_payment = payment;
    // A failure thrown by m_onPaid reaches _end() as the operation's error, while a payment stored
    // above is kept.
    if (payment->paid()) {
        auto paid = m_onPaid();
        co_await paid;
    }
}

} // namespace mirvo
