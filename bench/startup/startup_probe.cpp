// Preloaded into a Qt Quick program (LD_PRELOAD) by measure_startup.py: reports the CPU time the
// process has used when its first frame is on the screen and when the first frame showing its
// first screen is, and its resident memory a fixed time after it started, then ends the process;
// each figure with those of the processes it started (the program's network helper). The program
// itself is not changed, so the product and the bare window it is compared with are measured in
// exactly the same way.
//
// Environment:
//   MIRVO_PROBE_OUT      file the figures are appended to ("key value" lines)
//   MIRVO_PROBE_ITEM     objectName of an item the first counted frame must show (the product's
//                        first screen); without it the first frame counts
//   MIRVO_PROBE_RSS_AT   seconds after the start at which the resident memory is read (10)
//   MIRVO_PROBE_QUIT_AT_FRAME  end right after that frame (to profile the start alone)
//   MIRVO_PROBE_QUIT_AT_FIRST_FRAME  end right after the very first frame, whatever it shows
//   MIRVO_PROBE_TRIM     also report the memory after the allocator gave back what it holds free

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

double monotonicSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Taken when the dynamic loader runs this library's initialisers, before the program's main.
const double gStart = monotonicSeconds();

void report(const std::string &line)
{
    const char *out = std::getenv("MIRVO_PROBE_OUT");
    if (!out)
        return;
    std::ofstream file(out, std::ios::app);
    file << line << '\n';
}

double cpuSeconds(const rusage &usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long statusKb(const char *key, const std::string &process = "self")
{
    std::ifstream status("/proc/" + process + "/status");
    std::string name;
    long value = 0;
    while (status >> name) {
        if (name == key) {
            status >> value;
            return value;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}

// Every process this one started, and theirs (the program's network helper): they belong to
// the program's figures as much as its own threads.
std::vector<std::string> descendants(const std::string &process = "self")
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + process + "/task", error)) {
        std::ifstream children(task.path() / "children");
        for (std::string child; children >> child;) {
            found.push_back(child);
            for (std::string &grandchild : descendants(child))
                found.push_back(std::move(grandchild));
        }
    }
    return found;
}

struct ChildFigures {
    long rssKb = 0;
    double cpuSeconds = 0;
};

ChildFigures childFigures()
{
    ChildFigures sum;
    static const double ticks = double(sysconf(_SC_CLK_TCK));
    for (const std::string &child : descendants()) {
        sum.rssKb += std::max(0L, statusKb("VmRSS:", child));
        // utime, stime, cutime and cstime, the 14th to 17th fields, after the command name's
        // closing parenthesis: its own time and that of the processes it started and has reaped
        // (the engine's version read, run by the helper).
        std::ifstream stat("/proc/" + child + "/stat");
        const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t name = line.rfind(')');
        if (name == std::string::npos)
            continue;
        std::istringstream fields(line.c_str() + name + 1);
        std::string field;
        for (int index = 3; index <= 13 && fields >> field; ++index) { }
        long times[4] = {};
        if (fields >> times[0] >> times[1] >> times[2] >> times[3])
            sum.cpuSeconds += double(times[0] + times[1] + times[2] + times[3]) / ticks;
    }
    return sum;
}

// The CPU time of the whole program so far: this process, the processes it started and reaped,
// and those still running with theirs.
double programCpuSeconds(const rusage &self)
{
    rusage reaped {};
    getrusage(RUSAGE_CHILDREN, &reaped);
    return cpuSeconds(self) + cpuSeconds(reaped) + childFigures().cpuSeconds;
}

bool showsItem(QQuickItem *item, const QString &name)
{
    if (!item || !item->isVisible())
        return false;
    if (item->objectName() == name)
        return true;
    for (QQuickItem *child : item->childItems()) {
        if (showsItem(child, name))
            return true;
    }
    return false;
}

class Probe : public QObject {
public:
    Probe()
    {
        m_item = qEnvironmentVariable("MIRVO_PROBE_ITEM");
        m_itemShown = m_item.isEmpty();
        qApp->installEventFilter(this);
        const double rssAt = qEnvironmentVariableIsSet("MIRVO_PROBE_RSS_AT")
            ? qEnvironmentVariable("MIRVO_PROBE_RSS_AT").toDouble()
            : 10.0;
        const int wait = std::max(0, int((gStart + rssAt - monotonicSeconds()) * 1000));
        QTimer::singleShot(wait, this, [] {
            const long children = childFigures().rssKb;
            report("rss_kb " + std::to_string(statusKb("VmRSS:") + children));
            report("children_rss_kb " + std::to_string(children));
            if (qEnvironmentVariableIsSet("MIRVO_PROBE_TRIM")) {
                malloc_trim(0);
                report("trimmed_rss_kb " + std::to_string(statusKb("VmRSS:") + children));
            }
            report("end 1");
            std::fflush(nullptr);
            _exit(0);
        });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The first event a Quick window receives comes before it renders anything.
        if (auto *window = qobject_cast<QQuickWindow *>(watched); window && !m_window) {
            m_window = window;
            qApp->removeEventFilter(this);
            // Sync runs with the main thread blocked: the item tree can be read from there.
            connect(
                window, &QQuickWindow::beforeSynchronizing, this,
                [this, window] {
                    if (!m_itemShown && showsItem(window->contentItem(), m_item))
                        m_itemShown = true;
                },
                Qt::DirectConnection);
            connect(
                window, &QQuickWindow::frameSwapped, this, [this] { onFrame(); }, Qt::DirectConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void onFrame()
    {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        // The very first frame, whatever it shows (the product's is its background alone).
        if (++m_frames == 1) {
            report("any_frame_cpu_s " + std::to_string(programCpuSeconds(usage)));
            report("renderer " + rendererName());
            if (qEnvironmentVariableIsSet("MIRVO_PROBE_QUIT_AT_FIRST_FRAME")) {
                std::fflush(nullptr);
                _exit(0);
            }
        }
        if (!m_itemShown || m_reported.exchange(true))
            return;
        char line[256];
        std::snprintf(line, sizeof line,
            "first_frame_cpu_s %.4f\nfirst_frame_wall_s %.4f\nfirst_frame_index %d\nminor_faults %ld\nmajor_faults %ld",
            programCpuSeconds(usage), monotonicSeconds() - gStart, int(m_frames), usage.ru_minflt, usage.ru_majflt);
        report(line);
        if (qEnvironmentVariableIsSet("MIRVO_PROBE_QUIT_AT_FRAME")) {
            std::fflush(nullptr);
            _exit(0);
        }
    }

    // Which renderer drew the frame; for OpenGL also the driver's own name (llvmpipe is the CPU).
    // Called where the frame was drawn, with its context current.
    std::string rendererName() const
    {
        switch (m_window->rendererInterface()->graphicsApi()) {
        case QSGRendererInterface::Software:
            return "software";
        case QSGRendererInterface::OpenGL: {
            std::string name = "opengl";
            if (QOpenGLContext *context = QOpenGLContext::currentContext()) {
                if (const auto *text = context->functions()->glGetString(GL_RENDERER))
                    name.append(":").append(reinterpret_cast<const char *>(text));
            }
            std::replace(name.begin(), name.end(), ' ', '_');
            return name;
        }
        default:
            return "api-" + std::to_string(int(m_window->rendererInterface()->graphicsApi()));
        }
    }

    QString m_item;
    std::atomic<bool> m_itemShown {false};
    std::atomic<bool> m_reported {false};
    std::atomic<int> m_frames {0};
    QQuickWindow *m_window = nullptr;
};

void startProbe()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    // The processes the program starts are counted as they are, without this library and the Qt
    // libraries it would load into them.
    unsetenv("LD_PRELOAD");
    new Probe;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
