#pragma once

// Drives one shop page through quote, checkout, payment page and payment result. It talks to
// the panel only through the four functions its page hands it, and is built so that a payment is
// never sent twice by accident: one checkout request per account in flight in the whole process,
// the steps of one controller run one at a time (a step asked for while one runs is dropped), a
// quote is used up by the checkout that spends it, and every failure after which the panel may
// still have created a payment reads as `unconfirmed` rather than as a plain error.

#include "core/clock.h"
#include "domain/subscription_checkout.h"
#include "domain/subscription_payment.h"
#include "domain/subscription_purchase.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

class SubscriptionCheckoutController : public QObject {
    Q_OBJECT

public:
    // Each returns the task of one panel call. A lambda that captures must not itself be a
    // coroutine (its captures would die before the task ends): let it call one that takes its
    // arguments by value, such as ApiClient's.
    using LoadQuote = std::function<QCoro::Task<SubscriptionPurchasePreview>(SubscriptionPurchase)>;
    using CreateCheckout = std::function<QCoro::Task<SubscriptionCheckoutResponse>(SubscriptionCheckoutIntent)>;
    using LoadPayment = std::function<QCoro::Task<SubscriptionPayment>(QString)>;
    using OnPaid = std::function<QCoro::Task<void>()>;

    SubscriptionCheckoutController(QString accountId, LoadQuote loadQuote, CreateCheckout createCheckout,
        LoadPayment loadPayment, OnPaid onPaid, std::shared_ptr<Clock> clock = Clock::system(), QObject *parent = nullptr);
    ~SubscriptionCheckoutController() override;

    // The steps. None fails: a failure lands in error(), errorCode(), quoteExpired() and
    // unconfirmed(), and changed() is emitted.
    QCoro::Task<void> loadPreview(SubscriptionPurchase purchase);
    QCoro::Task<void> confirm(std::optional<qint64> methodId, std::optional<QString> paymentType,
        SubscriptionPaymentProvider provider);
    QCoro::Task<void> topUp(double amount, QString currency, std::optional<qint64> methodId,
        std::optional<QString> paymentType, SubscriptionPaymentProvider provider);
    // The payment page of checkout() has closed: read its payment once.
    QCoro::Task<void> finishPayment();
    // Forgets basket, quote and result; nothing while a step runs.
    void clearSelection();
    // Ends the controller: no step starts any more, nothing is told, a running step records no
    // failure.
    void dispose();

    const QString &accountId() const { return m_accountId; }
    bool busy() const { return m_busy; }
    bool quoteExpired() const { return m_quoteExpired; }
    bool unconfirmed() const { return m_unconfirmed; }
    bool disposed() const { return m_disposed; }
    std::exception_ptr error() const { return m_error; }
    // The failure's own text (not meant for the user), empty without one.
    QString errorMessage() const;
    const std::optional<QString> &errorCode() const { return m_errorCode; }
    const std::optional<SubscriptionPurchase> &purchase() const { return m_purchase; }
    const std::optional<SubscriptionPurchasePreview> &preview() const { return m_preview; }
    const std::optional<SubscriptionCheckoutResponse> &checkout() const { return m_checkout; }
    const std::optional<SubscriptionPayment> &payment() const { return m_payment; }

    // The accounts whose checkout request is in flight, shared by every controller.
    static QSet<QString> &_submittingAccounts();

signals:
    void changed();

private:
    bool _begin();
    void _end(std::exception_ptr failure);
    void _notify();
    QCoro::Task<void> _submit(SubscriptionCheckoutIntent intent);
    QCoro::Task<void> _readResult(QString paymentId);

    QString m_accountId;
    LoadQuote m_loadQuote;
    CreateCheckout m_createCheckout;
    LoadPayment m_loadPayment;
    OnPaid m_onPaid;
    std::shared_ptr<Clock> m_clock;

    bool m_busy = false;
    bool m_quoteExpired = false;
    bool m_unconfirmed = false;
    bool m_disposed = false;
    std::exception_ptr m_error;
    std::optional<QString> m_errorCode;
    std::optional<SubscriptionPurchase> m_purchase;
    std::optional<SubscriptionPurchasePreview> m_preview;
    std::optional<SubscriptionCheckoutResponse> m_checkout;
    std::optional<SubscriptionPayment> m_payment;
    // Cleared when the controller is destroyed, so that a step resuming afterwards stops.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace mirvo
