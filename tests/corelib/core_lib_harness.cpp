/*
 * Loads a build of the core's exports, calls them by name, and supplies the servers, folders, port
 * checks and configurations that tests put around those calls. A request is dumped to text,
 * base64-encoded and passed to the looked-up C function; its answer is copied, released through
 * the library's own CGoFree where exported, then decoded to JSON. Answers that are not envelopes
 * go through plain, which leaves out the decoding. TinyServer accepts on its own thread, which the
 * destructor wakes through a pipe and joins before closing the descriptors.
 */
#include "core_lib_harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef MIRVO_BIN_DIR
#error MIRVO_BIN_DIR must name the program folder of the build
#endif

namespace mirvo::test {

CoreLib::CoreLib(const std::string &path)
{
    // RTLD_LOCAL keeps equal export names of the core and the doubles apart. A failed load does
    // not throw; it leaves the handle null for loaded() to report.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

CoreLib::~CoreLib()
{
    // Libraries stay loaded, as in the program: their threads may outlive a test.
}

void *CoreLib::symbol(const char *name) const
{
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

std::string CoreLib::corePath()
{
    return std::string(MIRVO_BIN_DIR) + "/libXray.so";
}
std::string CoreLib::doublePath(const std::string &name)
{
    return std::string(MIRVO_BIN_DIR) + "/doubles/lib" + name + ".so";
}

Json CoreLib::decode(char *answer) const
{
    // A null answer is a valid result here and becomes a null Json.
    if (!answer)
        return nullptr;
    // The text is copied before CGoFree releases the buffer, and freeing comes before the checks
    // below, so a throw cannot skip it.
    const std::string text = answer;
    if (auto freeFn = reinterpret_cast<void (*)(char *)>(symbol("CGoFree")))
        freeFn(answer);
    const auto raw = corelib::base64Decode(text);
    if (!raw)
        throw std::runtime_error("answer is not base64: " + text);
    return Json::parse(*raw);
}

Json CoreLib::call(const char *name, const Json &request) const
{
    return callText(name, request.dump());
}

Json CoreLib::callText(const char *name, const std::string &text) const
{
    auto fn = reinterpret_cast<char *(*)(char *)>(symbol(name));
    if (!fn)
        throw std::runtime_error(std::string("missing export ") + name);
    // The export takes a writable char pointer, so the encoded text needs a named string that
    // lives until the call returns.
    std::string encoded = corelib::base64Encode(text);
    return decode(fn(encoded.data()));
}

Json CoreLib::call(const char *name) const
{
    auto fn = reinterpret_cast<char *(*)()>(symbol(name));
    if (!fn)
        throw std::runtime_error(std::string("missing export ") + name);
    return decode(fn());
}

std::string CoreLib::plain(const char *name) const
{
    auto fn = reinterpret_cast<char *(*)()>(symbol(name));
    if (!fn)
        throw std::runtime_error(std::string("missing export ") + name);
    char *answer = fn();
    // A null answer reads as an empty string here, so callers cannot tell the two apart.
    if (!answer)
        return {};
    std::string text = answer;
    if (auto freeFn = reinterpret_cast<void (*)(char *)>(symbol("CGoFree")))
        freeFn(answer);
    return text;
}

TinyServer::TinyServer(Mode mode, const std::string &body, const std::string &host, int port)
    : m_mode(mode), m_body(body)
{
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
    if (bind(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(m_fd, 64) != 0)
        throw std::runtime_error(std::string("TinyServer: ") + std::strerror(errno));
    // With port 0 the kernel picks the port at bind, and getsockname is how the server learns it.
    socklen_t len = sizeof sa;
    getsockname(m_fd, reinterpret_cast<sockaddr *>(&sa), &len);
    m_port = ntohs(sa.sin_port);
    if (pipe2(m_wake, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    // The thread starts last because loop uses the listening socket and the wake pipe at once.
    m_thread = std::thread([this] { loop(); });
}

TinyServer::~TinyServer()
{
    (void)!write(m_wake[1], "x", 1);
    // Joining comes before the closes, so loop never polls a descriptor that is already closed.
    m_thread.join();
    close(m_fd);
    close(m_wake[0]);
    close(m_wake[1]);
}

void TinyServer::loop()
{
    std::vector<int> silent;
    for (;;) {
        pollfd p[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            continue;
        // The wait has no time limit, so a byte in the wake pipe is what ends the loop; it is
        // checked before a waiting connection.
        if (p[1].revents)
            break;
        sockaddr_in peer {};
        socklen_t len = sizeof peer;
        const int c = accept4(m_fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        // Counted at accept, before a request is read, so silent connections count too.
        ++m_hits;
        if (m_mode == Mode::Silent) {
            // Kept open until the loop ends: closing it would give the client an end of stream
            // instead of silence.
            silent.push_back(c);
            continue;
        }
        char address[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
        answerHttp(c, m_body.empty() ? std::string(address) : m_body);
    }
    for (int c : silent)
        close(c);
}

void answerHttp(int connection, const std::string &body)
{
    // The limit holds for each recv. After a time-out, an error or a close by the peer, the
    // response is still sent.
    timeval tv {2, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string request;
    char buf[4096];
    // The whole text so far is searched, so a blank line split between two reads is still found.
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(connection, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        request.append(buf, size_t(n));
    }
    const std::string response
        = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    size_t done = 0;
    while (done < response.size()) {
        // send may take only part of the text, hence the offset. MSG_NOSIGNAL turns a peer that
        // has gone into an error return instead of a SIGPIPE that ends the process.
        const ssize_t n = send(connection, response.data() + done, response.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    close(connection);
}

ScratchDir::ScratchDir()
{
    // In the program's own temporary folder, which goes with the program however it ends.
    const char *temporary = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X characters in place, so afterwards this string is the folder's
    // real path.
    std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/mirvo-corelib-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp");
    m_path = pattern;
}

ScratchDir::~ScratchDir()
{
    // The error_code form reports a failed removal without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string readFile(const std::string &path)
{
    // A file that cannot be opened reads as an empty string; engineChildren counts on this when a
    // process ends during its scan.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    // sin_port was left 0, so the kernel chose the port. The socket is closed so that the caller's
    // own server can bind the number.
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

bool portFree(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // With this option old connections in TIME_WAIT do not make the port look busy, while a live
    // listener still does.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    const bool free = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(fd);
    return free;
}

Json runRequest(const Json &config, const std::string &datDir)
{
    return {{"datDir", datDir}, {"mphCachePath", datDir.empty() ? "" : datDir + "/xray_geodata.mph.cache"},
        {"configJSON", config.dump()}};
}

std::vector<int> engineChildren(int parent)
{
    std::vector<int> pids;
    DIR *dir = opendir("/proc");
    while (dirent *e = dir ? readdir(dir) : nullptr) {
        // atoi gives 0 for names such as "self", which drops entries that are not processes.
        const int pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(v2ray)") == std::string::npos)
            continue;
        // The name may itself hold spaces or brackets, so parsing starts after the last one. "42
        // (v2ray) S 7" leaves "S 7": state S, parent 7.
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        // State Z is a process that has ended but is not yet reaped, so it does not count as
        // running.
        if (ppid == parent && state != "Z")
            pids.push_back(pid);
    }
    if (dir)
        closedir(dir);
    return pids;
}

Json socksConfig(int port, const std::string &errorLog)
{
    Json config = Json::object();
    config["log"] = {{"loglevel", "warning"}};
    if (!errorLog.empty())
        config["log"]["error"] = errorLog;
    config["inbounds"] = Json::array({{{"tag", "socks-in"}, {"listen", "127.0.0.1"}, {"port", port},
        {"protocol", "socks"}, {"settings", {{"auth", "noauth"}, {"udp", true}}}}});
    // Tests edit this document by position: outbounds[0] is "proxy", outbounds[1] is "direct", and
    // rules[0] sends the socks inbound's traffic to "proxy".
    config["outbounds"] = Json::array({{{"tag", "proxy"}, {"protocol", "freedom"}},
        {{"tag", "direct"}, {"protocol", "freedom"}, {"settings", {{"domainStrategy", "UseIPv4"}}}}});
    config["routing"] = {{"domainStrategy", "AsIs"},
        {"rules",
            Json::array({{{"type", "field"}, {"inboundTag", {"socks-in"}}, {"network", "tcp,udp"},
                {"outboundTag", "proxy"}}})}};
    return config;
}

} // namespace mirvo::test
