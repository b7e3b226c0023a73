/*
 * Pins down the short text shown for a failure, in English and Russian, and which failures count
 * as worth a retry. Errors are built as exception pointers by two small helpers and handed to
 * shortErr and isRetryableNetworkError, which must work out the concrete type from the pointer
 * alone. No request is made; the loopback address only fills the error's URL.
 */
#include "features/shell/shell_short_error.h"

#include "core/errors.h"
#include "data/http_client.h"
#include "data/subscription_download_service.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace mirvo;

namespace {

// The pointer holds the static type E, so pass the concrete error: one passed through a reference
// to its base would be sliced and tested as the base.
template<typename E>
std::exception_ptr errorOf(E error)
{
    return std::make_exception_ptr(std::move(error));
}

// Without a status the error carries no response at all, which is a different case from a response
// with some code. The cause is the text that tells kinds of ConnectionError apart.
std::exception_ptr http(HttpErrorKind kind, QString message = "m", std::optional<int> status = std::nullopt,
    QString cause = {})
{
    std::optional<HttpResponse> response;
    if (status) {
        response = HttpResponse{};
        response->statusCode = *status;
    }
    return errorOf(HttpClientError(kind, std::move(message), QUrl("http://127.0.0.1/"), response, std::move(cause)));
}

} // namespace

TEST(ShellShortError, EveryKindOfFailureHasItsShortText)
{
    // Several rows fix an order or a boundary. A cause naming both SocketException and TLS must
    // give "No network.", so the socket check wins. A 404 is recognised by its status or by the
    // message "http_404". Limits are given in bytes and shown in the larger unit: 32 << 20 is 32
    // MiB, 64 * 1024 is 64 KiB. A leading "StateException: " is removed and the rest trimmed; if
    // nothing remains the text is "Unknown error.", while a bare "Exception: " is not removed,
    // only trimmed.
    const struct {
        const char *name;
        std::exception_ptr error;
        const char *en;
        const char *ru;
    } cases[] = {
        {"connect time-out", http(HttpErrorKind::ConnectionTimeout), "Connection timeout.", "Таймаут соединения."},
        {"send time-out", http(HttpErrorKind::SendTimeout), "Send timeout.", "Таймаут отправки."},
        {"receive time-out", http(HttpErrorKind::ReceiveTimeout), "Receive timeout.", "Таймаут получения данных."},
        {"certificate", http(HttpErrorKind::BadCertificate), "Network error.", "Ошибка сети."},
        {"404", http(HttpErrorKind::BadResponse, "x", 404), "404 — not found.", "404 — не найдено."},
        {"http_404 message", http(HttpErrorKind::BadResponse, "http_404"), "404 — not found.", "404 — не найдено."},
        {"no status", http(HttpErrorKind::BadResponse), "Server error.", "Ошибка сервера."},
        {"502", http(HttpErrorKind::BadResponse, "x", 502), "Server error: 502.", "Ошибка сервера: 502."},
        {"cancelled", http(HttpErrorKind::Cancelled), "Request cancelled.", "Запрос отменён."},
        {"socket wins over TLS",
            http(HttpErrorKind::ConnectionError, "x", std::nullopt, "SocketException: TLS reset"), "No network.",
            "Нет сети."},
        {"tls cause", http(HttpErrorKind::ConnectionError, "x", std::nullopt, "tls alert"), "TLS error.", "Ошибка TLS."},
        {"other cause", http(HttpErrorKind::ConnectionError, "x", std::nullopt, "Connection refused"),
            "Connection error.", "Ошибка соединения."},
        {"unknown kind", http(HttpErrorKind::Unknown), "Network error.", "Ошибка сети."},
        {"a subscription over its limit",
            errorOf(HttpClientError::tooLarge(qint64(32) << 20, QUrl("http://127.0.0.1/"))), "Too large (over 32 MiB).",
            "Слишком большой объём (больше 32 МиБ)."},
        {"a subscription's body over the download's bound", errorOf(SubscriptionTooLargeError(qint64(64) << 20)),
            "The subscription is too large (over 64 MiB).", "Подписка слишком большая (больше 64 МиБ)."},
        {"a relay answer over its limit", errorOf(HttpClientError::tooLarge(64 * 1024, QUrl("http://127.0.0.1/"))),
            "Too large (over 64 KiB).", "Слишком большой объём (больше 64 КиБ)."},
        {"format", errorOf(FormatException("bad")), "Invalid response format.", "Неверный формат ответа."},
        {"time-out", errorOf(TimeoutException("subscription refresh hard timeout", std::chrono::seconds(90))),
            "Timeout.", "Таймаут."},
        {"prefix removed", errorOf(std::runtime_error("StateException: disk full ")), "disk full", "disk full"},
        {"empty", errorOf(AppError("FooException: ")), "Unknown error.", "Неизвестная ошибка."},
        {"a bare prefix is no exception name", errorOf(AppError("Exception: ")), "Exception:", "Exception:"},
        {"not a std exception", std::make_exception_ptr(42), "Unknown error.", "Неизвестная ошибка."},
    };
    // The expected texts are UTF-8 and must be decoded as such for the Russian ones to match. The
    // row's name tells which case failed.
    for (const auto &c : cases) {
        EXPECT_EQ(shortErr(c.error, false), QString::fromUtf8(c.en)) << c.name;
        EXPECT_EQ(shortErr(c.error, true), QString::fromUtf8(c.ru)) << c.name;
    }
}

// The prefix is removed before the cut: of 100 letters the first 80 stay, and the ellipsis comes
// on top, 81 characters in all.
TEST(ShellShortError, LongTextsAreCutAtEightyCharacters)
{
    const QString letters(100, 'x');
    EXPECT_EQ(shortErr(errorOf(AppError("FooException: " + letters)), false), letters.left(80) + QChar(0x2026));
}

// Time-outs and lost connections may pass by themselves. An answer from the server, a bad
// certificate or an unreadable format is not retried, although shortErr words the certificate case
// as a network error too.
TEST(ShellShortError, OnlyNetworkFailuresAreRetried)
{
    EXPECT_TRUE(isRetryableNetworkError(http(HttpErrorKind::ConnectionTimeout)));
    EXPECT_TRUE(isRetryableNetworkError(http(HttpErrorKind::ReceiveTimeout)));
    EXPECT_TRUE(isRetryableNetworkError(http(HttpErrorKind::ConnectionError)));
    EXPECT_TRUE(isRetryableNetworkError(errorOf(TimeoutException("t", std::chrono::seconds(1)))));
    EXPECT_FALSE(isRetryableNetworkError(http(HttpErrorKind::BadResponse, "http_404", 404)));
    EXPECT_FALSE(isRetryableNetworkError(http(HttpErrorKind::BadCertificate)));
    EXPECT_FALSE(isRetryableNetworkError(errorOf(FormatException("x"))));
    // An empty pointer holds no exception to rethrow, so it must be handled before any look at the
    // type.
    EXPECT_FALSE(isRetryableNetworkError({}));
}
