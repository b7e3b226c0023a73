/*
 * Reads and writes the share link and provides its base64url codec. For a valid value tryParse
 * gives back what toUri wrote, while isShareQrText only recognises the beginning, so it also
 * matches links that tryParse refuses.
 */
#include "features/sharing/share_qr.h"

#include "core/base64.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace mirvo {

std::optional<ShareQr> ShareQr::tryParse(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(u"mirvo", Qt::CaseInsensitive) != 0
        || url.host().compare(u"share", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QUrlQuery query(url);
    // A missing parameter reads as an empty string, which fails its check: v is not "1", the code
    // is not 22 long, and b64uDecode returns none.
    if (query.queryItemValue(QStringLiteral("v"), QUrl::FullyDecoded) != u"1")
        return std::nullopt;
    const QString code = query.queryItemValue(QStringLiteral("c"), QUrl::FullyDecoded);
    static const QRegularExpression codePattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]+")));
    if (code.size() != codeLength || !codePattern.match(code).hasMatch())
        return std::nullopt;
    const std::optional<QByteArray> key = b64uDecode(query.queryItemValue(QStringLiteral("k"), QUrl::FullyDecoded));
    const std::optional<QByteArray> secret = b64uDecode(query.queryItemValue(QStringLiteral("s"), QUrl::FullyDecoded));
    if (!key || key->size() != keyLength || !secret || secret->size() != secretLength)
        return std::nullopt;
    return ShareQr {.code = code, .receiverPublicKey = *key, .secret = *secret};
}

QString ShareQr::toUri() const
{
    return QStringLiteral("mirvo://share?v=1&c=") + code + QStringLiteral("&k=") + b64uEncode(receiverPublicKey)
        + QStringLiteral("&s=") + b64uEncode(secret);
}

bool isShareQrText(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*mirvo://share(?:[/?#]|$)"), QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text).hasMatch();
}

QString b64uEncode(const QByteArray &bytes)
{
    return base64Encode(bytes, Base64Alphabet::UrlSafe, false);
}

std::optional<QByteArray> b64uDecode(const QString &text)
{
    QString plain = text.trimmed();
    plain.replace(u'-', u'+').replace(u'_', u'/').remove(u'=');
    static const QRegularExpression alphabet(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9+/]+")));
    // A remainder of 1 cannot occur in base64: one extra character carries 6 bits, less than a
    // byte. A 16-byte secret gives 22 characters, remainder 2.
    if (plain.isEmpty() || !alphabet.match(plain).hasMatch() || plain.size() % 4 == 1)
        return std::nullopt;
    return base64DecodeStrict(plain, {.alphabet = Base64Alphabet::Standard, .padding = Base64Padding::Optional});
}

} // namespace mirvo
