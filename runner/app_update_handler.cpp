/*
 * Serves a method channel over which the app has an update package installed by a separate
 * command. An install request passes the folder check, the SHA-256 comparison and the signature
 * check before that command starts as a child process. The child's output is gathered while it
 * runs, and its end gives the request its one answer. process_ is set just while a child is
 * pending, which turns a second request away. A successful run sets installed_, without which
 * startInstalledProgram() refuses to launch the restart command.
 */
#include "runner/app_update_handler.h"

#include "base/executable_path.h"
#include "engine/update_package_signature.h"
#include "runner/channel_arguments.h"
#include "update_install/update_install_exit.h"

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

// Lower-case hexadecimal; empty when the file cannot be read.
QString fileSha256(const QString &path)
{
    // Hashes from the open file rather than from a copy of the whole package in memory. The empty
    // result for an unreadable file can never equal a 64-digit digest, so install() treats it as a
    // mismatch.
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

AppUpdateHandler::AppUpdateHandler(BinaryMessenger &messenger, Options options)
    : channel_(QString::fromLatin1(kChannelName), messenger), options_(std::move(options))
{
    channel_.setMethodCallHandler(
        [this](const MethodCall &call, std::shared_ptr<MethodResult> result) { handle(call, result); });
}

// QProcess's destructor kills a running child and waits for it, which can still emit signals.
// Cutting the connections first keeps the lambdas from running on a handler that is being
// destroyed.
AppUpdateHandler::~AppUpdateHandler()
{
    if (process_)
        process_->disconnect();
}

QString AppUpdateHandler::defaultUpdateFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/app_updates");
}

// Expects the install program in the same folder as the running executable. An empty list, when
// that path is unknown, makes install() answer false.
QStringList AppUpdateHandler::defaultInstallCommand()
{
    const QString executable = QString::fromStdString(currentExecutablePath());
    if (executable.isEmpty())
        return {};
    return {QStringLiteral("/usr/bin/pkexec"),
        QFileInfo(executable).absolutePath() + QStringLiteral("/mirvo_update_install")};
}

QStringList AppUpdateHandler::defaultRestartCommand()
{
    const std::string executable = currentExecutablePath();
    if (executable.empty())
        return {};
    return {QString::fromStdString(executable)};
}

// Searches from the end for the last line that starts with "E: ", and falls back to the last line
// that is not blank. "E: no lock\nDone\n" gives "E: no lock"; "Reading\nDone\n" gives "Done", as
// the empty piece after the final newline is passed over.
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
        // Arguments that are not a map become an empty one, so a malformed call ends in the
        // bad_args answer below.
        const QVariantMap arguments
            = call.arguments.typeId() == QMetaType::QVariantMap ? call.arguments.toMap() : QVariantMap();
        const Package package {.path = GetStringArg(arguments, QStringLiteral("path")),
            .sha256 = GetStringArg(arguments, QStringLiteral("sha256")),
            .signature = GetStringArg(arguments, QStringLiteral("signature")),
            .version = GetStringArg(arguments, QStringLiteral("version")),
            .build = GetIntArg(arguments, QStringLiteral("build"), 0)};
        if (package.path.isEmpty()) {
            result->error(QStringLiteral("bad_args"), QStringLiteral("path required"));
            return;
        }
        install(package, result);
    } else {
        result->notImplemented();
    }
}

// Returns the file's canonical path, or an empty string when it is not a regular file inside the
// update folder. A folder that does not exist has no canonical path, so nothing is accepted then.
QString AppUpdateHandler::placeInFolder(const QString &path) const
{
    const QString folder = QFileInfo(options_.updateFolder).canonicalFilePath();
    if (folder.isEmpty() || !QFileInfo(path).isAbsolute())
        return {};
    // The file itself must not be a link, and its real place must be inside the folder.
    struct stat info { };
    // lstat looks at the entry itself where stat would follow a link, so a symbolic link fails the
    // regular-file test, as a directory does.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    const QString file = QFileInfo(path).canonicalFilePath();
    // The added slash makes the match end at a folder boundary: with the folder /data/app_updates,
    // the path /data/app_updates_old/p does not pass.
    if (file.isEmpty() || !file.startsWith(folder + u'/'))
        return {};
    return file;
}

void AppUpdateHandler::install(const Package &package, const std::shared_ptr<MethodResult> &result)
{
    // One install at a time; the app asks for a second one only after the first has answered.
    if (options_.installCommand.isEmpty() || process_ || package.version.isEmpty() || package.build <= 0) {
        result->success(false);
        return;
    }
    // Anchored, so exactly 64 digits must make up the whole value. Both letter cases pass, and the
    // digest is lowered before it is compared and handed on.
    static const QRegularExpression hexDigest(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-fA-F]{64}")));
    const QString file = placeInFolder(package.path);
    if (file.isEmpty() || !hexDigest.match(package.sha256).hasMatch()) {
        result->success(false);
        return;
    }
    // Not the publisher's package: it must not stay to be offered again. Without a key nothing
    // can be told, and the package stays for a build that has one.
    const auto refuse = [&](const QString &code, const QString &message) {
        if (code != QStringLiteral("no_update_key"))
            QFile::remove(file);
        qWarning().noquote() << QStringLiteral("[AppUpdateHandler] package refused: ") + code;
        result->error(code, message);
    };
    // The digest is computed here again, so that no password is asked for another file.
    if (fileSha256(file) != package.sha256.toLower()) {
        refuse(QStringLiteral("checksum_mismatch"),
            QStringLiteral("the package is not the one the update manifest published"));
        return;
    }
    const PackageSignatureCheck check = checkPackageSignature(file, package.signature, options_.publicKey);
    if (check != PackageSignatureCheck::valid) {
        refuse(packageSignatureErrorCode(check), QStringLiteral("the package is not signed by the publisher's key"));
        return;
    }

    // From here on process_ marks an install as running, until answer() releases it.
    process_ = std::make_unique<QProcess>();
    QProcess *process = process_.get();
    process->setProgram(options_.installCommand.first());
    // The values are positional, so their order is a contract with the install program: file,
    // digest, signature, version, build. The file goes as the canonical path that was checked
    // above.
    process->setArguments(options_.installCommand.mid(1)
        + QStringList {
            file, package.sha256.toLower(), package.signature, package.version, QString::number(package.build)});
    process->setWorkingDirectory(QStringLiteral("/"));
    // Error lines usually go to standard error; merging puts them into the one buffer that
    // lastErrorLine() searches.
    process->setProcessChannelMode(QProcess::MergedChannels);
    auto output = std::make_shared<QByteArray>();
    // Answers once, from whichever of the process's ends comes first, and lets the process go.
    const auto answer = [this, result](std::function<void(MethodResult &)> reply) {
        if (!process_)
            return;
        process_->disconnect();
        // This runs inside a signal of the same process object, so deleting it at once would
        // destroy the sender in mid-call. Releasing it first also leaves process_ empty, ready for
        // the next install, before the reply goes out.
        process_.release()->deleteLater();
        reply(*result);
    };
    QObject::connect(process, &QProcess::readyRead, process, [process, output] {
        output->append(process->readAll());
        // Cuts from the front: at 20000 bytes the first 3616 go and the last 16384 stay.
        if (output->size() > kKeptOutputBytes)
            output->remove(0, output->size() - kKeptOutputBytes);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [this, process, answer](QProcess::ProcessError error) {
        // A process that fails to start emits no finished signal, so it must be answered here. A
        // crash is reported through finished as well and is answered there, with the output at
        // hand.
        if (error != QProcess::FailedToStart)
            return;
        const QString message = QStringLiteral("cannot start %1: %2").arg(process->program(), process->errorString());
        qWarning().noquote() << QStringLiteral("[AppUpdateHandler] ") + message;
        answer([message](MethodResult &reply) { reply.error(QStringLiteral("install_failed"), message); });
    });
    QObject::connect(process, &QProcess::finished, process,
        [this, process, output, answer, file](int exitCode, QProcess::ExitStatus status) {
            // Picks up what arrived after the last readyRead, which may hold the very error line
            // wanted below.
            output->append(process->readAll());
            if (status == QProcess::NormalExit && exitCode == 0) {
                installed_ = true;
                answer([](MethodResult &reply) { reply.success(true); });
                return;
            }
            if (status == QProcess::NormalExit && (exitCode == kPkexecDismissed || exitCode == kPkexecNotAuthorized)) {
                answer([](MethodResult &reply) {
                    reply.error(
                        QStringLiteral("install_refused"), QStringLiteral("the administrator password was not given"));
                });
                return;
            }
            QString line = lastErrorLine(*output);
            if (line.isEmpty())
                line = status == QProcess::NormalExit ? QStringLiteral("exit status %1").arg(exitCode)
                                                      : QStringLiteral("the package manager crashed");
            // The exit code means nothing after a crash, so -1 stands for that case when the error
            // code is looked up.
            const int ended = status == QProcess::NormalExit ? exitCode : -1;
            const QString code = QString::fromLatin1(updateInstallErrorCode(ended));
            // What the privileged step refused as not this update's package must not stay to be
            // offered again; a package kept after any other failure can be installed again.
            if (updateInstallRefusedPackage(code.toStdString()))
                QFile::remove(file);
            qWarning().noquote() << QStringLiteral("[AppUpdateHandler] install failed: %1 %2").arg(code, line);
            answer([code, line](MethodResult &reply) { reply.error(code, line); });
        });
    // Started after the connections are made, so that a failure reported at once still reaches its
    // handler.
    process->start();
}

bool AppUpdateHandler::startInstalledProgram() const
{
    if (!installed_ || options_.restartCommand.isEmpty())
        return false;
    // Detached, so the new program keeps running when this one quits.
    return QProcess::startDetached(options_.restartCommand.first(), options_.restartCommand.mid(1));
}

} // namespace mirvo
