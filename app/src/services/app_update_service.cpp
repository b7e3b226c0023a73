#include "services/app_update_service.h"

#include "base/update_order.h"
#include "core/device_info.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/mobile_app_secrets.h"
#include "core/text_util.h"
#include "data/settings_store.h"
#include "data/http_client.h"
#include "diagnostics/log_sanitizer.h"
#include "engine/update_package_signature.h"
#include "platform/desktop_launcher.h"

#include <QDebug>
#include <QStringList>
#include <QTimer>

namespace mirvo {

namespace {

// The build offers no update: no manifest to ask, or no key to trust what it names.
class UpdatesNotConfigured : public AppError {
public:
    using AppError::AppError;
};

// A newer build is published, but its entry carries no signature: it cannot be verified, so it
// is neither offered nor downloaded.
class UnverifiableUpdate : public AppError {
public:
    using AppError::AppError;
};

// The newer build published is one the installer refused: not offered again.
class RefusedUpdate : public AppError {
public:
    RefusedUpdate(const QString &message, QString code)
        : AppError(message)
        , m_code(std::move(code))
    {
    }
    const QString &code() const { return m_code; }

private:
    QString m_code;
};

// The manifest came, but does not read as one.
class InvalidUpdateManifest : public AppError {
public:
    using AppError::AppError;
};

const QString kRefusedReleaseKey = QStringLiteral("app_update_refused_release_v1");

// What tells one published package from another: its version, build and digest.
QString releaseIdentity(const AppUpdatePlatformEntry &entry)
{
    return QString::fromStdString(packageVersionOf(entry.version.toStdString(), entry.build)) + u' '
        + entry.sha256.trimmed().toLower();
}

} // namespace

void AppUpdateService::rememberRefusedRelease(const AppUpdatePlatformEntry &entry, const QString &code)
{
    SettingsStore::instance().setStringList(kRefusedReleaseKey, {releaseIdentity(entry), code});
}

std::optional<QString> AppUpdateService::refusedReleaseCode(const AppUpdatePlatformEntry &entry)
{
    std::optional<QStringList> stored;
    try {
        stored = SettingsStore::instance().getStringList(kRefusedReleaseKey);
    } catch (const SettingsTypeError &) {
        return std::nullopt; // a value of another kind records no refusal
    }
    if (!stored || stored->size() != 2 || stored->at(0) != releaseIdentity(entry))
        return std::nullopt;
    return stored->at(1);
}

AppUpdateService &AppUpdateService::instance()
{
    static AppUpdateService service;
    return service;
}

AppUpdateService::AppUpdateService()
{
    resetForTests();
}

AppUpdateService::~AppUpdateService() = default;

void AppUpdateService::resetForTests()
{
    m_timer.reset();
    m_lastEntry.reset();
    m_dismissed = false;
    m_notConfiguredLogged = false;
    m_lastPromptedBuild.reset();
    m_callback = nullptr;
    m_holdCount = 0;
    m_period = kPeriod;
    m_fetch = [this] { return fetchManifestEntry(); };
    m_openUrl = [](QUrl url) { return SystemDesktopLauncher().open(std::move(url)); };
}

QCoro::Task<std::optional<AppUpdatePlatformEntry>> AppUpdateService::checkForUpdate()
{
    if (m_dismissed)
        co_return std::nullopt;
    QString failure;
    bool notConfigured = false;
    try {
        co_return co_await fetchUpdateEntry(false);
    } catch (const UnverifiableUpdate &) {
        // Said in the log where it was found.
        co_return std::nullopt;
    } catch (const RefusedUpdate &) {
        co_return std::nullopt; // likewise
    } catch (const UpdatesNotConfigured &error) {
        notConfigured = true;
        failure = error.message();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // A build without an update manifest has nothing to check: no line at every start and tick.
    // One with a manifest but no key says once why it offers nothing.
    const QString manifest = co_await MobileAppSecrets::resolveUpdateManifestUrl();
    if (manifest.isEmpty() || (notConfigured && m_notConfiguredLogged))
        co_return std::nullopt;
    m_notConfiguredLogged = m_notConfiguredLogged || notConfigured;
    qDebug().noquote() << (notConfigured
                                  ? QStringLiteral("[AppUpdateService] updates are not configured in this build: ")
                                  : QStringLiteral("[AppUpdateService] check failed: "))
            + failure;
    co_return std::nullopt;
}

bool AppUpdateService::updatesConfigured()
{
    return !MobileAppSecrets::updateManifestUrl().isEmpty()
        && isUsableUpdatePublicKey(MobileAppSecrets::resolveUpdatePublicKey());
}

QCoro::Task<AppUpdateManualCheck> AppUpdateService::checkForUpdateManual()
{
    try {
        std::optional<AppUpdatePlatformEntry> entry = co_await fetchUpdateEntry(true);
        if (entry)
            co_return AppUpdateManualCheck {.result = AppUpdateManualCheckResult::updateAvailable, .entry = entry};
        co_return AppUpdateManualCheck {.result = AppUpdateManualCheckResult::upToDate};
    } catch (const UnverifiableUpdate &) {
        co_return AppUpdateManualCheck {.result = AppUpdateManualCheckResult::unverifiable};
    } catch (const RefusedUpdate &refused) {
        co_return AppUpdateManualCheck {
            .result = AppUpdateManualCheckResult::refused, .entry = m_lastEntry, .refusal = refused.code()};
    } catch (const InvalidUpdateManifest &error) {
        qDebug().noquote() << QStringLiteral("[AppUpdateService] the update manifest does not read: ") + error.message();
        co_return AppUpdateManualCheck {.result = AppUpdateManualCheckResult::invalidManifest};
    } catch (const UpdatesNotConfigured &error) {
        qDebug().noquote() << QStringLiteral("[AppUpdateService] updates are not configured in this build: ")
                + error.message();
        co_return AppUpdateManualCheck {.result = AppUpdateManualCheckResult::notConfigured};
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("[AppUpdateService] manual check failed: ")
                + QString::fromUtf8(error.what());
    }
    co_return AppUpdateManualCheck {.result = AppUpdateManualCheckResult::failed};
}

QCoro::Task<std::optional<AppUpdatePlatformEntry>> AppUpdateService::fetchUpdateEntry(bool ignoreDismiss)
{
    if (!ignoreDismiss && m_dismissed)
        co_return std::nullopt;
    // A copy: a test may swap the source while a fetch runs.
    const Fetch fetch = m_fetch;
    std::optional<AppUpdatePlatformEntry> entry;
    try {
        entry = co_await fetch();
    } catch (const UnverifiableUpdate &) {
        // Nothing is offered, as when the running build is the latest.
        m_lastEntry.reset();
        throw;
    }
    m_lastEntry = entry;
    if (entry) {
        if (const std::optional<QString> refusal = refusedReleaseCode(*entry)) {
            const QString why = QStringLiteral("build %1 (%2) is not offered again: the installer refused it (%3)")
                                    .arg(entry->build)
                                    .arg(entry->version, *refusal);
            qDebug().noquote() << QStringLiteral("[AppUpdateService] ") + why;
            throw RefusedUpdate(why, *refusal);
        }
    }
    co_return entry;
}

QCoro::Task<std::optional<AppUpdatePlatformEntry>> AppUpdateService::fetchManifestEntry()
{
    const QString address = co_await MobileAppSecrets::resolveUpdateManifestUrl();
    if (address.isEmpty())
        throw UpdatesNotConfigured(QStringLiteral("no update manifest address (updateManifestUrl)"));
    // Nothing the manifest names could be trusted: it is not even asked.
    if (!isUsableUpdatePublicKey(MobileAppSecrets::resolveUpdatePublicKey()))
        throw UpdatesNotConfigured(QStringLiteral("no publisher key (updatePublicKey)"));
    if (!address.startsWith(QStringLiteral("https://")))
        throw AppError(QStringLiteral("invalid_update_manifest_url"));
    // Only Accept: the manifest host learns nothing of the client's identity.
    HttpClient client;
    HttpRequest request;
    request.url = QUrl(address);
    request.headers.append({QStringLiteral("Accept"), QStringLiteral("application/json")});
    HttpOptions options;
    options.connectTimeout = kManifestDeadline;
    options.receiveTimeout = kManifestDeadline;
    // A host that sends a byte now and then must not keep the check open for ever.
    options.totalTimeout = kManifestDeadline;
    // The manifest names the package and its digest: only the configured host may answer it.
    options.redirectsWithinOrigin = true;
    QCoro::Task<HttpResponse> sending = client.send(request, options);
    const HttpResponse response = co_await std::move(sending);
    const QString body = trimText(QString::fromUtf8(response.body));
    if (body.isEmpty())
        throw InvalidUpdateManifest(QStringLiteral("empty_update_manifest"));
    const std::optional<Json> manifest = parseJson(body);
    if (!manifest)
        throw InvalidUpdateManifest(QStringLiteral("update manifest is not JSON"));
    if (!manifest->is_object())
        throw InvalidUpdateManifest(QStringLiteral("invalid_update_manifest_json"));
    const AppUpdateManifest read = AppUpdateManifest::fromJson(*manifest);
    if (read.schemaVersion < 1)
        throw InvalidUpdateManifest(QStringLiteral("invalid_update_schema"));
    if (!read.linux || !read.linux->isValid())
        throw InvalidUpdateManifest(QStringLiteral("invalid_update_entry"));
    const AppUpdatePlatformEntry &entry = *read.linux;
    const DeviceFacts facts = DeviceInfo::current();
    const int installedBuild = trimText(facts.buildNumber).toInt();
    if (!entry.isNewerThan(installedBuild, facts.packageVersion))
        co_return std::nullopt;
    if (!entry.hasSignature()) {
        const QString why
            = QStringLiteral("build %1 is not offered: its entry has no publisher signature").arg(entry.build);
        qDebug().noquote() << QStringLiteral("[AppUpdateService] ") + why;
        throw UnverifiableUpdate(why);
    }
    co_return entry;
}

void AppUpdateService::startPeriodicCheck(std::function<void()> callback, bool runImmediately)
{
    if (m_dismissed)
        return;
    m_callback = std::move(callback);
    stopPeriodicCheck();
    if (m_holdCount > 0)
        return;
    if (runImmediately)
        runCallback();
    if (!m_timer) {
        m_timer = std::make_unique<QTimer>();
        QObject::connect(m_timer.get(), &QTimer::timeout, [this] {
            if (m_dismissed)
                stopPeriodicCheck();
            else if (m_holdCount == 0)
                runCallback();
        });
    }
    m_timer->start(m_period);
}

void AppUpdateService::runCallback()
{
    // A copy: the callback may dismiss the service, which forgets the stored one.
    if (const std::function<void()> callback = m_callback)
        callback();
}

void AppUpdateService::stopPeriodicCheck()
{
    if (m_timer)
        m_timer->stop();
}

bool AppUpdateService::periodicCheckRunning() const
{
    return m_timer && m_timer->isActive();
}

void AppUpdateService::resumePeriodicCheck()
{
    if (m_callback && !m_dismissed && m_holdCount == 0)
        startPeriodicCheck(m_callback, true);
}

void AppUpdateService::holdPeriodicCheck()
{
    if (m_holdCount++ == 0)
        stopPeriodicCheck();
}

void AppUpdateService::releasePeriodicCheckHold()
{
    if (m_holdCount == 0)
        return;
    if (--m_holdCount == 0 && !m_dismissed && m_callback)
        resumePeriodicCheck();
}

void AppUpdateService::dismissUntilRestart()
{
    m_dismissed = true;
    m_callback = nullptr;
    stopPeriodicCheck();
}

std::optional<QString> AppUpdateService::updateUrlForCurrentPlatform(const std::optional<QString> &overrideUrl) const
{
    if (overrideUrl) {
        const QString trimmed = trimText(*overrideUrl);
        if (!trimmed.isEmpty())
            return trimmed;
    }
    if (!m_lastEntry)
        return std::nullopt;
    return m_lastEntry->updateUrl;
}

QCoro::Task<bool> AppUpdateService::openUpdatePage(std::optional<QString> overrideUrl)
{
    const std::optional<QString> address = updateUrlForCurrentPlatform(overrideUrl);
    if (!address || address->isEmpty())
        co_return false;
    // The manifest's own page is checked when read; an address from a link must be https too,
    // so a link cannot make the browser open a file or another program's scheme.
    const bool fromOverride = overrideUrl && !trimText(*overrideUrl).isEmpty();
    if (fromOverride && !address->startsWith(QStringLiteral("https://")))
        co_return false;
    const QUrl url(*address, QUrl::StrictMode);
    if (!url.isValid())
        co_return false;
    const bool opened = co_await m_openUrl(url);
    if (!opened) {
        // The page's address may carry a download token.
        qDebug().noquote() << LogSanitizer::sanitize(QStringLiteral("[AppUpdateService] launch failed: ") + url.toString());
        co_return false;
    }
    co_return true;
}

} // namespace mirvo
