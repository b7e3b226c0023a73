// The rules behind the Subscription tab and its transfer page: byte and traffic texts, the link
// card's banner body, the home status log line and its gate, the mode the first v4.1 start writes,
// which subscription the launch re-downloads, the account page's facts, and the safe-host gate of
// a received subscription.
#include "features/account/account41_content.h"
#include "features/sharing/shared_subscription.h"
#include "features/v41/shell/home_log41.h"
#include "features/v41/shell/sub41_format.h"
#include "features/v41/shell/sub41_rules.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace mirvo {
namespace {

// Units are powers of 1024 in a signed 64-bit type; the largest value used below, 1024 * TiB, is 2
// to the 50th and fits easily.
constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;
constexpr qint64 GiB = 1024 * MiB;
constexpr qint64 TiB = 1024 * GiB;

TEST(Sub41Format, BytesAndTrafficPairs)
{
    // A negative count means unknown and shows a dash. Kilobytes have no decimals, so 1536 bytes,
    // 1.5 KB, read "2 KB". Larger units have one, so 1.25 MB reads "1.3 MB", but 150 MB has none.
    // TB is the last unit, hence 1024 TB instead of a next step.
    const QList<std::pair<qint64, const char *>> bytes {
        {-1, "—"}, {0, "0 B"}, {1023, "1023 B"}, {1024, "1 KB"}, {1536, "2 KB"}, {MiB, "1.0 MB"},
        {150 * MiB, "150 MB"}, {1024 * TiB, "1024 TB"}, {MiB + MiB / 4, "1.3 MB"}};
    for (const auto &[value, text] : bytes)
        EXPECT_EQ(format41Bytes(value), QString::fromUtf8(text)) << value;

    struct Pair {
        qint64 used;
        qint64 total;
        const char *text;
    };
    // A total of 0 means no limit, so the used amount stands alone. Otherwise both numbers share
    // the total's unit: 5 MB of 1 GB is about 0.005 GB and reads "0/1 GB". A whole number loses
    // its decimal, 1.5 keeps it.
    const QList<Pair> pairs {{0, 0, "0 B"}, {MiB + MiB / 2, 0, "1.5 MB"}, {GiB, 10 * GiB, "1/10 GB"},
        {GiB + GiB / 2, 10 * GiB, "1.5/10 GB"}, {5 * MiB, GiB, "0/1 GB"}, {200 * GiB, 500 * GiB, "200/500 GB"}};
    for (const Pair &p : pairs)
        EXPECT_EQ(SubscriptionChip::formatTrafficPair(p.used, p.total), QString::fromUtf8(p.text)) << p.used << "/" << p.total;
}

TEST(Sub41Format, TheSuccessBannersBody)
{
    Sub41Info info;
    info.serverCount = 4;
    // Each line is there only if its value is: with just a count set, neither the date nor the
    // traffic line appears.
    EXPECT_EQ(SubRow41State::_infoText(false, info), QStringLiteral("Servers: 4"));
    info.usedBytes = 3 * MiB;
    EXPECT_EQ(SubRow41State::_infoText(true, info), QStringLiteral("Трафик: 3.0 MB\nСерверов: 4"));
    // A total without a used amount still gives a traffic line, which then counts the missing
    // figure as "0 B".
    info.usedBytes.reset();
    info.totalBytes = 50 * GiB;
    info.validUntil = QDateTime(QDate(2027, 3, 9), QTime(12, 0));
    EXPECT_EQ(SubRow41State::_infoText(false, info), QStringLiteral("Valid until 09.03.2027\nTraffic: 0 B of 50.0 GB\nServers: 4"));
}

TEST(HomeLog41, TheStatusLineAndItsGate)
{
    Shell41Model model;
    model.state = Home41State::connecting;
    model.serverMode = ServerMode41::auto_;
    Home41Copy copy;
    copy.label = QStringLiteral("Connecting");
    copy.main = QStringLiteral("Ping (3 s)");
    const QString line = home41StatusLogText(copy, model);
    // The fields are written in a fixed order, and an empty sub text still appears as sub="", so
    // each line has the same shape.
    EXPECT_EQ(line, QStringLiteral(R"x(Home status: state=connecting mode=auto label="Connecting" main="Ping (3 s)" sub="")x"));

    // The gate remembers what it last let through. It gives the line back when it should be
    // written and nothing when it is a repeat.
    Home41StatusLogGate gate;
    EXPECT_EQ(gate.next(line), line);
    EXPECT_EQ(gate.next(line), std::nullopt);
    copy.main = QStringLiteral("Ping (4 s)");
    // Digits alone do not make a line new: "Ping (3 s)" and "Ping (4 s)" count as the same, or the
    // log would gain a line each second while connecting.
    EXPECT_EQ(gate.next(home41StatusLogText(copy, model)), std::nullopt) << "a ticking counter writes nothing";
    model.serverMode = ServerMode41::manual;
    EXPECT_TRUE(gate.next(home41StatusLogText(copy, model)).has_value()) << "a new mode does";

    // The limit applies to the text before the dots, so 61 characters become 60 plus "...", 63 in
    // all, while exactly 60 pass unchanged.
    EXPECT_EQ(clipLog41(QString(61, u'x'), 60), QString(60, u'x') + QStringLiteral("..."));
    EXPECT_EQ(clipLog41(QString(60, u'x'), 60), QString(60, u'x'));
    // A run of blanks, including the line break, becomes one space and the ends are trimmed, which
    // keeps each log entry on one line.
    EXPECT_EQ(clipLog41(QStringLiteral(" two\n lines\t "), 160), QStringLiteral("two lines"));
}

TEST(Sub41Rules, TheModeTheFirstV41StartWrites)
{
    using M = SmartVpnButtonMode;
    // An empty answer means that nothing is written. The flag matters only for the regular mode,
    // which is replaced when it is false and kept when it is true. The semi-automatic mode is
    // replaced either way, and auto needs no write.
    EXPECT_EQ(ui41ModeToWrite(false, M::regular), M::auto_);
    EXPECT_EQ(ui41ModeToWrite(false, M::semiAuto), M::auto_);
    EXPECT_EQ(ui41ModeToWrite(false, M::auto_), std::nullopt);
    EXPECT_EQ(ui41ModeToWrite(true, M::regular), std::nullopt) << "manual chosen on the mode page stays";
    EXPECT_EQ(ui41ModeToWrite(true, M::semiAuto), M::auto_);
    EXPECT_EQ(ui41ModeToWrite(true, M::auto_), std::nullopt);
}

TEST(Sub41Rules, TheSubscriptionTheLaunchRechecks)
{
    // With no valid subscription the first one that has a link is taken: "a" is skipped for its
    // empty url, and "b" wins over "c" by order. If no entry has a link, there is nothing to
    // download.
    const QList<Sub41Candidate> noneValid {{.id = "a", .url = ""}, {.id = "b", .url = "http://b"}, {.id = "c", .url = "http://c"}};
    EXPECT_EQ(pickRecheckId(noneValid, std::nullopt), QStringLiteral("b"));
    EXPECT_EQ(pickRecheckId({{.id = "a", .url = ""}}, std::nullopt), std::nullopt);
    const QList<Sub41Candidate> oneValid {{.id = "b", .url = "http://b"}, {.id = "c", .url = "", .valid = true}};
    // The valid entry wins over the id passed in, although "b" has a link and "c" has none.
    EXPECT_EQ(pickRecheckId(oneValid, QStringLiteral("b")), QStringLiteral("c")) << "the primary, even without a link";
}

// The parsed value is dereferenced without a check, so the text must be valid JSON; there is no
// failure path for a typo in a literal.
Json json(const char *text)
{
    return *parseJson(QString::fromUtf8(text));
}

TEST(Account41Content, TrafficAndDevicesTexts)
{
    // No use and no limit leave nothing worth showing. A limit of 0 is treated like a missing one,
    // so only the used amount appears, and then a whole number loses its decimal: "1 MB", where a
    // pair reads "3.0 GB / 50.0 GB".
    EXPECT_EQ(account41TrafficText(false, 0, std::nullopt), std::nullopt);
    EXPECT_EQ(account41TrafficText(false, 500 * KiB, std::nullopt), QStringLiteral("500 KB"));
    EXPECT_EQ(account41TrafficText(false, 3 * GiB, 50 * GiB), QStringLiteral("3.0 GB / 50.0 GB"));
    EXPECT_EQ(account41TrafficText(false, MiB, 0), QStringLiteral("1 MB"));
    EXPECT_EQ(account41TrafficText(true, MiB, 0), QStringLiteral("1 МБ"));

    EXPECT_EQ(account41DevicesText(true, 2, 5), QStringLiteral("2 / 5"));
    EXPECT_EQ(account41DevicesText(true, 2, 0), QStringLiteral("2"));
    EXPECT_EQ(account41DevicesText(true, 2, std::nullopt), QStringLiteral("2"));
    // Until the device list has loaded, the count is not shown at all, even though both numbers
    // are passed in.
    EXPECT_EQ(account41DevicesText(false, 2, 5), std::nullopt);
}

TEST(Account41Content, TheOverviewFromTheAccountState)
{
    // The clock is passed in and not read, so dates and expiry come out the same on any day the
    // test runs.
    const QDateTime now = QDateTime(QDate(2026, 12, 15), QTime(8, 0), Qt::UTC);
    Account41Inputs in;
    in.signedIn = true;
    // The odd values test the reading: a device limit of 5.9 is cut to 5, and a textual
    // "totalBytes" is ignored, which leaves the stored header's 50 GB as the limit.
    in.profile = json(R"({"id":7,"email":"ann@example.org","autoRenewEnabled":false,
        "subscription":{"tariff":"Basic","hwidDeviceLimit":5.9,"totalBytes":"many"}})");
    in.devicesLoaded = true;
    in.deviceTotal = 2;
    SubscriptionTrafficMeta traffic;
    // Upload and download are added up for the used amount: 1 GB and 2 GB give the 3.0 GB expected
    // below.
    traffic.uploadBytes = GiB;
    traffic.downloadBytes = 2 * GiB;
    traffic.totalBytes = 50 * GiB;
    traffic.expireUnix = now.addDays(20).toSecsSinceEpoch();
    in.ownSubscriptionStored = true;
    in.ownTraffic = traffic;

    Account41Content c = buildAccount41Content(in, now);
    EXPECT_EQ(c.accountName, QStringLiteral("ann@example.org"));
    EXPECT_EQ(c.tariffName, QStringLiteral("Basic"));
    EXPECT_EQ(c.devicesText, QStringLiteral("2 / 5"));
    EXPECT_EQ(c.trafficText, QStringLiteral("3.0 GB / 50.0 GB"));
    EXPECT_EQ(c.expiresAt, now.addDays(20)) << "the stored header's expiry without one in the profile";
    EXPECT_TRUE(c.hasSubscription);
    EXPECT_FALSE(c.accessUnavailable);
    EXPECT_EQ(c.autoRenewEnabled, false);
    EXPECT_TRUE(c.optionNames.isEmpty());

    // The panel's answer wins over the profile; its options count only while it is active.
    in.subscriptionData = json(R"({"tariffDisplayName":"Pro","isTrialSubscription":false,"tariffDurationDays":30,
        "extraOptionKinds":["devices"],
        "options":[{"kind":"devices","name":"Extra devices"},{"kind":"speed","name":"Turbo"},{"kind":"devices","name":""}],
        "subscription":{"status":"ACTIVE","expireAt":"2027-01-10T00:00:00Z","subscriptionUrl":"https://s.example/x"}})");
    c = buildAccount41Content(in, now);
    EXPECT_EQ(c.tariffName, QStringLiteral("Pro"));
    // Replaces the header's date, which was 15 December plus 20 days, so 4 January 2027.
    EXPECT_EQ(c.expiresAt, QDateTime(QDate(2027, 1, 10), QTime(0, 0), Qt::UTC));
    // An option needs a kind listed in extraOptionKinds and a name that is not empty. "Turbo"
    // fails on its kind and the third entry on its empty name.
    EXPECT_EQ(c.optionNames, QStringList {QStringLiteral("Extra devices")});
    EXPECT_EQ(c.devicesText, QStringLiteral("2")) << "the answer's subscription has no limit";

    // The status is matched in lower case here and in upper case above, and an expired one means
    // no access.
    in.subscriptionData = json(R"({"subscription":{"status":"expired"}})");
    EXPECT_TRUE(buildAccount41Content(in, now).accessUnavailable);
    in.subscriptionData = json(R"({"tariffDisplayName":"Pro"})");
    EXPECT_TRUE(buildAccount41Content(in, now).accessUnavailable) << "an answer with no subscription and no link";

    // A profile subscription without a link or an expiry, and none stored: no subscription.
    Account41Inputs bare;
    bare.signedIn = true;
    bare.profile = json(R"({"login":"ann","autoRenewEnabled":"yes","subscription":{"tariff":"Basic"}})");
    c = buildAccount41Content(bare, now);
    EXPECT_FALSE(c.hasSubscription);
    // Without an email in the profile, the login serves as the account name.
    EXPECT_EQ(c.accountName, QStringLiteral("ann"));
    EXPECT_EQ(c.autoRenewEnabled, std::nullopt) << "a text is not a switch state";
    EXPECT_EQ(c.devicesText, std::nullopt) << "the device list has not loaded";
    EXPECT_EQ(c.trafficText, std::nullopt);
}

TEST(SharedSubscription, OnlySafeHostsPass)
{
    // A null host marks an address that must be refused. Accepted ones give the host in lower case
    // without its port. The scheme is compared exactly, so "HTTPS" fails; so do user names,
    // percent escapes, blanks, empty labels and ports outside 1 to 65535. Number-like hosts must
    // be four plain decimal parts: 256, a leading zero, three parts and hexadecimal all fail.
    // Punycode is refused, as is the last host, whose first letter is Cyrillic and only looks like
    // an "a".
    const QList<std::pair<const char *, const char *>> cases {
        {"https://sub.Example.org/api/x?token=1", "sub.example.org"},
        {"http://198.51.100.1:8080/sub41", "198.51.100.1"},
        {"https://a.example/p#frag", "a.example"},
        {"ftp://a.example/x", nullptr},
        {"HTTPS://a.example/x", nullptr},
        {"https://user@a.example/x", nullptr},
        {"https://a.example/%2e%2e", nullptr},
        {"https://a..example/x", nullptr},
        {"https://a.example:0/x", nullptr},
        {"https://a.example:65536/x", nullptr},
        {"https://256.1.1.1/x", nullptr},
        {"https://01.1.1.1/x", nullptr},
        {"https://1.1.1/x", nullptr},
        {"https://0x7f.0.0.1/x", nullptr},
        {"https://xn--80ak6aa92e.com/x", nullptr},
        {"https://a.example/x y", nullptr},
        {"https://а.example/x", nullptr},
        {"", nullptr},
    };
    for (const auto &[url, host] : cases) {
        const std::optional<QString> found = SharedSubscription::safeHostOf(QString::fromUtf8(url));
        // The two cases are compared apart because fromUtf8 turns a null pointer into an empty
        // QString, which is not the same as no value.
        if (host)
            EXPECT_EQ(found, QString::fromUtf8(host)) << url;
        else
            EXPECT_EQ(found, std::nullopt) << url;
    }
    // The host is one that passes above, so the length alone, 18 + 8000 characters, is the reason
    // for the refusal.
    EXPECT_EQ(SharedSubscription::safeHostOf(QStringLiteral("https://a.example/") + QString(8000, u'x')), std::nullopt);

    // Invisible characters, the zero-width space and the direction override, are removed, and runs
    // of blanks shrink to one space, so a name cannot hide or reorder text on screen.
    EXPECT_EQ(SharedSubscription::cleanName(QStringLiteral(" My\u200b\tsub\u202e  name\n")), QStringLiteral("My sub name"));
    EXPECT_EQ(SharedSubscription::cleanName(QString(70, u'n')).size(), 64);
    EXPECT_FALSE(SharedSubscription::tryCreate(QStringLiteral("javascript:alert(1)"), QStringLiteral("x")));

    QStringList added;
    // The captures of a coroutine lambda live in the lambda object and not in the coroutine's
    // frame, so add has to stay alive until each task has finished. The url is taken by value and
    // so belongs to the frame.
    std::function<QCoro::Task<void>(QString)> add = [&added](QString url) -> QCoro::Task<void> {
        added.append(url);
        co_return;
    };
    // A refused address returns false before add is called, which the final list confirms: it
    // holds only the second address, unchanged.
    EXPECT_FALSE(test::runTask(importSharedSubscription({.url = QStringLiteral("https://user@a.example/"), .name = {}}, add)));
    EXPECT_TRUE(test::runTask(importSharedSubscription({.url = QStringLiteral("https://a.example/s"), .name = QStringLiteral("n")}, add)));
    EXPECT_EQ(added, QStringList {QStringLiteral("https://a.example/s")});
}

} // namespace
} // namespace mirvo
