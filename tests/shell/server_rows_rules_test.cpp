// The pure rules behind the server rows: names, second lines, the measurement cell, the panel
// grid, the byte formatter and the rotation chip's period and countdown.
#include "domain/server_display_name.h"
#include "features/shell/server_display_names.h"
#include "features/shell/server_row_cells.h"
#include "features/shell/subscription_rotation_chip.h"
#include "features/shell/vpn_status_captions.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace mirvo::test {
namespace {

// Feeds fixed inputs to plain functions and compares what they return, with no shell or window set
// up. Where time matters, the test passes the moment in, so results don't depend on the clock.
// Tables pair an input with its expected value, and one loop asserts over all the rows, printing
// the input or index so that a failure can be traced to its row. The name tests take their servers
// from one builder that fixes protocol, address and link and varies only name, hint and
// description. The tests share no mutable state, so their order doesn't matter.
const QString kGermany = QStringLiteral("\U0001F1E9\U0001F1EA");

SubscriptionServer named(const QString &name, std::optional<QString> hint = std::nullopt,
    std::optional<QString> description = std::nullopt)
{
    SubscriptionServer s;
    s.protocol = QStringLiteral("vless");
    s.host = QStringLiteral("203.0.113.7");
    s.port = 443;
    s.name = name;
    s.commentHint = std::move(hint);
    s.serverDescription = std::move(description);
    // Of the fields set here, only this link mentions "ws": the "VLESS/ws" lines expected in
    // SecondLine depend on it. Its "#x" differs from the names passed in, so a title read from the
    // link would fail.
    s.raw = QStringLiteral("vless://u@203.0.113.7:443?type=ws&security=tls#x");
    return s;
}

TEST(ServerDisplayNames, CodeAndTitle)
{
    struct Case {
        SubscriptionServer server;
        std::optional<QString> code;
        QString title;
    };
    // The code comes from a flag emoji, a hint or a country code standing as a word in the name.
    // The placeholder name gives way to the hint's text before its separator; "| Gamma" has
    // nothing before the bar, so it stays whole. Blank names become the placeholder. Runs of
    // spaces in a name collapse to one, while the double tab in a hint is kept.
    const Case cases[] = {
        {named(kGermany + QStringLiteral(" Berlin")), QStringLiteral("DE"), QStringLiteral("Berlin")},
        {named(QStringLiteral("Berlin"), QStringLiteral("DE")), QStringLiteral("DE"), QStringLiteral("Berlin")},
        {named(QStringLiteral("(no-name)"), QStringLiteral("Alpha Beta | Gamma")), std::nullopt, QStringLiteral("Alpha Beta")},
        {named(QStringLiteral("(no-name)"), QStringLiteral("| Gamma")), std::nullopt, QStringLiteral("| Gamma")},
        {named(QStringLiteral("(parse-error)")), std::nullopt, QStringLiteral("(parse-error)")},
        {named(QString()), std::nullopt, QStringLiteral("(no-name)")},
        {named(QStringLiteral("  ")), std::nullopt, QStringLiteral("(no-name)")},
        {named(QStringLiteral("(no-name)"), QStringLiteral("Alpha\tBeta")), std::nullopt, QStringLiteral("Alpha")},
        // Two tabs make three parts: the separators are tried instead, and none splits.
        {named(QStringLiteral("(no-name)"), QStringLiteral("Alpha\t\tBeta")), std::nullopt, QStringLiteral("Alpha\t\tBeta")},
        // A flag without a code of its own stays in the title; with one it shows once, as the flag.
        {named(kGermany), QStringLiteral("DE"), kGermany},
        {named(QStringLiteral("Amsterdam  NL   fast")), QStringLiteral("NL"), QStringLiteral("Amsterdam NL fast")},
    };
    for (const Case &c : cases) {
        // Four rows share the name "(no-name)", so the hint is printed too; "-" stands for no
        // hint.
        SCOPED_TRACE(c.server.name.toStdString() + " / " + c.server.commentHint.value_or("-").toStdString());
        EXPECT_EQ(serverIsoCode(c.server), c.code);
        EXPECT_EQ(serverTitleForDisplay(c.server), c.title);
    }
}

TEST(ServerDisplayNames, NameAndTagline)
{
    using Split = std::pair<QString, std::optional<QString>>;
    // QString equality treats null and empty as the same, so either passes as the name here.
    EXPECT_EQ(_splitNameTagline(QStringLiteral("  ")), Split(QString(), std::nullopt));
    EXPECT_EQ(_splitNameTagline(QStringLiteral("A | B")), Split("A", QStringLiteral("B")));
    // Only one cut is made: the later " - " stays inside the tagline.
    EXPECT_EQ(_splitNameTagline(QStringLiteral("A \u00B7 B - C")), Split("A", QStringLiteral("B - C")));
    EXPECT_EQ(_splitNameTagline(QStringLiteral("A \u2014 B")), Split("A", QStringLiteral("B")));
    // A hyphen without spaces around it is part of the name.
    EXPECT_EQ(_splitNameTagline(QStringLiteral("A-B")), Split("A-B", std::nullopt));
    // With nothing after the bar there is no tagline, and the bar stays in the name.
    EXPECT_EQ(_splitNameTagline(QStringLiteral("A |")), Split("A |", std::nullopt));
    // The remark split of the parser keeps its extra rule at a lone country code.
    EXPECT_EQ(_splitRemarkIntoTitleAndSubtitle(QStringLiteral("Netherlands NL Amsterdam")),
        std::pair(QStringLiteral("Netherlands NL"), QStringLiteral("Amsterdam")));
}

TEST(ServerDisplayNames, SecondLine)
{
    struct Case {
        SubscriptionServer server;
        bool protocolInfo;
        QString line;
    };
    // A description of spaces counts as absent, so the protocol line takes its place; a real one
    // is trimmed. The flag appends the protocol in brackets to a description. "LTE" in the name or
    // "mobile" in the hint puts "LTE · " in front of either kind of line.
    const Case cases[] = {
        {named(QStringLiteral("A"), std::nullopt, QStringLiteral("   ")), false, QStringLiteral("VLESS/ws")},
        {named(QStringLiteral("A")), false, QStringLiteral("VLESS/ws")},
        {named(QStringLiteral("A"), std::nullopt, QStringLiteral(" Fast ")), false, QStringLiteral("Fast")},
        {named(QStringLiteral("A"), std::nullopt, QStringLiteral("Fast")), true, QStringLiteral("Fast (VLESS/ws)")},
        {named(QStringLiteral("A LTE")), false, QStringLiteral("LTE · VLESS/ws")},
        {named(QStringLiteral("A"), QStringLiteral("mobile"), QStringLiteral("Fast")), false, QStringLiteral("LTE · Fast")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(serverSecondLine(c.server, c.protocolInfo), c.line) << c.server.name.toStdString();
    EXPECT_FALSE(subtitleHasVisibleText(std::nullopt));
    // No-break space, em space and tab all count as blank; the next check shows that a single dot
    // is enough to be visible.
    EXPECT_FALSE(subtitleHasVisibleText(QStringLiteral(" \u00A0\u2003\t")));
    EXPECT_TRUE(subtitleHasVisibleText(QStringLiteral(" .")));
}

TEST(ServerRowCells, QualityColours)
{
    // Both sides of each limit are checked: 500 and 1000 still belong to the better colour, 501
    // and 1001 to the next. A missing ping has no colour at all, unlike a ping of 0.
    const std::pair<std::optional<int>, std::optional<QRgb>> cases[] = {
        {std::nullopt, std::nullopt},
        {0, 0xFF34C759},
        {500, 0xFF34C759},
        {501, 0xFFFFCC00},
        {1000, 0xFFFFCC00},
        {1001, 0xFFFF3B30},
    };
    for (const auto &[ms, colour] : cases)
        EXPECT_EQ(pingLatencyQualityColor(ms), colour) << ms.value_or(-1);
}

TEST(ServerRowCells, WhatTheCellShows)
{
    const QString key = QStringLiteral("vless://a");
    // The cases hold pointers to these two sets, so the sets must outlive the table.
    const QSet<QString> others {QStringLiteral("vless://b")};
    const QSet<QString> mine {key};
    using C = ServerPingCellContent;
    struct Case {
        ServerRowMeasurement m;
        C content;
        bool transient;
    };
    // The rows fix the precedence: locked hides even a ping, a ping beats a TSPU verdict, and a
    // known ping stays during a sweep unless the row itself is in flight. A sweep without targets
    // covers this server too. Designated fields must follow the struct's declaration order, or the
    // table won't compile.
    const Case cases[] = {
        {{}, C::none, false},
        {{.sweepRunning = true}, C::pending, true},
        {{.sweepRunning = true, .inFlight = true}, C::measuring, true},
        {{.sweepRunning = true, .sweepTargets = &mine, .inFlight = true}, C::measuring, true},
        // A sweep over other servers leaves this one as it was, without "…".
        {{.sweepRunning = true, .sweepTargets = &others}, C::none, false},
        {{.sweepRunning = true, .sweepTargets = &others, .hasPing = true}, C::ping, false},
        {{.sweepRunning = true, .hasPing = true}, C::ping, false},
        {{.hasTspu = true}, C::tspu, false},
        {{.hasPing = true, .hasTspu = true}, C::ping, false},
        {{.locked = true, .hasPing = true}, C::none, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(serverRowTrailingContent(cases[i].m, key), cases[i].content) << i;
        // Transient is expected for pending and measuring only, so a new content kind needs a
        // decision here as well.
        EXPECT_EQ(serverRowPingCellTransient(cases[i].m, key), cases[i].transient) << i;
    }
}

TEST(ServerRowCells, TspuChips)
{
    // The first flag selects the colour variant, the second the language of the text. No verdict
    // gives a dash without colour, whereas the unknown verdict below gives a coloured "?".
    EXPECT_EQ(tspuCellChip(std::nullopt, false, false), (TspuChipLook {QStringLiteral("—"), std::nullopt}));
    // These two letters are Cyrillic, though they look like the Latin "OK" of the next check;
    // retyping them in Latin makes the comparison fail.
    EXPECT_EQ(tspuCellChip(TspuVerdict::ok, false, true), (TspuChipLook {QStringLiteral("ОК"), 0xFF34C759}));
    EXPECT_EQ(tspuCellChip(TspuVerdict::ok, true, false), (TspuChipLook {QStringLiteral("OK"), 0xFF30D158}));
    EXPECT_EQ(tspuCellChip(TspuVerdict::ban, false, false), (TspuChipLook {QStringLiteral("TSPU BAN"), 0xFFFF3B30}));
    EXPECT_EQ(tspuCellChip(TspuVerdict::ban, true, true), (TspuChipLook {QStringLiteral("БАН ТСПУ"), 0xFFFF453A}));
    EXPECT_EQ(tspuCellChip(TspuVerdict::unknown, true, false), (TspuChipLook {QStringLiteral("?"), 0xFF8E8E93}));
}

TEST(ServerRowCells, PanelGrid)
{
    // Cards are at least 268 wide with gaps of 8, so two need 2*268+8 = 544 and three need
    // 3*268+2*8 = 820. At 819 there are still two, each (819-8)/2 = 405.5. Below 268 the single
    // card shrinks with the space, and the column count stays at 1 even for zero.
    const std::pair<double, ServerPanelGrid> cases[] = {
        {0, {1, 0}},
        {267, {1, 267}},
        {543, {1, 543}},
        {544, {2, 268}},
        {819, {2, 405.5}},
        {820, {3, 268}},
    };
    for (const auto &[inner, grid] : cases)
        EXPECT_EQ(serverPanelGrid(inner), grid) << inner;
    // The inner width is the outer less 8, never below zero: 828 gives 820 and 4 gives 0.
    EXPECT_EQ(serverPanelsInnerWidth(828, 1000), 820);
    EXPECT_EQ(serverPanelsInnerWidth(4, 1000), 0);
    // An unusable width falls back to the second argument, 552-8 = 544. NaN has its own check
    // because it compares false with everything, so a plain "width <= 0" test would let it
    // through.
    EXPECT_EQ(serverPanelsInnerWidth(std::numeric_limits<double>::infinity(), 552), 544);
    EXPECT_EQ(serverPanelsInnerWidth(std::nan(""), 552), 544);
    EXPECT_EQ(serverPanelsInnerWidth(0, 552), 544);
}

TEST(ServerRowCells, Bytes)
{
    // Units step by 1024. Megabytes show one decimal at 5 and none from 100 up; TB is the largest
    // unit, so 3*2^50 bytes read as 3072 TB. A negative count is shown like a missing one. The
    // qint64 cast matters: shifting a plain 32-bit int by 50 is undefined.
    const std::pair<std::optional<qint64>, const char *> cases[] = {
        {std::nullopt, "—"},
        {-1, "—"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {5'242'880, "5.0 MB"},
        {104'857'600, "100 MB"},
        {157'286'400, "150 MB"},
        {3 * (qint64(1) << 50), "3072 TB"},
    };
    // The expected dash is not ASCII, so the literals have to be decoded as UTF-8.
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(formatBytesNum(bytes), QString::fromUtf8(text)) << bytes.value_or(-1);
}

TEST(SubscriptionRotationChip, BalancerPeriod)
{
    // The period is interval times sampling: 30s*4 = 120s. A bare number means seconds. Sampling
    // is cut to a whole number, so 1m with 2.9 gives 120s, and counts as 1 when missing, below 1
    // or not a number. A zero or unreadable interval, or JSON of another shape, gives 300s, which
    // sampling doesn't multiply.
    const std::pair<std::optional<QString>, std::chrono::milliseconds> cases[] = {
        {R"({"burstObservatory":{"pingConfig":{"interval":"30s","sampling":4}}})", 120s},
        {R"({"burstObservatory":{"pingConfig":{"interval":45}}})", 45s},
        {R"({"burstObservatory":{"pingConfig":{"interval":"1m","sampling":2.9}}})", 120s},
        {R"({"burstObservatory":{"pingConfig":{"interval":"30s","sampling":0}}})", 30s},
        {R"({"burstObservatory":{"pingConfig":{"interval":"30s","sampling":-3}}})", 30s},
        {R"({"burstObservatory":{"pingConfig":{"interval":"30s","sampling":"4"}}})", 30s},
        {R"({"burstObservatory":{"pingConfig":{"interval":"abc","sampling":4}}})", 300s},
        {R"({"burstObservatory":{"pingConfig":{"interval":"0s"}}})", 300s},
        {R"({"burstObservatory":{}})", 300s},
        {R"({"burstObservatory":{"pingConfig":[]}})", 300s},
        {R"([1])", 300s},
        {"not json", 300s},
        {"  ", 300s},
        {std::nullopt, 300s},
    };
    for (const auto &[context, period] : cases) {
        // A new node for each row keeps one row's context from reaching the next.
        SubscriptionServer node;
        node.profile.edit().profileContextJson = context;
        EXPECT_EQ(balancerRotationPeriod(node), period) << context.value_or("<none>").toStdString();
    }
}

TEST(SubscriptionRotationChip, Countdown)
{
    // Fractions of a second are dropped and negatives show zero. From one hour on the format
    // changes from minutes:seconds to hours:minutes, and hours don't wrap at a day: 90,300s is 25h
    // and 300s, hence "25:05".
    const std::pair<std::chrono::milliseconds, const char *> texts[] = {
        {-5s, "00:00"},
        {0s, "00:00"},
        {999ms, "00:00"},
        {299s, "04:59"},
        {3599'900ms, "59:59"},
        {3600s, "1:00"},
        {90'300s, "25:05"},
    };
    for (const auto &[d, text] : texts)
        EXPECT_EQ(SubscriptionRotationChip::formatCountdown(d), QString::fromLatin1(text)) << d.count();

    const QDateTime anchor = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const auto at = [&](std::chrono::milliseconds after) {
        return SubscriptionRotationChip::formatCountdown(
            SubscriptionRotationChip::remainingAt(anchor.addMSecs(after.count()), anchor, 300s));
    };
    // Turnovers fall 2s after the anchor and then every 300s, so 1s after the anchor leaves 1s.
    EXPECT_EQ(at(1s), "00:01");
    // On the turnover itself a whole new period is left, not zero; the same holds at 302s, which
    // is 2+300.
    EXPECT_EQ(at(2s), "05:00");
    EXPECT_EQ(at(3s), "04:59");
    EXPECT_EQ(at(302s), "05:00");
    EXPECT_EQ(at(301'500ms), "00:00") << "half a second left, shown in whole seconds";
    // A zero period has no cycle to divide by and must yield zero.
    EXPECT_EQ(SubscriptionRotationChip::remainingAt(anchor.addSecs(10), anchor, 0s), 0ms);
}

TEST(SubscriptionRotationChip, Faces)
{
    using Face = SubscriptionRotationChip::Face;
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    // With neither anchor nor deadline the given label is shown as it is, without a bar.
    EXPECT_EQ(SubscriptionRotationChip::faceAt(now, std::nullopt, std::nullopt, 300s, "5 min"), (Face {"5 min", std::nullopt}));
    // 152s after the anchor is 150s into the cycle: 300-150 = 150s left, "02:30", half the bar.
    EXPECT_EQ(SubscriptionRotationChip::faceAt(now, now.addSecs(-152), std::nullopt, 300s, "x"), (Face {"02:30", 0.5}));
    // A deadline wins over an anchor; one in the past shows zero and an empty bar.
    EXPECT_EQ(SubscriptionRotationChip::faceAt(now, now, now.addSecs(60), 240s, "x"), (Face {"01:00", 0.25}));
    EXPECT_EQ(SubscriptionRotationChip::faceAt(now, std::nullopt, now.addSecs(-5), 240s, "x"), (Face {"00:00", 0.0}));
    // The deadline lies beyond one period: the text shows all 500s, while the bar's share,
    // 500/240, is held at 1.
    EXPECT_EQ(SubscriptionRotationChip::faceAt(now, std::nullopt, now.addSecs(500), 240s, "x"), (Face {"08:20", 1.0}));
    // Without a period there is no share to compute, so the bar is empty though the time still
    // counts.
    EXPECT_EQ(SubscriptionRotationChip::faceAt(now, std::nullopt, now.addSecs(5), 0s, "x"), (Face {"00:05", 0.0}));
}

} // namespace
} // namespace mirvo::test
