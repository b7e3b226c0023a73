// The stateless rules behind the v4.1 screens: the home state, the primary subscription and its
// expiry, the home texts, the status captions and the small readers the power flow uses.
#include "features/shell/tunnel_start_guard41.h"
#include "features/shell/vpn_status_captions.h"
#include "features/v41/shell/shell41_model.h"
#include "features/v41/shell/sub41_rules.h"

#include <gtest/gtest.h>

namespace mirvo {
namespace {

TEST(Shell41Rules, HomeStateFromTheShellsFlags)
{
    struct Case {
        const char *what;
        // Flags left out of a row keep their defaults. Designated initialisers must follow the
        // order in which Home41Flags declares its fields, so reordering that struct breaks these
        // rows.
        Home41Flags flags;
        Home41State state;
        bool connected;
        bool connecting;
        // The expected text is the trimmed one: " refused " comes out as "refused", and a text of
        // blanks only comes out as no error at all.
        std::optional<QString> errorText;
    };
    const std::optional<QString> none;
    // The state and the two booleans are separate answers and need not agree. Smart connect during
    // a live connection gives the state on with both booleans true, and a disconnect under way
    // still reports connected. A ping sweep goes the other way and hides the connection. An error
    // text survives without a primary, yet is dropped while a check runs or the kill switch
    // blocks.
    const QList<Case> cases {
        {"nothing stored", {}, Home41State::nosub, false, false, none},
        {"a primary and nothing else", {.hasPrimary = true}, Home41State::off, false, false, none},
        {"a blank error", {.hasPrimary = true, .errorText = QStringLiteral("  \t ")}, Home41State::off, false, false, none},
        {"an error", {.hasPrimary = true, .errorText = QStringLiteral(" refused ")}, Home41State::error, false, false,
            QStringLiteral("refused")},
        {"an error without a primary", {.errorText = QStringLiteral("refused")}, Home41State::nosub, false, false,
            QStringLiteral("refused")},
        {"connected", {.hasPrimary = true, .connected = true}, Home41State::on, true, false, none},
        {"a ping sweep while connected", {.hasPrimary = true, .pingRunning = true, .connected = true},
            Home41State::connecting, false, true, none},
        {"disconnecting while connected", {.disconnecting = true, .hasPrimary = true, .connected = true},
            Home41State::disconnecting, true, false, none},
        {"connected wins over smart connect", {.smartBusy = true, .hasPrimary = true, .connected = true}, Home41State::on,
            true, true, none},
        {"checking the subscription", {.checking = true, .hasPrimary = true, .errorText = QStringLiteral("x")},
            Home41State::connecting, false, true, none},
        {"connecting without a primary", {.connecting = true}, Home41State::connecting, false, true, none},
        {"cancelling", {.cancelling = true}, Home41State::connecting, false, true, none},
        // The engine died and its capture refuses all traffic: neither "on" nor "off", whatever
        // the subscription or an earlier error say; a start or a stop under way shows as such.
        {"blocked by the kill switch", {.hasPrimary = true, .killSwitchBlocked = true}, Home41State::blocked, false,
            false, none},
        {"blocked without a primary, after an error",
            {.errorText = QStringLiteral("refused"), .killSwitchBlocked = true}, Home41State::blocked, false, false, none},
        {"reconnecting while blocked", {.hasPrimary = true, .connecting = true, .killSwitchBlocked = true},
            Home41State::connecting, false, true, none},
        {"turning off while blocked", {.disconnecting = true, .hasPrimary = true, .killSwitchBlocked = true},
            Home41State::disconnecting, false, false, none},
    };
    for (const Case &c : cases) {
        // All four outputs are checked for every row, since a change in the precedence of the
        // flags can leave the state right and a boolean wrong. The row's name is printed because
        // the loop goes on after a failure.
        const Home41Derived derived = derive41Home(c.flags);
        EXPECT_EQ(derived.state, c.state) << c.what;
        EXPECT_EQ(derived.connected, c.connected) << c.what;
        EXPECT_EQ(derived.connecting, c.connecting) << c.what;
        EXPECT_EQ(derived.errorText, c.errorText) << c.what;
    }
}

TEST(Shell41Rules, ExpiryAndSummary)
{
    // A fixed UTC moment replaces the real time, so the comparisons at the exact boundary give the
    // same answer on every run.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const QDateTime later = now.addDays(3);
    const QDateTime earlier = now.addDays(-3);
    EXPECT_TRUE(isExpiredByData(now, now)) << "an expiry equal to now has passed";
    EXPECT_TRUE(isExpiredByData(earlier, now));
    EXPECT_FALSE(isExpiredByData(later, now));
    // No expiry date means the subscription does not run out, which is different from an unknown
    // or past date.
    EXPECT_FALSE(isExpiredByData(std::nullopt, now));

    using S = Sub41Summary;
    EXPECT_EQ(summarizeSubscriptions({}, now), S {});
    EXPECT_EQ(summarizeSubscriptions({now}, now), (S {Sub41Status::expired, now}));
    EXPECT_EQ(summarizeSubscriptions({std::nullopt}, now), (S {Sub41Status::active, std::nullopt}));
    EXPECT_EQ(summarizeSubscriptions({later}, now), (S {Sub41Status::active, later}));
    // Expired dates are ignored as soon as one is still ahead, and the furthest one wins: of three
    // days ago, in three days and in two days, the summary keeps three days.
    EXPECT_EQ(summarizeSubscriptions({earlier, later, later.addDays(-1)}, now), (S {Sub41Status::active, later}));
    // An open-ended subscription outranks a dated one, so the summary stays active but carries no
    // date.
    EXPECT_EQ(summarizeSubscriptions({later, std::nullopt}, now), (S {Sub41Status::active, std::nullopt}));
    // With nothing active left, the most recent expiry is reported: of four and three days ago, it
    // is three.
    EXPECT_EQ(summarizeSubscriptions({earlier.addDays(-1), earlier}, now), (S {Sub41Status::expired, earlier}));
}

// Builds one server of a list. A balancer needs both its candidates and a context JSON to count as
// an automatic entry, so the helper fills in both. A description of a lone dot between spaces
// makes the server a locked one, which the validity check and the server count leave out.
SubscriptionServer server(const QString &name, bool balancer, bool locked = false)
{
    SubscriptionServer s;
    s.name = name;
    s.raw = QStringLiteral("{\"tag\":\"%1\"}").arg(name);
    if (balancer) {
        s.profile.edit().balancerCandidates = QList<BalancerCandidate> {{QStringLiteral("a.example"), 443}};
        s.profile.edit().profileContextJson = QStringLiteral("{\"outbounds\":[]}");
    }
    if (locked)
        s.serverDescription = QStringLiteral(" . ");
    return s;
}

ParsedSubscription parsed(QList<SubscriptionServer> servers)
{
    ParsedSubscription p;
    p.servers = std::move(servers);
    return p;
}

TEST(Shell41Rules, ValidityAndThePrimarySubscription)
{
    const auto reg = server(QStringLiteral("Auto"), true);
    const auto lte = server(QStringLiteral("Auto LTE"), true);
    const auto plain = server(QStringLiteral("DE 1"), false);
    auto noContext = server(QStringLiteral("Auto 4G"), true);
    // A context of blanks only counts as missing, although the candidates are still there. This
    // entry therefore cannot serve as an automatic one.
    noContext.profile.edit().profileContextJson = QStringLiteral("  ");
    EXPECT_EQ(validateSubscription(parsed({})), Sub41Validity::notSubscription);
    // The plain server changes nothing here: validity asks for one regular and one LTE automatic
    // entry, told apart by name.
    EXPECT_EQ(validateSubscription(parsed({plain, reg, lte})), Sub41Validity::valid);
    EXPECT_EQ(validateSubscription(parsed({reg, plain})), Sub41Validity::noLte);
    EXPECT_EQ(validateSubscription(parsed({lte})), Sub41Validity::noRegular);
    // Both automatic entries drop out for different reasons, one for its blank context and one for
    // being locked, so the answer is noBoth although two balancers are listed.
    EXPECT_EQ(validateSubscription(parsed({plain, noContext, server(QStringLiteral("Auto LTE"), true, true)})),
        Sub41Validity::noBoth);

    // A plain list of servers is a subscription too, behind any valid one.
    const QList<Sub41Candidate> plainLists {{"p", "", false, true}, {"q", "", false, true}};
    EXPECT_EQ(pickPrimaryId(plainLists, QStringLiteral("q")), QStringLiteral("q"));
    EXPECT_EQ(pickPrimaryId(plainLists, std::nullopt), QStringLiteral("p"));
    // A valid subscription beats the plain list even when the plain list is the current choice.
    EXPECT_EQ(pickPrimaryId({{"p", "", false, true}, {"v", "", true, false}}, QStringLiteral("p")), QStringLiteral("v"));

    // The fourth value is left out, so these are not plain lists and an invalid one cannot be
    // picked. The current choice holds only while it is valid; otherwise the first valid one in
    // order follows.
    const QList<Sub41Candidate> candidates {{"a", "", false}, {"b", "", true}, {"c", "", true}};
    EXPECT_EQ(pickPrimaryId(candidates, QStringLiteral("c")), QStringLiteral("c"));
    EXPECT_EQ(pickPrimaryId(candidates, QStringLiteral("a")), QStringLiteral("b")) << "an invalid current one is passed over";
    EXPECT_EQ(pickPrimaryId(candidates, std::nullopt), QStringLiteral("b"));
    // A lone invalid candidate gives no primary, even though it is the current one.
    EXPECT_EQ(pickPrimaryId({{"a", "", false}}, QStringLiteral("a")), std::nullopt);

    ParsedSubscription withMeta = parsed({plain, reg, lte, server(QStringLiteral("locked"), false, true)});
    // Only the upload counter is set, so the used amount is 5. A total of 0 is read as no total
    // rather than as a limit of zero bytes.
    withMeta.trafficMeta = SubscriptionTrafficMeta {.uploadBytes = 5, .totalBytes = 0, .expireUnix = 1'700'000'000};
    const Sub41Info info = Sub41Info::of(withMeta);
    // Four servers go in and one is counted: the two automatic entries and the locked server are
    // left out, which leaves "DE 1".
    EXPECT_EQ(info.serverCount, 1);
    EXPECT_EQ(info.usedBytes, 5);
    EXPECT_EQ(info.totalBytes, std::nullopt);
    EXPECT_EQ(info.validUntil, QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
    // Without traffic data the used amount is absent, not 0, so a screen can tell unknown from
    // unused.
    EXPECT_EQ(Sub41Info::of(parsed({})).usedBytes, std::nullopt);
}

TEST(Shell41Rules, RefreshOutcomeAndDisconnectStamp)
{
    // The two times lie one microsecond apart, so a comparison that rounded to milliseconds or
    // seconds would take them as equal and miss the refresh.
    const PreciseTime before = PreciseTime::fromEpochMicros(1'700'000'000'000'000);
    const PreciseTime after = PreciseTime::fromEpochMicros(1'700'000'000'000'001);
    EXPECT_TRUE(didRefreshSucceed(after, before, false));
    // The third argument overrules the times: when it is true, a newer stamp does not count as
    // success.
    EXPECT_FALSE(didRefreshSucceed(after, before, true));
    // The stamp has to move forward. An unchanged one means that nothing was refreshed.
    EXPECT_FALSE(didRefreshSucceed(before, before, false));
    EXPECT_FALSE(didRefreshSucceed(std::nullopt, before, false));

    // The reader skips leading blanks, takes the fraction as part of a second (.5 is 500 ms) and
    // ignores the text after it. The result is in local time.
    const std::optional<QDateTime> stamp = neDisconnectLineStamp(QStringLiteral("  2024-05-06 07:08:09.5 x"));
    ASSERT_TRUE(stamp);
    EXPECT_EQ(*stamp, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 500), Qt::LocalTime));
    EXPECT_EQ(neDisconnectLineStamp(QStringLiteral("2024-05-06 07:08:09 no fraction"))->time(), QTime(7, 8, 9));
    // The stamp has to open the line; one further inside the text is not searched for.
    EXPECT_EQ(neDisconnectLineStamp(QStringLiteral("disconnected at 2024-05-06 07:08:09")), std::nullopt);
    // The digits have the right shape, but month 13 is no date, so the shape alone is not enough.
    EXPECT_EQ(neDisconnectLineStamp(QStringLiteral("2024-13-06 07:08:09")), std::nullopt);
}

TEST(Shell41Rules, HomeTextsFollowTheModel)
{
    // One model is changed step by step through the test, so each expectation rests on the fields
    // set before it. Reordering the steps changes what they check; assigning an empty model starts
    // a new group.
    Shell41Model m;
    m.state = Home41State::on;
    // The state stays on during a server change, and the switching flags take over the texts and
    // the button. The country is already set, but the bubble does not show it until switching
    // ends.
    m.switching = true;
    m.switchSearching = true;
    m.exitCountry = QStringLiteral("Germany");
    Home41Copy copy = Home41Copy::of(false, m);
    EXPECT_EQ(copy.bubble, QStringLiteral("Finding a server…"));
    EXPECT_EQ(copy.buttonLabel, QStringLiteral("Changing server…"));
    EXPECT_EQ(copy.act, Home41Act::pickAnother);
    m.switching = false;
    // The note about the change becomes the second line once the switch is over, while the bubble
    // goes back to the usual text with the country.
    m.switchNoteLine = QStringLiteral("Server changed");
    copy = Home41Copy::of(true, m);
    EXPECT_EQ(copy.bubble, QStringLiteral("На связи.\nGermany, всё чисто"));
    EXPECT_EQ(copy.buttonLabel, QStringLiteral("VPN включён, Germany. Отключить"));
    EXPECT_EQ(copy.sub, QStringLiteral("Server changed"));

    m = {};
    m.state = Home41State::off;
    m.subSummary = {Sub41Status::expired, std::nullopt};
    EXPECT_EQ(Home41Copy::of(false, m).act, Home41Act::renew);
    // AUTO cannot run on the subscription: the manual choice is offered, after a renewal.
    m.autoUnavailable = true;
    // Expiry is looked at before autoUnavailable. With both set, renewing comes first; clearing
    // the summary below brings up the manual choice.
    EXPECT_EQ(Home41Copy::of(false, m).act, Home41Act::renew);
    m.subSummary = {};
    EXPECT_EQ(Home41Copy::of(false, m).act, Home41Act::useManual);
    m.autoUnavailable = false;
    EXPECT_EQ(Home41Copy::of(false, m).act, Home41Act::none);
    // The same off state asks for a server in manual mode, where automatic mode offers no action.
    m.serverMode = ServerMode41::manual;
    EXPECT_EQ(Home41Copy::of(false, m).act, Home41Act::pickServer);
    m.state = Home41State::connecting;
    m.checkingSub = true;
    // The busy text takes the main line, the second line stays empty and no action is offered
    // while the check runs.
    m.busyText = QStringLiteral("Checking the subscription…");
    copy = Home41Copy::of(false, m);
    EXPECT_EQ(copy.main, QStringLiteral("Checking the subscription…"));
    EXPECT_EQ(copy.sub, QString());
    EXPECT_EQ(copy.act, Home41Act::none);
    m.state = Home41State::error;
    // A blank error text falls back to the general advice about the network, so the second line is
    // not left empty.
    m.errorText = QStringLiteral("  ");
    EXPECT_EQ(Home41Copy::of(false, m).sub, QStringLiteral("Check your Wi-Fi or mobile network"));
    EXPECT_EQ(Home41Copy::of(false, m).act, Home41Act::retry);
    // Words asking for another server: the button leads to the list, in both languages.
    m.errorAsksOtherServer = true;
    // The flag alone turns retry into the choice of another server; the error text is still blank
    // at this point.
    copy = Home41Copy::of(false, m);
    EXPECT_EQ(copy.act, Home41Act::pickOther);
    EXPECT_EQ(copy.buttonLabel, QStringLiteral("Could not connect. Choose another server"));
    EXPECT_EQ(Home41Copy::of(true, m).buttonLabel, QStringLiteral("Не удалось подключиться. Выбрать другой сервер"));

    // Blocked by the kill switch: said in words, never "connected" or "not connected", with
    // Reconnect and Turn off.
    m = {};
    m.state = Home41State::blocked;
    for (const bool russian : {false, true}) {
        copy = Home41Copy::of(russian, m);
        EXPECT_EQ(copy.main, russian ? QStringLiteral("Трафик заблокирован") : QStringLiteral("Traffic blocked"));
        // Only the phrase that matters is looked for, so the rest of the sentence can be reworded
        // without touching this check.
        EXPECT_TRUE(copy.sub.contains(russian ? QStringLiteral("блокирует весь трафик") : QStringLiteral("blocks all traffic")))
            << copy.sub.toStdString();
        EXPECT_EQ(copy.tone, Home41Tone::bad);
        EXPECT_EQ(copy.act, Home41Act::reconnectOrTurnOff);
    }
}

TEST(Shell41Rules, StatusCaptionsAndTheirReaders)
{
    using Phase = SmartConnectPhase;
    struct Case {
        VpnStatusInput in;
        QString caption;
        VpnCaptionColor color;
        QString chrome;
    };
    // The rows pin which input wins when several are set. Cancelling beats a running ping, a smart
    // search hides the seconds, and a ping hides the connection, showing even 0 s. A sweep only
    // changes the label of the ping. The blink flag picks between orange and grey while
    // disconnecting or connecting. The card keeps capitals there, while the window chrome uses
    // ordinary words.
    const QList<Case> cases {
        {{.cancelling = true, .blinkOn = true, .pingRunning = true}, "CANCELLING", VpnCaptionColor::orange, "CANCELLING"},
        {{.smartPhase = Phase::searching, .pingRunning = true, .pingElapsedSec = 4}, "SEARCHING LOCATION",
            VpnCaptionColor::grey, "SEARCHING LOCATION"},
        {{.smartPhase = Phase::departing, .shownConnected = true}, "CONNECTED", VpnCaptionColor::green, "CONNECTED"},
        {{.shownConnected = true, .pingRunning = true, .pingElapsedSec = 0}, "Ping (0 s)", VpnCaptionColor::orange,
            "Ping (0 s)"},
        {{.pingRunning = true, .tspuSweepRunning = true, .pingElapsedSec = 7}, "TSPU check (7 s)",
            VpnCaptionColor::orange, "TSPU check (7 s)"},
        {{.disconnecting = true, .blinkOn = true}, "DISCONNECTING", VpnCaptionColor::orange, "Disconnecting…"},
        {{.connecting = true, .blinkOn = false}, "CONNECTING", VpnCaptionColor::grey, "Connecting…"},
        {{}, "DISCONNECTED", VpnCaptionColor::grey, "Stopped"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vpnStatusCardCopy(c.in, false), (VpnStatusCaption {c.color, c.caption})) << c.caption.toStdString();
        EXPECT_EQ(desktopChromeVpnStatus(c.in, false), c.chrome) << c.caption.toStdString();
    }
    // True asks for Russian, where the label is a different phrase with its own punctuation, not
    // the English one with a word replaced.
    EXPECT_EQ(vpnStatusCardCopy({.pingRunning = true, .pingElapsedSec = 12}, true).text, QStringLiteral("Пинг. (12 с)"));

    EXPECT_EQ(islandLatencyMs(QStringLiteral("143 ms")), 143);
    EXPECT_EQ(islandLatencyMs(QStringLiteral("—")), std::nullopt);
    EXPECT_EQ(formatBytesNum(std::nullopt), QStringLiteral("—"));
    // A negative size is shown like an unknown one, with a dash.
    EXPECT_EQ(formatBytesNum(-1), QStringLiteral("—"));
    EXPECT_EQ(formatBytesNum(1023), QStringLiteral("1023 B"));
    // Kilobytes are rounded to a whole number: 1536 bytes are 1.5 KB and print as 2 KB. Megabytes
    // keep one decimal below, where 5 MB and 200 KB are about 5.195 and print as 5.2.
    EXPECT_EQ(formatBytesNum(1536), QStringLiteral("2 KB"));
    EXPECT_EQ(formatBytesNum(5 * 1024 * 1024 + 200 * 1024), QStringLiteral("5.2 MB"));
    // The cast makes the whole product 64-bit; 150 GB in bytes does not fit an int and would
    // overflow before formatBytesNum saw it.
    EXPECT_EQ(formatBytesNum(qint64(150) * 1024 * 1024 * 1024), QStringLiteral("150 GB"));

    const std::optional<QString> de = QStringLiteral("DE");
    const std::optional<QString> nl = QStringLiteral("NL");
    const std::optional<QString> fr = QStringLiteral("FR");
    const std::optional<QString> key = QStringLiteral("a:443");
    // With the first argument false the fourth argument is the answer, and the sixth stands in
    // when the fourth is absent.
    EXPECT_EQ(home41FlagIso(false, std::nullopt, std::nullopt, de, std::nullopt, fr), de);
    EXPECT_EQ(home41FlagIso(false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, fr), fr);
    // With the first argument true and no third argument there is no flag at all, although three
    // countries are at hand: none of them can be tied to a known key.
    EXPECT_EQ(home41FlagIso(true, nl, std::nullopt, de, key, fr), std::nullopt);
    // The third and fifth arguments are compared as keys. When they match, the fourth argument
    // gives the country; when they differ, as in the next check, the second one does.
    EXPECT_EQ(home41FlagIso(true, nl, key, de, key, fr), de);
    EXPECT_EQ(home41FlagIso(true, nl, key, de, QStringLiteral("b:443"), fr), nl);
}

} // namespace
} // namespace mirvo
