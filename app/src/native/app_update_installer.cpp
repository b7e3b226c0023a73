/*
 * Hands a downloaded package to the runner for installation and turns the ending into an
 * AppUpdateInstallOutcome. install() sends the trimmed path with the entry's digest, signature,
 * version and build, waits for the answer and reports a failed call as an error code. The two
 * refusal helpers classify such a code afterwards.
 */
#include "native/app_update_installer.h"

#include "core/text_util.h"
#include "engine/platform_exception.h"
#include "update_install/update_install_exit.h"

#include <QDebug>
#include <QVariantMap>

namespace mirvo {

QCoro::Task<AppUpdateInstallOutcome> AppUpdateInstaller::install(
    QString path, AppUpdatePlatformEntry entry, BinaryMessenger &messenger)
{
    const QString trimmed = trimText(path);
    if (trimmed.isEmpty())
        co_return AppUpdateInstallOutcome {.error = QStringLiteral("install_failed")};
    const MethodChannel channel(QString::fromLatin1(kChannelName), messenger);
    const QVariantMap arguments {{QStringLiteral("path"), trimmed}, {QStringLiteral("sha256"), entry.sha256},
        {QStringLiteral("signature"), entry.signature}, {QStringLiteral("version"), entry.version},
        {QStringLiteral("build"), entry.build}};
    QVariant answer;
    try {
        answer = co_await channel.invokeMethod(QStringLiteral("install"), arguments);
    } catch (const PlatformException &error) {
        // Handled apart from other exceptions because it carries a code and message to pass on;
        // the general handler below can offer only "install_failed".
        qDebug().noquote() << QStringLiteral("[AppUpdateInstaller] install failed: ") + error.code + u' '
                + error.message;
        co_return AppUpdateInstallOutcome {.error = error.code, .detail = error.message};
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("[AppUpdateInstaller] install failed: ") + QString::fromUtf8(error.what());
        co_return AppUpdateInstallOutcome {.error = QStringLiteral("install_failed")};
    }
    // The type is checked as well, since QVariant would also convert the string "true" or a
    // non-zero number to true.
    if (answer.typeId() == QMetaType::Bool && answer.toBool())
        co_return AppUpdateInstallOutcome {.installed = true};
    co_return AppUpdateInstallOutcome {.error = QStringLiteral("install_failed")};
}

bool AppUpdateInstaller::refusedPackage(const QString &error)
{
    return updateInstallRefusedPackage(error.toStdString());
}

bool AppUpdateInstaller::refusedRelease(const QString &error)
{
    return updateInstallRefusedRelease(error.toStdString());
}

} // namespace mirvo
