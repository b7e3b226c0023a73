/*
 * Builds one normalised key per node, so that " Node1 " and "node1" with port 443 both give
 * "node1:443".
 */
#include "domain/auto41_profile.h"

#include "core/text_util.h"

namespace mirvo {

std::optional<QString> auto41HostPortKey(const std::optional<QString> &host, std::optional<qint64> port)
{
    if (!host || !port || *port <= 0)
        return std::nullopt;
    const QString normalized = trimText(*host).toLower();
    // Tested after lower-casing, so "Unknown" is refused too.
    if (normalized.isEmpty() || normalized == u"unknown")
        return std::nullopt;
    return normalized + QLatin1Char(':') + QString::number(*port);
}

} // namespace mirvo
