/*
 * Holds the state of two pages that pass a subscription between devices by QR code. The sending
 * side keeps a list and a selected index, awaits a scan, then sends the chosen entry through an
 * API object built on the first send. The receiving side needs attach() before anything else: it
 * creates a controller and starts it, and the page's texts are worked out from the controller's
 * status and result on each call. Accepting or declining discards the result and asks for the page
 * to be closed. Both sides run their coroutines detached, so these check that the page still
 * exists after a wait before touching it.
 */
#include "features/v41/shell/share_pages.h"

#include "core/clock.h"
#include "core/detached_task.h"
#include "l10n/bilingual.h"

#include <QPointer>
#include <QVariantMap>

#include <algorithm>
#include <utility>

namespace mirvo {

// Shrinks the caption only when its widest word does not fit, and never below 10.5. For a row of
// 210 the caption gets (210 - 10) / 2 - 4 = 96; a word of 120 gives 96 / 120 * 0.97 = 0.776, so a
// size of about 10.9. The 0.97 leaves a little spare room. A row too narrow to leave any width
// keeps the base size, which also avoids a negative ratio.
double shareTileCaptionFontSize(double rowWidth, double widestWord)
{
    constexpr double base = 14;
    const double captionWidth = (rowWidth - 10) / 2 - 4;
    if (captionWidth <= 0 || widestWord <= captionWidth)
        return base;
    return base * std::clamp(captionWidth / widestWord * 0.97, 0.75, 1.0);
}

ShareSendPageState::ShareSendPageState(QObject *parent) : QObject(parent) {}

ShareSendPageState::~ShareSendPageState()
{
    if (m_api)
        m_api->close();
}

// The relay address is only stored here; the first send builds the API from it, and later sends
// reuse that API.
void ShareSendPageState::attach(QList<ShareableSubscription> subscriptions, ScanQr scanQr, QString relayBaseUrl, bool russian)
{
    m_subscriptions = std::move(subscriptions);
    m_scanQr = std::move(scanQr);
    m_relayBaseUrl = std::move(relayBaseUrl);
    m_russian = russian;
    emit changed();
}

QVariantList ShareSendPageState::subscriptions() const
{
    QVariantList list;
    for (const ShareableSubscription &entry : m_subscriptions)
        list.append(QVariantMap {{QStringLiteral("title"), entry.title}, {QStringLiteral("url"), entry.url}});
    return list;
}

QString ShareSendPageState::errorText() const
{
    return m_result ? _errorText(*m_result, m_russian) : QString();
}

void ShareSendPageState::select(int index)
{
    // The choice is frozen while a send runs, and picking the current entry again emits nothing.
    if (m_sending || index < 0 || index >= m_subscriptions.size() || index == m_selected)
        return;
    m_selected = index;
    emit changed();
}

void ShareSendPageState::scanAndSend()
{
    runDetached(_scanAndSend(), "sending a subscription");
}

QCoro::Task<void> ShareSendPageState::_scanAndSend()
{
    if (m_sending || m_subscriptions.isEmpty() || !m_scanQr)
        co_return;
    // The page may be destroyed during either wait below, so its members are read again only after
    // this pointer is checked. The scan callable is copied to keep it alive for as long as its own
    // task runs.
    const QPointer<ShareSendPageState> alive(this);
    const ScanQr scanQr = m_scanQr;
    const std::optional<QString> scanned = co_await scanQr();
    // A cancelled or blank scan leaves the form as it was, error line included.
    if (!alive || !scanned || scanned->trimmed().isEmpty())
        co_return;
    // Read after the scan, so a choice made while scanning counts. value() yields an empty entry
    // instead of failing if the index no longer fits the list.
    const ShareableSubscription chosen = m_subscriptions.value(m_selected);
    m_sending = true;
    // Without a result errorText() is empty, so the previous attempt's error disappears while this
    // one runs.
    m_result.reset();
    emit changed();
    if (!m_sender) {
        m_api = std::make_shared<ShareApi>(m_relayBaseUrl);
        m_sender = std::make_unique<ShareSender>(m_api);
    }
    // The title goes as it is; the receiver cleans it.
    SharedSubscription subscription {.url = chosen.url, .name = chosen.title};
    const ShareSendResult result = co_await m_sender->send(*scanned, std::move(subscription));
    if (!alive)
        co_return;
    m_sending = false;
    m_result = result;
    emit changed();
}

QString ShareSendPageState::_errorText(ShareSendResult result, bool russian)
{
    switch (result) {
    case ShareSendResult::sent:
        return {};
    case ShareSendResult::qrExpired:
        return bilingual(russian, u"The code has expired or was already used. Refresh it on the other device and scan again.",
            u"Код истёк или уже использован. Обновите его на другом устройстве и отсканируйте снова.");
    case ShareSendResult::rateLimited:
        return bilingual(russian, u"Too many attempts. Try again in a few minutes.", u"Слишком много попыток. Повторите через несколько минут.");
    case ShareSendResult::networkError:
        return bilingual(russian, u"No connection to the server.", u"Нет связи с сервером.");
    case ShareSendResult::tooLarge:
        return bilingual(russian, u"The subscription link is too long to send.", u"Ссылка подписки слишком длинная для передачи.");
    case ShareSendResult::notShareQr:
        return bilingual(russian, u"This is not a subscription transfer code.", u"Это не код передачи подписки.");
    case ShareSendResult::unsupportedLink:
        return bilingual(russian, u"This subscription link cannot be shared by QR.", u"Эту ссылку подписки нельзя передать по QR.");
    }
    return {};
}

ShareReceivePageState::ShareReceivePageState(QObject *parent) : QObject(parent) {}

ShareReceivePageState::~ShareReceivePageState()
{
    // The timer goes first because its callback uses this object. The controller is a child
    // object, deleted only after this body, so it is disposed of here while the API is still open.
    if (m_ticker)
        m_ticker->cancel();
    if (m_ctrl)
        m_ctrl->dispose();
    if (m_api)
        m_api->close();
}

void ShareReceivePageState::attach(QString relayBaseUrl, std::shared_ptr<Clock> clock, OnAccept onAccept, bool russian)
{
    // Only the first call takes effect, which keeps one controller and one ticker per page.
    if (m_ctrl)
        return;
    m_clock = std::move(clock);
    m_onAccept = std::move(onAccept);
    m_russian = russian;
    m_api = std::make_shared<ShareApi>(std::move(relayBaseUrl));
    m_ctrl = new ShareReceiveController(m_api, m_clock, this);
    // Connected before start() below, so that the status changes of the first run reach the page.
    connect(m_ctrl, &ShareReceiveController::changed, this, [this] {
        emit changed();
        emit tick();
    });
    m_ticker = m_clock->makeTimer();
    // Runs for the page's whole life but stays silent unless waiting, so refresh() need not
    // restart it.
    m_ticker->startPeriodic(std::chrono::seconds(1), [this] {
        if (waiting())
            emit tick();
    });
    runDetached(m_ctrl->start(), "receiving a subscription");
}

QString ShareReceivePageState::tr(const char16_t *english, const char16_t *russian) const
{
    return bilingual(m_russian, english, russian);
}

int ShareReceivePageState::status() const
{
    return int(m_ctrl ? m_ctrl->status() : ShareReceiveStatus::creating);
}

bool ShareReceivePageState::received() const
{
    // Checks the result as well as the status: confirmTitle(), nameText() and _accept()
    // dereference the result on the strength of this alone.
    return m_ctrl && m_ctrl->status() == ShareReceiveStatus::received && m_ctrl->result();
}

QString ShareReceivePageState::title() const
{
    return m_ctrl && m_ctrl->status() == ShareReceiveStatus::received ? tr(u"Subscription received", u"Получена подписка")
                                                                      : tr(u"Receive subscription", u"Получить подписку");
}

QString ShareReceivePageState::qrText() const
{
    // Relies on waiting() being false while there is no controller, as countdownText() does too.
    return waiting() && m_ctrl->qr() ? m_ctrl->qr()->toUri() : QString();
}

QString ShareReceivePageState::statusText() const
{
    switch (ShareReceiveStatus(status())) {
    case ShareReceiveStatus::creating:
        return tr(u"Preparing the code…", u"Готовлю код…");
    case ShareReceiveStatus::waiting:
        return tr(u"On the other device, open Subscription → Share / receive subscription → Share subscription and point the "
                  u"camera at this code.",
            u"На другом устройстве откройте «Подписка» → «Поделиться / получить подписку» → «Поделиться подпиской» и "
            u"наведите камеру на этот код.");
    case ShareReceiveStatus::received:
        // Empty because confirmTitle() provides the words for this status.
        return {};
    case ShareReceiveStatus::expired:
        return tr(u"The code has expired or was already used.", u"Код истёк или уже использован.");
    case ShareReceiveStatus::rateLimited:
        return tr(u"Too many attempts. Try again in a few minutes.", u"Слишком много попыток. Повторите через несколько минут.");
    case ShareReceiveStatus::networkError:
        return tr(u"No connection to the server.", u"Нет связи с сервером.");
    case ShareReceiveStatus::invalid:
        return tr(u"The received data could not be verified. Refresh the QR and try again.",
            u"Полученные данные не удалось проверить. Обновите QR и попробуйте снова.");
    }
    return {};
}

bool ShareReceivePageState::statusIsError() const
{
    const auto current = ShareReceiveStatus(status());
    return current == ShareReceiveStatus::expired || current == ShareReceiveStatus::rateLimited
        || current == ShareReceiveStatus::networkError || current == ShareReceiveStatus::invalid;
}

QString ShareReceivePageState::countdownText() const
{
    if (!waiting())
        return {};
    return tr(u"Code is valid for {time}", u"Код действует ещё {time}").replace(QStringLiteral("{time}"), _mmss(m_ctrl->remaining()));
}

QString ShareReceivePageState::confirmTitle() const
{
    if (!received())
        return {};
    const std::optional<QString> host = m_ctrl->result()->host();
    const QString source = host ? *host : tr(u"an unknown source", u"неизвестного источника");
    return tr(u"Received a subscription from {host}. Accept it?", u"Получена подписка с {host} — принять?").replace(QStringLiteral("{host}"), source);
}

QString ShareReceivePageState::nameText() const
{
    if (!received() || m_ctrl->result()->name.isEmpty())
        return {};
    return tr(u"Name: {name}", u"Название: {name}").replace(QStringLiteral("{name}"), m_ctrl->result()->name);
}

void ShareReceivePageState::refresh()
{
    // Skipped while a code is still being created, so a second start does not overlap the first.
    if (!m_ctrl || creating())
        return;
    runDetached(m_ctrl->start(), "receiving a subscription");
}

void ShareReceivePageState::accept()
{
    runDetached(_accept(), "accepting a subscription");
}

QCoro::Task<void> ShareReceivePageState::_accept()
{
    if (m_accepting || !received())
        co_return;
    // Never set back here: from now on decline() and a second accept do nothing, and this run asks
    // for the close itself, whether or not the handler fails.
    m_accepting = true;
    emit changed();
    // Copied, since the controller's result could change or go while the handler is awaited.
    const SharedSubscription shared = *m_ctrl->result();
    const QPointer<ShareReceivePageState> alive(this);
    const OnAccept onAccept = m_onAccept;
    std::exception_ptr failure;
    try {
        if (onAccept)
            co_await onAccept(shared);
    } catch (...) {
        // Kept until the result is discarded and the close requested, then rethrown so that the
        // failure still leaves through the detached task.
        failure = std::current_exception();
    }
    if (alive) {
        m_ctrl->discardResult();
        emit closeRequested();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void ShareReceivePageState::decline()
{
    if (!m_ctrl || m_accepting)
        return;
    m_ctrl->discardResult();
    emit closeRequested();
}

bool ShareReceivePageState::wideLayout(double width, double height) const
{
    // Both conditions count: 800 by 400 is wide, while 600 by 400 and 700 by 700 are not.
    return width > height && width >= 640;
}

double ShareReceivePageState::qrAreaSide(double width, double height) const
{
    // The side follows the height in the wide layout and the width otherwise: a height of 300
    // gives 268, a width of 360 gives 296, and a width of 200 is raised to 160.
    if (wideLayout(width, height))
        return std::clamp(height - 32, 160.0, 320.0);
    return std::clamp(width - 64, 160.0, 300.0);
}

QString ShareReceivePageState::_mmss(std::chrono::milliseconds duration)
{
    // Part seconds are dropped and a negative time shows as 0:00. 125999 ms is 125 s, shown as
    // "2:05"; minutes are not split into hours, so an hour reads "60:00".
    const qint64 seconds = std::max<qint64>(0, qint64(duration.count() / 1000));
    return QString::number(seconds / 60) + u':' + QStringLiteral("%1").arg(seconds % 60, 2, 10, QChar(u'0'));
}

} // namespace mirvo
