/*
 * Decides from a link's text what the shell should do, by trying the link forms in a fixed order
 * and returning at the first that fits. A payload found on the way means an import; with none, the
 * scheme alone decides. The log line is made separately and shares the test for share links with
 * the routing.
 */
#include "features/shell/shell_deep_link_route.h"

#include "core/errors.h"
#include "domain/mirvo_deeplink.h"
#include "domain/share_link_uri.h"

#include <QRegularExpression>

namespace mirvo {

namespace {

bool isAppShareLink(const std::optional<ShareLinkUri> &uri)
{
    return uri && uri->scheme == u"mirvo" && uri->host == u"share";
}

} // namespace

DeepLinkRoute routeDeepLink(const QString &link)
{
    const std::optional<ShareLinkUri> uri = ShareLinkUri::parse(link);
    if (isAppShareLink(uri))
        return {.action = DeepLinkAction::shareHint};
    if (MirvoDeeplink::isAutoConnectUri(link))
        return {.action = DeepLinkAction::autoconnect};
    // The test is for a present index, not a non-zero one, so tab 0 is opened too.
    if (const std::optional<int> tab = MirvoDeeplink::navTabIndexFromUri(link))
        return {.action = DeepLinkAction::openTab, .tabIndex = *tab};

    // When this form yields a payload, neither the update nor the import parser is asked.
    std::optional<QString> payload = MirvoDeeplink::happCrypt4FromMirvoUri(link);
    if (!payload) {
        if (MirvoDeeplink::isUpdateUri(link))
            return {.action = DeepLinkAction::openUpdatePage, .overrideUrl = uri->queryParameter(u"url")};
        // A malformed escape in an import link leaves nothing to import; the user gets the
        // warning below instead of a link that silently does nothing.
        try {
            payload = MirvoDeeplink::importPayloadFromUri(link);
        } catch (const FormatException &) {
            payload.reset();
        }
    }
    // An empty payload counts as none. A web link is then itself the subscription address, and any
    // scheme other than http, https or mirvo gives the default action, ignore.
    if (!payload || payload->isEmpty()) {
        const QString scheme = uri ? uri->scheme : QString();
        if (scheme == u"http" || scheme == u"https")
            return {.action = DeepLinkAction::importSubscription, .payload = link};
        if (scheme == u"mirvo")
            return {.action = DeepLinkAction::notSubscription};
        return {};
    }
    return {.action = DeepLinkAction::importSubscription, .payload = *payload};
}

QString deepLinkLogLine(const QString &link)
{
    // Also a share link that does not read as a link: its key must not reach the log either.
    static const QRegularExpression shareText(
        QStringLiteral("^\\s*mirvo://share(?:[/?#]|$)"), QRegularExpression::CaseInsensitiveOption);
    // The pattern wants "/", "?", "#" or the end after "share", so a longer word such as "shared"
    // does not match it.
    if (isAppShareLink(ShareLinkUri::parse(link)) || shareText.match(link).hasMatch())
        return QStringLiteral("deeplink: mirvo://share (redacted)");
    return QStringLiteral("deeplink: ") + link;
}

std::optional<QString> argvDeepLink(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        const QString cleaned = MirvoDeeplink::sanitizeArgvDeepLink(argument);
        // The cleaned text is returned, not the argument as it was passed.
        if (cleaned.startsWith(QStringLiteral("mirvo:"), Qt::CaseInsensitive) && ShareLinkUri::parse(cleaned))
            return cleaned;
    }
    return std::nullopt;
}

} // namespace mirvo
