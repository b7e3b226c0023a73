/*
 * Measures whether a web server answers through a SOCKS5 proxy on this machine's loopback address.
 * One socket carries the whole exchange: connect, greeting with optional login, the proxy's
 * connect request, then an HTTP HEAD whose status decides the outcome. Every step must read its
 * reply to the last byte, since the next one continues on the same stream. The first step that
 * fails ends the probe, and its name goes into both the log and the returned map.
 */
#include "runner/os/net_socks_probe.h"

#include "runner/os/net_probe_log.h"
#include "runner/os/net_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace mirvo {

namespace {

// Bounds the memory a server can take up by never finishing its headers. The test follows each
// read of at most 256 bytes, so the buffer peaks at 8192 + 256 = 8448 bytes.
constexpr std::size_t kSocksHeadLimit = 8192;

// `step` says where the probe stopped and `error` what kind of failure it was. The HTTP status is
// added only when one was read, so a missing key means that no status line was understood.
QVariantMap socksFailure(const char *step, const char *error, int httpStatus = 0)
{
    QVariantMap failure {{QStringLiteral("mode"), QStringLiteral("direct")},
        {QStringLiteral("error"), QString::fromLatin1(error)}, {QStringLiteral("step"), QString::fromLatin1(step)}};
    if (httpStatus > 0)
        failure.insert(QStringLiteral("httpStatus"), httpStatus);
    return failure;
}

std::string socksTrim(const std::string &text)
{
    const char *blanks = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    // A non-blank character is known to exist here, so the search from the end can't fail. For " a
    // b " it finds 3, first is 1, and 3 characters remain.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool socksSendAll(int fd, const std::string &bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a connection closed by the proxy into an error return; without it
        // SIGPIPE would by default end the whole program. A send may take only part of the bytes,
        // hence the loop.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

// Reads exactly `count` bytes, as a short reply may arrive in pieces. It never asks for more, so
// bytes of the next reply stay in the socket for the next step. A close, an error or the socket's
// receive timeout fails it.
bool socksRecvAll(int fd, std::uint8_t *buffer, std::size_t count)
{
    std::size_t received = 0;
    while (received < count) {
        const ssize_t n = recv(fd, buffer + received, count - received, 0);
        if (n <= 0)
            return false;
        received += std::size_t(n);
    }
    return true;
}

bool socksGreet(int fd, const std::string &user, const std::string &password, bool noAuth)
{
    std::uint8_t reply[2];
    if (noAuth || user.empty()) {
        // Offers a single method, 0 for no login, and accepts only that one back. The explicit
        // length 3 matters: a string built from the bare literal would stop at its zero byte.
        if (!socksSendAll(fd, std::string("\x05\x01\x00", 3)) || !socksRecvAll(fd, reply, 2))
            return false;
        return reply[0] == 0x05 && reply[1] == 0x00;
    }
    if (!socksSendAll(fd, std::string("\x05\x01\x02", 3)) || !socksRecvAll(fd, reply, 2))
        return false;
    // The login message stores each length in one byte, so anything above 255 can't be expressed
    // and is refused before it is sent.
    if (reply[0] != 0x05 || reply[1] != 0x02 || user.size() > 255 || password.size() > 255)
        return false;
    // User "ab" with password "xyz" goes out as 01 02 'a' 'b' 03 'x' 'y' 'z'.
    std::string login(1, '\x01');
    login += char(user.size());
    login += user;
    login += char(password.size());
    login += password;
    if (!socksSendAll(fd, login) || !socksRecvAll(fd, reply, 2))
        return false;
    // The login exchange has a version number of its own, so a good reply starts with 1, not with
    // the 5 of the greeting.
    return reply[0] == 0x01 && reply[1] == 0x00;
}

bool socksConnect(int fd, const std::string &host, int port)
{
    if (host.size() > 255)
        return false;
    // Address type 3 sends the host as a name, so the proxy resolves it and no DNS query is made
    // here.
    std::string request("\x05\x01\x00\x03", 4);
    request += char(host.size());
    request += host;
    // The port travels high byte first: 443 becomes 01 BB.
    request += char((port >> 8) & 0xFF);
    request += char(port & 0xFF);
    std::uint8_t head[4];
    if (!socksSendAll(fd, request) || !socksRecvAll(fd, head, 4))
        return false;
    if (head[0] != 0x05 || head[1] != 0x00)
        return false;
    // Room for the longest reply tail, a 255-byte name plus 2 port bytes.
    std::uint8_t rest[257];
    // The proxy's bound address isn't used, but it has to be drained, or its bytes would be taken
    // for the start of the HTTP status line. IPv4 takes 4 + 2 = 6 bytes, IPv6 16 + 2 = 18, and a
    // name its length byte, the name and 2.
    switch (head[3]) {
    case 0x01:
        return socksRecvAll(fd, rest, 6);
    case 0x04:
        return socksRecvAll(fd, rest, 18);
    case 0x03: {
        std::uint8_t size = 0;
        return socksRecvAll(fd, &size, 1) && socksRecvAll(fd, rest, std::size_t(size) + 2);
    }
    default:
        return false;
    }
}

bool sendHeadRequest(int fd, const std::string &host, const std::string &path, bool closeConnection)
{
    const std::string request = "HEAD " + (path.empty() ? std::string("/") : path) + " HTTP/1.1\r\nHost: " + host
        + "\r\nConnection: " + (closeConnection ? "close" : "keep-alive") + "\r\nUser-Agent: MirvoVPN-probe\r\n\r\n";
    return socksSendAll(fd, request);
}

// Takes the first matching header, whatever its letter case. "Content-Length: 42" gives 42, as
// stoi skips the blank after the 15-character name. A missing, non-numeric or overflowing value
// gives 0, which the reader treats as no body to wait for.
int parseContentLength(const std::string &head)
{
    for (std::string line : netutil::splitLines(head)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        line = netutil::asciiLower(line);
        if (line.rfind("content-length:", 0) == 0) {
            try {
                return std::stoi(line.substr(15));
            } catch (...) {
                return 0;
            }
        }
    }
    return 0;
}

// Reads the status line and the header block within `timeoutMs`; `status` receives the code as
// soon as the status line is known.
bool readHttpResponseHead(int fd, int timeoutMs, bool readBody, int &status)
{
    status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string buffer;
    bool headComplete = false;
    long long bodyWanted = 0;
    long long bodySeen = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        char chunk[256];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        // A close by the server is a normal end once the headers are complete, even if the body
        // came up short; before that it is a failure.
        if (n == 0)
            return headComplete && status > 0;
        if (n < 0) {
            // The socket's receive timeout shows up as EAGAIN; going round again lets the deadline
            // decide whether to give up.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return false;
        }
        if (headComplete) {
            bodySeen += n;
        } else {
            buffer.append(chunk, std::size_t(n));
            // Parsed once, as soon as the first line is whole, so a caller can report the code
            // even if the headers never finish.
            if (status == 0) {
                const std::size_t lineEnd = buffer.find('\n');
                if (lineEnd != std::string::npos) {
                    const std::string line = buffer.substr(0, lineEnd + 1);
                    const std::size_t blank = line.find(' ');
                    const std::size_t second = blank == std::string::npos ? blank : line.find(' ', blank + 1);
                    if (line.size() < 5 || second == std::string::npos || line.rfind("HTTP/", 0) != 0)
                        return false;
                    try {
                        std::size_t used = 0;
                        // In "HTTP/1.1 200 OK" the blanks are at 8 and 12, so the code is the 3
                        // characters from 9.
                        const std::string code = line.substr(blank + 1, second - blank - 1);
                        status = std::stoi(code, &used);
                        // stoi stops quietly at the first non-digit; comparing the used length
                        // rejects a code such as "20x".
                        if (used != code.size())
                            return false;
                    } catch (...) {
                        return false;
                    }
                }
            }
            const std::size_t end = buffer.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (buffer.size() > kSocksHeadLimit)
                    return false;
                continue;
            }
            headComplete = true;
            if (!readBody)
                return status > 0;
            bodyWanted = parseContentLength(buffer.substr(0, end + 4));
            // The read that completed the headers may already hold the start of the body; those
            // bytes count towards the wanted length.
            bodySeen = (long long)(buffer.size() - (end + 4));
        }
        if (bodySeen >= bodyWanted)
            return status > 0;
    }
    return false;
}

int socksLastError()
{
    return errno;
}

} // namespace

ProbeUrl parseProbeUrl(const std::string &url)
{
    ProbeUrl parsed;
    const std::string text = socksTrim(url);
    if (text.empty())
        return parsed;
    std::string scheme;
    std::string rest = text;
    if (const std::size_t mark = text.find("://"); mark != std::string::npos) {
        scheme = netutil::asciiLower(text.substr(0, mark));
        rest = text.substr(mark + 3);
    }
    std::string authority = rest;
    if (const std::size_t slash = rest.find('/'); slash != std::string::npos) {
        authority = rest.substr(0, slash);
        parsed.path = rest.substr(slash);
    }
    parsed.host = authority;
    const std::size_t colon = authority.rfind(':');
    // A colon counts as a port separator only with text on both sides, and only if digits alone
    // follow it.
    if (colon != std::string::npos && colon != 0 && colon + 1 < authority.size()) {
        const std::string digits = authority.substr(colon + 1);
        if (digits.find_first_not_of("0123456789") == std::string::npos) {
            parsed.host = authority.substr(0, colon);
            // Digits beyond any port number name no usable port; they end as an invalid port
            // rather than wrapping into a valid one.
            long long port = 0;
            // The cap keeps a long run of digits from overflowing: 99999999 ends as 1000000, which
            // the probe's check against 65535 then refuses.
            for (const char c : digits)
                port = std::min(port * 10 + (c - '0'), 1'000'000LL);
            parsed.port = int(port);
        }
    }
    parsed.host = socksTrim(parsed.host);
    if (parsed.host.empty())
        return parsed;
    // An explicit port 0 also ends up here and gets the default.
    if (parsed.port <= 0)
        parsed.port = scheme == "https" ? 443 : 80;
    parsed.valid = true;
    return parsed;
}

// Blocks the calling thread. The timeout applies to the single waits, not to their sum, so a slow
// exchange can take several times `timeoutMs`.
QVariantMap socksHttpHeadProbe(const SocksProbeRequest &request)
{
    const int t = request.timeoutMs;
    const ProbeUrl url = parseProbeUrl(request.url);
    // Logged ahead of the checks, so refused input leaves a trace too. The SOCKS user and password
    // are left out of the line.
    SocksProbeLog::printf("BEGIN url=%s socks=%d no_auth=%d timeout_ms=%d host=%s port=%d path=%s ok=%d",
        request.url.c_str(), request.socksPort, request.noAuth ? 1 : 0, t, url.host.c_str(), url.port, url.path.c_str(),
        url.valid ? 1 : 0);
    if (!url.valid || url.host.empty() || url.port < 1 || url.port > 65535 || request.socksPort < 1
        || request.socksPort > 65535) {
        SocksProbeLog::printf("FAIL step=parse err=bad_args");
        return socksFailure("parse", "bad_args");
    }
    // Needed because socksGreet takes an empty user as a wish for no login; the probe would then
    // test something other than what was asked.
    if (!request.noAuth && request.socksUser.empty()) {
        SocksProbeLog::printf("FAIL step=parse err=bad_args (missing user)");
        return socksFailure("parse", "bad_args");
    }

    const auto start = std::chrono::steady_clock::now();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SocksProbeLog::printf("FAIL step=socket err=connection errno=%d", socksLastError());
        return socksFailure("socket", "connection");
    }
    // Closes the socket on every return below, so the failure branches need no cleanup of their
    // own.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer {fd};

    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000.
    timeval limit {t / 1000, (t % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(std::uint16_t(request.socksPort));
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int flags = fcntl(fd, F_GETFL, 0);
    // Non-blocking just for the connect, so that poll can bound the wait.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd ready {fd, POLLOUT, 0};
        int soError = 0;
        socklen_t length = sizeof soError;
        // Writability only says that the attempt is over; SO_ERROR tells whether it worked. Its
        // value is copied to errno so that the failure line below shows the real cause.
        if (poll(&ready, 1, t) > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) == 0) {
            connected = soError == 0;
            errno = soError;
        } else if (errno == 0) {
            errno = ETIMEDOUT;
        }
    }
    if (!connected) {
        SocksProbeLog::printf(
            "FAIL step=socks_local err=connection port=%d errno=%d", request.socksPort, socksLastError());
        return socksFailure("socks_local", "connection");
    }
    // Back to blocking mode, as the send and receive helpers treat "would block" as failure and
    // rely on the socket timeouts for waiting.
    fcntl(fd, F_SETFL, flags);

    if (!socksGreet(fd, request.socksUser, request.socksPassword, request.noAuth)) {
        SocksProbeLog::printf(
            "FAIL step=socks_auth err=auth no_auth=%d errno=%d", request.noAuth ? 1 : 0, socksLastError());
        return socksFailure("socks_auth", "auth");
    }
    if (!socksConnect(fd, url.host, url.port)) {
        SocksProbeLog::printf("FAIL step=socks_remote err=connection host=%s port=%d errno=%d", url.host.c_str(),
            url.port, socksLastError());
        return socksFailure("socks_remote", "connection");
    }
    if (!sendHeadRequest(fd, url.host, url.path, true)) {
        SocksProbeLog::printf("FAIL step=http_send err=connection host=%s path=%s errno=%d", url.host.c_str(),
            url.path.c_str(), socksLastError());
        return socksFailure("http_send", "connection");
    }
    int status = 0;
    // Stops at the end of the headers, since a HEAD reply carries no body. `status` may be set
    // even on failure and is passed on.
    if (!readHttpResponseHead(fd, t, false, status)) {
        SocksProbeLog::printf(
            "FAIL step=http_read err=timeout host=%s status=%d errno=%d", url.host.c_str(), status, socksLastError());
        return socksFailure("http_read", "timeout", status);
    }
    // Covers everything from creating the socket to the last header byte, the proxy's work
    // included. Fractions are dropped: 1999999 ns counts as 1 ms.
    const long long ms
        = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()
        / 1'000'000;
    // Redirects count as success, since the server did answer. A 404 lands in the failure below,
    // with its code in `httpStatus`.
    if (status >= 200 && status <= 399) {
        SocksProbeLog::printf("OK ms=%lld httpStatus=%d host=%s:%d", ms, status, url.host.c_str(), url.port);
        return {{QStringLiteral("mode"), QStringLiteral("direct")}, {QStringLiteral("ms"), int(ms)},
            {QStringLiteral("httpStatus"), status}};
    }
    SocksProbeLog::printf(
        "FAIL step=http_status err=no_reply httpStatus=%d host=%s:%d", status, url.host.c_str(), url.port);
    return socksFailure("http_status", "no_reply", status);
}

} // namespace mirvo
