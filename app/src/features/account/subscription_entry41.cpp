/*
 * Drives the signed-out wizard as a small state machine: public actions check whether other work
 * is running, then either change the step through _go or start a coroutine through _run. _run lets
 * one action through at a time and turns its exception into error text, a cooldown or a change of
 * step. The e-mail path goes from _requestCode, which stores a challenge, to _verify, which trades
 * it and the typed code for a sign-in answer, and for a new account on to _finish. Cooldowns are
 * stored as deadlines and measured against the injected clock, with one timer to refresh the page.
 * Coroutines can outlive the object, so they hold a QPointer and check it after an await before
 * touching members again.
 */
#include "features/account/subscription_entry41.h"

#include "core/detached_task.h"
#include "features/account/auth_answer.h"
#include "core/errors.h"
#include "core/iso_time.h"
#include "data/api_client.h"
#include "data/http_client.h"
#include "features/account/code_verification41.h"
#include "features/account/telegram_login41.h"
#include "features/shell/text_field_controller.h"
#include "features/v41/shop/landing_purchase41.h"
#include "l10n/bilingual.h"
#include "ui/motion41.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace mirvo {

namespace {

// The JSON body of a failed panel request, when the failure is one and its body is an object.
std::optional<Json> failedBody(const std::exception_ptr &error)
{
    // Rethrowing is the way to get the typed error back out of an exception_ptr, so the pointer
    // must not be null. Errors of other types and bodies that are not objects both end in nullopt.
    try {
        std::rethrow_exception(error);
    } catch (const HttpClientError &http) {
        std::optional<Json> body = apiErrorBody(http);
        if (body && body->is_object())
            return body;
    } catch (...) {
    }
    return std::nullopt;
}

// Without a body the code is empty, which equals none of the codes compared in _run, _verify and
// _message. A match there therefore also proves that the body is present.
QString failedCode(const std::optional<Json> &body)
{
    return body ? jsonMemberText(*body, "code") : QString();
}

// A number of seconds from the answer: truncated, none counting as 0, kept within [0, most].
qint64 secondsFrom(const Json &answer, qint64 most)
{
    const Json *value = jsonMember(answer, "resendAfterSeconds");
    const std::optional<qint64> seconds = value ? jsonWhole(*value) : std::nullopt;
    // With most at 3600, an answer of 7200 becomes 3600 and -5 becomes 0, so a deadline built from
    // this is never in the past or further off than the limit.
    return std::clamp<qint64>(seconds.value_or(0), 0, most);
}

// Checks presence and type, not the value: a member that is false passes, a missing one or the
// text "true" does not.
bool isBool(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    return value && value->is_boolean();
}

} // namespace

// m_services is declared before _cooldownTimer in the class, so the clock is already in place when
// the timer is made from it. The controllers and the verification object are children of this
// object and are freed with it.
SubscriptionEntry41State::SubscriptionEntry41State(
    SubscriptionEntry41Services services, SubscriptionEntry41Inputs inputs, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_inputs(std::move(inputs)),
      _cooldownTimer(m_services.clock->makeTimer()), _verification(new CodeVerification41(this)),
      _emailController(new TextFieldController({}, this)), _codeController(new TextFieldController({}, this)),
      _passwordController(new TextFieldController({}, this)), _confirmController(new TextFieldController({}, this))
{
    _verification->setClock(m_services.clock);
    connect(_emailController, &TextFieldController::textChanged, this, &SubscriptionEntry41State::onEmailEdited);
    // The first load starts here with _configLoading already true, so registration stays closed
    // until the panel has answered or failed.
    runDetached(_load(), "loading the sign-in options");
}

SubscriptionEntry41State::~SubscriptionEntry41State()
{
    // The periodic callback captures this, so it has to be stopped before the members go.
    _cooldownTimer->cancel();
    _verification->dispose();
    _verifiedAuth.reset();
}

void SubscriptionEntry41State::setInputs(SubscriptionEntry41Inputs inputs)
{
    // The shell hands these over at every rebuild, so equal inputs must not send changed() and
    // refresh the bindings for nothing.
    if (inputs == m_inputs)
        return;
    m_inputs = std::move(inputs);
    emit changed();
}

QString SubscriptionEntry41State::tr2(const char16_t *english, const char16_t *russian) const
{
    return bilingual(m_inputs.russian, english, russian);
}

QString SubscriptionEntry41State::stepName() const
{
    // There is no default branch, so a compiler can warn when a new step is left without a name.
    // The catalogue leaves the switch and uses the return below it.
    switch (_step) {
    case EntryStep::choice:
        return QStringLiteral("choice");
    case EntryStep::legacy:
        return QStringLiteral("legacy");
    case EntryStep::telegram:
        return QStringLiteral("telegram");
    case EntryStep::email:
        return QStringLiteral("email");
    case EntryStep::code:
        return QStringLiteral("code");
    case EntryStep::welcome:
        return QStringLiteral("welcome");
    case EntryStep::password:
        return QStringLiteral("password");
    case EntryStep::catalog:
        break;
    }
    return QStringLiteral("catalog");
}

QString SubscriptionEntry41State::selectedTariffLine() const
{
    // An id that is not in _tariffs gives an empty line, as happens while the list is loading or
    // after its request failed. finishLabel relies on this and then offers the plain account
    // wording.
    if (!m_inputs.selectedTariffId)
        return {};
    for (const SubscriptionTariff &tariff : _tariffs)
        if (tariff.id == *m_inputs.selectedTariffId)
            return tr2(u"Selected: %1. We will keep it until checkout.", u"Выбран тариф: %1. Сохраним его до оформления.")
                .arg(tariff.name);
    return {};
}

QString SubscriptionEntry41State::finishLabel() const
{
    return selectedTariffLine().isEmpty() ? tr2(u"Open account", u"Войти в кабинет")
                                          : tr2(u"Continue to checkout", u"К оформлению подписки");
}

int SubscriptionEntry41State::_secondsLeft(const std::optional<QDateTime> &deadline) const
{
    if (!deadline)
        return 0;
    const qint64 ms = m_services.clock->nowUtc().msecsTo(*deadline);
    // Rounding up keeps the cooldown above 0 until the deadline is reached: 59001 ms left shows
    // 60, 1 ms shows 1, and -500 ms gives 0. The clamp also keeps the value within int.
    const qint64 seconds = qint64(std::ceil(double(ms) / 1000.0));
    return int(std::clamp<qint64>(seconds, 0, 86400));
}

int SubscriptionEntry41State::requestCooldown() const
{
    // A new code has to wait for both the ordinary resend delay and a rate limit, so the longer
    // one counts: 20 and 45 seconds left give 45.
    return std::max(_secondsLeft(_resendUntil), _secondsLeft(_requestBlockedUntil));
}

int SubscriptionEntry41State::verifyCooldown() const
{
    return _secondsLeft(_verifyBlockedUntil);
}

bool SubscriptionEntry41State::cooldownTicking() const
{
    return _cooldownTimer->isActive();
}

void SubscriptionEntry41State::_tickCooldowns()
{
    // Stops the earlier run first, so calling this again after a deadline changes leaves a single
    // tick running.
    _cooldownTimer->cancel();
    const auto anyLeft = [this] {
        return _secondsLeft(_resendUntil) > 0 || _secondsLeft(_requestBlockedUntil) > 0
            || _secondsLeft(_verifyBlockedUntil) > 0;
    };
    if (!anyLeft())
        return;
    // The callback keeps its own copy of anyLeft, since the local one ends with this call. It
    // signals before testing, so the last tick still lets the page read 0 before the timer stops.
    _cooldownTimer->startPeriodic(std::chrono::seconds(1), [this, anyLeft] {
        emit changed();
        if (!anyLeft())
            _cooldownTimer->cancel();
    });
}

void SubscriptionEntry41State::onEmailEdited()
{
    // Cooldowns belong to the address they were earned on.
    if (!_codeEmail || _emailController->text().trimmed().toLower() == *_codeEmail)
        return;
    _codeEmail.reset();
    // The challenge was issued for the former address, so it goes together with the cooldowns.
    _challengeId.reset();
    _resendUntil.reset();
    _requestBlockedUntil.reset();
    _verifyBlockedUntil.reset();
    _cooldownTimer->cancel();
    emit changed();
}

// ---- steps ----

void SubscriptionEntry41State::syncPages()
{
    // Page objects exist just while their step is shown. The Telegram page also needs a bot name,
    // and the null checks keep repeated calls from making a second one.
    if (_step == EntryStep::telegram && !m_telegram && _telegramBotUsername) {
        TelegramLogin41Services telegram;
        telegram.api = m_services.api;
        telegram.clock = m_services.clock;
        telegram.lifecycle = m_services.lifecycle;
        telegram.launcher = m_services.launcher;
        // An empty host leaves the default of TelegramLogin41Services in place.
        if (!m_services.telegramLinkHost.isEmpty())
            telegram.linkHost = m_services.telegramLinkHost;
        telegram.onAuthenticated = m_services.onAuthenticated;
        telegram.presentSecondFactor = m_services.presentSecondFactor;
        telegram.russian = m_inputs.russian;
        m_telegram = new TelegramLogin41State(std::move(telegram), *_telegramBotUsername, this);
    } else if (_step != EntryStep::telegram && m_telegram) {
        // The pointer is cleared at once while the object dies later in the event loop, so the
        // property reads null straight away and a return to the step builds a fresh page.
        m_telegram->deleteLater();
        m_telegram = nullptr;
    }
    if (_step == EntryStep::catalog && !m_landing) {
        LandingPurchase41Services landing;
        landing.api = m_services.api;
        landing.onSignIn = [this](QString email) { guestSignIn(email); };
        landing.onConnectSubscription = m_services.onConnectSubscription;
        landing.purchasesEnabled = m_services.purchasesEnabled;
        landing.russian = m_inputs.russian;
        m_landing = new LandingPurchase41State(std::move(landing), this);
    } else if (_step != EntryStep::catalog && m_landing) {
        // Deletion must be deferred here: the page's own onSignIn callback leads through
        // guestSignIn and _go to this line, so the page may still be on the call stack.
        m_landing->deleteLater();
        m_landing = nullptr;
    }
}

// Every change of step passes through here. It clears the error and the e-mail sign-in hint, so a
// caller that wants to show either must set it afterwards, as _run does.
void SubscriptionEntry41State::_go(EntryStep step)
{
    _verification->reset();
    _step = step;
    _errorText.reset();
    _showEmailCodeSignIn = false;
    // The pages are matched to the new step before changed() goes out, so bindings never see a
    // step with the previous step's page.
    syncPages();
    emit changed();
}

// The cooldown deadlines and _codeEmail stay, so going back and starting again does not shorten a
// wait for the same address.
void SubscriptionEntry41State::forgetVerification()
{
    _verifiedAuth.reset();
    _challengeId.reset();
    _passwordAlreadySet = false;
    _codeController->clear();
    _passwordController->clear();
    _confirmController->clear();
}

void SubscriptionEntry41State::_backToChoice()
{
    // Stops the refresh, not the waits: the deadlines remain and _startAuth resumes the ticking if
    // one is still running.
    _cooldownTimer->cancel();
    forgetVerification();
    _go(EntryStep::choice);
}

void SubscriptionEntry41State::_startAuth(bool registerMode)
{
    _registerMode = registerMode;
    forgetVerification();
    // Restarts the countdown that _backToChoice may have stopped, and does nothing when no
    // deadline is left.
    _tickCooldowns();
    _go(EntryStep::email);
}

void SubscriptionEntry41State::_openCatalog()
{
    if (m_services.onOpenCatalog)
        m_services.onOpenCatalog();
    _go(EntryStep::catalog);
}

void SubscriptionEntry41State::guestSignIn(const QString &email)
{
    // The address is filled in first. If it differs from the one a code was requested for,
    // onEmailEdited drops that address's challenge and cooldowns before the next step opens.
    _emailController->setText(email);
    if (_emailCodeEnabled)
        _startAuth(false);
    else
        _go(EntryStep::legacy);
}

void SubscriptionEntry41State::openCatalog()
{
    if (!_busy)
        _openCatalog();
}

void SubscriptionEntry41State::openLegacy()
{
    if (!_busy)
        _go(EntryStep::legacy);
}

void SubscriptionEntry41State::openTelegram()
{
    // Without a bot name syncPages would build no page and the step would have nothing to show.
    if (!_busy && _telegramBotUsername)
        _go(EntryStep::telegram);
}

void SubscriptionEntry41State::startAuth(bool registerMode)
{
    // Signing in may start while the configuration is still loading; registering needs a finished
    // load that allows it.
    if (_busy || (registerMode && (_configLoading || !_emailCodeEnabled)))
        return;
    _startAuth(registerMode);
}

void SubscriptionEntry41State::createAccount()
{
    if (_busy || _configLoading)
        return;
    // When the panel did answer and e-mail codes are off, neither branch applies and the tap does
    // nothing; registrationNote holds the reason.
    if (_emailCodeEnabled)
        _startAuth(true);
    else if (_configUnreachable)
        runDetached(_retryCreateAccount(), "asking the panel again whether registration is open");
}

QCoro::Task<void> SubscriptionEntry41State::_retryCreateAccount()
{
    const QPointer<SubscriptionEntry41State> alive(this);
    // Set and announced before the request, because _load does not signal at its start. It also
    // makes createAccount ignore further taps until the answer arrives.
    _configLoading = true;
    emit changed();
    co_await _load();
    // The user may have moved on during the request, so registration opens only if the first
    // screen is still shown, no action is running and the panel now allows it.
    if (alive && !_busy && _step == EntryStep::choice && _emailCodeEnabled)
        _startAuth(true);
}

void SubscriptionEntry41State::requestCode()
{
    // The two flags tell _run which cooldown a RATE_LIMITED answer belongs to: here the request,
    // in verify() the check of the code. finish() passes neither, so it just shows the message.
    runDetached(_run([this] { return _requestCode(); }, true, false), "requesting an e-mail code");
}

void SubscriptionEntry41State::verify()
{
    runDetached(_run([this] { return _verify(); }, false, true), "verifying an e-mail code");
}

void SubscriptionEntry41State::finish()
{
    runDetached(_run([this] { return _finish(); }), "finishing the registration");
}

void SubscriptionEntry41State::changeEmail()
{
    if (_busy)
        return;
    // Drops the challenge and the typed code but keeps the resend deadline, so returning with the
    // same address still waits; typing another one lifts it.
    _challengeId.reset();
    _codeController->clear();
    _go(EntryStep::email);
}

void SubscriptionEntry41State::continueToPassword()
{
    if (!_busy)
        _go(EntryStep::password);
}

void SubscriptionEntry41State::back()
{
    if (_busy || _step == EntryStep::choice)
        return;
    _backToChoice();
}

bool SubscriptionEntry41State::systemBack()
{
    if (_step == EntryStep::choice)
        return false;
    // Unlike back(), this may leave the Telegram step even while busy. On other steps a running
    // action keeps the step, yet the result is still true, so the window does not treat the
    // request as unhandled.
    if (_step == EntryStep::telegram || !_busy)
        _backToChoice();
    return true;
}

// ---- work ----

QCoro::Task<void> SubscriptionEntry41State::_load()
{
    _configLoading = true;
    const QPointer<SubscriptionEntry41State> alive(this);
    // Both calls are made before either is awaited, so the tariffs need not wait for the
    // configuration. Each has its own try, so one failing does not lose the other's result.
    auto configTask = m_services.api->publicClientConfig();
    auto tariffsTask = m_services.api->guestSubscriptionTariffs();
    std::optional<Json> config;
    bool unreachable = false;
    std::exception_ptr failure;
    try {
        config = co_await configTask;
    } catch (const HttpClientError &error) {
        // A refusal answered by the panel is an answer; no answer at all is told as such.
        unreachable = !error.statusCode().has_value();
        failure = std::current_exception();
    } catch (...) {
    }
    QList<SubscriptionTariff> tariffs;
    try {
        tariffs = co_await tariffsTask;
    } catch (...) {
    }
    // Between the two awaits just locals are used, so a single check before the members are
    // written is enough.
    if (!alive)
        co_return;
    // A failed load leaves config empty and turns e-mail codes off. The failure fields are
    // rewritten too, so a successful retry clears an earlier error.
    _emailCodeEnabled = config && authAnswerTrue(*config, "emailCodeAuthEnabled");
    _configUnreachable = unreachable;
    _configFailure = failure;
    if (config) {
        // The name is kept only if it is a string that passes validation. Otherwise the present
        // value stays, which after a retry may be the one from an earlier load.
        const Json *bot = jsonMember(*config, "telegramBotUsername");
        if (bot && bot->is_string() && validTelegramBotUsername(fromStdString(bot->get<std::string>())))
            _telegramBotUsername = fromStdString(bot->get<std::string>());
    }
    _tariffs = std::move(tariffs);
    _configLoading = false;
    emit changed();
}

QCoro::Task<void> SubscriptionEntry41State::_run(std::function<QCoro::Task<void>()> action, bool requestCode, bool verifyCode)
{
    // The guard against overlapping actions: a second tap ends here without touching the running
    // one. The action is taken by value so that the function object lives in this coroutine's
    // frame while it is suspended.
    if (_busy)
        co_return;
    _busy = true;
    _errorText.reset();
    emit changed();
    const QPointer<SubscriptionEntry41State> alive(this);
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    // Actions may also end normally after setting _errorText themselves, as the input checks do.
    // That text stays, because this branch runs just for exceptions.
    if (failure) {
        const std::optional<Json> body = failedBody(failure);
        const QString code = failedCode(body);
        // A match means the body is present, so it may be dereferenced. An answer of 30 seconds
        // blocks until now plus 30; a missing value counts as 0 and blocks nothing.
        if (code == u"RATE_LIMITED") {
            const QDateTime until = m_services.clock->nowUtc().addSecs(secondsFrom(*body, 86400));
            if (requestCode)
                _requestBlockedUntil = until;
            if (verifyCode)
                _verifyBlockedUntil = until;
            _tickCooldowns();
        }
        // The half-finished sign-in is forgotten and the shell told before the password form
        // opens. The message below is set last because _go would erase it.
        if (code == u"TWO_FACTOR_REQUIRED") {
            _backToChoice();
            if (m_services.onTwoFactorRequired)
                m_services.onTwoFactorRequired();
            _go(EntryStep::legacy);
        }
        _showEmailCodeSignIn = code == u"EMAIL_ALREADY_REGISTERED";
        _errorText = _message(failure);
    }
    // Released after the failure has been handled, so the changes of step above still happen with
    // other actions shut out.
    _busy = false;
    emit changed();
}

QCoro::Task<void> SubscriptionEntry41State::_requestCode()
{
    // Returns without a message, since the remaining seconds are already offered through
    // requestCooldown.
    if (_secondsLeft(_requestBlockedUntil) >= 1 || _secondsLeft(_resendUntil) >= 1)
        co_return;
    const QString email = _emailController->text().trimmed();
    if (!landingEmailValid(email)) {
        _errorText = tr2(u"Enter an email such as name@example.com", u"Укажите почту в формате name@example.com");
        co_return;
    }
    // Recorded before the request, so that a rate limit returned by it is tied to this address as
    // well and is lifted when another one is typed.
    _codeEmail = email.toLower();
    const QPointer<SubscriptionEntry41State> alive(this);
    const Json answer = co_await m_services.api->requestEmailCode(email, _registerMode);
    const std::optional<QString> challenge = authAnswerText(answer, "challengeId");
    const std::optional<QString> expires = authAnswerText(answer, "expiresAt");
    // An answer without a challenge or a readable expiry is treated as a failure: the exception
    // reaches _run and the step does not change. Just locals are read up to here, so the alive
    // check can follow.
    if (!challenge || !expires || !parseIsoDateTime(*expires))
        throw StateError(QStringLiteral("Invalid email challenge"));
    if (!alive)
        co_return;
    _challengeId = challenge;
    _codeController->clear();
    // An answer of 60 starts a one-minute resend wait, and a missing value allows a resend at
    // once. An accepted request also ends an earlier rate limit, which is cleared next.
    _resendUntil = m_services.clock->nowUtc().addSecs(secondsFrom(answer, 3600));
    _requestBlockedUntil.reset();
    _tickCooldowns();
    _go(EntryStep::code);
}

QCoro::Task<void> SubscriptionEntry41State::_verify()
{
    if (_secondsLeft(_verifyBlockedUntil) >= 1)
        co_return;
    // Anchoring makes the whole text count, so "12345", "1234567" and "123 456" are refused
    // without a request. The expression is static so that it is compiled once.
    static const QRegularExpression sixDigits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{6}")));
    const QString code = _codeController->text();
    if (!sixDigits.match(code).hasMatch()) {
        _errorText = tr2(u"Invalid code. Check the six digits in your email.", u"Код не подошёл. Проверьте 6 цифр в письме.");
        co_return;
    }
    // Once started, the verification is closed on each path where the wizard survives: reject or
    // reset on failure, accept on success.
    _verification->start(Motion41::instance().reduceMotion());
    const QPointer<SubscriptionEntry41State> alive(this);
    std::optional<Json> answer;
    std::exception_ptr failure;
    try {
        answer = co_await m_services.api->verifyEmailCode(_challengeId.value_or(QString()), code);
    } catch (...) {
        // The error is stored instead of handled in place because C++ does not allow co_await
        // inside a catch handler, and reject has to be awaited.
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (failure) {
        const QString failed = failedCode(failedBody(failure));
        // These three codes mean that the code itself was turned down, so the rejection is played
        // on the code field. Other failures say nothing about the digits and just reset the
        // display.
        if (failed == u"INVALID_CODE" || failed == u"CODE_EXPIRED" || failed == u"CHALLENGE_EXPIRED")
            co_await _verification->reject(_codeController);
        else
            _verification->reset();
        // Passed on so that _run can set the message and a possible cooldown. Only the local
        // exception is used after the await, so it does not matter here whether the wizard still
        // exists.
        std::rethrow_exception(failure);
    }
    const Json *client = jsonMember(*answer, "client");
    // The answer must carry a token and a confirmed e-mail. The other two flags may be false but
    // must be booleans, because they decide between signing in, the welcome step and asking for a
    // password.
    const bool complete = authAnswerText(*answer, "token") && client && client->is_object()
        && authAnswerTrue(*client, "emailVerified") && isBool(*client, "onboardingCompleted") && isBool(*client, "hasPassword");
    if (!complete) {
        _verification->reset();
        throw StateError(QStringLiteral("Incomplete verified auth response"));
    }
    const bool accepted = co_await _verification->accept();
    if (!accepted || !alive)
        co_return;
    // client points into answer, so both flags are read before the answer is moved into
    // _verifiedAuth.
    const bool onboarded = authAnswerTrue(*client, "onboardingCompleted");
    _passwordAlreadySet = authAnswerTrue(*client, "hasPassword");
    _verifiedAuth = std::move(answer);
    _codeController->clear();
    _cooldownTimer->cancel();
    if (onboarded) {
        // The local copy lives in the coroutine frame, so the answer stays valid if the wizard is
        // deleted or _verifiedAuth reset while the shell works.
        const Json auth = *_verifiedAuth;
        co_await m_services.onAuthenticated(auth);
    } else {
        _go(EntryStep::welcome);
    }
}

QCoro::Task<void> SubscriptionEntry41State::_finish()
{
    if (!_verifiedAuth)
        co_return;
    const QPointer<SubscriptionEntry41State> alive(this);
    // Skipped when the account already has a password or an earlier try set one. If completing the
    // onboarding fails after that, the next finish() resumes there without asking for the password
    // again.
    if (!_passwordAlreadySet) {
        const QString password = _passwordController->text();
        // The size counts UTF-16 units: "abcde" is refused and "abcdef" passes. Both checks set
        // the text and return normally, which _run leaves in place.
        if (password.size() < 6) {
            _errorText = tr2(u"Use at least 6 characters.", u"Используйте не менее 6 символов.");
            co_return;
        }
        if (password != _confirmController->text()) {
            _errorText = tr2(u"Passwords do not match.", u"Пароли не совпадают.");
            co_return;
        }
        const QString token = jsonMemberText(*_verifiedAuth, "token");
        const Json answer = co_await m_services.api->setOnboardingPassword(token, password);
        if (!alive)
            co_return;
        const std::optional<QString> rotated = authAnswerText(answer, "token");
        // Setting the password replaces the token, and the onboarding call below uses the new one,
        // so an answer without it cannot be continued.
        if (!rotated)
            throw StateError(QStringLiteral("Missing rotated token"));
        Json next = *_verifiedAuth;
        next["token"] = toStdString(*rotated);
        const Json *refresh = jsonMember(answer, "refreshToken");
        // When no new refresh token comes, null is stored, so the previous one is not handed on
        // beside the new token. The rest of the verified answer, including client, is kept.
        next["refreshToken"] = refresh && refresh->is_string() ? *refresh : Json(nullptr);
        _verifiedAuth = std::move(next);
        _passwordAlreadySet = true;
        _passwordController->clear();
        _confirmController->clear();
        // Lets the page see that the password is set while the second request is still running.
        emit changed();
    }
    // Read again from _verifiedAuth, because the step above may have replaced the token.
    const QString token = jsonMemberText(*_verifiedAuth, "token");
    co_await m_services.api->completeClientOnboarding(token);
    if (!alive || !_verifiedAuth)
        co_return;
    const Json auth = *_verifiedAuth;
    co_await m_services.onAuthenticated(auth);
}

QString SubscriptionEntry41State::registrationNote() const
{
    // A text from noServiceText comes first, then the missing answer. The last wording covers both
    // a panel that refused the request and one that reports e-mail codes as off.
    if (std::optional<QString> words = noServiceText(_configFailure, m_inputs.russian))
        return *words;
    if (_configUnreachable)
        return tr2(u"No answer from the server, so registration could not be checked. Check the connection and tap "
                   u"“Create account” again.",
            u"Сервер не ответил — не удалось проверить, открыта ли регистрация. Проверьте подключение и снова нажмите "
            u"«Создать аккаунт».");
    return tr2(u"Email registration is currently unavailable. Sign in if you already have an account.",
        u"Регистрация по почте пока недоступна. Если аккаунт уже есть, войдите.");
}

QString SubscriptionEntry41State::_message(const std::exception_ptr &error) const
{
    if (std::optional<QString> words = noServiceText(error, m_inputs.russian))
        return *words;
    std::optional<int> status;
    try {
        std::rethrow_exception(error);
    } catch (const HttpClientError &http) {
        // The status is filled in just when there was a response; left empty, it equals none of
        // the numbers compared below.
        if (http.response())
            status = http.statusCode();
    } catch (...) {
        return tr2(u"Unable to complete this action. Check your connection and try again.",
            u"Не удалось завершить действие. Проверьте подключение и повторите.");
    }
    const QString code = failedCode(failedBody(error));
    const QString stateChanged = tr2(u"Your session or account state has changed. Go back and sign in again.",
        u"Сессия или состояние аккаунта изменились. Вернитесь и войдите заново.");
    const QString unavailable = tr2(u"Email registration is currently unavailable. Sign in if you already have an account.",
        u"Регистрация по почте пока недоступна. Если аккаунт уже есть, войдите.");
    // Codes are tested before the bare status because they say more: a 404 with ACCOUNT_NOT_FOUND
    // speaks of the account, while a 404 without a known code says registration is unavailable.
    if (code == u"EMAIL_ALREADY_REGISTERED")
        return tr2(u"This email is already registered. Sign in instead.", u"Эта почта уже зарегистрирована. Выберите вход в аккаунт.");
    if (code == u"ACCOUNT_NOT_FOUND")
        return tr2(u"Account not found. Check your email or register.", u"Аккаунт не найден. Проверьте почту или зарегистрируйтесь.");
    if (code == u"INVALID_CODE")
        return tr2(u"Invalid code. Check the six digits in your email.", u"Код не подошёл. Проверьте 6 цифр в письме.");
    if (code == u"CODE_EXPIRED" || code == u"CHALLENGE_EXPIRED")
        return tr2(u"The code expired. Request a new one.", u"Код истёк. Запросите новый.");
    if (code == u"RATE_LIMITED")
        return tr2(u"Too many attempts. Wait and try again later.", u"Слишком много попыток. Подождите и повторите позже.");
    if (code == u"EMAIL_CODE_UNAVAILABLE")
        return unavailable;
    if (code == u"TWO_FACTOR_REQUIRED")
        return tr2(u"Two-factor authentication is enabled. Sign in with your email and password, then enter your "
                   u"authenticator code.",
            u"Для аккаунта включена двухфакторная защита. Войдите по почте и паролю, затем введите код из "
            u"приложения-аутентификатора.");
    if (code == u"ACCOUNT_BLOCKED")
        return tr2(u"This account is blocked. Contact support.", u"Аккаунт заблокирован. Обратитесь в поддержку.");
    // These codes mean the stored answer no longer fits the account, so the advice is to start
    // over. A 401 joins them unless one of the codes above has already matched.
    if (code == u"PASSWORD_ALREADY_CHANGED" || code == u"PASSWORD_REQUIRED" || code == u"ONBOARDING_STATE_CHANGED"
        || code == u"EMAIL_NOT_VERIFIED" || status == 401)
        return stateChanged;
    if (status == 404 || status == 503)
        return unavailable;
    // Reached by HTTP failures with neither a known code nor a listed status, for example a plain
    // 500.
    return tr2(u"Unable to complete this action. Check your connection and try again.",
        u"Не удалось завершить действие. Проверьте подключение и повторите.");
}

} // namespace mirvo
