/*
 * Maps the routing mode to and from its stored word and reduces a list of program paths to unique
 * stored forms. Each platform rule supplies a function that accepts or rejects one trimmed path
 * and a flag for letter case; the normaliser applies both without knowing the platform.
 */
#include "domain/windows_vpn_app_filter.h"

#include "core/text_util.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>

namespace mirvo {

VpnAppFilterMode VpnAppFilterModeStorage::parseStored(const std::optional<QString> &stored)
{
    return stored && *stored == u"include_only" ? VpnAppFilterMode::vpnOnlyForSelected
                                                : VpnAppFilterMode::excludeSelectedFromVpn;
}

QString VpnAppFilterModeStorage::storedForm(VpnAppFilterMode mode)
{
    return mode == VpnAppFilterMode::vpnOnlyForSelected ? QStringLiteral("include_only") : QStringLiteral("exclude");
}

AppPathRule AppPathRule::windowsRule()
{
    AppPathRule rule;
    rule.caseInsensitive = true;
    rule.storedForm = [](const QString &trimmedPath) -> std::optional<QString> {
        // Matched after the separators became "/", and against the whole path. "C:\Tools\App.EXE"
        // passes as "C:/Tools/App.EXE" with its case kept, while a second colon or a control
        // character is refused.
        static const QRegularExpression exePath(
            QRegularExpression::anchoredPattern(QStringLiteral("(?:[A-Za-z]:/|//[^/]+/[^/]+/)[^<>:\"|?*\\x{00}-\\x{1f}]+\\.exe")),
            QRegularExpression::CaseInsensitiveOption);
        QString path = trimmedPath;
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!exePath.match(path).hasMatch())
            return std::nullopt;
        return path;
    };
    return rule;
}

AppPathRule AppPathRule::linuxRule()
{
    AppPathRule rule;
    rule.caseInsensitive = false;
    rule.storedForm = [](const QString &trimmedPath) -> std::optional<QString> {
        // Only a clean absolute path can match the core's process rules ("//", "/./", "/../"
        // or a final "/" never would).
        if (!trimmedPath.startsWith(QLatin1Char('/')) || trimmedPath == u"/"
            || QDir::cleanPath(trimmedPath) != trimmedPath)
            return std::nullopt;
        for (QChar c : trimmedPath) {
            if (c.unicode() < 0x20)
                return std::nullopt;
        }
        return trimmedPath;
    };
    return rule;
}

AppPathRule AppPathRule::hostRule()
{
#ifdef Q_OS_WIN
    return windowsRule();
#else
    return linuxRule();
#endif
}

QStringList WindowsVpnAppFilter::normalize(const QStringList &paths, const AppPathRule &rule)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString &given : paths) {
        const auto path = rule.storedForm(trimText(given));
        if (!path)
            continue;
        // The lowered text serves only for comparison: under the Windows rule "C:/A.exe" and
        // "c:/a.EXE" are one program, and the first spelling is what gets stored.
        const QString identity = rule.caseInsensitive ? path->toLower() : *path;
        if (seen.contains(identity))
            continue;
        seen.insert(identity);
        out.append(*path);
        // Checked after an append, so rejected and repeated paths do not use up the limit.
        if (out.size() >= kMaxPaths)
            break;
    }
    return out;
}

} // namespace mirvo
