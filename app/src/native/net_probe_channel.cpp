/*
 * Asks the runner over a method channel about the physical uplink, bypass routes and TCP
 * reachability, and turns its loosely typed answers into plain values. Apart from tcpConnect(),
 * requests go through call(), which turns a failure into nullopt; tcpConnect() needs the failure's
 * text, so it calls the channel itself, logs a failure and then tries a socket of its own. In the
 * other direction, startUplinkWatch() installs one process-wide handler that passes the runner's
 * uplink news to UplinkChangeStream.
 */
#include "native/net_probe_channel.h"

#include "core/errors.h"
#include "core/signal_wait.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>

#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvo {

namespace {

const QString kHosts = QStringLiteral("hosts");

// The log path comes over a channel: append only to a regular file of our own, in a folder nobody
// else can write, never through a link another user planted.
void appendToOwnFile(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    // Holding the folder open ties the checks and the later openat to the same directory, even if
    // the path is renamed or swapped in between.
    const int folder = ::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return;
    struct stat st { };
    // 022 covers the write bits of group and others: mode 0755 passes, while 0775 leaves 020 and
    // is refused.
    if (::fstat(folder, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        ::close(folder);
        return;
    }
    // O_NONBLOCK makes opening a FIFO without a reader fail rather than block, and O_NOFOLLOW
    // rejects a symbolic link as the file itself. The mode 0600 matters only when the file is
    // created here.
    const int fd = ::openat(folder, QFile::encodeName(info.fileName()).constData(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    ::close(folder);
    if (fd < 0)
        return;
    // The file may have existed already, so its type and owner are checked on the open descriptor.
    // A failed or short write loses only log text.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        (void)!::write(fd, bytes.constData(), size_t(bytes.size()));
    ::close(fd);
}

// A failed call and an answer that is not an integer both give 0, so callers cannot tell them from
// a real zero.
int intOrZero(const std::optional<QVariant> &answer)
{
    return answer && isChannelInteger(*answer) ? int(answer->toLongLong()) : 0;
}

// The handler of the runner's calls on this channel lives for the process, whichever
// NetProbeChannel installed it.
void installRunnerCallHandler()
{
    // Never deleted; the non-null pointer also marks the handler as installed, so repeated watch
    // starts add no second one.
    static MethodChannel *channel = nullptr;
    if (channel)
        return;
    channel = new MethodChannel(QString::fromLatin1(NetProbeChannel::kChannelName), BinaryMessenger::app());
    channel->setMethodCallHandler([](const MethodCall &call, std::shared_ptr<MethodResult> result) {
        if (call.method == QLatin1String("uplinkChanged")) {
            // Stays empty for arguments that are no map or cannot be read; changed() is still
            // emitted then, so listeners learn of a change without its details.
            std::optional<WindowsPhysicalUplink> uplink;
            if (call.arguments.typeId() == QMetaType::QVariantMap) {
                try {
                    uplink = WindowsPhysicalUplink::fromWire(call.arguments.toMap());
                } catch (const std::exception &) {
                    uplink.reset();
                }
            }
            emit UplinkChangeStream::instance().changed(uplink);
        }
        result->success();
    });
}

} // namespace

// Tells real integers from values QVariant would merely convert, such as the string "12" or a
// bool, for which toLongLong() also gives a number.
bool isChannelInteger(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

bool isChannelNumber(const QVariant &value)
{
    return isChannelInteger(value) || value.typeId() == QMetaType::Double;
}

// Without an interface name there is no uplink, and nullopt is returned before the numbers are
// looked at. With a name, an ifIndex or ifType of the wrong type throws TypeError.
std::optional<WindowsPhysicalUplink> WindowsPhysicalUplink::fromWire(const QVariantMap &map)
{
    if (map.isEmpty())
        return std::nullopt;
    const QString interfaceName = map.value(QStringLiteral("interface")).toString().trimmed();
    if (interfaceName.isEmpty())
        return std::nullopt;
    const auto text = [&map](const QString &key) -> std::optional<QString> {
        const QString value = map.value(key).toString();
        if (value.trimmed().isEmpty())
            return std::nullopt;
        return value;
    };
    const QVariant ifIndex = map.value(QStringLiteral("ifIndex"));
    if (ifIndex.isValid() && !ifIndex.isNull() && !isChannelNumber(ifIndex))
        throw TypeError(QStringLiteral("ifIndex is not a number"));
    std::optional<int> ifType;
    const QVariant type = map.value(QStringLiteral("ifType"));
    if (type.isValid() && !type.isNull()) {
        if (!isChannelNumber(type))
            throw TypeError(QStringLiteral("ifType is not a number"));
        // A fractional number is cut toward zero: 6.0 and 6.9 both give 6.
        ifType = int(std::trunc(type.toDouble()));
    }
    return WindowsPhysicalUplink {interfaceName, text(QStringLiteral("localAddress")), text(QStringLiteral("gateway")), ifType};
}

UplinkChangeStream &UplinkChangeStream::instance()
{
    static UplinkChangeStream stream;
    return stream;
}

NetProbeChannel::NetProbeChannel() : m_channel(QString::fromLatin1(kChannelName), BinaryMessenger::app()) { }

// Nullopt means the call failed; a call that succeeded with an empty answer still returns an
// engaged optional, so callers that use the answer check its type too.
QCoro::Task<std::optional<QVariant>> NetProbeChannel::call(QString method, QVariant arguments)
{
    try {
        auto invoked = m_channel.invokeMethod(std::move(method), std::move(arguments));
        co_return co_await invoked;
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> NetProbeChannel::invalidateAdapterCache()
{
    co_await call(QStringLiteral("invalidateAdapterCache"));
}

QCoro::Task<std::optional<WindowsPhysicalUplink>> NetProbeChannel::readPhysicalUplink()
{
    const auto answer = co_await call(QStringLiteral("getPhysicalUplink"));
    if (!answer || answer->typeId() != QMetaType::QVariantMap)
        co_return std::nullopt;
    try {
        co_return WindowsPhysicalUplink::fromWire(answer->toMap());
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

// The match is exact, so a failed call, a non-string answer or another spelling such as "WiFi"
// gives `other`.
QCoro::Task<UplinkKind> NetProbeChannel::readUplinkKind()
{
    const auto answer = co_await call(QStringLiteral("getUplinkKind"));
    const QString kind = answer && answer->typeId() == QMetaType::QString ? answer->toString() : QString();
    if (kind == QLatin1String("wifi"))
        co_return UplinkKind::wifi;
    if (kind == QLatin1String("cellular"))
        co_return UplinkKind::cellular;
    co_return UplinkKind::other;
}

QCoro::Task<bool> NetProbeChannel::startUplinkWatch()
{
    // Installed before the request, so that news sent as soon as the watch starts already finds a
    // handler.
    installRunnerCallHandler();
    const auto answer = co_await call(QStringLiteral("startUplinkWatch"));
    co_return answer && answer->typeId() == QMetaType::Bool && answer->toBool();
}

QCoro::Task<void> NetProbeChannel::stopUplinkWatch()
{
    co_await call(QStringLiteral("stopUplinkWatch"));
}

QCoro::Task<int> NetProbeChannel::setProxyBypassHostRoutes(QStringList hosts)
{
    // An empty list is sent too, whereas addPingBypassHostRoutes answers 0 for one without a call.
    const QVariantMap arguments {{kHosts, hosts}};
    co_return intOrZero(co_await call(QStringLiteral("setProxyBypassHostRoutes"), arguments));
}

QCoro::Task<void> NetProbeChannel::clearProxyBypassHostRoutes()
{
    co_await call(QStringLiteral("clearProxyBypassHostRoutes"));
}

QCoro::Task<int> NetProbeChannel::addPingBypassHostRoutes(QStringList hosts)
{
    if (hosts.isEmpty())
        co_return 0;
    const QVariantMap arguments {{kHosts, hosts}};
    co_return intOrZero(co_await call(QStringLiteral("addPingBypassHostRoutes"), arguments));
}

QCoro::Task<void> NetProbeChannel::clearPingBypassHostRoutes()
{
    co_await call(QStringLiteral("clearPingBypassHostRoutes"));
}

QCoro::Task<int> NetProbeChannel::cleanupStalePingBypassHostRoutes()
{
    co_return intOrZero(co_await call(QStringLiteral("cleanupStalePingBypassHostRoutes")));
}

QCoro::Task<std::optional<QString>> NetProbeChannel::diagLogPath()
{
    const auto answer = co_await call(QStringLiteral("getDiagLogPath"));
    if (!answer || answer->typeId() != QMetaType::QString || answer->toString().trimmed().isEmpty())
        co_return std::nullopt;
    co_return answer->toString();
}

// A non-negative integer `ms` wins over any `error`: an `ms` of 42 is a success, while -1 with the
// error "refused" gives "refused". An answer that is no map converts to an empty one and so ends
// at "no_reply".
TcpConnectProbeResult NetProbeChannel::_readTcpConnectAnswer(const QVariant &answer)
{
    if (answer.isNull() || !answer.isValid())
        return {std::nullopt, QStringLiteral("no_reply")};
    const QVariantMap map = answer.toMap();
    const QVariant ms = map.value(QStringLiteral("ms"));
    if (isChannelInteger(ms) && ms.toLongLong() >= 0)
        return {int(ms.toLongLong()), std::nullopt};
    const QVariant error = map.value(QStringLiteral("error"));
    if (error.typeId() == QMetaType::QString && !error.toString().isEmpty())
        return {std::nullopt, error.toString()};
    return {std::nullopt, QStringLiteral("no_reply")};
}

// An error the runner reports in its answer is final; only an exception from the call leads to the
// local socket, which then gets the whole timeout afresh.
QCoro::Task<TcpConnectProbeResult> NetProbeChannel::tcpConnect(QString host, int port, std::chrono::milliseconds timeout)
{
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("unknown") || port <= 0)
        co_return TcpConnectProbeResult {std::nullopt, QStringLiteral("host")};
    const QVariantMap arguments {
        {QStringLiteral("host"), trimmed},
        {QStringLiteral("port"), port},
        {QStringLiteral("timeoutMs"), qint64(timeout.count())},
    };
    // Declared outside the try because C++ allows no co_await inside a catch block; the fallback
    // therefore runs after it and needs the text there.
    QString failure;
    try {
        auto invoked = m_channel.invokeMethod(QStringLiteral("tcpConnect"), arguments);
        const QVariant answer = co_await invoked;
        co_return _readTcpConnectAnswer(answer);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Not awaited, so the connection attempt does not wait for the log path; the arguments are
    // passed by value and stay valid in that coroutine.
    _appendFallbackDiag(trimmed, port, failure);
    auto own = _socketTcpConnect(trimmed, port, timeout);
    co_return co_await own;
}

QCoro::Task<void> NetProbeChannel::_appendFallbackDiag(QString host, int port, QString failure)
{
    try {
        NetProbeChannel channel;
        const auto path = co_await channel.diagLogPath();
        if (!path)
            co_return;
        const QString line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs)
            + QStringLiteral(" [app-tcp-fallback] host=") + host + QStringLiteral(" port=") + QString::number(port)
            + QStringLiteral(" err=") + failure + u'\n';
        appendToOwnFile(*path, line.toUtf8());
    } catch (...) {
    }
}

// The first matching phrase decides, and text with none of them becomes "no_reply".
// _socketTcpConnect words its known failures to match these phrases.
QString NetProbeChannel::_tcpErrorKey(const QString &failure)
{
    const QString text = failure.toLower();
    if (text.contains(QLatin1String("timed out")))
        return QStringLiteral("timeout");
    if (text.contains(QLatin1String("connection refused")))
        return QStringLiteral("refused");
    if (text.contains(QLatin1String("host lookup")) || text.contains(QLatin1String("no address associated")))
        return QStringLiteral("dns");
    if (text.contains(QLatin1String("network is unreachable")))
        return QStringLiteral("unreachable");
    return QStringLiteral("no_reply");
}

QCoro::Task<TcpConnectProbeResult> NetProbeChannel::_socketTcpConnect(
    QString host, int port, std::chrono::milliseconds timeout)
{
    QTcpSocket socket;
    QElapsedTimer stopwatch;
    // Started before connectToHost, so the reported time includes the name lookup.
    stopwatch.start();
    socket.connectToHost(host, quint16(port));
    // Ends at the connection, at a failure (refused, no such host) or at the limit.
    SignalWait wait(timeout);
    wait.listen(&socket, &QAbstractSocket::connected);
    wait.listen(&socket, &QAbstractSocket::errorOccurred);
    // A failure may already have been signalled before the listeners were attached. The socket is
    // then unconnected again, and waiting would only use up the timeout.
    if (socket.state() != QAbstractSocket::UnconnectedState)
        co_await wait.end();
    // The socket's state decides the result, not which signal or limit ended the wait.
    const bool connected = socket.state() == QAbstractSocket::ConnectedState;
    if (connected) {
        const int ms = int(stopwatch.elapsed());
        socket.abort();
        co_return TcpConnectProbeResult {ms, std::nullopt};
    }
    // Qt's own wording differs from the socket layer's; say it in the words the keys match.
    QString failure;
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        failure = QStringLiteral("connection refused");
        break;
    case QAbstractSocket::HostNotFoundError:
        failure = QStringLiteral("failed host lookup");
        break;
    case QAbstractSocket::NetworkError:
        failure = QStringLiteral("network is unreachable");
        break;
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::UnknownSocketError: // still connecting when the time ran out
        failure = QStringLiteral("timed out");
        break;
    default:
        failure = socket.errorString();
    }
    socket.abort();
    co_return TcpConnectProbeResult {std::nullopt, _tcpErrorKey(failure)};
}

} // namespace mirvo
