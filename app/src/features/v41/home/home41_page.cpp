#include "features/v41/home/home41_page.h"

#include "l10n/app_l10n.h"
#include "ui/list_kit41.h"

#include <QQmlEngine>

#include <chrono>

namespace mirvo {

namespace {

QString pick(const AppL10n &l10n, const char *english, const char *russian)
{
    return QString::fromUtf8(l10n.isRussian() ? russian : english);
}

Tile41Level levelFromName(const QString &name)
{
    if (name == u"warn")
        return Tile41Level::warn;
    if (name == u"bad")
        return Tile41Level::bad;
    return Tile41Level::normal;
}

std::optional<QDateTime> dateOf(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    const QDateTime date = value.toDateTime();
    return date.isValid() ? std::optional(date) : std::nullopt;
}

QVariantMap buttonMap(int kind, const QString &label, const QString &tap, bool fit, const QString &icon = {},
                      bool keepFocusable = false)
{
    return {{QStringLiteral("kind"), kind}, {QStringLiteral("label"), label}, {QStringLiteral("tap"), tap},
            {QStringLiteral("fit"), fit}, {QStringLiteral("icon"), icon},
            {QStringLiteral("keepFocusable"), keepFocusable}};
}

constexpr const char *kArrow = " \u2192 ";

} // namespace

std::optional<Home41State> home41StateFromName(const QString &name)
{
    for (const Home41State state : {Home41State::off, Home41State::connecting, Home41State::on, Home41State::disconnecting,
                                    Home41State::error, Home41State::nosub, Home41State::login}) {
        if (home41StateName(state) == name)
            return state;
    }
    return std::nullopt;
}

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
        return LampState::error;
    default:
        return LampState::off;
    }
}

QString home41Pose(Home41State state, bool switching)
{
    if (state == Home41State::on && switching)
        return QStringLiteral("connecting");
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
        return QStringLiteral("warn");
    default:
        return QStringLiteral("off");
    }
}

QList<Tile41Item> tile41Items(const AppL10n &l10n, const Tile41Inputs &in, const Pal41 &pal)
{
    QList<Tile41Item> items;
    Tile41Item ping {QStringLiteral("ping"), 2.6, pick(l10n, "Ping", "Пинг"), in.pingText, {}, {}};
    if (in.pingLevel == Tile41Level::warn) {
        ping.color = pal.warn;
        ping.note = pick(l10n, "slow", "медленно");
    } else if (in.pingLevel == Tile41Level::bad) {
        ping.color = pal.danger;
        ping.note = pick(l10n, "very slow", "очень медленно");
    }
    items.append(ping);
    if (in.memText) {
        Tile41Item memory {QStringLiteral("memory"), 2.2, pick(l10n, "Memory", "Память"), *in.memText, {}, {}};
        if (in.memLevel == Tile41Level::warn)
            memory.note = pick(l10n, "close to the limit", "близко к пределу");
        else if (in.memLevel == Tile41Level::bad)
            memory.note = pick(l10n, "almost at the limit", "почти предел");
        items.append(memory);
    }
    items.append({QStringLiteral("down"), 2.8, pick(l10n, "Download", "Загрузка"), in.downText, {}, {}});
    items.append({QStringLiteral("up"), 2.8, pick(l10n, "Upload", "Отдача"), in.upText, {}, {}});
    return items;
}

Sub41Card sub41Card(const AppL10n &l10n, Sub41CardStatus status, const std::optional<QDateTime> &until,
                    const QDateTime &now)
{
    Sub41Card card {};
    switch (status) {
    case Sub41CardStatus::none:
        card.title = pick(l10n, "No subscription added", "Подписка не добавлена");
        card.detail = pick(l10n, "Sign in or choose a plan", "Войти или выбрать тариф");
        card.alert = true;
        break;
    case Sub41CardStatus::active: {
        card.endsSoon = subscriptionEndsSoon(until, now);
        card.title = card.endsSoon ? pick(l10n, "Subscription ending soon", "Подписка заканчивается")
                                   : pick(l10n, "Subscription active", "Подписка активна");
        card.alert = card.endsSoon;
        const std::optional<qint64> days = sub41DaysLeft(until, now);
        if (days && until)
            card.detail = l10n.v41CardLeft(*days, format41Date(*until));
        break;
    }
    case Sub41CardStatus::expired:
        card.title = pick(l10n, "Subscription ended", "Подписка закончилась");
        if (until)
            card.detail = pick(l10n, "Ended ", "Закончилась ") + format41Date(*until);
        card.alert = true;
        break;
    }
    card.showTitleCompact = card.endsSoon || !card.detail;
    return card;
}

Home41 *Home41::create(QQmlEngine *, QJSEngine *)
{
    return new Home41;
}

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
    if (memText.isValid() && !memText.isNull())
        in.memText = memText.toString();
    in.memLevel = levelFromName(memLevel);
    in.downText = downText;
    in.upText = upText;
    const Pal41 &colors = pal ? pal->pal() : Theme41::instance().pal()->pal();
    QVariantList out;
    for (const Tile41Item &item : tile41Items(*AppL10n::of(), in, colors)) {
        QString label = item.title + QStringLiteral(", ") + item.value;
        if (item.note)
            label += QStringLiteral(", ") + *item.note;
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
    const Sub41CardStatus kind = status == u"active"    ? Sub41CardStatus::active
                               : status == u"expired" ? Sub41CardStatus::expired
                                                      : Sub41CardStatus::none;
    const Sub41Card card = sub41Card(*AppL10n::of(), kind, dateOf(until), QDateTime::currentDateTimeUtc());
    const QString icon = !card.alert ? QStringLiteral("shield") : card.endsSoon ? QStringLiteral("clock")
                                                                                 : QStringLiteral("lock");
    return {{QStringLiteral("title"), card.title},
            {QStringLiteral("detail"), card.detail.value_or(QString())},
            {QStringLiteral("alert"), card.alert},
            {QStringLiteral("endsSoon"), card.endsSoon},
            {QStringLiteral("showTitleCompact"), card.showTitleCompact},
            {QStringLiteral("icon"), icon}};
}

QVariantList Home41::actions(const QString &act, const QString &state, bool switching, bool switchSearching) const
{
    const AppL10n &l10n = *AppL10n::of();
    const QString allServers = pick(l10n, "All servers", "Все серверы");
    const QString change = pick(l10n, "Change", "Сменить");
    if (act == u"none") {
        if (state != u"off")
            return {};
        return {buttonMap(Kit41::Out, allServers, QStringLiteral("servers"), false)};
    }
    if (act == u"cancel")
        return {buttonMap(Kit41::Out, pick(l10n, "Cancel", "Отмена"), QStringLiteral("power"), false)};
    if (act == u"retry")
        return {buttonMap(Kit41::Pri, pick(l10n, "Retry", "Повторить"), QStringLiteral("power"), false,
                          QStringLiteral("refresh"))};
    if (act == u"pickAnother" || act == u"pickServer") {
        QVariantMap first = buttonMap(Kit41::Out, change, QStringLiteral("change"), true, {}, act == u"pickAnother");
        if (act == u"pickAnother" && switching) {
            first[QStringLiteral("tap")] = QString();
            first[QStringLiteral("label")] = switchSearching ? pick(l10n, "Finding a server…", "Подбираю сервер…")
                                                             : pick(l10n, "Changing server…", "Меняю сервер…");
        }
        return {first, buttonMap(Kit41::Out, allServers, QStringLiteral("servers"), true)};
    }
    if (act == u"renew")
        return {buttonMap(Kit41::Warn, pick(l10n, "Renew", "Продлить"), QStringLiteral("renew"), false)};
    if (act == u"login")
        return {buttonMap(Kit41::Pri, pick(l10n, "Sign in", "Войти"), QStringLiteral("signIn"), false)};
    return {};
}

QString Home41::modeLine(const QString &serverMode) const
{
    const AppL10n &l10n = *AppL10n::of();
    if (serverMode == u"manual")
        return pick(l10n, "Manual server choice", "Ручной выбор сервера");
    return pick(l10n, "The server is chosen automatically", "Сервер выбирается автоматически");
}

QVariantMap Home41::verdict(const QVariant &internetOk) const
{
    if (!internetOk.isValid() || internetOk.isNull())
        return {};
    const AppL10n &l10n = *AppL10n::of();
    const bool ok = internetOk.toBool();
    return {{QStringLiteral("good"), ok},
            {QStringLiteral("text"), ok ? pick(l10n, "Internet works", "Интернет работает")
                                        : pick(l10n, "Network not responding", "Сеть не отвечает")}};
}

QString Home41::mascotLabel() const
{
    return pick(*AppL10n::of(), "Mirvo agent, an onion in a headset", "Агент Mirvo — луковица в гарнитуре");
}

QStringList Home41::arrowParts(const QString &text) const
{
    const QString arrow = QString::fromUtf8(kArrow);
    const qsizetype at = text.indexOf(arrow);
    if (at < 0)
        return {};
    return {text.left(at), text.mid(at + arrow.size())};
}

QString Home41::spoken(const QString &text) const
{
    QString out = text;
    return out.replace(QString::fromUtf8(kArrow), QStringLiteral(", "));
}

} // namespace mirvo
