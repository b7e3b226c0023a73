#include "runner/os/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

namespace mirvo {

namespace {

constexpr char kLockName[] = "instance.lock";
constexpr char kSocketName[] = "instance.sock";
// A connection that never completes its frame is dropped after this long.
constexpr int kConnectionLimitMs = 5000;
constexpr char kAck = '\x06';

// Creates the folder when missing and accepts it only as a real folder of ours that nobody else
// may enter: otherwise another user could hold the lock or listen in our place.
bool preparePrivateFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        QDir().mkpath(QFileInfo(folder).path());
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        return false;
    if ((info.st_mode & 0077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

QString socketPath(const QString &folder)
{
    return folder + u'/' + QLatin1String(kSocketName);
}

bool writeAll(int fd, const QByteArray &data, const QDeadlineTimer &deadline)
{
    qsizetype written = 0;
    while (written < data.size()) {
        pollfd p {fd, POLLOUT, 0};
        if (::poll(&p, 1, int(qMax<qint64>(0, deadline.remainingTime()))) <= 0)
            return false;
        const ssize_t n = ::send(fd, data.constData() + written, size_t(data.size() - written), MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        if (n > 0)
            written += n;
    }
    return true;
}

// Waits for the running instance's acknowledgement or its closing of the connection.
bool awaitAnswer(int fd, const QDeadlineTimer &deadline)
{
    while (!deadline.hasExpired()) {
        pollfd p {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(qMax<qint64>(0, deadline.remainingTime())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A hang-up without the answer is a window that refused the frame or went away with it.
        return n == 1 && byte == kAck;
    }
    return false;
}

int connectWithRetry(const QString &path, const QDeadlineTimer &deadline)
{
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address {};
    if (size_t(encoded.size()) >= sizeof(address.sun_path))
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    // The running instance takes its lock before its event loop runs; while it is still starting
    // its socket may not exist yet.
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0)
            return fd;
        const int error = errno;
        ::close(fd);
        if ((error != ENOENT && error != ECONNREFUSED && error != EAGAIN) || deadline.hasExpired())
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace

SingleInstance::SingleInstance(QString folder, QObject *parent) : QObject(parent), folder_(std::move(folder)) { }

SingleInstance::~SingleInstance()
{
    release();
}

void SingleInstance::release()
{
    if (server_)
        server_->close();
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = -1;
}

QString SingleInstance::defaultFolder()
{
    const QString override = qEnvironmentVariable("MIRVO_RUNTIME_DIR");
    if (!override.isEmpty())
        return override;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/MirvoVPN");
    // Started from outside the login session, without the variable: the session's folder is found
    // by its usual name, so the start still meets the session's window.
    const uid_t uid = geteuid();
    const QString session = QStringLiteral("/run/user/%1").arg(uid);
    if (QFileInfo(session).isDir())
        return session + QStringLiteral("/MirvoVPN");
    return QStringLiteral("/tmp/MirvoVPN-%1").arg(uid);
}

bool SingleInstance::acquire(std::chrono::milliseconds wait)
{
    if (lockFd_ >= 0)
        return true;
    if (!preparePrivateFolder(folder_))
        return true;
    const QByteArray path = QFile::encodeName(folder_ + u'/' + QLatin1String(kLockName));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return true;
    // flock rather than a PID in the file: the kernel drops the lock with the process, however
    // it ends, so a crashed instance never blocks the next start.
    const QDeadlineTimer deadline(wait);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        if (held && !deadline.hasExpired()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        ::close(fd);
        return !held;
    }
    lockFd_ = fd;
    return true;
}

bool SingleInstance::listen()
{
    if (lockFd_ < 0 || server_)
        return server_ != nullptr;
    // We hold the lock, so a socket file left here belongs to an instance that has ended.
    QLocalServer::removeServer(socketPath(folder_));
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath(folder_))) {
        delete server;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    server_ = server;
    return true;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const std::optional<uid_t> peer = localPeerUid(socket->socketDescriptor());
        if (!peer || *peer != geteuid()) {
            socket->abort();
            continue;
        }
        QTimer::singleShot(kConnectionLimitMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        emit activationRequested();
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void SingleInstance::onReadyRead(QLocalSocket *socket)
{
    const QByteArray buffer = socket->peek(kMaxFrameSize + 1);
    const ForwardFrame frame = parseForwardFrame(buffer);
    switch (frame.status) {
    case ForwardFrame::Status::Incomplete:
        return;
    case ForwardFrame::Status::Invalid:
        socket->abort();
        return;
    case ForwardFrame::Status::Complete:
        socket->readAll();
        socket->write(&kAck, 1);
        socket->disconnectFromServer();
        emit deepLinkReceived(QString::fromUtf8(frame.text));
        return;
    }
}

bool SingleInstance::forward(
    const QString &folder, const std::optional<QByteArray> &link, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    QByteArray frame;
    if (link) {
        frame = buildForwardFrame(*link);
        // A link too long to forward still raises the window.
    }
    const int fd = connectWithRetry(socketPath(folder), deadline);
    if (fd < 0)
        return false;
    bool answered = true;
    if (!frame.isEmpty())
        answered = writeAll(fd, frame, deadline) && awaitAnswer(fd, deadline);
    ::close(fd);
    return answered;
}

QByteArray buildForwardFrame(const QByteArray &utf8)
{
    const qsizetype payload = utf8.size() + 1;
    if (SingleInstance::kFrameHeaderSize + payload > SingleInstance::kMaxFrameSize)
        return {};
    QByteArray frame(SingleInstance::kFrameHeaderSize, Qt::Uninitialized);
    qToLittleEndian<quint32>(SingleInstance::kDeepLinkFrameId, frame.data());
    qToLittleEndian<quint32>(quint32(payload), frame.data() + 4);
    frame.append(utf8);
    frame.append('\0');
    return frame;
}

ForwardFrame parseForwardFrame(const QByteArray &buffer)
{
    ForwardFrame result;
    if (buffer.size() < SingleInstance::kFrameHeaderSize)
        return result;
    const quint32 id = qFromLittleEndian<quint32>(buffer.constData());
    const quint32 size = qFromLittleEndian<quint32>(buffer.constData() + 4);
    if (id != SingleInstance::kDeepLinkFrameId || size == 0
        || qint64(size) > SingleInstance::kMaxFrameSize - SingleInstance::kFrameHeaderSize) {
        result.status = ForwardFrame::Status::Invalid;
        return result;
    }
    if (buffer.size() < SingleInstance::kFrameHeaderSize + qsizetype(size))
        return result;
    const QByteArray payload = buffer.mid(SingleInstance::kFrameHeaderSize, size);
    // Exactly one zero, at the end: the text cannot hide a second part behind it.
    if (payload.back() != '\0' || payload.indexOf('\0') != payload.size() - 1) {
        result.status = ForwardFrame::Status::Invalid;
        return result;
    }
    result.status = ForwardFrame::Status::Complete;
    result.text = payload.chopped(1);
    return result;
}

std::optional<uid_t> localPeerUid(qintptr socketDescriptor)
{
    ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (socketDescriptor < 0
        || ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

} // namespace mirvo
