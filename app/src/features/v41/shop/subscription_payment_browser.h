#pragma once

// The state of the payment page: which of its three ways to pay it offers (a QR code of the
// payment address, the system browser, the in-app browser), what the in-app browser starts with,
// which of its navigations go ahead, and when the page closes itself (once). The page's QML holds
// the web view and hands its events here; the payment's result is read by whoever opened the
// page, after it closed.

#include "domain/subscription_checkout.h"
#include "platform/desktop_launcher.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace mirvo {

class SubscriptionPaymentBrowserState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Set by the opener before start(): the checkout (a SubscriptionCheckoutResponse), the window
    // a payment page opened (any value; null on the top page) and the guest order's token.
    Q_PROPERTY(QVariant checkout READ checkoutValue WRITE setCheckoutValue NOTIFY changed)
    Q_PROPERTY(QVariant windowId READ windowId WRITE setWindowId NOTIFY changed)
    Q_PROPERTY(QString landingOrderToken READ landingOrderToken WRITE setLandingOrderToken NOTIFY changed)
    Q_PROPERTY(bool russian READ russian WRITE setRussian NOTIFY changed)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)

    Q_PROPERTY(bool qrMode READ showPaymentQr NOTIFY changed)
    Q_PROPERTY(QString paymentUrl READ paymentUrl NOTIFY changed)
    Q_PROPERTY(QString qrStatus READ qrStatus NOTIFY changed)
    Q_PROPERTY(bool openInsideOffered READ webViewAvailable NOTIFY changed)
    Q_PROPERTY(bool openingExternal READ openingExternal NOTIFY changed)
    Q_PROPERTY(bool preparing READ preparing NOTIFY changed)
    Q_PROPERTY(bool guestNotice READ guestNotice NOTIFY changed)
    Q_PROPERTY(QString embeddedNotice READ embeddedNotice NOTIFY changed)
    Q_PROPERTY(bool webViewShown READ webViewShown NOTIFY changed)
    Q_PROPERTY(bool browserButtonShown READ browserButtonShown NOTIFY changed)
    Q_PROPERTY(QObject *environment READ environment NOTIFY changed)
    Q_PROPERTY(QUrl viewSource READ viewSource CONSTANT)
    Q_PROPERTY(QUrl startUrl READ startUrl NOTIFY changed)
    Q_PROPERTY(QString startHtml READ startHtml NOTIFY changed)
    Q_PROPERTY(QUrl startBaseUrl READ startBaseUrl NOTIFY changed)

public:
    explicit SubscriptionPaymentBrowserState(QObject *parent = nullptr);
    ~SubscriptionPaymentBrowserState() override;

    void setCheckout(const SubscriptionCheckoutResponse &checkout);
    QVariant checkoutValue() const { return QVariant::fromValue(m_checkout); }
    void setCheckoutValue(const QVariant &value);
    QVariant windowId() const { return m_windowId; }
    void setWindowId(const QVariant &id);
    QString landingOrderToken() const { return m_landingOrderToken.value_or(QString()); }
    void setLandingOrderToken(const QString &token);
    bool russian() const { return m_russian; }
    void setRussian(bool russian);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    // Who opens addresses outside the app; the system's unless set.
    void setLauncher(std::shared_ptr<DesktopLauncher> launcher);
    // The folder the in-app browser keeps its data in; the application-support folder's
    // "PaymentWebView2" unless set.
    void setDataFolder(const QString &folder) { m_dataFolder = folder; }

    // The payment address when it is usable: https, a host, no user info.
    std::optional<QUrl> paymentUri() const;
    bool showPaymentQr() const;
    bool embeddedFormMode() const;
    bool webViewShown() const;
    QString paymentUrl() const;
    QString qrStatus() const;
    QString embeddedNotice() const;
    bool guestNotice() const;
    bool browserButtonShown() const;
    bool webViewAvailable() const { return m_webViewAvailable; }
    bool openingExternal() const { return m_openingExternal; }
    bool preparing() const { return m_preparing; }
    bool embeddedFailed() const { return m_embeddedFailed; }
    bool openedExternally() const { return m_openedExternally; }
    bool externalFailed() const { return m_externalFailed; }
    bool closed() const { return m_closed; }
    QObject *environment() const { return m_environment; }
    QUrl viewSource() const;
    QUrl startUrl() const;
    QString startHtml() const;
    QUrl startBaseUrl() const;

    // The page is on screen; the page's start.
    Q_INVOKABLE void start();
    // The page left the screen: nothing changes any more.
    Q_INVOKABLE void hide();
    Q_INVOKABLE void openEmbedded();
    Q_INVOKABLE void openExternal();
    // "Close and check status", the return address reached, the payment page's own window closed,
    // or a nested page closed with true: the page closes, at most once.
    Q_INVOKABLE void close();

    // The web view's events. Answers whether the navigation may go ahead.
    Q_INVOKABLE bool navigationRequested(const QUrl &url, bool mainFrame);
    Q_INVOKABLE void loadStarted(const QUrl &url);
    // `errorDomain` as the web view numbers its error domains.
    Q_INVOKABLE void loadFailed(bool mainFrame, int errorDomain);
    Q_INVOKABLE void viewCreated();

    bool _matchesReturn(const QUrl &url) const;
    // When `url` is the return address: closes after the next frame and answers true.
    bool _return(const QUrl &url);

signals:
    void changed();
    // The page is to leave the screen with this result.
    void closeRequested(bool result);

private:
    QCoro::Task<void> _detectWebView();
    QCoro::Task<void> _prepare();
    QCoro::Task<void> _openExternal(QUrl uri);
    QCoro::Task<void> _openBankApplication(QUrl url);
    void notify();

    SubscriptionCheckoutResponse m_checkout;
    QVariant m_windowId;
    std::optional<QString> m_landingOrderToken;
    bool m_russian = false;
    bool m_dark = false;
    std::shared_ptr<DesktopLauncher> m_launcher;
    QString m_dataFolder;
    QPointer<QObject> m_environment;

    bool m_shown = true;
    bool m_embeddedFailed = false;
    bool m_closed = false;
    bool m_openingExternal = false;
    bool m_openedExternally = false;
    bool m_externalFailed = false;
    bool m_embeddedRequested = false;
    bool m_preparing = false;
    bool m_webViewAvailable = false;
    bool m_closeScheduled = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace mirvo

Q_DECLARE_METATYPE(mirvo::SubscriptionCheckoutResponse)
