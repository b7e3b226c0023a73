/*
 * Provides the socket plumbing for loopback services and fetches: port checks, a small HTTP
 * listener, URL and proxy parsing, a SOCKS5 handshake and an HTTP GET. httpFetch() drives a Conn
 * through connecting, the optional socksConnect(), TLS for https and then the reading, with a
 * single nowMs() deadline for the whole way. HttpListener runs its handler on a thread of its own,
 * which close() wakes through a pipe and joins. Interrupt and ConnCount hold the state shared
 * between threads: a one-shot signal and a count of open connections. Most failures come back as a
 * result with an error text, while constructors throw.
 */
#include "net_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace mirvo::corelib {

namespace {

// System error texts as the engine writes them ("address already in use").
std::string errorText(int error)
{
    std::string text = std::strerror(error);
    if (!text.empty())
        text[0] = char(std::tolower((unsigned char)text[0]));
    return text;
}

} // namespace

// Takes dotted IPv4 only: a host name is not looked up and gives false. The family and port are
// filled in even then.
bool fillAddress(const std::string &host, int port, sockaddr_in *sa)
{
    std::memset(sa, 0, sizeof *sa);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(uint16_t(port));
    return inet_pton(AF_INET, host.c_str(), &sa->sin_addr) == 1;
}

// Counts on the steady clock, so setting the system time neither stretches nor cuts a deadline.
// The values have meaning only against other nowMs() values.
long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Interrupt::Interrupt() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (fd_ < 0)
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
}

Interrupt::~Interrupt()
{
    ::close(fd_);
}

void Interrupt::trigger()
{
    // Only the first call writes; later ones return at once. The eventfd's counter goes from 0 to
    // 1 and the descriptor stays readable until someone reads it, so a poll that starts after the
    // trigger sees it too.
    if (triggered_.exchange(true))
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(fd_, &one, sizeof one);
}

Interrupt &Interrupt::exiting()
{
    // Never destroyed: connections of threads that outlive static destruction still watch it.
    static Interrupt *exiting = new Interrupt;
    return *exiting;
}

namespace {

// The number of open connections, with the mutex that guards it and the condition signalled when
// it falls to zero.
struct LiveConns {
    std::mutex mutex;
    std::condition_variable none;
    long long count = 0;
};

LiveConns &liveConns()
{
    // Allocated and never freed, so a thread that closes its connection during static destruction
    // still finds the mutex alive.
    static LiveConns *conns = new LiveConns;
    return *conns;
}

} // namespace

void ConnCount::opened()
{
    LiveConns &c = liveConns();
    std::lock_guard lock(c.mutex);
    ++c.count;
}

void ConnCount::closed()
{
    LiveConns &c = liveConns();
    std::lock_guard lock(c.mutex);
    // Each opened() needs exactly one closed(); an extra call would take the count below zero, and
    // waitNone() waits for exactly zero.
    if (--c.count == 0)
        c.none.notify_all();
}

bool ConnCount::waitNone(int timeoutMs)
{
    LiveConns &c = liveConns();
    std::unique_lock lock(c.mutex);
    // Returns true at once when nothing is open and false when the time runs out first. The
    // predicate is checked under the lock, so a last closed() just before the wait is not missed.
    return c.none.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&c] { return c.count == 0; });
}

// Makes a fresh password of 32 hex digits from 16 random bytes; the byte 0x3f becomes "3f".
// Without random bytes it throws and does not fall back to a weaker password.
SocksAuth SocksAuth::random()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("no random source for the loopback proxies' password");
    SocksAuth auth;
    auth.user = "mirvo";
    static const char digits[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
        auth.password += digits[b >> 4];
        auth.password += digits[b & 15];
    }
    return auth;
}

// Runs the client side of SOCKS5 on a connected Conn: greeting, optional password, connect
// request, reply. On true the next byte read belongs to the target. After false the exchange may
// have stopped halfway, so the connection cannot be used for another try.
bool socksConnect(
    Conn &conn, const std::string &host, int port, long long deadline, std::string *error, const SocksAuth &auth)
{
    // Offers a single method, 0 for none or 2 for user name and password, so the proxy's answer
    // has to repeat it. A proxy that insists on a password fails here when none was given.
    const char method = auth.empty() ? 0 : 2;
    if (!conn.writeAll(std::string {5, 1, method}, deadline, error))
        return false;
    char reply[2];
    if (!conn.readExact(reply, 2, deadline, error)) {
        *error = "proxy: " + *error;
        return false;
    }
    if (reply[0] != 5 || reply[1] != method) {
        *error = "proxy: refused the greeting";
        return false;
    }
    if (!auth.empty()) {
        // Both lengths travel in one byte each, so 256 would be sent as 0.
        if (auth.user.size() > 255 || auth.password.size() > 255) {
            *error = "proxy: user name or password too long";
            return false;
        }
        // This step has a version number of its own, 1, and not the 5 of the messages around it.
        const std::string check = std::string {1, char(auth.user.size())} + auth.user + char(auth.password.size())
            + auth.password;
        if (!conn.writeAll(check, deadline, error) || !conn.readExact(reply, 2, deadline, error)) {
            *error = "proxy: " + *error;
            return false;
        }
        if (reply[1] != 0) {
            *error = "proxy: refused the password";
            return false;
        }
    }
    // The length is given because the literal holds a zero byte, at which the string would
    // otherwise end.
    std::string request("\x05\x01\x00", 3);
    in_addr ip {};
    // An IPv4 literal goes out as four raw bytes. Anything else is sent as a name with a length
    // byte in front, and the proxy resolves it.
    if (inet_pton(AF_INET, host.c_str(), &ip) == 1) {
        request += '\x01';
        request.append(reinterpret_cast<const char *>(&ip), 4);
    } else {
        if (host.size() > 255) {
            *error = "host name too long";
            return false;
        }
        request += '\x03';
        request += char(host.size());
        request += host;
    }
    // High byte first: port 443 is 0x01bb and goes out as 01 bb.
    request += char((port >> 8) & 0xff);
    request += char(port & 0xff);
    if (!conn.writeAll(request, deadline, error))
        return false;
    char head[4];
    if (!conn.readExact(head, 4, deadline, error)) {
        *error = "proxy: " + *error;
        return false;
    }
    if (head[1] != 0) {
        *error = "proxy: connect refused (code " + std::to_string(int((unsigned char)head[1])) + ")";
        return false;
    }
    // The reply goes on with an address whose size depends on its type: 4 bytes for IPv4, 16 for
    // IPv6, or a length byte and a name.
    int rest = head[3] == 1 ? 4 : head[3] == 4 ? 16 : -1;
    if (head[3] == 3) {
        char len;
        if (!conn.readExact(&len, 1, deadline, error))
            return false;
        rest = (unsigned char)len;
    }
    if (rest < 0) {
        *error = "proxy: bad reply";
        return false;
    }
    char skip[260];
    // The address and the two port bytes are not needed but must be read, or they would pass for
    // the target's first data. The longest case, 255 + 2 = 257 bytes, fits into the buffer.
    return conn.readExact(skip, rest + 2, deadline, error);
}


// Returns a listening descriptor that the caller must close, or -1 with *error set. With port 0
// the kernel picks the port.
int listenTcp(const std::string &host, int port, int backlog, std::string *error)
{
    sockaddr_in sa {};
    if (!fillAddress(host, port, &sa)) {
        *error = "listen " + host + ":" + std::to_string(port) + ": not an IPv4 address";
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    // Without this, a restart could not bind while old connections on the port are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, backlog) != 0) {
        *error = "listen tcp " + host + ":" + std::to_string(port) + ": bind: " + errorText(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Tries the port by really listening on it. An empty result means free, otherwise it is the
// reason; the port is released again, so another process can still take it.
std::string checkTcpPortFree(const std::string &host, int port)
{
    std::string reason;
    const int fd = listenTcp(host, port, 1, &reason);
    if (fd >= 0)
        ::close(fd);
    return reason;
}

int pickFreeLoopbackPort()
{
    // Binding to port 0 lets the kernel choose a TCP port, getsockname() reads it back into sa,
    // and the same number is then tried for UDP. A number taken for UDP starts another round, up
    // to 20; 0 means that none was found. The port is not held for the caller.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa {};
        fillAddress("127.0.0.1", 0, &sa);
        socklen_t len = sizeof sa;
        if (fd < 0)
            return 0;
        if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0
            || getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
            ::close(fd);
            continue;
        }
        const int port = ntohs(sa.sin_port);
        ::close(fd);
        const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const bool udpFree = udp >= 0 && bind(udp, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
        if (udp >= 0)
            ::close(udp);
        if (udpFree)
            return port;
    }
    return 0;
}

// Asks for both TCP and UDP on ::1. A bind that fails for another reason, such as a system without
// IPv6, also counts as not free.
bool ipv6LoopbackPortFree(int port)
{
    sockaddr_in6 sa {};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(uint16_t(port));
    sa.sin6_addr = in6addr_loopback;
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        const int fd = socket(AF_INET6, type | SOCK_CLOEXEC, 0);
        const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!bound)
            return false;
    }
    return true;
}

HttpListener::HttpListener(const std::string &host, int port, Handler handler) : handler_(std::move(handler))
{
    std::string reason;
    fd_ = listenTcp(host, port, 16, &reason);
    if (fd_ < 0)
        throw std::runtime_error(reason);
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(fd_);
        // The listening socket is closed by hand above, as the destructor does not run for a
        // constructor that throws.
        throw std::runtime_error("pipe failed");
    }
    // Started last, because loop() uses both descriptors from its first step.
    thread_ = std::thread([this] { loop(); });
}

HttpListener::~HttpListener()
{
    close();
}

void HttpListener::close()
{
    // A second call, such as the destructor's after an explicit close(), finds no thread to join
    // and returns. The handler must not call this: it runs on the very thread that is joined here.
    if (!thread_.joinable())
        return;
    (void)!write(wake_[1], "x", 1);
    // The descriptors are closed only after the join. Closed earlier, their numbers could be
    // reused while loop() still polls them.
    thread_.join();
    ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void HttpListener::loop()
{
    for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the listening socket, so a close() wins over a client that is waiting.
        if (p[1].revents)
            return;
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        // Clients are served one after another on this thread, so two seconds is the most a single
        // silent recv or send may hold it.
        timeval tv {2, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        std::string request;
        char buf[2048];
        // Reads up to the blank line that ends the headers; a request body is not waited for.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            request.append(buf, size_t(n));
        }
        std::string path;
        if (request.rfind("GET ", 0) == 0) {
            const auto end = request.find(' ', 4);
            // "GET /state HTTP/1.1" gives "/state": the second blank is at 10, so six characters
            // are taken from 4. A query stays part of the path. Other methods leave it empty and
            // get the 404 without a call to the handler.
            if (end != std::string::npos)
                path = request.substr(4, end - 4);
        }
        const std::string body = path.empty() ? std::string() : handler_(path);
        std::string response;
        if (body.empty()) {
            response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else {
            response = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: "
                + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        }
        size_t done = 0;
        while (done < response.size()) {
            // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client
            // that has gone into an error return, where SIGPIPE would end the process.
            const ssize_t n = send(c, response.data() + done, response.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        ::close(c);
    }
}

bool parseUrl(const std::string &text, Url *url)
{
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos)
        return false;
    url->scheme = text.substr(0, schemeEnd);
    std::transform(url->scheme.begin(), url->scheme.end(), url->scheme.begin(), ::tolower);
    if (url->scheme != "http" && url->scheme != "https")
        return false;
    const auto rest = text.substr(schemeEnd + 3);
    const auto slash = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, slash);
    url->path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (!url->path.empty() && url->path[0] != '/')
        url->path = "/" + url->path;
    if (const auto hash = url->path.find('#'); hash != std::string::npos)
        url->path.resize(hash);
    if (authority.find('@') != std::string::npos)
        return false;
    url->port = url->scheme == "https" ? 443 : 80;
    if (!authority.empty() && authority[0] == '[')
        return false; // IPv6 literals are not carried
    if (const auto colon = authority.rfind(':'); colon != std::string::npos) {
        const std::string p = authority.substr(colon + 1);
        // Five digits at most keep stoi from overflowing; "99999" is caught by the range check
        // below.
        if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), ::isdigit))
            return false;
        url->port = std::stoi(p);
        authority.resize(colon);
    }
    if (authority.empty() || url->port < 1 || url->port > 65535)
        return false;
    // The host goes on into the Host header and the proxy request, so blanks, control characters
    // and slashes are refused.
    for (unsigned char c : authority)
        if (c <= ' ' || c == '/' || c == '\\')
            return false;
    url->host = authority;
    return true;
}

namespace {

// "%xx" escapes decoded; nothing when one is malformed.
std::optional<std::string> percentDecoded(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two hex digits must follow: "a%20b" becomes "a b", while a text ending in "%2" is
        // malformed.
        if (i + 2 >= text.size() || !std::isxdigit((unsigned char)text[i + 1])
            || !std::isxdigit((unsigned char)text[i + 2]))
            return std::nullopt;
        out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

} // namespace

std::optional<SocksProxy> parseSocksProxy(const std::string &text)
{
    if (text.rfind("socks5://", 0) != 0 && text.rfind("socks://", 0) != 0)
        return std::nullopt;
    std::string rest = text.substr(text.find("://") + 3);
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    SocksProxy proxy;
    // The last @ ends the user part, so one inside the password does no harm. Within it the first
    // colon separates, so a colon in the user name has to be written as %3A.
    if (const auto at = rest.rfind('@'); at != std::string::npos) {
        const std::string userInfo = rest.substr(0, at);
        const auto colon = userInfo.find(':');
        const auto user = percentDecoded(userInfo.substr(0, colon));
        const auto password
            = colon == std::string::npos ? std::optional<std::string>() : percentDecoded(userInfo.substr(colon + 1));
        // The limits apply to the decoded text, as socksConnect() sends each length in one byte. A
        // user without a colon is refused, while an empty password after one is allowed.
        if (!user || !password || user->empty() || user->size() > 255 || password->size() > 255)
            return std::nullopt;
        proxy.auth = {*user, *password};
        rest.erase(0, at + 1);
    }
    const auto colon = rest.rfind(':');
    if (colon == std::string::npos)
        return std::nullopt;
    const std::string p = rest.substr(colon + 1);
    if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), ::isdigit))
        return std::nullopt;
    proxy.host = rest.substr(0, colon);
    proxy.port = std::stoi(p);
    in_addr a {};
    if (proxy.port < 1 || proxy.port > 65535 || inet_pton(AF_INET, proxy.host.c_str(), &a) != 1)
        return std::nullopt;
    return proxy;
}

namespace {

FetchResult fetchOver(Conn &conn, const FetchOptions &options);

} // namespace

FetchResult httpFetch(const FetchOptions &options)
{
    Conn conn(options.interrupt);
    FetchResult result = fetchOver(conn, options);
    // An interrupt outranks whatever the fetch had achieved: a status already received still ends
    // as "stopped", though the other fields keep their values.
    if (conn.interrupted()) {
        result.ok = false;
        result.error = "stopped";
    }
    return result;
}

namespace {

FetchResult fetchOver(Conn &conn, const FetchOptions &options)
{
    FetchResult result;
    Url url;
    if (!parseUrl(options.url, &url)) {
        result.error = "bad URL: " + options.url;
        return result;
    }
    const long long start = nowMs();
    // One budget for connecting, handshakes, headers and body together; no stage gets a fresh
    // timeout.
    const long long deadline = start + options.timeoutMs;
    sockaddr_in sa {};
    if (!options.socksHost.empty()) {
        if (!fillAddress(options.socksHost, options.socksPort, &sa)) {
            result.error = "bad proxy address";
            return result;
        }
        if (!conn.connectTo(sa, deadline, &result.error)) {
            result.error = "proxy: " + result.error;
            return result;
        }
        if (!socksConnect(conn, url.host, url.port, deadline, &result.error, options.socksAuth))
            return result;
    } else {
        if (!fillAddress(url.host, url.port, &sa)) {
            result.error = "direct fetches take IPv4 literals only";
            return result;
        }
        if (!conn.connectTo(sa, deadline, &result.error))
            return result;
    }
    // TLS starts after the proxy handshake, so it runs through the tunnel with the target and
    // names the target's host.
    if (url.scheme == "https" && !conn.startTls(url.host, deadline, &result.error))
        return result;
    std::string hostHeader = url.host;
    // The port is named only when it is not the scheme's default: "example.org:8080", but plain
    // "example.org" for https on 443.
    if (!((url.scheme == "https" && url.port == 443) || (url.scheme == "http" && url.port == 80)))
        hostHeader.append(":").append(std::to_string(url.port));
    const std::string request = "GET " + url.path + " HTTP/1.1\r\nHost: " + hostHeader
        + "\r\nUser-Agent: Mozilla/5.0\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    if (!conn.writeAll(request, deadline, &result.error))
        return result;

    std::string head;
    std::string body;
    char buf[16384];
    size_t headerEnd = std::string::npos;
    // Collects until the blank line is found. The last read may bring the start of the body along,
    // which is split off below.
    while (headerEnd == std::string::npos) {
        const int n = conn.readSome(buf, sizeof buf, deadline, &result.error);
        if (n == -2)
            result.error = "timed out waiting for the answer";
        if (n == 0)
            result.error = "connection closed before an answer";
        if (n <= 0)
            return result;
        if (result.firstByteMs < 0)
            result.firstByteMs = nowMs() - start;
        head.append(buf, size_t(n));
        headerEnd = head.find("\r\n\r\n");
        if (head.size() > 65536) {
            result.error = "answer headers too long";
            return result;
        }
    }
    const long long headersAt = nowMs();
    result.headersMs = headersAt - start;
    // Twelve characters are what "HTTP/1.1 200" takes, with the status at offset 9.
    if (head.rfind("HTTP/1.", 0) != 0 || head.size() < 12) {
        result.error = "not an HTTP answer";
        return result;
    }
    result.status = std::atoi(head.c_str() + 9);
    // From here on ok means that an answer came, whatever its status; a 404 has ok set too.
    result.ok = true;
    body = head.substr(headerEnd + 4);
    result.bodyBytes = static_cast<long long>(body.size());
    if (!options.readBody)
        return result;

    // With an expected size the bytes are only counted and result.body stays empty. Without one,
    // reading goes on until the server closes.
    const bool keepBody = options.expectedBytes < 0;
    long long lastByteAt = headersAt;
    while (options.expectedBytes < 0 || result.bodyBytes < options.expectedBytes) {
        long long waitUntil = deadline;
        // The stall limit starts anew with each read but never reaches past the deadline. With
        // 3000 ms allowed and 1000 ms left, the wait is 1000 ms.
        if (options.stallMs > 0)
            waitUntil = std::min(waitUntil, nowMs() + options.stallMs);
        const int n = conn.readSome(buf, sizeof buf, waitUntil, &result.error);
        if (n == -2) {
            // Both limits end the read with -2, and the clock tells them apart: before the
            // deadline it was a stall. ok stays true in either case, so callers have to look at
            // error or stalled.
            if (nowMs() >= deadline) {
                result.error = "download timed out";
            } else {
                result.stalled = true;
                result.stallMs = nowMs() - lastByteAt;
                result.error = "stalled";
            }
            break;
        }
        if (n < 0)
            break;
        if (n == 0)
            break;
        lastByteAt = nowMs();
        result.bodyBytes += n;
        // Stops keeping data once 1 MiB is held, while the reading and counting go on. The size is
        // checked before appending, so the last piece may go past the limit.
        if (keepBody && body.size() < (1u << 20))
            body.append(buf, size_t(n));
    }
    // Measured to the last byte received, so the silence of a stall does not lengthen the download
    // time.
    result.bodyMs = lastByteAt - headersAt;
    if (keepBody)
        result.body = std::move(body);
    return result;
}

} // namespace

} // namespace mirvo::corelib
