#pragma once

// A tariff bought without an account: the guest catalogue, an e-mail, one of the server's guest
// payment methods and the payment page; then one question for the order's status. A paid order
// turns the page into its success view (connect the bought subscription, sign in with the
// e-mail). Nothing is stored; the order's token lives in memory for the one payment.

#include "domain/landing_catalog.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>
#include <optional>

namespace mirvo {

class ApiClient;

// The tariff the page chooses first: among the tariffs without a traffic limit (all of them when
// every one has a limit), the 90-day one of the smallest device count, else the first of that
// count. Empty for an empty catalogue.
QString landingPreselectedTariff(const QList<SubscriptionTariff> &tariffs);
// An address of the form "name@host.domain" without blanks.
bool landingEmailValid(const QString &trimmedEmail);

struct LandingPurchase41Services {
    ApiClient *api = nullptr; // outlives the page
    // Called with the trimmed e-mail when the user asks to sign in.
    std::function<void(QString email)> onSignIn;
    // Adds the bought subscription; true when it is now present.
    std::function<QCoro::Task<bool>(QString url)> onConnectSubscription;
    // Whether purchases are allowed in this build.
    std::function<QCoro::Task<bool>()> purchasesEnabled;
    // Shows the payment page and completes once it has closed; none: the window's page (the
    // state asks for it with paymentPageRequested and waits for paymentPageClosed).
    std::function<QCoro::Task<void>(SubscriptionCheckoutResponse checkout, QString orderToken)> openPaymentPage;
    bool russian = false;
};

class LandingPurchase41State : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the sign-in wizard")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool hasCatalog READ hasCatalog NOTIFY changed)
    Q_PROPERTY(bool purchasesEnabled READ purchasesEnabled NOTIFY changed)
    // The catalogue's tariffs (a QList<SubscriptionTariff>) for the tariff picker.
    Q_PROPERTY(QVariant tariffs READ tariffsValue NOTIFY changed)
    Q_PROPERTY(QString selectedTariffId READ selectedTariffId NOTIFY changed)
    // [{id, label}] for the pay buttons, in catalogue order.
    Q_PROPERTY(QVariantList payButtons READ payButtons NOTIFY changed)
    Q_PROPERTY(bool canPay READ canPay NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // The success view: the order was paid.
    Q_PROPERTY(bool paid READ paid NOTIFY changed)
    Q_PROPERTY(QString successTitle READ successTitle NOTIFY changed)
    Q_PROPERTY(bool canConnect READ canConnect NOTIFY changed)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)

public:
    explicit LandingPurchase41State(LandingPurchase41Services services, QObject *parent = nullptr);
    ~LandingPurchase41State() override;

    bool loading() const { return _loading; }
    bool busy() const { return _busy; }
    bool hasCatalog() const { return _catalog.has_value(); }
    bool purchasesEnabled() const { return _purchasesEnabled; }
    QVariant tariffsValue() const;
    QString selectedTariffId() const { return _selectedTariffId.value_or(QString()); }
    QVariantList payButtons() const;
    bool canPay() const;
    QString errorText() const { return _error.value_or(QString()); }
    bool paid() const { return _status.has_value(); }
    QString successTitle() const;
    bool canConnect() const { return _status && _status->subscriptionUrl; }
    QString email() const { return m_email; }
    void setEmail(const QString &email);
    const std::optional<LandingCatalog> &catalog() const { return _catalog; }
    static bool orderInFlight() { return _orderInFlight; }

    Q_INVOKABLE void retry();
    Q_INVOKABLE void selectTariff(const QString &id);
    Q_INVOKABLE void pay(qint64 methodId);
    Q_INVOKABLE void connectSubscription();
    Q_INVOKABLE void signIn();
    Q_INVOKABLE void changeSelection();
    // The window's payment page has gone.
    Q_INVOKABLE void paymentPageClosed();

    QCoro::Task<void> _load();
    QCoro::Task<void> _run(std::function<QCoro::Task<void>()> action);
    QCoro::Task<void> _pay(qint64 methodId);
    QCoro::Task<void> _open(LandingOrder order);
    QCoro::Task<void> _connect();
    QString _message(const std::exception_ptr &error) const;

signals:
    void changed();
    void emailChanged();
    // Show the payment page for this checkout (a SubscriptionCheckoutResponse) and order token;
    // answer paymentPageClosed once it has gone.
    void paymentPageRequested(const QVariant &checkout, const QString &orderToken);
    void paymentPageClosedSignal();

private:
    QString tr2(const char16_t *english, const char16_t *russian) const;
    QString notConfirmedText() const;
    QString invalidEmailText() const;
    QString price() const;

    LandingPurchase41Services m_services;
    QString m_email;
    std::optional<LandingCatalog> _catalog;
    std::optional<LandingOrderStatus> _status;
    std::optional<QString> _selectedTariffId;
    std::optional<QString> _error;
    bool _loading = true;
    bool _busy = false;
    bool _purchasesEnabled = false;
    // One guest order request at a time in the whole program.
    static inline bool _orderInFlight = false;
};

} // namespace mirvo
