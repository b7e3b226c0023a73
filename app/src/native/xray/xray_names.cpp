/*
 * Looks a protocol up in a fixed list by exact, case-sensitive match, so callers must pass the
 * name in lower case.
 */
#include "native/xray/xray_names.h"

#include <QStringList>

namespace mirvo {

bool isLocalOnlyProtocol(const QString &protocol)
{
    static const QStringList kLocalOnly = {
        QStringLiteral("freedom"),
        QStringLiteral("blackhole"),
        QStringLiteral("dns"),
        QStringLiteral("direct"),
        QStringLiteral("block"),
        QStringLiteral("selector"),
        QStringLiteral("urltest"),
    };
    return kLocalOnly.contains(protocol);
}

} // namespace mirvo
