/*
 * Turns a caught exception into one short line of English or Russian text, and decides whether the
 * same exception deserves another attempt. Both entry points rethrow the pointer inside a try
 * block and let the catch clauses sort it by type; HTTP client errors are then sorted again by
 * kind. Text that comes from an exception, not from a fixed phrase, passes through one helper that
 * strips a leading exception name and limits the length. Nothing is remembered between calls.
 */
#include "features/shell/shell_short_error.h"

#include "core/errors.h"
#include "data/http_client.h"
#include "data/subscription_download_service.h"
#include "l10n/bilingual.h"
#include "native/tunnel_channel.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include <algorithm>

namespace mirvo {

namespace {

// "64 MiB": limits are whole mebibytes; anything smaller is said in kibibytes.
QString limitText(qint64 limit, bool russian)
{
    const bool mebibytes = limit >= (qint64(1) << 20);
    // The shifts drop fractions: 67108864 bytes give 64 MiB and 1572864 give 1 MiB. The floor of 1
    // makes a limit of 500 bytes read as 1 KiB instead of 0 KiB.
    const qint64 amount = mebibytes ? limit >> 20 : std::max<qint64>(1, limit >> 10);
    const QString unit = russian ? (mebibytes ? QStringLiteral("МиБ") : QStringLiteral("КиБ"))
                                 : (mebibytes ? QStringLiteral("MiB") : QStringLiteral("KiB"));
    return QString::number(amount) + u' ' + unit;
}

QString shortHttpErr(const HttpClientError &error, bool russian)
{
    // Looked at before the kind, so an error that carries a body limit is reported as too large
    // whatever its kind is.
    if (const std::optional<qint64> &limit = error.bodyLimit())
        return (russian ? QStringLiteral("Слишком большой объём (больше %1).") : QStringLiteral("Too large (over %1)."))
            .arg(limitText(*limit, russian));
    switch (error.kind()) {
    case HttpErrorKind::ConnectionTimeout:
        return bilingual(russian, u"Connection timeout.", u"Таймаут соединения.");
    case HttpErrorKind::SendTimeout:
        return bilingual(russian, u"Send timeout.", u"Таймаут отправки.");
    case HttpErrorKind::ReceiveTimeout:
        return bilingual(russian, u"Receive timeout.", u"Таймаут получения данных.");
    case HttpErrorKind::BadCertificate:
    case HttpErrorKind::Unknown:
        return bilingual(russian, u"Network error.", u"Ошибка сети.");
    case HttpErrorKind::BadResponse: {
        const std::optional<int> status = error.statusCode();
        // The message marker counts as well as the status, so the 404 phrase also appears when no
        // status code was recorded.
        if (status == 404 || error.message() == u"http_404")
            return bilingual(russian, u"404 — not found.", u"404 — не найдено.");
        if (!status)
            return bilingual(russian, u"Server error.", u"Ошибка сервера.");
        return (russian ? QStringLiteral("Ошибка сервера: %1.") : QStringLiteral("Server error: %1.")).arg(*status);
    }
    case HttpErrorKind::Cancelled:
        return bilingual(russian, u"Request cancelled.", u"Запрос отменён.");
    case HttpErrorKind::ConnectionError: {
        const QString &cause = error.cause();
        // Socket failures win over TLS words that may appear in the same description.
        if (cause.contains(u"SocketException") || cause.contains(u"NetworkException"))
            return bilingual(russian, u"No network.", u"Нет сети.");
        // The match is case-sensitive, hence the two spellings of TLS. A cause with none of these
        // words gets the general connection phrase.
        if (cause.contains(u"HandshakeException") || cause.contains(u"tls") || cause.contains(u"TLS"))
            return bilingual(russian, u"TLS error.", u"Ошибка TLS.");
        return bilingual(russian, u"Connection error.", u"Ошибка соединения.");
    }
    }
    return bilingual(russian, u"Network error.", u"Ошибка сети.");
}

QString cutShortErr(QString text, bool russian)
{
    // Matches one leading word of Latin letters ending in "Exception" with the colons and spaces
    // after it: "FormatException: bad header" becomes "bad header". A bare "Exception: x" stays
    // whole, because at least one letter must stand before that ending.
    static const QRegularExpression exceptionPrefix(QStringLiteral("^[A-Za-z]+Exception[:\\s]*"));
    text = text.remove(exceptionPrefix).trimmed();
    // Callers with nothing to quote pass an empty text on purpose to get this phrase; a message
    // that was only an exception name ends here too.
    if (text.isEmpty())
        return russian ? QStringLiteral("Неизвестная ошибка.") : QStringLiteral("Unknown error.");
    constexpr qsizetype kMaxShortErr = 80;
    if (text.size() > kMaxShortErr)
        return text.left(kMaxShortErr) + QChar(0x2026);
    return text;
}

} // namespace

QString shortErr(const std::exception_ptr &error, bool russian)
{
    if (!error)
        return cutShortErr({}, russian);
    // The first matching clause wins, so the specific types must stay above std::exception. The
    // JSON parse_error derives from it, and below it would show the parser's own long message
    // instead of the fixed phrase.
    try {
        std::rethrow_exception(error);
    } catch (const HttpClientError &e) {
        return shortHttpErr(e, russian);
    } catch (const SubscriptionTooLargeError &e) {
        return (russian ? QStringLiteral("Подписка слишком большая (больше %1).")
                        : QStringLiteral("The subscription is too large (over %1)."))
            .arg(limitText(e.limit(), russian));
    } catch (const FormatException &) {
        return bilingual(russian, u"Invalid response format.", u"Неверный формат ответа.");
    } catch (const nlohmann::json::parse_error &) {
        return bilingual(russian, u"Invalid response format.", u"Неверный формат ответа.");
    } catch (const TimeoutException &) {
        return bilingual(russian, u"Timeout.", u"Таймаут.");
    } catch (const AppError &e) {
        // The error's own message is shown in whatever language it was written; `russian` only
        // chooses the phrase used when that message turns out empty.
        return cutShortErr(e.message(), russian);
    } catch (const TunnelStartException &e) {
        return cutShortErr(e.message(), russian);
    } catch (const std::exception &e) {
        return cutShortErr(QString::fromUtf8(e.what()), russian);
    } catch (...) {
        return cutShortErr({}, russian);
    }
}

bool isRetryableNetworkError(const std::exception_ptr &error)
{
    // Rethrowing a null pointer is undefined behaviour, so the empty case has to be answered
    // before the try block.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const HttpClientError &e) {
        switch (e.kind()) {
        case HttpErrorKind::ConnectionTimeout:
        case HttpErrorKind::SendTimeout:
        case HttpErrorKind::ReceiveTimeout:
        case HttpErrorKind::ConnectionError:
            return true;
        // Cancelled requests, bad certificates, unknown failures and bad responses end here; a bad
        // response is not retried whatever its status code.
        default:
            return false;
        }
    } catch (const TimeoutException &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace mirvo
