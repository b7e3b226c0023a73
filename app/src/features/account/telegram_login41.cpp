/*
 * Runs a Telegram bot sign-in as coroutines around one held token. openTelegram() fetches a token
 * or, when one is held, opens its link again; the timer, the button and the return to the
 * foreground lead to _check(), which ends in onAuthenticated, an error text or another timer run.
 * The token's presence decides which steps may run, and the _starting, _checking and _completed
 * flags keep a step from overlapping itself. Since the page can be deleted during a wait, each
 * coroutine tests a QPointer before it touches members again.
 */
#include "features/account/telegram_login41.h"

#include "core/detached_task.h"
#include "features/account/auth_answer.h"
#include "core/errors.h"
#include "core/iso_time.h"
#include "data/api_client.h"
#include "data/http_client.h"
#include "features/shell/lifecycle_source.h"
#include "l10n/bilingual.h"
#include "platform/desktop_launcher.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include <chrono>
#include <utility>

namespace mirvo {

namespace {

constexpr auto kPollInterval = std::chrono::seconds(2);

bool isLowerHexToken(const QString &text)
{
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{32}")));
    return form.match(text).hasMatch();
}

} // namespace

QString telegramLinkHost()
{
    return QStringLiteral(MIRVO_TELEGRAM_LINK_HOST);
}

QUrl telegramBotLink(const QString &host, const QString &botUsername, const QString &token)
{
    QUrl link;
    link.setScheme(QStringLiteral("https"));
    link.setHost(host);
    link.setPath(u'/' + botUsername);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("start"), QStringLiteral("auth_") + token);
    link.setQuery(query);
    return link;
}

bool validTelegramBotUsername(const QString &name)
{
    // One letter plus 4 to 31 more characters makes names of 5 to 32: "abcd" fails, "abcde"
    // passes.
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z][A-Za-z0-9_]{4,31}")));
    return form.match(name).hasMatch();
}

// The clock is dereferenced here, so it must be set. The timer is made from m_services, which is
// declared before it and already holds the services; the parameter has been moved from by then.
TelegramLogin41State::TelegramLogin41State(TelegramLogin41Services services, QString botUsername, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_botUsername(std::move(botUsername)),
      _pollTimer(m_services.clock->makeTimer())
{
    if (m_services.lifecycle)
        connect(m_services.lifecycle, &LifecycleSource::stateChanged, this, &TelegramLogin41State::onLifecycle);
}

TelegramLogin41State::~TelegramLogin41State()
{
    _pollTimer->cancel();
    _token.reset();
}

QString TelegramLogin41State::tr2(const char16_t *english, const char16_t *russian) const
{
    return bilingual(m_services.russian, english, russian);
}

QString TelegramLogin41State::genericText() const
{
    return tr2(u"Unable to complete this action. Check your connection and try again.",
        u"Не удалось завершить действие. Проверьте подключение и повторите.");
}

QString TelegramLogin41State::expiredText() const
{
    return tr2(u"This link is no longer valid. Open Telegram again to sign in.",
        u"Ссылка больше не действует. Откройте Telegram заново, чтобы войти.");
}

void TelegramLogin41State::openTelegram()
{
    if (_starting || _completed)
        return;
    if (_token)
        runDetached(_open(), "opening the Telegram bot");
    else
        runDetached(_start(), "starting the Telegram sign-in");
}

void TelegramLogin41State::check()
{
    runDetached(_check(), "checking the Telegram sign-in");
}

void TelegramLogin41State::onLifecycle(AppLifecycleState state)
{
    // Coming back from Telegram finishes the sign-in without waiting for the timer.
    if (state == AppLifecycleState::resumed && _token) {
        runDetached(_check(), "checking the Telegram sign-in");
        return;
    }
    // Reached in any other state and on a return without a token. A check already waiting for its
    // answer goes on, but its _schedule() does not start the timer again until the window is in
    // front.
    _pollTimer->cancel();
}

QCoro::Task<void> TelegramLogin41State::_start()
{
    // QCoro tasks run at once up to their first real wait, so _starting is set before
    // openTelegram() returns and a second click finds it.
    if (_starting || _completed || _token)
        co_return;
    if (!validTelegramBotUsername(m_botUsername))
        co_return;
    _starting = true;
    _errorText.reset();
    emit changed();
    const QPointer<TelegramLogin41State> alive(this);
    try {
        const Json answer = co_await m_services.api->telegramLoginToken();
        if (!alive)
            co_return;
        const std::optional<QString> token = authAnswerText(answer, "token");
        const std::optional<QString> expiresText = authAnswerText(answer, "expiresAt");
        std::optional<QDateTime> expiresAt;
        if (expiresText)
            expiresAt = parseIsoDateTime(*expiresText);
        // A missing or misshapen token, no expiry or one already reached leads to the catch below
        // with nothing stored.
        if (!token || !isLowerHexToken(*token) || !expiresAt || *expiresAt <= m_services.clock->nowUtc())
            throw ArgumentError(QStringLiteral("Invalid Telegram challenge"));
        _token = *token;
        _expiresAt = expiresAt->toUTC();
        emit changed();
        // Not awaited: the opener may stay until Telegram ends, and the polling starts now.
        runDetached(_open(), "opening Telegram");
        if (!alive)
            co_return;
        _schedule();
    } catch (...) {
        if (alive)
            _errorText = noServiceText(std::current_exception(), m_services.russian).value_or(genericText());
    }
    if (!alive)
        co_return;
    _starting = false;
    emit changed();
}

QCoro::Task<void> TelegramLogin41State::_open()
{
    if (!_token)
        co_return;
    const QPointer<TelegramLogin41State> alive(this);
    // This copy keeps the launcher alive through the wait even when the page and its services are
    // gone.
    const std::shared_ptr<DesktopLauncher> launcher = m_services.launcher;
    bool opened = false;
    try {
        if (launcher) {
            auto opening = launcher->open(telegramBotLink(m_services.linkHost, m_botUsername, *_token));
            opened = co_await std::move(opening);
        }
    } catch (...) {
        opened = false;
    }
    if (!alive)
        co_return;
    // A null launcher, an exception and a false result all end here. The token stays, so the next
    // openTelegram() tries the same link again while polling goes on.
    if (!opened) {
        _errorText = tr2(u"Unable to open Telegram. Check that Telegram is available and try again.",
            u"Не удалось открыть Telegram. Нажмите кнопку ещё раз после проверки приложения Telegram.");
        emit changed();
    }
}

void TelegramLogin41State::_schedule()
{
    // Cancelled first, so that at most one poll is pending and none remains when the conditions
    // below fail.
    _pollTimer->cancel();
    if (!_token || !m_services.lifecycle || m_services.lifecycle->state() != AppLifecycleState::resumed)
        return;
    const QPointer<TelegramLogin41State> alive(this);
    _pollTimer->start(kPollInterval, [alive] {
        if (alive)
            runDetached(alive->_check(), "checking the Telegram sign-in");
    });
}

QCoro::Task<void> TelegramLogin41State::_check()
{
    if (_checking || _completed || !_token)
        co_return;
    _pollTimer->cancel();
    // Expiry is judged before any request: with an expiry of 12:00:00, a check at exactly 12:00:00
    // already drops the token, and the next openTelegram() fetches a new one.
    if (!_expiresAt || *_expiresAt <= m_services.clock->nowUtc()) {
        _token.reset();
        _errorText = expiredText();
        emit changed();
        co_return;
    }
    _checking = true;
    emit changed();
    const QPointer<TelegramLogin41State> alive(this);
    // The answer is compared with this copy, so one for a token no longer held is ignored.
    const QString token = *_token;
    try {
        Json answer = co_await m_services.api->telegramLoginCheck(token);
        if (alive && _token == token && authAnswerTrue(answer, "confirmed")) {
            // Without the token neither the timer nor a resume starts another check, and
            // _completed keeps openTelegram() closed during the second factor and the hand-over.
            _token.reset();
            _completed = true;
            emit changed();
            if (authAnswerTrue(answer, "requires2FA")) {
                const std::optional<QString> tempToken = authAnswerText(answer, "tempToken");
                if (!tempToken)
                    throw StateError(QStringLiteral("Missing 2FA challenge"));
                std::optional<Json> second;
                if (m_services.presentSecondFactor) {
                    auto dialog = showAccountSecondFactor41(*m_services.api, *tempToken,
                        m_services.presentSecondFactor, m_services.clock, m_services.russian);
                    second = co_await dialog;
                }
                if (!alive)
                    co_return;
                // Empty when the dialog gave no result or no presenter was set. The confirmed
                // token is already gone, so the user has to begin again; the flags are cleared
                // here because this return skips the common ending.
                if (!second) {
                    _errorText = expiredText();
                    _checking = false;
                    _completed = false;
                    emit changed();
                    co_return;
                }
                answer = std::move(*second);
            }
            // Applies to the direct answer and the second factor's alike: a session token must be
            // there and no further factor asked for.
            if (!authAnswerText(answer, "token") || authAnswerTrue(answer, "requires2FA"))
                throw StateError(QStringLiteral("No authenticated session"));
            co_await m_services.onAuthenticated(std::move(answer));
        }
    } catch (...) {
        if (alive) {
            std::optional<int> status;
            try {
                throw;
            } catch (const HttpClientError &error) {
                if (error.response())
                    status = error.statusCode();
            } catch (...) {
            }
            // These three statuses drop the token. Another failure keeps it if it is still held,
            // so _schedule() at the end tries again: a 500 shows the general text and is followed
            // by a new poll in 2 s.
            if (status == 403 || status == 404 || status == 410) {
                _token.reset();
                _errorText = status == 403
                    ? tr2(u"This account is blocked. Contact support.", u"Аккаунт заблокирован. Обратитесь в поддержку.")
                    : expiredText();
            } else {
                _errorText = genericText();
            }
        }
    }
    if (!alive)
        co_return;
    _checking = false;
    _completed = false;
    emit changed();
    _schedule();
}

} // namespace mirvo
