/*
 * Runs two blocking network diagnostics and reports each as one flat JSON answer. The raw probe
 * walks a single connection through TCP, TLS, a small first request and a series of padded ones,
 * and names the stage where it stopped. The proxy probe starts a core, then pings and downloads
 * through a SOCKS proxy. Network failures are written into the answer, so a caller judges the
 * result by its fields.
 */
#include "tspu_probe.h"

#include "core_host.h"
#include "net_util.h"
#include "sigpipe_guard.h"

#include <algorithm>

namespace mirvo::corelib {

namespace {

// One request of a push step: a keep-alive GET padded with a header to the step's size.
std::string stepRequest(const std::string &host, int step, long long padBytes)
{
    // The step number in the query gives each request of a run its own URL.
    std::string request = "GET /?s=" + std::to_string(step) + " HTTP/1.1\r\nHost: " + host
        + "\r\nUser-Agent: Mozilla/5.0\r\nAccept: */*\r\nConnection: keep-alive\r\n";
    // The header name and line end come on top of the padding: 4000 pad bytes add 4009 to the
    // request. Zero leaves the header out.
    if (padBytes > 0)
        request += "X-Pad: " + std::string(size_t(padBytes), 'a') + "\r\n";
    // The empty line ends the headers; without it the server would go on waiting for the rest of
    // the request.
    return request + "\r\n";
}

// Waits for the first bytes of an answer, then takes what follows within a short pause.
// 1: answered; 0: silence until the deadline; -1: closed or failed.
int awaitAnswer(Conn &conn, long long deadline, std::string *error)
{
    char buf[16384];
    const int n = conn.readSome(buf, sizeof buf, deadline, error);
    // The codes differ from those of readSome: its -2 (deadline passed) becomes 0 here, and its 0
    // (closed) becomes -1.
    if (n == -2)
        return 0;
    if (n == 0) {
        *error = "connection closed by the server";
        return -1;
    }
    if (n < 0)
        return -1;
    std::string ignored;
    // Bytes left unread would pass for the answer to the next step. Each read gets a new 50 ms, so
    // the loop ends at the first gap of that length, and a close at this point still counts as
    // answered.
    while (conn.readSome(buf, sizeof buf, nowMs() + 50, &ignored) > 0) { }
    return 1;
}

} // namespace

Json tspuRawProbe(const Json &request)
{
    // OpenSSL writes (handshake, alerts) go through plain write(): a server that hung up must not
    // end the host process.
    const SigpipeGuard quietPipe;
    const std::string ip = requestText(request, "ip");
    const int port = int(requestInt(request, "port", 0));
    const std::string sni = requestText(request, "sni");
    std::string host = requestText(request, "host");
    if (host.empty())
        host = sni;
    const int steps = int(std::clamp<long long>(requestInt(request, "steps", 10), 1, 100));
    const long long padBytes = std::clamp<long long>(requestInt(request, "padBytes", 4000), 0, 65536);
    const int connectTimeoutMs = int(std::clamp<long long>(requestInt(request, "connectTimeoutSec", 5), 1, 60) * 1000);
    const long long minStepMs = std::clamp<long long>(requestInt(request, "minStepMs", 1500), 50, 60000);
    // The upper bound is raised to the lower one, because std::clamp below needs them in order: a
    // minimum of 6000 with a maximum of 5000 gives 6000 for both.
    const long long maxStepMs
        = std::max(minStepMs, std::clamp<long long>(requestInt(request, "maxStepMs", 5000), 50, 60000));

    Json answer = {{"rttMs", -1}, {"connectMs", -1}, {"stepTimeoutMs", 0}, {"steps", 0}, {"stepsTotal", steps},
        {"sentBytes", 0}, {"recvBytes", 0}, {"stage", "tcp"}, {"silent", false}, {"err", nullptr}};
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    // inet_pton with AF_INET takes dotted IPv4 only, so a host name or an IPv6 address ends here,
    // before a socket is used.
    if (port < 1 || port > 65535 || inet_pton(AF_INET, ip.c_str(), &sa.sin_addr) != 1) {
        answer["err"] = "bad target address";
        return answer;
    }
    Conn conn;
    std::string error;
    // Reads the counters and the error text at the moment of the call, so error has to be set
    // before it.
    auto finish = [&](const char *stage) {
        answer["stage"] = stage;
        answer["sentBytes"] = conn.bytesSent();
        answer["recvBytes"] = conn.bytesReceived();
        if (!error.empty())
            answer["err"] = error;
        return answer;
    };
    const long long started = nowMs();
    if (!conn.connectTo(sa, started + connectTimeoutMs, &error)) {
        // Silence is told from refusal by the wording of the error, so this text must stay in step
        // with the one Conn produces.
        if (error.find("timed out") != std::string::npos)
            answer["silent"] = true;
        return finish("tcp");
    }
    answer["connectMs"] = nowMs() - started;
    // A provisional value, so that a failed handshake still reports a round trip; the first answer
    // replaces it.
    answer["rttMs"] = nowMs() - started;
    // The handshake gets a fresh time-out of its own, and without verification a mismatched
    // certificate does not end the probe.
    if (!conn.startTls(sni.empty() ? ip : sni, nowMs() + connectTimeoutMs, &error, /*verify=*/false)) {
        if (error.find("timed out") != std::string::npos)
            answer["silent"] = true;
        return finish("tls");
    }

    // First answer: proves the server talks at all before the pushes begin.
    const long long aliveAt = nowMs();
    if (!conn.writeAll(stepRequest(host, 0, 0), aliveAt + maxStepMs, &error))
        return finish("alive");
    const int alive = awaitAnswer(conn, aliveAt + maxStepMs, &error);
    if (alive == 0) {
        answer["silent"] = true;
        answer["stepTimeoutMs"] = maxStepMs;
        error = "no answer within " + std::to_string(maxStepMs) + " ms";
        return finish("alive");
    }
    if (alive < 0)
        return finish("alive");
    const long long rtt = nowMs() - aliveAt;
    answer["rttMs"] = rtt;
    // With the default bounds, a round trip of 100 ms gives 1400, raised to 1500; 300 ms gives
    // 2200; 2000 ms gives 9000, cut to 5000.
    const long long stepTimeout = std::clamp(rtt * 4 + 1000, minStepMs, maxStepMs);
    answer["stepTimeoutMs"] = stepTimeout;

    for (int step = 1; step <= steps; ++step) {
        // Sending and waiting share one deadline, so a slow write leaves less time for the answer.
        const long long deadline = nowMs() + stepTimeout;
        if (!conn.writeAll(stepRequest(host, step, padBytes), deadline, &error))
            return finish("push");
        const int r = awaitAnswer(conn, deadline, &error);
        if (r == 0) {
            answer["silent"] = true;
            error = "no answer within " + std::to_string(stepTimeout) + " ms";
            return finish("push");
        }
        if (r < 0)
            return finish("push");
        // Counts answered steps only: silence at step 4 reports 3.
        answer["steps"] = step;
    }
    return finish("done");
}

// The download runs only after a successful ping. A malformed proxy text throws before the core is
// started.
Json tspuProxyProbe(const Json &request)
{
    const std::string datDir = requestText(request, "datDir");
    const std::string configPath = requestText(request, "configPath");
    const long long pingTimeoutMs = std::clamp<long long>(requestInt(request, "pingTimeout", 5), 1, 30) * 1000;
    const std::string pingUrl = requestText(request, "pingUrl");
    const std::string downloadUrl = requestText(request, "downloadUrl");
    const long long expected = std::max<long long>(1, requestInt(request, "expected", 262144));
    const long long downloadTimeoutMs
        = std::clamp<long long>(requestInt(request, "downloadTimeoutSec", 15), 1, 120) * 1000;
    const long long stallMs = std::clamp<long long>(requestInt(request, "stallSec", 5), 1, 60) * 1000;
    const std::optional<SocksProxy> proxy = parseSocksProxy(requestText(request, "proxy"));
    if (!proxy)
        throw std::runtime_error("proxy is not a socks5://[user:password@]address:port text");

    // Has to stay in scope until both fetches are done. They reach the proxy at the address from
    // the request, not at one asked of the engine.
    ProbeEngine engine(configPath, datDir, 5000);
    Json answer = {{"pingMs", -1}, {"pingErr", nullptr}, {"status", 0}, {"bytes", 0}, {"expected", expected},
        {"downloadMs", 0}, {"firstByteMs", -1}, {"stalled", false}, {"stallMs", 0}, {"err", nullptr}};
    FetchOptions fetch;
    fetch.url = pingUrl;
    fetch.socksHost = proxy->host;
    fetch.socksPort = proxy->port;
    fetch.socksAuth = proxy->auth;
    fetch.timeoutMs = int(pingTimeoutMs);
    const FetchResult ping = httpFetch(fetch);
    if (!ping.ok) {
        answer["pingErr"] = ping.error;
        return answer;
    }
    answer["pingMs"] = ping.headersMs;
    const long long downloadStarted = nowMs();
    // The same options are reused, so the proxy address and login carry over from the ping.
    fetch.url = downloadUrl;
    fetch.timeoutMs = int(downloadTimeoutMs);
    fetch.readBody = true;
    fetch.expectedBytes = expected;
    fetch.stallMs = int(stallMs);
    const FetchResult download = httpFetch(fetch);
    answer["status"] = download.status;
    answer["bytes"] = download.bodyBytes;
    answer["firstByteMs"] = download.firstByteMs;
    // A failed download has no complete pair of phase times, so the wall clock since its start is
    // used.
    answer["downloadMs"] = download.ok ? download.headersMs + download.bodyMs : nowMs() - downloadStarted;
    answer["stalled"] = download.stalled;
    answer["stallMs"] = download.stallMs;
    // An error after enough bytes arrived is dropped: with 262144 expected, a break at 262144
    // leaves err null, one at 200000 is reported.
    if (!download.error.empty() && download.bodyBytes < expected)
        answer["err"] = download.error;
    return answer;
}

} // namespace mirvo::corelib
