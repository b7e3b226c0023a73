/*
 * Collects what the network probes have to say and appends it to two text logs in the user's
 * private folder. A connect probe builds its record in memory: begin frames it and adds the
 * machine's picture, the helpers add lines, and end writes the whole text in one go. Helpers
 * without a record argument reach it through a thread-local pointer, so setCurrent has to run on
 * the thread that does the probing. SOCKS lines skip the record and go to their own file at once.
 * Both writers share one mutex.
 */
#include "runner/os/net_probe_log.h"

#include "runner/os/net_interfaces.h"
#include "runner/os/net_private_files.h"
#include "runner/os/net_util.h"

#include <QDir>

#include <netdb.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

namespace mirvo {

namespace {

constexpr char kNetProbeLogName[] = "mirvo_net_probe.log";
constexpr char kSocksProbeLogName[] = "mirvo_socks_probe.log";
// Messages longer than this are cut to one character less.
constexpr std::size_t kProbeMessageLimit = 2048;

// Never destroyed: detached probe workers may still log while the program exits.
std::mutex &probeLogMutex()
{
    static auto *mutex = new std::mutex;
    return *mutex;
}

// Atomic because probes may begin on several threads at once; the first record of a process is
// "probe#1". Numbering restarts with the process, so the pid line in the record tells runs apart.
std::atomic<unsigned long> probeRecordCounter {0};
// A borrowed pointer: the caller owns the record and must keep it alive until the thread sets
// another one or null. A newly started thread has none, even when its parent does.
thread_local NetProbeRecord *currentProbeRecord = nullptr;

} // namespace

std::string formatLocalTimestamp()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local {};
    localtime_r(&now.tv_sec, &local);
    // tm counts years from 1900 and months from 0, so 125 and 0 print as "2025-01". Milliseconds
    // are cut, not rounded: 987654321 ns gives ".987".
    return netutil::format("%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned(local.tm_year + 1900),
        unsigned(local.tm_mon + 1), unsigned(local.tm_mday), unsigned(local.tm_hour), unsigned(local.tm_min),
        unsigned(local.tm_sec), unsigned(now.tv_nsec / 1000000));
}

// Always returns printable text, also for null or a failed conversion, so callers can pass the
// result straight to a log line. IPv6 gets no brackets: ::1 with port 80 reads "::1:80".
std::string formatSockaddr(const sockaddr *address)
{
    if (!address)
        return "(null)";
    char host[65] = {};
    char service[32] = {};
    // Any family but AF_INET is given the IPv6 size, so the memory behind `address` must be at
    // least that large; a sockaddr_storage meets this.
    const socklen_t length = address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    // The numeric flags keep this from making a reverse DNS query, which could block and would
    // hide the actual address.
    const int rc
        = getnameinfo(address, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
    if (rc != 0)
        return "gai_err=" + std::to_string(rc);
    return std::string(host) + ":" + service;
}

std::string formatErrorText(int error)
{
    if (error == 0)
        return "0";
    char buffer[256] = {};
    // The GNU strerror_r returns its text, which need not be the buffer.
    const char *text = strerror_r(error, buffer, sizeof buffer);
    // On Linux 111 becomes "111 Connection refused"; without a system text the number stands
    // alone.
    return std::to_string(error) + (text && *text ? std::string(" ") + text : std::string());
}

// One folder per user: with one fixed name, whoever made it first would own every user's logs.
std::string probeLogFolder()
{
    return QDir::tempPath().toStdString() + "/MirvoVPN-" + std::to_string(geteuid());
}

std::string getDiagLogPath()
{
    // The app appends to this path too: it is only handed out for a folder that is ours alone.
    const std::string folder = probeLogFolder();
    // This call also creates the folder when it is missing, so asking for the path has an effect
    // on disk.
    if (!ensurePrivateFolder(folder))
        return {};
    return folder + "/" + kNetProbeLogName;
}

// Only puts the path together; the folder is created and checked when a line is appended.
std::string getSocksProbeLogPath()
{
    return probeLogFolder() + "/" + kSocksProbeLogName;
}

// Nothing reaches the disk here. The record is returned by value, so setCurrent must be given the
// caller's own object, and without a later end its lines are lost. The name lookup at the close
// can block for as long as the system resolver takes.
NetProbeRecord NetProbeLog::begin(const std::string &host, int port, int timeoutMs)
{
    NetProbeRecord record;
    record.tag = "probe#" + std::to_string(++probeRecordCounter);
    printf(record, "======== %s BEGIN host=%s port=%d timeout_ms=%d ========", record.tag.c_str(), host.c_str(), port,
        timeoutMs);
    printf(record, "log_file=%s", getDiagLogPath().c_str());
    printf(record, "pid=%lu tid=%lu", static_cast<unsigned long>(getpid()), static_cast<unsigned long>(gettid()));
    dumpAdapters(record);
    logSystemResolve(record, host, port);
    return record;
}

void NetProbeLog::end(NetProbeRecord &record)
{
    printf(record, "======== %s END ========", record.tag.c_str());
    if (record.buffer.empty())
        return;
    {
        // The lock spans only the append, so probes gather their lines in parallel and wait for
        // each other just for the write.
        const std::lock_guard lock(probeLogMutex());
        appendPrivateFile(probeLogFolder(), kNetProbeLogName, record.buffer);
    }
    // Emptied whether or not the append succeeded: logging is best effort, and a record used again
    // won't repeat its old lines.
    record.buffer.clear();
}

void NetProbeLog::setCurrent(NetProbeRecord *record)
{
    currentProbeRecord = record;
}

NetProbeRecord *NetProbeLog::current()
{
    return currentProbeRecord;
}

void NetProbeLog::appendLine(NetProbeRecord &record, const std::string &message)
{
    // The time is taken when the line is added, not when the record is written, so the gaps
    // between lines show how long each step took.
    record.buffer += formatLocalTimestamp();
    record.buffer += " [";
    record.buffer += record.tag;
    record.buffer += "] ";
    record.buffer += message;
    record.buffer += "\r\n";
}

void NetProbeLog::printf(NetProbeRecord &record, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string message = netutil::vformat(kProbeMessageLimit, format, args);
    va_end(args);
    appendLine(record, message);
}

void NetProbeLog::printf(const char *format, ...)
{
    // Checked before formatting, so a thread without a record pays almost nothing for its log
    // calls.
    NetProbeRecord *record = current();
    if (!record)
        return;
    va_list args;
    va_start(args, format);
    const std::string message = netutil::vformat(kProbeMessageLimit, format, args);
    va_end(args);
    appendLine(*record, message);
}

void NetProbeLog::dumpAdapters(NetProbeRecord &record)
{
    const auto interfaces = enumerateNetInterfaces();
    // A failed listing gets a line of its own, which sets it apart from a machine with no
    // interfaces, where no adapter line appears.
    if (!interfaces) {
        printf(record, "adapters_all: enumeration failed");
        return;
    }
    int number = 0;
    for (const NetInterface &adapter : *interfaces) {
        std::string addresses;
        for (const IpAddress &address : adapter.addresses) {
            socklen_t length = 0;
            const sockaddr_storage storage = netutil::toSockaddr(address, 0, &length);
            if (!addresses.empty())
                addresses += ", ";
            addresses += formatSockaddr(reinterpret_cast<const sockaddr *>(&storage));
        }
        // The interface carries both families under one index; "oper" counts 1 for up, 2 for down.
        printf(record, "adapter[%d] name=%s if=%u v6if=%u type=%u oper=%d tunnel=%d addrs=[%s] gw=", ++number,
            adapter.name.c_str(), adapter.index, adapter.index, adapter.ifType, adapter.up ? 1 : 2,
            adapter.ifType == IfType::Tunnel ? 1 : 0, addresses.c_str());
    }
}

void NetProbeLog::logSystemResolve(NetProbeRecord &record, const std::string &host, int port)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *results = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &results);
    // On failure there is no list to free, and the code is a getaddrinfo one, so its text comes
    // from gai_strerror and not from errno.
    if (rc != 0) {
        printf(record, "system_getaddrinfo(%s): FAIL err=%d %s", host.c_str(), rc, gai_strerror(rc));
        return;
    }
    int index = 0;
    for (addrinfo *item = results; item; item = item->ai_next)
        printf(record, "system_getaddrinfo[%d]: %s fam=%d", index++, formatSockaddr(item->ai_addr).c_str(),
            item->ai_family);
    freeaddrinfo(results);
}

void NetProbeLog::logBestRoute(const std::string &destination)
{
    // Tested here as well as in printf, to spare the route lookup when nobody would see its
    // result.
    if (!current())
        return;
    const auto address = IpAddress::parseV4(destination);
    if (!address) {
        printf("best_route: skip non-IPv4 dest=%s", destination.c_str());
        return;
    }
    if (const auto index = bestInterfaceFor(*address))
        printf("best_route(%s): if_index=%u (interface the system would use by default)", destination.c_str(), *index);
    else
        printf("best_route(%s): no route", destination.c_str());
}

void NetProbeLog::logAddress(const char *label, const sockaddr *address)
{
    printf("%s: %s", label, formatSockaddr(address).c_str());
}

void NetProbeLog::logSocketEnds(int socket, const char *label)
{
    // Both ends are reported independently: a socket still connecting can have a local address
    // while getpeername fails.
    if (socket < 0 || !current())
        return;
    sockaddr_storage storage {};
    socklen_t length = sizeof storage;
    if (getsockname(socket, reinterpret_cast<sockaddr *>(&storage), &length) == 0)
        printf("%s getsockname: %s", label, formatSockaddr(reinterpret_cast<sockaddr *>(&storage)).c_str());
    else
        printf("%s getsockname: FAIL errno=%d", label, errno);
    // getsockname has overwritten the length with the size of the local address, so the full
    // capacity is restored for the second call.
    length = sizeof storage;
    if (getpeername(socket, reinterpret_cast<sockaddr *>(&storage), &length) == 0)
        printf("%s getpeername: %s", label, formatSockaddr(reinterpret_cast<sockaddr *>(&storage)).c_str());
    else
        printf("%s getpeername: FAIL errno=%d (not connected yet?)", label, errno);
}

void NetProbeLog::logError(const char *label, int error)
{
    printf("%s: err=%s", label, formatErrorText(error).c_str());
}

void NetProbeLog::logLastSocketError(const char *label)
{
    // Saved first, as any later library call may change errno.
    const int error = errno;
    logError(label, error);
}

void SocksProbeLog::printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string message = netutil::vformat(kProbeMessageLimit, format, args);
    va_end(args);
    // The line is complete before the lock is taken, and goes out in one append, so lines of
    // parallel probes can follow one another but not mix.
    const std::string line = formatLocalTimestamp() + " [socks] " + message + "\r\n";
    const std::lock_guard lock(probeLogMutex());
    appendPrivateFile(probeLogFolder(), kSocksProbeLogName, line);
}

} // namespace mirvo
