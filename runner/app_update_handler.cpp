#include "runner/app_update_handler.h"

#include "runner/channel_arguments.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <sys/stat.h>

namespace mirvo {

AppUpdateHandler::AppUpdateHandler(BinaryMessenger &messenger, QString updateFolder)
    : channel_(QString::fromLatin1(kChannelName), messenger), updateFolder_(std::move(updateFolder))
{
    channel_.setMethodCallHandler(
        [this](const MethodCall &call, std::shared_ptr<MethodResult> result) { handle(call, result); });
}

QString AppUpdateHandler::defaultUpdateFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/app_updates");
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
        result->success(install(path));
    } else {
        result->notImplemented();
    }
}

bool AppUpdateHandler::install(const QString &path) const
{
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
    if (info.st_mode & S_IXUSR)
        return QProcess::startDetached(file, {}, folder);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

} // namespace mirvo
