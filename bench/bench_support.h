#pragma once

// What the benchmark programs share: the program's allocator settings, the generated link list,
// the process's resident memory and CPU time.

#include "core/await_within.h"
#include "engine/scene_graph_backend.h"
#include "runner/os/allocator_tuning.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QQuickWindow>
#include <QString>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <exception>
#include <memory>
#include <type_traits>

namespace mirvo::bench {

// A base64 subscription of `count` share links of four kinds, one in four after a comment line,
// as a server sends it.
inline QByteArray linkBody(int count)
{
    QByteArray body;
    body += "#profile-title: Bench\n#subscription-userinfo: upload=1; download=2; total=3; expire=1900000000\n";
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        switch (i % 4) {
        case 0:
            body += "vless://6f1c0e6a-1b2c-4d5e-8f90-" + QByteArray::number(100000000000 + i) + "@de" + n
                + ".example.com:443?type=ws&security=tls&sni=example.com#Germany%20%7C%20Berlin%20" + n + "\n";
            break;
        case 1:
            body += "#Comment " + n + "\n";
            body += "trojan://secret" + n + "@nl" + n + ".example.com:8443?sni=nl.example.com\n";
            break;
        case 2:
            body += "ss://YWVzLTI1Ni1nY206cGFzcw@jp" + n + ".example.com:8388#Tokyo\n";
            break;
        default:
            body += "hy2://pass@fi" + n + ".example.com:443?obfs=none#Helsinki%20FI%20Node\n";
            break;
        }
    }
    return body.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Spins the event loop until the task has finished; its error is rethrown.
template<typename T> T finish(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    const QCoro::Task<void> settling = settleInto(std::move(task), outcome);
    while (!outcome->done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

// A base64 subscription of `count` share links with the mix and lengths of real subscriptions:
// half vless reality (public key, short id, spider path, vision flow), a fifth vmess with its
// base64 JSON payload (websocket, TLS, ALPN), the rest trojan over gRPC, shadowsocks and
// hysteria2 with obfuscation; names with a flag, country and city.
inline QByteArray realisticLinkBody(int count)
{
    static const char *const places[] = {"%F0%9F%87%A9%F0%9F%87%AA%20Germany%20%7C%20Frankfurt",
        "%F0%9F%87%B3%F0%9F%87%B1%20Netherlands%20%7C%20Amsterdam", "%F0%9F%87%AB%F0%9F%87%AE%20Finland%20%7C%20Helsinki",
        "%F0%9F%87%BA%F0%9F%87%B8%20USA%20%7C%20New%20York"};
    // Varies with i in every position, as keys and ids do.
    const auto hex = [](quint64 value, int digits) {
        return QByteArray::number(value * 0x9E3779B97F4A7C15ull, 16).rightJustified(16, '0').left(digits);
    };
    QByteArray body = "#profile-title: base64:UmVhbGlzdGlj\n#profile-update-interval: 12\n"
                      "#subscription-userinfo: upload=1; download=2; total=3; expire=1900000000\n";
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray uuid = hex(i + 1, 8) + "-" + hex(i + 2, 4) + "-4" + hex(i + 3, 3) + "-8" + hex(i + 4, 3) + "-"
            + hex(i + 5, 12);
        const QByteArray host = "node" + n + ".edge-" + QByteArray::number(i % 97) + ".example.net";
        const QByteArray name = QByteArray(places[i % 4]) + "%20" + n;
        const int kind = i % 10;
        if (kind < 5) {
            const QByteArray key = (hex(i, 16) + hex(i + 7, 16) + hex(i + 9, 11))
                                       .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                                       .left(43);
            body += "vless://" + uuid + "@" + host + ":443?encryption=none&flow=xtls-rprx-vision&security=reality"
                + "&sni=www.microsoft.com&fp=chrome&pbk=" + key + "&sid=" + hex(i + 11, 16)
                + "&spx=%2F&type=tcp&headerType=none#" + name + "\n";
        } else if (kind < 7) {
            const QByteArray payload = R"({"v":"2","ps":"Germany )" + n + R"(","add":")" + host
                + R"(","port":"443","id":")" + uuid + R"(","aid":"0","scy":"auto","net":"ws","type":"none","host":")"
                + host + R"(","path":"/vmess?ed=2048","tls":"tls","sni":")" + host
                + R"(","alpn":"h2,http/1.1","fp":"chrome"})";
            body += "vmess://" + payload.toBase64() + "\n";
        } else if (kind == 7) {
            body += "trojan://" + hex(i + 13, 16) + hex(i + 17, 8) + "@" + host + ":443?security=tls&sni=" + host
                + "&type=grpc&serviceName=grpc-" + hex(i, 6) + "&alpn=h2&fp=firefox#" + name + "\n";
        } else if (kind == 8) {
            const QByteArray userInfo = ("chacha20-ietf-poly1305:" + hex(i + 19, 16) + hex(i + 23, 6))
                                            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
            body += "ss://" + userInfo + "@" + host + ":8388#" + name + "\n";
        } else {
            body += "hysteria2://" + hex(i + 29, 16) + "@" + host + ":443?sni=" + host
                + "&obfs=salamander&obfs-password=" + hex(i + 31, 16) + "&insecure=0#" + name + "\n";
        }
    }
    return body.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// A memory figure of /proc/self/status ("VmRSS:", "VmHWM:") in megabytes; 0 when unreadable.
inline double residentMegabytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Starts a new peak for this run; false when the kernel refuses.
inline bool resetPeakResident()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

inline double peakResidentMegabytes()
{
    if (const double peak = residentMegabytes("VmHWM:"); peak > 0)
        return peak;
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// CPU time of the whole process (every thread) in milliseconds: with the work on a worker, the
// benchmark's CPU column shows only the calling thread.
inline double processCpuMilliseconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The renderer the windows draw with, for the report: once the application object exists. A
// window benchmark calls chooseSceneGraphBackend() first, so it draws as the program would on
// this machine (QT_QUICK_BACKEND=software or QSG_RHI_BACKEND=opengl picks one).
inline const char *rendererName()
{
    return QQuickWindow::sceneGraphBackend() == QLatin1String("software") ? "Qt Quick's software renderer" : "OpenGL";
}

// What a benchmark program's main does once its own set-up is done. Every main here first makes
// the program's allocator settings (runner/os/allocator_tuning.h), so the figures are the
// program's: with glibc's defaults large and repeated allocations cost something else entirely.
inline int runBenchmarks(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace mirvo::bench
