/*
 * Runs the start-up steps in sequence and gathers the language and theme to mount with. _startApp
 * fills the steps the caller left empty with the real services, then awaits each through _safeStep
 * or _safeValue, which turn an error or a time-out into one log line. No step's failure therefore
 * reaches _startApp, and the choices keep their defaults where nothing usable was read.
 */
#include "app/app_startup.h"

#include "core/client_identity.h"
#include "data/app_device_id.h"
#include "data/app_preferences.h"
#include "diagnostics/log_version_reset.h"

#include <QDebug>

namespace mirvo {

namespace app_startup_detail {

void writeStartupLine(const StartupLog &log, const QString &line)
{
    if (log)
        log(line);
    else
        qDebug().noquote() << line;
}

QString startupTimeoutText(std::chrono::milliseconds limit)
{
    return QStringLiteral("no answer within %1 ms").arg(limit.count());
}

QString startupErrorText(std::exception_ptr error)
{
    // Rethrowing is the only way to get at the type behind an exception_ptr; whatever does not
    // derive from std::exception has no text to show.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace app_startup_detail

QCoro::Task<void> _safeStep(
    QString label, std::function<QCoro::Task<void>()> action, StartupLog log, std::chrono::milliseconds limit)
{
    QString failure;
    try {
        // action() is called inside the try, so an error thrown while the task is being created is
        // caught like one thrown while it runs.
        auto run = awaitWithin(action(), limit);
        // True means the step ended in time. On false the function goes on to log the time-out,
        // while the task itself keeps running.
        if (co_await std::move(run))
            co_return;
        failure = app_startup_detail::startupTimeoutText(limit);
    } catch (...) {
        failure = app_startup_detail::startupErrorText(std::current_exception());
    }
    app_startup_detail::writeStartupLine(log, QStringLiteral("startup: ") + label + QStringLiteral(" skipped: ") + failure);
}

namespace {

// Only empty steps are filled, so a caller can replace one and keep the rest. The lambdas here
// capture nothing, and that matters: a timed-out step runs on after the std::function that started
// it is gone, and captures would go with it.
void fillRealStartupSteps(StartupSteps &steps)
{
    if (!steps.logsVersionReset)
        steps.logsVersionReset = []() -> QCoro::Task<void> { co_await LogVersionReset::runIfVersionChanged(); };
    if (!steps.deviceId)
        steps.deviceId = [] { return AppDeviceId::ensureInitialized(); };
    if (!steps.tvMode) // there is no TV mode on the desktop: the step completes at once
        steps.tvMode = []() -> QCoro::Task<void> { co_return; };
    // The id source is set before initialize() is called, and as a function rather than a value,
    // so an id that loads late is still picked up.
    if (!steps.clientIdentity)
        steps.clientIdentity = [] {
            // The installation id as loaded (the zero id before), read afresh for every request.
            ClientIdentity::setInstallIdSource(&AppDeviceId::hwid);
            return ClientIdentity::initialize();
        };
    if (!steps.devUserAgent)
        steps.devUserAgent = []() -> QCoro::Task<void> {
            // Lives in this coroutine's frame, so the reference handed on stays valid across the
            // await, even after a time-out.
            AppPreferences prefs;
            co_await applyStoredDevUserAgentOverride(prefs);
        };
    if (!steps.readLocale)
        steps.readLocale = []() -> QCoro::Task<std::optional<QString>> {
            AppPreferences prefs;
            co_return co_await prefs.getAppLocale();
        };
    if (!steps.readThemeMode)
        steps.readThemeMode = []() -> QCoro::Task<ThemeMode> {
            AppPreferences prefs;
            co_return co_await prefs.getThemeMode();
        };
}

} // namespace

QCoro::Task<void> applyStoredDevUserAgentOverride(AppPreferences &prefs)
{
    const std::optional<QString> stored = co_await prefs.getDevUserAgentOverride();
    ClientIdentity::applyDevUserAgentOverride(stored);
}

QCoro::Task<StartupChoices> _startApp(StartupSteps steps)
{
    fillRealStartupSteps(steps);
    // One limit for all seven waits: at the default of 3 seconds they add up to at most 21.
    const auto limit = steps.stepLimit;
    co_await _safeStep(QStringLiteral("logs version reset"), steps.logsVersionReset, steps.log, limit);
    co_await _safeStep(QStringLiteral("device id"), steps.deviceId, steps.log, limit);
    co_await _safeStep(QStringLiteral("tv mode"), steps.tvMode, steps.log, limit);
    co_await _safeStep(QStringLiteral("client identity"), steps.clientIdentity, steps.log, limit);
    co_await _safeStep(QStringLiteral("dev user agent"), steps.devUserAgent, steps.log, limit);

    StartupChoices choices;
    const std::optional<QString> localeCode = co_await _safeValue<std::optional<QString>>(
        QStringLiteral("locale"), steps.readLocale, std::nullopt, steps.log, limit);
    // A missing or blank code leaves initialLocale empty; " ru " is trimmed to "ru" before it is
    // parsed.
    if (localeCode && !localeCode->trimmed().isEmpty())
        choices.initialLocale = AppLocale::parse(localeCode->trimmed());
    choices.initialThemeMode = co_await _safeValue<ThemeMode>(
        QStringLiteral("theme mode"), steps.readThemeMode, ThemeMode::system, steps.log, limit);
    co_return choices;
}

} // namespace mirvo
