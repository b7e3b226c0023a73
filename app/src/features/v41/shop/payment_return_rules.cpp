/*
 * Decides whether a payment flow has come back to its agreed address, and builds the HTML page
 * that hosts the embedded checkout form. Both return rules parse the two addresses, hold the
 * expected one to https and a fixed path, then compare origin and path through one shared helper.
 * The page builder takes its own colours from the same JSON it hands to the form, so the two
 * match.
 */
#include "features/v41/shop/payment_return_rules.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#ifndef MIRVO_YOOKASSA_WIDGET_ORIGIN
// Used only when the build does not define its own value, which must be a string literal because
// QStringLiteral wraps it.
#define MIRVO_YOOKASSA_WIDGET_ORIGIN "https://yookassa.ru"
#endif

namespace mirvo {

namespace {

// A relative text such as "/thanks.html" is valid for QUrl but has no scheme, so it is refused
// here.
std::optional<QUrl> parsed(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

int effectivePort(const QUrl &url)
{
    return url.port(url.scheme() == u"https" ? 443 : url.scheme() == u"http" ? 80 : -1);
}

bool sameOriginAndPath(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && effectivePort(a) == effectivePort(b)
        && a.path(QUrl::FullyEncoded) == b.path(QUrl::FullyEncoded);
}

QString jsonText(const Json &value)
{
    return fromStdString(value.dump()).replace(u'<', QStringLiteral("\\u003c"));
}

// Alpha is dropped, and each channel is padded to two digits: 10, 200, 255 gives "#0AC8FF".
QString hex(QRgb colour)
{
    return QStringLiteral("#%1%2%3")
        .arg(qRed(colour), 2, 16, QLatin1Char('0'))
        .arg(qGreen(colour), 2, 16, QLatin1Char('0'))
        .arg(qBlue(colour), 2, 16, QLatin1Char('0'))
        .toUpper();
}

} // namespace

bool subscriptionPaymentReturnMatches(const QString &expected, const QString &reached)
{
    const auto want = parsed(expected);
    const auto got = parsed(reached);
    if (!want || !got)
        return false;
    if (want->scheme() != u"https" || !want->userInfo().isEmpty() || want->host().isEmpty()
        || want->path(QUrl::FullyEncoded) != u"/api/client/payment-return")
        return false;
    return sameOriginAndPath(*want, *got);
}

bool landingPaymentReturnMatches(const QString &expected, const QString &reached, const QString &token)
{
    static const QRegularExpression tokenForm(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{48}")));
    // Also rules out an empty token, which would otherwise equal the empty value read from an
    // address that has no `o`.
    if (!tokenForm.match(token).hasMatch())
        return false;
    const auto want = parsed(expected);
    const auto got = parsed(reached);
    if (!want || !got)
        return false;
    const auto order = [](const QUrl &url) { return QUrlQuery(url).queryItemValue(QStringLiteral("o"), QUrl::FullyDecoded); };
    if (want->scheme() != u"https" || want->host().isEmpty() || !want->userInfo().isEmpty()
        || want->path(QUrl::FullyEncoded) != u"/thanks.html" || order(*want) != token)
        return false;
    return got->userInfo().isEmpty() && sameOriginAndPath(*want, *got) && order(*got) == token;
}

Json subscriptionYooKassaColors(const Pal41 &palette)
{
    Json colors = Json::object();
    colors["control_primary"] = toStdString(hex(palette.accent));
    colors["control_primary_content"] = toStdString(hex(palette.onAccent));
    colors["background"] = toStdString(hex(palette.card));
    colors["text"] = toStdString(hex(palette.text));
    colors["border"] = toStdString(hex(palette.line));
    colors["control_secondary"] = toStdString(hex(palette.fill));
    return colors;
}

QString yooKassaWidgetOrigin()
{
    return QStringLiteral(MIRVO_YOOKASSA_WIDGET_ORIGIN);
}

QString subscriptionYooKassaHtml(
    const QString &confirmationToken, const QString &returnUrl, const QString &errorText, const Pal41 &palette)
{
    const Json colors = subscriptionYooKassaColors(palette);
    const QString background = fromStdString(colors["background"].get<std::string>());
    const QString text = fromStdString(colors["text"].get<std::string>());
    Json customization = Json::object();
    customization["colors"] = colors;
    // The arguments go into one multi-argument arg() call, which replaces all markers in a single
    // pass; with chained calls a "%5" inside the token would itself be replaced. Markers 4 to 7
    // stand without quotes because the JSON text brings its own.
    return QStringLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<style>html,body{margin:0;padding:0;background:%1;color:%2;font-family:system-ui,sans-serif}"
        "body{padding:16px;box-sizing:border-box}#payment-error{color:%2}</style>"
        "<script src=\"%3/checkout-widget/v1/checkout-widget.js\"></script></head><body>"
        "<div id=\"payment-form\"></div><div id=\"payment-error\" role=\"alert\"></div>"
        "<script>const checkout=new window.YooMoneyCheckoutWidget({confirmation_token:%4,return_url:%5,"
        "customization:%6,error_callback:function(){document.getElementById(\"payment-error\").textContent=%7;}});"
        "checkout.render(\"payment-form\");</script></body></html>")
        .arg(background, text, yooKassaWidgetOrigin(), jsonText(Json(toStdString(confirmationToken))),
            jsonText(Json(toStdString(returnUrl))), jsonText(customization), jsonText(Json(toStdString(errorText))));
}

} // namespace mirvo
