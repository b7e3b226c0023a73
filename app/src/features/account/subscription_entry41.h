#pragma once

// The Subscription tab while nobody is signed in: a wizard that offers the guest catalogue, the
// shell's e-mail/password and app-code form with Telegram and e-mail code beside it, and sign-in
// or registration by a code sent by e-mail (then, for a new account, a first password and the end
// of onboarding). It keeps no session of its own: the final sign-in answer goes to the shell's
// `onAuthenticated`. Codes, tokens and passwords stay in memory and never reach a log.

#include "core/clock.h"
#include "core/json.h"
#include "domain/subscription_tariff.h"
#include "features/account/account_second_factor41.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

class ApiClient;
class CodeVerification41;
class DesktopLauncher;
class LandingPurchase41State;
class LifecycleSource;
class TelegramLogin41State;
class TextFieldController;

struct SubscriptionEntry41Services {
    ApiClient *api = nullptr; // outlives the wizard
    std::shared_ptr<Clock> clock;
    LifecycleSource *lifecycle = nullptr; // outlives the wizard
    std::shared_ptr<DesktopLauncher> launcher;
    QString telegramLinkHost;
    SecondFactorPresenter presentSecondFactor;
    // The final sign-in answer ({"token", "refreshToken", "client"}).
    std::function<QCoro::Task<void>(Json answer)> onAuthenticated;
    // The panel wants the second factor: the shell's form takes over.
    std::function<void()> onTwoFactorRequired;
    std::function<void()> onOpenCatalog;
    // Adds the subscription a guest bought; true when it is now present.
    std::function<QCoro::Task<bool>(QString url)> onConnectSubscription;
    // Whether purchases are allowed in this build.
    std::function<QCoro::Task<bool>()> purchasesEnabled;
};

// What the shell gives again at every rebuild.
struct SubscriptionEntry41Inputs {
    std::optional<QString> selectedTariffId; // a tariff chosen before signing in
    bool russian = false;
    bool operator==(const SubscriptionEntry41Inputs &) const = default;
};

class SubscriptionEntry41State : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell while nobody is signed in")
    Q_MOC_INCLUDE("features/account/code_verification41.h")
    Q_MOC_INCLUDE("features/account/telegram_login41.h")
    Q_MOC_INCLUDE("features/shell/text_field_controller.h")
    Q_MOC_INCLUDE("features/v41/shop/landing_purchase41.h")
    // "choice", "legacy", "telegram", "email", "code", "welcome", "password" or "catalog".
    Q_PROPERTY(QString step READ stepName NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool configLoading READ configLoading NOTIFY changed)
    Q_PROPERTY(bool emailCodeEnabled READ emailCodeEnabled NOTIFY changed)
    // The registration state could not be fetched (no answer from the panel).
    Q_PROPERTY(bool configUnreachable READ configUnreachable NOTIFY changed)
    // Why e-mail registration is not offered: no answer, a build without a service, or the panel's no.
    Q_PROPERTY(QString registrationNote READ registrationNote NOTIFY changed)
    Q_PROPERTY(bool telegramAvailable READ telegramAvailable NOTIFY changed)
    Q_PROPERTY(bool registerMode READ registerMode NOTIFY changed)
    Q_PROPERTY(bool passwordAlreadySet READ passwordAlreadySet NOTIFY changed)
    Q_PROPERTY(bool showEmailCodeSignIn READ showEmailCodeSignIn NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // "Selected: {name}. …" while a chosen tariff is known; "" otherwise.
    Q_PROPERTY(QString selectedTariffLine READ selectedTariffLine NOTIFY changed)
    // "Open account", or "Continue to checkout" with a chosen tariff.
    Q_PROPERTY(QString finishLabel READ finishLabel NOTIFY changed)
    // Whole seconds left of the request and verify cooldowns.
    Q_PROPERTY(int requestCooldown READ requestCooldown NOTIFY changed)
    Q_PROPERTY(int verifyCooldown READ verifyCooldown NOTIFY changed)
    Q_PROPERTY(mirvo::TextFieldController *email READ email CONSTANT)
    Q_PROPERTY(mirvo::TextFieldController *code READ code CONSTANT)
    Q_PROPERTY(mirvo::TextFieldController *password READ password CONSTANT)
    Q_PROPERTY(mirvo::TextFieldController *confirm READ confirm CONSTANT)
    Q_PROPERTY(mirvo::CodeVerification41 *verification READ verification CONSTANT)
    // The Telegram step's page and the guest catalogue's; null on the other steps.
    Q_PROPERTY(mirvo::TelegramLogin41State *telegram READ telegram NOTIFY changed)
    Q_PROPERTY(mirvo::LandingPurchase41State *landing READ landing NOTIFY changed)

public:
    enum class EntryStep { choice, legacy, telegram, email, code, welcome, password, catalog };

    SubscriptionEntry41State(SubscriptionEntry41Services services, SubscriptionEntry41Inputs inputs, QObject *parent = nullptr);
    ~SubscriptionEntry41State() override;

    void setInputs(SubscriptionEntry41Inputs inputs);

    EntryStep step() const { return _step; }
    QString stepName() const;
    bool busy() const { return _busy; }
    bool configLoading() const { return _configLoading; }
    bool emailCodeEnabled() const { return _emailCodeEnabled; }
    bool configUnreachable() const { return _configUnreachable; }
    QString registrationNote() const;
    bool telegramAvailable() const { return _telegramBotUsername.has_value(); }
    bool registerMode() const { return _registerMode; }
    bool passwordAlreadySet() const { return _passwordAlreadySet; }
    bool showEmailCodeSignIn() const { return _showEmailCodeSignIn; }
    QString errorText() const { return _errorText.value_or(QString()); }
    QString selectedTariffLine() const;
    QString finishLabel() const;
    int requestCooldown() const;
    int verifyCooldown() const;
    TextFieldController *email() const { return _emailController; }
    TextFieldController *code() const { return _codeController; }
    TextFieldController *password() const { return _passwordController; }
    TextFieldController *confirm() const { return _confirmController; }
    CodeVerification41 *verification() const { return _verification; }
    TelegramLogin41State *telegram() const { return m_telegram; }
    LandingPurchase41State *landing() const { return m_landing; }
    const std::optional<QString> &challengeId() const { return _challengeId; }
    bool cooldownTicking() const;

    // The screens' actions; each does nothing while an action runs where the page disables it.
    Q_INVOKABLE void openCatalog();
    Q_INVOKABLE void openLegacy();
    Q_INVOKABLE void openTelegram();
    Q_INVOKABLE void startAuth(bool registerMode);
    // "Create account": registration when the panel allows it; after the panel could not be
    // reached, one more try at its answer first.
    Q_INVOKABLE void createAccount();
    Q_INVOKABLE void requestCode();
    Q_INVOKABLE void verify();
    Q_INVOKABLE void changeEmail();
    Q_INVOKABLE void continueToPassword();
    Q_INVOKABLE void finish();
    // "Back" and the swipe: to the first screen unless an action runs.
    Q_INVOKABLE void back();
    // The window's back request: false on the first screen (the page may go), else back to it.
    Q_INVOKABLE bool systemBack();

    QCoro::Task<void> _load();
    QCoro::Task<void> _retryCreateAccount();
    QCoro::Task<void> _run(std::function<QCoro::Task<void>()> action, bool requestCode = false, bool verifyCode = false);
    void _go(EntryStep step);
    void _backToChoice();
    void _startAuth(bool registerMode);
    QCoro::Task<void> _requestCode();
    QCoro::Task<void> _verify();
    QCoro::Task<void> _finish();
    void _openCatalog();
    void _tickCooldowns();
    int _secondsLeft(const std::optional<QDateTime> &deadline) const;
    QString _message(const std::exception_ptr &error) const;

signals:
    void changed();

private:
    QString tr2(const char16_t *english, const char16_t *russian) const;
    void onEmailEdited();
    // The verified answer, the challenge and the typed code and passwords go (the e-mail stays).
    void forgetVerification();
    void syncPages();
    void guestSignIn(const QString &email);

    SubscriptionEntry41Services m_services;
    SubscriptionEntry41Inputs m_inputs;
    EntryStep _step = EntryStep::choice;
    bool _busy = false;
    bool _configLoading = true;
    bool _emailCodeEnabled = false;
    bool _configUnreachable = false;
    std::exception_ptr _configFailure; // why the registration state could not be fetched
    bool _registerMode = true;
    bool _passwordAlreadySet = false;
    bool _showEmailCodeSignIn = false;
    std::optional<QString> _telegramBotUsername;
    std::optional<QString> _errorText;
    std::optional<QString> _challengeId;
    std::optional<QString> _codeEmail;
    std::optional<QDateTime> _resendUntil;
    std::optional<QDateTime> _requestBlockedUntil;
    std::optional<QDateTime> _verifyBlockedUntil;
    std::unique_ptr<ClockTimer> _cooldownTimer;
    std::optional<Json> _verifiedAuth;
    QList<SubscriptionTariff> _tariffs;
    CodeVerification41 *_verification;
    TextFieldController *_emailController;
    TextFieldController *_codeController;
    TextFieldController *_passwordController;
    TextFieldController *_confirmController;
    TelegramLogin41State *m_telegram = nullptr; // a child while on its step
    LandingPurchase41State *m_landing = nullptr; // a child while on its step
};

} // namespace mirvo
