#pragma once

// The app's start-up before the root app mounts: a short list of steps, each of which may fail or
// hang without stopping the program, then the stored language and theme with their fallbacks.

#include "core/await_within.h"
#include "domain/app_setting_enums.h"
#include "l10n/app_locale.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace mirvo {

// Where the start-up lines go; the debug output unless set.
using StartupLog = std::function<void(const QString &line)>;

// Awaits the action for at most `limit`. A time-out or an error leaves the line
// "startup: <label> skipped: <error>" and completes normally; a step that timed out still runs on.
QCoro::Task<void> _safeStep(QString label, std::function<QCoro::Task<void>()> action, StartupLog log = {},
    std::chrono::milliseconds limit = std::chrono::seconds(3));

// The reader's value, or the fallback after the line "startup: <label> fallback: <error>" when
// the reader fails or does not answer within `limit`.
template<typename T>
QCoro::Task<T> _safeValue(QString label, std::function<QCoro::Task<T>()> reader, T fallback, StartupLog log = {},
    std::chrono::milliseconds limit = std::chrono::seconds(3));

namespace app_startup_detail {
void writeStartupLine(const StartupLog &log, const QString &line);
QString startupTimeoutText(std::chrono::milliseconds limit);
QString startupErrorText(std::exception_ptr error);
} // namespace app_startup_detail

template<typename T>
QCoro::Task<T> _safeValue(
    QString label, std::function<QCoro::Task<T>()> reader, T fallback, StartupLog log, std::chrono::milliseconds limit)
{
    QString failure;
    try {
        auto read = awaitWithin(reader(), limit);
        std::optional<T> value = co_await std::move(read);
        if (value)
            co_return std::move(*value);
        failure = app_startup_detail::startupTimeoutText(limit);
    } catch (...) {
        failure = app_startup_detail::startupErrorText(std::current_exception());
    }
    app_startup_detail::writeStartupLine(log, QStringLiteral("startup: ") + label + QStringLiteral(" fallback: ") + failure);
    co_return std::move(fallback);
}

// What the root app mounts with.
struct StartupChoices {
    std::optional<AppLocale> initialLocale; // none: follow the system language
    ThemeMode initialThemeMode = ThemeMode::system;
    bool operator==(const StartupChoices &) const = default;
};

// The steps of a start, in their order; each defaults to the real service.
struct StartupSteps {
    std::function<QCoro::Task<void>()> logsVersionReset = {};
    std::function<QCoro::Task<void>()> deviceId = {};
    std::function<QCoro::Task<void>()> tvMode = {};
    std::function<QCoro::Task<void>()> clientIdentity = {};
    std::function<QCoro::Task<void>()> devUserAgent = {};
    std::function<QCoro::Task<std::optional<QString>>()> readLocale = {};
    std::function<QCoro::Task<ThemeMode>()> readThemeMode = {};
    StartupLog log = {};
    std::chrono::milliseconds stepLimit = std::chrono::seconds(3);
};

class AppPreferences;

// Puts the developer user-agent override stored in the settings ("dev_user_agent_override_v1")
// in force (the start-up's last step).
QCoro::Task<void> applyStoredDevUserAgentOverride(AppPreferences &prefs);

// Runs the steps strictly one after another and answers the language and theme to mount with.
// The worst case is five step limits and two value limits.
QCoro::Task<StartupChoices> _startApp(StartupSteps steps = {});

} // namespace mirvo
