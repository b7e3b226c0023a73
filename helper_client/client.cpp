#include "client.h"

#include "caller_authority.h"

#include "base/root_only_path.h"

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

extern char **environ;

namespace mirvo::corehelper {

namespace {

constexpr char kPkexec[] = "/usr/bin/pkexec";
// A helper started directly answers once polkit has said whether this account may use it, which
// may take a password dialog; one started through pkexec waits for the person at the desktop to
// answer the authentication dialog.
constexpr std::chrono::seconds kStartPatience = kCallerCheckPatience + std::chrono::seconds(30);
constexpr std::chrono::minutes kPasswordPatience {5};
// pkexec's own exits before it runs the program: the authentication dialog was dismissed (126);
// not authorised, no authentication agent, or no authority to ask (127).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecFailed = 127;
// Where pkexec, a set-user-id program, finds the system bus whatever the environment says.
constexpr char kSystemBusSocket[] = "/run/dbus/system_bus_socket";
// How the system bus starts polkit's authority when first asked: where it is missing, no polkit
// is installed to answer pkexec.
constexpr char kPolkitBusService[] = "/usr/share/dbus-1/system-services/org.freedesktop.PolicyKit1.service";

// Whether something listens on the system bus's socket; a connection is made and closed at once.
bool systemBusListens()
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, kSystemBusSocket, sizeof address.sun_path - 1);
    const bool listens = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return listens;
}

// The helper's file: beside the library this code is in (the program's own folder).
std::string helperPath()
{
    Dl_info info {};
    if (!dladdr(reinterpret_cast<void *>(&helperPath), &info) || !info.dli_fname)
        return {};
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved))
        return {};
    const std::string library(resolved);
    return library.substr(0, library.rfind('/') + 1) + kHelperFileName;
}

// The network namespace of the calling thread.
std::pair<dev_t, ino_t> callerNamespace()
{
    struct stat st { };
    if (stat("/proc/thread-self/ns/net", &st) != 0)
        return {0, 0};
    return {st.st_dev, st.st_ino};
}

// The data variables as this process has them now, as the helper takes them.
std::vector<Arg> currentData()
{
    std::vector<Arg> words;
    for (const char *name : kDataVariables)
        if (const char *value = std::getenv(name))
            words.push_back(Arg::textOf((std::string(name) + '=' + value).c_str()));
    return words;
}

void reapLater(pid_t pid)
{
    try {
        std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    } catch (const std::system_error &) {
        waitpid(pid, nullptr, WNOHANG);
    }
}

class Connection {
public:
    // Starts the helper with one end of a new socketpair as its standard input (pkexec keeps
    // descriptors 0 to 2 for the program it runs and closes the rest), and waits for its hello.
    // Without one, `ended` (when given) gets how the started process ended (-1: it did not start;
    // nothing: it was still waiting when the patience ran out).
    static std::shared_ptr<Connection> start(
        const std::string &helper, bool throughPkexec, std::optional<int> *ended = nullptr)
    {
        if (ended)
            *ended = -1;
        int ends[2];
        if (helper.empty() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return nullptr;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
        std::vector<char *> argv;
        if (throughPkexec)
            argv.push_back(const_cast<char *>(kPkexec));
        argv.push_back(const_cast<char *>(helper.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        if (spawned != 0) {
            close(ends[0]);
            return nullptr;
        }
        auto connection = std::shared_ptr<Connection>(new Connection(ends[0], pid));
        const auto patience = throughPkexec ? std::chrono::milliseconds(kPasswordPatience) : kStartPatience;
        if (!connection->readHello(patience)) {
            if (ended)
                *ended = connection->endedWithoutHello();
            return nullptr;
        }
        connection->m_reader = std::thread([raw = connection.get()] { raw->readReplies(); });
        return connection;
    }

    // The window's quit (corehelper/helper_main.cpp says how the helper ends).
    void sayGoodbye()
    {
        const std::lock_guard lock(m_writeMutex);
        writeFrame(m_fd, encodeRequest({.id = 0, .name = kGoodbyeVerb, .args = {}}));
    }

    ~Connection()
    {
        // Without a goodbye first, the helper takes the channel's end for the window's crash.
        shutdown(m_fd, SHUT_RDWR);
        if (m_reader.joinable())
            m_reader.join();
        close(m_fd);
        if (m_reaped)
            return;
        if (!m_helloSeen)
            kill(m_pid, SIGTERM); // pkexec still waiting for an answer, or a helper that hangs
        reapLater(m_pid);
    }

    const Hello &hello() const { return m_hello; }
    bool alive()
    {
        const std::lock_guard lock(m_mutex);
        return !m_dead;
    }

    std::optional<Reply> call(const std::string &name, std::vector<Arg> args)
    {
        std::future<std::optional<Reply>> answered;
        Request request {.name = name, .args = std::move(args)};
        {
            const std::lock_guard lock(m_mutex);
            if (m_dead)
                return std::nullopt;
            request.id = ++m_lastId == 0 ? ++m_lastId : m_lastId;
            answered = m_pending[request.id].get_future();
        }
        if (!send(request)) {
            const std::lock_guard lock(m_mutex);
            m_pending.erase(request.id);
            return std::nullopt;
        }
        return answered.get();
    }

private:
    Connection(int fd, pid_t pid) : m_fd(fd), m_pid(pid) { }

    // After a failed hello: the process's wait status once its end of the channel closed (it is
    // ending, so this waits no longer than its exit); nothing while it still runs.
    std::optional<int> endedWithoutHello()
    {
        if (!m_channelClosed)
            return std::nullopt;
        int status = 0;
        pid_t reaped = -1;
        while ((reaped = waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) { }
        if (reaped != m_pid)
            return std::nullopt;
        m_reaped = true;
        return status;
    }

    bool readHello(std::chrono::milliseconds patience)
    {
        pollfd ready {m_fd, POLLIN, 0};
        if (poll(&ready, 1, int(patience.count())) != 1)
            return false;
        if ((ready.revents & POLLIN) == 0) {
            m_channelClosed = (ready.revents & POLLHUP) != 0;
            return false;
        }
        const auto frame = readFrame(m_fd);
        m_channelClosed = !frame;
        const auto reply = frame ? decodeReply(*frame) : std::nullopt;
        const auto hello = reply && reply->id == 0 ? decodeHello(reply->text) : std::nullopt;
        if (!hello)
            return false;
        m_hello = *hello;
        m_helloSeen = true;
        return true;
    }

    // The data variables go first whenever they changed, so the call after them sees them.
    bool send(const Request &request)
    {
        const std::lock_guard lock(m_writeMutex);
        std::vector<Arg> data = currentData();
        if (data != m_sentData) {
            if (!writeFrame(m_fd, encodeRequest({.id = 0, .name = kSetDataVerb, .args = data})))
                return false;
            m_sentData = std::move(data);
        }
        return writeFrame(m_fd, encodeRequest(request));
    }

    void readReplies()
    {
        while (const auto frame = readFrame(m_fd)) {
            const auto reply = decodeReply(*frame);
            if (!reply)
                break;
            const std::lock_guard lock(m_mutex);
            const auto waiting = m_pending.find(reply->id);
            if (waiting == m_pending.end())
                continue;
            waiting->second.set_value(*reply);
            m_pending.erase(waiting);
        }
        const std::lock_guard lock(m_mutex);
        m_dead = true;
        for (auto &[id, waiting] : m_pending)
            waiting.set_value(std::nullopt);
        m_pending.clear();
    }

    const int m_fd;
    const pid_t m_pid;
    Hello m_hello;
    bool m_helloSeen = false;
    bool m_channelClosed = false; // the started process's end went without a hello
    bool m_reaped = false;
    std::thread m_reader;
    std::mutex m_mutex;
    bool m_dead = false;
    std::uint32_t m_lastId = 0;
    std::map<std::uint32_t, std::promise<std::optional<Reply>>> m_pending;
    std::mutex m_writeMutex;
    std::vector<Arg> m_sentData;
};

} // namespace

struct Client::State {
    std::mutex mutex; // the map
    std::mutex startMutex; // one direct start at a time
    std::mutex elevateMutex; // one password dialog at a time
    std::map<std::pair<dev_t, ino_t>, std::shared_ptr<Connection>> connections;
    std::string helper = helperPath();
    std::optional<corelib::CoreFailure> elevationFailure; // why the last elevate() failed; under mutex

    std::shared_ptr<Connection> current(const std::pair<dev_t, ino_t> &space)
    {
        const std::lock_guard lock(mutex);
        const auto found = connections.find(space);
        if (found == connections.end())
            return nullptr;
        if (found->second->alive())
            return found->second;
        connections.erase(found);
        return nullptr;
    }

    std::shared_ptr<Connection> connection()
    {
        const auto space = callerNamespace();
        if (auto running = current(space))
            return running;
        const std::lock_guard starting(startMutex);
        if (auto running = current(space))
            return running;
        auto started = Connection::start(helper, false);
        if (started) {
            const std::lock_guard lock(mutex);
            connections[space] = started;
        }
        return started;
    }
};

Client::Client() : m_state(new State)
{
    // A forked child has none of the parent's threads: the parent's helpers (whose reader
    // threads are not there) are left alone, and the child starts its own.
    pthread_atfork(nullptr, nullptr, [] {
        State *state = instance().m_state;
        new (&state->mutex) std::mutex;
        new (&state->startMutex) std::mutex;
        new (&state->elevateMutex) std::mutex;
        new (&state->connections) std::map<std::pair<dev_t, ino_t>, std::shared_ptr<Connection>>;
    });
}

Client &Client::instance()
{
    // Never destroyed: reader threads may still run while the process ends.
    static Client *client = new Client;
    return *client;
}

std::optional<Reply> Client::call(const std::string &name, std::vector<Arg> args)
{
    const auto connection = m_state->connection();
    return connection ? connection->call(name, std::move(args)) : std::nullopt;
}

std::optional<Hello> Client::hello()
{
    const auto connection = m_state->connection();
    return connection ? std::optional<Hello>(connection->hello()) : std::nullopt;
}

std::optional<Hello> Client::runningHello()
{
    const auto connection = m_state->current(callerNamespace());
    return connection ? std::optional<Hello>(connection->hello()) : std::nullopt;
}

bool Client::elevate()
{
    const auto space = callerNamespace();
    const std::lock_guard dialog(m_state->elevateMutex);
    const auto failed = [this](std::optional<corelib::CoreFailure> failure) {
        const std::lock_guard lock(m_state->mutex);
        m_state->elevationFailure = std::move(failure);
        return false;
    };
    if (const auto running = m_state->connection(); running && running->hello().networkRights) {
        failed(std::nullopt);
        return true;
    }
    if (auto blocked = elevationBlocked())
        return failed(std::move(blocked));
    std::optional<int> ended;
    const auto elevated = Connection::start(m_state->helper, true, &ended);
    if (elevated && elevated->hello().networkRights) {
        failed(std::nullopt);
        const std::lock_guard lock(m_state->mutex);
        m_state->connections[space] = elevated;
        return true;
    }
    using corelib::CoreErrorCode;
    const int exit = ended && *ended >= 0 && WIFEXITED(*ended) ? WEXITSTATUS(*ended) : -1;
    if (elevated)
        return failed(corelib::CoreFailure("the network helper pkexec started holds no network capability"));
    if (ended && *ended == -1)
        return failed(corelib::CoreFailure(std::string("cannot run ") + kPkexec, CoreErrorCode::ElevationUnavailable));
    if (!ended)
        return failed(corelib::CoreFailure(
            "nobody answered the administrator's password dialog in time", CoreErrorCode::CallerUnanswered));
    if (exit == kPkexecDismissed)
        return failed(std::nullopt); // the user's choice: the next Connect asks again
    if (exit == kPkexecFailed && access(kPolkitBusService, F_OK) != 0)
        return failed(corelib::CoreFailure(std::string("polkit is not installed (no ") + kPolkitBusService
                + "), so pkexec cannot ask for the password",
            CoreErrorCode::ElevationUnavailable));
    if (exit == kPkexecFailed)
        // The bus may have gone since the check before asking; otherwise pkexec itself said no.
        return failed(elevationBlocked().value_or(corelib::CoreFailure(
            "pkexec did not start the network helper: the administrator's password was not accepted, or no "
            "authentication agent could ask for it",
            CoreErrorCode::ElevationRefused)));
    return failed(corelib::CoreFailure("the network helper pkexec started ended before it answered ("
        + (exit >= 0 ? "exit " + std::to_string(exit) : std::string("killed")) + ")"));
}

std::optional<corelib::CoreFailure> Client::elevationBlocked()
{
    using corelib::CoreErrorCode;
    // The helper's own question, asked of the same file: the core library in the helper's folder.
    const std::string helper = helperPath();
    char resolved[PATH_MAX];
    if (!helper.empty() && realpath(helper.c_str(), resolved)) {
        const std::string folder(resolved);
        const std::string library = folder.substr(0, folder.rfind('/') + 1) + kCoreLibraryFileName;
        if (const std::string why = whyOthersThanRootMayChange(library); !why.empty())
            return corelib::CoreFailure("refused to load " + library + ": " + why, CoreErrorCode::CoreLibraryRefused);
    }
    struct stat pkexec { };
    if (stat(kPkexec, &pkexec) != 0 || pkexec.st_uid != 0 || (pkexec.st_mode & S_ISUID) == 0)
        return corelib::CoreFailure(std::string(kPkexec) + " is not installed as a set-user-id program of root",
            CoreErrorCode::ElevationUnavailable);
    if (!systemBusListens())
        return corelib::CoreFailure(std::string("no system bus listens on ") + kSystemBusSocket
                + ", so pkexec cannot ask polkit for the password",
            CoreErrorCode::ElevationUnavailable);
    return std::nullopt;
}

std::optional<corelib::CoreFailure> Client::elevationFailure()
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->elevationFailure;
}

void Client::dropUnansweredRefusal()
{
    const auto space = callerNamespace();
    std::shared_ptr<Connection> dropped;
    {
        const std::lock_guard lock(m_state->mutex);
        const auto found = m_state->connections.find(space);
        if (found == m_state->connections.end()
            || found->second->hello().refusalCode != corelib::CoreErrorCode::CallerUnanswered)
            return;
        dropped = found->second;
        m_state->connections.erase(found);
    }
    dropped->sayGoodbye();
}

void Client::disconnectAll()
{
    std::map<std::pair<dev_t, ino_t>, std::shared_ptr<Connection>> ending;
    {
        const std::lock_guard lock(m_state->mutex);
        ending.swap(m_state->connections);
    }
    for (const auto &[space, connection] : ending)
        connection->sayGoodbye();
}

} // namespace mirvo::corehelper
