#pragma once

// A plain RFC 3986 reading of share links. Links carry payloads a browser-oriented URL parser
// refuses (a base64 vmess body with "=" as the authority, "_" in names), so the parts are split
// by the generic syntax alone: scheme, authority, path, query and fragment.
//
// This reading serves names, keys and lookups, so it never throws and keeps the host as written;
// the link converters use the strict ShareUri (native/xray/share_uri.h), which refuses what the
// core could not dial.

#include <QString>
#include <QStringView>
#include <optional>

namespace mirvo {

struct ShareLinkUri {
    QString scheme; // lower case
    bool hasAuthority = false; // "//" followed the scheme
    QString userInfo; // as written
    QString host; // lower case, IPv6 without brackets, escapes kept
    std::optional<qint64> port;
    QString path; // as written, escapes kept
    std::optional<QString> query; // as written, without "?"
    std::optional<QString> fragment; // as written, without "#"

    // Nothing when the text is not a URI: no scheme, a bad port, or characters a host may not hold.
    // With `portList` the port may also be a hysteria2 hop list ("443,5000-6000"): its first port
    // counts, 443 when it names none.
    static std::optional<ShareLinkUri> parse(QStringView text, bool portList = false);

    // The fragment percent-decoded (an escape that is not one stays as written); nothing when the
    // link has none or the bytes are not UTF-8.
    std::optional<QString> decodedFragment() const;

    // A query parameter decoded as a form value ("+" reads as a blank); when a name repeats, the
    // last value counts. Nothing when absent or not UTF-8.
    std::optional<QString> queryParameter(QStringView name) const;
};

} // namespace mirvo
