// Adding subscriptions: by URL (crypt4 links resolved through the panel), as a pasted body, or
// from the clipboard. The controller may be deleted during any wait; each one checks it is
// still there before going on.
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "core/heap_prefault.h"
#include "core/text_util.h"
#include "data/auth_storage.h"
#include "data/mirvo_secure_storage.h"
#include "data/multi_subscription_cache.h"
#include "data/subscription_download_service.h"
#include "domain/mirvo_deeplink.h"
#include "domain/subscription_parser.h"
#include "features/sharing/share_qr.h"
#include "features/shell/subscription_lifecycle_rules.h"
#include "features/shell/text_field_controller.h"
#include "native/xray/subscription_happ_export.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include <stdexcept>

namespace mirvo {

// Turns typed or pasted text into a URL that can be downloaded. No result means the caller should
// stop; where there is something to explain, the banner has already been shown if showBanners is
// set.
QCoro::Task<std::optional<QString>> MainShellState::_resolveSubscriptionFetchUrl(QString text, bool showBanners)
{
    if (text.trimmed().isEmpty())
        co_return std::nullopt;
    const QString link = normalizeCrypt4Link(text);
    // Ordinary links return here, without sign-in or a request.
    if (!isHappCrypt4Link(link))
        co_return link;
    // Has to come before the request, which dereferences the account token.
    if (!_signedIn()) {
        if (showBanners)
            _showBanner(AppUserMessageKind::warning,
                _tr(QStringLiteral("Sign in to resolve crypt4 links."), QStringLiteral("Для crypt4 нужен вход в кабинет.")));
        co_return std::nullopt;
    }
    const QPointer<MainShellState> alive(this);
    try {
        const std::optional<QString> resolved = co_await _api->resolveCrypt4(link, *account._jwt);
        if (!alive)
            co_return std::nullopt;
        // A missing answer and a blank one are treated alike and end in the empty response banner.
        const QString url = resolved.value_or(QString()).trimmed();
        if (!url.isEmpty())
            co_return url;
        if (showBanners)
            _showBanner(AppUserMessageKind::error, _tr(QStringLiteral("crypt4: empty response."), QStringLiteral("Crypt4: пустой ответ.")));
    } catch (...) {
        if (showBanners && alive)
            _showBanner(AppUserMessageKind::error,
                _tr(QStringLiteral("crypt4: "), QStringLiteral("Crypt4: ")) + _shortErr(std::current_exception()));
    }
    co_return std::nullopt;
}

// Downloads and parses one URL and returns the body together with the parsed list. If the
// controller goes away it throws, because there is no half result a caller could use.
QCoro::Task<std::pair<QByteArray, ParsedSubscription>> MainShellState::_downloadParsedSubscriptionAtUrl(QString url)
{
    const QPointer<MainShellState> alive(this);
    // Uses the fast start, as the user is waiting, and goes without the hard timeout that
    // refreshes have.
    const HttpResponse response = co_await _downloadSubscriptionBodyAdaptive(url, true);
    if (!alive)
        throw std::runtime_error("The window closed during the download.");
    // The same normalised bytes are parsed, dumped and returned for storing, so the saved body
    // matches the parsed list.
    const QByteArray body = normalizedUtf8(response.body);
    ParsedSubscription parsed = co_await _parser->parseUtf8OffUiThread(subscriptionResponseHeaders(response), body);
    if (!alive)
        throw std::runtime_error("The window closed during the download.");
    co_await _writeSubscriptionFetchDump(body, parsed, response, url);
    co_return std::pair<QByteArray, ParsedSubscription>(body, std::move(parsed));
}

// Common last step for URL and pasted subscriptions: it checks the list, adds it to the state,
// saves it, and then starts the timer and the geodata sync. Callers must have checked that the
// controller is alive, as the state is changed before the first wait.
QCoro::Task<void> MainShellState::_storeAddedSubscription(SubscriptionEntry entry)
{
    // Refers into the coroutine's own copy of the entry, so it stays valid across the waits.
    const ParsedSubscription &parsed = entry.parsed;
    // An answer that is neither servers nor a provider's word about them is a failed import:
    // the list would only carry an entry that can never be used.
    if (!MultiSubscriptionCache::keeps(parsed)) {
        _showBanner(AppUserMessageKind::warning, _emptySubscriptionBannerMessage(parsed));
        co_return;
    }
    // False here means the provider sent a message instead of servers; such an entry is kept, but
    // it chooses no server.
    const bool hasServers = !parsed.servers.isEmpty();
    setState([&] {
        subs._subscriptions.append(entry);
        // A new card starts out expanded.
        subs._subCardExpanded[entry.id] = true;
        // The first subscription chooses the server; later ones leave the choice alone.
        if (hasServers && subs._selectedServerRaw.value_or(QString()).isEmpty()) {
            subs._selectedServerRaw = parsed.servers.first().raw;
            runDetached(_storeSelectedServerRaw(*subs._selectedServerRaw),
                "storing the selected server");
        }
    });
    const QPointer<MainShellState> alive(this);
    // The state was changed first, so what is saved already contains the new entry.
    co_await _subsCache->save(subs._subscriptions);
    if (!alive)
        co_return;
    if (hasServers) {
        // Passes the current selection, which is the new entry's first server only if nothing had
        // been selected before.
        co_await _persistServerSlotForRaw(subs._selectedServerRaw);
        if (!alive)
            co_return;
    }
    // A pasted body has no URL and so no timer.
    _setupSubAutoUpdate(entry);
    // Detached, so the banner does not wait for the geodata.
    runDetached(_syncSubscriptionGeoAfterFetch(parsed, true, entry.id), "subscription geodata sync");
    if (hasServers)
        _showBanner(AppUserMessageKind::success,
            _tr(QStringLiteral("Subscription added: "), QStringLiteral("Подписка добавлена: ")) + entry.displayTitle());
    else
        _showBanner(AppUserMessageKind::warning, _emptySubscriptionBannerMessage(parsed));
}

// Resolves the link, rejects duplicates, downloads and hands the entry to _storeAddedSubscription.
// Errors are shown here and not passed on, unlike in _addSubscriptionFromRaw.
QCoro::Task<void> MainShellState::_addSubscriptionFromUrl(QString text)
{
    // First of the locals: the heap goes back once the download, the old list and the save's
    // buffers are gone (a parse gives nothing back itself).
    FreeHeapRelease release;
    const QPointer<MainShellState> alive(this);
    const std::optional<QString> url = co_await _resolveSubscriptionFetchUrl(text, true);
    // No banner is needed, since resolving was asked to show its own.
    if (!alive || !url || url->isEmpty())
        co_return;
    // Compared after resolving, so a crypt4 link that leads to a known URL is caught as well. The
    // match is exact: URLs that differ in one character count as two subscriptions.
    for (const SubscriptionEntry &entry : subs._subscriptions)
        if (entry.url == *url) {
            _showBanner(AppUserMessageKind::warning,
                _tr(QStringLiteral("This subscription is already added."), QStringLiteral("Эта подписка уже добавлена.")));
            co_return;
        }
    setState([&] { subs._loading = true; });
    try {
        // Named members, not a structured binding: GCC 12 loses bindings that a lambda captures
        // inside a coroutine.
        std::pair<QByteArray, ParsedSubscription> fetched = co_await _downloadParsedSubscriptionAtUrl(*url);
        // Only the new list is noted, as adding does not replace an earlier one.
        release.note(std::size_t(fetched.second.servers.size()));
        const QByteArray body = fetched.first;
        const ParsedSubscription parsed = fetched.second;
        const SubscriptionEntry entry{.id = generateSubscriptionId(), .url = *url, .parsed = parsed,
            .fetchedAt = PreciseTime::now(), .isOriginal = false, .sourceBody = body};
        if (!alive || !mounted())
            co_return;
        co_await _storeAddedSubscription(entry);
    } catch (...) {
        // The exceptions thrown because the window closed arrive here too; with the controller
        // gone they end silently.
        if (alive)
            _showBanner(AppUserMessageKind::error,
                _tr(QStringLiteral("Load error: "), QStringLiteral("Ошибка загрузки: ")) + _shortErr(std::current_exception()));
    }
    if (alive)
        setState([&] { subs._loading = false; });
}

// Adds a pasted body without any download. Errors go on to the caller, which shows them with
// wording of its own, so the loading state has to be cleared on both ways out.
QCoro::Task<void> MainShellState::_addSubscriptionFromRaw(QString text)
{
    // First of the locals: the heap goes back once the pasted text and the save's
    // buffers are gone (a parse gives nothing back itself).
    FreeHeapRelease release;
    const QString body = text.trimmed();
    if (body.isEmpty())
        co_return;
    setState([&] { subs._loading = true; });
    const QPointer<MainShellState> alive(this);
    try {
        // A pasted text comes without response headers, so none are passed to the parser.
        const ParsedSubscription parsed = co_await _parser->parseOffUiThread({}, body);
        release.note(std::size_t(parsed.servers.size()));
        if (!alive || !mounted())
            co_return;
        // The empty URL is what later makes a refresh of this entry refuse.
        const SubscriptionEntry entry{.id = generateSubscriptionId(), .url = QString(), .parsed = parsed,
            .fetchedAt = PreciseTime::now(), .isOriginal = false, .sourceBody = body.toUtf8()};
        co_await _storeAddedSubscription(entry);
    } catch (...) {
        if (alive)
            setState([&] { subs._loading = false; });
        // Thrown again only after the loading state was cleared; otherwise the screen would keep
        // showing it.
        throw;
    }
    if (alive)
        setState([&] { subs._loading = false; });
}

void MainShellState::_showShareQrHint()
{
    _showBanner(AppUserMessageKind::warning,
        _tr(QStringLiteral("This QR is for transferring a subscription. Open Subscription → Share / receive "
                           "subscription → Share subscription."),
            QStringLiteral("Это QR для передачи подписки. Откройте «Подписка» → «Поделиться / получить подписку» → "
                           "«Поделиться подпиской».")));
}

// Text passed in takes precedence, and the system clipboard is read only when there is none. A
// clipboard that is missing or holds only white space is reported as empty.
QCoro::Task<void> MainShellState::_handleAddFromClipboard(std::optional<QString> clipboardText)
{
    const QPointer<MainShellState> alive(this);
    try {
        if (!clipboardText && QGuiApplication::clipboard())
            clipboardText = QGuiApplication::clipboard()->text();
        const QString text = clipboardText.value_or(QString()).trimmed();
        if (text.isEmpty()) {
            _showBanner(AppUserMessageKind::warning, _tr(QStringLiteral("Clipboard is empty."), QStringLiteral("Буфер обмена пуст.")));
            co_return;
        }
        // The caller's own wording is handed down, so the shared method can say where the unusable
        // text came from.
        co_await _addSubscriptionFromText(text,
            _tr(QStringLiteral("Clipboard does not contain a subscription."), QStringLiteral("Буфер не содержит подписку.")));
    } catch (...) {
        // Catches what a pasted body throws; URL errors were already shown further down.
        if (alive)
            _showBanner(AppUserMessageKind::error,
                _tr(QStringLiteral("Clipboard: "), QStringLiteral("Буфер: ")) + _shortErr(std::current_exception()));
    }
}

// Sorts text from the clipboard or a QR code into a URL or a body. Transfer codes are checked
// first, so that one gets a hint on where to use it and is not tried as a subscription.
QCoro::Task<void> MainShellState::_addSubscriptionFromText(QString text, QString notASubscription)
{
    if (isShareQrText(text)) {
        _showShareQrHint();
        co_return;
    }
    const SubscriptionInput input = detectSubscriptionInput(text);
    // A URL wins if the detection filled in both.
    if (input.url)
        co_await _addSubscriptionFromUrl(*input.url);
    else if (input.body)
        co_await _addSubscriptionFromRaw(*input.body);
    else
        _showBanner(AppUserMessageKind::warning, notASubscription);
}

QCoro::Task<void> MainShellState::_handleAddFromQr()
{
    const QPointer<MainShellState> alive(this);
    const std::optional<QString> scanned = co_await _ui41ScanQrText();
    // Touches only locals, so it may come before the liveness check. A cancelled scan gives an
    // empty text and ends without a banner.
    const QString text = scanned.value_or(QString()).trimmed();
    if (!alive || !m_mounted || text.isEmpty())
        co_return;
    try {
        co_await _addSubscriptionFromText(text,
            _tr(QStringLiteral("QR not recognized as a subscription."), QStringLiteral("QR не распознан как подписка.")));
    } catch (...) {
        // Reached by errors of a scanned body, which _addSubscriptionFromRaw passes on.
        if (alive)
            _showBanner(AppUserMessageKind::error, _shortErr(std::current_exception()));
    }
}

// Resolves the link in the developer field and shows the raw outcome as text, without adding a
// subscription.
QCoro::Task<void> MainShellState::_runCrypt4Diagnostic()
{
    if (!_signedIn() || !mounted() || !legacy._devCrypt4Controller)
        co_return;
    const QString input = normalizeCrypt4Link(legacy._devCrypt4Controller->text());
    if (input.isEmpty())
        co_return;
    setState([&] {
        subs._loading = true;
        // An ellipsis stands in the result field until the answer arrives.
        legacy._crypt4DiagText = QString(QChar(0x2026));
    });
    QString text;
    const QPointer<MainShellState> alive(this);
    try {
        const std::optional<QString> resolved = co_await _api->resolveCrypt4(input, *account._jwt);
        Json document = Json::object();
        document["input"] = toStdString(input);
        // An absent answer is written as null, so it can be told from an empty string: the text
        // then ends in "resolved":null.
        document["resolved"] = resolved ? Json(toStdString(*resolved)) : Json(nullptr);
        text = jsonCompact(document);
    } catch (const std::exception &error) {
        // The error message takes the place of the result, so a failed request also replaces the
        // ellipsis.
        text = QString::fromUtf8(error.what());
    }
    if (!alive)
        co_return;
    setState([&] {
        legacy._crypt4DiagText = text;
        subs._loading = false;
    });
}

// An empty export leaves the clipboard as it was, so the user's earlier copy is not wiped.
QCoro::Task<void> MainShellState::_copySubscriptionHappBase64(SubscriptionEntry entry)
{
    const QString text = SubscriptionHappExport::fromEntry(entry);
    if (!text.isEmpty() && QGuiApplication::clipboard())
        QGuiApplication::clipboard()->setText(text);
    // Nothing is awaited here; this statement is what makes the function a coroutine.
    co_return;
}

} // namespace mirvo
