#pragma once

// Links of the app's own scheme, "mirvo://": cleaning a link that came through a command line,
// telling the kinds apart (import, crypt4, update, nav, autoconnect) and taking out their
// payload. Links are handled as text and read with the generic URI syntax.

#include <QString>

#include <optional>

namespace mirvo {

class MirvoDeeplink {
public:
    MirvoDeeplink() = delete;

    // Trimmed, without enclosing quotes (repeatedly) and without trailing quotes and backslashes.
    static QString sanitizeArgvDeepLink(const QString &text);
    // sanitizeArgvDeepLink, every nested "mirvo://import/" prefix removed, percent-decoded when
    // it decodes, trimmed.
    static QString sanitizeImportPayload(const QString &text);
    // The cleaned link when it reads as a URI, else the link as received.
    static QString normalizeIncomingUri(const QString &uri);

    // The subscription an import link carries; absent for other links. Throws FormatException on
    // a malformed percent escape.
    static std::optional<QString> importPayloadFromUri(const QString &uri);

    static bool isCrypt4Uri(const QString &uri);
    // "happ://crypt4/" and the link's path; absent when the link is not crypt4.
    static std::optional<QString> happCrypt4FromMirvoUri(const QString &uri);

    static bool isUpdateUri(const QString &uri);
    static bool isAutoConnectUri(const QString &uri);
    // 1 for "mirvo://nav/settings", 0 for any other nav link; absent for other links.
    static std::optional<int> navTabIndexFromUri(const QString &uri);
};

// What a pasted, scanned or linked text holds: a subscription URL, a subscription body, or
// nothing (both absent). At most one of the two is present.
struct SubscriptionInput {
    std::optional<QString> body = {};
    std::optional<QString> url = {};
    bool operator==(const SubscriptionInput &) const = default;
};

SubscriptionInput detectSubscriptionInput(const QString &text);

} // namespace mirvo
