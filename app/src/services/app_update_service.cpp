#include "services/app_update_service.h"

#include "core/device_info.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/mobile_app_secrets.h"
#include "core/text_util.h"
#include "data/http_client.h"

#include <QDebug>
#include <QDesktopServices>
#include <QStringList>
#include <QTimer>

#include <cmath>

namespace mirvo {

namespace {

// Whole numbers as the manifest writes them: a number (truncated), or a text with an optional
// sign and decimal or "0x" hexadecimal digits; anything else reads as 0.
int manifestInt(const Json &value)
{
    if (value.is_number_integer())
        return int(value.get<qint64>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        return std::isfinite(d) ? int(std::trunc(d)) : 0;
    }
    if (!value.is_string())
        return 0;
    QString text = trimText(fromStdString(value.get<std::string>()));
    bool negative = false;
    if (text.startsWith(u'+') || text.startsWith(u'-')) {
        negative = text.startsWith(u'-');
        text = text.mid(1);
    }
    bool ok = false;
    const int base = text.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive) ? 16 : 10;
    const QString digits = base == 16 ? text.mid(2) : text;
    for (QChar c : digits) {
        if (!(c.isDigit() || (base == 16 && QStringLiteral("abcdefABCDEF").contains(c))))
            return 0;
    }
    const int number = digits.toInt(&ok, base);
    return ok ? (negative ? -number : number) : 0;
}

// A text member; absent or null reads as empty, another type fails the manifest.
QString manifestText(const Json &object, const char *key)
{
    if (!object.contains(key) || object[key].is_null())
        return {};
    if (!object[key].is_string())
        throw TypeError(QStringLiteral("update manifest: %1 is not a text").arg(QLatin1String(key)));
    return fromStdString(object[key].get<std::string>());
}

// Title and notes: one text for both languages, or {"en", "ru"}; shown in English here.
QString manifestLocalized(const Json &object, const char *key)
{
    if (!object.contains(key))
        return {};
    const Json &value = object[key];
    if (value.is_string())
        return fromStdString(value.get<std::string>());
    if (!value.is_object())
        return {};
    const QString en = manifestText(value, "en");
    return en.isEmpty() ? manifestText(value, "ru") : en;
}

QList<int> versionParts(const QString &version)
{
    QList<int> parts;
    for (const QString &piece : version.split(u'.')) {
        if (parts.size() == 3)
            break;
        parts.append(manifestInt(Json(trimText(piece).toStdString())));
    }
    return parts;
}

int compareVersions(const QString &a, const QString &b)
{
    const QList<int> pa = versionParts(a);
    const QList<int> pb = versionParts(b);
    for (int i = 0; i < 3; ++i) {
        const int x = pa.value(i, 0);
        const int y = pb.value(i, 0);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace

bool AppUpdatePlatformEntry::isValid() const
{
    return !version.isEmpty() && build > 0 && updateUrl.startsWith(QStringLiteral("https://"));
}

bool AppUpdatePlatformEntry::isNewerThan(int installedBuild, const QString &installedVersion) const
{
    if (build != installedBuild)
        return build > installedBuild;
    return compareVersions(version, installedVersion) > 0;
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
    m_lastPromptedBuild.reset();
    m_callback = nullptr;
    m_holdCount = 0;
    m_period = kPeriod;
    m_fetch = [this] { return fetchManifestEntry(); };
    m_openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

QCoro::Task<std::optional<AppUpdatePlatformEntry>> AppUpdateService::checkForUpdate()
{
    if (m_dismissed)
        co_return std::nullopt;
    QString failure;
    try {
        co_return co_await fetchUpdateEntry(false);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // A build without an update manifest has nothing to check: no line at every start and tick.
    const QString manifest = co_await MobileAppSecrets::resolveUpdateManifestUrl();
    if (!manifest.isEmpty())
        qDebug().noquote() << QStringLiteral("[AppUpdateService] check failed: ") + failure;
    co_return std::nullopt;
}

QCoro::Task<AppUpdateManualCheck> AppUpdateService::checkForUpdateManual()
{
    try {
        std::optional<AppUpdatePlatformEntry> entry = co_await fetchUpdateEntry(true);
        if (entry)
            co_return AppUpdateManualCheck {.result = AppUpdateManualCheckResult::updateAvailable, .entry = entry};
        co_return AppUpdateManualCheck {.result = AppUpdateManualCheckResult::upToDate};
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
    std::optional<AppUpdatePlatformEntry> entry = co_await fetch();
    m_lastEntry = entry;
    co_return entry;
}

QCoro::Task<std::optional<AppUpdatePlatformEntry>> AppUpdateService::fetchManifestEntry()
{
    const QString address = co_await MobileAppSecrets::resolveUpdateManifestUrl();
    if (address.isEmpty() || !address.startsWith(QStringLiteral("https://")))
        throw AppError(QStringLiteral("invalid_update_manifest_url"));
    // Only Accept: the manifest host learns nothing of the client's identity.
    HttpClient client;
    HttpRequest request;
    request.url = QUrl(address);
    request.headers.append({QStringLiteral("Accept"), QStringLiteral("application/json")});
    HttpOptions options;
    options.connectTimeout = std::chrono::seconds(8);
    options.receiveTimeout = std::chrono::seconds(8);
    QCoro::Task<HttpResponse> sending = client.send(request, options);
    const HttpResponse response = co_await std::move(sending);
    const QString body = trimText(QString::fromUtf8(response.body));
    if (body.isEmpty())
        throw AppError(QStringLiteral("empty_update_manifest"));
    const std::optional<Json> manifest = parseJson(body);
    if (!manifest)
        throw FormatException(QStringLiteral("update manifest is not JSON"));
    if (!manifest->is_object())
        throw AppError(QStringLiteral("invalid_update_manifest_json"));
    if (manifestInt(manifest->value("schemaVersion", Json())) < 1)
        throw AppError(QStringLiteral("invalid_update_schema"));
    const Json windows = manifest->value("windows", Json());
    if (!windows.is_object())
        throw AppError(QStringLiteral("invalid_update_entry"));
    AppUpdatePlatformEntry entry;
    entry.version = manifestText(windows, "version");
    entry.build = manifestInt(windows.value("build", Json()));
    entry.updateUrl = manifestText(windows, "updateUrl");
    entry.downloadUrl = manifestText(windows, "downloadUrl");
    entry.title = manifestLocalized(windows, "title");
    entry.notes = manifestLocalized(windows, "notes");
    if (!entry.isValid())
        throw AppError(QStringLiteral("invalid_update_entry"));
    const DeviceFacts facts = DeviceInfo::current();
    const int installedBuild = trimText(facts.buildNumber).toInt();
    if (!entry.isNewerThan(installedBuild, facts.packageVersion))
        co_return std::nullopt;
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
    if (!m_openUrl(url)) {
        qDebug().noquote() << QStringLiteral("[AppUpdateService] launch failed: ") + url.toString();
        co_return false;
    }
    co_return true;
}

} // namespace mirvo
