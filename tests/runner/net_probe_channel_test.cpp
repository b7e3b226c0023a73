// "mirvo/net_probe" as the app sees it, for the calls that need no network of their own: the
// SOCKS HEAD probe against a scripted SOCKS5 server on loopback, argument handling and the
// answers that never reach a probe.
#include "net_probe_env.h"

#include "runner/net_probe_handler.h"
#include "support/run_task.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

using namespace mirvo;
using namespace std::chrono_literals;

namespace {

// One scripted SOCKS5 server connection on 127.0.0.1: it speaks the proxy side and then plays the
// remote web server itself, recording what the probe sent.
class ScriptedSocksServer {
public:
    // The defaults play a server that accepts the client and answers 204, so a case overrides only
    // the step it wants to go differently.
    struct Script {
        bool answerNoAuthToLogin = false; // a server that ignores the offered login
        bool rejectConnect = false;
        std::string httpResponse = "HTTP/1.1 204 No Content\r\n\r\n";
    };

    explicit ScriptedSocksServer(Script script) : script_(std::move(script))
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, so the kernel picks a free one at bind and getsockname reads it
        // back. Tests therefore never compete for a fixed port.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener_, reinterpret_cast<sockaddr *>(&address), length);
        listen(listener_, 4);
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The thread starts last, once the socket listens and the members it uses are set. A probe
        // that connects before accept runs simply waits in the backlog.
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedSocksServer()
    {
        // Joining before closing keeps the descriptor valid while serve may still poll or accept
        // on it.
        thread_.join();
        close(listener_);
    }

    int port() const { return port_; }
    // Read after the call has been answered.
    std::string login;
    // Host as sent in the SOCKS request, then the port, such as "example.test:8443". No lock
    // guards these strings: the thread fills each one before sending the reply the probe waits for
    // at that step.
    std::string connectTarget;
    std::string request;

private:
    // Handles a single connection, so every probe call needs a server of its own. The ten-second
    // poll lets the thread end when no probe connects, otherwise the destructor's join would hang.
    void serve()
    {
        pollfd ready {listener_, POLLIN, 0};
        if (poll(&ready, 1, 10000) <= 0)
            return;
        const int fd = accept(listener_, nullptr, nullptr);
        // Bounds each recv, so a probe that stalls with the connection open cannot block the join
        // forever.
        timeval limit {10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        talk(fd);
        close(fd);
    }

    // Loops because TCP may deliver the bytes in pieces. A close, an error or a time-out gives an
    // empty string, and a partial read is discarded.
    std::string take(int fd, std::size_t n)
    {
        std::string bytes(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = recv(fd, bytes.data() + got, n - got, 0);
            if (r <= 0)
                return {};
            got += std::size_t(r);
        }
        return bytes;
    }

    // MSG_NOSIGNAL turns a write to a connection the probe has already closed into an error
    // instead of a SIGPIPE that would end the test process.
    void put(int fd, const std::string &bytes) { send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // Plays the steps in protocol order: greeting, optional login, connect request, HTTP head.
    // Returning early makes serve close the socket, and that is how the probe sees the exchange
    // break off.
    void talk(int fd)
    {
        // Version, method count and one method. Reading exactly three bytes relies on the probe
        // offering a single method, and the third byte tells whether that is the login (2) or no
        // authentication (0).
        const std::string greeting = take(fd, 3);
        if (greeting.size() != 3)
            return;
        if (greeting[2] == '\x02' && !script_.answerNoAuthToLogin) {
            put(fd, std::string("\x05\x02", 2));
            const std::string head = take(fd, 2);
            // Lengths go through uint8_t because char may be signed, and a length above 127 would
            // otherwise turn into a huge size.
            const std::string user = take(fd, std::uint8_t(head[1]));
            const std::string passwordLength = take(fd, 1);
            login = user + ":" + take(fd, std::uint8_t(passwordLength[0]));
            // The explicit length keeps the zero byte, at which a plain C string would end.
            put(fd, std::string("\x01\x00", 2));
        } else {
            put(fd, std::string("\x05\x00", 2));
            // The server has chosen "no authentication" although a login was offered. The probe is
            // expected to stop here with "socks_auth", so no connect request is awaited.
            if (script_.answerNoAuthToLogin)
                return;
        }
        // Version, command, reserved byte, address type and the first address byte. That last byte
        // is the name length only for the domain type, so the probe must pass the host by name.
        const std::string head = take(fd, 5);
        if (head.size() != 5)
            return;
        const std::string host = take(fd, std::uint8_t(head[4]));
        const std::string port = take(fd, 2);
        // The port arrives high byte first: 0x20 and 0xFB give 8192 + 251 = 8443.
        connectTarget = host + ":" + std::to_string((std::uint8_t(port[0]) << 8) | std::uint8_t(port[1]));
        if (script_.rejectConnect) {
            // Reply code 5 refuses the connection. Ten bytes are four of header, an IPv4 address
            // of zeros and a two-byte port.
            put(fd, std::string("\x05\x05\x00\x01\0\0\0\0\0\0", 10));
            return;
        }
        // Success, with the bound address given as a name: 4 header bytes, 1 length byte, "host"
        // and 2 port bytes make 11. A probe that assumed the ten-byte IPv4 form would leave a
        // stray byte in front of the HTTP status line.
        put(fd, std::string("\x05\x00\x00\x03\x04host\x00\x50", 11));
        // The reply waits for the blank line that ends the head, so the recorded request is
        // complete even when it arrives in pieces.
        while (request.find("\r\n\r\n") == std::string::npos) {
            char chunk[512];
            const ssize_t r = recv(fd, chunk, sizeof chunk, 0);
            if (r <= 0)
                return;
            request.append(chunk, std::size_t(r));
        }
        put(fd, script_.httpResponse);
    }

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

QVariantMap socksCall(QVariantMap arguments)
{
    return test::callNetProbe(QStringLiteral("socksHttpHead"), arguments).toMap();
}

} // namespace

class NetProbeChannelTest : public ::testing::Test {
protected:
    // Declared before the handler so that the environment is redirected before the handler is
    // built and restored only after it is gone.
    test::NetProbeFolders folders;
    NetProbeHandler handler {BinaryMessenger::platform()};
};

TEST_F(NetProbeChannelTest, SocksHeadProbeReportsStatusTimeAndTheFailingStep)
{
    // No blank line ends this head, so the status line can be read but the head never completes.
    const std::string bigHead = "HTTP/1.1 200 OK\r\nX-Fill: " + std::string(9000, 'a');
    // A 301 counts as success while a 404 fails at "http_status" and still reports its number. The
    // two "http_read" failures differ in "httpStatus": it is present only where the status line
    // could be parsed.
    const struct {
        const char *what;
        ScriptedSocksServer::Script script;
        QVariantMap arguments;
        QVariantMap expected; // without "ms"
    } cases[] = {
        {"no authentication, status 204", {}, {{"url", "HTTPS://example.test:8443/p?q=1"}},
            {{"mode", "direct"}, {"httpStatus", 204}}},
        {"user and password, a redirect", {.httpResponse = "HTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\n\r\n"},
            {{"url", "http://example.test/"}, {"socksUser", "user"}, {"socksPassword", "secret"}},
            {{"mode", "direct"}, {"httpStatus", 301}}},
        {"status 404", {.httpResponse = "HTTP/1.1 404 Not Found\r\n\r\n"}, {{"url", "example.test"}},
            {{"mode", "direct"}, {"error", "no_reply"}, {"step", "http_status"}, {"httpStatus", 404}}},
        {"a status line without a reason phrase", {.httpResponse = "HTTP/1.1 200\r\n\r\n"}, {{"url", "example.test"}},
            {{"mode", "direct"}, {"error", "timeout"}, {"step", "http_read"}}},
        {"a head that never ends", {.httpResponse = bigHead}, {{"url", "example.test"}},
            {{"mode", "direct"}, {"error", "timeout"}, {"step", "http_read"}, {"httpStatus", 200}}},
        {"a server that skips the offered login", {.answerNoAuthToLogin = true},
            {{"url", "example.test"}, {"socksUser", "user"}},
            {{"mode", "direct"}, {"error", "auth"}, {"step", "socks_auth"}}},
        {"the proxy refuses the target", {.rejectConnect = true}, {{"url", "example.test"}},
            {{"mode", "direct"}, {"error", "connection"}, {"step", "socks_remote"}}},
    };
    for (const auto &c : cases) {
        ScriptedSocksServer server(c.script);
        QVariantMap arguments = c.arguments;
        arguments.insert(QStringLiteral("socksPort"), server.port());
        arguments.insert(QStringLiteral("timeoutMs"), 3000);
        QVariantMap answer = socksCall(arguments);
        const bool succeeded = !answer.contains(QStringLiteral("error"));
        if (succeeded) {
            // The duration varies from run to run, so take removes it and the rest can be compared
            // exactly. A failed answer keeps its full contents, so an unexpected "ms" there would
            // fail the comparison.
            EXPECT_GE(answer.take(QStringLiteral("ms")).toInt(), 0) << c.what;
        }
        EXPECT_EQ(answer, c.expected) << c.what;
        // Failing cases may end before any HTTP is sent, so the request is checked only after a
        // success.
        if (succeeded) {
            EXPECT_EQ(server.request.find("HEAD "), 0u) << c.what;
            EXPECT_NE(
                server.request.find("\r\nConnection: close\r\nUser-Agent: MirvoVPN-probe\r\n\r\n"), std::string::npos)
                << server.request;
        }
    }

    // These two calls check what reached the server, not the answer. Blanks around the URL are
    // trimmed, the query stays in the path, and the Host header omits the port even when it is
    // 8443.
    ScriptedSocksServer server({});
    socksCall({{"url", " HTTPS://example.test:8443/p?q=1&r=2 "}, {"socksPort", server.port()}});
    EXPECT_EQ(server.connectTarget, "example.test:8443");
    EXPECT_EQ(server.request,
        "HEAD /p?q=1&r=2 HTTP/1.1\r\nHost: example.test\r\nConnection: close\r\nUser-Agent: MirvoVPN-probe\r\n\r\n");

    ScriptedSocksServer login({});
    socksCall(
        {{"url", "example.test"}, {"socksPort", login.port()}, {"socksUser", "user"}, {"socksPassword", "secret"}});
    EXPECT_EQ(login.login, "user:secret");
    EXPECT_EQ(login.connectTarget, "example.test:80");

    // The folders belong to the fixture, so this one log holds the records of all calls above. The
    // URL is logged untrimmed, which explains the blank after "url=" and the double blank before
    // "socks=".
    const QByteArray log = test::NetProbeFolders::read(folders.socksProbeLog());
    EXPECT_TRUE(log.contains("[socks] BEGIN url= HTTPS://example.test:8443/p?q=1&r=2  socks="));
    EXPECT_TRUE(log.contains("[socks] FAIL step=http_status err=no_reply httpStatus=404 host=example.test:80\r\n"));
    EXPECT_TRUE(log.contains("[socks] OK ms="));
}

TEST_F(NetProbeChannelTest, SocksHeadProbeRefusesBadArgumentsBeforeConnecting)
{
    // A port nobody listens on: any connection attempt would end in "socks_local".
    const int closedPort = [] {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Binding reserves a free port, and closing without ever calling listen leaves it refusing
        // connections.
        bind(fd, reinterpret_cast<sockaddr *>(&address), length);
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        close(fd);
        return int(ntohs(address.sin_port));
    }();
    // Expected when a map arrived but a value in it was unusable. Arguments that are no map at all
    // are answered without a "step".
    const QVariantMap parse {{"mode", "direct"}, {"error", "bad_args"}, {"step", "parse"}};
    // The last case has usable arguments and does reach "socks_local" on the closed port. That
    // shows the "parse" answers for the same port came before any connection attempt.
    const struct {
        QVariant arguments;
        QVariantMap expected;
    } cases[] = {
        {QVariant(QStringLiteral("not a map")), {{"mode", "direct"}, {"error", "bad_args"}}},
        {QVariant(), {{"mode", "direct"}, {"error", "bad_args"}}},
        {QVariantMap {{"url", "example.test"}, {"socksPort", 0}}, parse},
        {QVariantMap {{"url", "example.test"}, {"socksPort", 70000}}, parse},
        {QVariantMap {{"url", "   "}, {"socksPort", closedPort}}, parse},
        {QVariantMap {{"url", "example.test"}, {"socksPort", closedPort}, {"noAuth", false}}, parse},
        {QVariantMap {{"url", "example.test"}, {"socksPort", closedPort}, {"timeoutMs", 100}},
            {{"mode", "direct"}, {"error", "connection"}, {"step", "socks_local"}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(test::callNetProbe(QStringLiteral("socksHttpHead"), c.arguments).toMap(), c.expected)
            << c.arguments.toString().toStdString();
    // The time-out is clamped before the probe starts.
    EXPECT_TRUE(test::NetProbeFolders::read(folders.socksProbeLog()).contains(" no_auth=1 timeout_ms=1000 "));
}

TEST_F(NetProbeChannelTest, AnswersEveryCallOnceWithoutAChannelError)
{
    EXPECT_EQ(test::callNetProbe(QStringLiteral("tcpConnect")).toMap(),
        (QVariantMap {{"mode", "offline"}, {"error", "host"}}));
    EXPECT_EQ(test::callNetProbe(QStringLiteral("getDiagLogPath")).toString(), folders.netProbeLog());
    EXPECT_EQ(test::callNetProbe(QStringLiteral("invalidateAdapterCache")), QVariant());
    // Without an argument map the route calls behave as with no hosts (this test runs in the
    // machine's own namespace: only a call that changes nothing belongs here).
    EXPECT_EQ(test::callNetProbe(QStringLiteral("addPingBypassHostRoutes"), QStringLiteral("x")), QVariant(0));
    // A method the handler does not know surfaces as an exception at the app's end, unlike the
    // calls above, which report trouble inside their answers.
    EXPECT_THROW(test::callNetProbe(QStringLiteral("resolveHost")), MissingPluginException);
}

TEST(NetProbeChannel, TcpConnectIsAnsweredEvenWhenNoWorkerStarts)
{
    // The worker start throws the error std::thread raises when the system is out of threads. The
    // call must still get an answer, or the app would wait on it forever.
    NetProbeHandler handler(BinaryMessenger::platform(), {.probe = {}, .startWorker = [](std::function<void()>) {
                                                              throw std::system_error(EAGAIN, std::generic_category());
                                                          }});
    EXPECT_EQ(
        test::callNetProbe(QStringLiteral("tcpConnect"), QVariantMap {{"host", "203.0.113.10"}, {"port", 80}}).toMap(),
        (QVariantMap {{"mode", "direct"}, {"error", "no_reply"}}));
}
