/*
 * Takes the keys in the caller's order and returns the first non-blank value, trimmed, or nullopt
 * without one.
 */
#include "native/xray_config_builder.h"

#include "core/text_util.h"

namespace mirvo {

std::optional<QString> XrayConfigBuilder::_firstQuery(const ShareQueryMap &query, const QStringList &keys)
{
    for (const QString &key : keys) {
        QString value = trimText(query.value(key));
        if (!value.isEmpty())
            return value;
    }
    return std::nullopt;
}

} // namespace mirvo
