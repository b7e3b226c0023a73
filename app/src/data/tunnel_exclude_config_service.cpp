#include "data/tunnel_exclude_config_service.h"

#include "core/app_paths.h"
#include "core/errors.h"
#include "data/app_preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace mirvo {

TunnelExcludeConfigService::TunnelExcludeConfigService(AppPreferences &preferences) : m_preferences(preferences) { }

QString TunnelExcludeConfigService::filePath()
{
    return AppPaths::supportFile(QString::fromLatin1(fileName));
}

QCoro::Task<TunnelExcludeConfig> TunnelExcludeConfigService::buildConfig()
{
    auto enabledTask = m_preferences.getTunnelExcludeEnabled();
    const bool enabled = co_await enabledTask;
    if (!enabled)
        co_return TunnelExcludeConfig::disabled();
    auto cidrsTask = m_preferences.collectActiveExcludeCidrs();
    QStringList cidrs = co_await cidrsTask;
    co_return TunnelExcludeConfig(true, std::move(cidrs));
}

QCoro::Task<void> TunnelExcludeConfigService::persistConfig(TunnelExcludeConfig config)
{
    const QString path = filePath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw AppError(QStringLiteral("Cannot create folder %1").arg(folder));
    // Written in place, not through a rename: the file is only ever read for support, and a
    // torn copy there costs nothing.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw AppError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = jsonCompactBytes(config.toJson());
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw AppError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    co_return;
}

QCoro::Task<void> TunnelExcludeConfigService::persistFromPrefs()
{
    auto buildTask = buildConfig();
    TunnelExcludeConfig config = co_await buildTask;
    auto persistTask = persistConfig(std::move(config));
    co_await persistTask;
}

} // namespace mirvo
