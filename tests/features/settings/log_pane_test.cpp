// A log pane's lines: a text that grew is appended (never joined to the last old line), any
// other text replaces them; the search filters, counts and steps with wrap-around; the user's
// drag away from the end stops the following until a search; and the access-log colours.

#include "features/settings/log_pane.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

using Lines = LogPaneState::Update::Lines;

} // namespace

TEST(LogPane, SplitKeepsPiecesAndBlankTextHasNoLines)
{
    EXPECT_EQ(logPaneSplitLines(QStringLiteral("a\nb")), QStringList({"a", "b"}));
    // Only the line feed separates: the carriage return stays on its piece, and a final line feed
    // leaves an empty last piece.
    EXPECT_EQ(logPaneSplitLines(QStringLiteral("a\r\nb\n")), QStringList({"a\r", "b", ""}));
    // Blankness is judged on the whole text before splitting; otherwise this one would give three
    // pieces of white space.
    EXPECT_TRUE(logPaneSplitLines(QStringLiteral(" \n \n\t")).isEmpty());
    EXPECT_TRUE(logPaneSplitLines(QString()).isEmpty());
}

TEST(LogPane, GrowthAppendsAndOtherTextReplaces)
{
    struct Case {
        const char *name;
        QString from, to;
        Lines change;
        QStringList lines;
        bool jumpsToEnd;
    };
    // Text counts as grown when the old text is its beginning, and only the rest is split. From
    // "a\nb" to "a\nbc" the rest is "c", which becomes a line of its own. A blank start is the
    // exception: "" begins every text, yet the first real text rebuilds the pane.
    const Case cases[] = {
        {"new line", "a\nb", "a\nb\nc", Lines::appended, {"a", "b", "c"}, false},
        {"text without line feed", "a\nb", "a\nbc", Lines::appended, {"a", "b", "c"}, false},
        {"blank tail", "a\nb", "a\nb\n", Lines::appended, {"a", "b", ""}, false},
        {"same text", "a\nb", "a\nb", Lines::unchanged, {"a", "b"}, false},
        {"rotated", "a\nb", "x\ny", Lines::rebuilt, {"x", "y"}, true},
        {"shorter", "a\nb\nc", "a\nb", Lines::rebuilt, {"a", "b"}, true},
        {"from blank", "", "a", Lines::rebuilt, {"a"}, true},
    };
    for (const Case &c : cases) {
        LogPaneState pane(c.from);
        // Clears the jump that a new pane still owes, so a pending one further down can only come
        // from setInputs().
        pane.initialScrollDone();
        const LogPaneState::Update update = pane.setInputs(c.to, {});
        EXPECT_EQ(update.lines, c.change) << c.name;
        EXPECT_EQ(pane.lines(), c.lines) << c.name;
        EXPECT_EQ(update.scheduleInitialScroll, c.jumpsToEnd) << c.name;
        EXPECT_EQ(pane.initialScrollPending(), c.jumpsToEnd) << c.name;
        // Following the end goes with appended lines only; a rebuild asks for the initial jump
        // instead.
        EXPECT_EQ(update.followEnd, c.change == Lines::appended) << c.name;
    }
}

TEST(LogPane, BlankTextShowsTheHintWithoutMatches)
{
    LogPaneState pane(QStringLiteral("  \n\n \t\n"), QStringLiteral("a"));
    // Blank text wins over the query: the pane shows its hint and not the "no matches" state.
    EXPECT_EQ(pane.display(), LogPaneState::Display::emptyHint);
    EXPECT_EQ(pane.matchCount(), 0);
    // Positions count from 1, so 0 means no match, while the row counts from 0 and uses -1 for
    // none.
    EXPECT_EQ(pane.matchPosition(), 0);
    EXPECT_EQ(pane.currentMatchRow(), -1);
    EXPECT_FALSE(pane.nextMatch());
}

TEST(LogPane, SearchFiltersIgnoresCaseAndWrapsAround)
{
    LogPaneState pane(QStringLiteral("ok\nan error here\nok\nERROR twice error\nfine\nError"));
    pane.initialScrollDone();
    // The query is trimmed and compared without case, so it finds "an error here" as well.
    pane.setInputs(pane.text(), QStringLiteral("  ERROR "));
    EXPECT_EQ(pane.matchLineIndices(), QList<int>({1, 3, 5}));
    EXPECT_EQ(pane.visibleLines(), QStringList({"an error here", "ERROR twice error", "Error"}));
    EXPECT_EQ(pane.matchPosition(), 1);

    EXPECT_TRUE(pane.prevMatch());
    EXPECT_EQ(pane.matchPosition(), 3) << "back from the first goes to the last";
    EXPECT_EQ(pane.currentMatchOffset(), 2 * LogPaneState::kRowPitch);
    EXPECT_TRUE(pane.nextMatch());
    EXPECT_EQ(pane.matchPosition(), 1) << "on from the last goes to the first";
    // Moves on to the second match, so that the reset has something to undo.
    pane.nextMatch();
    EXPECT_TRUE(pane.resetSearchNavigation());
    EXPECT_EQ(pane.matchPosition(), 1);

    pane.setInputs(pane.text(), QStringLiteral("nothing"));
    EXPECT_EQ(pane.display(), LogPaneState::Display::noMatches);
    EXPECT_EQ(pane.matchPosition(), 0);

    // Occurrences do not overlap and keep the line's own letters.
    const QList<LogPaneOccurrence> found = logPaneOccurrences(u"ERROR twice error", QStringLiteral("error"));
    // Each pair is a start and a length. The second word starts at 12, after "ERROR " and "twice
    // ", six characters each.
    EXPECT_EQ(found, QList<LogPaneOccurrence>({{0, 5}, {12, 5}}));
    // The search goes on behind the last hit, from 2 and not from 1, so four letters give two
    // pairs.
    EXPECT_EQ(logPaneOccurrences(u"aaaa", QStringLiteral("aa")), QList<LogPaneOccurrence>({{0, 2}, {2, 2}}));
}

TEST(LogPane, DragAwayFromTheEndStopsChangesUntilASearch)
{
    LogPaneState pane(QStringLiteral("a\nb"));
    EXPECT_FALSE(pane.userDragged(500)) << "ignored until the first jump to the end landed";
    pane.initialScrollDone();
    // The argument is the distance from the end: up to 56 still counts as being there, and 57 sets
    // the latch.
    EXPECT_FALSE(pane.userDragged(56));
    EXPECT_TRUE(pane.userDragged(57));
    EXPECT_FALSE(pane.initialScrollWanted());

    // With the latch set, neither a growth nor, below, a replaced text reaches the lines, so what
    // the user is reading stays put.
    EXPECT_EQ(pane.setInputs(QStringLiteral("a\nb\nc"), {}).lines, Lines::unchanged);
    EXPECT_EQ(pane.lines(), QStringList({"a", "b"}));
    EXPECT_EQ(pane.setInputs(QStringLiteral("x"), {}).lines, Lines::unchanged);

    // A search shows the current text; the latch stays for the pane's life.
    const LogPaneState::Update searched = pane.setInputs(QStringLiteral("x\ny"), QStringLiteral("y"));
    EXPECT_EQ(searched.lines, Lines::rebuilt);
    EXPECT_EQ(pane.visibleLines(), QStringList({"y"}));
    EXPECT_TRUE(searched.scrollToMatch);
    // Ending the search keeps the lines it brought in, but not the following: the latch is still
    // set, so the next growth is held back again.
    pane.setInputs(pane.text(), {});
    EXPECT_EQ(pane.lines(), QStringList({"x", "y"}));
    EXPECT_TRUE(pane.scrolledAway());
    EXPECT_EQ(pane.setInputs(QStringLiteral("x\ny\nz"), {}).lines, Lines::unchanged);
}

TEST(LogPane, WhileSearchingATextChangeRebuildsAndKeepsToTheMatch)
{
    LogPaneState pane(QStringLiteral("warn 1\nok"), QStringLiteral("warn"));
    const LogPaneState::Update update = pane.setInputs(QStringLiteral("warn 1\nok\nwarn 2"), QStringLiteral("warn"));
    // The same growth without a query would be appended. With one, the matches have to be found
    // anew, and the view goes to the match instead of the end.
    EXPECT_EQ(update.lines, Lines::rebuilt);
    EXPECT_TRUE(update.scrollToMatch);
    EXPECT_EQ(pane.matchCount(), 2);
}

TEST(LogPane, AccessLogColoursFirstRuleWins)
{
    struct Case {
        const char16_t *line;
        std::optional<QRgb> dark, light;
    };
    // The order of the rules decides when a line carries two markers: "[Error] … -> direct]" gets
    // the direct colour, not the error's. Markers are case-sensitive, so "[warning]" matches no
    // rule and gives nullopt in both themes.
    const Case cases[] = {
        {u"from 1.2.3.4 accepted tcp:x:443 [socks -> direct]", 0xFFB2FF59, 0xFF388E3C},
        {u"[Error] app/dispatcher: failed -> direct]", 0xFFB2FF59, 0xFF388E3C},
        {u"taking detour [direct] for x", 0xFFB2FF59, 0xFF388E3C},
        {u"[Error] proxy/vmess: connection ends", 0xFFFF8A80, 0xFFD32F2F},
        {u"panic: runtime error", 0xFFFF8A80, 0xFFD32F2F},
        {u"[Mirvo routing] direct-miss: x", 0xFFFF8A80, 0xFFD32F2F},
        {u"[Warning] core: slow", 0xFFFFD180, 0xFFEF6C00},
        {u"sniffed domain: example.com", 0xFF80D8FF, 0xFF1976D2},
        {u"taking detour [proxy] for x", 0xFF80D8FF, 0xFF1976D2},
        {u"[warning] lower case is no marker", std::nullopt, std::nullopt},
        {u"plain line", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(logLineColor(c.line, true), c.dark) << QString::fromUtf16(c.line).toStdString();
        EXPECT_EQ(logLineColor(c.line, false), c.light) << QString::fromUtf16(c.line).toStdString();
    }
}
