#pragma once

// A saved subscription copied as one line of base64 that another client, or our own parser,
// reads as a subscription body. A downloaded body that already is a link list (plain or base64)
// is passed on as it was; anything else is rebuilt from the parsed subscription: directive
// comment lines for the title, announcement, traffic and update interval, then one share link
// per server. Nothing here raises.

#include "domain/subscription_entry.h"
#include "domain/subscription_models.h"

#include <QString>

#include <optional>

namespace mirvo {

class SubscriptionHappExport {
public:
    SubscriptionHappExport() = delete;

    // The one-line base64 of a subscription given by the body it was parsed from (UTF-8, may be
    // absent) and its parse result; the empty text when there is nothing to export.
    static QString fromEntry(const std::optional<QByteArray> &sourceBody, const ParsedSubscription &parsed);
    // The same for a stored entry: its source body and its parse result.
    static QString fromEntry(const SubscriptionEntry &entry);

    // The rebuilt plain body: directive lines, then the servers' links, each line ending in "\n".
    static QString reconstructPlain(const ParsedSubscription &parsed);

    // A base64 blob with its white space removed, or the standard padded base64 of any other text.
    static QString toOneLineBase64(const QString &text);

    // The text a base64 blob (standard or URL-safe, padding optional) stands for; the text
    // unchanged when it is no blob or does not decode to UTF-8.
    static QString decodeIfBase64Blob(const QString &text);

    // More than 20 characters of the base64 alphabets (either one) once white space is removed.
    static bool looksLikeBase64Blob(const QString &text);

    // Not JSON, and at least one line is a share link or a "#key: value" directive.
    static bool looksLikeHappUriList(const QString &text);

    // Begins with "{" or "[" once trimmed and a leading byte-order mark is dropped.
    static bool looksLikeJson(const QString &text);

    // "=" appended until the length is a multiple of four.
    static QString _padBase64(const QString &text);
};

} // namespace mirvo
