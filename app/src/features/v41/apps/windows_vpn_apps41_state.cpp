/*
 * Keeps the per-application VPN list and the installed-application catalogue that names its
 * entries and fills the picker. Loading, changing mode and removing go through run, which holds
 * m_busy for one operation at a time; an open picker holds the same flag until it is cancelled or
 * its choice is stored. The filter on screen is replaced after the preferences calls succeed, so a
 * throw leaves it standing and sets m_failed. Catalogue scans run beside this, outside m_busy, and
 * are told apart by a generation number.
 */
#include "features/v41/apps/windows_vpn_apps41_state.h"

#include "core/detached_task.h"
#include "data/app_preferences.h"

#include <QPointer>
#include <QSet>
#include <QVariantMap>

#include <algorithm>
#include <exception>
#include <utility>

namespace mirvo {

namespace {

// How the catalogue is looked up: lower case, backslashes as slashes.
QString catalogKey(const QString &path)
{
    // For comparison alone; the path shown or stored keeps its spelling. C:\Apps\Foo.EXE and
    // c:/apps/foo.exe both give c:/apps/foo.exe.
    QString key = path.toLower();
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return key;
}

QString iconUrl(const InstalledAppRecord &app)
{
    if (!app.icon || app.icon->isEmpty())
        return {};
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(app.icon->toBase64());
}

} // namespace

WindowsVpnApps41State::WindowsVpnApps41State(QObject *parent) : QObject(parent), m_rule(AppPathRule::hostRule()) { }

void WindowsVpnApps41State::attach(AppPreferences *prefs, AppLister lister, AppPathRule rule)
{
    m_prefs = prefs;
    m_lister = std::move(lister);
    m_rule = std::move(rule);
    load();
}

QString WindowsVpnApps41State::nameFromPath(const QString &path)
{
    QString name = path;
    // Either separator may come last, and lastIndexOf gives -1 for a missing one, so the larger
    // index is the real cut. C:\Tools/Foo.EXE gives Foo; a bare name is left whole.
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        name = name.mid(cut + 1);
    if (name.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    return name;
}

// The pointer leads into m_catalog and dies when a new scan resets it, so use it at once and don't
// keep it across a co_await.
const InstalledAppRecord *WindowsVpnApps41State::catalogEntry(const QString &path) const
{
    if (!m_catalog)
        return nullptr;
    const QString key = catalogKey(path);
    for (const InstalledAppRecord &app : *m_catalog) {
        if (catalogKey(app.path) == key)
            return &app;
    }
    return nullptr;
}

QVariantList WindowsVpnApps41State::rows() const
{
    QVariantList rows;
    for (const QString &path : paths()) {
        const InstalledAppRecord *app = catalogEntry(path);
        rows.append(QVariantMap {
            {QStringLiteral("path"), path},
            {QStringLiteral("name"), app ? app->name : nameFromPath(path)},
            {QStringLiteral("icon"), app ? iconUrl(*app) : QString()},
            {QStringLiteral("known"), app != nullptr},
        });
    }
    return rows;
}

// Empty when normalize drops the path under the current rule; such an application can't be chosen.
std::optional<QString> WindowsVpnApps41State::normalizedOne(const QString &path) const
{
    const QStringList normalized = WindowsVpnAppFilter::normalize({path}, m_rule);
    if (normalized.isEmpty())
        return std::nullopt;
    return normalized.first();
}

QVariantList WindowsVpnApps41State::pickerApps() const
{
    QVariantList apps;
    if (!m_picker || !m_catalog)
        return apps;
    for (const InstalledAppRecord &app : *m_catalog) {
        if (!m_query.isEmpty() && !app.name.toLower().contains(m_query) && !app.path.toLower().contains(m_query))
            continue;
        const std::optional<QString> normalized = normalizedOne(app.path);
        // The selected paths were lowered in openPicker, so the normalized path is lowered too
        // before the comparison.
        const bool listed = normalized && m_picker->selected.contains(normalized->toLower());
        apps.append(QVariantMap {
            {QStringLiteral("name"), app.name},
            {QStringLiteral("path"), app.path},
            {QStringLiteral("icon"), iconUrl(app)},
            {QStringLiteral("listed"), listed},
            {QStringLiteral("choosable"), normalized.has_value() && !listed},
        });
    }
    return apps;
}

void WindowsVpnApps41State::setQuery(const QString &text)
{
    // Lowered here because pickerApps searches lowered names and paths; a query of spaces becomes
    // empty and filters nothing.
    const QString query = text.trimmed().toLower();
    if (query == m_query)
        return;
    m_query = query;
    emit changed();
}

void WindowsVpnApps41State::run(std::function<QCoro::Task<void>()> action)
{
    // A call made while busy is dropped, not queued.
    if (m_busy)
        return;
    m_busy = true;
    m_failed = false;
    emit changed();
    runDetached(runGuarded(std::move(action)), "per-application page");
}

QCoro::Task<void> WindowsVpnApps41State::runGuarded(std::function<QCoro::Task<void>()> action)
{
    // The page may be destroyed while the action is suspended, so members are touched again only
    // if this pointer still holds.
    const QPointer<WindowsVpnApps41State> self(this);
    bool failed = false;
    try {
        co_await action();
    } catch (...) {
        // A throw ends here as m_failed, so the busy flag is released on failure as well as on
        // success.
        failed = true;
    }
    if (!self)
        co_return;
    m_busy = false;
    m_failed = failed;
    emit changed();
}

void WindowsVpnApps41State::load()
{
    if (!m_prefs)
        return;
    run([this] { return loadFilter(); });
}

QCoro::Task<void> WindowsVpnApps41State::loadFilter()
{
    const QPointer<WindowsVpnApps41State> self(this);
    const AppPathRule rule = m_rule;
    WindowsVpnAppFilter filter = co_await m_prefs->getWindowsVpnAppFilter(std::nullopt, rule);
    if (!self)
        co_return;
    m_filter = std::move(filter);
    if (!m_filter->paths.isEmpty())
        requestCatalog(false);
}

void WindowsVpnApps41State::selectMode(int mode)
{
    // Before the first load succeeds there is no filter, and the choice is ignored.
    if (!m_filter || mode == int(m_filter->mode))
        return;
    const auto target = VpnAppFilterMode(mode);
    run([this, target] { return changeMode(target); });
}

QCoro::Task<void> WindowsVpnApps41State::changeMode(VpnAppFilterMode mode)
{
    const QPointer<WindowsVpnApps41State> self(this);
    const AppPathRule rule = m_rule;
    // The target mode's filter is read first and shown only after the mode is stored; if either
    // step throws, the old mode and list stay on screen.
    WindowsVpnAppFilter filter = co_await m_prefs->getWindowsVpnAppFilter(mode, rule);
    co_await m_prefs->setWindowsVpnAppMode(mode);
    if (!self)
        co_return;
    m_filter = std::move(filter);
    if (!m_filter->paths.isEmpty())
        requestCatalog(false);
}

void WindowsVpnApps41State::remove(const QString &path)
{
    if (!m_filter)
        return;
    QStringList rest = m_filter->paths;
    // Matches the exact spelling, so the path must come as rows gave it.
    rest.removeAll(path);
    const VpnAppFilterMode mode = m_filter->mode;
    run([this, mode, rest] { return save(mode, rest); });
}

QCoro::Task<void> WindowsVpnApps41State::save(VpnAppFilterMode mode, QStringList paths)
{
    const QPointer<WindowsVpnApps41State> self(this);
    WindowsVpnAppFilter filter;
    filter.mode = mode;
    filter.paths = WindowsVpnAppFilter::normalize(paths, m_rule);
    // A refused write leaves the list on screen as it was.
    co_await m_prefs->setWindowsVpnAppPaths(filter);
    if (self)
        m_filter = std::move(filter);
}

void WindowsVpnApps41State::openPicker()
{
    if (m_busy || !m_filter || atLimit())
        return;
    // Taken directly rather than through run, because the picker stays open across calls; until
    // finishPicker, loads, mode changes and removals are dropped.
    m_busy = true;
    m_failed = false;
    QStringList selected;
    for (const QString &path : m_filter->paths)
        selected.append(path.toLower());
    m_picker = Picker {.filter = *m_filter, .selected = selected};
    m_query.clear();
    emit changed();
    // Every opening asks for a fresh scan.
    requestCatalog(true);
}

void WindowsVpnApps41State::choose(const QString &path)
{
    if (!m_picker)
        return;
    const std::optional<QString> normalized = normalizedOne(path);
    // A refused or already listed path leaves the picker open.
    if (!normalized || m_picker->selected.contains(normalized->toLower()))
        return;
    finishPicker(normalized);
}

// Without a path this is a cancel: nothing is stored and busy is released here.
void WindowsVpnApps41State::finishPicker(std::optional<QString> path)
{
    if (!m_picker)
        return;
    // Copied out first, since the reset below destroys the picker's filter.
    const WindowsVpnAppFilter opened = m_picker->filter;
    m_picker.reset();
    m_query.clear();
    if (!path) {
        m_busy = false;
        emit changed();
        return;
    }
    emit changed();
    // The picker's operation goes on with the store; busy is still held.
    QStringList chosen = opened.paths;
    chosen.append(*path);
    const VpnAppFilterMode mode = opened.mode;
    // Calls runGuarded directly because run would return at once on the busy flag the picker still
    // holds; runGuarded releases it at the end.
    runDetached(runGuarded([this, mode, chosen] { return save(mode, chosen); }), "per-application page");
}

void WindowsVpnApps41State::requestCatalog(bool refresh)
{
    // Without refresh one request is enough, even if it failed; a refresh always starts another
    // scan.
    if (!m_lister || (m_catalogRequested && !refresh))
        return;
    m_catalogRequested = true;
    m_catalog.reset();
    m_catalogFailed = false;
    // Marks older scans as stale. If scan 1 is still running when the picker starts scan 2, scan
    // 1's late result no longer matches and is discarded.
    const int generation = ++m_catalogGeneration;
    emit changed();
    runDetached(fetchCatalog(generation), "installed applications");
}

QCoro::Task<void> WindowsVpnApps41State::fetchCatalog(int generation)
{
    const QPointer<WindowsVpnApps41State> self(this);
    std::optional<QList<InstalledAppRecord>> apps;
    try {
        apps = co_await m_lister();
    } catch (...) {
        apps.reset();
    }
    if (!self || generation != m_catalogGeneration)
        co_return;
    m_catalog = std::move(apps);
    // An empty list is a successful scan; only a lister that threw leaves no value and counts as
    // failed.
    m_catalogFailed = !m_catalog.has_value();
    emit changed();
}

} // namespace mirvo
