/*
 * Keeps the state behind the tunnel exclusion page: a switch, the flags of the built-in presets
 * and the user's own prefixes, read from the settings store when the object is made. A change runs
 * as a coroutine that stores the new value, then updates the member and raises changed(), then
 * calls applyChange, which rebuilds the exclusion configuration from the stored settings, so
 * storing has to come first. The coroutines hold a QPointer to the page and stop after the store
 * if it has gone; the stored value stays.
 */
#include "features/settings/tunnel_exclude_settings_page.h"

#include "core/detached_task.h"
#include "core/text_util.h"
#include "data/tunnel_exclude_config_service.h"
#include "domain/tunnel_route_cidr.h"
#include "features/shell/main_shell_state.h"
#include "features/v41/shell/ui41_host.h"
#include "l10n/bilingual.h"
#include "ui/app_user_banners.h"

#include <QVariantMap>

#include <utility>

namespace mirvo {

// No value tells addCustomTask to leave the field alone, while an unchanged list still counts as a
// result and is stored again.
std::optional<QStringList> tunnelExcludeListWithEntry(const QStringList &list, const QString &entry)
{
    const QString trimmed = trimText(entry);
    if (trimmed.isEmpty())
        return std::nullopt;
    const std::optional<QString> canonical = tunnelExcludeCustomCanonical(trimmed);
    if (!canonical)
        return std::nullopt;
    // The duplicate check compares canonical forms, not the text as typed. With 63 entries a new
    // one is appended and makes 64; with 64 the list comes back as it was. A longer list is not
    // cut.
    QStringList next = list;
    if (!next.contains(*canonical) && next.size() < TunnelExcludeSettingsState::kMaxCustom)
        next.append(*canonical);
    return next;
}

TunnelExcludeSettingsState::TunnelExcludeSettingsState(QObject *parent)
    : TunnelExcludeSettingsState(Ui41Host::instance().shell(), parent)
{
    setRussian(Ui41Host::instance().russian());
}

// m_connected is fixed here for the life of the page, so a VPN that connects or drops later does
// not change whether applyChange suggests a reconnect. No shell counts as not connected.
TunnelExcludeSettingsState::TunnelExcludeSettingsState(MainShellState *shell, QObject *parent)
    : QObject(parent), m_shell(shell), m_connected(shell && shell->conn._vpnConnected)
{
    runDetached(load(), "loading the tunnel exclusions");
}

// m_shell stays null on this path, so the destructor has nothing to notify.
TunnelExcludeSettingsState::TunnelExcludeSettingsState(bool connected, QObject *parent)
    : QObject(parent), m_connected(connected)
{
    runDetached(load(), "loading the tunnel exclusions");
}

// The task belongs to the shell and is detached because a destructor cannot await. The QPointer is
// null if the shell went first.
TunnelExcludeSettingsState::~TunnelExcludeSettingsState()
{
    if (m_shell)
        runDetached(m_shell->_tunnelExcludeSettingsClosed(), "reading the tunnel exclusion switch");
}

// Order and labels come from the preset table, the flags from m_presets by id. A preset without a
// stored flag shows as off, and a stored id that is not in the table is not shown.
QVariantList TunnelExcludeSettingsState::presets() const
{
    QVariantList shown;
    for (const TunnelExcludePreset &preset : AppPreferences::tunnelExcludePresets()) {
        bool on = false;
        for (const auto &[id, value] : m_presets) {
            if (id == preset.id)
                on = value;
        }
        shown.append(QVariantMap {{QStringLiteral("id"), preset.id}, {QStringLiteral("label"), preset.label(m_russian)},
            {QStringLiteral("on"), on}});
    }
    return shown;
}

void TunnelExcludeSettingsState::setEntry(const QString &text)
{
    // Unchanged text raises no signal, so a field bound in both directions does not loop.
    if (text == m_entry)
        return;
    m_entry = text;
    emit entryChanged();
}

void TunnelExcludeSettingsState::setRussian(bool russian)
{
    if (russian == m_russian)
        return;
    m_russian = russian;
    emit russianChanged();
    emit changed(); // the presets' notes follow the language
}

// The three values are read into locals and applied together, so one changed() moves the page from
// loading to complete and no half-read state is shown. The AppPreferences object lives in the
// coroutine, not in the page, and so outlasts it.
QCoro::Task<void> TunnelExcludeSettingsState::load()
{
    const QPointer<TunnelExcludeSettingsState> self(this);
    AppPreferences preferences;
    const bool enabled = co_await preferences.getTunnelExcludeEnabled();
    TunnelExcludePresetFlags presets = co_await preferences.getTunnelExcludePresetEnabled();
    QStringList customs = co_await preferences.getTunnelExcludeCustomCidrs();
    if (!self)
        co_return;
    m_enabled = enabled;
    m_presets = std::move(presets);
    m_customs = std::move(customs);
    m_loading = false;
    emit changed();
}

// Reads the stored settings rather than the members, so callers store their change before they
// come here.
QCoro::Task<void> TunnelExcludeSettingsState::applyChange()
{
    const QPointer<TunnelExcludeSettingsState> self(this);
    AppPreferences preferences;
    TunnelExcludeConfigService service(preferences);
    co_await service.persistFromPrefs();
    if (!self || !m_connected)
        co_return;
    ++m_reconnectHints;
    showAppUserBanner(AppUserMessageKind::warning,
        bilingual(m_russian, u"Reconnect VPN to apply the mode or app list.",
            u"Чтобы применить режим или список, переподключите VPN."));
}

void TunnelExcludeSettingsState::setEnabled(bool value)
{
    runDetached(setEnabledTask(value), "switching the tunnel exclusions");
}

// If storing throws, the lines below are skipped and the page goes on showing the old value.
QCoro::Task<void> TunnelExcludeSettingsState::setEnabledTask(bool value)
{
    const QPointer<TunnelExcludeSettingsState> self(this);
    AppPreferences preferences;
    co_await preferences.setTunnelExcludeEnabled(value);
    if (!self)
        co_return;
    m_enabled = value;
    emit changed();
    co_await applyChange();
}

void TunnelExcludeSettingsState::setPreset(const QString &id, bool value)
{
    runDetached(setPresetTask(id, value), "switching a tunnel exclusion preset");
}

// The id is taken by value because the coroutine can outlive the string its caller passed.
QCoro::Task<void> TunnelExcludeSettingsState::setPresetTask(QString id, bool value)
{
    const QPointer<TunnelExcludeSettingsState> self(this);
    TunnelExcludePresetFlags next = m_presets;
    bool found = false;
    for (auto &[presetId, on] : next) {
        if (presetId == id) {
            on = value;
            found = true;
        }
    }
    // A preset that was not switched before has no stored flag yet; it gets one here, even when
    // the value is false.
    if (!found)
        next.append({id, value});
    AppPreferences preferences;
    co_await preferences.setTunnelExcludePresetEnabled(next);
    if (!self)
        co_return;
    m_presets = std::move(next);
    emit changed();
    co_await applyChange();
}

void TunnelExcludeSettingsState::addCustom()
{
    runDetached(addCustomTask(), "adding a tunnel exclusion");
}

QCoro::Task<void> TunnelExcludeSettingsState::addCustomTask()
{
    const QPointer<TunnelExcludeSettingsState> self(this);
    // Text without a canonical form stays in the field for correction.
    const std::optional<QStringList> next = tunnelExcludeListWithEntry(m_customs, m_entry);
    if (!next)
        co_return;
    AppPreferences preferences;
    co_await preferences.setTunnelExcludeCustomCidrs(*next);
    if (!self)
        co_return;
    // Emptied also when the entry was listed already or the list is full.
    setEntry(QString());
    m_customs = *next;
    emit changed();
    co_await applyChange();
}

void TunnelExcludeSettingsState::removeCustom(const QString &prefix)
{
    runDetached(removeCustomTask(prefix), "removing a tunnel exclusion");
}

// Removes exact matches of the stored text. A prefix that is not listed leaves the list as it was,
// but it is still stored and applied.
QCoro::Task<void> TunnelExcludeSettingsState::removeCustomTask(QString prefix)
{
    const QPointer<TunnelExcludeSettingsState> self(this);
    QStringList next = m_customs;
    next.removeAll(prefix);
    AppPreferences preferences;
    co_await preferences.setTunnelExcludeCustomCidrs(next);
    if (!self)
        co_return;
    m_customs = std::move(next);
    emit changed();
    co_await applyChange();
}

} // namespace mirvo
