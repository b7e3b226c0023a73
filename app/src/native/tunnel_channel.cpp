/*
 * Gathers the tunnel's logs for reading and keeps the start-up error among them. Entries come from
 * WindowsXrayLogs, pass sanitizeTunnelLogEntries and then, for the whole list or the "startup" id,
 * _mergeStartupLogEntry, which falls back on the error m_xray remembers. Failures of the log store
 * become empty texts or false, while an exclusion file that exists but cannot be opened raises.
 */
#include "native/tunnel_channel.h"

#include "core/app_paths.h"
#include "core/errors.h"
#include "diagnostics/log_sanitizer.h"
#include "native/xray/windows_wintun.h"

#include <QFile>

namespace mirvo {

TunnelChannel::TunnelChannel(std::shared_ptr<HostResolver> resolver)
    : m_resolver(resolver ? std::move(resolver) : std::make_shared<SystemHostResolver>())
{
}

QCoro::Task<QList<TunnelLogEntry>> TunnelChannel::sanitizeTunnelLogEntries(QList<TunnelLogEntry> entries)
{
    QList<TunnelLogEntry> out;
    out.reserve(entries.size());
    for (const TunnelLogEntry &entry : entries) {
        // Entries already marked are passed on untouched, so no text goes through the sanitiser
        // twice.
        if (entry.alreadySanitized) {
            out.append(entry);
            continue;
        }
        auto sanitizing = LogSanitizer::sanitizeAsync(entry.text);
        const QString sanitized = co_await sanitizing;
        out.append({entry.id, sanitized, true});
    }
    co_return out;
}

// Takes every "startup" entry out and appends exactly one at the end, even if its text is empty.
// The first non-blank text wins; the recorded error counts only when there is none. For example
// "tunnel", a blank "startup" and "xray_access" with a recorded error give "tunnel",
// "xray_access", then "startup" with that error.
QList<TunnelLogEntry> TunnelChannel::_mergeStartupLogEntry(const QList<TunnelLogEntry> &entries) const
{
    QList<TunnelLogEntry> out;
    QStringList startupTexts;
    for (const TunnelLogEntry &entry : entries) {
        if (entry.id != QLatin1String("startup")) {
            out.append(entry);
            continue;
        }
        const QString text = entry.text.trimmed();
        if (!text.isEmpty())
            startupTexts.append(text);
    }
    if (startupTexts.isEmpty()) {
        if (const auto recorded = peekStartupError(); recorded && !recorded->isEmpty())
            startupTexts.append(*recorded);
    }
    const QString first = startupTexts.isEmpty() ? QString() : startupTexts.first();
    // The recorded error has not been through the sanitiser yet, so it must pass here before the
    // entry is marked as sanitised.
    out.append({QStringLiteral("startup"), LogSanitizer::sanitize(first), true});
    return out;
}

QCoro::Task<QList<TunnelLogEntry>> TunnelChannel::readTunnelDebugLogs()
{
    QList<TunnelLogEntry> entries;
    try {
        auto readTask = WindowsXrayLogs::readAll();
        entries = co_await readTask;
    } catch (...) {
        // A failed read leaves an empty list, and the merge below still adds the "startup" entry.
        entries.clear();
    }
    auto sanitizeTask = sanitizeTunnelLogEntries(entries);
    const QList<TunnelLogEntry> sanitized = co_await sanitizeTask;
    co_return _mergeStartupLogEntry(sanitized);
}

QCoro::Task<TunnelLogEntry> TunnelChannel::readTunnelDebugLog(QString id)
{
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty())
        co_return TunnelLogEntry {};
    TunnelLogEntry entry {trimmed, QString(), false};
    try {
        auto readTask = WindowsXrayLogs::readById(trimmed);
        entry = co_await readTask;
    } catch (...) {
        entry = {trimmed, QString(), false};
    }
    auto sanitizeTask = sanitizeTunnelLogEntries({entry});
    const QList<TunnelLogEntry> sanitized = co_await sanitizeTask;
    // One entry went in and the sanitiser gives one out for each, so first() has an element to
    // return.
    const TunnelLogEntry own = sanitized.first();
    if (trimmed != QLatin1String("startup"))
        co_return own;
    // The start-up error may exist only in m_xray's record, so this id takes the merged entry
    // instead of the bare log text.
    for (const TunnelLogEntry &merged : _mergeStartupLogEntry(sanitized)) {
        if (merged.id == QLatin1String("startup"))
            co_return merged;
    }
    co_return own;
}

std::optional<QString> TunnelChannel::peekStartupError() const
{
    const auto error = m_xray.peekStartupError();
    if (!error)
        return std::nullopt;
    return windowsFormatTunnelStartupError(*error);
}

std::optional<QString> TunnelChannel::consumeStartupError()
{
    const auto error = m_xray.consumeStartupError();
    if (!error)
        return std::nullopt;
    return windowsFormatTunnelStartupError(*error);
}

bool TunnelChannel::clearStartupError()
{
    m_xray.clearStartupErrorRecord();
    return true;
}

QCoro::Task<std::optional<QString>> TunnelChannel::readTunnelExcludeConfigJson()
{
    QFile file(AppPaths::supportFile(QStringLiteral("mirvo_tunnel_exclude.json")));
    if (!file.exists())
        co_return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw StateError(QStringLiteral("Cannot read ") + file.fileName() + QStringLiteral(": ") + file.errorString());
    co_return QString::fromUtf8(file.readAll());
}

QCoro::Task<bool> TunnelChannel::clearTunnelDebugLogs()
{
    bool cleared = false;
    try {
        auto clearTask = WindowsXrayLogs::clearAll();
        cleared = co_await clearTask;
    } catch (...) {
        cleared = false;
    }
    // clearStartupError stands on the left so that it runs even when emptying the logs failed;
    // swapped, the && would skip it.
    co_return clearStartupError() && cleared;
}

} // namespace mirvo
