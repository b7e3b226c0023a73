// Preloaded into the program (LD_PRELOAD) by measure_servers_page.py: tells when a named item
// first shows on the screen, with the CPU time of the whole process (every thread) since the last
// press of a mouse button or a key, and where the items to be clicked next are. The program is not
// changed: it is measured as a user runs it.
//
// Environment:
//   MIRVO_PROBE_OUT       file the lines are appended to
//   MIRVO_PROBE_SHOWN     objectNames, comma-separated, of the items whose showing is reported:
//                         "shown <name> <CPU ms since the press> <wall ms since the press> <CPU ms
//                         since the start>", at the swap of the first frame that shows it (again,
//                         after it was hidden)
//   MIRVO_PROBE_LOCATE    "<shown>:<target>" pairs, comma-separated: once the item <shown> has
//                         shown and the window has been left alone for MIRVO_PROBE_SETTLE_MS
//                         (1500), "at <target> <x> <y>" (its centre in screen pixels) and then
//                         "settled <shown>"; while the target does not show yet (the program
//                         still restoring what it shows), it is looked for again at that interval.
//                         Of several items showing, the one shown last is looked at first, then
//                         those under it (a dialog over its page); when one hides (a dialog
//                         answered), those still showing are looked at again
//   MIRVO_PROBE_FRAMES    when set, "frame <wall ms> <probe CPU ms>" at the swap of every frame,
//                         for frames a second (with no items named above, nothing else is done
//                         per frame); the second figure is the CPU time the probe itself has spent
//                         so far, which a measure of the whole process takes away
//
// The CPU times the probe reports leave out its own: looking for items and writing lines costs
// the program nothing it would spend without the probe.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace {

std::atomic<double> probeCpu {0}; // ms, on every thread the probe runs on

double threadCpuMilliseconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Counts the CPU time of the scope it lives in as the probe's own.
class ProbeTime {
public:
    ~ProbeTime() { probeCpu += threadCpuMilliseconds() - m_start; }

private:
    const double m_start = threadCpuMilliseconds();
};

// The whole process's CPU time, every thread, without the probe's own.
double cpuMilliseconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3 - probeCpu;
}

double wallMilliseconds()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void report(const std::string &line)
{
    // Written from the render thread and the main thread alike.
    static std::mutex lock;
    const std::lock_guard guard(lock);
    static std::FILE *const file = [] {
        const char *out = std::getenv("MIRVO_PROBE_OUT");
        return out ? std::fopen(out, "a") : nullptr;
    }();
    if (file) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fflush(file); // read while the program runs
    }
}

QQuickItem *shownItem(QQuickItem *item, const QString &name)
{
    if (!item || !item->isVisible() || item->opacity() <= 0)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = shownItem(child, name))
            return found;
    }
    return nullptr;
}

QStringList names(const char *variable)
{
    return qEnvironmentVariable(variable).split(u',', Qt::SkipEmptyParts);
}

class Probe : public QObject {
public:
    Probe() : m_shown(names("MIRVO_PROBE_SHOWN"))
    {
        for (const QString &pair : names("MIRVO_PROBE_LOCATE"))
            m_targets.insert(pair.section(u':', 0, 0), pair.section(u':', 1));
        m_settleMs = qEnvironmentVariableIsSet("MIRVO_PROBE_SETTLE_MS")
            ? qEnvironmentVariableIntValue("MIRVO_PROBE_SETTLE_MS")
            : 1500;
        m_wasShown.fill(false, m_shown.size());
        m_showsNow = m_wasShown;
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_window) {
            if (auto *window = qobject_cast<QQuickWindow *>(watched))
                watch(window);
        }
        if (watched == m_window.data()
            && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)) {
            const std::lock_guard guard(m_lock);
            m_pressCpu = cpuMilliseconds();
            m_pressWall = wallMilliseconds();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void watch(QQuickWindow *window)
    {
        m_window = window;
        // Sync runs with the main thread blocked: the item tree can be read from there.
        if (!m_shown.isEmpty()) {
            connect(
                window, &QQuickWindow::beforeSynchronizing, this,
                [this] {
                    const ProbeTime own;
                    const std::lock_guard guard(m_lock);
                    for (int i = 0; i < m_shown.size(); ++i)
                        m_showsNow[i] = shownItem(m_window->contentItem(), m_shown[i]) != nullptr;
                },
                Qt::DirectConnection);
        }
        connect(
            window, &QQuickWindow::frameSwapped, this, [this] { onFrame(); }, Qt::DirectConnection);
        m_settle.setSingleShot(true);
        connect(&m_settle, &QTimer::timeout, this, &Probe::locate);
    }

    void onFrame()
    {
        const ProbeTime own;
        const double cpu = cpuMilliseconds();
        const double wall = wallMilliseconds();
        if (m_frames) {
            char line[64];
            std::snprintf(line, sizeof line, "frame %.1f %.3f", wall, probeCpu.load());
            report(line);
        }
        const std::lock_guard guard(m_lock);
        for (int i = 0; i < m_shown.size(); ++i) {
            if (m_showsNow[i] && !m_wasShown[i]) {
                char line[256];
                std::snprintf(line, sizeof line, "shown %s %.2f %.2f %.2f", qPrintable(m_shown[i]), cpu - m_pressCpu,
                    wall - m_pressWall, cpu);
                report(line);
                m_showing.removeAll(m_shown[i]);
                m_showing.append(m_shown[i]);
                settleAgain();
            } else if (!m_showsNow[i] && m_wasShown[i]) {
                // Whatever covered an item shown before (a dialog over its page) went away: that
                // item's targets are looked for again.
                m_showing.removeAll(m_shown[i]);
                if (!m_showing.isEmpty())
                    settleAgain();
            }
            m_wasShown[i] = m_showsNow[i];
        }
    }

    // With m_lock held: the items showing are looked at again once the window is left alone.
    void settleAgain()
    {
        QMetaObject::invokeMethod(
            this, [this] { m_settle.start(m_settleMs); }, Qt::QueuedConnection);
    }

    // On the main thread, with the window left alone since an item showed or hid. The item shown
    // last is looked at first, then those under it: a dialog can come up over a page whose
    // target does not show yet.
    void locate()
    {
        const ProbeTime own;
        QStringList showing;
        {
            const std::lock_guard guard(m_lock);
            showing = m_showing;
        }
        if (!m_window || showing.isEmpty())
            return;
        bool looking = false;
        for (auto shown = showing.crbegin(); shown != showing.crend(); ++shown) {
            const QString target = m_targets.value(*shown);
            if (target.isEmpty())
                continue;
            looking = true;
            if (QQuickItem *item = shownItem(m_window->contentItem(), target)) {
                const QPointF centre = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2));
                report("at " + target.toStdString() + " " + std::to_string(qRound(centre.x())) + " "
                    + std::to_string(qRound(centre.y())));
                report("settled " + shown->toStdString());
                return;
            }
        }
        if (looking)
            m_settle.start(m_settleMs);
        else
            report("settled " + showing.last().toStdString());
    }

    const QStringList m_shown;
    const bool m_frames = qEnvironmentVariableIsSet("MIRVO_PROBE_FRAMES");
    QHash<QString, QString> m_targets;
    int m_settleMs = 1500;
    QPointer<QQuickWindow> m_window;
    QTimer m_settle;
    std::mutex m_lock;
    QList<bool> m_showsNow;
    QList<bool> m_wasShown;
    double m_pressCpu = 0;
    double m_pressWall = 0;
    QStringList m_showing; // the items showing now, the one shown last at the end
};

void startProbe()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    // The network helper and what it runs start without this library and the Qt it loads.
    unsetenv("LD_PRELOAD");
    new Probe;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
