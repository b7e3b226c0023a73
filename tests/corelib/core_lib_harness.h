// Shared pieces of the core library tests: the library loaded with dlopen, answer decoding,
// small blocking servers on loopback and configuration documents.
#pragma once

#include "envelope.h"

#include <atomic>
#include <string>
#include <thread>

namespace mirvo::test {

using corelib::Json;

// One loaded build of the exports (the stand-in core or a double).
class CoreLib {
public:
    explicit CoreLib(const std::string &path);
    ~CoreLib();
    bool loaded() const { return m_handle != nullptr; }
    void *symbol(const char *name) const;

    // Calls an export taking a base64 JSON request (or none) and decodes the envelope.
    Json call(const char *name, const Json &request) const;
    Json call(const char *name) const;
    // Calls an export taking a base64 text (not JSON).
    Json callText(const char *name, const std::string &text) const;
    std::string plain(const char *name) const;

    static std::string corePath();
    static std::string doublePath(const std::string &name);

private:
    Json decode(char *answer) const;
    void *m_handle = nullptr;
};

// A loopback TCP server on its own thread. Modes: answer HTTP with a body ("" echoes the peer
// address), or accept and stay silent.
class TinyServer {
public:
    enum class Mode { Http, Silent };
    TinyServer(Mode mode, const std::string &body = {}, const std::string &host = "127.0.0.1", int port = 0);
    ~TinyServer();
    int port() const { return m_port; }
    int hits() const { return m_hits.load(); }

private:
    void loop();
    Mode m_mode;
    std::string m_body;
    int m_fd = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::atomic<int> m_hits {0};
    std::thread m_thread;
};

// Reads one request head from the connection (2 s at most), answers 200 with the body, closes it.
void answerHttp(int connection, const std::string &body);

// A fresh folder under /tmp, removed with its contents.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &text);
int freePort();
bool portFree(int port);
// The request form of CGoRunXrayFromJSON.
Json runRequest(const Json &config, const std::string &datDir = {});
// Pids of v2ray processes whose parent is the given process.
std::vector<int> engineChildren(int parent);

// A SOCKS-only document: socks inbound on 127.0.0.1:port, a freedom outbound "proxy", a direct one.
Json socksConfig(int port, const std::string &errorLog = {});

} // namespace mirvo::test
