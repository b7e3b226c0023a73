// What a server row shows while pinged alone, being switched to, or after a failed switch.
#include "features/v41/server_row_status41.h"

#include "l10n/app_l10n.h"
#include "native/qstring_print.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;

namespace {
// A row is identified by its whole raw link, and the phase is found by comparing these strings.
const QString kRow = QStringLiteral("vless://u@a.example:443#a");
const QString kOther = QStringLiteral("vless://u@b.example:443#b");
} // namespace

TEST(ServerRowStatus41Test, PhaseLookAndTexts)
{
    // The last two arguments are the link whose switch failed and the link being switched to. A
    // running switch wins over an earlier failure of the same row, and a failure wins over a ping.
    EXPECT_EQ(serverRowPhase41(true, kRow, kRow, std::nullopt), ServerRowPhase41::switchFailed)
        << "a failed row pinged alone still shows the failure";
    EXPECT_EQ(serverRowPhase41(true, kRow, kRow, kRow), ServerRowPhase41::switching);
    // A switch to another row does not touch this one, so its own ping shows.
    EXPECT_EQ(serverRowPhase41(true, kRow, std::nullopt, kOther), ServerRowPhase41::pinging);
    EXPECT_EQ(serverRowPhase41(false, kRow, kOther, kOther), ServerRowPhase41::idle);

    const ServerRowVisual41 other = serverRowVisual41(true, false, true, ServerRowPhase41::idle, true);
    EXPECT_TRUE(other.dimmed) << "another row of the auto list is being switched to";
    // Only the phase differs from the call above: being the target lifts the dimming and brings
    // the busy look, the highlight and the sub-line.
    const ServerRowVisual41 target = serverRowVisual41(true, false, true, ServerRowPhase41::switching, true);
    EXPECT_FALSE(target.dimmed);
    EXPECT_TRUE(target.switching && target.busy && target.highlighted);
    EXPECT_EQ(target.subLine, ServerRowSubLine41::switching);
    const ServerRowVisual41 current = serverRowVisual41(true, true, false, ServerRowPhase41::idle, true);
    EXPECT_TRUE(current.current && current.highlighted);
    EXPECT_EQ(current.subLine, ServerRowSubLine41::current);
    EXPECT_FALSE(serverRowVisual41(false, true, true, ServerRowPhase41::idle, true).dimmed);

    const AppL10nEn en;
    const AppL10nRu ru;
    EXPECT_EQ(serverRowSubLineText41(en, ServerRowSubLine41::current, std::nullopt), QStringLiteral("current"));
    EXPECT_EQ(serverRowSubLineText41(en, ServerRowSubLine41::current, QStringLiteral("A")), QStringLiteral("A · current"));
    // An empty name counts as none, so no separator is left in front of the word.
    EXPECT_EQ(serverRowSubLineText41(ru, ServerRowSubLine41::current, QString()), QStringLiteral("текущий"));
    // The address line has no status text, and nullopt says so rather than an empty string.
    EXPECT_EQ(serverRowSubLineText41(en, ServerRowSubLine41::address, std::nullopt), std::nullopt);
    EXPECT_EQ(serverRowSubLineText41(ru, ServerRowSubLine41::switchFailed, std::nullopt),
        QStringLiteral("Не удалось, остались на прежнем"));
    EXPECT_EQ(serverRowSpinnerLabel41(en, ServerRowSubLine41::switching), QStringLiteral("Switching…"));
    EXPECT_EQ(serverRowSpinnerLabel41(ru, ServerRowSubLine41::pinging), QStringLiteral("Пингуем…"));
    // A failure is a finished state, so it has no spinner label, unlike switching and pinging.
    EXPECT_EQ(serverRowSpinnerLabel41(en, ServerRowSubLine41::switchFailed), std::nullopt);
    const Pal41 &pal = Pal41::light;
    // The last argument is the row's ordinary colour, chosen here to be easy to recognise. Only
    // the address line below returns it; a failure and a ping take theirs from the palette.
    EXPECT_EQ(serverRowSubLineColor41(pal, ServerRowSubLine41::switchFailed, 0xff000001), pal.danger);
    EXPECT_EQ(serverRowSubLineColor41(pal, ServerRowSubLine41::pinging, 0xff000001), pal.accentInk);
    EXPECT_EQ(serverRowSubLineColor41(pal, ServerRowSubLine41::address, 0xff000001), 0xff000001u);

    // A single ping needs a set holding just this row, a result still awaited and the last flag
    // set. Each false case below breaks one of these conditions.
    const QSet<QString> one {kRow};
    const QSet<QString> two {kRow, kOther};
    EXPECT_TRUE(serverRowSinglePing41(false, kRow, &one, true));
    EXPECT_FALSE(serverRowSinglePing41(true, kRow, &one, true)) << "the result is in";
    EXPECT_FALSE(serverRowSinglePing41(false, kRow, &two, true)) << "a whole-subscription sweep";
    EXPECT_FALSE(serverRowSinglePing41(false, kRow, nullptr, true));
    EXPECT_FALSE(serverRowSinglePing41(false, kRow, &one, false));
}

TEST(ServerRowStatus41Test, SwitchFeedbackHoldsAFailureAndIgnoresStaleTokens)
{
    int changes = 0;
    ServerRowSwitchFeedback41 feedback([&changes] { ++changes; });
    // Shortens the hold so that the wait for its end takes a fraction of a second.
    feedback.setHoldForTest(200ms);

    // begin() hands out a token that end() must give back. The reset makes this one stale, so the
    // failure reported with it is dropped.
    const int stale = feedback.begin(kRow);
    feedback.reset();
    feedback.end(stale, true);
    EXPECT_EQ(feedback.failedRaw(), std::nullopt) << "an end from before a reset changes nothing";
    EXPECT_EQ(feedback.switchingRaw(), std::nullopt);

    const int token = feedback.begin(kRow);
    EXPECT_EQ(feedback.switchingRaw(), kRow);
    // The true reports a failure: the link moves from switchingRaw() to failedRaw().
    feedback.end(token, true);
    EXPECT_EQ(feedback.switchingRaw(), std::nullopt);
    EXPECT_EQ(feedback.failedRaw(), kRow);
    feedback.begin(kOther);
    EXPECT_EQ(feedback.failedRaw(), std::nullopt) << "a new begin clears the failure at once";

    // The begin above was called without keeping its token; generation() returns the current one,
    // which end() accepts just the same.
    const int again = feedback.generation();
    feedback.end(again, true);
    EXPECT_EQ(feedback.failedRaw(), kOther);
    EXPECT_TRUE(waitUntil([&] { return !feedback.failedRaw(); }));
    // The callback ran once although begin, reset and end were called several times: it announces
    // the end of the hold, which no call of the owner brings about. The failure of kRow was
    // cleared by the next begin, so its hold must not announce anything.
    EXPECT_EQ(changes, 1);
    // The shorter hold set above belongs to the object and leaves the constant alone.
    EXPECT_EQ(ServerRowSwitchFeedback41::kHold, 3s);
}
