// The earlier screens' Developer tab: the account's subscription link from the panel, the
// User-Agent override, the core's heap profile, the protocol option of the server rows and the
// export of the last subscription response.

#include "features/shell/main_shell_state.h"

#include "core/client_identity.h"
#include "core/errors.h"
#include "data/app_preferences.h"
#include "data/auth_storage.h"
#include "data/mirvo_secure_storage.h"
#include "data/subscription_debug_dump.h"
#include "diagnostics/log_sanitizer.h"
#include "diagnostics/m_support_bundle.h"
#include "diagnostics/vpn_system_log.h"
#include "features/shell/subscription_lifecycle_rules.h"
#include "features/shell/text_field_controller.h"
#include "l10n/app_l10n.h"
#include "platform/desktop_file_save.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>

namespace mirvo {

// Asks the API for the account's subscription link, stores it and hands over to _downloadAndParse.
// A missing link and a failed request both end in _lastError and an error banner.
QCoro::Task<void> MainShellState::_loadSubscriptionFromApi()
{
    if (!mounted())
        co_return;
    if (!_signedIn()) {
        setState([&] {
            conn._lastError = _tr(QStringLiteral("Sign-in required (open the Developer tab)."),
                QStringLiteral("Нужен вход (вкладка «Разработчик»)."));
        });
        co_return;
    }
    const QPointer<MainShellState> alive(this);
    // The _signedIn() test above has to come before this dereference. The token is copied, so a
    // sign-out during the wait does not alter the one in use.
    const QString token = *account._jwt;
    setState([&] {
        subs._loading = true;
        conn._lastError.reset();
    });
    // Kept here rather than reported in the handler, so a failure passes the same alive and
    // mounted checks as a success before the state is touched.
    std::exception_ptr failure;
    try {
        auto call = _api->subscription(token);
        const Json answer = co_await call;
        if (!alive || !mounted())
            co_return;
        const std::optional<QString> link = subscriptionUrlFromApiResponse(answer);
        if (link && !link->isEmpty()) {
            // The field has to be filled first: _downloadAndParse() is called without an address
            // below and takes it from here.
            subs._subscriptionUrlController->setText(*link);
            co_await MirvoSecureStorage::write(AuthStorage::kSubscriptionUrl, *link);
            if (!alive)
                co_return;
            // The download sets and clears the loading flag itself.
            setState([&] { subs._loading = false; });
            co_await _downloadAndParse();
        } else {
            setState([&] { conn._lastError = QStringLiteral("subscriptionUrl not found"); });
            _showBanner(AppUserMessageKind::error,
                _tr(QStringLiteral("The API response does not contain a subscription link."),
                    QStringLiteral("В ответе API нет ссылки на подписку.")));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive || !mounted())
        co_return;
    if (failure) {
        const QString text = _shortErr(failure);
        setState([&] { conn._lastError = QStringLiteral("API error: ") + text; });
        _showBanner(AppUserMessageKind::error, text);
    }
    // A missing link and a failed request arrive here with the loading flag still set.
    setState([&] { subs._loading = false; });
}

// Stores and applies the typed User-Agent. A blank field means no override: it becomes nullopt, so
// no empty User-Agent is saved.
QCoro::Task<void> MainShellState::_applyDevUserAgentOverride()
{
    const QPointer<MainShellState> alive(this);
    const QString text = legacy._devUserAgentController->text().trimmed();
    const std::optional<QString> value = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    co_await _prefs->setDevUserAgentOverride(value);
    // Applied before the alive check, so the preference and the running program agree even when
    // the controller went away during the save.
    ClientIdentity::applyDevUserAgentOverride(value);
    if (!alive || !mounted())
        co_return;
    // No field of the controller changed; the empty call is made for its notification alone.
    setState([] { });
    _showBanner(AppUserMessageKind::success,
        text.isEmpty() ? _tr(QStringLiteral("User-Agent reset to default"), QStringLiteral("User-Agent сброшен на стандартный"))
                       : _tr(QStringLiteral("User-Agent applied"), QStringLiteral("User-Agent применён")));
}

// Does what applying an empty field does, but clears the field itself and reports with an info
// banner in place of a success one.
QCoro::Task<void> MainShellState::_resetDevUserAgentOverride()
{
    const QPointer<MainShellState> alive(this);
    legacy._devUserAgentController->clear();
    co_await _prefs->setDevUserAgentOverride(std::nullopt);
    ClientIdentity::applyDevUserAgentOverride(std::nullopt);
    if (!alive || !mounted())
        co_return;
    setState([] { });
    _showBanner(AppUserMessageKind::info,
        _tr(QStringLiteral("User-Agent reset to default"), QStringLiteral("User-Agent сброшен на стандартный")));
}

// Asks the core to write a heap profile and logs the outcome. The log entry is made even when the
// controller is gone by then; the banner needs it alive and mounted.
QCoro::Task<void> MainShellState::_runCoreDebugHeapProfile()
{
    const QPointer<MainShellState> alive(this);
    auto profiling = _tunnel->debugCoreHeapProfile();
    const QVariantMap answer = co_await profiling;
    const bool ok = answer.value(QStringLiteral("ok")).toBool();
    QString message;
    QString logged; // the log's words stay English whatever the banner's language
    if (ok) {
        // Whole kilobytes, rounded down: 1500000 bytes / 1024 gives 1464, and 1000 bytes are
        // reported as 0 KB. A missing size counts as 0 as well.
        const qint64 kb = answer.value(QStringLiteral("bytes"), 0).toLongLong() / 1024;
        logged = QStringLiteral("Heap profile written: %1 KB. Take a mSupport.").arg(kb);
        message = _tr(logged, QStringLiteral("Heap-профиль записан: %1 КБ. Снимите mSupport.").arg(kb));
    } else {
        // An answer without an error value still yields a message, ending in the plain word
        // "error". This text is not translated, so banner and log share it.
        const QVariant error = answer.value(QStringLiteral("error"));
        message = logged
            = QStringLiteral("core debugHeapProfile: ") + (error.isValid() ? error.toString() : QStringLiteral("error"));
    }
    // A missing "diag" turns into an empty string, and trimmed() then takes away the joining
    // space.
    VpnSystemLog::instance().append(
        (logged + u' ' + answer.value(QStringLiteral("diag")).toString()).trimmed());
    if (alive && mounted())
        _showBanner(ok ? AppUserMessageKind::success : AppUserMessageKind::warning, message);
}

QCoro::Task<void> MainShellState::_setDevShowProtocolInfo(bool on)
{
    // Set before the save, so the rows need not wait for it; a failed save does not turn the
    // option back.
    setState([&] { settings._devShowProtocolInfo = on; });
    co_await _prefs->setDevShowProtocolInfoEnabled(on);
}

// Exports the last subscription response in steps: read the dump, redact it, write the result to
// the private output folder, then copy that file to the folder the user picks. Exceptions are
// noted in the handlers and reported once at the end, where a missing folder picker gets a text of
// its own.
QCoro::Task<void> MainShellState::_shareLastSubscriptionDump(DirectoryPicker picker)
{
    const QPointer<MainShellState> alive(this);
    std::exception_ptr failure;
    bool noPicker = false;
    try {
        const QString path = SubscriptionDebugDump::resolvedPath();
        QFile dump(path);
        // A dump that does not exist yet is an ordinary case with its own advice, so it is told
        // apart here before open() would report it as a failure.
        if (!QFileInfo(path).isFile()) {
            if (alive && mounted())
                _showBanner(AppUserMessageKind::warning,
                    _tr(QStringLiteral("File not yet created. First refresh subscription from the network."),
                        QStringLiteral("Файла ещё нет. Сначала обновите подписку из сети.")));
            co_return;
        }
        if (!dump.open(QIODevice::ReadOnly))
            throw StateError(QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + dump.errorString());
        const QString text = QString::fromUtf8(dump.readAll());
        dump.close();
        // The response carries the nodes' keys and the panel's cookies: only its redacted form
        // leaves the program.
        const QString redacted = co_await LogSanitizer::sanitizeAsync(text);
        const QString folder = MSupportBundle::outputFolder();
        // An empty folder must stop the export: QDir would take an empty path as the current
        // directory and the file would land there.
        if (folder.isEmpty())
            throw StateError(QStringLiteral("No private folder for the export"));
        // QSaveFile writes to a temporary file and puts it in place at commit(), so a failed write
        // leaves an earlier export of the same name whole.
        QSaveFile out(QDir(folder).filePath(QFileInfo(path).fileName()));
        if (!out.open(QIODevice::WriteOnly) || out.write(redacted.toUtf8()) < 0 || !out.commit())
            throw StateError(QStringLiteral("Cannot write ") + out.fileName() + QStringLiteral(": ") + out.errorString());
        const QString confirm = _tr(QStringLiteral("MirvoVPN · MIRVO — subscription response (body + headers)"),
            QStringLiteral("MirvoVPN · MIRVO — ответ подписки (тело + заголовки)"));
        auto copying = saveMadeFileToPickedDirectory(out.fileName(), confirm, picker);
        co_await copying;
    } catch (const FolderPickerUnavailable &) {
        // Caught by its own type ahead of the general handler, which would otherwise report it as
        // an ordinary export error.
        noPicker = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (noPicker && alive && mounted())
        _showBanner(AppUserMessageKind::error, folderPickerUnavailableText(_l10n()->isRussian()));
    else if (failure && alive && mounted())
        _showBanner(AppUserMessageKind::error, _tr(QStringLiteral("Export: "), QStringLiteral("Экспорт: ")) + _shortErr(failure));
}

} // namespace mirvo
