#pragma once

// The network probes explain themselves in two append-only text logs of the temporary folder:
// "mirvo_net_probe.log" for the TCP connect probe, written one whole record per probe so that
// probes running together never interleave, and "mirvo_socks_probe.log" for the SOCKS probe,
// written line by line. Both sit in the runner's private "MirvoVPN" folder there.

#include <sys/socket.h>

#include <string>

namespace mirvo {

// One probe's lines, framed by BEGIN and END banners.
struct NetProbeRecord {
    std::string tag;
    std::string buffer;
};

class NetProbeLog {
public:
    static NetProbeRecord begin(const std::string &host, int port, int timeoutMs);
    // Appends the record to the log file and empties it.
    static void end(NetProbeRecord &record);

    // The calling thread's record, which the functions without a record argument write to; with
    // none they do nothing.
    static void setCurrent(NetProbeRecord *record);
    static NetProbeRecord *current();

    static void appendLine(NetProbeRecord &record, const std::string &message);
    __attribute__((format(printf, 2, 3))) static void printf(NetProbeRecord &record, const char *format, ...);
    // Into the current record.
    __attribute__((format(printf, 1, 2))) static void printf(const char *format, ...);

    static void dumpAdapters(NetProbeRecord &record);
    static void logSystemResolve(NetProbeRecord &record, const std::string &host, int port);

    static void logBestRoute(const std::string &destination);
    static void logAddress(const char *label, const sockaddr *address);
    static void logSocketEnds(int socket, const char *label);
    static void logError(const char *label, int error);
    static void logLastSocketError(const char *label);
};

class SocksProbeLog {
public:
    __attribute__((format(printf, 1, 2))) static void printf(const char *format, ...);
};

std::string formatLocalTimestamp();
std::string formatSockaddr(const sockaddr *address);
// The error number and the system's text for it; "0" for none.
std::string formatErrorText(int error);

// The running user's own log folder inside the temporary folder ("MirvoVPN-<uid>").
std::string probeLogFolder();
// The network probe log; empty when its folder is not private to the running user.
std::string getDiagLogPath();
std::string getSocksProbeLogPath();

} // namespace mirvo
