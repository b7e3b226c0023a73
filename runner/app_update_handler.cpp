#include "runner/app_update_handler.h"

#include "engine/elevated_relaunch.h"
#include "engine/update_package_signature.h"
#include "runner/channel_arguments.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sys/stat.h>

namespace mirvo {

namespace {

// pkexec's own exits: the user dismissed the password dialog (126), or was not authorised or no
// authentication agent answered (127).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

// The end of the package manager's output is where its error is; the rest is progress.
constexpr qsizetype kKeptOutputBytes = 16 * 1024;

} // namespace

AppUpdateHandler::AppUpdateHandler(BinaryMessenger &messenger, Options options)
    : channel_(QString::fromLatin1(kChannelName), messenger), options_(std::move(options))
{
    channel_.setMethodCallHandler(
        [this](const MethodCall &call, std::shared_ptr<MethodResult> result) { handle(call, result); });
}

AppUpdateHandler::~AppUpdateHandler()
{
    if (process_)
        process_->disconnect();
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

QStringList AppUpdateHandler::defaultRestartCommand()
{
    const std::string executable = currentExecutablePath();
    if (executable.empty())
        return {};
    return {QString::fromStdString(executable)};
}

QString AppUpdateHandler::lastErrorLine(const QByteArray &output)
{
    const QStringList lines = QString::fromUtf8(output).split(u'\n');
    QString lastLine;
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString trimmed = line->trimmed();
        if (trimmed.startsWith(QStringLiteral("E: ")))
            return trimmed;
        if (lastLine.isEmpty())
            lastLine = trimmed;
    }
    return lastLine;
}

void AppUpdateHandler::handle(const MethodCall &call, const std::shared_ptr<MethodResult> &result)
{
    if (call.method == QStringLiteral("canInstall")) {
        result->success(true);
    } else if (call.method == QStringLiteral("openInstallPermissionSettings")) {
        result->success();
    } else if (call.method == QStringLiteral("install")) {
        const QVariantMap arguments = call.arguments.typeId() == QMetaType::QVariantMap ? call.arguments.toMap() : QVariantMap();
        const QString path = GetStringArg(arguments, QStringLiteral("path"));
        if (path.isEmpty()) {
            result->error(QStringLiteral("bad_args"), QStringLiteral("path required"));
            return;
        }
        install(path, GetStringArg(arguments, QStringLiteral("sha256")), GetStringArg(arguments, QStringLiteral("signature")),
            result);
    } else {
        result->notImplemented();
    }
}

QString AppUpdateHandler::verifiedPlace(const QString &path, const QString &sha256) const
{
    static const QRegularExpression hexDigest(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-fA-F]{64}")));
    if (!hexDigest.match(sha256).hasMatch())
        return {};
    const QString folder = QFileInfo(options_.updateFolder).canonicalFilePath();
    if (folder.isEmpty() || !QFileInfo(path).isAbsolute())
        return {};
    // The file itself must not be a link, and its real place must be inside the folder.
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    const QString file = QFileInfo(path).canonicalFilePath();
    if (file.isEmpty() || !file.startsWith(folder + u'/'))
        return {};
    // The digest is computed here again: what is installed is what the manifest published.
    QFile package(file);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!package.open(QIODevice::ReadOnly) || !hash.addData(&package))
        return {};
    if (QString::fromLatin1(hash.result().toHex()) != sha256.toLower())
        return {};
    return file;
}

void AppUpdateHandler::install(
    const QString &path, const QString &sha256, const QString &signature, const std::shared_ptr<MethodResult> &result)
{
    // One install at a time; the app asks for a second one only after the first has answered.
    if (options_.installCommand.isEmpty() || process_) {
        result->success(false);
        return;
    }
    const QString file = verifiedPlace(path, sha256);
    if (file.isEmpty()) {
        result->success(false);
        return;
    }
    const PackageSignatureCheck check = checkPackageSignature(file, signature, options_.publicKey);
    if (check != PackageSignatureCheck::valid) {
        // Not the publisher's package: it must not stay to be offered again.
        if (check != PackageSignatureCheck::noKey)
            QFile::remove(file);
        const QString code = packageSignatureErrorCode(check);
        qWarning().noquote() << QStringLiteral("[AppUpdateHandler] package refused: ") + code;
        result->error(code, QStringLiteral("the package is not signed by the publisher's key"));
        return;
    }

    process_ = std::make_unique<QProcess>();
    QProcess *process = process_.get();
    process->setProgram(options_.installCommand.first());
    process->setArguments(options_.installCommand.mid(1) + QStringList {file});
    process->setWorkingDirectory(QFileInfo(file).absolutePath());
    process->setProcessChannelMode(QProcess::MergedChannels);
    auto output = std::make_shared<QByteArray>();
    // Answers once, from whichever of the process's ends comes first, and lets the process go.
    const auto answer = [this, result](std::function<void(MethodResult &)> reply) {
        if (!process_)
            return;
        process_->disconnect();
        process_.release()->deleteLater();
        reply(*result);
    };
    QObject::connect(process, &QProcess::readyRead, process, [process, output] {
        output->append(process->readAll());
        if (output->size() > kKeptOutputBytes)
            output->remove(0, output->size() - kKeptOutputBytes);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [this, process, answer](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        const QString message = QStringLiteral("cannot start %1: %2").arg(process->program(), process->errorString());
        qWarning().noquote() << QStringLiteral("[AppUpdateHandler] ") + message;
        answer([message](MethodResult &reply) { reply.error(QStringLiteral("install_failed"), message); });
    });
    QObject::connect(process, &QProcess::finished, process,
        [this, process, output, answer](int exitCode, QProcess::ExitStatus status) {
            output->append(process->readAll());
            if (status == QProcess::NormalExit && exitCode == 0) {
                installed_ = true;
                answer([](MethodResult &reply) { reply.success(true); });
                return;
            }
            if (status == QProcess::NormalExit && (exitCode == kPkexecDismissed || exitCode == kPkexecNotAuthorized)) {
                answer([](MethodResult &reply) {
                    reply.error(QStringLiteral("install_refused"), QStringLiteral("the administrator password was not given"));
                });
                return;
            }
            QString line = lastErrorLine(*output);
            if (line.isEmpty())
                line = status == QProcess::NormalExit ? QStringLiteral("exit status %1").arg(exitCode)
                                                      : QStringLiteral("the package manager crashed");
            qWarning().noquote() << QStringLiteral("[AppUpdateHandler] install failed: ") + line;
            answer([line](MethodResult &reply) { reply.error(QStringLiteral("install_failed"), line); });
        });
    process->start();
}

bool AppUpdateHandler::startInstalledProgram() const
{
    if (!installed_ || options_.restartCommand.isEmpty())
        return false;
    return QProcess::startDetached(options_.restartCommand.first(), options_.restartCommand.mid(1));
}

} // namespace mirvo
