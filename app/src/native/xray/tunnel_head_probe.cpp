/*
 * Measures in milliseconds how long an HTTP request takes while the tunnel is up.
 * tunnelHeadProbeLatency() checks the core and the data plane, bounds the timeout and turns a
 * failure into "no_reply"; windowsActiveTunnelCurlHeadMs() then works through the ways to ask,
 * from the app's HTTP client to a curl process. The first way that yields a number ends the
 * search, and an empty optional means that the next one is tried. The curl program name is the
 * only changeable state that outlives a call.
 */
#include "native/xray/tunnel_head_probe.h"

#include "core/process_wait.h"
#include "core/text_util.h"
#include "data/http_client.h"
#include "diagnostics/proxy_ping_probe_log.h"
#include "native/xray/windows_wintun.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace mirvo {

namespace {

const QString kConnLogSource = QStringLiteral("conn-probe");

// Built on first use; setTunnelCurlProgram() writes through the same reference, so a change counts
// from the next curl run.
QString &curlProgram()
{
    static QString program = QStringLiteral("curl");
    return program;
}

// Probe-log lines are written in the background; they never hold up or fail a probe.
void connLog(const QString &text)
{
    ProxyPingProbeLog::line(text, kConnLogSource);
}

// The URL with "_" set to now in microseconds, so that no cache on the way answers.
QUrl bustedUri(const QUrl &url)
{
    QUrl busted = url;
    QUrlQuery query(url);
    // A "_" already in the URL is replaced rather than repeated; the other parameters stay.
    query.removeAllQueryItems(QStringLiteral("_"));
    query.addQueryItem(QStringLiteral("_"), QString::number(QDateTime::currentMSecsSinceEpoch() * 1000));
    busted.setQuery(query);
    return busted;
}

// Sends HEAD, then GET if HEAD brought no usable answer. Each has its own stopwatch, so time lost
// on a failed HEAD is not part of the GET's result.
QCoro::Task<std::optional<int>> viaHttpClient(const QUrl &url, std::chrono::milliseconds budget)
{
    HttpClient client([] { return HttpHeaderList {{QStringLiteral("User-Agent"), QString::fromLatin1(kConnProbeUserAgent)}}; });
    for (const QByteArray &method : {QByteArray("HEAD"), QByteArray("GET")}) {
        QElapsedTimer stopwatch;
        stopwatch.start();
        QString failure;
        try {
            HttpRequest request {.method = method, .url = bustedUri(url)};
            // Connecting, sending and receiving each get the whole budget. A 302 or 404 has to
            // come back as a plain response here, because the status check below decides what
            // counts.
            HttpOptions options {.connectTimeout = budget, .sendTimeout = budget, .receiveTimeout = budget,
                .maxRedirects = 0, .acceptAnyStatus = true};
            auto sending = client.send(std::move(request), std::move(options));
            const HttpResponse response = co_await std::move(sending);
            const qint64 elapsed = stopwatch.elapsed();
            // An error page proves the round trip as well as a 204 does, so 404 is a success; a
            // 502 is logged and the next method is tried.
            if (response.statusCode >= 200 && response.statusCode <= 499) {
                connLog(QStringLiteral("conn-probe ok ms=%1 via=httpClient/%2 status=%3 url=%4")
                                 .arg(elapsed)
                                 .arg(QString::fromLatin1(method))
                                 .arg(response.statusCode)
                                 .arg(url.toString()));
                co_return int(elapsed);
            }
            connLog(QStringLiteral("conn-probe fail via=httpClient/%1 status=%2 url=%3")
                             .arg(QString::fromLatin1(method))
                             .arg(response.statusCode)
                             .arg(url.toString()));
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!failure.isEmpty())
            connLog(QStringLiteral("conn-probe fail via=httpClient/%1: %2").arg(QString::fromLatin1(method), failure));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<int>> viaCurlInterface(const QUrl &url, std::chrono::seconds budget)
{
    const std::optional<QString> bind = co_await windowsWintunBindIpv4();
    if (!bind || bind->isEmpty())
        co_return std::nullopt;
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProgram(curlProgram());
    // The only thing wanted on stdout is the -w value, the seconds until the first response byte,
    // so -s silences the progress display and -o sends the headers elsewhere.
    process.setArguments({QStringLiteral("-s"), QStringLiteral("-I"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
        QStringLiteral("-m"), QString::number(budget.count()), QStringLiteral("-w"),
        QStringLiteral("%{time_starttransfer}"), QStringLiteral("--interface"), *bind, bustedUri(url).toString()});
    process.start();
    const bool started = co_await processStarted(process, std::chrono::seconds(5));
    bool finished = false;
    // This wait is three seconds longer than curl's own -m limit, so a slow request normally ends
    // with curl's exit code and error text: with a budget of 7 s, curl gives up at 7 and the wait
    // at 10.
    if (started)
        finished = co_await processFinished(process, budget + std::chrono::seconds(3));
    if (!finished) {
        if (started) {
            // The killed process gets a second to end, since destroying a QProcess that still runs
            // blocks the thread while it waits for the end.
            process.kill();
            co_await processFinished(process, std::chrono::seconds(1));
        }
        connLog(QStringLiteral("conn-probe exc via=curl bind=%1: %2")
                         .arg(*bind, started ? QStringLiteral("timed out") : process.errorString()));
        co_return std::nullopt;
    }
    const QString out = trimText(QString::fromUtf8(process.readAllStandardOutput())).remove(u'\r');
    const QString err = trimText(QString::fromUtf8(process.readAllStandardError()));
    // A crashed curl has no meaningful exit code; -1 keeps it from passing for 0.
    const int exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (exitCode == 0) {
        if (const std::optional<double> seconds = _parseCurlTtfbSec(out)) {
            const int ms = int(std::lround(*seconds * 1000));
            connLog(QStringLiteral("conn-probe ok ms=%1 via=curl bind=%2").arg(ms).arg(*bind));
            co_return ms;
        }
    }
    // The last three texts go in with one arg() call, so a "%3" inside curl's output is not taken
    // for a place to fill.
    connLog(QStringLiteral("conn-probe fail via=curl exit=%1 bind=%2 stdout=[%3] stderr=[%4]")
                     .arg(exitCode)
                     .arg(*bind, out, err));
    co_return std::nullopt;
}

QUrl probeUrl(const QString &url)
{
    const QString trimmed = trimText(url);
    return QUrl(trimmed.isEmpty() ? QString::fromLatin1(kDefaultConnProbeUrl) : trimmed);
}

} // namespace

void setTunnelCurlProgram(const QString &program)
{
    curlProgram() = program;
}

std::optional<double> _parseCurlTtfbSec(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const auto read = [](const QString &candidate) -> std::optional<double> {
        bool ok = false;
        const double value = trimText(candidate).toDouble(&ok);
        return ok && std::isfinite(value) && value >= 0 ? std::optional<double>(value) : std::nullopt;
    };
    if (const auto whole = read(text))
        return whole;
    return read(text.mid(text.lastIndexOf(u'\n') + 1));
}

QCoro::Task<std::optional<int>> windowsActiveTunnelCurlHeadMs(std::chrono::seconds timeout, QString url)
{
    const QUrl parsed = probeUrl(url);
    const std::chrono::seconds budget = timeout + std::chrono::seconds(2);
    // Two rounds of HEAD and GET make up to four client requests before curl gets its turn.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto direct = viaHttpClient(parsed, budget);
        if (auto ms = co_await std::move(direct))
            co_return ms;
    }
    auto bound = viaCurlInterface(parsed, budget);
    co_return co_await std::move(bound);
}

QCoro::Task<ConnectivityLatencyResult> tunnelHeadProbeLatency(bool coreRunning, QString url, int timeoutSeconds)
{
    try {
        const QString target = probeUrl(url).toString();
        // A timeout of 0 becomes 1 s and 90 becomes 30 s, so the budget derived from it lies
        // between 3 and 32 s.
        const std::chrono::seconds timeout {std::clamp(timeoutSeconds, 1, 30)};
        if (!coreRunning) {
            connLog(QStringLiteral("conn-probe skip: xray not running"));
            co_return ConnectivityLatencyResult::failed(QStringLiteral("no_reply"));
        }
        const bool dataplaneReady = co_await windowsWintunDataplaneReady();
        if (!dataplaneReady) {
            connLog(QStringLiteral("conn-probe skip: wintun dataplane not ready"));
            co_return ConnectivityLatencyResult::failed(QStringLiteral("no_reply"));
        }
        auto probing = windowsActiveTunnelCurlHeadMs(timeout, target);
        const std::optional<int> ms = co_await std::move(probing);
        if (ms && *ms >= 0)
            co_return ConnectivityLatencyResult::ok(*ms);
    } catch (...) {
    }
    co_return ConnectivityLatencyResult::failed(QStringLiteral("no_reply"));
}

} // namespace mirvo
