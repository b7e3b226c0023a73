/*
 * Connects the speed-test controller to QML: user taps, shell signals and controller signals come
 * in, and maps of ready texts and series go out. attach() fills in absent services, takes or
 * builds the controller and connects the signals, so it has to run before anything that uses the
 * controller. After that, changes end in viewChanged, and QML reads view() and card() afresh from
 * the controller, the model and the language. The confirmation and the picture export are
 * coroutines that can outlast the page, so they check a QPointer to it after waiting.
 */
#include "features/v41/speedtest41_page/speedtest41_page.h"

#include "core/data_folder.h"
#include "core/detached_task.h"
#include "core/errors.h"
#include "core/signal_wait.h"
#include "diagnostics/m_support_bundle.h"
#include "diagnostics/vpn_system_log.h"
#include "features/v41/shell/shell41_actions.h"
#include "features/v41/shell/shell41_nav.h"
#include "features/v41/shell/ui41_host.h"
#include "features/v41/speedtest41_controller/http_speedtest41_transport.h"
#include "features/v41/speedtest41_core_channel_transport/speedtest41_core_channel_transport.h"
#include "features/v41/speedtest41_page/speedtest41_page_texts.h"
#include "features/shell/main_shell_state.h"
#include "l10n/app_l10n.h"
#include "l10n/bilingual.h"
#include "ui/app_user_banner.h"
#include "ui/app_user_banners.h"

#include <QBuffer>
#include <QImage>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QSharedPointer>
#include <QVariantList>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace mirvo {

namespace {

constexpr int kCardWidth = 420;
constexpr int kCardMaxHeight = 20000;
// Bounds the wait for the grab, so a picture that never becomes ready ends the export with an
// error instead of leaving it pending.
constexpr std::chrono::milliseconds kRenderWait {10000};

QVariantList variantList(const QList<double> &values)
{
    QVariantList out;
    out.reserve(values.size());
    for (double value : values)
        out.append(value);
    return out;
}

QString mbps(std::optional<double> value)
{
    return value ? speedtest41FormatMbps(*value) : QStringLiteral("—");
}

// What a leg shows while it is measured: the phase's average, else the last second's value.
std::optional<double> live(const Speedtest41LegValues &leg, bool down)
{
    const std::optional<double> &value = down ? leg.down : leg.up;
    const QList<double> &series = down ? leg.downSeries : leg.upSeries;
    if (value)
        return value;
    if (!series.isEmpty())
        return series.last();
    return std::nullopt;
}

QString streams(int count, bool russian)
{
    // Both branches are converted to the base pointer because the conditional operator finds no
    // common type for the Russian and English classes.
    const std::shared_ptr<const AppL10n> l10n = russian ? std::shared_ptr<const AppL10n>(std::make_shared<AppL10nRu>())
                                                        : std::shared_ptr<const AppL10n>(std::make_shared<AppL10nEn>());
    return l10n->v41SpeedStreams(count);
}

QVariant note(bool shown, bool russian)
{
    return shown ? QVariant(bilingual(russian, u"Yandex upload unavailable", u"Загрузка Яндекс недоступна")) : QVariant();
}

QVariant optionalText(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

// The question is taken by value so that the coroutine's own frame holds it while the dialog is
// open; a reference could outlive the caller's map.
QCoro::Task<int> askHost(QVariantMap question)
{
    const Ui41Host::DialogAnswer answer = co_await Ui41Host::instance().ask(std::move(question));
    co_return answer.action;
}

} // namespace

QCoro::Task<QByteArray> speedtest41RenderPng(QPointer<QQuickItem> card)
{
    // An item without a window has no scene to be rendered in, so this is refused before the
    // card's size is touched.
    if (!card || !card->window())
        throw StateError(QStringLiteral("The result card is not on a window"));
    // The width goes first because the implicit height can depend on it, for example through
    // wrapped text. The height is then rounded up, so 612.3 becomes 613 and the last row is not
    // cut, and is held between 1 and the maximum.
    card->setWidth(kCardWidth);
    card->polish();
    const int height = std::clamp(int(std::ceil(card->implicitHeight())), 1, kCardMaxHeight);
    card->setHeight(height);
    const QSharedPointer<QQuickItemGrabResult> grab = card->grabToImage(QSize(kCardWidth, height));
    if (!grab)
        throw StateError(QStringLiteral("The result card cannot be drawn"));
    // The shared pointer in the coroutine's frame keeps the grab result alive during the wait. The
    // card is not used after this point, so it may go away meanwhile.
    const bool done = co_await waitForSignal(grab.data(), &QQuickItemGrabResult::ready, kRenderWait);
    if (!done)
        throw StateError(QStringLiteral("The result card was not drawn in time"));
    QImage image = grab->image();
    image.setDevicePixelRatio(1);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed encoding is reported as an empty array, not as an exception; exportTask turns it
    // into one.
    if (image.isNull() || !image.save(&buffer, "PNG"))
        co_return QByteArray();
    co_return bytes;
}

// Leaves the page without a controller, as QML creates it; view() and card() return empty maps
// until attach() has run.
Speedtest41PageState::Speedtest41PageState(QObject *parent) : QObject(parent) { }

Speedtest41PageState::Speedtest41PageState(
    Speedtest41PageServices services, const Shell41Model &model, bool russian, QObject *parent)
    : QObject(parent)
{
    attach(std::move(services), model, russian);
}

Speedtest41PageState::~Speedtest41PageState()
{
    // The flag is set before anything else, so a confirmPause() or export step that runs during
    // the teardown already sees the page as gone.
    m_disposed = true;
    if (m_services.withdraw && m_confirmOpen)
        m_services.withdraw();
    if (m_c) {
        // A run in progress can hold the controller beyond the page's life. The signals are cut
        // and the callback that captures this is cleared before dispose(), so nothing the
        // controller does from then on reaches the destroyed page.
        disconnect(m_c.get(), nullptr, this, nullptr);
        m_c->confirmPause = nullptr;
        m_c->dispose();
    }
}

void Speedtest41PageState::componentComplete()
{
    // A page that was given its services earlier already has a controller, and the shell's
    // services must not replace them.
    if (m_c)
        return;
    Ui41Host &host = Ui41Host::instance();
    Speedtest41PageServices services;
    services.nav = host.nav();
    if (MainShellState *shell = host.shell())
        services.lifecycle = &shell->_lifecycleSource();
    services.ask = askHost;
    services.withdraw = [] { Ui41Host::instance().withdrawDialogs(QStringLiteral("speedtest41")); };
    // The handlers read the host's current model and language when the signal arrives. Settings,
    // picker, render, message and controller are left unset here for attach() to fill in.
    connect(&host, &Ui41Host::modelChanged, this, [this] { setModel(Ui41Host::instance().model()); });
    connect(&host, &Ui41Host::languageChanged, this, [this] { setRussian(Ui41Host::instance().russian()); });
    attach(std::move(services), host.model(), host.russian());
}

void Speedtest41PageState::attach(Speedtest41PageServices services, const Shell41Model &model, bool russian)
{
    // A second call is ignored: replacing the controller would leave the first one's connections
    // and confirmPause callback pointing at this page.
    if (m_c)
        return;
    m_model = model;
    m_russian = russian;
    m_services = std::move(services);
    if (!m_services.settings)
        m_services.settings = std::make_shared<PrefsSpeedtest41Settings>();
    if (!m_services.render)
        m_services.render = speedtest41RenderPng;
    if (!m_services.message)
        m_services.message
            = [](const QString &text) { AppUserBanners::instance().show(AppUserMessageKind::info, text); };
    if (!m_services.picker)
        m_services.picker = m_folders.picker();
    // A controller that was passed in is used as it is, and then no transport is created and the
    // host's actions are not asked for.
    m_c = m_services.controller;
    if (!m_c) {
        auto http = std::make_shared<HttpSpeedtest41Transport>();
        std::shared_ptr<Speedtest41Transport> core = Speedtest41CoreChannelTransport::forPlatform();
        const bool coreDirect = speedtest41WindowsCoreCapable();
        Shell41Actions *actions = Ui41Host::instance().actions();
        std::shared_ptr<Speedtest41Vpn> vpn = std::make_shared<Speedtest41FnVpn>(actions->speedtestVpn());
        // The plain HTTP transport serves as the main one when the platform gives no core
        // transport. A separate direct transport is set only when coreDirect is true; otherwise
        // the field stays null.
        m_c = Speedtest41Controller::create({
            .transport = core ? core : http,
            .httpTransport = http,
            .directTransport = coreDirect ? std::shared_ptr<Speedtest41Transport>(http) : nullptr,
            .coreDirect = coreDirect,
            .log = [](const QString &line) { VpnSystemLog::instance().append(line); },
            .store = std::make_shared<PrefsSpeedtest41Store>(),
            .vpn = std::move(vpn),
        });
    }
    // The callback holds a bare this, so it is valid only until the destructor clears it.
    m_c->confirmPause = [this] { return confirmPause(); };
    connect(m_c.get(), &Speedtest41Controller::changed, this, &Speedtest41PageState::changed);
    if (m_services.nav)
        connect(m_services.nav, &Shell41Nav::changed, this, &Speedtest41PageState::navChanged);
    if (m_services.lifecycle)
        connect(m_services.lifecycle, &LifecycleSource::stateChanged, this, &Speedtest41PageState::lifecycleChanged);
    m_c->loadHistory();
    // The saved source is assigned directly and not through pickSource(), which would write the
    // same value back to the settings.
    m_kind = m_services.settings->loadSource();
    emit viewChanged();
}

void Speedtest41PageState::changed()
{
    // The question makes sense only in the confirming phase. If the test moves on while it is
    // open, for example after an abort, the dialog is withdrawn so that a late answer cannot be
    // given.
    if (m_confirmOpen && m_c->phase() != Speedtest41Phase::confirming && m_services.withdraw)
        m_services.withdraw();
    emit viewChanged();
}

void Speedtest41PageState::navChanged()
{
    // An empty stack counts as leaving too, as does any other page on top of this one.
    const std::optional<Sub41> top = m_services.nav->top();
    if (!top || *top != Sub41::speedtest)
        m_c->abort(Speedtest41AbortReason::leftScreen);
}

void Speedtest41PageState::lifecycleChanged(AppLifecycleState state)
{
    // Only these two states end a test; any other lifecycle state leaves it running.
    if (state == AppLifecycleState::hidden || state == AppLifecycleState::paused)
        m_c->abort(Speedtest41AbortReason::appHidden);
}

void Speedtest41PageState::setModel(const Shell41Model &model)
{
    // The old model is kept because the reason to abort comes from comparing it with the new one.
    // The node's name is filled in first, so a name that arrives late reaches the controller even
    // when the same update ends the test.
    const Shell41Model before = std::exchange(m_model, model);
    speedtest41FillNodeName(*m_c, m_model);
    // The comparison is skipped while the controller does not watch the model, so a change of the
    // VPN at such a time does not end the run.
    if (m_c->watchesModel()) {
        if (const std::optional<Speedtest41AbortReason> reason = speedtest41ModelAbort(before, m_model))
            m_c->abort(*reason);
    }
    emit viewChanged();
}

void Speedtest41PageState::setRussian(bool russian)
{
    // Texts are built on every read, so the signal is enough to translate the page. A confirmation
    // that is already open keeps the language it was asked in.
    m_russian = russian;
    emit viewChanged();
}

void Speedtest41PageState::start()
{
    Speedtest41StartRequest request {
        .build = m_model.version,
        .country = m_model.exitCountry,
        .kind = m_kind,
        .tag = m_model.speedtestTag,
        .connected = vpnOn(),
    };
    // The node stays unset when the model has none; its name may be absent even when the node is
    // known.
    if (m_model.speedtestNode)
        request.node = Speedtest41Node {*m_model.speedtestNode, m_model.speedtestNodeName};
    // The controller outlives the page when a run is still closing; the run holds it.
    runDetached(m_c->start(std::move(request)), "a speed test");
}

void Speedtest41PageState::tapMain()
{
    if (m_c->running()) {
        // While the VPN is being restored a tap does nothing, neither stopping that step nor
        // starting a new test. view() disables the button in the same phase.
        if (m_c->phase() != Speedtest41Phase::restoring)
            m_c->stop();
        return;
    }
    // The same condition enables the button in view(); the two have to change together, or the
    // button would look active and do nothing.
    if (vpnOn() && shownNode())
        start();
}

void Speedtest41PageState::pickSource(const QString &kind)
{
    // Any text other than "yandex" selects cloudflare. A pick during a run, or of the source
    // already shown, changes nothing and is not saved.
    const Speedtest41SourceKind picked = kind == u"yandex" ? Speedtest41SourceKind::yandex : Speedtest41SourceKind::cloudflare;
    if (m_c->running() || picked == shownKind())
        return;
    m_kind = picked;
    m_services.settings->saveSource(picked);
    emit viewChanged();
}

QCoro::Task<bool> Speedtest41PageState::confirmPause()
{
    // With nobody to ask, the answer is no, so the VPN is never turned off without the user's
    // consent.
    if (m_disposed || !m_services.ask)
        co_return false;
    // The name comes from the controller's source and not from m_kind, so the question names what
    // the current run measures.
    const QString name = speedtest41SourceName(m_c->sourceKind(), m_russian);
    const QString text = m_russian
        ? QStringLiteral("В вашей подписке ") + name
            + QStringLiteral(" идёт через VPN. Чтобы измерить скорость напрямую, VPN отключится на несколько секунд и включится обратно на том же хосте")
        : QStringLiteral("In your subscription ") + name
            + QStringLiteral(" goes through the VPN. To measure the direct speed, the VPN turns off for a few seconds and then turns back on with the same host");
    const QVariantMap question {
        {QStringLiteral("title"), bilingual(m_russian, u"Turn off VPN for the test?", u"Отключить VPN для замера?")},
        {QStringLiteral("text"), text},
        {QStringLiteral("actions"),
            QStringList {bilingual(m_russian, u"Skip direct test", u"Без замера напрямую"),
                bilingual(m_russian, u"Turn off and measure", u"Отключить и измерить")}},
        {QStringLiteral("defaultAction"), 1},
        {QStringLiteral("modal"), true},
        {QStringLiteral("tag"), QStringLiteral("speedtest41")},
    };
    const QPointer<Speedtest41PageState> self(this);
    // Set before the wait, because changed() and the destructor use it to decide whether there is
    // a question to withdraw.
    m_confirmOpen = true;
    const int action = co_await m_services.ask(question);
    // The page may have been destroyed while the question was open, so no member may be touched
    // before this check.
    if (!self)
        co_return false;
    m_confirmOpen = false;
    // Only index 1 is consent; the skip action (0) and a dismissal (-1) both give false.
    co_return action == 1;
}

std::optional<Speedtest41Node> Speedtest41PageState::shownNode() const
{
    // During a run and after a finished one the controller's node is kept, so the host line still
    // matches the numbers if the model moves to another node. After an abort the model's node is
    // shown again.
    if ((m_c->running() || m_c->phase() == Speedtest41Phase::done) && m_c->node())
        return m_c->node();
    if (!m_model.speedtestNode)
        return std::nullopt;
    return Speedtest41Node {*m_model.speedtestNode, m_model.speedtestNodeName};
}

Speedtest41SourceKind Speedtest41PageState::shownKind() const
{
    return m_c->running() ? m_c->sourceKind() : m_kind;
}

QString Speedtest41PageState::hostLine(const std::optional<QString> &name) const
{
    if (!name)
        return bilingual(m_russian, u"Host unknown", u"Хост не определён");
    return bilingual(m_russian, u"Host: ", u"Хост: ") + *name;
}

// Reads the legs as they are now, so the numbers move during a phase; card() takes them from the
// finished result. The unavailable note concerns uploads only and is left out of the download
// block.
QVariantMap Speedtest41PageState::block(bool down) const
{
    const Speedtest41LegValues &tunnel = m_c->tunnel();
    const Speedtest41LegValues &direct = m_c->direct();
    return {
        {QStringLiteral("title"), down ? bilingual(m_russian, u"Download", u"Скачивание") : bilingual(m_russian, u"Upload", u"Отдача")},
        {QStringLiteral("streams"), streams(down ? Speedtest41Controller::downStreams : Speedtest41Controller::upStreams, m_russian)},
        {QStringLiteral("tunnel"), mbps(live(tunnel, down))},
        {QStringLiteral("direct"), mbps(live(direct, down))},
        {QStringLiteral("tunnelNote"), note(!down && tunnel.uploadUnavailable, m_russian)},
        {QStringLiteral("directNote"), note(!down && direct.uploadUnavailable, m_russian)},
        {QStringLiteral("tunnelSeries"), variantList(down ? tunnel.downSeries : tunnel.upSeries)},
        {QStringLiteral("directSeries"), variantList(down ? direct.downSeries : direct.upSeries)},
    };
}

QVariantMap Speedtest41PageState::view() const
{
    if (!m_c)
        return {};
    const bool ru = m_russian;
    const std::optional<Speedtest41Node> node = shownNode();
    // Once the controller has a source, its own label is shown; before that the name of the
    // selected kind stands in.
    const std::optional<QString> label = m_c->source() ? std::optional<QString>(m_c->source()->label) : std::nullopt;
    const QString sourceLabel = label ? speedtest41LabelName(label, ru) : speedtest41SourceName(shownKind(), ru);
    const std::optional<Speedtest41Status> status = speedtest41Status(*m_c, vpnOn(), ru);
    const bool running = m_c->running();
    QString button;
    bool buttonEnabled = false;
    // Restoring is checked before the general running case because it is also part of a run, but
    // must show its own text and a disabled button.
    if (running && m_c->phase() == Speedtest41Phase::restoring) {
        button = bilingual(ru, u"Turning the VPN back on", u"Включаю VPN обратно");
    } else if (running) {
        button = bilingual(ru, u"Stop", u"Остановить");
        buttonEnabled = true;
    } else {
        button = m_c->phase() == Speedtest41Phase::aborted ? bilingual(ru, u"Measure again", u"Измерить заново")
                                                            : bilingual(ru, u"Measure", u"Измерить");
        buttonEnabled = vpnOn() && node.has_value();
    }
    return {
        {QStringLiteral("host"), hostLine(node ? node->name : std::nullopt)},
        {QStringLiteral("vpnOn"), vpnOn()},
        {QStringLiteral("exportEnabled"), m_c->phase() == Speedtest41Phase::done && m_c->result().has_value()},
        {QStringLiteral("exporting"), m_exporting},
        {QStringLiteral("coreNote"), m_c->inCore() ? speedtest41CoreNote(ru) : QString()},
        {QStringLiteral("source"), speedtest41SourceKindName(shownKind())},
        {QStringLiteral("sourcesEnabled"), !running},
        {QStringLiteral("routeNote"),
            m_c->route() == Speedtest41Route::bypass ? speedtest41RouteNote(sourceLabel, ru) : QString()},
        {QStringLiteral("down"), block(true)},
        {QStringLiteral("up"), block(false)},
        {QStringLiteral("unit"), bilingual(ru, u"Mbit/s", u"Мбит/с")},
        {QStringLiteral("pingTunnel"), speedtest41PingText(m_c->tunnel().pingUnreliable, m_c->tunnel().ping, ru)},
        {QStringLiteral("pingDirect"), speedtest41PingText(m_c->direct().pingUnreliable, m_c->direct().ping, ru)},
        {QStringLiteral("status"), status ? status->text : QString()},
        {QStringLiteral("statusProblem"), status && status->problem},
        {QStringLiteral("notes"), speedtest41Notes(*m_c, m_model, ru)},
        {QStringLiteral("button"), button},
        {QStringLiteral("buttonEnabled"), buttonEnabled},
        {QStringLiteral("previous"), speedtest41PreviousCaption(m_c->last(), ru)},
    };
}

QVariantMap Speedtest41PageState::card() const
{
    // Without a finished result the map is empty, so the card has nothing to show.
    if (!m_c || !m_c->result())
        return {};
    const bool ru = m_russian;
    const Speedtest41Result &r = *m_c->result();
    const Speedtest41LegValues &tunnel = m_c->tunnel();
    const Speedtest41LegValues &direct = m_c->direct();
    // The direct download decides whether the direct leg appears at all. If it is present but the
    // upload is missing, the upload block shows "—"; if it is absent, direct values become invalid
    // variants and the series empty.
    const bool directShown = r.directDown.has_value();
    const QString label = speedtest41LabelName(r.source, ru);
    // Speeds come from the result, while the series and upload notes come from the controller's
    // legs, which therefore have to belong to the same run.
    const auto cardBlock = [&](bool down) {
        const QList<double> &tunnelSeries = down ? tunnel.downSeries : tunnel.upSeries;
        const QList<double> &directSeries = down ? direct.downSeries : direct.upSeries;
        return QVariantMap {
            {QStringLiteral("title"), down ? bilingual(ru, u"Download", u"Скачивание") : bilingual(ru, u"Upload", u"Отдача")},
            {QStringLiteral("streams"), streams(down ? Speedtest41Controller::downStreams : Speedtest41Controller::upStreams, ru)},
            {QStringLiteral("tunnel"), down ? mbps(r.down) : mbps(r.up)},
            {QStringLiteral("direct"), directShown ? QVariant(down ? mbps(r.directDown) : mbps(r.directUp)) : QVariant()},
            {QStringLiteral("tunnelNote"), note(!down && tunnel.uploadUnavailable, ru)},
            {QStringLiteral("directNote"), note(!down && directShown && direct.uploadUnavailable, ru)},
            {QStringLiteral("tunnelSeries"), variantList(tunnelSeries)},
            {QStringLiteral("directSeries"), directShown ? variantList(directSeries) : QVariantList()},
        };
    };
    return {
        {QStringLiteral("title"), bilingual(ru, u"Speed test", u"Спидтест")},
        {QStringLiteral("host"), hostLine(r.name)},
        {QStringLiteral("source"), bilingual(ru, u"Source", u"Источник") + QStringLiteral(": ") + label},
        {QStringLiteral("directShown"), directShown},
        {QStringLiteral("routeNote"), r.route == Speedtest41Route::bypass ? speedtest41RouteNote(label, ru) : QString()},
        {QStringLiteral("coreNote"), m_c->inCore() ? speedtest41CoreNote(ru) : QString()},
        {QStringLiteral("down"), cardBlock(true)},
        {QStringLiteral("up"), cardBlock(false)},
        {QStringLiteral("ping"), bilingual(ru, u"Ping", u"Пинг")},
        {QStringLiteral("pingTunnel"), speedtest41PingText(tunnel.pingUnreliable, r.ping, ru)},
        {QStringLiteral("pingDirect"), directShown ? speedtest41PingText(direct.pingUnreliable, r.directPing, ru) : QString()},
        {QStringLiteral("footer"), speedtest41LocalTime(r.at) + bilingual(ru, u" · version ", u" · версия ") + r.build},
        {QStringLiteral("country"), optionalText(r.country)},
    };
}

void Speedtest41PageState::exportResult(QQuickItem *card)
{
    // Returns at once; the outcome is reported through the message service and the exporting flag.
    runDetached(exportTask(card), "exporting a speed-test picture");
}

QCoro::Task<void> Speedtest41PageState::exportTask(QPointer<QQuickItem> card)
{
    // The flag also shuts out a second export while the first is still drawing or waiting for a
    // folder.
    if (m_c->phase() != Speedtest41Phase::done || !m_c->result() || m_exporting)
        co_return;
    const QPointer<Speedtest41PageState> self(this);
    // Language and time are copied before the first wait, so the file name and messages stay
    // consistent if the language or the result changes during the export.
    const bool ru = m_russian;
    const QDateTime at = m_c->result()->at;
    m_exporting = true;
    emit viewChanged();
    std::optional<QString> failure;
    bool noPicker = false;
    try {
        const QByteArray png = co_await m_services.render(card);
        // Thrown so that an empty picture takes the same path to the log and the message as other
        // failures.
        if (png.isEmpty())
            throw StateError(QStringLiteral("The encoder gave no picture"));
        // A page that is gone has no flag to reset and no one to inform, so the export ends
        // without writing a file.
        if (!self || self->m_disposed)
            co_return;
        const QString name = speedtest41ImageName(at);
        // Into the program's owner-only temporary folder, by a new file renamed into place: a
        // fixed name in the shared temporary folder could be a link another user planted.
        const QString folderPath = MSupportBundle::outputFolder();
        // An empty folder path is not passed to open(); it ends in the same error as a folder that
        // cannot be opened.
        std::optional<DataFolder> folder = folderPath.isEmpty() ? std::nullopt : DataFolder::open(folderPath, false);
        if (!folder)
            throw FileSystemException(QStringLiteral("No private folder for the picture"));
        // A true result from write() means failure. The mode 0600 lets only the owner read and
        // write the file.
        if (folder->write(name, png, 0600))
            throw FileSystemException(QStringLiteral("Cannot write ") + name);
        const QString file = folder->path() + u'/' + name;
        // A copy in the coroutine's frame, so the picker does not depend on the page's services
        // during the wait that follows.
        const DirectoryPicker picker = m_services.picker;
        auto copying = saveMadeFileToPickedDirectory(file, bilingual(ru, u"Share result", u"Поделиться результатом"), picker);
        const std::optional<QString> copied = co_await copying;
        // No value means nothing was saved, and this is not treated as an error: neither a message
        // nor a log line follows.
        if (copied && self && !self->m_disposed)
            show(bilingual(ru, u"Picture saved: ", u"Картинка сохранена: ") + *copied);
    } catch (const FolderPickerUnavailable &) {
        // The handlers only record what happened. Messages need a living page, and that is checked
        // once, after the try block.
        noPicker = true;
    } catch (const std::exception &error) {
        // Only the error's type name is kept, so the log does not get the message text, which can
        // contain a file name.
        failure = speedtest41ErrorTypeName(error);
    } catch (...) {
        failure = QStringLiteral("Object");
    }
    // The log does not belong to the page, so a failure is recorded even when the page is already
    // gone. A missing picker is not logged.
    if (failure)
        VpnSystemLog::instance().append(QStringLiteral("спидтест: картинку не удалось сохранить (") + *failure + u')');
    if (!self || self->m_disposed)
        co_return;
    if (noPicker)
        show(folderPickerUnavailableText(ru));
    else if (failure)
        show(bilingual(ru, u"Could not save the image", u"Не удалось сохранить картинку"));
    // Reached after success, cancellation and failure alike while the page exists, so the export
    // button does not stay blocked.
    m_exporting = false;
    emit viewChanged();
}

void Speedtest41PageState::show(const QString &text) const
{
    if (m_services.message)
        m_services.message(text);
}

} // namespace mirvo
