#pragma once

// Clock-style numbers: "7" becomes "07", "123" stays "123".

#include <QString>

namespace mirvo {

inline QString _two(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace mirvo
