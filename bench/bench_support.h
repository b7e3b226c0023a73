#pragma once

// What the benchmarks of large subscriptions share: the generated link list and the process's
// resident memory.

#include "core/base64.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace mirvo::bench {

// A base64 subscription of `count` share links of four kinds, one in four after a comment line.
inline QString linkBody(int count)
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
    return base64Encode(body, Base64Alphabet::UrlSafe, false);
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

// What a benchmark program's main does once its own set-up is done.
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
