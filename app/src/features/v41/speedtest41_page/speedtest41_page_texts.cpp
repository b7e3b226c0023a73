/*
 * Turns the state of a speed test and the shell's model into the English or Russian strings on the
 * page, and judges what a change of that model means for a test. Nothing is kept between calls,
 * and speedtest41FillNodeName alone writes anything, into the controller it is given. The status
 * line and the notes are built separately from the same controller and complement each other: a
 * failure puts its reason into the status, while an interrupted test has a general status and its
 * reason among the notes.
 */
#include "features/v41/speedtest41_page/speedtest41_page_texts.h"

#include "l10n/bilingual.h"

namespace mirvo {

// The conversion to local time comes before the date is taken, so the day can differ from the one
// in UTC: 22:30 UTC on 4 March reads "05.03.2026 01:30" at UTC+3.
QString speedtest41LocalTime(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    const QTime clock = local.time();
    return _two(date.day()) + u'.' + _two(date.month()) + u'.' + QString::number(date.year()) + u' ' + _two(clock.hour())
        + u':' + _two(clock.minute());
}

// Year, month and day come first so that names sort by time. The precision is one minute: 23:59:05
// and 23:59:40 on the same day give the same name.
QString speedtest41ImageName(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    const QTime clock = local.time();
    return QStringLiteral("mirvo-speedtest-") + QString::number(date.year()) + _two(date.month()) + _two(date.day()) + u'-'
        + _two(clock.hour()) + _two(clock.minute()) + QStringLiteral(".png");
}

QString speedtest41FailText(std::optional<Speedtest41FailReason> reason, bool ru)
{
    // A missing reason counts as noData, which leaves the switch for the general text at the end.
    // There is no default label, so a compiler with switch warnings on can point at a new reason
    // that has no text.
    switch (reason.value_or(Speedtest41FailReason::noData)) {
    case Speedtest41FailReason::noLink:
        return bilingual(ru, u"No connection", u"Нет связи");
    case Speedtest41FailReason::overloaded:
        return bilingual(ru, u"Test source overloaded", u"Источник замера перегружен");
    case Speedtest41FailReason::phaseTimeout:
        // The 15 s here and the 60 s below are plain text; they do not follow a change of the time
        // limits themselves.
        return bilingual(ru, u"A test step took longer than 15 s", u"Часть замера дольше 15 с");
    case Speedtest41FailReason::runTimeout:
        return bilingual(ru, u"The test took longer than 60 s", u"Замер дольше 60 с");
    case Speedtest41FailReason::noSourceDirect:
        return bilingual(ru, u"Source for the direct test is unavailable", u"Источник для замера напрямую недоступен");
    case Speedtest41FailReason::slowStart:
        return bilingual(ru, u"The source did not start sending data", u"Источник не начал отдавать данные");
    case Speedtest41FailReason::unknownNode:
        return bilingual(ru, u"Host not found in the core", u"Хост не найден в ядре");
    case Speedtest41FailReason::busy:
        return bilingual(ru, u"The previous test is still closing, try again in a second",
            u"Прежний замер ещё закрывается, повторите через секунду");
    case Speedtest41FailReason::nodeTooSlow:
        return bilingual(ru, u"The host is too slow, the test did not finish in time",
            u"Хост слишком медленный, тест не уложился во время");
    case Speedtest41FailReason::memory:
        return bilingual(ru, u"Low memory — the test was stopped", u"Мало памяти — замер остановлен");
    case Speedtest41FailReason::noData:
        break;
    }
    return bilingual(ru, u"Measurement failed", u"Замер не удался");
}

QString speedtest41AbortText(Speedtest41AbortReason reason, bool ru)
{
    switch (reason) {
    case Speedtest41AbortReason::appHidden:
        return bilingual(ru, u"The app was minimized", u"Приложение было свёрнуто");
    case Speedtest41AbortReason::leftScreen:
        return bilingual(ru, u"You left the screen", u"Вы вышли с экрана");
    case Speedtest41AbortReason::vpnReconnected:
        return bilingual(ru, u"VPN reconnected", u"VPN переподключился");
    case Speedtest41AbortReason::nodeChanged:
        return bilingual(ru, u"The host changed", u"Хост сменился");
    case Speedtest41AbortReason::networkChanged:
        // Leaves the switch for the final return, which also keeps the function returning a text
        // for a value outside the enumeration.
        break;
    }
    return bilingual(ru, u"The network switched", u"Сеть переключилась");
}

QString speedtest41SourceName(Speedtest41SourceKind kind, bool ru)
{
    if (kind == Speedtest41SourceKind::yandex)
        return bilingual(ru, u"Yandex", u"Яндекс");
    return QStringLiteral("Cloudflare");
}

QString speedtest41LabelName(const std::optional<QString> &label, bool ru)
{
    if (!label)
        return QStringLiteral("Cloudflare");
    // The label is compared with its Russian spelling whatever the interface language is, so
    // "Яндекс" becomes "Yandex" when `ru` is false. Other labels go through unchanged.
    if (*label == u"Яндекс")
        return bilingual(ru, u"Yandex", u"Яндекс");
    return *label;
}

QString speedtest41CoreNote(bool ru)
{
    return bilingual(ru, u"Measured inside the core: counts from the host, without the device's tunnel processing",
        u"Замер внутри ядра: считает от хоста, без учёта обработки туннеля устройства");
}

QString speedtest41RouteNote(const QString &label, bool ru)
{
    // The translated part brings its own leading space, and the label is used as given:
    // "Cloudflare" becomes "Cloudflare bypassed the tunnel: actually direct". A label that needs
    // translating has to go through speedtest41LabelName first.
    return label + bilingual(ru, u" bypassed the tunnel: actually direct", u" шёл мимо туннеля — на деле напрямую");
}

QString speedtest41PingText(bool unreliable, std::optional<int> ping, bool ru)
{
    // Unreliability wins over a measured value: true with 23 still reads "Ping unavailable".
    // Below, only an absent ping gives the dash; a ping of 0 is shown as "0 ms".
    if (unreliable)
        return bilingual(ru, u"Ping unavailable", u"Пинг недоступен");
    if (!ping)
        return QStringLiteral("—");
    return QString::number(*ping) + bilingual(ru, u" ms", u" мс");
}

std::optional<Speedtest41Status> speedtest41Status(const Speedtest41Controller &c, bool vpnOn, bool ru)
{
    // The phase proposes a line first, and the VPN check after the switch may replace it or fill
    // in a missing one. Phases without a case leave the status empty.
    std::optional<Speedtest41Status> status;
    switch (c.phase()) {
    case Speedtest41Phase::checking:
        status = Speedtest41Status {bilingual(ru, u"Checking the test source", u"Проверяю источник замера")};
        break;
    case Speedtest41Phase::confirming:
    case Speedtest41Phase::pausing:
        status = Speedtest41Status {bilingual(ru, u"Turning off the VPN for the direct test", u"Отключаю VPN для замера напрямую")};
        break;
    case Speedtest41Phase::restoring:
        status = Speedtest41Status {bilingual(ru, u"Turning the VPN back on", u"Включаю VPN обратно")};
        break;
    case Speedtest41Phase::aborted:
        status = Speedtest41Status {bilingual(ru, u"Test interrupted", u"Тест прерван"), true};
        break;
    case Speedtest41Phase::noSource:
        status = Speedtest41Status {bilingual(ru, u"Test source unavailable", u"Источник для замера недоступен"), true};
        break;
    case Speedtest41Phase::failed:
        status = Speedtest41Status {speedtest41FailText(c.failReason(), ru), true};
        break;
    default:
        break;
    }
    // A running test may have the VPN off on purpose for the direct measurement, and an aborted or
    // failed one must keep its outcome on screen, so neither is replaced by the request to turn
    // the VPN on. noSource is not in this exception: with the VPN off and no test running, its
    // line gives way to "Turn on VPN".
    const bool ended = c.phase() == Speedtest41Phase::aborted || c.phase() == Speedtest41Phase::failed;
    if (!vpnOn && !c.running() && !ended)
        status = Speedtest41Status {bilingual(ru, u"Turn on VPN", u"Включите VPN")};
    return status;
}

QStringList speedtest41Notes(const Speedtest41Controller &c, const Shell41Model &model, bool ru)
{
    QStringList notes;
    // The status only says that the test was interrupted; the cause appears here, if the
    // controller has one.
    if (c.phase() == Speedtest41Phase::aborted && c.abortReason())
        notes << speedtest41AbortText(*c.abortReason(), ru);
    // An unverified route is mentioned only together with a direct test that was declined or could
    // not start, and it stands before the line about that.
    if (c.routeUnverified() && (c.directDeclined() || c.pauseFailed()))
        notes << bilingual(ru, u"Could not check the route", u"Не удалось проверить маршрут");
    if (c.directDeclined())
        notes << bilingual(ru, u"Direct speed was not measured", u"Напрямую не мерили");
    if (c.pauseFailed())
        notes << bilingual(ru, u"Could not turn off the VPN, direct speed was not measured",
            u"VPN не удалось отключить, напрямую не мерили");
    if (c.directFailed())
        notes << bilingual(ru, u"The direct test failed; the result via the host is kept",
            u"Замер напрямую не удался — сохранён результат через хост");
    if (c.fallbackNode() && c.node()) {
        const std::optional<QString> &oldName = c.node()->name;
        // Both names are given only when the model already stands on the fallback node; otherwise
        // its name would belong to some other host. If either name is missing or the nodes differ,
        // the note without names is used.
        if (oldName && model.speedtestNode == c.fallbackNode() && model.speedtestNodeName) {
            const QString &newName = *model.speedtestNodeName;
            notes << (ru ? QStringLiteral("Хост «") + *oldName + QStringLiteral("» недоступен, выбран другой: «") + newName + u'»'
                         : QStringLiteral("Host \"") + *oldName + QStringLiteral("\" is unavailable, another one is used: \"")
                        + newName + u'"');
        } else {
            notes << bilingual(ru, u"The host is unavailable, another one is used", u"Хост недоступен, выбран другой");
        }
    }
    if (c.restoreFailed())
        notes << bilingual(ru, u"The VPN did not turn back on. Turn it on with the button on Home",
            u"VPN не включился обратно. Включите его кнопкой на главной");
    return notes;
}

QString speedtest41PreviousCaption(const std::optional<Speedtest41Result> &last, bool ru)
{
    if (!last)
        return bilingual(ru, u"No previous tests", u"Прошлых замеров нет");
    // Upload and ping may be absent while download is always there: a result without upload and
    // with a ping of 23 contains "↑ — · ping 23 ms".
    const QString up = last->up ? speedtest41FormatMbps(*last->up) : QStringLiteral("—");
    const QString ping = last->ping ? QString::number(*last->ping) + bilingual(ru, u" ms", u" мс") : QStringLiteral("—");
    return bilingual(ru, u"Previous tests: ", u"Прошлые замеры: ") + last->build + QStringLiteral(" · ↓ ")
        + speedtest41FormatMbps(last->down) + QStringLiteral(" · ↑ ") + up + bilingual(ru, u" · ping ", u" · пинг ") + ping
        + QStringLiteral(" · ") + speedtest41LabelName(last->source, ru);
}

std::optional<Speedtest41AbortReason> speedtest41ModelAbort(const Shell41Model &before, const Shell41Model &after)
{
    // The connection is compared before the node, so a reconnect that also changes the node is
    // reported as vpnReconnected. A lost connection gives the same reason. Only the two models are
    // compared, so the function cannot tell whether the test itself turned the VPN off.
    if (!after.connectedSince || before.connectedSince != after.connectedSince)
        return Speedtest41AbortReason::vpnReconnected;
    // Node and tag must both be unchanged for the test to go on; the same node under a new tag
    // counts as a change.
    if (before.speedtestNode == after.speedtestNode && before.speedtestTag == after.speedtestTag)
        return std::nullopt;
    return Speedtest41AbortReason::nodeChanged;
}

bool speedtest41FillNodeName(Speedtest41Controller &c, const Shell41Model &model)
{
    // A name already present is never replaced, and the model's name is taken only while the model
    // is on the node the test expects; after a move it would label the result with the wrong host.
    if (!c.running() || !c.node() || c.node()->name || !model.speedtestNodeName || model.speedtestNode != c.node()->expect)
        return false;
    // setNode takes a whole node, so `expect` is handed back as it was and only the name is new.
    c.setNode(Speedtest41Node {c.node()->expect, model.speedtestNodeName});
    return true;
}

} // namespace mirvo
