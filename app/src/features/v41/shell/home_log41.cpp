/*
 * Builds the home status line from the copy and the model, and drops a line that repeats the last
 * one. Each text is folded and clipped before it is quoted, and the gate compares masked lines but
 * hands back the untouched one.
 */
#include "features/v41/shell/home_log41.h"

#include <QRegularExpression>

namespace mirvo {

QString clipLog41(const QString &text, int limit)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString folded = QString(text).replace(blanks, QStringLiteral(" ")).trimmed();
    // The dots come on top of the limit: 61 folded characters with a limit of 60 give 63.
    if (folded.size() > limit)
        folded = folded.left(limit) + QStringLiteral("...");
    return folded;
}

QString home41StatusLogText(const Home41Copy &copy, const Shell41Model &model)
{
    const auto quoted = [](const QString &text) { return u'"' + text + u'"'; };
    return QStringLiteral("Home status: state=") + model.stateName() + QStringLiteral(" mode=")
        + (model.serverMode == ServerMode41::manual ? QStringLiteral("manual") : QStringLiteral("auto"))
        + QStringLiteral(" label=") + quoted(clipLog41(copy.label, 60)) + QStringLiteral(" main=")
        + quoted(clipLog41(copy.main, 160)) + QStringLiteral(" sub=") + quoted(clipLog41(copy.sub, 160));
}

std::optional<QString> Home41StatusLogGate::next(const QString &line)
{
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    // "Ping 9 s" and "Ping 10 s" both mask to "Ping # s", so the second is dropped.
    QString masked = QString(line).replace(digits, QStringLiteral("#"));
    if (m_last == masked)
        return std::nullopt;
    m_last = std::move(masked);
    return line;
}

} // namespace mirvo
