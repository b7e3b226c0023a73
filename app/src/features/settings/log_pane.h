#pragma once

// The rules of one log pane of the diagnostics page: the log's text as a list of lines that a
// text that merely grew extends instead of replacing, the lines that hold the search text and a
// cursor stepping through them, the latch set when the user drags the view away from the end,
// and the colours of the core's access-log lines. Pure: LogPaneModel puts it on screen.

#include <QList>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo {

// The log text cut at every line feed, pieces kept as they are; none for a blank text.
QStringList logPaneSplitLines(const QString &text);
// Ascending indices of the lines holding `search` (trimmed, case ignored, plain substring);
// empty for a blank search.
QList<int> logPaneMatchLineIndices(const QStringList &lines, const QString &search);

// The access-log colour of a line: the first rule whose marker the line holds, none otherwise.
enum class LogLineRule { none, direct, error, warning, routing };
LogLineRule logLineRule(QStringView line);
std::optional<QRgb> logLineColor(QStringView line, bool dark);

// The occurrences of `search` (trimmed, case ignored) in a line: start and length, left to
// right, never overlapping.
struct LogPaneOccurrence {
    qsizetype start = 0;
    qsizetype length = 0;
    bool operator==(const LogPaneOccurrence &) const = default;
};
QList<LogPaneOccurrence> logPaneOccurrences(QStringView line, const QString &search);

class LogPaneState {
public:
    // A row is one line box of the fixed font (11.5 px × 1.38) with 1 px above and below.
    static constexpr double kLineBox = 15.87;
    static constexpr double kRowPitch = kLineBox + 2;
    // A user drag leaving more than this between the view and its end stops the following.
    static constexpr double kScrolledAwayDistance = 56;
    // The first jump to the end is tried after the next frame and up to five frames later.
    static constexpr int kInitialScrollAttempts = 6;

    enum class Display { emptyHint, noMatches, lines };

    // What a change of the inputs did to the shown lines.
    struct Update {
        enum class Lines { unchanged, appended, rebuilt } lines = Lines::unchanged;
        // The index in `lines()` of the first appended line.
        int appendedFrom = 0;
        // Follow the end once the appended lines are laid out.
        bool followEnd = false;
        // Schedule the jump to the end (attempt 0).
        bool scheduleInitialScroll = false;
        // Scroll to the current match after the next frame.
        bool scrollToMatch = false;
    };

    LogPaneState(QString text = {}, QString search = {});

    const QString &text() const { return m_text; }
    const QString &search() const { return m_search; }
    bool searching() const { return !m_search.isEmpty(); }
    const QStringList &lines() const { return m_lines; }
    const QList<int> &matchLineIndices() const { return m_matches; }
    // The lines shown: the matching ones while searching, else all.
    QList<int> visibleLineIndices() const;
    QStringList visibleLines() const;
    Display display() const;

    int matchCount() const { return int(m_matches.size()); }
    // 1-based; 0 without matches.
    int matchPosition() const;
    // The current match as a row of the view (the view shows only matches while searching),
    // -1 without one.
    int currentMatchRow() const;
    // Where the view scrolls for the current match: its row times the pitch, none without one.
    std::optional<double> currentMatchOffset() const;

    bool scrolledAway() const { return m_scrolledAway; }
    bool initialScrollPending() const { return m_initialScrollPending; }

    // New inputs from the viewer (the text of the log and the trimmed search text).
    Update setInputs(QString text, QString search);
    // Cursor to the first match; true when the view should scroll to it.
    bool resetSearchNavigation();
    // Step the cursor with wrap-around; false when there are no matches.
    bool nextMatch();
    bool prevMatch();
    // A drag by the user left the view `distanceFromEnd` before its end; true when that set the
    // latch.
    bool userDragged(double distanceFromEnd);
    // The initial jump to the end landed.
    void initialScrollDone() { m_initialScrollPending = false; }
    // Whether an attempt at the jump should go on at all, and whether one that could not land
    // yet is tried again.
    bool initialScrollWanted() const { return m_initialScrollPending && !m_scrolledAway && !searching(); }
    static bool retryInitialScroll(int attempt) { return attempt + 1 < kInitialScrollAttempts; }

private:
    void rebuild();
    Update liveTextUpdate(const QString &oldText, const QString &newText);
    Update append(QStringList tail);

    QString m_text;
    QString m_search;
    QStringList m_lines;
    QList<int> m_matches;
    int m_cursor = 0;
    bool m_scrolledAway = false;
    bool m_initialScrollPending = true;
};

} // namespace mirvo
