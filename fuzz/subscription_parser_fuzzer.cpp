// Feeds arbitrary responses to the subscription parser. The first line of an input is one
// response header ("name: value"), the rest is the body. The parser must never crash, hang or
// fail on anything but a repeated single-value header; a header error is the one allowed throw.
// The body's bytes must parse as the text they read as.

#include "core/errors.h"
#include "core/text_util.h"
#include "domain/server_lookup.h"
#include "domain/stable_selection_key.h"
#include "domain/subscription_parser.h"

#include <cstddef>
#include <cstdint>

using namespace mirvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype newline = bytes.indexOf('\n');
    const QString headerLine = decodeUtf8Lenient(newline < 0 ? QByteArray() : bytes.left(newline));
    const QByteArray bodyBytes = newline < 0 ? bytes : bytes.mid(newline + 1);
    const QString body = decodeUtf8Lenient(bodyBytes);

    SubscriptionResponseHeaders headers;
    const qsizetype colon = headerLine.indexOf(u':');
    if (colon > 0)
        headers.append({headerLine.left(colon), {headerLine.mid(colon + 1)}});

    static const SubscriptionParser parser(
        [](const QString &raw, const PingMeasureSections &) -> std::optional<QByteArray> { return raw.left(8).toUtf8(); });
    try {
        const ParsedSubscription parsed = parser.parse(headers, body);
        if (parser.parseUtf8(headers, bodyBytes) != parsed)
            __builtin_trap();
        // What the parser produced must survive the cache and the lookups.
        const ParsedSubscription stored = ParsedSubscription::fromJson(parsed.toJson());
        if (stored.servers.size() != parsed.servers.size())
            __builtin_trap();
        for (const auto &server : parsed.servers) {
            (void)outboundCompareSignature(server.raw);
            (void)inferStableSelectionKeyFromRaw(server.raw);
            (void)findServerByFingerprint(parsed, server);
        }
    } catch (const FormatException &) {
    }
    return 0;
}
