// Any text as a link from outside the program: the argument cleaning, the normalisation and the
// routing must never crash or hang, and a route must be one the shell can act on.

#include "domain/mirvo_deeplink.h"
#include "features/shell/shell_deep_link_route.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace mirvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString cleaned = MirvoDeeplink::sanitizeArgvDeepLink(text);
    if (MirvoDeeplink::sanitizeArgvDeepLink(cleaned) != cleaned)
        std::abort(); // cleaning twice changes nothing
    for (const QString &link : {text, cleaned, MirvoDeeplink::normalizeIncomingUri(text)}) {
        const DeepLinkRoute route = routeDeepLink(link);
        if (route.action == DeepLinkAction::openTab && route.tabIndex != 0 && route.tabIndex != 1)
            std::abort();
        if (route.action == DeepLinkAction::importSubscription && route.payload.trimmed().isEmpty())
            std::abort();
        (void)deepLinkLogLine(link);
        (void)detectSubscriptionInput(route.payload);
    }
    return 0;
}
