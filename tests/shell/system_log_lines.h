#pragma once

// How many lines of the system log hold a text.

#include "diagnostics/vpn_system_log.h"

namespace mirvo::test {

inline qsizetype systemLogLinesContaining(const QString &text)
{
    qsizetype count = 0;
    for (const QString &line : VpnSystemLog::instance().lines())
        count += line.contains(text) ? 1 : 0;
    return count;
}

} // namespace mirvo::test
