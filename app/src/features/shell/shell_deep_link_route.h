#pragma once

// What the shell does with a link that reached it (start-up argument, forwarded by a second
// start, opened by the desktop): the decision only, taken from the link's text; the shell
// carries it out.

#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo {

enum class DeepLinkAction {
    shareHint, // a shared-subscription QR link: show how to use it
    autoconnect, // connect with smart connect
    openTab, // `tabIndex`: 0 home, 1 settings
    openUpdatePage, // `overrideUrl` when the link named one
    importSubscription, // `payload`: a subscription URL or body
    notSubscription, // the app's own scheme, but nothing to import: warn
    ignore, // another scheme with nothing to import
};

struct DeepLinkRoute {
    DeepLinkAction action = DeepLinkAction::ignore;
    int tabIndex = 0;
    QString payload = {};
    std::optional<QString> overrideUrl = {};
};

// The link as the shell received it (normalised) to what it does with it.
DeepLinkRoute routeDeepLink(const QString &link);

// The system-log line for a received link; a share link carries a key and is never written.
QString deepLinkLogLine(const QString &link);

// The first argument that, cleaned of shell quoting, begins with "mirvo:" in any case and reads
// as a link; arguments that do not read as one are skipped.
std::optional<QString> argvDeepLink(const QStringList &arguments);

} // namespace mirvo
