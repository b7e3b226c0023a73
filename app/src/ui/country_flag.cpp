#include "ui/country_flag.h"

#include "core/text_util.h"

namespace mirvo {

std::optional<QString> CountryFlag::normalizeIsoForFlag(const std::optional<QString> &code)
{
    if (!code)
        return std::nullopt;
    QString upper = trimText(*code).toUpper();
    if (upper == QLatin1String("UK"))
        upper = QStringLiteral("GB");
    else if (upper == QLatin1String("USA"))
        upper = QStringLiteral("US");
    if (upper.size() != 2)
        return std::nullopt;
    for (const QChar c : upper) {
        if (c < u'A' || c > u'Z')
            return std::nullopt;
    }
    return upper;
}

} // namespace mirvo
