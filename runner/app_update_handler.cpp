#include "runner/app_update_handler.h"

#include "runner/channel_arguments.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sys/stat.h>

namespace mirvo {

AppUpdateHandler::AppUpdateHandler(BinaryMessenger &messenger, QString updateFolder, QStringList installCommand)
    : channel_(QString::fromLatin1(kChannelName), messenger), updateFolder_(std::move(updateFolder)),
      installCommand_(std::move(installCommand))
{
    channel_.setMethodCallHandler(
        [this](const MethodCall &call, std::shared_ptr<MethodResult> result) { handle(call, result); });
}

QString AppUpdateHandler::defaultUpdateFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/app_updates");
}

QStringList AppUpdateHandler::defaultInstallCommand()
{
    return {QStringLiteral("pkexec"), QStringLiteral("apt-get"), QStringLiteral("install"), QStringLiteral("--yes"),
        QStringLiteral("--reinstall")};
}

void AppUpdateHandler::handle(const MethodCall &call, const std::shared_ptr<MethodResult> &result)
{
    if (call.method == QStringLiteral("canInstall")) {
        result->success(true);
    } else if (call.method == QStringLiteral("openInstallPermissionSettings")) {
        result->success();
    } else if (call.method == QStringLiteral("install")) {
        const QString path = call.arguments.typeId() == QMetaType::QVariantMap
            ? GetStringArg(call.arguments.toMap(), QStringLiteral("path"))
            : QString();
        if (path.isEmpty()) {
            result->error(QStringLiteral("bad_args"), QStringLiteral("path required"));
            return;
        }
        const QString sha256 = GetStringArg(call.arguments.toMap(), QStringLiteral("sha256"));
        result->success(install(path, sha256));
    } else {
        result->notImplemented();
    }
}

bool AppUpdateHandler::install(const QString &path, const QString &sha256) const
{
    static const QRegularExpression hexDigest(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-fA-F]{64}")));
    if (installCommand_.isEmpty() || !hexDigest.match(sha256).hasMatch())
        return false;
    const QString folder = QFileInfo(updateFolder_).canonicalFilePath();
    if (folder.isEmpty() || !QFileInfo(path).isAbsolute())
        return false;
    // The file itself must not be a link, and its real place must be inside the folder.
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const QString file = QFileInfo(path).canonicalFilePath();
    if (file.isEmpty() || !file.startsWith(folder + u'/'))
        return false;
    // The digest is computed here again: what is installed is what the manifest published.
    QFile package(file);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!package.open(QIODevice::ReadOnly) || !hash.addData(&package))
        return false;
    if (QString::fromLatin1(hash.result().toHex()) != sha256.toLower())
        return false;
    return QProcess::startDetached(installCommand_.first(), installCommand_.mid(1) + QStringList {file}, folder);
}

} // namespace mirvo
