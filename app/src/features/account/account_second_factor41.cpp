/*
 * Takes a typed code through one sign-in step: submit() starts _submit(), which checks the code's
 * shape, sends it with the temporary token, and lets the verification object play out the verdict
 * before the dialog closes with the answer. Both an accepted code and dismiss() end in close(),
 * which stores the result before it signals, so showAccountSecondFactor41() can read it once its
 * presenter completes. The dialog can be closed or destroyed during any wait, so _submit() checks
 * for both before it touches members again.
 */
#include "features/account/account_second_factor41.h"

#include "core/detached_task.h"
#include "core/errors.h"
#include "data/api_client.h"
#include "data/http_client.h"
#include "features/account/code_verification41.h"
#include "features/shell/text_field_controller.h"
#include "l10n/bilingual.h"
#include "ui/motion41.h"

#include <QCoroSignal>
#include <QPointer>
#include <QRegularExpression>

namespace mirvo {

namespace {

// The panel refused the code itself (rather than failing to answer).
bool isWrongCode(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HttpClientError &http) {
        // Other error kinds leave the status empty, and an empty optional equals neither number,
        // so they count as a failure to answer.
        const std::optional<int> status = http.kind() == HttpErrorKind::BadResponse ? http.statusCode() : std::nullopt;
        return status == 400 || status == 401;
    } catch (...) {
        return false;
    }
}

} // namespace

AccountSecondFactor41::AccountSecondFactor41(ApiClient &api, QString tempToken, bool russian, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_tempToken(std::move(tempToken))
    , m_russian(russian)
    , m_code(new TextFieldController({}, this))
    , m_verification(new CodeVerification41(this))
{
}

AccountSecondFactor41::~AccountSecondFactor41()
{
    // A sequence still waiting is cancelled here, while the child object exists; its coroutine
    // resumes on a later event loop turn and stops.
    m_verification->dispose();
}

QString AccountSecondFactor41::tr2(const char16_t *english, const char16_t *russian) const
{
    return bilingual(m_russian, english, russian);
}

void AccountSecondFactor41::submit()
{
    runDetached(_submit(), "the second-factor code");
}

void AccountSecondFactor41::dismiss()
{
    close(std::nullopt);
}

void AccountSecondFactor41::close(std::optional<Json> result)
{
    // Closing happens once: an acceptance arriving after dismiss() can neither replace the result
    // nor emit closed() again.
    if (m_closed)
        return;
    m_closed = true;
    m_result = std::move(result);
    emit changed();
    emit closed();
}

QCoro::Task<void> AccountSecondFactor41::_submit()
{
    if (m_busy || m_closed)
        co_return;
    const QString code = m_code->text();
    // The anchored pattern must match the whole text, so "12345" and "1234567" are both turned
    // down without a request.
    static const QRegularExpression sixDigits(QRegularExpression::anchoredPattern(QStringLiteral("\\d{6}")));
    if (!sixDigits.match(code).hasMatch()) {
        m_errorText = tr2(u"Invalid code or expired session. Check your code, or sign in again.",
            u"Код не подошёл или сессия истекла. Проверьте код; при необходимости войдите заново.");
        emit changed();
        co_return;
    }
    m_busy = true;
    m_errorText.clear();
    emit changed();
    m_verification->start(Motion41::instance().reduceMotion());
    const QPointer<AccountSecondFactor41> alive(this);
    std::exception_ptr failure;
    try {
        Json answer = co_await m_api.verifyLoginSecondFactor(m_tempToken, code);
        if (!alive || m_closed)
            co_return;
        const Json *token = jsonMember(answer, "token");
        const Json *again = jsonMember(answer, "requires2FA");
        const bool hasToken = token && token->is_string() && !token->get<std::string>().empty();
        // An answer without a token, or one still asking for the second factor, is no sign-in. The
        // exception lands in the catch below and, not being an HttpClientError, leads to the
        // connection message.
        if (!hasToken || (again && again->is_boolean() && again->get<bool>()))
            throw FormatException(QStringLiteral("Missing full authentication"));
        const bool shown = co_await m_verification->accept();
        if (shown && alive && !m_closed)
            close(std::move(answer));
    } catch (...) {
        // A handler may not contain co_await, so the exception is kept and the rejection is played
        // after the block.
        failure = std::current_exception();
    }
    if (failure && alive && !m_closed) {
        const bool wrong = isWrongCode(failure);
        // A refused code plays the rejection and empties the field; any other failure returns to
        // input at once and keeps the digits for another try.
        if (wrong)
            co_await m_verification->reject(m_code);
        else
            m_verification->reset();
        if (alive && !m_closed) {
            m_errorText = wrong ? tr2(u"Invalid code or expired session. Check your code, or sign in again.",
                                  u"Код не подошёл или сессия истекла. Проверьте код; при необходимости войдите заново.")
                                : tr2(u"Unable to complete this action. Check your connection and try again.",
                                  u"Не удалось завершить действие. Проверьте подключение и повторите.");
        }
    }
    // Reached after a failure and after a cancelled acceptance alike; after a successful close the
    // dialog stays busy.
    if (alive && !m_closed) {
        m_busy = false;
        emit changed();
    }
}

QCoro::Task<std::optional<Json>> showAccountSecondFactor41(ApiClient &api, QString tempToken,
    SecondFactorPresenter present, std::shared_ptr<Clock> clock, bool russian)
{
    if (!present)
        co_return std::nullopt;
    // The window may still hold the dialog for a frame after it closed.
    std::unique_ptr<AccountSecondFactor41, void (*)(AccountSecondFactor41 *)> dialog(
        new AccountSecondFactor41(api, std::move(tempToken), russian), [](AccountSecondFactor41 *d) { d->deleteLater(); });
    // Set before the dialog is presented, because start() takes its timers from this clock.
    dialog->verification()->setClock(std::move(clock));
    AccountSecondFactor41 *const shown = dialog.get();
    co_await present(shown);
    std::optional<Json> result = shown->result();
    co_return result;
}

} // namespace mirvo
