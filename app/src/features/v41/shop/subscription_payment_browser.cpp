/*
 * Works out how a payment page lets its user pay and when that page ends. The opener sets the
 * checkout, window id and order token, then start() either checks for a web view runtime, when a
 * QR code is to be shown, or prepares the shared web environment. What the page displays is
 * computed on demand from the checkout and a set of flags, and notify() makes QML read it again.
 * Web view events arrive through navigationRequested, loadStarted and loadFailed; reaching the
 * return address leads through _return to close(), which emits closeRequested. Coroutines must
 * check after a co_await that the object still lives.
 */
#include "features/v41/shop/subscription_payment_browser.h"

#include "core/app_paths.h"
#include "core/detached_task.h"
#include "diagnostics/vpn_system_log.h"
#include "features/v41/shop/payment_return_rules.h"
#include "features/v41/shop/payment_web_engine.h"
#include "l10n/bilingual.h"
#include "ui/pal41.h"

#include <QDir>
#include <QPointer>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QTimer>

#include <iterator>

namespace mirvo {

namespace {

// Why the browser could not be set up, as the log line names it: the platform's code and the
// first HRESULT-like number of its message, else the kind of error.
QString describeSetupFailure(std::exception_ptr failure)
{
    // `failure` must not be null; _prepare passes the exception it is just handling. Rethrowing
    // recovers the type, and the first matching handler wins, so std::exception stands after the
    // named types. Code 5 with a message containing 0x80070005 gives "5, 0x80070005"; the rest of
    // the message stays out of the log.
    try {
        std::rethrow_exception(failure);
    } catch (const PaymentWebEngineError &e) {
        static const QRegularExpression number(QStringLiteral("0x[0-9a-fA-F]{8}"));
        const QRegularExpressionMatch match = number.match(e.message());
        return QString::number(e.code()) + (match.hasMatch() ? QStringLiteral(", ") + match.captured() : QString());
    } catch (const StateError &) {
        return QStringLiteral("StateError");
    } catch (const ArgumentError &) {
        return QStringLiteral("ArgumentError");
    } catch (const AppError &) {
        return QStringLiteral("AppError");
    } catch (const std::exception &) {
        return QStringLiteral("Exception");
    } catch (...) {
    }
    return QStringLiteral("Unknown");
}

// The web view's load-error domains by name.
QString errorDomainName(int domain)
{
    static const char *const names[] = {"NoErrorDomain", "InternalErrorDomain", "ConnectionErrorDomain",
        "CertificateErrorDomain", "HttpErrorDomain", "FtpErrorDomain", "DnsErrorDomain", "HttpStatusCodeDomain"};
    // The domain number is the index, so the order of the names must not change: 3 gives
    // CertificateErrorDomain, while -1 and 8 fall through to the unknown name.
    if (domain >= 0 && domain < int(std::size(names)))
        return QString::fromLatin1(names[domain]);
    return QStringLiteral("UnknownErrorDomain");
}

// Bank and payment applications, handed to the system.
bool isBankScheme(const QString &scheme)
{
    // The pattern must cover the whole scheme: "bank100" matches, "bank" and "bank100x" do not.
    // All comparisons are case-sensitive, so the caller passes the scheme in lower case.
    static const QRegularExpression numbered(QRegularExpression::anchoredPattern(QStringLiteral("bank\\d+")));
    return scheme == u"sbp" || scheme == u"sberpay" || scheme == u"mirpay" || scheme == u"tinkoffbank"
        || numbered.match(scheme).hasMatch();
}

QString openedInBrowser(bool russian)
{
    return bilingual(russian, u"Payment opened in your browser. Return here to check the status when you are done.",
        u"Оплата открылась в браузере. Когда закончите, вернитесь сюда и проверьте статус.");
}

QString couldNotOpenPage(bool russian)
{
    return bilingual(russian, u"Could not open the payment page. Close this window and check payment status.",
        u"Не удалось открыть страницу оплаты. Закройте окно и проверьте статус платежа.");
}

} // namespace

SubscriptionPaymentBrowserState::SubscriptionPaymentBrowserState(QObject *parent)
    : QObject(parent), m_launcher(std::make_shared<SystemDesktopLauncher>()),
      m_dataFolder(QDir(AppPaths::applicationSupport()).filePath(QStringLiteral("PaymentWebView2")))
{ }

// _detectWebView and _prepare hold their own share of this flag, so when they resume after the
// destruction they read false instead of touching a dead object.
SubscriptionPaymentBrowserState::~SubscriptionPaymentBrowserState()
{
    *m_alive = false;
}

void SubscriptionPaymentBrowserState::setCheckout(const SubscriptionCheckoutResponse &checkout)
{
    m_checkout = checkout;
    notify();
}

void SubscriptionPaymentBrowserState::setCheckoutValue(const QVariant &value)
{
    // A variant of another type converts to a default-constructed response, which then replaces
    // the checkout held so far.
    setCheckout(value.value<SubscriptionCheckoutResponse>());
}

void SubscriptionPaymentBrowserState::setWindowId(const QVariant &id)
{
    m_windowId = id;
    notify();
}

void SubscriptionPaymentBrowserState::setLandingOrderToken(const QString &token)
{
    // An empty token is stored as none, because _matchesReturn picks its rule by whether a token
    // exists, not by its text.
    m_landingOrderToken = token.isEmpty() ? std::nullopt : std::optional<QString>(token);
    notify();
}

void SubscriptionPaymentBrowserState::setRussian(bool russian)
{
    m_russian = russian;
    notify();
}

void SubscriptionPaymentBrowserState::setDark(bool dark)
{
    m_dark = dark;
    notify();
}

void SubscriptionPaymentBrowserState::setLauncher(std::shared_ptr<DesktopLauncher> launcher)
{
    // Null is ignored, so m_launcher always points to a launcher and the opening coroutines can
    // use it unchecked.
    if (launcher)
        m_launcher = std::move(launcher);
}

void SubscriptionPaymentBrowserState::notify()
{
    if (m_shown)
        emit changed();
}

std::optional<QUrl> SubscriptionPaymentBrowserState::paymentUri() const
{
    if (!m_checkout.paymentUrl)
        return std::nullopt;
    // StrictMode makes QUrl report a malformed address as invalid instead of repairing it, for
    // example one with a '%' that no two hex digits follow.
    const QUrl url(*m_checkout.paymentUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    return url;
}

bool SubscriptionPaymentBrowserState::showPaymentQr() const
{
    // openEmbedded() turns this off by setting m_embeddedRequested; a failed _prepare clears that
    // flag, which brings the QR code back.
    return m_windowId.isNull() && paymentUri() && !m_embeddedRequested;
}

bool SubscriptionPaymentBrowserState::embeddedFormMode() const
{
    // The return address is tested against the return rule itself: a form is used only if arriving
    // at that address would be recognised and close the page.
    return m_checkout.confirmationToken && !m_checkout.confirmationToken->isEmpty()
        && _matchesReturn(QUrl(m_checkout.appReturnUrl.value_or(QString())));
}

bool SubscriptionPaymentBrowserState::webViewShown() const
{
    // The view needs an environment and something to show: an address, a form, or a window opened
    // by a payment page. m_environment is a QPointer, so it reads as null once the environment
    // object is destroyed.
    return m_environment && !m_openedExternally && (paymentUri() || embeddedFormMode() || !m_windowId.isNull());
}

QString SubscriptionPaymentBrowserState::paymentUrl() const
{
    // Hands out the checkout's own string, not QUrl's rewritten form of it, once paymentUri() has
    // accepted it.
    const auto uri = paymentUri();
    return uri ? *m_checkout.paymentUrl : QString();
}

QString SubscriptionPaymentBrowserState::qrStatus() const
{
    // The order is the precedence. When the in-app browser failed first and the system browser
    // after it, both flags are set and the later failure is the one told.
    if (m_openedExternally)
        return openedInBrowser(m_russian);
    if (m_externalFailed)
        return bilingual(m_russian, u"Could not open a browser. Scan the QR code to open checkout.",
            u"Не удалось открыть браузер. Оплату можно открыть по QR-коду.");
    if (m_embeddedFailed)
        return bilingual(m_russian, u"Could not open checkout inside Mirvo.", u"Не удалось открыть оплату внутри Mirvo.");
    return {};
}

QString SubscriptionPaymentBrowserState::embeddedNotice() const
{
    if (m_openedExternally)
        return openedInBrowser(m_russian);
    // The last condition covers a page with nothing to show although preparation is over. While
    // the system browser is being opened no failure is told, since its outcome may replace this
    // one.
    if (!m_openingExternal && (m_embeddedFailed || m_externalFailed || (!m_preparing && !webViewShown())))
        return couldNotOpenPage(m_russian);
    return {};
}

bool SubscriptionPaymentBrowserState::guestNotice() const
{
    return m_landingOrderToken && m_checkout.appReturnUrl.value_or(QString()).isEmpty();
}

bool SubscriptionPaymentBrowserState::browserButtonShown() const
{
    return paymentUri() && m_windowId.isNull();
}

QUrl SubscriptionPaymentBrowserState::startUrl() const
{
    // At most one of startUrl() and startHtml() is non-empty: a form wins over the payment
    // address, and a nested window gets neither because the page that opened it supplies its
    // content.
    if (!m_windowId.isNull() || embeddedFormMode())
        return {};
    return paymentUri().value_or(QUrl());
}

QString SubscriptionPaymentBrowserState::startHtml() const
{
    if (!m_windowId.isNull() || !embeddedFormMode())
        return {};
    return subscriptionYooKassaHtml(*m_checkout.confirmationToken, m_checkout.appReturnUrl.value_or(QString()),
        couldNotOpenPage(m_russian), Pal41::of(m_dark));
}

QUrl SubscriptionPaymentBrowserState::startBaseUrl() const
{
    if (startHtml().isEmpty())
        return {};
    // Keeps only scheme, host and port, so the form's HTML runs under the origin of the return
    // address: a path of /done?id=7 on port 8443 is cut back to the host with :8443.
    const QUrl returnUrl(m_checkout.appReturnUrl.value_or(QString()));
    return returnUrl.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

QUrl SubscriptionPaymentBrowserState::viewSource() const
{
    return PaymentWebEngine::current()->viewComponent();
}

void SubscriptionPaymentBrowserState::start()
{
    // In QR mode only the presence of a runtime is asked for; the environment is not created until
    // openEmbedded().
    if (showPaymentQr()) {
        runDetached(_detectWebView(), "payment browser check");
        return;
    }
    // Set before notify(), otherwise embeddedNotice() would report a failure while the environment
    // is still being made.
    m_preparing = true;
    notify();
    runDetached(_prepare(), "payment browser start");
}

void SubscriptionPaymentBrowserState::hide()
{
    m_shown = false;
}

QCoro::Task<void> SubscriptionPaymentBrowserState::_detectWebView()
{
    // Copied into the coroutine before it first suspends. Afterwards *alive has to be tested
    // before m_shown, which is a member and may be gone.
    const auto alive = m_alive;
    std::optional<QString> version;
    try {
        auto asking = PaymentWebEngine::current()->runtimeVersion();
        version = co_await asking;
    } catch (...) {
    }
    // An exception leaves `version` empty, so a failed check reads like a missing runtime and the
    // in-app browser is not offered.
    if (!*alive || !m_shown || !version || version->trimmed().isEmpty())
        co_return;
    m_webViewAvailable = true;
    notify();
}

QCoro::Task<void> SubscriptionPaymentBrowserState::_prepare()
{
    const auto alive = m_alive;
    QObject *environment = nullptr;
    try {
        auto shared = PaymentWebEngine::sharedEnvironment(qmlEngine(this), m_dataFolder);
        environment = co_await shared;
    } catch (...) {
        // Logged before the liveness check, so the failure is recorded even if the page has gone
        // meanwhile; nothing here touches a member.
        VpnSystemLog::instance().append(
            QStringLiteral("Payment WebView2 initialization failed (") + describeSetupFailure(std::current_exception())
            + u')');
    }
    if (!*alive || !m_shown)
        co_return;
    m_preparing = false;
    m_environment = environment;
    // A null environment counts as a failure whether it came from an exception or as the answer.
    // Dropping the request lets showPaymentQr() hold again, with qrStatus() telling why.
    if (!environment) {
        m_embeddedFailed = true;
        m_embeddedRequested = false;
    }
    notify();
}

void SubscriptionPaymentBrowserState::openEmbedded()
{
    // Earlier outcomes are reset because m_openedExternally would keep webViewShown() false and
    // the failure flags would keep their notices up during the new attempt.
    m_embeddedRequested = true;
    m_preparing = true;
    m_embeddedFailed = false;
    m_openedExternally = false;
    m_externalFailed = false;
    notify();
    runDetached(_prepare(), "payment browser start");
}

void SubscriptionPaymentBrowserState::openExternal()
{
    // m_openingExternal drops a second request until _openExternal has handed the address over;
    // after that a new request is accepted.
    const auto uri = paymentUri();
    if (!m_shown || !uri || m_openingExternal)
        return;
    m_openingExternal = true;
    notify();
    runDetached(_openExternal(*uri), "opening the payment in the browser");
}

QCoro::Task<void> SubscriptionPaymentBrowserState::_openExternal(QUrl uri)
{
    const QPointer<SubscriptionPaymentBrowserState> self(this);
    // This copy keeps the launcher alive during the wait, even if setLauncher() replaces it or the
    // page is destroyed.
    const std::shared_ptr<DesktopLauncher> launcher = m_launcher;
    auto opening = launcher->open(std::move(uri));
    // Handed over: the page counts as open in the browser until the opener says otherwise, which
    // it may do only when the browser it started ends.
    m_openingExternal = false;
    m_openedExternally = true;
    m_externalFailed = false;
    notify();
    bool opened = false;
    try {
        opened = co_await std::move(opening);
    } catch (...) {
    }
    // Success needs no further change, as the flags already say so; only a failure, an exception
    // included, takes the early answer back.
    if (!self || !m_shown || opened)
        co_return;
    m_openedExternally = false;
    m_externalFailed = true;
    notify();
}

void SubscriptionPaymentBrowserState::close()
{
    if (!m_shown || m_closed)
        return;
    // Set before the signal, so a close() called from a slot of it, or by the timer of _return,
    // does nothing.
    m_closed = true;
    notify();
    emit closeRequested(true);
}

bool SubscriptionPaymentBrowserState::_matchesReturn(const QUrl &url) const
{
    const QString expected = m_checkout.appReturnUrl.value_or(QString());
    // The reached address is compared in its percent-encoded form, so non-ASCII characters in it
    // do not depend on how QUrl would display them.
    const QString reached = url.toString(QUrl::FullyEncoded);
    if (m_landingOrderToken)
        return landingPaymentReturnMatches(expected, reached, *m_landingOrderToken);
    return subscriptionPaymentReturnMatches(expected, reached);
}

bool SubscriptionPaymentBrowserState::_return(const QUrl &url)
{
    if (!_matchesReturn(url))
        return false;
    // navigationRequested and loadStarted can both report the same address; only the first report
    // starts the timer. With `this` as its context the timer is dropped if the object dies first.
    if (!m_closeScheduled) {
        m_closeScheduled = true;
        // After the frame that cancels the navigation.
        QTimer::singleShot(0, this, &SubscriptionPaymentBrowserState::close);
    }
    return true;
}

bool SubscriptionPaymentBrowserState::navigationRequested(const QUrl &url, bool mainFrame)
{
    // Comes before the scheme filter, so a return address is noticed whatever its scheme. A
    // subframe reaching it does not close the page.
    if (mainFrame && _return(url))
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https" || scheme == u"about")
        return true;
    // Bank schemes are handed to the system and still refused to the web view, like every other
    // scheme that is neither https nor about, plain http included.
    if (isBankScheme(scheme))
        runDetached(_openBankApplication(url), "opening a bank application");
    return false;
}

QCoro::Task<void> SubscriptionPaymentBrowserState::_openBankApplication(QUrl url)
{
    const QPointer<SubscriptionPaymentBrowserState> self(this);
    const std::shared_ptr<DesktopLauncher> launcher = m_launcher;
    bool opened = false;
    try {
        auto opening = launcher->open(std::move(url));
        opened = co_await std::move(opening);
    } catch (...) { }
    // Success leaves the page as it is, with the web view still open; a failure makes
    // embeddedNotice() point the user to the status check.
    if (opened || !self || !m_shown)
        co_return;
    m_embeddedFailed = true;
    notify();
}

void SubscriptionPaymentBrowserState::loadStarted(const QUrl &url)
{
    // A load that has begun cannot be refused here, so the answer is dropped; the close that
    // _return schedules is what matters.
    _return(url);
}

void SubscriptionPaymentBrowserState::loadFailed(bool mainFrame, int errorDomain)
{
    // A failed subframe, such as an embedded widget, leaves the page usable and is neither logged
    // nor shown.
    if (!mainFrame || !m_shown)
        return;
    VpnSystemLog::instance().append(QStringLiteral("Payment WebView2 navigation failed (") + errorDomainName(errorDomain) + u')');
    m_embeddedFailed = true;
    notify();
}

void SubscriptionPaymentBrowserState::viewCreated()
{
    VpnSystemLog::instance().append(QStringLiteral("Payment WebView2 window created"));
}

} // namespace mirvo
