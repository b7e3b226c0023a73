#include "speedtest.h"

#include "core_host.h"
#include "net_util.h"

#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace mirvo::corelib {

namespace {

constexpr const char *kInboundPrefix = "mirvo-speedtest-";
constexpr int kConnectTimeoutMs = 5000;
constexpr int kPingTimeoutMs = 3000;
constexpr long long kDownloadBytes = 25000000;
constexpr long long kUploadBytes = 8388608;
constexpr long long kStallMs = 5000;
constexpr long long kBlock = 65536;

std::string textOf(const Json &object, const char *key)
{
    return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : std::string();
}

int intOf(const Json &object, const char *key, int fallback, int low, int high)
{
    if (!object.contains(key) || !object[key].is_number())
        return fallback;
    return std::clamp(int(object[key].get<double>()), low, high);
}

// The host (with its port) of the Cloudflare-style service: a setting of the environment for
// test and demo networks, else the public one.
std::string serviceHost()
{
    const char *host = std::getenv("MIRVO_CORE_SPEEDTEST_HOST");
    return host && *host ? host : "speed.cloudflare.com";
}

// The Yandex meter's hosts: its probe list and its address echo.
std::string yandexHost()
{
    const char *host = std::getenv("MIRVO_CORE_SPEEDTEST_YANDEX_HOST");
    return host && *host ? host : "yandex.ru";
}

std::string yandexIpHost()
{
    const char *host = std::getenv("MIRVO_CORE_SPEEDTEST_YANDEX_IP_HOST");
    return host && *host ? host : "ipv4-internet.yandex.net";
}

std::string extraCaFile()
{
    const char *file = std::getenv("MIRVO_CORE_SPEEDTEST_CA");
    return file ? file : "";
}

bool resolve(const std::string &host, int port, sockaddr_in *sa)
{
    if (fillAddress(host, port, sa))
        return true;
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    *sa = *reinterpret_cast<const sockaddr_in *>(found->ai_addr);
    sa->sin_port = htons(uint16_t(port));
    freeaddrinfo(found);
    return true;
}

// An HTTPS connection to the service along the route, with the request written.
std::unique_ptr<Conn> openRequest(const SpeedtestRoute &route, const Url &url, const std::string &head, long long deadline,
    std::string *error, const Interrupt &interrupt)
{
    auto conn = std::make_unique<Conn>(&interrupt);
    sockaddr_in sa {};
    if (route.socksPort > 0) {
        fillAddress("127.0.0.1", route.socksPort, &sa);
        if (!conn->connectTo(sa, deadline, error) || !socksConnect(*conn, url.host, url.port, deadline, error, route.socksAuth))
            return nullptr;
    } else {
        if (!resolve(url.host, url.port, &sa)) {
            *error = "cannot resolve " + url.host;
            return nullptr;
        }
        if (!conn->connectTo(sa, deadline, error, route.mark))
            return nullptr;
    }
    if (url.scheme == "https" && !conn->startTls(url.host, deadline, error, true, extraCaFile()))
        return nullptr;
    if (!conn->writeAll(head, deadline, error))
        return nullptr;
    return conn;
}

std::string requestHead(const char *method, const Url &url, long long contentLength = -1)
{
    std::string host = url.host;
    if (!((url.scheme == "https" && url.port == 443) || (url.scheme == "http" && url.port == 80)))
        host += ":" + std::to_string(url.port);
    std::string head = std::string(method) + " " + url.path + " HTTP/1.1\r\nHost: " + host
        + "\r\nUser-Agent: Mozilla/5.0\r\nAccept: */*\r\nConnection: close\r\n";
    if (contentLength >= 0)
        head += "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(contentLength) + "\r\n";
    return head + "\r\n";
}

// Reads the answer's head; the status (0 on failure) and the body's announced length (-1 when
// none). Body bytes read with the head go to `rest`.
int readStatus(Conn &conn, long long deadline, std::string *rest, std::string *error, long long *length = nullptr)
{
    std::string head;
    char buf[16384];
    size_t end = std::string::npos;
    while (end == std::string::npos) {
        const int n = conn.readSome(buf, sizeof buf, deadline, error);
        if (n <= 0 || head.size() > 65536)
            return 0;
        head.append(buf, size_t(n));
        end = head.find("\r\n\r\n");
    }
    if (head.rfind("HTTP/1.", 0) != 0 || head.size() < 12)
        return 0;
    *rest = head.substr(end + 4);
    if (length) {
        std::string lower = head.substr(0, end);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        const size_t at = lower.find("\r\ncontent-length:");
        *length = at == std::string::npos ? -1 : std::atoll(lower.c_str() + at + 17);
    }
    return std::atoi(head.c_str() + 9);
}

} // namespace

std::map<std::string, int> addSpeedtestInbounds(
    Json &config, const std::map<std::string, int> &known, const SocksAuth &auth)
{
    std::map<std::string, int> ports = known;
    if (!config.contains("outbounds") || !config["outbounds"].is_array())
        return ports;
    Json rules = Json::array();
    for (const Json &outbound : config["outbounds"]) {
        const std::string tag = textOf(outbound, "tag");
        const std::string protocol = textOf(outbound, "protocol");
        if (tag.empty() || tag.rfind("mirvo-", 0) == 0 || ports.count(tag) || protocol == "blackhole"
            || protocol == "dns")
            continue;
        const int port = pickFreeLoopbackPort();
        ports[tag] = port;
        config["inbounds"].push_back({{"tag", kInboundPrefix + tag}, {"listen", "127.0.0.1"}, {"port", port},
            {"protocol", "socks"},
            {"settings",
                {{"auth", "password"}, {"accounts", Json::array({{{"user", auth.user}, {"pass", auth.password}}})},
                    {"udp", false}, {"ip", "127.0.0.1"}}}});
        rules.push_back({{"type", "field"}, {"inboundTag", {kInboundPrefix + tag}}, {"outboundTag", tag}});
    }
    if (rules.empty())
        return ports;
    Json &routing = config["routing"];
    if (routing.contains("rules") && routing["rules"].is_array())
        for (const Json &rule : routing["rules"])
            rules.push_back(rule);
    routing["rules"] = rules;
    return ports;
}

// One run: its settings, the threads that measure, and the snapshot polls read.
struct Speedtest::Run {
    SpeedtestRoute route;
    std::string host;
    bool yandex = false;
    std::string yandexProbes; // the probe list's address
    std::string yandexIp; // the address echo's
    // The Yandex meter's probes, read from its list at the start of a run.
    std::string pingUrl;
    std::vector<std::string> downUrls;
    int downStreams = 6;
    int upStreams = 4;
    long long durationMs = 10000;
    int pingCount = 5;

    std::atomic<bool> cancelled {false};
    std::atomic<bool> ended {false};
    Interrupt interrupt; // a core's stop ends the run's connections at once
    std::thread thread;

    std::mutex mutex;
    Json snapshot = {{"state", "running"}, {"phase", "ping"}};

    void set(const char *key, Json value)
    {
        std::lock_guard lock(mutex);
        snapshot[key] = std::move(value);
    }
    void finish(const char *state, const std::string &error = {})
    {
        std::lock_guard lock(mutex);
        snapshot["state"] = state;
        snapshot.erase("phase");
        if (!error.empty())
            snapshot["error"] = error;
        ended = true;
    }
    Url url(const std::string &pathAndQuery) const
    {
        Url parsed;
        parseUrl("https://" + host + pathAndQuery, &parsed);
        return parsed;
    }
    static Url absolute(const std::string &text)
    {
        Url parsed;
        parseUrl(text, &parsed);
        return parsed;
    }

    // A small GET; the status (0 on failure) and the body.
    int get(const std::string &pathAndQuery, int timeoutMs, std::string *body) { return fetch(url(pathAndQuery), timeoutMs, body); }
    int fetch(const Url &target, int timeoutMs, std::string *body)
    {
        const long long deadline = nowMs() + timeoutMs;
        std::string error;
        std::unique_ptr<Conn> conn = openRequest(route, target, requestHead("GET", target), deadline, &error, interrupt);
        if (!conn)
            return 0;
        long long length = -1;
        const int status = readStatus(*conn, deadline, body, &error, &length);
        char buf[16384];
        const size_t wanted = length >= 0 ? size_t(length) : size_t(65536);
        for (int n; status == 200 && body->size() < wanted && (n = conn->readSome(buf, sizeof buf, deadline, &error)) > 0;)
            body->append(buf, size_t(n));
        return status;
    }

    void measure();
    void measurePings();
    // Runs `streams` workers for the duration, sampling once a second; false when nothing moved.
    bool phase(const char *name, int streams, bool upload);

    void measureYandex();
    // The probe list's ping probe and its 50 MB download probes; false without them.
    bool readProbes(const std::string &list);
};

bool Speedtest::Run::readProbes(const std::string &list)
{
    const Json root = Json::parse(list, nullptr, false);
    if (!root.is_object())
        return false;
    const auto urls = [&root](const char *group) {
        std::vector<std::string> found;
        if (root.contains(group) && root[group].is_object() && root[group].contains("probes") && root[group]["probes"].is_array())
            for (const Json &probe : root[group]["probes"])
                if (probe.is_object() && !textOf(probe, "url").empty())
                    found.push_back(textOf(probe, "url"));
        return found;
    };
    const std::vector<std::string> pings = urls("latency");
    for (const std::string &down : urls("download"))
        if (down.size() > 5 && down.compare(down.size() - 5, 5, "/50mb") == 0)
            downUrls.push_back(down);
    if (pings.empty() || downUrls.empty())
        return false;
    pingUrl = pings.front();
    return true;
}

// The Yandex meter: its probe list through the route, pings and downloads from its probes; it
// takes no upload from here.
void Speedtest::Run::measureYandex()
{
    std::string list;
    if (fetch(absolute(yandexProbes), kPingTimeoutMs, &list) != 200 || !readProbes(list))
        return finish("failed", "source_unreachable");
    std::string echo;
    if (fetch(absolute(yandexIp), kPingTimeoutMs, &echo) == 200) {
        const Json ip = Json::parse(echo, nullptr, false);
        if (ip.is_string())
            set("exitIp", ip.get<std::string>());
        else if (ip.is_object() && !textOf(ip, "ip").empty())
            set("exitIp", textOf(ip, "ip"));
    }
    measurePings();
    if (cancelled)
        return finish("cancelled");
    set("phase", "down");
    if (!phase("down", downStreams, false))
        return finish(cancelled ? "cancelled" : "failed", cancelled ? "" : "no_connection");
    set("up", {{"mbps", 0}, {"samples", Json::array()}, {"unavailable", true}, {"error", "upload_unavailable"}});
    finish(cancelled ? "cancelled" : "done");
}

void Speedtest::Run::measure()
{
    if (yandex)
        return measureYandex();
    std::string trace;
    if (get("/cdn-cgi/trace", kPingTimeoutMs, &trace) == 200) {
        const size_t at = trace.find("ip=");
        if (at != std::string::npos) {
            const size_t end = trace.find('\n', at);
            set("exitIp", trace.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3));
        }
    }
    measurePings();
    if (cancelled)
        return finish("cancelled");
    bool unreachable = false;
    {
        std::lock_guard lock(mutex);
        unreachable = !snapshot.contains("exitIp") && snapshot["ping"]["medianMs"] == -1;
    }
    if (unreachable)
        return finish("failed", "source_unreachable");
    set("phase", "down");
    if (!phase("down", downStreams, false))
        return finish(cancelled ? "cancelled" : "failed", cancelled ? "" : "no_connection");
    set("phase", "up");
    if (!phase("up", upStreams, true) && !cancelled)
        set("up", {{"mbps", 0}, {"samples", Json::array()}, {"unavailable", true}, {"error", "upload_unavailable"}});
    finish(cancelled ? "cancelled" : "done");
}

void Speedtest::Run::measurePings()
{
    std::vector<long long> answers;
    for (int i = 0; i <= pingCount && !cancelled; ++i) {
        const long long started = nowMs();
        std::string body;
        const int status = yandex ? fetch(absolute(pingUrl), kPingTimeoutMs, &body) : get("/__down?bytes=0", kPingTimeoutMs, &body);
        if (i > 0 && status == 200) // the first one only sets the way up
            answers.push_back(nowMs() - started);
    }
    double median = -1;
    if (!answers.empty()) {
        std::sort(answers.begin(), answers.end());
        const size_t middle = answers.size() / 2;
        median = answers.size() % 2 ? double(answers[middle]) : (answers[middle - 1] + answers[middle]) / 2.0;
    }
    set("ping", {{"medianMs", median}, {"unavailable", answers.empty()}, {"sent", pingCount}});
}

bool Speedtest::Run::phase(const char *name, int streams, bool upload)
{
    std::atomic<long long> moved {0};
    std::atomic<long long> lastProgress {nowMs()};
    std::atomic<bool> stopped {false}; // a stall ends the phase
    const long long start = nowMs();
    const long long end = start + durationMs;
    std::vector<std::thread> workers;
    for (int s = 0; s < streams; ++s) {
        workers.emplace_back([&, s] {
            const std::string zeros(size_t(kBlock), '\0');
            char buf[65536];
            for (long long number = s; !cancelled && !stopped && nowMs() < end; number += streams) {
                const std::string query = "?r=" + std::to_string(number);
                const Url target = yandex ? absolute(downUrls[size_t(number) % downUrls.size()])
                    : url(upload ? "/__up" + query : "/__down?bytes=" + std::to_string(kDownloadBytes) + "&r=" + std::to_string(number));
                std::string error;
                const long long connectBy = std::min(end, nowMs() + kConnectTimeoutMs);
                std::unique_ptr<Conn> conn
                    = openRequest(route, target, requestHead(upload ? "POST" : "GET", target, upload ? kUploadBytes : -1), connectBy, &error, interrupt);
                if (!conn) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    continue;
                }
                if (upload) {
                    for (long long sent = 0; sent < kUploadBytes && !cancelled && !stopped && nowMs() < end; sent += kBlock) {
                        if (!conn->writeAll(zeros, end, &error))
                            break;
                        moved += kBlock;
                        lastProgress = nowMs();
                    }
                    continue;
                }
                std::string rest;
                const int status = readStatus(*conn, end, &rest, &error);
                if (status != 200) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    continue;
                }
                moved += static_cast<long long>(rest.size());
                for (int n; !cancelled && !stopped && (n = conn->readSome(buf, sizeof buf, end, &error)) > 0;) {
                    moved += n;
                    lastProgress = nowMs();
                }
            }
        });
    }
    Json samples = Json::array();
    long long previousBytes = 0;
    long long previousAt = start;
    long long firstBytes = -1;
    long long firstAt = start;
    bool stalled = false;
    while (!cancelled && nowMs() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(1000, std::max<long long>(1, end - nowMs()))));
        const long long now = nowMs();
        const long long bytes = moved;
        const double seconds = double(now - previousAt) / 1000;
        samples.push_back({{"mbps", seconds > 0 ? double(bytes - previousBytes) * 8 / seconds / 1e6 : 0}});
        if (firstBytes < 0) {
            firstBytes = bytes;
            firstAt = now;
        }
        previousBytes = bytes;
        previousAt = now;
        const long long lastByte = lastProgress;
        set(name, {{"mbps", 0}, {"samples", samples}});
        if (now - lastByte >= kStallMs) {
            stalled = true;
            break;
        }
    }
    stopped = true;
    for (std::thread &worker : workers)
        worker.join();
    const long long total = moved;
    const double seconds = double(previousAt - firstAt) / 1000;
    const double mbps = seconds > 0 && previousBytes > firstBytes ? double(previousBytes - firstBytes) * 8 / seconds / 1e6 : 0;
    set(name, {{"mbps", mbps}, {"samples", samples}});
    return total > 0 && !stalled;
}

Speedtest &Speedtest::instance()
{
    static Speedtest *speedtest = new Speedtest;
    return *speedtest;
}

Json Speedtest::start(const Json &request)
{
    const auto busy = [this] { return run_ && !run_->ended; };
    {
        std::lock_guard lock(mutex_);
        if (busy())
            return {{"error", "busy"}};
    }
    const std::string source = textOf(request, "source");
    if (source != "cloudflare" && source != "yandex")
        return {{"error", "unknown_cmd"}};
    const std::string tag = textOf(request, "tag");
    bool engineRunning = false;
    // Outside this object's lock: a core's stop holds the core's lock and then takes this one.
    const std::optional<SpeedtestRoute> route = CoreHost::instance().speedtestRoute(tag, &engineRunning);
    if (!engineRunning)
        return {{"error", "no_connection"}};
    if (!route)
        return {{"error", "unknown_tag"}};
    std::lock_guard lock(mutex_);
    if (busy())
        return {{"error", "busy"}};
    if (run_ && run_->thread.joinable())
        run_->thread.join();
    auto run = std::make_shared<Run>();
    run->route = *route;
    run->host = serviceHost();
    run->yandex = source == "yandex";
    // The environment is read here, never on the run's thread.
    run->yandexProbes = "https://" + yandexHost() + "/internet/api/v0/get-probes";
    run->yandexIp = "https://" + yandexIpHost() + "/api/v0/ip";
    run->downStreams = intOf(request, "downStreams", 6, 1, 16);
    run->upStreams = intOf(request, "upStreams", 4, 1, 16);
    run->durationMs = intOf(request, "durationMs", 10000, 1000, 30000);
    run->pingCount = intOf(request, "pingCount", 5, 1, 20);
    run->thread = std::thread([run] { run->measure(); });
    run_ = run;
    return {{"ok", true}};
}

Json Speedtest::poll()
{
    std::lock_guard lock(mutex_);
    if (!run_)
        return {{"state", "failed"}, {"error", "no_run"}};
    std::lock_guard snapshot(run_->mutex);
    return run_->snapshot;
}

void Speedtest::cancel()
{
    std::lock_guard lock(mutex_);
    if (run_)
        run_->cancelled = true;
}

void Speedtest::stopRun()
{
    std::lock_guard lock(mutex_);
    if (!run_)
        return;
    run_->cancelled = true;
    run_->interrupt.trigger();
    if (run_->thread.joinable())
        run_->thread.join();
}

} // namespace mirvo::corelib
