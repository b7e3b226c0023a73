#pragma once

// The byte and traffic texts of the subscription rows and chips, and the body of the link card's
// success banner. Units step by 1024 ("B", "KB", "MB", "GB", "TB"); printed values round halves up.

#include "features/v41/shell/sub41_rules.h"

#include <QString>
#include <QtGlobal>

namespace mirvo {

// `value` with `decimals` places, a half rounded up (printf would round it to even).
QString fixed41(double value, int decimals);

// "—" for a negative count; else at most four steps of 1024, one decimal from MB on below 100
// (a whole value keeps its ".0"), the integer itself in bytes.
QString format41Bytes(qint64 bytes);

// The text of a subscription chip's traffic value.
struct SubscriptionChip {
    // Without a total (below 1) the used amount in its own unit; otherwise "used/total unit", both
    // in the unit of the total.
    static QString formatTrafficPair(qint64 used, qint64 total);
    // `bytes` in unit `unit`: one decimal from MB on below 100, a trailing ".0" cut.
    static QString _one(qint64 bytes, int unit, bool withUnit);
};

// The link card's texts that are rules rather than layout.
struct SubRow41State {
    // Validity date, traffic and server count, one per line.
    static QString _infoText(bool russian, const Sub41Info &info);
};

} // namespace mirvo
