/*
 * Reads and writes the user's settings as versioned keys of one shared SettingsStore. Setters
 * clamp or normalise what they store, and readers check again or fall back to a default, because
 * the stored value may be absent, out of range or left by an earlier key format. Some readers also
 * write: they convert old values and record that in marker keys, so reading can change the store.
 * The methods are coroutines but await nothing except one another. Wiping and resetting group
 * their changes in one Batch and throw if it cannot be saved.
 */
#include "data/app_preferences.h"

#include "core/json.h"
#include "core/text_util.h"
#include "data/settings_store.h"
#include "domain/tunnel_route_cidr.h"

#include <QUrl>

#include <algorithm>
#include <cmath>

#ifndef MIRVO_DEFAULT_PROBE_URL
// A build can define its own value beforehand. It has to be a string literal, since it is passed
// to QStringLiteral.
#define MIRVO_DEFAULT_PROBE_URL "http://www.gstatic.com/generate_204"
#endif

namespace mirvo {

namespace {

// All access here goes through this one instance. That is why a Batch opened by the wipe or the
// reset also covers what the helpers and setters called inside it write.
SettingsStore &store()
{
    return SettingsStore::instance();
}

// A batch of changes that did not reach the disk, with the store's reason ("settings: disk full
// while writing settings.json").
[[noreturn]] void throwUnsaved()
{
    // The reason is read from the store at this moment, so the call belongs directly after the
    // failed close().
    throw SettingsWriteError(QStringLiteral("Unable to save settings (%1)").arg(store().lastError()));
}

// Takes 64 bits so that the limit is applied before narrowing. With the range 3 to 20, a stored
// 4294967301 gives 20; narrowed first it would wrap to 5 and pass as a valid setting. The lower
// bound must not exceed the upper one, as std::clamp requires.
int clampInt(qint64 value, int lo, int hi)
{
    return int(std::clamp<qint64>(value, lo, hi));
}

// Absent: the default; otherwise clamped.
int readClamped(const QString &key, int fallback, int lo, int hi)
{
    // The fallback is returned unclamped, so callers must pass one inside the range. With fallback
    // 40 and range 28 to 60, an absent key gives 40, a stored 10 gives 28 and a stored 100 gives
    // 60.
    const std::optional<qint64> stored = store().getInt(key);
    return stored ? clampInt(*stored, lo, hi) : fallback;
}

bool readBool(const QString &key, bool fallback)
{
    return store().getBool(key).value_or(fallback);
}

// An empty optional does not compare equal to true, so an absent key counts as false here.
// Settings that are on by default need readBool() with its fallback instead.
bool isTrue(const QString &key)
{
    return store().getBool(key) == true;
}

HomeServerLayoutMode readLayout(const QString &key)
{
    // The names are matched exactly, including case. An absent key, an empty text and an unknown
    // name all end up as the list layout.
    const QString stored = store().getString(key).value_or(QString());
    if (stored == QLatin1String("panels"))
        return HomeServerLayoutMode::panels;
    if (stored == QLatin1String("compact"))
        return HomeServerLayoutMode::compact;
    return HomeServerLayoutMode::list;
}

QMap<QString, bool> readCardMap()
{
    QMap<QString, bool> map;
    const QString stored = store().getString(QStringLiteral("subscription_card_expanded_v1")).value_or(QString());
    if (stored.isEmpty())
        return map;
    // Text that is not a JSON object yields an empty map instead of an error, so a damaged value
    // costs the card states but does not stop the caller.
    const std::optional<Json> root = parseJsonObject(stored);
    if (!root)
        return map;
    // An entry with a value other than a boolean stays in the map as false: {"a":true,"b":1} reads
    // as a on and b off.
    for (auto it = root->begin(); it != root->end(); ++it)
        map.insert(fromStdString(it.key()), it.value().is_boolean() && it.value().get<bool>());
    return map;
}

void writeCardMap(const QMap<QString, bool> &map)
{
    // Starting from an explicit object makes an empty map come out as {} rather than null, which
    // readCardMap() can parse as an object again.
    Json object = Json::object();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object[toStdString(it.key())] = it.value();
    store().setString(QStringLiteral("subscription_card_expanded_v1"), jsonCompact(object));
}

// Trimmed, without empty entries or repeats (case-sensitive), at most 48.
QStringList dedupePackages(const std::optional<QStringList> &list)
{
    QStringList out;
    for (const QString &entry : list.value_or(QStringList())) {
        const QString trimmed = trimText(entry);
        if (!trimmed.isEmpty() && !out.contains(trimmed))
            out.append(trimmed);
        // Tested after each entry, so the list stops growing exactly at 48. Entries keep the order
        // of their first appearance, and whatever follows the 48th accepted one is dropped.
        if (out.size() >= 48)
            break;
    }
    return out;
}

// Each mode has its own list, so switching the mode neither loses nor reuses the packages picked
// for the other one. Any mode but vpnOnlyForSelected maps to the exclude list.
QString packagesKey(VpnAppFilterMode mode)
{
    return mode == VpnAppFilterMode::vpnOnlyForSelected ? QStringLiteral("vpn_bypass_packages_include_only_v2")
                                                        : QStringLiteral("vpn_bypass_packages_exclude_v2");
}

// Moves the single legacy package list into the list of the stored mode, once.
void splitLegacyPackages()
{
    SettingsStore &s = store();
    const QString marker = QStringLiteral("vpn_bypass_packages_split_migrated_v2");
    if (s.getBool(marker) == true)
        return;
    // The old list did not say which mode it belonged to, so the stored mode decides the target
    // key. An empty old list writes nothing and leaves a list already present under the new key as
    // it was.
    const QStringList legacy = dedupePackages(s.getStringList(QStringLiteral("vpn_bypass_packages_v1")));
    if (!legacy.isEmpty())
        s.setStringList(
            packagesKey(VpnAppFilterModeStorage::parseStored(s.getString(QStringLiteral("vpn_app_filter_mode_v1")))),
            legacy);
    // The marker is set after the copy and before the old key goes. Were it set first, an
    // interruption in between would leave the old packages uncopied for good; once it is set, a
    // leftover old key is no longer looked at.
    s.setBool(marker, true);
    s.remove(QStringLiteral("vpn_bypass_packages_v1"));
}

// The Windows counterpart of packagesKey(), with keys of its own because these lists hold
// application paths and not package names. The reset and wipedKeys() spell out the same two keys,
// so a renamed key has to be changed there too.
QString windowsAppsKey(VpnAppFilterMode mode)
{
    return mode == VpnAppFilterMode::vpnOnlyForSelected ? QStringLiteral("windows_vpn_apps_include_v1")
                                                        : QStringLiteral("windows_vpn_apps_exclude_v1");
}

// These four keys describe one selection and belong together. setSelectedServerSlot() writes or
// removes all of them in one call, and the subscription id decides whether the other three mean
// anything.
const QString kSlotId = QStringLiteral("selected_server_subscription_id_v1");
const QString kSlotIndex = QStringLiteral("selected_server_line_index_v1");
const QString kSlotStableKey = QStringLiteral("selected_server_stable_key_v1");
const QString kSlotHostId = QStringLiteral("selected_server_host_id_v1");

} // namespace

// Used when no probe address is stored, and written out as a plain value by the reset.
QString AppPreferences::defaultHttpPingProbeUrl()
{
    return QStringLiteral(MIRVO_DEFAULT_PROBE_URL);
}

// ---- Connection checks and server ping -------------------------------------------------------

QCoro::Task<int> AppPreferences::getPingMaxConcurrency()
{
    const std::optional<qint64> stored = store().getInt(QStringLiteral("ping_max_concurrency_v1"));
    // A value below the range counts as unusable and gives the default, while one above it is cut
    // to the limit: 2 reads as 10, 3 as 3 and 50 as 20. The setter behaves differently at the low
    // end, where it turns 2 into 3.
    if (!stored || *stored < 3)
        co_return 10;
    co_return clampInt(*stored, 3, 20);
}

QCoro::Task<void> AppPreferences::setPingMaxConcurrency(int value)
{
    store().setInt(QStringLiteral("ping_max_concurrency_v1"), clampInt(value, 3, 20));
    co_return;
}

QCoro::Task<int> AppPreferences::getPingProbesPerServer()
{
    const std::optional<qint64> stored = store().getInt(QStringLiteral("ping_probes_per_server_v1"));
    // Outside 1 to 5 the reader returns the default and not the nearest limit, so a stored 9 reads
    // as 3. The setter clamps, so passing 9 to it stores 5.
    co_return stored &&*stored >= 1 && *stored <= 5 ? int(*stored) : 3;
}

QCoro::Task<void> AppPreferences::setPingProbesPerServer(int value)
{
    store().setInt(QStringLiteral("ping_probes_per_server_v1"), clampInt(value, 1, 5));
    co_return;
}

QCoro::Task<int> AppPreferences::getPingTimeoutSeconds()
{
    const std::optional<qint64> stored = store().getInt(QStringLiteral("ping_timeout_seconds_v1"));
    // Same rule as for the probe count: a stored 20 reads as the default 5, whereas the setter
    // would have cut 20 down to 15 before storing it.
    co_return stored &&*stored >= 1 && *stored <= 15 ? int(*stored) : 5;
}

QCoro::Task<void> AppPreferences::setPingTimeoutSeconds(int value)
{
    store().setInt(QStringLiteral("ping_timeout_seconds_v1"), clampInt(value, 1, 15));
    co_return;
}

QCoro::Task<int> AppPreferences::getVpnConnectionCheckIntervalSec()
{
    const QString key = QStringLiteral("vpn_connection_check_interval_sec_v1");
    const std::optional<qint64> stored = store().getInt(key);
    if (!stored)
        co_return 5;
    if (*stored == 3) {
        // 3 s was the old default and probed too often.
        store().setInt(key, 5);
        co_return 5;
    }
    co_return clampInt(*stored, 0, 60);
}

QCoro::Task<void> AppPreferences::setVpnConnectionCheckIntervalSec(int value)
{
    store().setInt(QStringLiteral("vpn_connection_check_interval_sec_v1"), clampInt(value, 0, 60));
    co_return;
}

// Turns typed text into the one form that is stored, or returns nullopt if it cannot serve as a
// probe address. The scheme must end up as http or https and there must be a host; the result is
// put together again from its checked parts.
std::optional<QString> AppPreferences::normalizeHttpPingProbeUrl(const QString &text)
{
    QString trimmed = trimText(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    // Text without "://" is taken as an http address. Without the prefix, QUrl would read the host
    // in "host:8080" as a scheme and find no host at all.
    if (!trimmed.contains(QLatin1String("://")))
        trimmed.prepend(QLatin1String("http://"));
    // Strict mode rejects malformed text, where the tolerant default would try to repair it. The
    // host is tested separately because a URL can be valid without having one.
    const QUrl parsed(trimmed, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return std::nullopt;
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;

    // Only scheme, host, port, path and query are copied, which drops a user name, a password and
    // a fragment. For example "user@host#top" becomes the http address of host with the path "/".
    QUrl out;
    out.setScheme(scheme);
    out.setHost(parsed.host());
    // QUrl reports -1 when no port was written, and that must not be passed on as a port number. A
    // port that was written stays, even if it is the usual one for the scheme.
    if (parsed.port() != -1)
        out.setPort(parsed.port());
    // Path and query are taken fully encoded and set in strict mode, so an escaped character such
    // as %2F stays escaped and does not turn into a path separator.
    const QString path = parsed.path(QUrl::FullyEncoded);
    out.setPath(path.isEmpty() ? QStringLiteral("/") : path, QUrl::StrictMode);
    if (parsed.hasQuery())
        out.setQuery(parsed.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return out.toString(QUrl::FullyEncoded);
}

QCoro::Task<QString> AppPreferences::getHttpPingProbeUrl()
{
    // The stored text is trimmed but not normalised again; that was done by the setter. Blank text
    // counts as not set.
    const QString stored = trimText(store().getString(QStringLiteral("http_ping_probe_url_v1")).value_or(QString()));
    co_return stored.isEmpty() ? defaultHttpPingProbeUrl() : stored;
}

QCoro::Task<bool> AppPreferences::setHttpPingProbeUrl(QString text)
{
    const QString key = QStringLiteral("http_ping_probe_url_v1");
    // Blank input is a valid request to go back to the default, so it removes the key and reports
    // success. Text that cannot be normalised returns false further down and leaves the previous
    // address in place.
    if (trimText(text).isEmpty()) {
        store().remove(key);
        co_return true;
    }
    const std::optional<QString> normalized = normalizeHttpPingProbeUrl(text);
    if (!normalized)
        co_return false;
    store().setString(key, *normalized);
    co_return true;
}

// Lets through just the listed intervals and replaces anything else with 10. Values are not
// rounded to a neighbour: 7 and 45 both give 10. Reader and setter share this function, so a new
// choice has to be added here.
int AppPreferences::sanitizeLogsLiveRefreshSec(int seconds)
{
    switch (seconds) {
    case 0:
    case 5:
    case 10:
    case 30:
    case 60:
        return seconds;
    default:
        return 10;
    }
}

QCoro::Task<int> AppPreferences::getLogsLiveRefreshSec()
{
    const std::optional<qint64> stored = store().getInt(QStringLiteral("logs_live_refresh_sec_v1"));
    if (!stored)
        co_return 10;
    // The limits -1 and 61 lie just outside the accepted values, so anything too small or too
    // large still falls through to the default 10. A plain cast would wrap 4294967301 to the
    // accepted 5, and clamping to 0 and 60 would turn 500 into 60.
    co_return sanitizeLogsLiveRefreshSec(int(std::clamp<qint64>(*stored, -1, 61)));
}

QCoro::Task<void> AppPreferences::setLogsLiveRefreshSec(int value)
{
    store().setInt(QStringLiteral("logs_live_refresh_sec_v1"), sanitizeLogsLiveRefreshSec(value));
    co_return;
}

QCoro::Task<void> AppPreferences::setServerPingMode(ServerPingMode mode)
{
    // The enumerator's number is what gets stored, so renumbering the enum would change the
    // meaning of settings already saved.
    store().setInt(QStringLiteral("server_ping_mode_v1"), static_cast<int>(mode));
    co_return;
}

QCoro::Task<void> AppPreferences::setVpnAfterStartHealthcheckSec(int value)
{
    store().setInt(QStringLiteral("vpn_after_start_healthcheck_sec_v1"), clampInt(value, 5, 30));
    co_return;
}

// ---- Core tuning -----------------------------------------------------------------------------

QCoro::Task<int> AppPreferences::getXrayGoMemLimitMb()
{
    // The range 28 to 60 is repeated in the setter and the default 40 in the reset, so a change
    // has to be made in all those places. The two settings after this one follow the same pattern
    // with their own numbers.
    co_return readClamped(QStringLiteral("xray_go_mem_limit_mb_v1"), 40, 28, 60);
}

QCoro::Task<void> AppPreferences::setXrayGoMemLimitMb(int value)
{
    store().setInt(QStringLiteral("xray_go_mem_limit_mb_v1"), clampInt(value, 28, 60));
    co_return;
}

QCoro::Task<int> AppPreferences::getXrayGoGcPercent()
{
    co_return readClamped(QStringLiteral("xray_go_gc_percent_v1"), 20, 10, 100);
}

QCoro::Task<void> AppPreferences::setXrayGoGcPercent(int value)
{
    store().setInt(QStringLiteral("xray_go_gc_percent_v1"), clampInt(value, 10, 100));
    co_return;
}

QCoro::Task<int> AppPreferences::getXrayGcTickerSec()
{
    co_return readClamped(QStringLiteral("xray_gc_ticker_sec_v1"), 30, 5, 120);
}

QCoro::Task<void> AppPreferences::setXrayGcTickerSec(int value)
{
    store().setInt(QStringLiteral("xray_gc_ticker_sec_v1"), clampInt(value, 5, 120));
    co_return;
}

QCoro::Task<int> AppPreferences::getXrayTcpMaxInFlight()
{
    // A stored 128 is replaced by 96 as long as the shared marker is unset; once the marker is
    // set, 128 is an ordinary value within 64 to 512. If the UDP reader converted its own value
    // first, it would set the marker and a TCP value of 128 would stay.
    const QString key = QStringLiteral("xray_tcp_max_in_flight_v1");
    const std::optional<qint64> stored = store().getInt(key);
    if (!stored)
        co_return 96;
    // The marker is left for the UDP reader, which always runs after this one.
    if (*stored == 128 && !isTrue(QStringLiteral("xray_tun_limits_migrated_v1"))) {
        store().setInt(key, 96);
        co_return 96;
    }
    co_return clampInt(*stored, 64, 512);
}

QCoro::Task<void> AppPreferences::setXrayTcpMaxInFlight()
{
    // Takes no value and puts back 96. It sets the marker that the UDP reader also tests, so after
    // this call alone a stored UDP value of 128 is no longer converted; the reset therefore calls
    // setXrayUdpMaxConns() as well.
    store().setBool(QStringLiteral("xray_tun_limits_migrated_v1"), true);
    store().setInt(QStringLiteral("xray_tcp_max_in_flight_v1"), 96);
    co_return;
}

QCoro::Task<int> AppPreferences::getXrayUdpMaxConns()
{
    // Two old values lead to 192, each under its own marker: 128 under the one shared with TCP,
    // and 96 under a later one. With both markers set, 128 and 96 are returned as they are, since
    // the clamp allows 32 to 512.
    const QString key = QStringLiteral("xray_udp_max_conns_v1");
    const std::optional<qint64> stored = store().getInt(key);
    if (!stored)
        co_return 192;
    if (*stored == 128 && !isTrue(QStringLiteral("xray_tun_limits_migrated_v1"))) {
        store().setBool(QStringLiteral("xray_tun_limits_migrated_v1"), true);
        store().setInt(key, 192);
        co_return 192;
    }
    if (*stored == 96 && !isTrue(QStringLiteral("xray_udp_max_conns_migrated_v2"))) {
        // The marker makes this a one-time step, so a 96 stored afterwards is respected.
        store().setBool(QStringLiteral("xray_udp_max_conns_migrated_v2"), true);
        store().setInt(key, 192);
        co_return 192;
    }
    co_return clampInt(*stored, 32, 512);
}

QCoro::Task<void> AppPreferences::setXrayUdpMaxConns()
{
    // Both markers are set along with the value, so neither conversion in the reader can apply to
    // anything stored later.
    store().setBool(QStringLiteral("xray_tun_limits_migrated_v1"), true);
    store().setBool(QStringLiteral("xray_udp_max_conns_migrated_v2"), true);
    store().setInt(QStringLiteral("xray_udp_max_conns_v1"), 192);
    co_return;
}

QCoro::Task<int> AppPreferences::getXrayTunConnIdleSec()
{
    const QString key = QStringLiteral("xray_tun_conn_idle_sec_v1");
    // Both 600 and 300 are converted to 180, but 600 sets both markers while 300 sets just the v3
    // one. So after a 600 was converted, a later 300 is kept; after a 300 was converted, a later
    // 600 is still converted once.
    const std::optional<qint64> stored = store().getInt(key);
    if (!stored)
        co_return 180;
    if (*stored == 600 && !isTrue(QStringLiteral("xray_tun_conn_idle_migrated_v2"))) {
        store().setBool(QStringLiteral("xray_tun_conn_idle_migrated_v2"), true);
        store().setBool(QStringLiteral("xray_tun_conn_idle_migrated_v3"), true);
        store().setInt(key, 180);
        co_return 180;
    }
    if (*stored == 300 && !isTrue(QStringLiteral("xray_tun_conn_idle_migrated_v3"))) {
        store().setBool(QStringLiteral("xray_tun_conn_idle_migrated_v3"), true);
        store().setInt(key, 180);
        co_return 180;
    }
    // Once the markers are set, 600 is an ordinary value again and also the upper limit. A stored
    // 900 does not match the conversions above and comes out as 600.
    co_return clampInt(*stored, 60, 600);
}

QCoro::Task<void> AppPreferences::setXrayTunConnIdleSec()
{
    // Marks both conversions as done before storing the default, so the reader will not rewrite a
    // value of 300 or 600 stored later.
    store().setBool(QStringLiteral("xray_tun_conn_idle_migrated_v2"), true);
    store().setBool(QStringLiteral("xray_tun_conn_idle_migrated_v3"), true);
    store().setInt(QStringLiteral("xray_tun_conn_idle_sec_v1"), 180);
    co_return;
}

QCoro::Task<int> AppPreferences::getMemoryProtectionMarginPercent()
{
    co_return readClamped(QStringLiteral("memory_protection_margin_percent_v1"), 5, 0, 15);
}

QCoro::Task<void> AppPreferences::setMemoryProtectionMarginPercent(int value)
{
    store().setInt(QStringLiteral("memory_protection_margin_percent_v1"), clampInt(value, 0, 15));
    co_return;
}

QCoro::Task<XrayMuxPolicy> AppPreferences::getXrayMuxPolicy()
{
    // An absent key and any number other than 1 or 2 mean that the profile decides. The setter
    // stores the enumerator's number, so off and on have to keep the values 1 and 2 for this to
    // read back what was saved.
    const std::optional<qint64> stored = store().getInt(QStringLiteral("xray_mux_policy_v1"));
    if (stored == 1)
        co_return XrayMuxPolicy::off;
    if (stored == 2)
        co_return XrayMuxPolicy::on;
    co_return XrayMuxPolicy::fromProfile;
}

QCoro::Task<void> AppPreferences::setXrayMuxPolicy(XrayMuxPolicy policy)
{
    store().setInt(QStringLiteral("xray_mux_policy_v1"), static_cast<int>(policy));
    co_return;
}

QCoro::Task<QString> AppPreferences::getXrayMuxConfigJson()
{
    // An empty result stands for no configuration. The text is merely trimmed; neither the reader
    // nor the setter checks that it parses as JSON.
    co_return trimText(store().getString(QStringLiteral("xray_mux_config_json_v1")).value_or(QString()));
}

QCoro::Task<void> AppPreferences::setXrayMuxConfigJson(QString json)
{
    const QString key = QStringLiteral("xray_mux_config_json_v1");
    const QString trimmed = trimText(json);
    // Blank text removes the key, which reads back the same as never having been set.
    if (trimmed.isEmpty())
        store().remove(key);
    else
        store().setString(key, trimmed);
    co_return;
}

// ---- Appearance and window behaviour -------------------------------------------------------

QCoro::Task<ThemeMode> AppPreferences::getThemeMode()
{
    const QString stored = store().getString(QStringLiteral("app_theme_mode_v1")).value_or(QString());
    // An absent key is looked up as an empty name. A name that themeModeFromName() does not
    // recognise follows the system.
    co_return themeModeFromName(stored).value_or(ThemeMode::system);
}

QCoro::Task<void> AppPreferences::setThemeMode(ThemeMode mode)
{
    store().setString(QStringLiteral("app_theme_mode_v1"), themeModeName(mode));
    co_return;
}

QCoro::Task<std::optional<QString>> AppPreferences::getAppLocale()
{
    co_return store().getString(QStringLiteral("app_locale_v1"));
}

QCoro::Task<void> AppPreferences::setAppLocale(std::optional<QString> code)
{
    const QString key = QStringLiteral("app_locale_v1");
    // A blank code is treated like none and removes the key, so getAppLocale() then returns
    // nullopt and its caller can tell that no language was chosen.
    if (code && !trimText(*code).isEmpty())
        store().setString(key, *code);
    else
        store().remove(key);
    co_return;
}

QCoro::Task<HomeServerLayoutMode> AppPreferences::getHomeServerLayoutWindows()
{
    co_return readLayout(QStringLiteral("home_server_layout_windows_v1"));
}

QCoro::Task<void> AppPreferences::setHomeServerLayoutWindows(HomeServerLayoutMode mode)
{
    store().setString(QStringLiteral("home_server_layout_windows_v1"), homeServerLayoutName(mode));
    co_return;
}

QCoro::Task<HomeServerLayoutMode> AppPreferences::getHomeServerLayoutMobile()
{
    co_return readLayout(QStringLiteral("home_server_layout_mobile_v1"));
}

QCoro::Task<void> AppPreferences::setHomeServerLayoutMobile()
{
    // Takes no mode: it can just put back the list layout, though the reader still accepts the
    // other stored names.
    store().setString(QStringLiteral("home_server_layout_mobile_v1"), homeServerLayoutName(HomeServerLayoutMode::list));
    co_return;
}

QCoro::Task<bool> AppPreferences::getWindowsExitOnClose()
{
    co_return readBool(QStringLiteral("windows_exit_on_close_v1"), false);
}

QCoro::Task<void> AppPreferences::setWindowsExitOnClose(bool value)
{
    store().setBool(QStringLiteral("windows_exit_on_close_v1"), value);
    co_return;
}

QCoro::Task<bool> AppPreferences::getWindowsTrayShowUptime()
{
    co_return readBool(QStringLiteral("windows_tray_show_uptime_v1"), true);
}

QCoro::Task<void> AppPreferences::setWindowsTrayShowUptime()
{
    // Like setWindowsTrayShowServer() below, this takes no value and stores the default true; a
    // false stored earlier is still honoured by the reader until then.
    store().setBool(QStringLiteral("windows_tray_show_uptime_v1"), true);
    co_return;
}

QCoro::Task<bool> AppPreferences::getWindowsTrayShowServer()
{
    co_return readBool(QStringLiteral("windows_tray_show_server_v1"), true);
}

QCoro::Task<void> AppPreferences::setWindowsTrayShowServer()
{
    store().setBool(QStringLiteral("windows_tray_show_server_v1"), true);
    co_return;
}

QCoro::Task<bool> AppPreferences::getWindowAlwaysOnTop()
{
    co_return readBool(QStringLiteral("window_always_on_top_v1"), false);
}

QCoro::Task<void> AppPreferences::setWindowAlwaysOnTop(bool value)
{
    store().setBool(QStringLiteral("window_always_on_top_v1"), value);
    co_return;
}

QCoro::Task<TapHapticsMode> AppPreferences::getButtonTapEffect()
{
    // An absent key is passed on as an empty string, so tapHapticsModeFromWire() and not this
    // method picks the fallback. The banner style below is read in the same way.
    co_return tapHapticsModeFromWire(store().getString(QStringLiteral("button_tap_effect_v1")).value_or(QString()));
}

QCoro::Task<void> AppPreferences::setButtonTapEffect(TapHapticsMode mode)
{
    store().setString(QStringLiteral("button_tap_effect_v1"), tapHapticsModeToWire(mode));
    co_return;
}

QCoro::Task<bool> AppPreferences::getVpnConnectEffect()
{
    co_return readBool(QStringLiteral("vpn_connect_effect_v1"), true);
}

QCoro::Task<void> AppPreferences::setVpnConnectEffect(bool value)
{
    store().setBool(QStringLiteral("vpn_connect_effect_v1"), value);
    co_return;
}

QCoro::Task<bool> AppPreferences::getSupportMessageEffect()
{
    co_return readBool(QStringLiteral("support_message_effect_v1"), true);
}

QCoro::Task<void> AppPreferences::setSupportMessageEffect(bool value)
{
    store().setBool(QStringLiteral("support_message_effect_v1"), value);
    co_return;
}

QCoro::Task<bool> AppPreferences::getShowTunnelRam()
{
    co_return readBool(QStringLiteral("show_tunnel_ram_v1"), true);
}

QCoro::Task<void> AppPreferences::setShowTunnelRam(bool value)
{
    store().setBool(QStringLiteral("show_tunnel_ram_v1"), value);
    co_return;
}

QCoro::Task<AppUserBannerStyle> AppPreferences::getAppUserBannerStyle()
{
    co_return appUserBannerStyleFromWire(
        store().getString(QStringLiteral("app_user_banner_style_v1")).value_or(QString()));
}

QCoro::Task<void> AppPreferences::setAppUserBannerStyle(AppUserBannerStyle style)
{
    store().setString(QStringLiteral("app_user_banner_style_v1"), appUserBannerStyleWire(style));
    co_return;
}

QCoro::Task<SmartVpnButtonMode> AppPreferences::getSmartVpnButtonMode()
{
    const QString key = QStringLiteral("smart_vpn_button_mode_v1");
    if (store().contains(key))
        co_return SmartVpnButtonModeStorage::fromStorage(*store().getString(key));
    // The older boolean is consulted just when the new key is absent: true becomes auto_, false
    // becomes regular, and with neither key the result is semiAuto. The old key is not removed,
    // but once the setter has written the new one it no longer has any effect.
    if (const std::optional<bool> legacy = store().getBool(QStringLiteral("smart_vpn_button_v1")))
        co_return *legacy ? SmartVpnButtonMode::auto_ : SmartVpnButtonMode::regular;
    co_return SmartVpnButtonMode::semiAuto;
}

QCoro::Task<void> AppPreferences::setSmartVpnButtonMode(SmartVpnButtonMode mode)
{
    store().setString(QStringLiteral("smart_vpn_button_mode_v1"), SmartVpnButtonModeStorage::toStorage(mode));
    co_return;
}

QCoro::Task<VpnButtonStyle> AppPreferences::getVpnButtonStyle()
{
    // The result is fixed whatever the store holds. The setter still writes the matching name
    // under its key.
    co_return VpnButtonStyle::dashboard;
}

QCoro::Task<void> AppPreferences::setVpnButtonStyle()
{
    store().setString(QStringLiteral("vpn_button_style_v1"), QStringLiteral("dashboard"));
    co_return;
}

QCoro::Task<double> AppPreferences::getVpnToggleTrackFraction()
{
    const std::optional<double> stored = store().getDouble(QStringLiteral("vpn_toggle_track_fraction_v1"));
    // NaN has to be caught before the clamp: its comparisons are all false, so std::clamp would
    // hand it back. Other values are cut to the range, 1.5 to 1.0 and -0.2 to 0.0.
    if (!stored || std::isnan(*stored))
        co_return 0.0;
    co_return std::clamp(*stored, 0.0, 1.0);
}

QCoro::Task<void> AppPreferences::setVpnToggleTrackFraction(double value)
{
    // The same NaN rule applies when storing, so a bad position from the caller is saved as 0.0.
    store().setDouble(
        QStringLiteral("vpn_toggle_track_fraction_v1"), std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0));
    co_return;
}

QCoro::Task<LampConfig> AppPreferences::getLampConfig()
{
    const std::optional<QString> stored = store().getString(QStringLiteral("lamp_config_json_v1"));
    // Text that cannot be parsed gives a default-constructed configuration, the same as an absent
    // key does.
    co_return LampConfig::tryParseDemoJson(stored).value_or(LampConfig());
}

QCoro::Task<void> AppPreferences::setLampConfig(LampConfig config)
{
    store().setString(QStringLiteral("lamp_config_json_v1"), jsonCompact(config.toMap()));
    co_return;
}

// ---- Server selection and screen state ------------------------------------------------------

QCoro::Task<SelectedServerSlot> AppPreferences::getSelectedServerSlot()
{
    SelectedServerSlot slot;
    const std::optional<QString> id = store().getString(kSlotId);
    // Without a subscription id the remaining keys are not even read, and the caller gets an empty
    // slot.
    if (!id || id->isEmpty())
        co_return slot;
    slot.subscriptionId = *id;
    // The index counts from 0 and the host id from 1. A value below that leaves its field unset
    // instead of being raised to the limit, so -1 does not turn into the first line. Values beyond
    // the int range are cut to INT_MAX.
    if (const std::optional<qint64> index = store().getInt(kSlotIndex); index && *index >= 0)
        slot.index = clampInt(*index, 0, INT_MAX);
    if (const std::optional<QString> key = store().getString(kSlotStableKey); key && !key->isEmpty())
        slot.stableKey = *key;
    if (const std::optional<qint64> hostId = store().getInt(kSlotHostId); hostId && *hostId >= 1)
        slot.hostId = clampInt(*hostId, 1, INT_MAX);
    co_return slot;
}

QCoro::Task<void> AppPreferences::setSelectedServerSlot(
    std::optional<QString> subscriptionId, SelectedServerSlotFields fields)
{
    SettingsStore &s = store();
    // No id means no selection, so the dependent keys go as well and the given fields are ignored.
    if (!subscriptionId || subscriptionId->isEmpty()) {
        s.remove(kSlotId);
        s.remove(kSlotIndex);
        s.remove(kSlotStableKey);
        s.remove(kSlotHostId);
        co_return;
    }
    s.setString(kSlotId, *subscriptionId);
    // A field that is absent or invalid removes its key instead of leaving the old value.
    // Otherwise the new subscription would be combined with the index, key or host of the server
    // selected before.
    if (fields.index && *fields.index >= 0)
        s.setInt(kSlotIndex, *fields.index);
    else
        s.remove(kSlotIndex);
    if (fields.stableKey && !fields.stableKey->isEmpty())
        s.setString(kSlotStableKey, *fields.stableKey);
    else
        s.remove(kSlotStableKey);
    if (fields.hostId && *fields.hostId > 0)
        s.setInt(kSlotHostId, *fields.hostId);
    else
        s.remove(kSlotHostId);
}

QCoro::Task<QMap<QString, QString>> AppPreferences::getAuto41LastWorking()
{
    QMap<QString, QString> map;
    const QString reg = store().getString(QStringLiteral("auto41_last_working_reg_v1")).value_or(QString());
    const QString lte = store().getString(QStringLiteral("auto41_last_working_lte_v1")).value_or(QString());
    // A pool without a stored key is left out of the map, so a caller has to allow for either
    // entry being absent.
    if (!reg.isEmpty())
        map.insert(QStringLiteral("REG"), reg);
    if (!lte.isEmpty())
        map.insert(QStringLiteral("LTE"), lte);
    co_return map;
}

QCoro::Task<void> AppPreferences::setAuto41LastWorking(QString pool, QString key)
{
    // Any pool name other than exactly "LTE" is stored as REG. An empty key is stored as it is and
    // then reads as no entry.
    store().setString(pool == QLatin1String("LTE") ? QStringLiteral("auto41_last_working_lte_v1")
                                                   : QStringLiteral("auto41_last_working_reg_v1"),
        key);
    co_return;
}

QCoro::Task<std::optional<QString>> AppPreferences::getUi41PendingCurrentSub()
{
    const std::optional<QString> stored = store().getString(QStringLiteral("ui41_pending_current_sub_v1"));
    // Empty text is reported as nullopt, so callers have a single case to test for. The setter
    // matches this by removing the key for an empty id.
    if (!stored || stored->isEmpty())
        co_return std::nullopt;
    co_return stored;
}

QCoro::Task<void> AppPreferences::setUi41PendingCurrentSub(std::optional<QString> subscriptionId)
{
    const QString key = QStringLiteral("ui41_pending_current_sub_v1");
    if (subscriptionId && !subscriptionId->isEmpty())
        store().setString(key, *subscriptionId);
    else
        store().remove(key);
    co_return;
}

QCoro::Task<std::optional<bool>> AppPreferences::getUi41Enabled()
{
    // Returned as an optional so that the caller can tell a setting that was never made from one
    // switched off.
    co_return store().getBool(QStringLiteral("ui41_enabled_v1"));
}

QCoro::Task<void> AppPreferences::setUi41Enabled(bool value)
{
    store().setBool(QStringLiteral("ui41_enabled_v1"), value);
    co_return;
}

QCoro::Task<bool> AppPreferences::getUi41ModeMigrated()
{
    // Either marker counts as done. The setter writes just the v2 marker, while the v1 marker is
    // still honoured where it exists; to make the switch run again, both have to be removed, as
    // the reset does.
    if (isTrue(QStringLiteral("ui41_mode_default_auto_v2")))
        co_return true;
    co_return readBool(QStringLiteral("ui41_auto_migrated_v1"), false);
}

QCoro::Task<void> AppPreferences::setUi41ModeMigrated()
{
    store().setBool(QStringLiteral("ui41_mode_default_auto_v2"), true);
    co_return;
}

QCoro::Task<QMap<QString, bool>> AppPreferences::getSubscriptionCardExpandedMap()
{
    co_return readCardMap();
}

QCoro::Task<void> AppPreferences::setSubscriptionCardExpandedMap(QMap<QString, bool> map)
{
    writeCardMap(map);
    co_return;
}

QCoro::Task<void> AppPreferences::putSubscriptionCardExpanded(QString subscriptionId, bool expanded)
{
    // The states of all cards share one JSON value, so one card is changed by reading the whole
    // map, editing it and writing it back. Nothing is awaited in between, so no other coroutine on
    // this thread can slip in a change that would be lost.
    QMap<QString, bool> map = readCardMap();
    map.insert(subscriptionId, expanded);
    writeCardMap(map);
    co_return;
}

QCoro::Task<void> AppPreferences::removeSubscriptionCardExpanded(QString subscriptionId)
{
    QMap<QString, bool> map = readCardMap();
    // Nothing is written if the id had no entry, which spares the store a needless change.
    if (map.remove(subscriptionId) > 0)
        writeCardMap(map);
    co_return;
}

QCoro::Task<bool> AppPreferences::isGeoDegradedForSubscription(QString subscriptionId)
{
    // The trimmed id becomes part of the key, and the setter trims in the same way, so both reach
    // the same entry. A blank id is refused, since it would make the bare prefix a key shared by
    // no real subscription.
    const QString id = trimText(subscriptionId);
    if (id.isEmpty())
        co_return false;
    co_return readBool(QStringLiteral("geo_degraded_sub_v1_") + id, false);
}

QCoro::Task<void> AppPreferences::setGeoDegradedForSubscription(QString subscriptionId)
{
    const QString id = trimText(subscriptionId);
    if (!id.isEmpty())
        store().setBool(QStringLiteral("geo_degraded_sub_v1_") + id, true);
    co_return;
}

// ---- Account, consent and developer keys ----------------------------------------------------

QCoro::Task<bool> AppPreferences::getAccountExplicitLogout()
{
    co_return readBool(QStringLiteral("account_explicit_logout_v1"), false);
}

QCoro::Task<void> AppPreferences::setAccountExplicitLogout(bool value)
{
    const QString key = QStringLiteral("account_explicit_logout_v1");
    // The flag is kept just while it is true. Removing the key reads the same as false, because
    // that is the reader's fallback.
    if (value)
        store().setBool(key, true);
    else
        store().remove(key);
    co_return;
}

QCoro::Task<bool> AppPreferences::getVpnProminentDisclosureAccepted()
{
    co_return isTrue(QStringLiteral("vpn_prominent_disclosure_accepted_v2"));
}

QCoro::Task<void> AppPreferences::setVpnProminentDisclosureAccepted()
{
    store().setBool(QStringLiteral("vpn_prominent_disclosure_accepted_v2"), true);
    co_return;
}

QCoro::Task<std::optional<QString>> AppPreferences::getDevUserAgentOverride()
{
    const QString stored
        = trimText(store().getString(QStringLiteral("dev_user_agent_override_v1")).value_or(QString()));
    // A blank override counts as none, so the caller gets nullopt and not an empty user agent. The
    // setter trims too and removes the key for blank text.
    if (stored.isEmpty())
        co_return std::nullopt;
    co_return stored;
}

QCoro::Task<void> AppPreferences::setDevUserAgentOverride(std::optional<QString> value)
{
    const QString key = QStringLiteral("dev_user_agent_override_v1");
    const QString trimmed = value ? trimText(*value) : QString();
    if (trimmed.isEmpty())
        store().remove(key);
    else
        store().setString(key, trimmed);
    co_return;
}

QCoro::Task<bool> AppPreferences::getDevShowProtocolInfoEnabled()
{
    co_return readBool(QStringLiteral("dev_show_protocol_info_v1"), false);
}

QCoro::Task<void> AppPreferences::setDevShowProtocolInfoEnabled(bool value)
{
    store().setBool(QStringLiteral("dev_show_protocol_info_v1"), value);
    co_return;
}

QCoro::Task<bool> AppPreferences::getDevExtendedServerInfoEnabled()
{
    co_return readBool(QStringLiteral("dev_extended_server_info_v1"), false);
}

QCoro::Task<void> AppPreferences::setDevExtendedServerInfoEnabled(bool value)
{
    store().setBool(QStringLiteral("dev_extended_server_info_v1"), value);
    co_return;
}

// ---- Per-application routing -------------------------------------------------------------------

QCoro::Task<WindowsVpnAppFilter> AppPreferences::getWindowsVpnAppFilter(std::optional<VpnAppFilterMode> mode, AppPathRule rule)
{
    WindowsVpnAppFilter filter;
    // A given mode takes precedence over the stored one, which lets a caller look at the list of
    // the other mode without switching to it. The mode also selects the key that the paths come
    // from.
    filter.mode = mode
        ? *mode
        : VpnAppFilterModeStorage::parseStored(store().getString(QStringLiteral("windows_vpn_app_filter_mode_v1")));
    // The paths are normalised at each read with the caller's rule, so the result can differ from
    // the stored list and depends on the rule passed.
    filter.paths
        = WindowsVpnAppFilter::normalize(store().getStringList(windowsAppsKey(filter.mode)).value_or(QStringList()), rule);
    co_return filter;
}

QCoro::Task<void> AppPreferences::setWindowsVpnAppPaths(WindowsVpnAppFilter filter)
{
    // Saves the list under the key of the filter's own mode and does not touch the stored mode,
    // which has its own setter. A failed save is thrown to the caller.
    if (!store().setStringList(windowsAppsKey(filter.mode), filter.paths))
        throw SettingsWriteError(QStringLiteral("Unable to save Windows VPN app paths"));
    co_return;
}

QCoro::Task<void> AppPreferences::setWindowsVpnAppMode(VpnAppFilterMode mode)
{
    // Changes just the active mode. Both path lists stay stored, so switching back brings the
    // earlier one into use again.
    if (!store().setString(QStringLiteral("windows_vpn_app_filter_mode_v1"), VpnAppFilterModeStorage::storedForm(mode)))
        throw SettingsWriteError(QStringLiteral("Unable to save Windows VPN app mode"));
    co_return;
}

QCoro::Task<VpnAppFilterMode> AppPreferences::getVpnAppFilterMode()
{
    co_return VpnAppFilterModeStorage::parseStored(store().getString(QStringLiteral("vpn_app_filter_mode_v1")));
}

QCoro::Task<void> AppPreferences::setVpnAppFilterMode(VpnAppFilterMode mode)
{
    store().setString(QStringLiteral("vpn_app_filter_mode_v1"), VpnAppFilterModeStorage::storedForm(mode));
    co_return;
}

QCoro::Task<QStringList> AppPreferences::getVpnBypassPackagesForMode(VpnAppFilterMode mode)
{
    // The old shared list has to be split first; otherwise the first read after an update would
    // miss the packages still kept under the old key.
    splitLegacyPackages();
    co_return dedupePackages(store().getStringList(packagesKey(mode)));
}

QCoro::Task<void> AppPreferences::setVpnBypassPackagesForMode(VpnAppFilterMode mode, QStringList packages)
{
    // Also needed before writing. If the split ran later, on the next read, it could replace the
    // list stored here with the old packages.
    splitLegacyPackages();
    store().setStringList(packagesKey(mode), dedupePackages(packages));
    co_return;
}

// ---- Per-application routing of the phone editions -----------------------------------------

QCoro::Task<bool> AppPreferences::getVpnBypassShowSystemApps()
{
    co_return isTrue(QStringLiteral("vpn_bypass_show_system_apps_v1"));
}

QCoro::Task<void> AppPreferences::setVpnBypassShowSystemApps(bool value)
{
    const QString key = QStringLiteral("vpn_bypass_show_system_apps_v1");
    // As with the logout flag, false is expressed by removing the key.
    if (value)
        store().setBool(key, true);
    else
        store().remove(key);
    co_return;
}

QCoro::Task<bool> AppPreferences::getIosDirectAppleServices()
{
    // Unlike the flag above, an absent key means on, so false has to be stored explicitly; the
    // setter therefore writes both values.
    co_return readBool(QStringLiteral("ios_direct_apple_services_v1"), true);
}

QCoro::Task<void> AppPreferences::setIosDirectAppleServices(bool value)
{
    store().setBool(QStringLiteral("ios_direct_apple_services_v1"), value);
    co_return;
}

QCoro::Task<bool> AppPreferences::getIosAppleViaVpnInWhitelist()
{
    co_return readBool(QStringLiteral("ios_apple_via_vpn_in_whitelist_v1"), true);
}

QCoro::Task<void> AppPreferences::setIosAppleViaVpnInWhitelist(bool value)
{
    store().setBool(QStringLiteral("ios_apple_via_vpn_in_whitelist_v1"), value);
    co_return;
}

QCoro::Task<void> AppPreferences::setIosLiveActivityEnabled(bool value)
{
    store().setBool(QStringLiteral("ios_live_activity_enabled_v1"), value);
    co_return;
}

QCoro::Task<void> AppPreferences::setIosProxyPingTunnelRestorePending()
{
    // Clears the flag by removing its key; no value is stored.
    store().remove(QStringLiteral("ios_proxy_ping_tunnel_restore_pending_v1"));
    co_return;
}

// ---- Tunnel exclusions ------------------------------------------------------------------------

const QList<TunnelExcludePreset> &AppPreferences::tunnelExcludePresets()
{
    // The ids are the member names in the stored flags, so changing one would drop the user's
    // choice and turn that preset on again. Each range must be one that TunnelRouteCidr can parse,
    // because collectActiveExcludeCidrs() silently skips others. The order is that of the flags
    // returned to callers.
    static const QList<TunnelExcludePreset> presets {
        {QStringLiteral("private_10"), QStringLiteral("10.0.0.0/8"), QStringLiteral("LAN"), QStringLiteral("локальная сеть")},
        {QStringLiteral("private_100_64"), QStringLiteral("100.64.0.0/10"), QStringLiteral("CGNAT"),
            QStringLiteral("NAT провайдера")},
        {QStringLiteral("private_172"), QStringLiteral("172.16.0.0/12"), QStringLiteral("private"),
            QStringLiteral("частная сеть")},
        {QStringLiteral("private_192"), QStringLiteral("192.168.0.0/16"), QStringLiteral("LAN"),
            QStringLiteral("локальная сеть")},
        {QStringLiteral("link_local_169"), QStringLiteral("169.254.0.0/16"), QStringLiteral("link-local"),
            QStringLiteral("адреса канала")},
        // The id keeps the stored flags' name; the range is the one the exclusion applies.
        {QStringLiteral("reserved_254"), QStringLiteral("240.0.0.0/4"), QStringLiteral("reserved"),
            QStringLiteral("зарезервировано")},
        {QStringLiteral("broadcast_255"), QStringLiteral("255.255.255.255/32"), {}, {}},
    };
    return presets;
}

QString TunnelExcludePreset::label(bool russian) const
{
    const QString &note = russian ? noteRu : noteEn;
    return note.isEmpty() ? range : range + QStringLiteral(" (") + note + u')';
}

QCoro::Task<bool> AppPreferences::getTunnelExcludeEnabled()
{
    co_return readBool(QStringLiteral("tunnel_exclude_enabled_v1"), true);
}

QCoro::Task<void> AppPreferences::setTunnelExcludeEnabled(bool value)
{
    store().setBool(QStringLiteral("tunnel_exclude_enabled_v1"), value);
    co_return;
}

QCoro::Task<TunnelExcludePresetFlags> AppPreferences::getTunnelExcludePresetEnabled()
{
    TunnelExcludePresetFlags flags;
    const QString stored = store().getString(QStringLiteral("tunnel_exclude_presets_v1")).value_or(QString());
    // Without stored text, or with text that does not parse, there is no root and all presets stay
    // on.
    const std::optional<Json> root = stored.isEmpty() ? std::nullopt : parseJsonObject(stored);
    for (const TunnelExcludePreset &preset : tunnelExcludePresets()) {
        bool enabled = true;
        if (root) {
            const Json *value = jsonMember(*root, toStdString(preset.id).c_str());
            // A preset absent from the object, or stored as null, is on, so one added to the table
            // later starts switched on. A present value must be the boolean true: false is off,
            // and so is 1 or "yes".
            enabled = !value || value->is_null() || (value->is_boolean() && value->get<bool>());
        }
        // The result has one flag for each known preset, in table order. Ids that appear just in
        // the stored object are ignored.
        flags.append({preset.id, enabled});
    }
    co_return flags;
}

QCoro::Task<void> AppPreferences::setTunnelExcludePresetEnabled(TunnelExcludePresetFlags flags)
{
    Json object = Json::object();
    // The stored object is replaced as a whole. A preset omitted from the given flags is therefore
    // not left unchanged but reads as on next time.
    for (const auto &[id, enabled] : flags)
        object[toStdString(id)] = enabled;
    store().setString(QStringLiteral("tunnel_exclude_presets_v1"), jsonCompact(object));
    co_return;
}

QCoro::Task<QStringList> AppPreferences::getTunnelExcludeCustomCidrs()
{
    QStringList out;
    for (const QString &entry :
        store().getStringList(QStringLiteral("tunnel_exclude_custom_cidrs_v1")).value_or(QStringList())) {
        // Blank entries are dropped, but the rest is returned as stored and may hold text that is
        // not a valid range; collectActiveExcludeCidrs() checks it again.
        const QString trimmed = trimText(entry);
        if (!trimmed.isEmpty())
            out.append(trimmed);
    }
    co_return out;
}

QCoro::Task<void> AppPreferences::setTunnelExcludeCustomCidrs(QStringList cidrs)
{
    QStringList taken;
    for (const QString &text : cidrs) {
        // Entries are compared in canonical form, so two spellings of the same range are stored
        // once. Text with no canonical form is skipped without an error.
        const std::optional<QString> canonical = tunnelExcludeCustomCanonical(text);
        if (canonical && !taken.contains(*canonical))
            taken.append(*canonical);
        // The limit counts accepted entries, so invalid or repeated ones do not use up any of the
        // 64 places.
        if (taken.size() >= 64)
            break;
    }
    store().setStringList(QStringLiteral("tunnel_exclude_custom_cidrs_v1"), taken);
    co_return;
}

QCoro::Task<QStringList> AppPreferences::collectActiveExcludeCidrs()
{
    const bool excludeEnabled = co_await getTunnelExcludeEnabled();
    // The main switch overrides the presets and the user's own ranges alike, while their stored
    // choices stay as they are.
    if (!excludeEnabled)
        co_return QStringList();
    QStringList taken;
    const TunnelExcludePresetFlags flags = co_await getTunnelExcludePresetEnabled();
    for (const TunnelExcludePreset &preset : tunnelExcludePresets()) {
        // Flags are matched by id and not by position, so this does not depend on both lists
        // having the same order.
        const bool enabled = std::any_of(
            flags.cbegin(), flags.cend(), [&](const auto &flag) { return flag.first == preset.id && flag.second; });
        if (!enabled)
            continue;
        // Presets are taken whatever their width: "240.0.0.0/4" is wider than /8 on purpose.
        if (const std::optional<TunnelRouteCidr> cidr = TunnelRouteCidr::tryParse(preset.range);
            cidr && !taken.contains(cidr->canonical()))
            taken.append(cidr->canonical());
    }
    for (const QString &text : co_await getTunnelExcludeCustomCidrs()) {
        const std::optional<QString> canonical = tunnelExcludeCustomCanonical(text);
        if (canonical && !taken.contains(*canonical))
            taken.append(*canonical);
    }
    std::sort(taken.begin(), taken.end()); // by UTF-16 code units, as text
    co_return taken;
}

// ---- Wipe -------------------------------------------------------------------------------------

const QStringList &AppPreferences::wipedKeys()
{
    // The wipe removes just what is listed here, so a new key has to be added by hand. Old keys
    // belong in the list too: a leftover smart_vpn_button_v1 would decide the button mode after
    // the wipe, in place of the default. The old package list and its split marker are listed
    // together for a similar reason.
    static const QStringList keys {
        QStringLiteral("server_ping_mode_v1"),
        QStringLiteral("app_locale_v1"),
        QStringLiteral("app_theme_mode_v1"),
        QStringLiteral("server_ping_mode_migrated_v2"),
        QStringLiteral("server_ping_mode_migrated_v3"),
        QStringLiteral("ping_max_concurrency_v1"),
        QStringLiteral("ping_probes_per_server_v1"),
        QStringLiteral("ping_timeout_seconds_v1"),
        QStringLiteral("vpn_connection_check_interval_sec_v1"),
        QStringLiteral("vpn_after_start_healthcheck_sec_v1"),
        QStringLiteral("http_ping_probe_url_v1"),
        QStringLiteral("logs_live_refresh_sec_v1"),
        QStringLiteral("vpn_toggle_track_fraction_v1"),
        QStringLiteral("vpn_button_style_v1"),
        QStringLiteral("vpn_bypass_packages_v1"),
        QStringLiteral("vpn_bypass_packages_exclude_v2"),
        QStringLiteral("vpn_bypass_packages_include_only_v2"),
        QStringLiteral("vpn_bypass_packages_split_migrated_v2"),
        QStringLiteral("vpn_bypass_show_system_apps_v1"),
        QStringLiteral("vpn_app_filter_mode_v1"),
        QStringLiteral("windows_vpn_app_filter_mode_v1"),
        QStringLiteral("windows_vpn_apps_exclude_v1"),
        QStringLiteral("windows_vpn_apps_include_v1"),
        QStringLiteral("ios_direct_apple_services_v1"),
        QStringLiteral("ios_apple_via_vpn_in_whitelist_v1"),
        QStringLiteral("ios_live_activity_enabled_v1"),
        QStringLiteral("ui41_enabled_v1"),
        QStringLiteral("ui41_auto_migrated_v1"),
        QStringLiteral("ui41_mode_default_auto_v2"),
        QStringLiteral("lamp_config_json_v1"),
        QStringLiteral("ui41_pending_current_sub_v1"),
        QStringLiteral("tunnel_exclude_enabled_v1"),
        QStringLiteral("tunnel_exclude_presets_v1"),
        QStringLiteral("tunnel_exclude_custom_cidrs_v1"),
        QStringLiteral("subscription_card_expanded_v1"),
        QStringLiteral("vpn_connected_wall_utc_ms_v1"),
        QStringLiteral("ios_proxy_ping_tunnel_restore_pending_v1"),
        QStringLiteral("selected_server_subscription_id_v1"),
        QStringLiteral("selected_server_line_index_v1"),
        QStringLiteral("selected_server_stable_key_v1"),
        QStringLiteral("selected_server_host_id_v1"),
        QStringLiteral("vpn_prominent_disclosure_accepted_v2"),
        QStringLiteral("home_server_layout_windows_v1"),
        QStringLiteral("home_server_layout_mobile_v1"),
        QStringLiteral("windows_exit_on_close_v1"),
        QStringLiteral("windows_tray_show_uptime_v1"),
        QStringLiteral("windows_tray_show_server_v1"),
        QStringLiteral("window_always_on_top_v1"),
        QStringLiteral("xray_go_mem_limit_mb_v1"),
        QStringLiteral("xray_go_gc_percent_v1"),
        QStringLiteral("xray_gc_ticker_sec_v1"),
        QStringLiteral("xray_tcp_max_in_flight_v1"),
        QStringLiteral("xray_udp_max_conns_v1"),
        QStringLiteral("xray_tun_conn_idle_sec_v1"),
        QStringLiteral("transport_watchdog_enabled_v1"),
        QStringLiteral("ne_keep_xray_on_sleep_v1"),
        QStringLiteral("xray_vpn_log_mode_v1"),
        QStringLiteral("dev_extended_server_info_v1"),
        QStringLiteral("dev_show_protocol_info_v1"),
        QStringLiteral("dev_user_agent_override_v1"),
        QStringLiteral("app_user_banner_style_v1"),
        QStringLiteral("memory_protection_margin_percent_v1"),
        QStringLiteral("show_tunnel_ram_v1"),
        QStringLiteral("vpn_connect_effect_v1"),
        QStringLiteral("button_tap_effect_v1"),
        QStringLiteral("support_message_effect_v1"),
        QStringLiteral("smart_vpn_button_v1"),
        QStringLiteral("smart_vpn_button_mode_v1"),
        QStringLiteral("xray_mux_policy_v1"),
        QStringLiteral("xray_mux_config_json_v1"),
        QStringLiteral("account_explicit_logout_v1"),
    };
    return keys;
}

QCoro::Task<void> AppPreferences::wipeAllStoredKeys()
{
    // One journal line and one rewrite of the file for all removals.
    SettingsStore::Batch batch(store());
    for (const QString &key : wipedKeys())
        store().remove(key);
    // Closed explicitly so that the result can be tested; a wipe that did not reach the disk is
    // thrown as a SettingsWriteError.
    if (!batch.close())
        throwUnsaved();
    co_return;
}

QCoro::Task<void> AppPreferences::resetUserPreferencesToDefaults()
{
    // The steps below never wait, so nothing else writes in between; they reach the disk as
    // one change.
    SettingsStore::Batch batch(store());
    // Defaults are stored as values, mostly through the setters, and repeat the fallbacks in the
    // readers: the 10 below is also what getPingMaxConcurrency() returns for an absent key. Change
    // both together. A setter called here must finish without waiting, or unrelated writes could
    // fall into the open batch.
    co_await setServerPingMode(ServerPingMode::proxy);
    co_await setPingMaxConcurrency(10);
    co_await setPingProbesPerServer(3);
    co_await setPingTimeoutSeconds(5);
    co_await setVpnConnectionCheckIntervalSec(5);
    co_await setVpnAfterStartHealthcheckSec(5);
    co_await setHttpPingProbeUrl(defaultHttpPingProbeUrl());
    co_await setVpnToggleTrackFraction(0.0);
    co_await setVpnButtonStyle();
    co_await setVpnAppFilterMode(VpnAppFilterMode::excludeSelectedFromVpn);
    // The first of these calls may still move an old package list into the exclude list, since the
    // mode was set just above. Its own empty list is written after that, so the old packages are
    // cleared too.
    co_await setVpnBypassPackagesForMode(VpnAppFilterMode::excludeSelectedFromVpn, {});
    co_await setVpnBypassPackagesForMode(VpnAppFilterMode::vpnOnlyForSelected, {});
    co_await setVpnBypassShowSystemApps(false);
    // Removed directly, so that the mode and both path lists read as not set.
    store().remove(QStringLiteral("windows_vpn_app_filter_mode_v1"));
    store().remove(QStringLiteral("windows_vpn_apps_exclude_v1"));
    store().remove(QStringLiteral("windows_vpn_apps_include_v1"));
    co_await setIosDirectAppleServices(true);
    co_await setIosAppleViaVpnInWhitelist(true);
    co_await setIosLiveActivityEnabled(true);
    co_await setTunnelExcludeEnabled(true);
    TunnelExcludePresetFlags allOn;
    // Built from the table, so a preset added there is covered by the reset without a change here.
    for (const TunnelExcludePreset &preset : tunnelExcludePresets())
        allOn.append({preset.id, true});
    co_await setTunnelExcludePresetEnabled(allOn);
    co_await setTunnelExcludeCustomCidrs({});
    co_await setSubscriptionCardExpandedMap({});
    co_await setIosProxyPingTunnelRestorePending();
    // A nullopt id clears all four keys of the selection.
    co_await setSelectedServerSlot(std::nullopt);
    co_await setThemeMode(ThemeMode::system);
    co_await setAppLocale(std::nullopt);
    co_await setHomeServerLayoutWindows(HomeServerLayoutMode::list);
    co_await setHomeServerLayoutMobile();
    co_await setWindowsExitOnClose(false);
    co_await setWindowsTrayShowUptime();
    co_await setWindowsTrayShowServer();
    co_await setWindowAlwaysOnTop(false);
    co_await setXrayGoMemLimitMb(40);
    co_await setXrayGoGcPercent(20);
    co_await setXrayGcTickerSec(30);
    // These three setters also set the conversion markers, so the readers will not treat the
    // values stored from now on as old ones.
    co_await setXrayTcpMaxInFlight();
    co_await setXrayUdpMaxConns();
    co_await setXrayTunConnIdleSec();
    co_await setDevExtendedServerInfoEnabled(false);
    co_await setDevShowProtocolInfoEnabled(false);
    co_await setAppUserBannerStyle(AppUserBannerStyle::topStrip);
    co_await setMemoryProtectionMarginPercent(5);
    co_await setShowTunnelRam(true);
    co_await setVpnConnectEffect(true);
    co_await setButtonTapEffect(TapHapticsMode::buttons);
    co_await setSupportMessageEffect(true);
    // Storing a mode under the new key also hides an old smart_vpn_button_v1 value, which the
    // reset does not remove.
    co_await setSmartVpnButtonMode(SmartVpnButtonMode::semiAuto);
    co_await setXrayMuxPolicy(XrayMuxPolicy::fromProfile);
    co_await setXrayMuxConfigJson(QString());
    // The power-button mode switch of the v4.1 screens runs again at their next start.
    store().remove(QStringLiteral("ui41_auto_migrated_v1"));
    store().remove(QStringLiteral("ui41_mode_default_auto_v2"));
    store().remove(QStringLiteral("ui41_pending_current_sub_v1"));
    // With the key gone, getLampConfig() returns a default-constructed configuration.
    store().remove(QStringLiteral("lamp_config_json_v1"));
    if (!batch.close())
        throwUnsaved();
}

} // namespace mirvo
