/*
 * Connects the QML screens to the attached shell in both directions. Changes in the shell start a
 * zero-length timer, and the rebuild that follows publishes only the parts that differ from what
 * the screens already have. Questions from the shell travel the other way: each gets a number,
 * goes out as a signal to the window's layers, and its coroutine waits until an answer with the
 * same number comes back. The shell and the two layers may turn up in any order, because the
 * shell's hooks are filled in whenever either side arrives. The remaining functions hand page
 * states the shell's services, mostly through guarded pointers, since a page may call back after
 * the shell has gone.
 */
#include "features/v41/shell/ui41_host.h"

#include "core/detached_task.h"
#include "core/json.h"
#include "core/signal_wait.h"
#include "data/api_client.h"
#include "features/account/account_second_factor41.h"
#include "features/account/code_verification41.h"
#include "features/sharing/share_relay.h"
#include "features/shell/main_shell_state.h"
#include "features/shell/shell_prompts.h"
#include "features/shell/text_field_controller.h"
#include "features/v41/apps/windows_vpn_apps41_state.h"
#include "features/v41/home/home41_rules.h"
#include "features/v41/servers/server_info_dialog.h"
#include "features/v41/shell/share_pages.h"
#include "features/v41/shell/shell41_nav.h"
#include "features/v41/shell/sub41_format.h"
#include "features/v41/shop/subscription_billing41_page.h"
#include "features/v41/shop/subscription_shop41_page.h"
#include "native/windows_shell.h"
#include "platform/desktop_launcher.h"
#include "services/app_update_service.h"
#include "ui/app_update41.h"
#include "ui/app_update_prompt_dialog.h"
#include "ui/app_user_banners.h"
#include "ui/qr_code.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

namespace {

// The connection flow's questions, put to the user by the window's dialog layer.
class HostPrompts : public ShellPrompts {
public:
    explicit HostPrompts(Ui41Host *host) : m_host(host) { }

    // Three outcomes: none when the question was dismissed, false for action 0, true for a higher
    // action. The question carries a page name instead of a title and action labels, so the
    // layer's own page has to keep to these numbers.
    QCoro::Task<std::optional<bool>> vpnDisclosure(bool beforeFirstStart, std::function<QCoro::Task<void>()> accept) override
    {
        const QVariantMap question {
            {QStringLiteral("page"), QStringLiteral("disclosure")},
            {QStringLiteral("beforeFirstStart"), beforeFirstStart},
        };
        const Ui41Host::DialogAnswer answer = co_await m_host->ask(question);
        if (answer.action < 0)
            co_return std::nullopt;
        if (answer.action == 0)
            co_return false;
        // The acceptance is awaited before true is returned, so the caller goes on only once it
        // has finished; an exception from it reaches the caller instead of an answer.
        if (accept)
            co_await accept();
        co_return true;
    }

    QCoro::Task<std::optional<GeoPromptAnswer>> geoUnavailable(QString subscriptionId) override
    {
        Q_UNUSED(subscriptionId);
        const bool ru = m_host->russian();
        const QVariantMap question {
            {QStringLiteral("title"), ru ? QStringLiteral("Геофайлы недоступны") : QStringLiteral("Geo files unavailable")},
            {QStringLiteral("text"),
                ru ? QStringLiteral("Файлы geoip/geosite по адресам из подписки не загружены или недоступны. Правила "
                                    "маршрутизации панели (блокировки, RU/direct/proxy по спискам) не применятся.")
                   : QStringLiteral("geoip/geosite files from the subscription URLs are missing or could not be "
                                    "downloaded. Panel routing rules (blocks, RU/direct/proxy lists) will not apply.")},
            {QStringLiteral("remember"),
                ru ? QStringLiteral("Запомнить для этой подписки") : QStringLiteral("Remember for this subscription")},
            {QStringLiteral("actions"),
                ru ? QStringList {QStringLiteral("Отмена"), QStringLiteral("Повторить загрузку"),
                         QStringLiteral("Подключиться без geo-правил")}
                   : QStringList {QStringLiteral("Cancel"), QStringLiteral("Retry download"),
                         QStringLiteral("Connect without geo rules")}},
            {QStringLiteral("defaultAction"), 2},
        };
        const Ui41Host::DialogAnswer answer = co_await m_host->ask(question);
        GeoPromptAnswer result;
        // The numbers are positions in the "actions" list above: 1 retries, 2 connects without geo
        // rules. Both 0 (Cancel) and -1 (dismissed) end as cancel. Reordering the labels, in
        // either language, means changing this mapping and "defaultAction" too.
        result.choice = answer.action == 1 ? GeoVpnStartChoice::retry
            : answer.action == 2           ? GeoVpnStartChoice::degraded
                                           : GeoVpnStartChoice::cancel;
        // The tick is passed on with every choice, cancel included; what to do with it then is
        // left to the caller.
        result.remember = answer.remember;
        co_return result;
    }

    QCoro::Task<std::optional<bool>> elevationRequired() override
    {
        const bool ru = m_host->russian();
        const QVariantMap question {
            {QStringLiteral("title"), ru ? QStringLiteral("Нужны права администратора") : QStringLiteral("Administrator rights required")},
            {QStringLiteral("text"),
                ru ? QStringLiteral("Чтобы создать VPN-адаптер (TUN) и перехват трафика nftables, сетевому помощнику "
                                    "MirvoVPN нужны права администратора. Можно ввести пароль администратора для "
                                    "сетевого помощника (pkexec): окно приложения по-прежнему работает от вашего имени. "
                                    "Или закройте окно и установите приложение командой «sudo make install»: тогда оно "
                                    "подключается без пароля.")
                   : QStringLiteral("Creating the VPN network adapter (TUN) and the nftables capture needs administrator "
                                    "rights for MirvoVPN's network helper. You can give the administrator password for "
                                    "the network helper (pkexec); the app's window keeps running as you. Or close this "
                                    "dialog and install the app with \"sudo make install\", after which it connects "
                                    "without a password.")},
            {QStringLiteral("actions"),
                ru ? QStringList {QStringLiteral("Отмена"), QStringLiteral("Ввести пароль")}
                   : QStringList {QStringLiteral("Cancel"), QStringLiteral("Enter password")}},
            {QStringLiteral("defaultAction"), 1},
        };
        const Ui41Host::DialogAnswer answer = co_await m_host->ask(question);
        // Dismissing the dialog (-1) counts as Cancel (0): both give false, and this override
        // never returns an empty optional.
        co_return answer.action == 1;
    }

private:
    Ui41Host *m_host;
};

} // namespace

// Made on the first call and parented to the application object, so that object has to exist by
// then; otherwise the host gets no parent.
Ui41Host &Ui41Host::instance()
{
    static Ui41Host *host = new Ui41Host(QCoreApplication::instance());
    return *host;
}

Ui41Host *Ui41Host::create(QQmlEngine *, QJSEngine *)
{
    Ui41Host *host = &instance();
    // An object handed out by a singleton's create function would otherwise belong to the QML
    // engine, which would delete it on its own shutdown while C++ code still uses instance().
    QQmlEngine::setObjectOwnership(host, QQmlEngine::CppOwnership);
    return host;
}

Ui41Host::Ui41Host(QObject *parent) : QObject(parent), m_actions(new Shell41Actions(this))
{
    // A zero interval fires once control is back in the event loop, and start() on a running timer
    // restarts it. Ten changes in one step therefore give one rebuild, not ten.
    m_rebuild.setSingleShot(true);
    m_rebuild.setInterval(0);
    connect(&m_rebuild, &QTimer::timeout, this, &Ui41Host::rebuildNow);
}

MainShellState *Ui41Host::shell() const
{
    return m_shell;
}

std::shared_ptr<TunnelChannel> Ui41Host::tunnel() const
{
    return m_shell ? m_shell->_tunnel : nullptr;
}

bool Ui41Host::ready() const
{
    return m_shell != nullptr;
}

// Takes over a new shell, or none when given null. The hooks are filled in here only if a layer
// has already registered; otherwise registerDialogLayer or registerSheetLayer does it later. The
// closing rebuildNow spares the screens a wait for the shell's first change.
void Ui41Host::attach(MainShellState *shell)
{
    if (m_shell)
        disconnect(m_shell, nullptr, this, nullptr);
    m_shell = shell;
    m_actions->setShell(shell);
    if (shell && (m_dialogLayer || m_sheetLayer))
        answerFor(*shell);
    if (shell) {
        connect(shell, &MainShellState::changed, &m_rebuild, qOverload<>(&QTimer::start));
        // The revision rises at once, while the model waits for the timer. A binding that depends
        // on it and calls a function here reads the shell directly, possibly before modelChanged
        // comes.
        connect(shell, &MainShellState::changed, this, [this] {
            ++m_revision;
            emit revisionChanged();
        });
        // By the time destroyed is emitted the QPointer m_shell already reads null, so ready() is
        // false and the getters return null when shellChanged makes the bindings read them again.
        // The actions object has to be told separately.
        connect(shell, &QObject::destroyed, this, [this] {
            m_actions->setShell(nullptr);
            emit shellChanged();
        });
    }
    emit shellChanged();
    rebuildNow();
}

void Ui41Host::detach(MainShellState *shell)
{
    // A shell that was already replaced may detach late; without this test it would clear its
    // successor.
    if (m_shell != shell)
        return;
    disconnect(shell, nullptr, this, nullptr);
    m_shell = nullptr;
    m_actions->setShell(nullptr);
    m_rebuild.stop();
    // Support and entry are dropped along with the shell. The model, account and devices keep
    // their last values, so screens should go by ready() and not by the model being empty.
    m_support = nullptr;
    m_entry = nullptr;
    emit supportChanged();
    emit entryChanged();
    emit shellChanged();
}

void Ui41Host::rebuildNow()
{
    // A direct call makes a waiting rebuild needless, so the timer is stopped first. Nothing is
    // built until the shell is mounted.
    m_rebuild.stop();
    if (!m_shell || !m_shell->mounted())
        return;
    SupportTabState *support = m_shell->_buildSupportTab();
    if (support != m_support) {
        m_support = support;
        emit supportChanged();
    }
    // The wizard is made when its page first shows, and goes with the sign-in.
    if (m_shell->_subscriptionEntryKey || m_entry) {
        SubscriptionEntry41State *entry = m_shell->_buildSubscriptionEntry41();
        if (entry != m_entry) {
            m_entry = entry;
            emit entryChanged();
        }
    }
    Account41Content account = m_shell->_buildAccount41Content();
    Devices41Content devices = m_shell->_buildDevices41Content();
    // Account and devices share one signal, so a difference in either replaces both before it is
    // emitted, and a handler doesn't see a new account beside old devices.
    if (!(account == m_account) || !(devices == m_devices)) {
        m_account = std::move(account);
        m_devices = std::move(devices);
        emit accountChanged();
    }
    Shell41Model next = m_shell->_ui41Model();
    // Returning on an equal model keeps the bindings from being evaluated again for changes that
    // don't show. Support, entry and account are handled above this point because they can change
    // while the model stays the same.
    if (next == m_model)
        return;
    m_model = std::move(next);
    m_shell->_ui41LogStatusText(m_model);
    emit modelChanged();
}

Shell41Nav *Ui41Host::nav() const { return m_shell ? m_shell->_shell41Nav : nullptr; }

void Ui41Host::setRussian(bool russian)
{
    // Passed on before the comparison: m_russian starts as false, so a first call with false
    // returns early below, and AppUpdate41 would not hear of the language if this came after.
    AppUpdate41::instance().setRussian(russian);
    if (russian == m_russian)
        return;
    m_russian = russian;
    emit languageChanged();
}

QString Ui41Host::supportLink() const { return QStringLiteral(MIRVO_TELEGRAM_SUPPORT_URL); }
QString Ui41Host::channelLink() const { return QStringLiteral(MIRVO_TELEGRAM_CHANNEL_URL); }

void Ui41Host::openLink(const QString &link)
{
    // With a shell the outcome is left to _openUrl, which runs detached. Without one the link
    // isn't tried and the banner comes straight away.
    if (m_shell) {
        runDetached(m_shell->_openUrl(QUrl(link, QUrl::StrictMode)), "opening a link");
        return;
    }
    showAppUserBanner(AppUserMessageKind::error,
        m_russian ? QStringLiteral("Не удалось открыть ссылку") : QStringLiteral("Could not open link"));
}

void Ui41Host::openSignInWizard()
{
    if (!m_shell || !m_shell->mounted())
        return;
    // Unlike rebuildNow, this asks for the wizard without looking at the key or at m_entry, which
    // is how the first one comes to be made. Later rebuilds then keep following it.
    SubscriptionEntry41State *entry = m_shell->_buildSubscriptionEntry41();
    if (entry != m_entry) {
        m_entry = entry;
        emit entryChanged();
    }
}

void Ui41Host::resetUserPreferences()
{
    if (m_shell)
        runDetached(m_shell->_confirmResetUserPreferences(), "settings reset");
}

void Ui41Host::clearCache()
{
    if (m_shell)
        runDetached(m_shell->_confirmResetClearCache(), "cache reset");
}

void Ui41Host::fullReset()
{
    if (m_shell)
        runDetached(m_shell->_confirmFullAppReset(), "full reset");
}

void Ui41Host::registerDialogLayer()
{
    m_dialogLayer = true;
    if (m_shell)
        answerFor(*m_shell);
}

void Ui41Host::registerSheetLayer()
{
    m_sheetLayer = true;
    if (m_shell)
        answerFor(*m_shell);
}

void Ui41Host::answerSheet(int id, const QString &word)
{
    emit sheetAnswered(id, word);
}

namespace {

// Flattens a sheet into plain maps and lists that QML can read without knowing the C++ types. The
// key names are the contract with the sheet layer and are listed at sheetRequested.
QVariantMap sheetMap(const ShellSheet &sheet)
{
    QVariantList actions;
    for (const ShellSheetAction &action : sheet.actions)
        actions.append(QVariantMap {{QStringLiteral("word"), action.word}, {QStringLiteral("label"), action.label},
            {QStringLiteral("destructive"), action.destructive}});
    QVariantList groups;
    for (const AboutSubGroup &group : sheet.groups) {
        QVariantList rows;
        for (const AboutSubRow &row : group.rows)
            rows.append(QVariantMap {{QStringLiteral("label"), row.label}, {QStringLiteral("value"), row.value}});
        groups.append(QVariantMap {
            {QStringLiteral("title"), group.title},
            {QStringLiteral("rows"), rows},
            {QStringLiteral("progress"), group.progress ? QVariant(*group.progress) : QVariant()},
            {QStringLiteral("note"), group.note},
            {QStringLiteral("body"), group.body},
        });
    }
    // Indexed by the numeric value of the sheet's kind, so the words must stay in the order of
    // that enum: value 2 gives "qr". A new kind needs its word here, or the index runs past the
    // end.
    static const char *const kinds[] = {"actions", "about", "qr"};
    return {
        {QStringLiteral("kind"), QString::fromLatin1(kinds[int(sheet.kind)])},
        {QStringLiteral("title"), sheet.title},
        {QStringLiteral("subtitle"), sheet.subtitle},
        {QStringLiteral("actions"), actions},
        {QStringLiteral("cancelLabel"), sheet.cancelLabel},
        {QStringLiteral("url"), sheet.url},
        {QStringLiteral("linkCaption"), sheet.linkCaption},
        {QStringLiteral("groups"), groups},
        {QStringLiteral("qrText"), sheet.qrText},
    };
}

} // namespace

// Sheets take their numbers from the same counter as dialogs, so a number is not shared between
// the two. An empty word means dismissed, hence a sheet action needs a word that isn't empty to be
// told apart.
QCoro::Task<std::optional<QString>> Ui41Host::showSheet(ShellSheet sheet)
{
    const int id = ++m_nextDialogId;
    emit sheetRequested(id, sheetMap(sheet));
    for (;;) {
        const auto answer = co_await nextSignal(this, &Ui41Host::sheetAnswered);
        if (!answer)
            co_return std::nullopt; // the host went, and the sheet with it
        const auto &[answeredId, word] = *answer;
        // sheetAnswered reaches every waiting showSheet. An answer meant for another sheet just
        // sends this one back to waiting.
        if (answeredId != id)
            continue;
        if (word.isEmpty())
            co_return std::nullopt;
        co_return word;
    }
}

// Fills in the shell's hooks for the layers registered so far. It runs again when the other layer
// registers or another shell attaches, and simply assigns over what was there. With only the sheet
// layer present, the dialog hooks stay as the shell had them.
void Ui41Host::answerFor(MainShellState &shell)
{
    if (m_sheetLayer)
        shell._sheets = [this](ShellSheet sheet) { return showSheet(std::move(sheet)); };
    if (!m_dialogLayer)
        return;
    shell._pushShellRoute = [this](const QString &page) { emit pageRequested(page); };
    shell._pickIosOption = [this](QString title, QStringList options, int selected) {
        return pick(std::move(title), std::move(options), selected);
    };
    shell._dialogs.show = [this](ShellDialog dialog) { return confirm(std::move(dialog)); };
    shell._dialogs.updatePrompt = [this](AppUpdatePlatformEntry entry, std::function<void()> dismiss,
                                      std::function<void()> openPage) {
        return updatePrompt(std::move(entry), std::move(dismiss), std::move(openPage));
    };
    shell._prompts = std::make_shared<HostPrompts>(this);
    shell._showServerInfoDialog = [this](ServerInfoDialogContent *content) { return showServerInfo(content); };
    shell._dialogs.secondFactor = [this](AccountSecondFactor41 *dialog) { return showSecondFactor(dialog); };
    shell._scanQrImage = [this] { return scanQrPage(); };
}

QCoro::Task<void> Ui41Host::showServerInfo(ServerInfoDialogContent *content)
{
    const QPointer<ServerInfoDialogContent> alive(content);
    emit serverInfoRequested(content);
    // Closed is tested before the first wait, because the content may close while the signal is
    // being handled and its closed signal would then be missed. The guarded pointer ends the loop
    // when the content is deleted instead of closed.
    while (alive && !alive->isClosed())
        co_await waitForSignal(content, &ServerInfoDialogContent::closed);
}

QCoro::Task<void> Ui41Host::showSecondFactor(AccountSecondFactor41 *dialog)
{
    const QPointer<AccountSecondFactor41> alive(dialog);
    emit secondFactorRequested(dialog);
    // Same pattern as showServerInfo: either closing or deletion ends the wait, and a dialog
    // closed during the emit is not waited for.
    while (alive && !alive->isClosed())
        co_await waitForSignal(dialog, &AccountSecondFactor41::closed);
}

TextFieldController *Ui41Host::loginEmail() const
{
    return m_shell ? m_shell->account._loginEmailController : nullptr;
}

TextFieldController *Ui41Host::loginPassword() const
{
    return m_shell ? m_shell->account._loginPasswordController : nullptr;
}

TextFieldController *Ui41Host::appLoginCode() const
{
    return m_shell ? m_shell->account._appLoginCodeController : nullptr;
}

CodeVerification41 *Ui41Host::codeVerification() const
{
    return m_shell ? m_shell->account._codeVerification : nullptr;
}

// The answer carries no number, unlike those of dialogs and sheets, so one finishQrScan ends every
// scan that is waiting. A missing, null or empty text all mean that nothing was read.
QCoro::Task<std::optional<QString>> Ui41Host::scanQrPage()
{
    emit pageRequested(QStringLiteral("qrScan"));
    const auto finished = co_await nextSignal(this, &Ui41Host::qrScanFinished);
    const QVariant text = finished ? std::get<0>(*finished) : QVariant();
    if (!text.isValid() || text.isNull() || text.toString().isEmpty())
        co_return std::nullopt;
    co_return text.toString();
}

QString Ui41Host::subInfoText(const QVariant &info) const
{
    if (info.metaType() == QMetaType::fromType<Sub41Info>())
        return SubRow41State::_infoText(m_russian, info.value<Sub41Info>());
    // A plain object of the same names (the screens' tests hand those in).
    const QVariantMap map = info.toMap();
    if (map.isEmpty())
        return {};
    Sub41Info plain;
    if (const QDateTime until = map.value(QStringLiteral("validUntil")).toDateTime(); until.isValid())
        plain.validUntil = until;
    // An absent or null number leaves the field unset, which is different from 0. Numbers arrive
    // from QML as doubles, exact for whole values up to 2^53, and are then cut to whole bytes. A
    // missing server count, by contrast, becomes 0.
    if (const QVariant used = map.value(QStringLiteral("usedBytes")); used.isValid() && !used.isNull())
        plain.usedBytes = qint64(used.toDouble());
    if (const QVariant total = map.value(QStringLiteral("totalBytes")); total.isValid() && !total.isNull())
        plain.totalBytes = qint64(total.toDouble());
    plain.serverCount = map.value(QStringLiteral("serverCount")).toInt();
    return SubRow41State::_infoText(m_russian, plain);
}

QString Ui41Host::trafficPair(double used, double total) const
{
    // The casts drop the fraction: a total of 0.9 becomes 0 and so falls under the "none" case.
    return SubscriptionChip::formatTrafficPair(qint64(used), qint64(total));
}

bool Ui41Host::endsSoon(const QVariant &end, const QDateTime &now) const
{
    const QDateTime value = end.toDateTime();
    // A missing or unreadable end date is not "soon". The caller supplies the current time, so a
    // binding can be evaluated again as its clock moves.
    return value.isValid() && subscriptionEndsSoon(value, now);
}

QString Ui41Host::shortDate(const QVariant &time) const
{
    const QDateTime value = time.toDateTime();
    return value.isValid() ? format41Date(value) : QStringLiteral("—");
}

QString Ui41Host::relayBaseUrl() const
{
    // Follows the panel the shell's client talks to, and falls back to the default panel's address
    // when there is no shell or no client.
    return shareRelayBaseUrl(m_shell && m_shell->_api ? m_shell->_api->baseUrl() : ApiClient::defaultBaseUrl());
}

void Ui41Host::attachShareSend(ShareSendPageState *state)
{
    if (!state || !m_shell)
        return;
    const QPointer<MainShellState> shell(m_shell);
    // The page state may hold this callback longer than the shell lives, so it captures a guarded
    // pointer; a scan asked for after that gives no text. The language is handed over once, as it
    // is at this moment.
    state->attach(m_shell->ui41._ui41ShareCandidates,
        [shell]() -> QCoro::Task<std::optional<QString>> {
            if (!shell)
                co_return std::nullopt;
            co_return co_await shell->_ui41ScanQrText();
        },
        relayBaseUrl(), m_russian);
}

void Ui41Host::attachShareReceive(ShareReceivePageState *state)
{
    if (!state || !m_shell)
        return;
    const QPointer<MainShellState> shell(m_shell);
    state->attach(relayBaseUrl(), m_shell->_clock,
        [shell](SharedSubscription shared) -> QCoro::Task<void> {
            if (shell)
                co_await shell->_ui41AcceptSharedSubscription(std::move(shared));
        },
        m_russian);
}

double Ui41Host::shareTileCaptionSize(double rowWidth, double widestWord) const
{
    return shareTileCaptionFontSize(rowWidth, widestWord);
}

void Ui41Host::finishQrScan(const QVariant &text)
{
    emit qrScanFinished(text);
}

QString Ui41Host::decodeQrFile(const QString &file) const
{
    const QUrl url(file);
    const QString path = url.isLocalFile() ? url.toLocalFile() : file;
    return decodeQrImageFile(path).value_or(QString()).trimmed();
}

void Ui41Host::answerDialog(int id, int action, bool remember)
{
    emit dialogAnswered(id, action, remember);
}

// The host keeps no list of open questions. The layer finds those with the tag and answers them
// with -1, which is what ends the matching ask().
void Ui41Host::withdrawDialogs(const QString &tag)
{
    emit dialogsWithdrawn(tag);
}

// The way to the user for prompts, pick, confirm and updatePrompt. The wait begins after
// dialogRequested has been emitted, so the layer has to answer later and not from inside its
// handler of that signal.
QCoro::Task<Ui41Host::DialogAnswer> Ui41Host::ask(QVariantMap question)
{
    const int id = ++m_nextDialogId;
    emit dialogRequested(id, question);
    for (;;) {
        const auto answer = co_await nextSignal(this, &Ui41Host::dialogAnswered);
        if (!answer)
            co_return DialogAnswer {}; // the host went: unanswered
        const auto [answeredId, action, remember] = *answer;
        // Several questions can be open together, and each answer wakes them all. With 4 and 5
        // waiting, an answer to 5 finishes that one and sends 4 round the loop again.
        if (answeredId == id)
            co_return DialogAnswer {action, remember};
    }
}

QCoro::Task<std::optional<int>> Ui41Host::pick(QString title, QStringList options, int selected)
{
    const QVariantMap question {
        {QStringLiteral("title"), title},
        {QStringLiteral("options"), options},
        {QStringLiteral("selected"), selected},
        {QStringLiteral("actions"), QStringList()},
    };
    const DialogAnswer answer = co_await ask(question);
    // With no action buttons in the question, the layer answers with the option's index. For three
    // options 0 to 2 are valid; -1 (dismissed) or anything past the end gives none.
    if (answer.action < 0 || answer.action >= options.size())
        co_return std::nullopt;
    co_return answer.action;
}

QCoro::Task<bool> Ui41Host::confirm(ShellDialog dialog)
{
    QStringList actions;
    if (!dialog.cancelLabel.isEmpty())
        actions.append(dialog.cancelLabel);
    actions.append(dialog.confirmLabel);
    const QVariantMap question {
        {QStringLiteral("title"), dialog.title},
        {QStringLiteral("text"), dialog.text},
        {QStringLiteral("actions"), actions},
        {QStringLiteral("defaultAction"), int(actions.size() - 1)},
        {QStringLiteral("destructive"), dialog.destructive},
    };
    const DialogAnswer answer = co_await ask(question);
    // The confirming action is always last, so its index depends on whether there is a cancel
    // label: 1 with one, 0 without. A dismissal is -1 and matches neither.
    co_return answer.action == int(actions.size() - 1);
}

void Ui41Host::openDeveloperPage()
{
    if (m_shell)
        m_shell->_openDeveloperSettingsPage();
}

void Ui41Host::openTunnelExcludePage()
{
    if (m_shell)
        m_shell->_openTunnelExcludeSettingsPage();
}

void Ui41Host::openServerInfo(const QString &raw)
{
    if (!m_shell)
        return;
    // A raw text that matches no stored server opens nothing.
    if (const std::optional<SubscriptionServer> server = m_shell->_serverForRaw(raw))
        runDetached(m_shell->_showServerExtendedHostInfo(*server), "server information");
}

// The download flag and the question are worked out first, because the entry is moved away at the
// end. The download runs detached, so this prompt finishes without waiting for it.
QCoro::Task<void> Ui41Host::updatePrompt(
    AppUpdatePlatformEntry entry, std::function<void()> dismissUntilRestart, std::function<void()> openUpdatePage)
{
    const bool inAppDownload = entry.hasInAppDownloadFor();
    const QVariantMap question = appUpdatePromptQuestion(entry, m_russian);
    AppUpdateService &updates = AppUpdateService::instance();
    updates.holdPeriodicCheck();
    DialogAnswer answer;
    // The hold on the periodic check must be released exactly once on both ways out, so an
    // exception releases it here before travelling on, and the normal path releases it before any
    // callback runs.
    try {
        answer = co_await ask(question);
    } catch (...) {
        updates.releasePeriodicCheckHold();
        throw;
    }
    updates.releasePeriodicCheckHold();
    const AppUpdatePromptChoice choice = appUpdatePromptChoice(answer.action, answer.remember, inAppDownload);
    // Independent of the choice below: dismissing until restart can go together with either action
    // or none. Between those two, the download wins over opening the page.
    if (choice.dismissUntilRestart && dismissUntilRestart)
        dismissUntilRestart();
    if (choice.download)
        runDetached(AppUpdate41::instance().beginDownloadFlow(std::move(entry)), "update download dialog");
    else if (choice.openPage && openUpdatePage)
        openUpdatePage();
}

void Ui41Host::attachApps(WindowsVpnApps41State *state)
{
    if (!state || !m_shell)
        return;
    // The program list is passed as a function, so it is read when the page state asks for it and
    // not on attaching. The settings are a plain pointer into the shell, which keeps owning them.
    state->attach(m_shell->_prefs.get(), [] { return WindowsShell::instance().listInstalledApps(); });
}

namespace {

// A shop sold something to the account with that id: while that account is still the signed-in
// one, its subscription is fetched again (after a renewal, without the pending tariff).
QCoro::Task<void> purchasePaid(QPointer<MainShellState> shell, QString accountId, bool renewal)
{
    if (!shell || !shell->mounted() || !shell->_signedIn())
        co_return;
    // The payment may end after the user signed out or switched accounts, so the profile's id is
    // compared with the buyer's. Only a string id can match; a missing profile or an id of another
    // type stops here without a refresh.
    const std::optional<Json> &profile = shell->account._accountProfile;
    const Json *id = profile && profile->is_object() ? jsonMember(*profile, "id") : nullptr;
    if (!id || !id->is_string() || fromStdString(id->get<std::string>()) != accountId)
        co_return;
    // The pending tariff is cleared before the refresh starts, so the fetch already runs without
    // it. A top-up leaves it alone.
    if (renewal)
        shell->setState([&] { shell->account._pendingTariff.reset(); });
    co_await shell->_runProfileSubscriptionRefresh();
}

QCoro::Task<bool> askShell(QPointer<MainShellState> shell, ShellDialog dialog)
{
    // With no shell, or no dialog hook on it, nobody can be asked, and the answer is "not
    // confirmed".
    if (!shell || !shell->_dialogs.show)
        co_return false;
    auto asked = shell->_dialogs.show(std::move(dialog));
    const bool confirmed = co_await asked;
    co_return confirmed;
}

} // namespace

void Ui41Host::attachShop(SubscriptionShop41PageState *shop, int sub)
{
    // A page may be attached again; a shop that has already started keeps its session instead of
    // beginning anew.
    if (!shop || !m_shell || shop->started())
        return;
    const QPointer<MainShellState> shell(m_shell);
    // Only the renew sub-route gives a renewal; any other value is treated as a top-up. The
    // pending tariff and the navigation are handed over for a renewal alone.
    const bool renewal = Sub41(sub) == Sub41::renew;
    SubscriptionShop41Page page;
    page.api = m_shell->_api.get();
    page.token = m_shell->account._jwt.value_or(QString());
    page.topUpMode = !renewal;
    if (renewal) {
        page.tariffId = m_shell->account._pendingTariff;
        page.nav = m_shell->_shell41Nav;
    }
    page.onSupport = [shell] {
        if (shell && shell->_shell41Nav)
            shell->_shell41Nav->selectTab(Tab41::support);
    };
    // A plain lambda that returns purchasePaid's task: the arguments are copied into that
    // coroutine's frame, so it can keep running without relying on the lambda's captures. The
    // account id comes from the shop, not from the shell, which may have another account by then.
    page.onPaid = [shell, renewal](QString accountId) { return purchasePaid(shell, std::move(accountId), renewal); };
    page.clock = m_shell->_clock;
    shop->setRussian(m_russian);
    shop->start(std::move(page));
}

void Ui41Host::attachBilling(SubscriptionBilling41PageState *billing, int sub)
{
    if (!billing || !m_shell || billing->started())
        return;
    const QPointer<MainShellState> shell(m_shell);
    SubscriptionBilling41Page page;
    page.api = m_shell->_api.get();
    page.token = m_shell->account._jwt.value_or(QString());
    // One sub-route sets at most one of these three flags; a value outside the three leaves them
    // all false.
    page.paymentHistoryMode = Sub41(sub) == Sub41::paymentHistory;
    page.billingMode = Sub41(sub) == Sub41::billing;
    page.optionsMode = Sub41(sub) == Sub41::options;
    page.onTopUp = [shell] {
        if (shell && shell->_shell41Nav)
            shell->_shell41Nav->push(Sub41::topUp);
    };
    // Payments made here are not renewals, so the refresh leaves a pending tariff in place.
    page.onPaid = [shell](QString accountId) { return purchasePaid(shell, std::move(accountId), false); };
    // Goes through the shell's dialog hook and not straight to confirm(), so the page gets false
    // once the shell is gone.
    page.confirm = [shell](ShellDialog dialog) { return askShell(shell, std::move(dialog)); };
    page.clock = m_shell->_clock;
    billing->setRussian(m_russian);
    billing->start(std::move(page));
}

} // namespace mirvo
