/*
 * Checks links and names that come with a shared subscription. safeHostOf holds the whole link
 * check: tryCreate runs it before it builds a value, and importSharedSubscription runs it again
 * through isSafe, because the struct's fields are public and can be filled without tryCreate. A
 * refused link gives an empty optional or false, not an error.
 */
#include "features/sharing/shared_subscription.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace mirvo {

std::optional<QString> SharedSubscription::safeHostOf(const QString &url)
{
    if (url.isEmpty() || url.size() > 8000)
        return std::nullopt;
    // The set has no percent sign, "@", square bracket, backslash or space, so escapes, user parts
    // and IPv6 literals fail here. The scheme must be in lower case.
    static const QRegularExpression whole(QRegularExpression::anchoredPattern(QStringLiteral("https?://[A-Za-z0-9\\-._~:/?#&=+,;!*$()]+")));
    if (!whole.match(url).hasMatch())
        return std::nullopt;
    QString authority = url.mid(url.indexOf(QStringLiteral("://")) + 3);
    const qsizetype end = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (end >= 0)
        authority.truncate(end);
    static const QRegularExpression hostPort(
        QRegularExpression::anchoredPattern(QStringLiteral("([A-Za-z0-9](?:[A-Za-z0-9.\\-]*[A-Za-z0-9])?)(?::([0-9]{1,5}))?")));
    const QRegularExpressionMatch match = hostPort.match(authority);
    if (!match.hasMatch())
        return std::nullopt;
    const QString host = match.captured(1).toLower();
    if (host.contains(QStringLiteral("..")))
        return std::nullopt;
    if (match.hasCaptured(2)) {
        // Five digits can still be out of range: "0" and "70000" match the pattern and are refused
        // here.
        const int port = match.captured(2).toInt();
        if (port < 1 || port > 65535)
            return std::nullopt;
    }
    const QStringList labels = host.split(u'.');
    static const QRegularExpression digitsOnly(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
    if (digitsOnly.match(labels.last()).hasMatch() || labels.last().startsWith(QStringLiteral("0x"))) {
        static const QRegularExpression ipv4(
            QRegularExpression::anchoredPattern(QStringLiteral("(?:0|[1-9][0-9]{0,2})(?:\\.(?:0|[1-9][0-9]{0,2})){3}")));
        if (!ipv4.match(host).hasMatch())
            return std::nullopt;
        for (const QString &part : labels)
            if (part.toInt() > 255)
                return std::nullopt;
    }
    for (const QString &label : labels)
        if (label.startsWith(QStringLiteral("xn--")))
            return std::nullopt;
    // Qt's parser must find the same host as the patterns above; otherwise the host answered here
    // could differ from the one a request goes to.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || !parsed.userInfo().isEmpty() || parsed.host().toLower() != host)
        return std::nullopt;
    return host;
}

QString SharedSubscription::cleanName(const QString &name)
{
    static const QRegularExpression invisible(
        QStringLiteral("[\\x{0000}-\\x{001F}\\x{007F}-\\x{009F}\\x{200B}-\\x{200F}\\x{2028}-\\x{202E}\\x{2060}-\\x{2069}\\x{FEFF}]"));
    static const QRegularExpression blanks(QStringLiteral(
        "[\\t\\n\\x{000B}\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]+"));
    // Invisible characters turn into blanks before runs are merged, so two zero-width spaces
    // between "a" and "b" give "a b".
    QString text = QString(name).replace(invisible, QStringLiteral(" "));
    text = text.replace(blanks, QStringLiteral(" ")).trimmed();
    // Counting code points keeps the cut from splitting a surrogate pair. The second trim drops a
    // blank that the cut may leave at the end.
    const QList<uint> points = text.toUcs4();
    if (points.size() <= 64)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), 64).trimmed();
}

std::optional<SharedSubscription> SharedSubscription::tryCreate(const QString &url, const QString &name)
{
    if (!safeHostOf(url))
        return std::nullopt;
    return SharedSubscription {.url = url, .name = cleanName(name)};
}

// Both parameters are taken by value, so they stay alive in the coroutine while `add` is awaited.
// True is answered only after `add` has finished.
QCoro::Task<bool> importSharedSubscription(SharedSubscription shared, std::function<QCoro::Task<void>(QString url)> add)
{
    if (!shared.isSafe())
        co_return false;
    co_await add(shared.url);
    co_return true;
}

} // namespace mirvo
