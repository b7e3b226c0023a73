/*
 * Carries out what the developer pages ask of the shared controller: opening the pages, switching
 * the ui41 screens, tuning the core's Go memory values, choosing a banner style and adding a
 * subscription by address. The Go values and the banner style go into the settings state first and
 * into the preferences after, while the ui41 switch is saved before the state follows. The
 * subscription path is the longest: resolve the address, refresh a stored entry or fetch a new
 * one, choose a server, then save the list. The controller can be deleted during a wait, so
 * coroutines that use it afterwards hold a QPointer and test it first.
 */
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "core/heap_prefault.h"
#include "data/app_preferences.h"
#include "data/auth_storage.h"
#include "data/mirvo_secure_storage.h"
#include "data/multi_subscription_cache.h"
#include "features/shell/text_field_controller.h"
#include "ui/app_user_banners.h"

#include <QPointer>

#include <array>
#include <cmath>

namespace mirvo {

void MainShellState::_openDeveloperSettingsPage()
{
    // The route callback may be unset, and the request is then dropped without a word.
    if (_pushShellRoute)
        _pushShellRoute(QStringLiteral("developer"));
}

void MainShellState::_openLampDevPage()
{
    if (_pushShellRoute && _ui41Active())
        _pushShellRoute(QStringLiteral("lampDev"));
}

QCoro::Task<void> MainShellState::_setUi41EnabledFromDeveloper(bool on)
{
    const QPointer<MainShellState> alive(this);
    co_await _prefs->setUi41Enabled(on);
    // The state follows only after the preference was written, so an exception from the save
    // leaves the switch and the auto support fields as they were.
    if (!alive || !mounted())
        co_return;
    setState([&] {
        settings._ui41EnabledPref = on;
        // Whether the core's automatic mode can be used is decided anew for the screens now shown.
        autoMode._auto41SupportKnown = false;
        autoMode._auto41Supported = false;
    });
    // The screens now shown decide the server mode once, as a first start on them would.
    co_await _ui41MigrateMode();
}

namespace {

// Rounds to the nearest whole number, where a plain cast would cut off: 255.6 gives 256, not 255.
// Drag and store share it, so the value shown while dragging is the value saved.
int wholeMegabytes(double position)
{
    return int(std::lround(position));
}

int gcStep(double position)
{
    return 5 * int(std::lround(position / 5));
}

} // namespace

// Changes the state alone while the slider moves; preferences and tunnel hear nothing until
// _storeXrayGoMemLimit runs.
void MainShellState::_dragXrayGoMemLimit(double position)
{
    setState([&] { settings._xrayGoMemLimitMb = wholeMegabytes(position); });
}

QCoro::Task<void> MainShellState::_storeXrayGoMemLimit(double position)
{
    const QPointer<MainShellState> alive(this);
    // Rounded once, so the state, the preference and the live call all get the same number.
    const int megabytes = wholeMegabytes(position);
    setState([&] { settings._xrayGoMemLimitMb = megabytes; });
    co_await _prefs->setXrayGoMemLimitMb(megabytes);
    if (!alive)
        co_return;
    co_await _writeTunnelAdvancedConfig();
    // Read after the writes, since the connection can come or go during them. Without a connection
    // the limit is stored and no live call is made.
    if (alive && conn._vpnConnected)
        _tunnel->applyLiveGoMemLimitMb(megabytes);
}

void MainShellState::_dragXrayGoGcPercent(double position)
{
    setState([&] { settings._xrayGoGcPercent = gcStep(position); });
}

// Follows the path of the memory limit but ends with the advanced configuration: it makes no live
// call of its own to a connected core.
QCoro::Task<void> MainShellState::_storeXrayGoGcPercent(double position)
{
    const QPointer<MainShellState> alive(this);
    const int percent = gcStep(position);
    setState([&] { settings._xrayGoGcPercent = percent; });
    co_await _prefs->setXrayGoGcPercent(percent);
    if (alive)
        co_await _writeTunnelAdvancedConfig();
}

QCoro::Task<void> MainShellState::_selectAppUserBannerStyle(AppUserBannerStyle style)
{
    if (style == settings._appUserBannerStyle)
        co_return;
    setState([&] { settings._appUserBannerStyle = style; });
    // Told before the save, so the style shown does not depend on the preference being written.
    AppUserBanners::instance().setBannerStyle(style);
    co_await _prefs->setAppUserBannerStyle(style);
}

void MainShellState::_previewAppUserBannerStyle()
{
    if (!mounted())
        return;
    // The texts are UTF-16 literals so that the table can be constexpr; strings are built just for
    // the entry being shown.
    struct Preview {
        AppUserMessageKind kind;
        const char16_t *english;
        const char16_t *russian;
    };
    static constexpr std::array<Preview, 4> previews {{
        {AppUserMessageKind::success, u"Preview: operation completed successfully", u"Пример: операция выполнена успешно"},
        {AppUserMessageKind::error, u"Preview: action failed", u"Пример: не удалось выполнить действие"},
        {AppUserMessageKind::warning, u"Preview: check your settings", u"Пример: проверьте настройки"},
        {AppUserMessageKind::info, u"Preview: informational message", u"Пример: информационное сообщение"},
    }};
    const Preview &preview = previews.at(std::size_t(legacy._bannerPreviewIndex % 4));
    // The index moves on before the banner is shown and wraps round: at 3 the info sample is shown
    // and (3 + 1) % 4 = 0 makes success the next.
    legacy._bannerPreviewIndex = (legacy._bannerPreviewIndex + 1) % 4;
    _showBanner(preview.kind, _tr(QString::fromUtf16(preview.english), QString::fromUtf16(preview.russian)));
}

// Adds the subscription at the given address or, without one, at the address in the Developer
// field. An address already in the list is refreshed in place, so it is not added a second time.
QCoro::Task<void> MainShellState::_downloadAndParse(std::optional<QString> givenUrl)
{
    // First of the locals: the heap goes back once the download, the old list and the save's
    // buffers are gone (a parse gives nothing back itself).
    FreeHeapRelease release;
    const QPointer<MainShellState> alive(this);
    // Noted before the first wait and compared before the list changes, so a result that belongs
    // to an earlier account session is dropped.
    const int generation = account._accountSessionGeneration;
    const bool fromField = !givenUrl;
    // A given but blank address does not fall back to the field: it trims to an empty text and
    // ends in the warning below.
    const QString text = givenUrl.value_or(subs._subscriptionUrlController->text()).trimmed();
    if (text.isEmpty()) {
        _showBanner(AppUserMessageKind::warning,
            _tr(QStringLiteral("Enter a subscription URL on the Developer tab or obtain it via the API."),
                QStringLiteral("Укажите URL подписки на вкладке «Разработчик» или получите из API.")));
        co_return;
    }
    const std::optional<QString> resolved = co_await _resolveSubscriptionFetchUrl(text, true);
    if (!alive || !resolved || resolved->isEmpty())
        co_return;
    const QString url = *resolved;
    if (fromField)
        subs._subscriptionUrlController->setText(url);
    if (!mounted())
        co_return;

    // A stored subscription of this address is refreshed as the subscription list refreshes it.
    for (const SubscriptionEntry &entry : std::as_const(subs._subscriptions)) {
        if (entry.url != url)
            continue;
        // Copied because the refresh may replace the list, and the entry behind this reference
        // with it.
        const QString id = entry.id;
        co_await _refreshSubscription(id, true, true);
        if (!alive)
            co_return;
        for (const SubscriptionEntry &after : std::as_const(subs._subscriptions))
            if (after.id == id && !after.parsed.servers.isEmpty())
                co_await MirvoSecureStorage::write(AuthStorage::kSubscriptionUrl, url);
        co_return;
    }

    setState([&] { subs._loading = true; });
    try {
        std::pair<QByteArray, ParsedSubscription> fetched = co_await _downloadParsedSubscriptionAtUrl(url);
        release.note(std::size_t(fetched.second.servers.size()));
        const QByteArray body = fetched.first;
        const ParsedSubscription parsed = fetched.second;
        const bool hasServers = !parsed.servers.isEmpty();
        // An answer without servers still joins the list, but it does not become the stored
        // subscription address.
        if (hasServers)
            co_await MirvoSecureStorage::write(AuthStorage::kSubscriptionUrl, url);
        if (!alive || !mounted())
            co_return;
        const SubscriptionEntry added {.id = generateSubscriptionId(), .url = url, .parsed = parsed,
            .fetchedAt = PreciseTime::now(), .isOriginal = false, .sourceBody = body};
        QList<SubscriptionEntry> next = subs._subscriptions;
        next.append(added);
        std::optional<QString> selection = subs._selectedServerRaw;
        // The selection is sought in three steps: the stored slot, the old selection remapped to
        // the new servers, then the first selectable server. Without servers in the answer the old
        // selection stays.
        if (hasServers) {
            QList<SubscriptionServer> all;
            for (const SubscriptionEntry &e : std::as_const(next))
                all.append(e.parsed.servers);
            selection = co_await _preferredRawFromStoredSlot(next);
            if (!alive)
                co_return;
            if (!selection)
                selection = _remapSelectedRaw(subs._selectedServerRaw, all);
            if (!selection || selection->isEmpty() || !_isSelectableRaw(*selection, all))
                selection = _firstSelectableServerRaw(all);
        }
        if (!_isCurrentAccountSession(generation))
            co_return;
        setState([&] {
            subs._subscriptions = next;
            subs._selectedServerRaw = selection;
            subs._subCardExpanded[added.id] = true;
        });
        if (selection && !selection->isEmpty() && hasServers) {
            co_await _storeSelectedServerRaw(*selection);
            if (!alive)
                co_return;
            co_await _persistServerSlotForRaw(selection);
            if (!alive)
                co_return;
        }
        co_await _subsCache->save(subs._subscriptions);
        if (!alive)
            co_return;
        _setupSubAutoUpdate(added);
        runDetached(_syncSubscriptionGeoAfterFetch(parsed, true, added.id), "subscription geodata sync");
        if (hasServers)
            _showBanner(AppUserMessageKind::success,
                _tr(QStringLiteral("Subscription added: "), QStringLiteral("Подписка добавлена: ")) + added.displayTitle());
        else
            _showBanner(AppUserMessageKind::warning, _emptySubscriptionBannerMessage(parsed));
    } catch (...) {
        if (alive)
            _showBanner(AppUserMessageKind::error,
                _tr(QStringLiteral("Update: "), QStringLiteral("Обновление: ")) + _shortErr(std::current_exception()));
    }
    // Reached after a failure too, since the handler above keeps the exception from going further.
    if (alive && mounted())
        setState([&] { subs._loading = false; });
}

} // namespace mirvo
