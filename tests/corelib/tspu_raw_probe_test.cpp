// The raw TSPU probe against a local TLS server that answers, freezes after a few kilobytes, or
// is not there at all.
#include "core_lib_harness.h"
#include "corelib/sigpipe_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace mirvo::test {
namespace {

// A TLS server on loopback answering every request with a short HTTP answer until it has read
// freezeAfter bytes of requests; from then on it reads and says nothing, as a path that went dark.
class TlsServer {
public:
    explicit TlsServer(long long freezeAfter) : m_freezeAfter(freezeAfter)
    {
        m_ctx = SSL_CTX_new(TLS_server_method());
        EVP_PKEY *key = EVP_EC_gen("P-256");
        X509 *cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME *name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(
            name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("probe.test"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        SSL_CTX_use_certificate(m_ctx, cert);
        SSL_CTX_use_PrivateKey(m_ctx, key);
        X509_free(cert);
        EVP_PKEY_free(key);

        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa {};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        bind(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        listen(m_fd, 4);
        socklen_t len = sizeof sa;
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&sa), &len);
        m_port = ntohs(sa.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~TlsServer()
    {
        m_stop = true;
        shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        close(m_fd);
        SSL_CTX_free(m_ctx);
    }
    int port() const { return m_port; }

private:
    void serve()
    {
        // The probe may hang up at any step; the server's writes must not end the test program.
        const mirvo::corelib::SigpipeGuard quietPipe;
        const int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        timeval tv {0, 100000};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SSL *ssl = SSL_new(m_ctx);
        SSL_set_fd(ssl, c);
        while (!m_stop && SSL_accept(ssl) != 1) {
            if (SSL_get_error(ssl, -1) != SSL_ERROR_WANT_READ && errno != EAGAIN)
                break;
        }
        long long received = 0;
        std::string pending;
        char buf[8192];
        while (!m_stop) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) {
                const int e = SSL_get_error(ssl, n);
                if (e == SSL_ERROR_WANT_READ || (e == SSL_ERROR_SYSCALL && errno == EAGAIN))
                    continue;
                break;
            }
            received += n;
            pending.append(buf, size_t(n));
            size_t end;
            while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
                pending.erase(0, end + 4);
                if (received < m_freezeAfter) {
                    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
                    SSL_write(ssl, answer.data(), int(answer.size()));
                }
            }
        }
        SSL_free(ssl);
        close(c);
    }

    long long m_freezeAfter;
    SSL_CTX *m_ctx = nullptr;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

Json probe(const CoreLib &lib, int port)
{
    const Json answer = lib.call("CGoTspuRawProbe",
        {{"ip", "127.0.0.1"}, {"port", port}, {"sni", "probe.test"}, {"host", "probe.test"}, {"fingerprint", "chrome"},
            {"steps", 5}, {"padBytes", 4000}, {"connectTimeoutSec", 5}, {"minStepMs", 150}, {"maxStepMs", 400}});
    EXPECT_EQ(answer["success"], true) << answer.dump();
    return answer["data"];
}

TEST(TspuRawProbe, CleanPathFrozenPathAndNoServer)
{
    CoreLib lib(CoreLib::corePath());
    ASSERT_TRUE(lib.loaded());

    {
        TlsServer server(1 << 30);
        const Json clean = probe(lib, server.port());
        EXPECT_EQ(clean["stage"], "done") << clean.dump();
        EXPECT_EQ(clean["steps"], 5);
        EXPECT_EQ(clean["stepsTotal"], 5);
        EXPECT_EQ(clean["silent"], false);
        EXPECT_GE(clean["rttMs"].get<int>(), 0);
        EXPECT_GT(clean["sentBytes"].get<int>(), 5 * 4000);
        EXPECT_GT(clean["recvBytes"].get<int>(), 0);
        EXPECT_TRUE(clean["err"].is_null());
    }
    {
        // Answers the first request and two pushes, then goes silent past 12 KiB.
        TlsServer server(9000);
        const Json frozen = probe(lib, server.port());
        EXPECT_EQ(frozen["stage"], "push") << frozen.dump();
        EXPECT_EQ(frozen["silent"], true);
        EXPECT_EQ(frozen["steps"], 2);
        EXPECT_GE(frozen["sentBytes"].get<int>() + frozen["recvBytes"].get<int>(), 12288);
        EXPECT_EQ(frozen["stepTimeoutMs"].get<int>() >= 150 && frozen["stepTimeoutMs"].get<int>() <= 400, true);
    }
    {
        const Json none = probe(lib, freePort());
        EXPECT_EQ(none["stage"], "tcp") << none.dump();
        EXPECT_EQ(none["silent"], false);
        EXPECT_NE(none["err"].get<std::string>().find("refused"), std::string::npos);
    }
}

} // namespace
} // namespace mirvo::test
