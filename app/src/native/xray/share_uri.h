#pragma once

// The URI reader behind the query-based share links (vless, trojan) and the percent and form
// decoding that every link converter shares. Servers hand out links written by many tools, so
// the reader accepts what RFC 3986 accepts and refuses only what cannot be read safely: a port
// that is not a number, a broken IPv6 literal, control characters or blanks in the host.

#include <QMap>
#include <QString>
#include <QStringView>

#include <optional>

namespace mirvo {

// Query parameters of a share link: lowercased key → decoded value; the last of repeated keys
// wins. Values are kept as decoded, never trimmed.
using ShareQueryMap = QMap<QString, QString>;

struct ShareUri {
    QString scheme; // as written
    std::optional<QString> userInfo; // raw (still percent-encoded); none without "@"
    QString host; // escapes decoded, lowercased; an IPv6 literal without its brackets
    std::optional<qint64> port; // none when absent or empty; 0 to 65535
    QString path; // raw
    std::optional<QString> query; // raw text after "?", none without "?"
    std::optional<QString> fragment;

    // Throws FormatException when the text is not a URI with an authority ("scheme://..."), its
    // host cannot be dialled or its port is above 65535 ("Invalid port").
    static ShareUri parse(QStringView text);
};

// The ports a link may name; anything else would be refused by the core only at connect.
constexpr qint64 kMinSharePort = 1;
constexpr qint64 kMaxSharePort = 65535;
inline bool isSharePortInRange(qint64 port)
{
    return port >= kMinSharePort && port <= kMaxSharePort;
}

// A registered-name host as written in a link, its escapes decoded (RFC 3986: an escape in a
// reg-name stands for the character, so "ex%61mple.com" is "example.com"). Throws
// FormatException("Invalid character in host") when the result could not be dialled: blanks,
// controls, delimiters, a "%" that is no escape, or a ":" outside an IPv6 address. Letter case
// is kept.
QString decodeShareHost(QStringView raw);

// Percent-decodes UTF-8 escapes. A "%" that does not start an escape stays as it is; escapes
// that do not form UTF-8 throw FormatException. With `plusAsSpace` a "+" becomes a space
// (form encoding).
QString percentDecodeUtf8(QStringView text, bool plusAsSpace = false);

// Splits a raw query at "&", each part at its first "=", form-decodes key and value, drops
// parts with an empty key and lowercases keys; the last value of a repeated key wins.
ShareQueryMap formDecodeQuery(QStringView query);

} // namespace mirvo
