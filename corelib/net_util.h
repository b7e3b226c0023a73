// Small socket helpers of the core: port checks, a loopback HTTP listener for the metrics
// document, and HTTP fetches (plain or through a SOCKS5 proxy, with TLS when the URL asks).
#pragma once

#include "sigpipe_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace mirvo::corelib {

long long nowMs();

// Ends, at once and for good, every wait of the connections that watch it: a stop reaches a fetch
// that waits on a silent peer instead of leaving it to its deadline.
class Interrupt {
public:
    Interrupt(); // throws std::runtime_error without an event descriptor
    ~Interrupt();
    Interrupt(const Interrupt &) = delete;
    Interrupt &operator=(const Interrupt &) = delete;

    void trigger();
    bool triggered() const { return triggered_.load(); }
    int fd() const { return fd_; } // readable once triggered

    // Triggered when the program ends: every connection of the library watches it, so that no
    // thread is still inside OpenSSL while the program's exit frees OpenSSL's globals.
    static Interrupt &exiting();

private:
    int fd_ = -1;
    std::atomic<bool> triggered_ {false};
};

// The connections alive, so that the program's exit waits for them to let go of OpenSSL.
struct ConnCount {
    static void opened();
    static void closed();
    // True once none is alive; false when some still are after timeoutMs.
    static bool waitNone(int timeoutMs);
};

// A non-blocking TCP connection, optionally wrapped in TLS, with deadline-bound reads and writes.
class Conn {
public:
    // `interrupt`, when given, ends every wait of this connection once triggered (it must outlive
    // the connection); the program's exit does so for every connection.
    explicit Conn(const Interrupt *interrupt = nullptr) : interrupt_(interrupt) { ConnCount::opened(); }
    Conn(const Conn &) = delete;
    Conn &operator=(const Conn &) = delete;

public:
    ~Conn()
    {
        {
            const SigpipeGuard quietPipe;
            if (ssl_)
                SSL_free(ssl_);
            if (ctx_)
                SSL_CTX_free(ctx_);
            if (fd_ >= 0)
                ::close(fd_);
        }
        ConnCount::closed();
    }

    // True once a wait ended because of the interrupt (or the program's exit), not its deadline.
    bool interrupted() const { return interrupted_; }

    // A mark other than 0 is set on the socket before it connects (routing by mark).
    bool connectTo(const sockaddr_in &sa, long long deadline, std::string *error, uint32_t mark = 0)
    {
        if (stopping()) {
            *error = "stopped";
            return false;
        }
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return fail(error, "socket");
        if (mark != 0 && setsockopt(fd_, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0)
            return fail(error, "mark");
        if (::connect(fd_, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
            if (errno != EINPROGRESS)
                return fail(error, "connect");
            if (!waitFor(POLLOUT, deadline)) {
                *error = "connect: timed out";
                return false;
            }
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                *error = std::string("connect: ") + std::strerror(err);
                return false;
            }
        }
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }

    // verify false: no certificate check (probes that only look at the path). extraCaFile: a
    // PEM file whose certificates are trusted besides the system's.
    bool startTls(const std::string &serverName, long long deadline, std::string *error, bool verify = true,
        const std::string &extraCaFile = {})
    {
        if (stopping()) {
            *error = "tls: stopped";
            return false;
        }
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (!ctx_) {
            *error = "tls: no context";
            return false;
        }
        SSL_CTX_set_default_verify_paths(ctx_);
        if (!extraCaFile.empty())
            SSL_CTX_load_verify_locations(ctx_, extraCaFile.c_str(), nullptr);
        SSL_CTX_set_verify(ctx_, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        SSL_set_tlsext_host_name(ssl_, serverName.c_str());
        in_addr ip {};
        if (!verify) {
        } else if (inet_pton(AF_INET, serverName.c_str(), &ip) == 1) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), serverName.c_str());
        } else {
            SSL_set1_host(ssl_, serverName.c_str());
        }
        const SigpipeGuard quietPipe;
        for (;;) {
            const int r = SSL_connect(ssl_);
            if (r == 1)
                return true;
            const int e = SSL_get_error(ssl_, r);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
                    *error = "tls: handshake timed out";
                    return false;
                }
                continue;
            }
            const long verify = SSL_get_verify_result(ssl_);
            *error = verify != X509_V_OK ? std::string("tls: ") + X509_verify_cert_error_string(verify)
                                         : "tls: handshake failed";
            return false;
        }
    }

    bool writeAll(const std::string &data, long long deadline, std::string *error)
    {
        const SigpipeGuard quietPipe;
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n;
            if (ssl_) {
                const int r = SSL_write(ssl_, data.data() + done, int(data.size() - done));
                if (r <= 0) {
                    const int e = SSL_get_error(ssl_, r);
                    if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
                        && waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
                        continue;
                    *error = "write failed";
                    return false;
                }
                n = r;
            } else {
                n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
                if (n < 0) {
                    if ((errno == EAGAIN || errno == EINTR) && waitFor(POLLOUT, deadline))
                        continue;
                    return fail(error, "write");
                }
                plainSent_ += n;
            }
            done += size_t(n);
        }
        return true;
    }

    // > 0 bytes read; 0 closed; -1 error; -2 deadline reached.
    int readSome(char *buf, int size, long long deadline, std::string *error)
    {
        for (;;) {
            if (ssl_) {
                const int r = SSL_read(ssl_, buf, size);
                if (r > 0)
                    return r;
                const int e = SSL_get_error(ssl_, r);
                if (e == SSL_ERROR_ZERO_RETURN)
                    return 0;
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                    if (!waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
                        return -2;
                    continue;
                }
                if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
                    return 0;
                *error = "read failed";
                return -1;
            }
            const ssize_t n = ::recv(fd_, buf, size_t(size), 0);
            if (n >= 0) {
                plainReceived_ += n;
                return int(n);
            }
            if (errno == EAGAIN || errno == EINTR) {
                if (!waitFor(POLLIN, deadline))
                    return -2;
                continue;
            }
            fail(error, "read");
            return -1;
        }
    }

    bool readExact(char *buf, int size, long long deadline, std::string *error)
    {
        int done = 0;
        while (done < size) {
            const int n = readSome(buf + done, size - done, deadline, error);
            if (n == -2)
                *error = "timed out";
            if (n == 0)
                *error = "connection closed";
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    int fd() const { return fd_; }
    // Bytes on the wire so far (TLS records included).
    long long bytesSent() const
    {
        return ssl_ ? (long long)BIO_number_written(SSL_get_wbio(ssl_)) + plainSent_ : plainSent_;
    }
    long long bytesReceived() const
    {
        return ssl_ ? (long long)BIO_number_read(SSL_get_rbio(ssl_)) + plainReceived_ : plainReceived_;
    }

private:
    bool stopping()
    {
        interrupted_ = interrupted_ || Interrupt::exiting().triggered() || (interrupt_ && interrupt_->triggered());
        return interrupted_;
    }
    bool waitFor(short events, long long deadline)
    {
        for (;;) {
            const long long left = deadline - nowMs();
            if (left <= 0 || stopping())
                return false;
            pollfd p[3] = {{fd_, events, 0}, {Interrupt::exiting().fd(), POLLIN, 0},
                {interrupt_ ? interrupt_->fd() : -1, POLLIN, 0}};
            const int r = poll(p, 3, int(std::min<long long>(left, 1000000)));
            if (r > 0 && (p[1].revents || p[2].revents)) {
                interrupted_ = true;
                return false;
            }
            if (r > 0)
                return true;
            if (r < 0 && errno != EINTR)
                return false;
        }
    }
    bool fail(std::string *error, const char *what)
    {
        *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    }

    const Interrupt *interrupt_ = nullptr;
    bool interrupted_ = false;
    int fd_ = -1;
    long long plainSent_ = 0;
    long long plainReceived_ = 0;
    SSL_CTX *ctx_ = nullptr;
    SSL *ssl_ = nullptr;
};

// A listening TCP socket on host:port (address reuse, closed on exec); -1 and the reason
// ("listen tcp host:port: bind: …") when it cannot be had.
int listenTcp(const std::string &host, int port, int backlog, std::string *error);
// Empty when host:port can be bound for TCP (without SO_REUSEPORT); else the reason.
std::string checkTcpPortFree(const std::string &host, int port);
// A port on 127.0.0.1 free for both TCP and UDP right now.
int pickFreeLoopbackPort();
// True when [::1]:port can be bound for TCP and UDP right now (false also where ::1 does not exist).
bool ipv6LoopbackPortFree(int port);

// Serves GET requests on one address with the text a callback gives for a path (empty: 404).
class HttpListener {
public:
    using Handler = std::function<std::string(const std::string &path)>;
    HttpListener(const std::string &host, int port, Handler handler); // throws std::runtime_error
    ~HttpListener();
    HttpListener(const HttpListener &) = delete;
    HttpListener &operator=(const HttpListener &) = delete;
    void close();

private:
    void loop();
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    Handler handler_;
    std::thread thread_;
};

// An IPv4 literal and port as a socket address; false for anything else.
bool fillAddress(const std::string &host, int port, sockaddr_in *sa);
// The user name and password (RFC 1929) of the engine's loopback SOCKS inbounds, new for every
// start: only this library knows them, so no other local program or user can dial through them.
struct SocksAuth {
    std::string user;
    std::string password;
    static SocksAuth random();
    bool empty() const { return user.empty(); }
};

// The SOCKS5 greeting (with the password check when `auth` is given) and CONNECT to host:port
// over an open connection.
bool socksConnect(
    Conn &conn, const std::string &host, int port, long long deadline, std::string *error, const SocksAuth &auth = {});

struct Url {
    std::string scheme, host, path;
    int port = 0;
};
bool parseUrl(const std::string &text, Url *url);

struct FetchOptions {
    std::string url;
    std::string socksHost; // empty: direct
    int socksPort = 0;
    SocksAuth socksAuth;
    int timeoutMs = 5000; // the whole fetch
    bool readBody = false; // false: stop after the headers
    long long expectedBytes = -1; // stop reading once this many body bytes arrived
    int stallMs = 0; // > 0: a body pause this long ends the fetch as stalled
    const Interrupt *interrupt = nullptr; // ends the fetch at once when triggered ("stopped")
};

struct FetchResult {
    bool ok = false; // a status line arrived
    int status = 0;
    long long headersMs = -1; // from the start to the end of the headers
    long long firstByteMs = -1;
    long long bodyBytes = 0;
    long long bodyMs = 0; // from the end of the headers to the last body byte
    bool stalled = false;
    long long stallMs = 0;
    std::string body; // kept only for small documents (readBody without expectedBytes)
    std::string error;
};

FetchResult httpFetch(const FetchOptions &options);

struct SocksProxy {
    std::string host;
    int port = 0;
    SocksAuth auth; // empty: no password
};
// Proxy texts like "socks5://127.0.0.1:10829" or "socks5://user:password@127.0.0.1:10829" (both
// percent-encoded); nothing when not of that form.
std::optional<SocksProxy> parseSocksProxy(const std::string &text);

} // namespace mirvo::corelib
