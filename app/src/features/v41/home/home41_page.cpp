/*
 * Translates home state names and raw values into the labels, colours, icons and button maps that
 * the page's QML shows. The free functions decide on typed values and take the texts' language,
 * palette and time as arguments. The Home41 methods stand between them and QML: they parse strings
 * and variants, call the free function or rule, and pack its result into a QVariantMap or list. No
 * state is kept between calls; language and clock are read anew each time, so a result is only as
 * fresh as its last call.
 */
#include "features/v41/home/home41_page.h"

#include "l10n/app_l10n.h"
#include "l10n/bilingual.h"
#include "ui/list_kit41.h"

#include <QQmlEngine>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace mirvo {

namespace {

// Any other name, the empty one included, counts as normal, so a misspelt level shows a tile
// without a warning.
Tile41Level levelFromName(const QString &name)
{
    if (name == u"warn")
        return Tile41Level::warn;
    if (name == u"bad")
        return Tile41Level::bad;
    return Tile41Level::normal;
}

// Folds a missing value, a null and one that does not convert to a valid date-time into nullopt,
// so callers have a single case to test.
std::optional<QDateTime> dateOf(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    const QDateTime date = value.toDateTime();
    return date.isValid() ? std::optional(date) : std::nullopt;
}

// The keys are the contract with QML, which looks them up by name: renaming one here raises no
// compile error.
QVariantMap buttonMap(int kind, const QString &label, const QString &tap, bool fit, const QString &icon = {},
                      bool keepFocusable = false)
{
    return {{QStringLiteral("kind"), kind}, {QStringLiteral("label"), label}, {QStringLiteral("tap"), tap},
            {QStringLiteral("fit"), fit}, {QStringLiteral("icon"), icon},
            {QStringLiteral("keepFocusable"), keepFocusable}};
}

// The spaces belong to the separator: arrowParts drops them with the arrow, and an arrow without
// them is not found.
constexpr const char *kArrow = " \u2192 ";

} // namespace

// Inverts home41StateName by trying each state, so the names are spelt in one place. A new state
// must join this list too; otherwise its name gives nullopt, which the Home41 methods turn into
// off.
std::optional<Home41State> home41StateFromName(const QString &name)
{
    for (const Home41State state : {Home41State::off, Home41State::connecting, Home41State::on, Home41State::disconnecting,
                                    Home41State::error, Home41State::nosub, Home41State::login, Home41State::blocked}) {
        if (home41StateName(state) == name)
            return state;
    }
    return std::nullopt;
}

// `switching` counts only while on; in the other states it is ignored. The default takes off,
// nosub and login, so a missing subscription leaves the lamp off although home41StatusIcon shows a
// warning for it.
LampState home41LampTarget(Home41State state, bool switching)
{
    switch (state) {
    case Home41State::connecting:
        return LampState::connecting;
    case Home41State::on:
        return switching ? LampState::switching : LampState::on;
    case Home41State::disconnecting:
        return LampState::disconnecting;
    case Home41State::error:
    case Home41State::blocked:
        return LampState::error;
    default:
        return LampState::off;
    }
}

QString home41Pose(Home41State state, bool switching)
{
    if (state == Home41State::on && switching)
        return QStringLiteral("connecting");
    // Blocked has no pose name of its own here and borrows the one for error, just as it shares
    // the error lamp.
    if (state == Home41State::blocked)
        return home41StateName(Home41State::error);
    return home41StateName(state);
}

QString home41StatusIcon(Home41State state)
{
    switch (state) {
    case Home41State::connecting:
    case Home41State::disconnecting:
        return QStringLiteral("busy");
    case Home41State::on:
        return QStringLiteral("on");
    case Home41State::error:
    case Home41State::nosub:
    case Home41State::blocked:
        return QStringLiteral("warn");
    default:
        return QStringLiteral("off");
    }
}

// A level changes more than one field: for ping it sets both colour and note, for memory the note
// alone, so a memory warning is never coloured. At the normal level both optionals stay unset.
QList<Tile41Item> tile41Items(const AppL10n &l10n, const Tile41Inputs &in, const Pal41 &pal)
{
    const bool russian = l10n.isRussian();
    QList<Tile41Item> items;
    Tile41Item ping {QStringLiteral("ping"), 2.6, bilingual(russian, u"Ping", u"Пинг"), in.pingText, {}, {}};
    if (in.pingLevel == Tile41Level::warn) {
        ping.color = pal.warn;
        ping.note = bilingual(russian, u"slow", u"медленно");
    } else if (in.pingLevel == Tile41Level::bad) {
        ping.color = pal.danger;
        ping.note = bilingual(russian, u"very slow", u"очень медленно");
    }
    items.append(ping);
    // Without a memory text the tile is left out rather than shown empty, so download and upload
    // move from positions 2 and 3 to 1 and 2. Find a tile by its icon, not its index.
    if (in.memText) {
        Tile41Item memory {QStringLiteral("memory"), 2.2, bilingual(russian, u"Memory", u"Память"), *in.memText, {}, {}};
        if (in.memLevel == Tile41Level::warn)
            memory.note = bilingual(russian, u"close to the limit", u"близко к пределу");
        else if (in.memLevel == Tile41Level::bad)
            memory.note = bilingual(russian, u"almost at the limit", u"почти предел");
        items.append(memory);
    }
    items.append({QStringLiteral("down"), 2.8, bilingual(russian, u"Download", u"Загрузка"), in.downText, {}, {}});
    items.append({QStringLiteral("up"), 2.8, bilingual(russian, u"Upload", u"Отдача"), in.upText, {}, {}});
    return items;
}

Sub41Card sub41Card(const AppL10n &l10n, Sub41CardStatus status, const std::optional<QDateTime> &until,
                    const QDateTime &now)
{
    const bool russian = l10n.isRussian();
    // The braces matter: the three bool fields have no default initialisers, and the none and
    // expired branches never set endsSoon, which is read after the switch.
    Sub41Card card {};
    switch (status) {
    case Sub41CardStatus::none:
        card.title = bilingual(russian, u"No subscription added", u"Подписка не добавлена");
        card.detail = bilingual(russian, u"Sign in or choose a plan", u"Войти или выбрать тариф");
        card.alert = true;
        break;
    case Sub41CardStatus::active: {
        card.endsSoon = subscriptionEndsSoon(until, now);
        card.title = card.endsSoon ? bilingual(russian, u"Subscription ending soon", u"Подписка заканчивается")
                                   : bilingual(russian, u"Subscription active", u"Подписка активна");
        card.alert = card.endsSoon;
        // An active subscription without a valid end date gives no day count. The card then has no
        // detail, and the title stays visible in the compact tier as its only text.
        const std::optional<qint64> days = sub41DaysLeft(until, now);
        if (days && until)
            card.detail = l10n.v41CardLeft(*days, format41Date(*until));
        break;
    }
    case Sub41CardStatus::expired:
        card.title = bilingual(russian, u"Subscription ended", u"Подписка закончилась");
        if (until)
            card.detail = bilingual(russian, u"Ended ", u"Закончилась ") + format41Date(*until);
        card.alert = true;
        break;
    }
    // Has to follow the switch, since it depends on the endsSoon and detail chosen there. An
    // active card with 30 days left gives false; an expired one without a date gives true.
    card.showTitleCompact = card.endsSoon || !card.detail;
    return card;
}

// The QML engine calls this factory for the singleton and takes ownership of the returned object,
// so it must be a fresh heap object that nothing else deletes.
Home41 *Home41::create(QQmlEngine *, QJSEngine *)
{
    return new Home41;
}

// An unknown state name is treated as off, as in pose, statusIcon and powerLook, so a bad name
// never reaches the enum rules.
int Home41::lampTarget(const QString &state, bool switching) const
{
    return int(home41LampTarget(home41StateFromName(state).value_or(Home41State::off), switching));
}

QString Home41::pose(const QString &state, bool switching) const
{
    return home41Pose(home41StateFromName(state).value_or(Home41State::off), switching);
}

QString Home41::statusIcon(const QString &state) const
{
    return home41StatusIcon(home41StateFromName(state).value_or(Home41State::off));
}

// A null palette falls back to the current theme's. The colours go through fromRgba because the
// plain QColor constructor for a QRgb would drop their alpha.
QVariantMap Home41::powerLook(const QString &state, Pal41Colors *pal) const
{
    const Pal41 &colors = pal ? pal->pal() : Theme41::instance().pal()->pal();
    const PowerLook41 look = PowerLook41::of(home41StateFromName(state).value_or(Home41State::off), colors);
    return {{QStringLiteral("ring"), QColor::fromRgba(look.ring)},
            {QStringLiteral("fill"), QColor::fromRgba(look.fill)},
            {QStringLiteral("icon"), QColor::fromRgba(look.icon)},
            {QStringLiteral("bubble"), QColor::fromRgba(look.bubble)},
            {QStringLiteral("iconName"), QString::fromLatin1(look.iconName)},
            {QStringLiteral("iconSize"), look.iconSize},
            {QStringLiteral("iconStroke"), look.iconStroke}};
}

// Measures against the clock at the moment of the call and signals nothing afterwards, so the
// caller has to ask again for the text to advance.
QString Home41::uptime(const QVariant &start) const
{
    const std::optional<QDateTime> since = dateOf(start);
    if (!since)
        return VpnUptimeFormat::formatElapsed(std::chrono::milliseconds(0));
    return VpnUptimeFormat::formatElapsed(
        std::chrono::milliseconds(since->toUTC().msecsTo(QDateTime::currentDateTimeUtc())));
}

QVariantList Home41::tiles(const QString &pingText, const QString &pingLevel, const QVariant &memText,
                           const QString &memLevel, const QString &downText, const QString &upText,
                           Pal41Colors *pal) const
{
    Tile41Inputs in;
    in.pingText = pingText;
    in.pingLevel = levelFromName(pingLevel);
    // An undefined or null value leaves memText unset, which removes the tile.
    if (memText.isValid() && !memText.isNull())
        in.memText = memText.toString();
    in.memLevel = levelFromName(memLevel);
    in.downText = downText;
    in.upText = upText;
    const Pal41 &colors = pal ? pal->pal() : Theme41::instance().pal()->pal();
    QVariantList out;
    for (const Tile41Item &item : tile41Items(*AppL10n::of(), in, colors)) {
        // Builds the spoken text from title, value and the optional note: a slow ping of "250 ms"
        // becomes "Ping, 250 ms, slow".
        QString label = item.title + QStringLiteral(", ") + item.value;
        if (item.note)
            label += QStringLiteral(", ") + *item.note;
        // Without a colour the map carries a fully transparent one, so hasColor must be checked
        // before color is used.
        out.append(QVariantMap {{QStringLiteral("icon"), item.icon},
                                {QStringLiteral("stroke"), item.stroke},
                                {QStringLiteral("title"), item.title},
                                {QStringLiteral("value"), item.value},
                                {QStringLiteral("hasColor"), item.color.has_value()},
                                {QStringLiteral("color"), QColor::fromRgba(item.color.value_or(0))},
                                {QStringLiteral("label"), label}});
    }
    return out;
}

QVariantMap Home41::card(const QString &status, const QVariant &until) const
{
    // Any status other than "active" and "expired" becomes none and shows the card for a missing
    // subscription.
    const Sub41CardStatus kind = status == u"active"    ? Sub41CardStatus::active
                               : status == u"expired" ? Sub41CardStatus::expired
                                                      : Sub41CardStatus::none;
    const Sub41Card card = sub41Card(*AppL10n::of(), kind, dateOf(until), QDateTime::currentDateTimeUtc());
    // endsSoon is set only together with alert, so the order yields a clock for a subscription
    // about to end and a lock for one that is missing or over.
    const QString icon = !card.alert ? QStringLiteral("shield") : card.endsSoon ? QStringLiteral("clock")
                                                                                 : QStringLiteral("lock");
    return {{QStringLiteral("title"), card.title},
            {QStringLiteral("detail"), card.detail.value_or(QString())},
            {QStringLiteral("alert"), card.alert},
            {QStringLiteral("endsSoon"), card.endsSoon},
            {QStringLiteral("showTitleCompact"), card.showTitleCompact},
            {QStringLiteral("icon"), icon}};
}

// `act` alone picks the buttons, with two exceptions: `state` matters only for "none", and the two
// switching flags only for "pickAnother". An `act` not listed gives an empty row.
QVariantList Home41::actions(const QString &act, const QString &state, bool switching, bool switchSearching) const
{
    const bool russian = AppL10n::of()->isRussian();
    const QString allServers = bilingual(russian, u"All servers", u"Все серверы");
    const QString change = bilingual(russian, u"Change", u"Сменить");
    if (act == u"none") {
        if (state != u"off")
            return {};
        return {buttonMap(Kit41::Out, allServers, QStringLiteral("servers"), false)};
    }
    // Cancel, retry and reconnect all send "power", so the tap name alone does not tell the
    // receiver which of them was pressed.
    if (act == u"cancel")
        return {buttonMap(Kit41::Out, bilingual(russian, u"Cancel", u"Отмена"), QStringLiteral("power"), false)};
    // After an error the server list stays in reach; when the error asks for another server, the
    // list is the way out and a retry of the same one is not offered.
    if (act == u"retry")
        return {buttonMap(Kit41::Pri, bilingual(russian, u"Retry", u"Повторить"), QStringLiteral("power"), true,
                          QStringLiteral("refresh")),
                buttonMap(Kit41::Out, allServers, QStringLiteral("servers"), true)};
    if (act == u"pickOther")
        return {buttonMap(Kit41::Pri, allServers, QStringLiteral("servers"), false)};
    // AUTO cannot run on the subscription: the manual choice is one tap away, the list beside it.
    if (act == u"useManual")
        return {buttonMap(Kit41::Pri, bilingual(russian, u"Choose manually", u"Выбрать вручную"), QStringLiteral("manual"), true),
                buttonMap(Kit41::Out, allServers, QStringLiteral("servers"), true)};
    if (act == u"dismiss")
        return {buttonMap(Kit41::Pri, bilingual(russian, u"OK", u"Понятно"), QStringLiteral("dismissError"), false)};
    if (act == u"pickAnother" || act == u"pickServer") {
        // keepFocusable depends on `act` and not on `switching`, so it stays true when the tap is
        // emptied below.
        QVariantMap first = buttonMap(Kit41::Out, change, QStringLiteral("change"), true, {}, act == u"pickAnother");
        // During a switch the first button loses its tap and its label reports the progress
        // instead. The server list beside it stays usable.
        if (act == u"pickAnother" && switching) {
            first[QStringLiteral("tap")] = QString();
            first[QStringLiteral("label")] = switchSearching ? bilingual(russian, u"Finding a server…", u"Подбираю сервер…")
                                                             : bilingual(russian, u"Changing server…", u"Меняю сервер…");
        }
        return {first, buttonMap(Kit41::Out, allServers, QStringLiteral("servers"), true)};
    }
    if (act == u"renew")
        return {buttonMap(Kit41::Warn, bilingual(russian, u"Renew", u"Продлить"), QStringLiteral("renew"), false)};
    if (act == u"reconnectOrTurnOff")
        return {buttonMap(Kit41::Pri, bilingual(russian, u"Reconnect", u"Подключить"), QStringLiteral("power"), true,
                          QStringLiteral("refresh")),
                buttonMap(Kit41::Out, bilingual(russian, u"Turn off", u"Выключить"), QStringLiteral("turnOff"), true)};
    if (act == u"login")
        return {buttonMap(Kit41::Pri, bilingual(russian, u"Sign in", u"Войти"), QStringLiteral("signIn"), false)};
    return {};
}

QString Home41::modeLine(const QString &serverMode, bool compact) const
{
    const bool russian = AppL10n::of()->isRussian();
    // Tested before `compact` so that the manual choice is named in both tiers. Every other mode
    // name counts as automatic.
    if (serverMode == u"manual")
        return bilingual(russian, u"Manual server choice", u"Ручной выбор сервера");
    if (compact)
        return {};
    return bilingual(russian, u"The server is chosen automatically", u"Сервер выбирается автоматически");
}

QVariantMap Home41::verdict(const QVariant &internetOk) const
{
    // Unknown must be sorted out before toBool, which turns an invalid value into false and would
    // report a dead network.
    if (!internetOk.isValid() || internetOk.isNull())
        return {};
    const bool russian = AppL10n::of()->isRussian();
    const bool ok = internetOk.toBool();
    return {{QStringLiteral("good"), ok},
            {QStringLiteral("text"), ok ? bilingual(russian, u"Internet works", u"Интернет работает")
                                        : bilingual(russian, u"Network not responding", u"Сеть не отвечает")}};
}

QString Home41::mascotLabel() const
{
    return bilingual(AppL10n::of()->isRussian(), u"Mirvo agent, an onion in a headset", u"Агент Mirvo — луковица в гарнитуре");
}

// Splits at the first arrow only: "A → B → C" gives "A" and "B → C".
QStringList Home41::arrowParts(const QString &text) const
{
    const QString arrow = QString::fromUtf8(kArrow);
    const qsizetype at = text.indexOf(arrow);
    if (at < 0)
        return {};
    return {text.left(at), text.mid(at + arrow.size())};
}

// Finds the angle at which the pulse will have moved by `step` and converts the distance to it
// into time, a full turn lasting breathMs. From angle 0 with step 0.5 the target is acos(0), a
// quarter turn, so the default breath gives 1000 ms.
double pulseStepMs(double angle, double step, double breathMs)
{
    constexpr double kTurn = 2 * M_PI;
    // The inner fmod keeps the sign of a negative angle; adding a turn and reducing again brings
    // it into range. An angle of -1 becomes about 5.28.
    const double at = std::fmod(std::fmod(angle, kTurn) + kTurn, kTurn);
    const double pulse = (1 - std::cos(at)) / 2;
    // The angle of a pulse value on the half of the breath the pulse is in.
    const auto angleOf = [](double value) { return std::acos(std::clamp(1 - 2 * value, -1.0, 1.0)); };
    // The peak itself takes the falling branch, as the rising one would aim at the peak again and
    // return 0. Capping the pulse at 1 and 0 ends a step at the turn: close to it the wait is
    // shorter than a whole step and can approach 0.
    const double next = at < M_PI ? angleOf(std::min(1.0, pulse + step)) : kTurn - angleOf(std::max(0.0, pulse - step));
    return std::max(0.0, next - at) / kTurn * breathMs;
}

QString Home41::spoken(const QString &text) const
{
    // replace() edits the string in place, hence the copy. Unlike arrowParts it handles every
    // arrow.
    QString out = text;
    return out.replace(QString::fromUtf8(kArrow), QStringLiteral(", "));
}

} // namespace mirvo
