/*
 * Feeds the diagnostics page from a cache of log texts by id. Reads come in two kinds: one of the
 * active tab, started by the timer, a tab change or a new period, and a full one, started by the
 * refresh button, the clear actions and the support archive, which replaces the cache and may add
 * tabs. Both end in setCache, which tells the view to fetch activeText again. Actions run as
 * detached coroutines that check alive() before they show a notice, since the page may close while
 * they wait. Copy and export take the text from rawTextForCurrentTab and pass it through the
 * sanitiser.
 */
#include "features/settings/vpn_logs_page.h"

#include "core/detached_task.h"
#include "core/errors.h"
#include "core/text_util.h"
#include "data/app_preferences.h"
#include "diagnostics/diagnostics_log_clear.h"
#include "diagnostics/log_sanitizer.h"
#include "diagnostics/m_support_bundle.h"
#include "diagnostics/vpn_system_log.h"
#include "features/v41/shell/ui41_host.h"
#include "l10n/bilingual.h"
#include "native/tunnel_channel.h"
#include "platform/desktop_file_save.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

namespace mirvo {

namespace {

const QString kTunnel = QStringLiteral("tunnel");
const QString kAccess = QStringLiteral("xray_access");
const QString kStartup = QStringLiteral("startup");

struct TabNames {
    const char *id;
    const char *english;
    const char *russian;
    const char *fileName;
};

// Two ids can share a file name: "tunnel" and "xray_error" both export as mirvo_tunnel_xray.log,
// so exporting one replaces the other's file in the export folder. Ids that are not in this table
// still work: the title falls back to the id and the file name is built from it.
constexpr TabNames kTabNames[] = {
    {"tunnel", "Tunnel", "Туннель", "mirvo_tunnel_xray.log"},
    {"xray_access", "Data", "Данные", "mirvo_xray_access.log"},
    {"startup", "Startup error", "Ошибка старта", "mirvo_tunnel_startup_error.txt"},
    {"access", "Access", "Доступ", "mirvo_xray_access.log"},
    {"xray_error", "Xray debug", "Xray debug", "mirvo_tunnel_xray.log"},
    {"memory", "Memory profile", "Память NE", "mirvo_tunnel_memory_profile.log"},
    {"ping_timing", "Ping (timing)", "Пинг (тайминг)", "mirvo_ping_timing.log"},
    {"proxy_ping", "Ping (probe)", "Пинг (probe)", "mirvo_proxy_ping_probe.log"},
    {"sniff_errors", "Sniff errors", "Ошибки снифф", "mirvo_sniff_errors.log"},
};

// Returns a pointer into the static table, valid for the whole run, or null for an unknown id;
// callers test for null.
const TabNames *tabNames(const QString &id)
{
    const auto found = std::find_if(std::begin(kTabNames), std::end(kTabNames),
        [&](const TabNames &names) { return id == QLatin1String(names.id); });
    return found == std::end(kTabNames) ? nullptr : found;
}

// If an id occurs twice, the later entry wins.
QMap<QString, QString> entryMap(const QList<TunnelLogEntry> &entries)
{
    QMap<QString, QString> map;
    for (const TunnelLogEntry &entry : entries)
        map.insert(entry.id, entry.text);
    return map;
}

} // namespace

QString vpnLogsTabTitle(const QString &id, bool russian)
{
    const TabNames *names = tabNames(id);
    if (!names)
        return id;
    return QString::fromUtf8(russian ? names->russian : names->english);
}

// An id outside the table, say "foo", gives "mirvo_vpn_foo.txt".
QString vpnLogsShareFileName(const std::optional<QString> &id)
{
    if (!id)
        return QStringLiteral("mirvo_system_app.log");
    if (const TabNames *names = tabNames(*id))
        return QString::fromUtf8(names->fileName);
    return QStringLiteral("mirvo_vpn_") + *id + QStringLiteral(".txt");
}

// Only the startup tab has a hint of its own; other ids, the empty one included, get the tunnel's.
QString vpnLogsEmptyHint(const QString &id, bool russian)
{
    if (id == kStartup) {
        return bilingual(russian, u"(no tunnel startup error — file is empty or VPN has not failed on connect yet)",
            u"(ошибки старта туннеля нет — файл пуст или VPN ещё не падал при подключении)");
    }
    return bilingual(russian, u"(tunnel log empty — enable VPN once; entries appear after traffic flows)",
        u"(журнал туннеля пуст — включите VPN; строки появятся после трафика)");
}

// For the lines "a" and "b", no start error and the tunnel text "c" the result is "a\nb\n\nc". The
// two log texts are trimmed first, so one holding only blanks leaves no gap.
QString vpnLogsTunnelCombinedText(
    const QStringList &systemLines, const QString &startup, const QString &tunnel, bool russian)
{
    QStringList parts;
    if (!systemLines.isEmpty())
        parts.append(systemLines.join(QLatin1Char('\n')));
    for (const QString &text : {startup, tunnel}) {
        const QString trimmed = trimText(text);
        if (!trimmed.isEmpty())
            parts.append(trimmed);
    }
    if (parts.isEmpty())
        return vpnLogsEmptyHint(kTunnel, russian);
    return parts.join(QStringLiteral("\n\n"));
}

// The sizes are compared first, so finding each key of a in b is enough: with equal sizes b cannot
// hold an extra one. {x: "1"} and {y: "1"} differ because the lookup of x fails, even though the
// texts match.
bool vpnLogsMapsEqual(const QMap<QString, QString> &a, const QMap<QString, QString> &b)
{
    if (a.size() != b.size())
        return false;
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        const auto other = b.constFind(it.key());
        if (other == b.cend() || *other != it.value())
            return false;
    }
    return true;
}

namespace {

// The page asks the tunnel the window runs, so the archive's state is the window's; a page shown
// without a shell reads the logs through a facade of its own.
std::shared_ptr<TunnelChannel> shellTunnelOrOwn()
{
    std::shared_ptr<TunnelChannel> tunnel = Ui41Host::instance().tunnel();
    return tunnel ? tunnel : std::make_shared<TunnelChannel>();
}

} // namespace

// The tunnel is shared with the shell, so this page does not end its life by closing.
VpnLogsPageState::VpnLogsPageState(QObject *parent) : VpnLogsPageState(shellTunnelOrOwn(), parent) { }

// The timer is not started here: loadPeriod starts it once the stored period is known. Until then
// refreshOnce brings the first text for the tunnel tab, which is the active one at index 0.
VpnLogsPageState::VpnLogsPageState(std::shared_ptr<TunnelChannel> tunnel, QObject *parent)
    : QObject(parent), m_tunnel(std::move(tunnel)), m_prefs(std::make_unique<AppPreferences>()),
      // Every tab the core's logs can fill is there from the start: the page does not change its
      // tabs under the user when the first full read brings the start-up error's entry.
      m_tabs {kTunnel, kAccess, kStartup}
{
    connect(&m_live, &QTimer::timeout, this, [this] { runDetached(refreshLive(), "the live log refresh"); });
    // The system log's lines are shown in the tunnel tab alone, so the other tabs need no update.
    // They are read live in activeText and are not in the cache.
    connect(&VpnSystemLog::instance(), &VpnSystemLog::linesChanged, this, [this] {
        if (activeId() == kTunnel)
            emit activeTextChanged();
    });
    refreshOnce();
    runDetached(loadPeriod(), "reading the log refresh period");
}

// QPointer is cleared only in QObject's own destructor, which runs after this one. The flag makes
// alive() false from here on, so a coroutine resumed during the teardown does not take the page
// for a living one.
VpnLogsPageState::~VpnLogsPageState()
{
    m_disposed = true;
    m_live.stop();
}

QString VpnLogsPageState::t(const char16_t *english, const char16_t *russianText) const
{
    return bilingual(m_russian, english, russianText);
}

// Titles and empty hints are built from m_russian on each read, so their signals are raised along
// with russianChanged.
void VpnLogsPageState::setRussian(bool russian)
{
    if (russian == m_russian)
        return;
    m_russian = russian;
    emit russianChanged();
    emit tabsChanged();
    emit activeTextChanged();
}

QStringList VpnLogsPageState::tabTitles() const
{
    QStringList titles;
    for (const QString &id : m_tabs)
        titles.append(vpnLogsTabTitle(id, m_russian));
    return titles;
}

// No value when the index lies outside the tab list; comparing that with a log id gives false, so
// callers can test for a tab directly.
std::optional<QString> VpnLogsPageState::activeId() const
{
    if (m_index < 0 || m_index >= m_tabs.size())
        return std::nullopt;
    return m_tabs.at(m_index);
}

void VpnLogsPageState::setCurrentIndex(int index)
{
    // With three tabs, 7 becomes 2 and -1 becomes 0. The inner max keeps the upper bound at 0 for
    // an empty list, since std::clamp needs its low bound not to exceed the high one.
    index = std::clamp(index, 0, std::max(int(m_tabs.size()), 1) - 1);
    if (index == m_index)
        return;
    m_index = index;
    emit currentIndexChanged();
    emit activeTextChanged();
    // The cached text is shown at once and the read follows. Restarting the timer afterwards gives
    // the new tab a full period before its next read.
    refreshOnce();
    syncLivePoll();
}

// The tunnel tab is joined from three sources at each call. Another tab shows its cached text
// untrimmed, or the hint when nothing is left after trimming.
QString VpnLogsPageState::activeText() const
{
    const std::optional<QString> id = activeId();
    if (!id)
        return {};
    if (*id == kTunnel)
        return vpnLogsTunnelCombinedText(VpnSystemLog::instance().lines(), m_cache.value(kStartup),
            m_cache.value(kTunnel), m_russian);
    const QString cached = m_cache.value(*id);
    return trimText(cached).isEmpty() ? vpnLogsEmptyHint(*id, m_russian) : cached;
}

QString VpnLogsPageState::activeEmptyHint() const
{
    return vpnLogsEmptyHint(activeIdText(), m_russian);
}

// Copy and export must not hand out the hint as if it were a log. The tunnel text is therefore
// compared with the hint in the same language, and a match counts as empty.
QString VpnLogsPageState::rawTextForCurrentTab() const
{
    const std::optional<QString> id = activeId();
    if (!id)
        return {};
    if (*id == kTunnel) {
        const QString combined = activeText();
        return combined == vpnLogsEmptyHint(kTunnel, m_russian) ? QString() : combined;
    }
    return trimText(m_cache.value(*id));
}

// The trimmed text is compared, so adding a blank at the end of the search raises no signal.
void VpnLogsPageState::setSearchText(const QString &text)
{
    const QString trimmed = trimText(text);
    if (trimmed == m_search)
        return;
    m_search = trimmed;
    emit searchTextChanged();
}

// 30 gives 3, its place in kPeriods.
int VpnLogsPageState::periodIndex() const
{
    const auto found = std::find(std::begin(kPeriods), std::end(kPeriods), m_period);
    // Anything else shows as 10 s.
    return found == std::end(kPeriods) ? 2 : int(found - std::begin(kPeriods));
}

// Keeps the order of kPeriods, because choosePeriodAt uses the label's index to look up the
// seconds. 0 becomes "Off" and 5 becomes "5 s".
QStringList VpnLogsPageState::periodLabels() const
{
    QStringList labels;
    for (int seconds : kPeriods)
        labels.append(seconds == 0 ? t(u"Off", u"Выкл.") : QString::number(seconds) + t(u" s", u" с"));
    return labels;
}

// The text is stored before the signal because message is also the notify signal of lastMessage.
// The same notice twice in a row is signalled twice.
void VpnLogsPageState::show(const QString &text)
{
    m_lastMessage = text;
    emit message(text);
}

// Signals without comparing, so the refreshes check for a difference before they call it.
void VpnLogsPageState::setCache(QMap<QString, QString> cache)
{
    m_cache = std::move(cache);
    emit activeTextChanged();
}

// Stored seconds pass through the same sanitising as a user's choice before they reach the timer.
QCoro::Task<void> VpnLogsPageState::loadPeriod()
{
    const QPointer<VpnLogsPageState> self(this);
    const int seconds = co_await m_prefs->getLogsLiveRefreshSec();
    if (!alive(self))
        co_return;
    m_period = AppPreferences::sanitizeLogsLiveRefreshSec(seconds);
    emit periodChanged();
    syncLivePoll();
}

// The choice takes effect at once while storing runs detached. A period above 0 also starts a read
// now, so the user does not wait a full period for the first one.
void VpnLogsPageState::choosePeriod(int seconds)
{
    m_period = AppPreferences::sanitizeLogsLiveRefreshSec(seconds);
    emit periodChanged();
    runDetached(m_prefs->setLogsLiveRefreshSec(m_period), "storing the log refresh period");
    syncLivePoll();
    if (m_period > 0)
        runDetached(refreshLive(), "the live log refresh");
}

// An index out of range is ignored, which covers the -1 a view may report for no selection.
void VpnLogsPageState::choosePeriodAt(int index)
{
    if (index >= 0 && index < int(std::size(kPeriods)))
        choosePeriod(kPeriods[index]);
}

// Applies m_period to the timer, so it is called after each change of the period. Stopping first
// also covers 0, which leaves the timer off; 10 gives an interval of 10000 ms.
void VpnLogsPageState::syncLivePoll()
{
    m_live.stop();
    if (m_period <= 0)
        return;
    m_live.setInterval(m_period * 1000);
    m_live.start();
}

void VpnLogsPageState::refreshOnce()
{
    runDetached(refreshInner(true), "reading the active log");
}

QCoro::Task<void> VpnLogsPageState::refreshLive()
{
    // A tick that comes while the last read is still running is dropped rather than queued, so a
    // slow read does not pile up others. A full read covers the active tab anyway.
    if (m_disposed || m_fullRefreshRunning || m_liveRefreshRunning)
        co_return;
    const QPointer<VpnLogsPageState> self(this);
    m_liveRefreshRunning = true;
    try {
        co_await refreshInner(true);
    } catch (...) {
        // A failed read shows the texts the page already has.
    }
    // Reached after a failed read too, because the catch swallows the error; otherwise one failure
    // would end live refreshing for good.
    if (self)
        m_liveRefreshRunning = false;
}

void VpnLogsPageState::refresh()
{
    runDetached(refreshFull(), "the log refresh");
}

// A second call while one is running returns at once without waiting for the first. Callers that
// await it, such as the support archive, then go on before that read has ended.
QCoro::Task<void> VpnLogsPageState::refreshFull()
{
    if (m_disposed || m_fullRefreshRunning)
        co_return;
    const QPointer<VpnLogsPageState> self(this);
    m_fullRefreshRunning = true;
    emit busyChanged();
    // The error is kept until the busy flag is reset, then thrown on to the caller. Leaving the
    // flag set would block later full and live refreshes.
    std::exception_ptr failure;
    try {
        co_await refreshInner(false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive(self)) {
        m_fullRefreshRunning = false;
        emit busyChanged();
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Nothing is written to the cache before the read has returned and the page is known to stand. A
// read that brings no change returns without a signal, so the view is not made to reload the same
// text.
QCoro::Task<void> VpnLogsPageState::refreshInner(bool onlyActiveTab)
{
    const QPointer<VpnLogsPageState> self(this);
    // The reader outlives the page while a read is under way.
    const std::shared_ptr<TunnelChannel> tunnel = m_tunnel;
    if (onlyActiveTab) {
        // Only the newest read of the active tab applies its result.
        const int generation = ++m_generation;
        const std::optional<QString> id = activeId();
        if (!id)
            co_return;
        // The tunnel tab also shows the start error, so it needs two entries and reads the whole
        // set. An entry missing from the read counts as empty text.
        if (*id == kTunnel) {
            const QList<TunnelLogEntry> entries = co_await tunnel->readTunnelDebugLogs();
            // If read 4 is waiting when a tab change starts read 5, read 4 finds 5 in m_generation
            // and drops its result.
            if (!alive(self) || generation != m_generation)
                co_return;
            const QMap<QString, QString> read = entryMap(entries);
            const QString tunnelText = read.value(kTunnel);
            const QString startupText = read.value(kStartup);
            if (tunnelText == m_cache.value(kTunnel) && startupText == m_cache.value(kStartup))
                co_return;
            // The cache is copied and only these ids are replaced, so the texts of the other tabs
            // stay.
            QMap<QString, QString> next = m_cache;
            next.insert(kTunnel, tunnelText);
            next.insert(kStartup, startupText);
            setCache(std::move(next));
            co_return;
        }
        const TunnelLogEntry entry = co_await tunnel->readTunnelDebugLog(*id);
        // The id was taken before the wait, so the text is stored under the tab it was read for.
        if (!alive(self) || generation != m_generation || entry.text == m_cache.value(*id))
            co_return;
        QMap<QString, QString> next = m_cache;
        next.insert(*id, entry.text);
        setCache(std::move(next));
        co_return;
    }
    const QList<TunnelLogEntry> entries = co_await tunnel->readTunnelDebugLogs();
    if (!alive(self))
        co_return;
    QMap<QString, QString> read = entryMap(entries);
    // New ids keep the order of the read, each taken once. With the three starting tabs, a read
    // that also brings "memory" adds it as the fourth.
    QStringList newIds;
    for (const TunnelLogEntry &entry : entries) {
        if (!m_tabs.contains(entry.id) && !newIds.contains(entry.id))
            newIds.append(entry.id);
    }
    if (newIds.isEmpty() && vpnLogsMapsEqual(m_cache, read))
        co_return;
    // The cache is replaced as a whole, so an id missing from this read loses its text but keeps
    // its tab. It is set before tabsChanged, so a new tab has its text when the view first asks
    // for it.
    setCache(std::move(read));
    if (!newIds.isEmpty()) {
        // The tab list only grows; the selected tab stays selected.
        m_tabs = m_tabs + newIds;
        emit tabsChanged();
    }
}

void VpnLogsPageState::copyCurrent()
{
    runDetached(copyCurrentTask(), "copying a log");
}

// The text is taken before the wait, so a tab change meanwhile does not alter what is copied. The
// clipboard is filled even if the page has closed; only the notice needs the page.
QCoro::Task<void> VpnLogsPageState::copyCurrentTask()
{
    const QPointer<VpnLogsPageState> self(this);
    auto sanitizing = LogSanitizer::sanitizeAsync(rawTextForCurrentTab());
    const QString sanitized = co_await sanitizing;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(sanitized);
    if (alive(self))
        show(t(u"Copied to clipboard", u"Скопировано в буфер"));
}

void VpnLogsPageState::shareAsText()
{
    runDetached(exportCurrentTab(), "exporting a log");
}

QCoro::Task<void> VpnLogsPageState::exportCurrentTab()
{
    const QPointer<VpnLogsPageState> self(this);
    const QString text = rawTextForCurrentTab();
    if (text.isEmpty()) {
        show(t(u"Nothing to share — this tab is empty.", u"Нечего отправить — вкладка пуста."));
        co_return;
    }
    // The name and the label are taken before the first wait, like the text, so switching tabs or
    // the language meanwhile cannot pair one log with another's file name.
    const QString fileName = vpnLogsShareFileName(activeId());
    const QString confirm = t(u"Share as file", u"Отправить файлом");
    bool failed = false;
    bool noPicker = false;
    try {
        const QString sanitized = co_await LogSanitizer::sanitizeAsync(text);
        // Into the archives' owner-only folder: a fixed name in the shared temporary folder
        // could be a link planted by another user.
        const QString folder = MSupportBundle::outputFolder();
        if (folder.isEmpty())
            throw StateError(QStringLiteral("No private folder for the export"));
        const QString file = QDir(folder).filePath(fileName);
        QFile::remove(file);
        QFile out(file);
        // Writes are buffered, so a full disk may show only at the flush. Checking it here stops
        // an incomplete file from being copied to the user's folder.
        if (!out.open(QIODevice::WriteOnly) || out.write(sanitized.toUtf8()) < 0 || !out.flush())
            throw StateError(QStringLiteral("Cannot write ") + file + QStringLiteral(": ") + out.errorString());
        out.close();
        const DirectoryPicker picker = m_folders.picker();
        auto copying = saveMadeFileToPickedDirectory(file, confirm, picker);
        const std::optional<QString> copied = co_await copying;
        // No path means nothing was copied, and the export ends without a notice.
        if (!alive(self) || !copied)
            co_return;
        show(t(u"File saved: ", u"Файл сохранён: ") + *copied);
    } catch (const FolderPickerUnavailable &) {
        noPicker = true;
    } catch (...) {
        failed = true;
    }
    if (noPicker && alive(self))
        show(folderPickerUnavailableText(m_russian));
    else if (failed && alive(self))
        show(t(u"Could not open the share sheet.", u"Не удалось открыть меню «Поделиться»."));
}

void VpnLogsPageState::sendSupportBundle()
{
    runDetached(sendSupportBundleTask(), "the support archive");
}

QCoro::Task<void> VpnLogsPageState::sendSupportBundleTask()
{
    // One archive at a time: a second click while one is being built does nothing.
    if (m_archiveRunning || m_disposed)
        co_return;
    const QPointer<VpnLogsPageState> self(this);
    // createZip gets a reference to the tunnel, and this shared pointer keeps the object alive
    // while it runs, even if the page goes.
    const std::shared_ptr<TunnelChannel> tunnel = m_tunnel;
    m_archiveRunning = true;
    emit busyChanged();
    show(t(u"Preparing support archive…", u"Подготовка архива для поддержки…"));
    const QString confirm = t(u"Choose folder", u"Выбрать папку");
    bool failed = false;
    bool noPicker = false;
    try {
        // Brings the page's texts up to date first. An error in this read ends in the catch below,
        // so no archive is made then.
        co_await refreshFull();
        const QString zip = co_await MSupportBundle::createZip(*tunnel);
        // The picker comes from m_folders, a member of the page, so the page must still stand
        // here.
        if (!alive(self))
            co_return;
        const DirectoryPicker picker = m_folders.picker();
        auto copying = saveMadeFileToPickedDirectory(zip, confirm, picker);
        const std::optional<QString> copied = co_await copying;
        if (!alive(self))
            co_return;
        // Without a path there is no notice, but the code still runs on to the reset of
        // m_archiveRunning below.
        if (copied)
            show(t(u"Archive saved: ", u"Архив сохранён: ") + *copied);
    } catch (const FolderPickerUnavailable &) {
        noPicker = true;
    } catch (...) {
        failed = true;
    }
    if (!alive(self))
        co_return;
    if (noPicker)
        show(folderPickerUnavailableText(m_russian));
    else if (failed)
        show(t(u"Could not create the support archive.", u"Не удалось создать архив для поддержки."));
    m_archiveRunning = false;
    emit busyChanged();
}

void VpnLogsPageState::clearTunnel()
{
    runDetached(clearTunnelTask(), "clearing the tunnel logs");
}

// The system log is emptied as well, because the tunnel tab shows its lines together with the
// files. The files are cleared before the refresh, so that the refresh reads their new state.
QCoro::Task<void> VpnLogsPageState::clearTunnelTask()
{
    const QPointer<VpnLogsPageState> self(this);
    const std::shared_ptr<TunnelChannel> tunnel = m_tunnel;
    VpnSystemLog::instance().clear();
    co_await tunnel->clearTunnelDebugLogs();
    if (!alive(self))
        co_return;
    co_await refreshFull();
    if (alive(self))
        show(t(u"Tunnel log files cleared.", u"Файлы журнала туннеля удалены."));
}

void VpnLogsPageState::clearAllLogs()
{
    runDetached(clearAllLogsTask(), "clearing all logs");
}

QCoro::Task<void> VpnLogsPageState::clearAllLogsTask()
{
    const QPointer<VpnLogsPageState> self(this);
    co_await DiagnosticsLogClear::clearAll();
    if (!alive(self))
        co_return;
    // The texts are emptied here before the read, so the old logs leave the page even if the
    // refresh fails or returns early because another is running. The tabs themselves stay.
    QMap<QString, QString> emptied;
    for (const QString &id : m_tabs)
        emptied.insert(id, QString());
    emptied.insert(kStartup, QString());
    setCache(std::move(emptied));
    co_await refreshFull();
    if (alive(self))
        show(t(u"All diagnostic logs cleared.", u"Все журналы диагностики очищены."));
}

} // namespace mirvo
