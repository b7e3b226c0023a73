/*
 * Turns a log text and a search text into the lines a pane shows, and works out for each change
 * whether rows can be appended or must be rebuilt. setInputs() stores both inputs, lets
 * liveTextUpdate() judge a changed text and overrides that result when the search changed too.
 * m_matches holds indices into m_lines and m_cursor an index into m_matches, so a change to one
 * has to keep the others in step. The free functions split, search and classify lines without any
 * state.
 */
#include "features/settings/log_pane.h"

#include "core/text_util.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

namespace mirvo {

namespace {

struct LineRuleMarkers {
    LogLineRule rule;
    std::initializer_list<const char16_t *> markers;
    QRgb dark;
    QRgb light;
};

// First match wins: a line routed direct stays green even when it also reports an error.
const std::array<LineRuleMarkers, 4> &lineRules()
{
    // The order matters: "taking detour [direct]" also holds the routing marker "taking detour"
    // and would be coloured as routing if that entry came first. Case counts in markers.
    static const std::array<LineRuleMarkers, 4> rules {{
        {LogLineRule::direct, {u"-> direct]", u"taking detour [direct]", u"[direct]"}, 0xFFB2FF59, 0xFF388E3C},
        {LogLineRule::error,
            {u"[SniffError]", u"[Error]", u"[Fatal]", u"panic:", u"[Mirvo routing] direct-miss:",
                u"[Mirvo sniff] second-round timeout:"},
            0xFFFF8A80, 0xFFD32F2F},
        {LogLineRule::warning, {u"[Warning]"}, 0xFFFFD180, 0xFFEF6C00},
        {LogLineRule::routing, {u"sniffed domain:", u"taking detour", u"[Mirvo sniff] second-round ok:"}, 0xFF80D8FF,
            0xFF1976D2},
    }};
    return rules;
}

} // namespace

QStringList logPaneSplitLines(const QString &text)
{
    if (trimText(text).isEmpty())
        return {};
    // A closing line feed yields an empty last piece: "a\nb\n" gives "a", "b" and an empty line.
    return text.split(QLatin1Char('\n'));
}

QList<int> logPaneMatchLineIndices(const QStringList &lines, const QString &search)
{
    const QString needle = trimText(search);
    QList<int> indices;
    if (needle.isEmpty())
        return indices;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).contains(needle, Qt::CaseInsensitive))
            indices.append(i);
    }
    return indices;
}

LogLineRule logLineRule(QStringView line)
{
    for (const LineRuleMarkers &rule : lineRules()) {
        for (const char16_t *marker : rule.markers) {
            if (line.contains(QStringView(marker)))
                return rule.rule;
        }
    }
    return LogLineRule::none;
}

std::optional<QRgb> logLineColor(QStringView line, bool dark)
{
    const LogLineRule found = logLineRule(line);
    for (const LineRuleMarkers &rule : lineRules()) {
        if (rule.rule == found)
            return dark ? rule.dark : rule.light;
    }
    return std::nullopt;
}

QList<LogPaneOccurrence> logPaneOccurrences(QStringView line, const QString &search)
{
    const QString needle = trimText(search);
    QList<LogPaneOccurrence> found;
    if (needle.isEmpty())
        return found;
    qsizetype from = 0;
    while (from <= line.size()) {
        const qsizetype at = line.indexOf(needle, from, Qt::CaseInsensitive);
        if (at < 0)
            break;
        found.append({at, needle.size()});
        // Skipping the whole needle prevents overlaps: "aa" in "aaaa" is found at 0 and 2, not at
        // 1. The needle is not empty here, so the loop always advances.
        from = at + needle.size();
    }
    return found;
}

LogPaneState::LogPaneState(QString text, QString search) : m_text(std::move(text)), m_search(trimText(search))
{
    rebuild();
}

void LogPaneState::rebuild()
{
    m_lines = logPaneSplitLines(m_text);
    m_matches = logPaneMatchLineIndices(m_lines, m_search);
    // Fewer matches can leave the cursor past the end; it then returns to the first match.
    if (m_cursor >= m_matches.size())
        m_cursor = 0;
}

QList<int> LogPaneState::visibleLineIndices() const
{
    if (searching())
        return m_matches;
    QList<int> all(m_lines.size());
    for (int i = 0; i < all.size(); ++i)
        all[i] = i;
    return all;
}

QStringList LogPaneState::visibleLines() const
{
    if (!searching())
        return m_lines;
    QStringList shown;
    shown.reserve(m_matches.size());
    for (int index : m_matches)
        shown.append(m_lines.at(index));
    return shown;
}

LogPaneState::Display LogPaneState::display() const
{
    // Tested first, so a blank log shows its hint even while searching.
    if (trimText(m_text).isEmpty())
        return Display::emptyHint;
    if (searching() && m_matches.isEmpty())
        return Display::noMatches;
    return Display::lines;
}

int LogPaneState::matchPosition() const
{
    if (m_matches.isEmpty())
        return 0;
    return std::clamp(m_cursor, 0, int(m_matches.size()) - 1) + 1;
}

int LogPaneState::currentMatchRow() const
{
    if (!searching() || m_matches.isEmpty())
        return -1;
    return std::clamp(m_cursor, 0, int(m_matches.size()) - 1);
}

std::optional<double> LogPaneState::currentMatchOffset() const
{
    const int row = currentMatchRow();
    if (row < 0)
        return std::nullopt;
    return row * kRowPitch;
}

LogPaneState::Update LogPaneState::setInputs(QString text, QString search)
{
    // By value: the caller may pass this pane's own text.
    const QString oldText = std::exchange(m_text, text);
    const QString newSearch = trimText(search);
    const bool searchChanged = newSearch != m_search;
    m_search = newSearch;
    Update update;
    if (text != oldText)
        update = liveTextUpdate(oldText, text);
    // rebuild() reads the current m_text, so it also brings in lines held back while scrolled
    // away. An append or a first jump asked for by liveTextUpdate() no longer fits the rebuilt
    // rows and is withdrawn.
    if (searchChanged) {
        rebuild();
        m_cursor = 0;
        m_initialScrollPending = m_search.isEmpty();
        update.lines = Update::Lines::rebuilt;
        update.followEnd = false;
        update.scheduleInitialScroll = false;
        update.scrollToMatch = searching() && !m_matches.isEmpty();
    } else if (text != oldText && searching() && !m_matches.isEmpty()) {
        update.scrollToMatch = true;
    }
    return update;
}

LogPaneState::Update LogPaneState::liveTextUpdate(const QString &oldText, const QString &newText)
{
    if (searching()) {
        rebuild();
        Update update;
        update.lines = Update::Lines::rebuilt;
        return update;
    }
    // Once the user has scrolled away the shown lines stand still; m_text has already moved on and
    // is picked up by the next rebuild().
    if (m_scrolledAway || newText == oldText)
        return {};
    if (!oldText.isEmpty() && newText.startsWith(oldText)) {
        // From "a\nb" to "a\nb\nc" the added part "\nc" splits into an empty piece and "c"; the
        // empty piece is dropped and one line is appended.
        QStringList tail = logPaneSplitLines(newText.mid(oldText.size()));
        // The tail began with the line feed that ended the last old line.
        if (!m_lines.isEmpty() && !tail.isEmpty() && tail.first().isEmpty())
            tail.removeFirst();
        // Never joined to the last old line, even when that had no line feed yet.
        if (!tail.isEmpty())
            return append(std::move(tail));
    }
    // Also reached when only blank text was added: "a" to "a\n" gives no tail above, but compared
    // line by line it adds one empty row. The size test must come first, because std::equal reads
    // as many new lines as there are old ones.
    const QStringList newLines = logPaneSplitLines(newText);
    if (!m_lines.isEmpty() && newLines.size() >= m_lines.size()
        && std::equal(m_lines.cbegin(), m_lines.cend(), newLines.cbegin())) {
        QStringList tail = newLines.mid(m_lines.size());
        if (tail.isEmpty())
            return {};
        return append(std::move(tail));
    }
    // The old lines are not the beginning of the new ones, or there were none, so all rows are
    // replaced and the jump to the end starts over as on a new pane.
    m_lines = newLines;
    m_matches = logPaneMatchLineIndices(m_lines, m_search);
    m_initialScrollPending = true;
    Update update;
    update.lines = Update::Lines::rebuilt;
    update.scheduleInitialScroll = true;
    return update;
}

LogPaneState::Update LogPaneState::append(QStringList tail)
{
    Update update;
    update.lines = Update::Lines::appended;
    // Taken before the lines are added: 3 old lines and 2 new ones give 3, the index of the first
    // new one.
    update.appendedFrom = int(m_lines.size());
    update.followEnd = true;
    m_lines.append(std::move(tail));
    m_matches.clear();
    return update;
}

bool LogPaneState::resetSearchNavigation()
{
    m_cursor = 0;
    return searching() && !m_matches.isEmpty();
}

bool LogPaneState::nextMatch()
{
    if (m_matches.isEmpty())
        return false;
    m_cursor = (m_cursor + 1) % int(m_matches.size());
    return true;
}

bool LogPaneState::prevMatch()
{
    if (m_matches.isEmpty())
        return false;
    const int count = int(m_matches.size());
    // Adding the count keeps the dividend from going negative: at cursor 0 of 3 matches, (0 + 3 -
    // 1) % 3 gives 2, the last one.
    m_cursor = (m_cursor + count - 1) % count;
    return true;
}

bool LogPaneState::userDragged(double distanceFromEnd)
{
    // Drags are ignored until the first jump to the end has landed, and a distance of exactly 56
    // is not yet away. Nothing here clears the latch, so one state returns true at most once.
    if (m_initialScrollPending || m_scrolledAway || distanceFromEnd <= kScrolledAwayDistance)
        return false;
    m_scrolledAway = true;
    return true;
}

} // namespace mirvo
