#pragma once

// A subscription received from another device, and the one gate its link passes before the
// shell downloads it: a plain http(s) link to a named host or a dotted IPv4 address, no user
// part, no percent escapes, no look-alike (punycode) labels.

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace mirvo {

struct SharedSubscription {
    QString url;
    QString name;

    // The lower-case host of a safe link, else none. Never throws.
    static std::optional<QString> safeHostOf(const QString &url);
    // Invisible and control characters become blanks, white space runs one blank, trimmed, at
    // most 64 code points.
    static QString cleanName(const QString &name);
    // None when the link is not safe; the name cleaned.
    static std::optional<SharedSubscription> tryCreate(const QString &url, const QString &name);

    bool isSafe() const { return safeHostOf(url).has_value(); }
    std::optional<QString> host() const { return safeHostOf(url); }
};

// One subscription the send page offers.
struct ShareableSubscription {
    QString title;
    QString url;
    bool operator==(const ShareableSubscription &) const = default;
};

// Hands a safe link (not its name) to `add` and answers true; an unsafe one adds nothing.
QCoro::Task<bool> importSharedSubscription(SharedSubscription shared, std::function<QCoro::Task<void>(QString url)> add);

} // namespace mirvo
